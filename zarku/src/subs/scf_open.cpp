/*
 * Runs the unrestricted SCF. Each pass of uelectdiis builds both spin operators, saves the
 * densities they came from, and calls uscf_diis_cycle, which mixes the operators and turns them
 * into new densities through spin_orbitals. The change measures it returns decide between
 * convergence, the cycle limit and another pass. Operators, densities and orbitals are overwritten
 * in place in the shared SCF record, so the order of these steps matters. The DIIS work arrays
 * must exist before uscf_diis_cycle runs, and uelectdiis releases them after its loop.
 */
#include "zarku/src/subs/scf_open.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molden.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/subs/diis.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/fock_open_operator.h"
#include "zarku/src/subs/scf_closed.h"

namespace zarku::zarku_uscf_module {

std::vector<double> alloperatorb;

namespace {

namespace u = kestro::units;
using zarku_scf_module::diis_arrays;
using zarku_timer_module::Phase;
using zarku_timer_module::Timer_phases;

// Saved state of the iteration; reset at entry or written before use.
int diisdone = 0;
// Once raised it stays raised until the next entry, so every later build of that SCF is
// incremental.
int deltao = 0;
int idiis = 0;
int lsolerr = 0;
// Not reset at entry: cycle 1 takes its energy difference from whatever is left here, and the
// table does not show that difference.
double oldenergy = 0.0;

// Reads the latest pair of stamps, so a phase run twice in a cycle reports its second run only.
double phase_time(Phase p) {
    return zarku_timer_module::timer_end.*p - zarku_timer_module::timer_begin.*p;
}

// One spin: the operator `o` to the orthonormal basis and diagonalised, co = X vec, and the
// density of the nocc lowest orbitals; returns the largest |change| and sets rms to the RMS
// change.
double spin_orbitals(double* o, double* co, double* E, double* dense, int nocc, Eigensolver solver,
                     bool timed, double& rms, double* w1, double* w2) {
    namespace scf = zarku_scf_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& job = zarku_method_module::zarku_method;
    const int n = zarku_basis_module::nbasis;
    // A negative n gives zero elements, because the clamped factor is 0; without the clamp the
    // conversion to size_t would wrap.
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    // The half-transformed product needs its own buffer because o is still being read. After the
    // second product the operator as built is gone from o.
    scf::gemm(n, n, o, q.x.data(), w1);
    scf::gemm(n, n, q.x.data(), w1, o);
    if (timed)
        zarku_timer_module::begin_phase(&Timer_phases::t_diag);
    if (solver == Eigensolver::lapack) {
        int info = 0;
        linear_algebra::diagmkl(n, o, E, q.vec.data(), info);
    } else {
        // The engine's solver destroys its matrix; o keeps the orthonormal-basis operator.
        std::copy_n(o, nn, w1);
        int ierror = 0;
        linear_algebra::diag(n, w1, n, job.matrixzero, diis_arrays.v2.data(), E, q.iDegen.data(),
                             q.vec.data(), ierror);
    }
    if (timed)
        zarku_timer_module::end_phase(&Timer_phases::t_diag);
    scf::gemm(n, n, q.x.data(), q.vec.data(), co);
    // The old density is kept in w2 because the next product overwrites it and both change
    // measures need the two side by side.
    std::copy_n(dense, nn, w2);
    // Only the first nocc columns of co enter. With nelec 5 and nelecb 4, the alpha density sums
    // columns 1 to 5 and the beta density columns 1 to 4.
    scf::gemm(n, nocc, co, co, dense, true);
    double max_chg = 0.0;
    for (std::size_t i = 0; i < nn; ++i)
        max_chg = std::max(max_chg, std::abs(dense[i] - w2[i]));
    rms = linear_algebra::rms(dense, w2, n);
    return max_chg;
}

} // namespace

void allocate_zarku_uscf(int& ierr) {
    zarku_scf_module::allocate_zarku_scf(ierr);
    if (ierr != 0)
        return;
    const auto n = static_cast<std::size_t>(zarku_basis_module::nbasis);
    // The closed-shell arrays passed the size checks for the same shape.
    try {
        // One N x N block per DIIS slot: 100 basis functions with maxdiis 10 take 100,000 doubles,
        // or 800 kB.
        alloperatorb.assign(n * n * static_cast<std::size_t>(diis_arrays.maxdiis), 0.0);
    } catch (const std::bad_alloc&) {
        int ignored = 0;
        zarku_scf_module::deallocate_zarku_scf(ignored);
        zarku_memory_module::stop_out_of_memory();
    }
}

void deallocate_zarku_uscf(int& ierr) {
    zarku_scf_module::deallocate_zarku_scf(ierr);
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<double>().swap(alloperatorb);
    ierr = 0;
}

Uscf_cycle uscf_diis_cycle(int step_number, Eigensolver solver, bool timed) {
    namespace scf = zarku_scf_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& job = zarku_method_module::zarku_method;
    auto& scr = zarku_scratch_module::zarku_scratch;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const int n = zarku_basis_module::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    const int m = diis_arrays.maxdiis;
    double* w1 = scr.wmat1.data();
    double* w2 = scr.wmat2.data();
    Uscf_cycle c;

    // Combined error; vec is free until the diagonalisation.
    double* err = diis_arrays.error(scf::diis_slot(step_number, m));
    // Borrowing vec saves a matrix, but the beta error has to be added into err before
    // spin_orbitals writes eigenvectors there.
    double* beta_err = q.vec.data();
    scf::commutator_error(n, q.o.data(), q.dense.data(), q.s.data(), err, w1, w2);
    scf::commutator_error(n, q.ob.data(), q.denseb.data(), q.s.data(), beta_err, w1, w2);
    for (std::size_t i = 0; i < nn; ++i) {
        err[i] += beta_err[i];
        // A signed maximum is enough: with symmetric F, D and S the commutator is antisymmetric,
        // so an element of -0.05 has a mirror element of +0.05. It is taken before the
        // transformation, so it measures the error in the original basis.
        c.max_err = std::max(c.max_err, err[i]);
    }
    scf::to_orthonormal(n, q.x.data(), err, w1);

    // Alpha history, solve and extrapolation; the beta history moves with it.
    const scf::Diis_step step = scf::diis_extrapolate(diis_arrays, step_number, q.o.data(), err,
                                                      job.matrixzero, q.o.data());
    if (step_number > m) {
        // A full history drops its oldest block. With m = 3 and step 4, blocks 1, 2, 3 become 2,
        // 3, 1, and the new operator then overwrites the last one. The order must match the alpha
        // history, since both use the same coefficients.
        std::rotate(alloperatorb.begin(), alloperatorb.begin() + static_cast<std::ptrdiff_t>(nn),
                    alloperatorb.end());
        std::copy_n(q.ob.data(), nn, alloperatorb.data() + nn * static_cast<std::size_t>(m - 1));
    } else {
        std::copy_n(q.ob.data(), nn,
                    alloperatorb.data() + nn * static_cast<std::size_t>(step.slot - 1));
    }
    c.failed = step.failed;
    // After a failed solve ob stays as built, and the cycle goes on as a plain SCF step.
    if (!step.failed) {
        std::fill(q.ob.begin(), q.ob.end(), 0.0);
        for (int j = step.first; j <= step.size; ++j) {
            // Coefficients count from the first block used: with first 2 and size 3, coeff[0]
            // weights block 2 and coeff[1] block 3.
            const double cj = diis_arrays.coeff[static_cast<std::size_t>(j - step.first)];
            const double* op = alloperatorb.data() + nn * static_cast<std::size_t>(j - 1);
            for (std::size_t i = 0; i < nn; ++i)
                q.ob.data()[i] += cj * op[i];
        }
    }

    double rms_a = 0.0, rms_b = 0.0;
    // Both spins share vec, w1 and w2, so the alpha orbitals and density must be complete before
    // the beta call starts.
    c.max_chg = spin_orbitals(q.o.data(), q.co.data(), q.E.data(), q.dense.data(), mol.nelec,
                              solver, timed, rms_a, w1, w2);
    const double max_b = spin_orbitals(q.ob.data(), q.cob.data(), q.Eb.data(), q.denseb.data(),
                                       mol.nelecb, solver, timed, rms_b, w1, w2);
    if (timed)
        c.diag_time = phase_time(&Timer_phases::t_diag);
    // The worse spin counts, so one settled spin cannot signal convergence while the other still
    // moves.
    c.max_chg = std::max(c.max_chg, max_b);
    c.rms_chg = std::max(rms_a, rms_b);
    return c;
}

void uelectdiis(int& cyc, int& ierr) {
    using zarku_timer_module::begin_phase;
    using zarku_timer_module::end_phase;
    namespace scf = zarku_scf_module;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& job = zarku_method_module::zarku_method;
    const int unit = zarku_files_module::ioutfile;
    const int n = zarku_basis_module::nbasis;
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    const int m = job.maxdiis;

    scf::require_maxdiis(m);
    allocate_zarku_uscf(ierr);
    if (ierr != 0)
        return;
    zarku_scratch_module::allocate_zarku_scratch(zarku_scratch_module::zarku_scratch, n);
    scf::print_scf_header(unit, " USCF ENERGY");

    diisdone = 0;
    deltao = 0;
    idiis = 0;
    zarku_oei_module::bcalc1e = 1;

    while (diisdone == 0) {
        begin_phase(&Timer_phases::t_scf);
        ++cyc;
        ++idiis;

        begin_phase(&Timer_phases::t_op);
        // With ncyc 3, cycles 1 and 2 are full builds and cycle 3 is the first incremental one. An
        // ncyc of 1 or less would difference cycle 1 against densities that this SCF has not
        // saved.
        if (cyc >= job.ncyc)
            deltao = 1;
        zarku_uscf_operator_module::uscf_operator(deltao != 0);
        // These must be the densities that went into the operators just built. They are copied
        // here because uscf_diis_cycle replaces dense and denseb.
        std::copy_n(q.dense.data(), nn, q.dense_prev.data());
        std::copy_n(q.denseb.data(), nn, q.denseb_prev.data());
        end_phase(&Timer_phases::t_op);

        begin_phase(&Timer_phases::t_diis);
        const Uscf_cycle c = uscf_diis_cycle(idiis, Eigensolver::lapack, true);
        lsolerr = c.failed ? 1 : 0;
        end_phase(&Timer_phases::t_diis);
        const double old_cutoff = job.integralcutoff;
        zarku_method_module::adjust_cutoff(c.rms_chg, c.max_chg, job, ierr);
        end_phase(&Timer_phases::t_scf);

        // The row reads the timer stamps, so it is made after the SCF phase has closed.
        scf::Scf_row row = scf::scf_cycle_row(cyc, oldenergy, idiis, m);
        row.diag_time = c.diag_time;
        row.max_err = c.max_err;
        row.rms_chg = c.rms_chg;
        row.max_chg = c.max_chg;
        scf::print_scf_row(unit, row);
        oldenergy = row.energy;
        if (lsolerr != 0)
            scf::print_diis_failure(unit);

        // The largest change may be 100 times the RMS limit: denserms 1e-6 asks for RMS below 1e-6
        // and no element changing by 1e-4 or more. Cycle 4 is the earliest that can converge.
        if (c.rms_chg < job.denserms && c.max_chg < 100.0 * job.denserms && cyc > 3) {
            scf::print_scf_convergence(unit, row);
            if (job.dft || job.sedft) {
                u::write(unit, "(' ALPHA ELECTRON DENSITY    =',f16.10)",
                         {q.alpha_electron_density});
                u::write(unit, "(' BETA ELECTRON DENSITY     =',f16.10)",
                         {q.beta_electron_density});
            }
            diisdone = 1;
            // Convergence is tested before the cycle limit, so a run that converges on its last
            // permitted cycle counts as converged. With maxscf 200 that cycle is 199.
            job.uscfconverged = true;
        } else if (cyc >= job.maxscf - 1) {
            u::write_line(unit, " RAN OUT OF CYCLES.  NO CONVERGENCE.");
            diisdone = 1;
            job.uscfconverged = false;
        } else if (job.integralcutoff != old_cutoff) {
            scf::print_cutoff_notice(unit, job.integralcutoff);
        }
        // The loop ends through its flag and not a break, so the final cycle's energy is stored
        // too.
        if (zarku_files_module::write_molden)
            zarku_molden_module::store_scf_energy(cyc, row.energy);
        u::flush(unit);
    }
    deallocate_zarku_uscf(ierr);
}

} // namespace zarku::zarku_uscf_module

namespace zarku::zarku_uscf_module {

// Unlike the closed-shell scf there is no core-potential call and no debug dump here. With
// Molden export the orbitals follow every SCF, and outside an optimisation the SCF history too.
void uscf(int& ierr) {
    const auto& job = zarku_method_module::zarku_method;
    int cyc = 0;
    if (job.usediis && !job.divcon) {
        uelectdiis(cyc, ierr);
        ++cyc;
    } else {
        cyc = 1;
    }
    if (zarku_files_module::write_molden) {
        auto& rec = zarku_molden_module::zarku_molden;
        int werr = 0;
        zarku_molden_module::write_mo(rec, werr);
        if (!job.opt) {
            // The snapshot counter moves on before write_scf receives the record.
            ++rec.iexport_snapshot;
            zarku_molden_module::write_scf(rec, werr);
        }
    }
}

} // namespace zarku::zarku_uscf_module
