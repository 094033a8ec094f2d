/*
 * Runs the closed-shell self-consistent field iteration and prints its table. scf prepares the
 * core-potential integrals when the job asks for them and hands over to electdiis, whose loop
 * builds the operator from the density, measures the commutator error, extrapolates, diagonalises
 * and forms the next density until it settles or the cycles run out. Data passes through the
 * shared records for matrices, job settings and scratch, so the overlap, the orthonormalising
 * matrix and a starting density must be in place beforehand. Whether the iteration converged is
 * told by job.scfconverged, not by ierr.
 */
#include "zarku/src/subs/scf_closed.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/memory_bounds.h"
#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/ecp.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/linear_algebra.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molden.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/one_electron.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/debug_print.h"
#include "zarku/src/subs/diis.h"
#include "zarku/src/subs/dispersion_entry.h"
#include "zarku/src/subs/scf_closed_operator.h"

namespace zarku::zarku_scf_module {

namespace u = kestro::units;
using zarku_timer_module::Phase;
using zarku_timer_module::Timer_phases;

namespace {

// Saved state of the iteration; reset at entry or written before use.
int diisdone = 0;
// Goes to 1 once cyc reaches job.ncyc and stays there for the rest of the run.
int deltao = 0;
int idiis = 0;
int lsolerr = 0;
// Not reset at entry, so the first cycle's delta_e is formed from a leftover value; print_scf_row
// shows dashes for cycle 1 instead.
double oldenergy = 0.0;

const std::string dashes = "| " + std::string(120, '-');

// Reads one phase's recorded begin and end through a member pointer, so it means something only
// after end_phase has closed that phase in the current cycle.
double phase_time(Phase p) {
    return zarku_timer_module::timer_end.*p - zarku_timer_module::timer_begin.*p;
}

// Hartree to eV for the HOMO-LUMO gap.
constexpr double hartree_to_ev = 27.21138;

} // namespace

void allocate_zarku_scf(int& ierr) {
    const int n = zarku_basis_module::nbasis, m = zarku_method_module::zarku_method.maxdiis;
    // The error and operator histories, and the open-shell job's second operator history.
    const double histories = zarku_method_module::zarku_method.unrst ? 3.0 : 2.0;
    // The need is tested before anything is allocated and is formed in double, so a large basis
    // cannot overflow an int. A closed-shell job with m = 10 and n = 1000 asks for 2 x 10 x 1000 x
    // 1000 = 20 million reals. If the allocation itself runs short, stop_out_of_memory is called;
    // other codes go back in ierr.
    zarku_memory_module::refuse_beyond_memory(
        "The DIIS history of the SCF (" + std::to_string(m) + " matrices of " + std::to_string(n) +
            " functions)",
        kestro::memory_bounds::bytes_of(histories * m * static_cast<double>(n) * n));
    allocate_diis(diis_arrays, n, m, ierr);
    if (ierr == diis_no_memory)
        zarku_memory_module::stop_out_of_memory();
}

void deallocate_zarku_scf(int& ierr) {
    deallocate_diis(diis_arrays, ierr);
}

void print_scf_header(int unit, std::string_view title) {
    u::write_line(unit, std::string(40, ' ') + std::string(title));
    u::write_line(unit, dashes);
    u::write_line(unit, "| NCYC       ENERGY         DELTA_E      SCF_TIME  DII_CYC   DII_TIME "
                        "  O_TIME  DIAG_TIME    MAX_ERR    RMS_CHG    MAX_CHG");
    u::write_line(unit, dashes);
}

// The first cycle has no earlier energy, so delta_e is left out of both the format and the value
// list. The dashes with their blanks take 2 + 4 + 6 + 4 = 16 columns, as do 2 + 12 + 2 for the
// number, which keeps the later columns aligned.
void print_scf_row(int unit, const Scf_row& r) {
    if (r.cycle == 1)
        u::write(unit,
                 "('|',i3,1x,f16.9,2x,4x,'------',4x,f10.3,4x,i2,4x,f8.2,2x,f8.2,2x,f8.2,4x,"
                 "e10.4,2x,e10.4,2x,e10.4)",
                 {r.cycle, r.energy, r.scf_time, r.diis_cycle, r.diis_time, r.op_time, r.diag_time,
                  r.max_err, r.rms_chg, r.max_chg});
    else
        u::write(unit,
                 "('|',i3,1x,f16.9,2x,e12.6,2x,f10.3,4x,i2,4x,f8.2,2x,f8.2,2x,f8.2,4x,"
                 "e10.4,2x,e10.4,2x,e10.4)",
                 {r.cycle, r.energy, r.delta_e, r.scf_time, r.diis_cycle, r.diis_time, r.op_time,
                  r.diag_time, r.max_err, r.rms_chg, r.max_chg});
}

void print_diis_failure(int unit) {
    u::write_line(unit, " DIIS FAILED !! PERFORM NORMAL SCF. (NOT FATAL.)");
}

void print_scf_convergence(int unit, const Scf_row& r) {
    u::write_line(unit, dashes);
    u::write(unit, "('| REACH CONVERGENCE AFTER ',i3,' CYCLES')", {r.cycle});
    u::write(unit, "('| MAX ERROR = ',e12.6,2x,' RMS CHANGE = ',e12.6,2x,' MAX CHANGE = ',e12.6)",
             {r.max_err, r.rms_chg, r.max_chg});
    u::write_line(unit, "| " + std::string(47, '-'));
}

// Call it after the t_scf, t_diis and t_op phases have ended. The diagonalisation time, the error
// and the density changes are left for the caller to fill in.
Scf_row scf_cycle_row(int cycle, double oldenergy, int idiis, int maxdiis) {
    const auto& q = zarku_calculated_module::zarku_qm_struct;
    Scf_row row;
    row.cycle = cycle;
    row.energy = q.electronic_energy + q.core_core_repulsion;
    // Old minus new: positive while the energy is falling.
    row.delta_e = oldenergy - row.energy;
    row.scf_time = phase_time(&Timer_phases::t_scf);
    // Position within the history, from 1 to maxdiis: with maxdiis = 10, step 10 gives 10 and step
    // 11 gives 1 again.
    row.diis_cycle = (idiis - 1) % maxdiis + 1;
    row.diis_time = phase_time(&Timer_phases::t_diis);
    row.op_time = phase_time(&Timer_phases::t_op);
    return row;
}

void print_cutoff_notice(int unit, double cutoff) {
    u::write(unit, "('| -------------- 2E-INT CUTOFF CHANGE TO ',e10.4,' ------------')", {cutoff});
}

// scf_cycle_row takes a remainder by maxdiis, so zero has to be refused before the loop starts.
void require_maxdiis(int maxdiis) {
    if (maxdiis < 1)
        zarku_exception_module::stop_with_error("MAXDIIS must be at least 1, not " +
                                                std::to_string(maxdiis));
}

// cyc is the caller's counter and is advanced, not reset, while idiis restarts with each call.
void electdiis(int& cyc, int& ierr) {
    namespace la = linear_algebra;
    using zarku_timer_module::begin_phase;
    using zarku_timer_module::end_phase;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    auto& job = zarku_method_module::zarku_method;
    auto& scr = zarku_scratch_module::zarku_scratch;
    const int unit = zarku_files_module::ioutfile;
    const int n = zarku_basis_module::nbasis;
    // Widened before multiplying: n = 50000 gives 2.5 billion elements, more than a 32-bit int
    // holds.
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    const int m = job.maxdiis;

    require_maxdiis(m);
    allocate_zarku_scf(ierr);
    if (ierr != 0)
        return;
    zarku_scratch_module::allocate_zarku_scratch(scr, n);
    print_scf_header(unit, " SCF ENERGY");

    diisdone = 0;
    deltao = 0;
    idiis = 0;
    zarku_oei_module::bcalc1e = 1;
    // Two electrons share each orbital, so 10 electrons fill 5; the halving drops the remainder,
    // so the count must be even.
    const int nocc = zarku_molspec_module::zarku_molspec.nelec / 2;
    double* w1 = scr.wmat1.data();
    double* w2 = scr.wmat2.data();

    while (diisdone == 0) {
        begin_phase(&Timer_phases::t_scf);
        ++cyc;
        ++idiis;

        begin_phase(&Timer_phases::t_op);
        if (cyc >= job.ncyc)
            deltao = 1;
        if (job.debug)
            debug_scf(cyc);
        // A guess with the symmetry of the atoms (their own densities lie as the lab gives them).
        if (cyc == 1 && job.dft)
            zarku_gridpoints_module::symmetrise_density(q.dense.data());
        zarku_scf_operator_module::scf_operator(deltao != 0);
        // Copied after the build, so during scf_operator dense_prev still holds the density of the
        // preceding build from the second cycle on.
        std::copy_n(q.dense.data(), nn, q.dense_prev.data());
        if (job.debug)
            debug_scf(cyc);
        end_phase(&Timer_phases::t_op);

        begin_phase(&Timer_phases::t_diis);
        // err points into the history slot itself, so the commutator and its transformation to the
        // orthonormal basis are written straight into the history.
        double* err = diis_arrays.error(diis_slot(idiis, m));
        // Taken while operator and density still belong together: the extrapolation overwrites q.o
        // and the new density replaces q.dense. The maximum reported is that before the change of
        // basis.
        const double max_err =
            commutator_error(n, q.o.data(), q.dense.data(), q.s.data(), err, w1, w2);
        to_orthonormal(n, q.x.data(), err, w1);
        // q.o is both input and result. A failed step does not end the run: the notice is printed
        // and the cycle goes on with what q.o holds.
        const Diis_step step =
            diis_extrapolate(diis_arrays, idiis, q.o.data(), err, job.matrixzero, q.o.data());
        lsolerr = step.failed ? 1 : 0;

        // The extrapolated operator in the orthonormal basis, its orbitals and the new density.
        gemm(n, n, q.o.data(), q.x.data(), w1);
        gemm(n, n, q.x.data(), w1, q.o.data());
        // Nested inside t_diis, so the printed DIIS time includes the diagonalisation time.
        begin_phase(&Timer_phases::t_diag);
        int info = 0;
        la::diagmkl(n, q.o.data(), q.E.data(), q.vec.data(), info);
        end_phase(&Timer_phases::t_diag);
        gemm(n, n, q.x.data(), q.vec.data(), q.co.data());
        // w1 is free again after the products above and now keeps the old density for the change
        // measures below; it must not be reused before them.
        std::copy_n(q.dense.data(), nn, w1);
        // Only the first nocc orbital columns enter the product; the doubling that follows
        // accounts for both spins.
        gemm(n, nocc, q.co.data(), q.co.data(), q.dense.data(), true);
        for (std::size_t i = 0; i < nn; ++i)
            q.dense.data()[i] *= 2.0;
        // The density the grid's images stand on: the symmetry of the atoms, which the
        // screening of the two-electron terms (single Cartesian functions, which a turn mixes)
        // would otherwise wear away cycle by cycle.
        if (job.dft)
            zarku_gridpoints_module::symmetrise_density(q.dense.data());
        end_phase(&Timer_phases::t_diis);

        double max_chg = 0.0;
        for (std::size_t i = 0; i < nn; ++i)
            max_chg = std::max(max_chg, std::abs(q.dense.data()[i] - w1[i]));
        const double rms_chg = la::rms(q.dense.data(), w1, n);
        // Kept because adjust_cutoff may alter the job's cutoff; comparing the two afterwards
        // decides whether the notice is printed.
        const double old_cutoff = job.integralcutoff;
        zarku_method_module::adjust_cutoff(rms_chg, max_chg, job, ierr);
        end_phase(&Timer_phases::t_scf);

        Scf_row row = scf_cycle_row(cyc, oldenergy, idiis, m);
        row.diag_time = phase_time(&Timer_phases::t_diag);
        row.max_err = max_err;
        row.rms_chg = rms_chg;
        row.max_chg = max_chg;
        print_scf_row(unit, row);
        oldenergy = row.energy;
        if (lsolerr != 0)
            print_diis_failure(unit);

        // Both measures must pass: with denserms = 1e-6 the largest single change must be under
        // 1e-4. The cycle test demands at least four cycles, however good the guess.
        if (rms_chg < job.denserms && max_chg < 100.0 * job.denserms && cyc > 3) {
            print_scf_convergence(unit, row);
            if (job.dft || job.sedft) {
                u::write(unit, "(' ALPHA ELECTRON DENSITY    = ',f16.10)",
                         {q.alpha_electron_density});
                u::write(unit, "(' BETA ELECTRON DENSITY     = ',f16.10)",
                         {q.beta_electron_density});
            }
            // With every orbital occupied (or none) there is no gap to show.
            if (job.printgap && nocc >= 1 && nocc < n)
                u::write(unit, "(' HOMO-LUMO GAP (EV) =',11x,f12.6)",
                         {(q.E(nocc + 1) - q.E(nocc)) * hartree_to_ev});
            diisdone = 1;
            job.scfconverged = true;
        } else if (cyc >= job.maxscf - 1) {
            // Convergence is tested first, so it wins on the last permitted cycle. With maxscf =
            // 200 that is cycle 199.
            u::write_line(unit, " RAN OUT OF CYCLES.  NO CONVERGENCE.");
            diisdone = 1;
            job.scfconverged = false;
        } else if (job.integralcutoff != old_cutoff) {
            print_cutoff_notice(unit, job.integralcutoff);
        }
        if (zarku_files_module::write_molden)
            zarku_molden_module::store_scf_energy(cyc, row.energy);
        // Flushed every cycle, so the table can be followed while the job runs.
        u::flush(unit);
        if (job.debug)
            debug_scf(cyc);
    }
    // The loop ends through diisdone and not by a return, so converged and exhausted runs both
    // release the histories here.
    deallocate_zarku_scf(ierr);
}

void scf(int& ierr) {
    const auto& job = zarku_method_module::zarku_method;
    int cyc = 0;
    if (job.ecp)
        zarku_ecp_module::ecpint();
    if (job.usediis && !job.divcon) {
        electdiis(cyc, ierr);
        // Leaves cyc one past the last cycle; after this it serves only the debug print.
        ++cyc;
    } else {
        cyc = 1;
    }
    if (job.debug)
        debug_scf(cyc);
}

} // namespace zarku::zarku_scf_module
