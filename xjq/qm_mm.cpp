/*
 * Computes the QM energy and gradient of one step and turns them into forces on the whole system.
 * qm_mm fills the QM positions and the pair list, adds the link atoms, prepares the Ewald tables
 * if they are in use and calls one engine; after that the Ewald terms are added and the gradients
 * are subtracted from f. get_qm2_forces is the built-in engine, used when no other is selected.
 * Gradients are kept in qmmm_struct in list order, not atom order, so the last loops map them back
 * through the QM, pair and link lists. First-call flags decide when tables and parameters are set
 * up again.
 */
#include "xjq/qm_mm.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/disabled_engines.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/lydmod.h"
#include "xjq/opnq.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_dftb_gradients.h"
#include "xjq/qm2_energy.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/qm2_get_qmmm_forces.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/qm_ewald.h"
#include "xjq/qm_fill_qm_xcrd.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/qmmm_gb.h"
#include "zarku/src/modules/zarku_threads.h"

namespace kestro {
namespace {

constexpr int out = units::run_log;
constexpr double ev_to_kcal = 23.061;

// Survives between steps. get_qm2_forces_reset has to raise it when the QM region changes, or the
// parameters loaded for the earlier region stay in use.
bool qm2_first_call = true;

// The size is held at 0 or above before the cast, as a negative value would wrap round to an
// enormous span length.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

// Makes a of n entries unless it already holds exactly n.
template <class T> void sized(Allocatable<T>& a, std::int64_t n) {
    // When the size already fits, the contents stay, so values can carry over from step to step. A
    // change of size drops them and invalidates pointers taken before.
    if (a.allocated() && a.size() == n)
        return;
    a.release();
    if (!a.allocate(n))
        aass("ier == 0", "qm_mm", __LINE__);
}

// Covers the link atoms as well, whose entries follow the nquant QM ones.
void print_gradient(double factor) {
    const auto& s = qmmm_module::qmmm_struct;
    for (std::int32_t j = 1; j <= s.nquant_plus_nlink; ++j) {
        const double* g = s.qm_gradient.data() + 3 * (j - 1);
        units::write(out, "(a,i6,a,3f20.14)",
                     {"QMMM: Atm ", j, ": ", g[0] * factor, g[1] * factor, g[2] * factor});
    }
}

// The DFTB QM-MM gradient with its four work vectors taken from the per-atom scratch.
void dftb_qmmm_forces(std::int32_t natom, std::int32_t npairs, std::span<double> mm_grad,
                      std::span<double> qm_grad) {
    auto& w = qmmm_module::qmmm_scratch.real_per_atom;
    // The four vectors start natom reals apart and hold npairs entries each, so npairs must not
    // exceed natom: with natom 1000 they start at reals 0, 1000, 2000 and 3000. In a periodic step
    // the same scratch held the imaged coordinates, which are no longer needed once the pair list
    // is packed.
    const auto na = static_cast<std::size_t>(natom), np = static_cast<std::size_t>(npairs);
    if (!w.allocated() || w.size() < 4 * std::int64_t{natom} || npairs > natom)
        aass("the QM/MM scratch holds four work vectors of the pair list", __FILE__, __LINE__);
    double* b = w.data();
    qm2_dftb_gradients::qm2_dftb_get_qmmm_forces(mm_grad, qm_grad, {b, np}, {b + na, np},
                                                 {b + 2 * na, np}, {b + 3 * na, np});
}

} // namespace

void get_qm2_forces_reset() {
    qm2_first_call = true;
}

// Runs in a fixed order: parameters, distances, energy, then gradients, which go into qmmm_struct
// and not to the caller. A rank that is not the master returns once the gradients are done, before
// the final charges and the printing.
void get_qm2_forces(bool master, bool skip_mulliken, std::int32_t natom, const double* reff,
                    const double* onereff, const double* x, const double* mm_charges,
                    double* qm_charges, double& escf) {
    using qmmm_module::qmmm_nml;
    auto& s = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_nml;
    zarku::zarku_threads_module::blas_threads_for_job();
    // Once per QM region: every adaptive evaluation's set-up pass starts its region afresh.
    if (qm2_first_call) {
        qm2_first_call = false;
        qm2_load_params_and_allocate(1);
    }
    const std::int32_t n = s.nquant_plus_nlink;
    const std::int32_t npairs = s.qm_mm_pair_count;
    const std::span<const double> qm_xyz(s.qm_positions.data(), 3 * static_cast<std::size_t>(n));
    const std::span<const double> xyzq(s.pair_mm_xyzq.data(), 4 * static_cast<std::size_t>(npairs));
    qm2_calc_rij_and_eqns(qm_xyz, n, xyzq, natom, npairs);
    const std::span<double> charges(qm_charges, static_cast<std::size_t>(n));
    const std::size_t na = static_cast<std::size_t>(natom);
    // A null reff or onereff becomes an empty span, so no length is claimed for an array that is
    // not there.
    qm2_energy(escf, charges, natom, {reff, reff ? na : 0}, {onereff, onereff ? na : 0},
               {x, 3 * na}, {mm_charges, na});
    std::span<double> qm_grad(s.qm_gradient.data(), 3 * static_cast<std::size_t>(n));
    // Cleared once, ahead of both the QM and the QM-MM routine. Clearing it again between them
    // would lose the first contribution.
    std::fill(qm_grad.begin(), qm_grad.end(), 0.0);
    // With qmmm_int 0 or 5 the MM gradient is neither cleared nor filled here. qm_mm repeats this
    // test before it uses that gradient, so the two conditions must be changed together.
    const bool embedding = nml.qmmm_int > 0 && nml.qmmm_int != 5;
    std::span<double> mm_grad(s.mm_gradient.data(), 3 * static_cast<std::size_t>(npairs));
    if (nml.qmtheory.DFTB != 0) {
        qm2_dftb_gradients::qm2_dftb_get_qm_forces(qm_grad);
        if (embedding) {
            std::fill(mm_grad.begin(), mm_grad.end(), 0.0);
            dftb_qmmm_forces(natom, npairs, mm_grad, qm_grad);
        }
    } else {
        qm2_get_qm_forces(qm_grad);
        if (embedding) {
            std::fill(mm_grad.begin(), mm_grad.end(), 0.0);
            // These charges have to be ready before qm2_get_qmmm_forces, which receives them
            // through charges, a view of the same array.
            if (nml.qmmm_switch != 0)
                for (std::int32_t i = 1; i <= n; ++i)
                    qm2_calc_mulliken(i, qm_charges[i - 1]);
            qm2_get_qmmm_forces(qm_grad, xyzq, mm_grad, charges);
        }
    }
    if (!master)
        return;
    // Works out the charges after the gradients for runs without qmmm_switch; ewald_forces reads
    // the array later in the step. With DFTB or qm_ewald 2 it keeps what the earlier calls left in
    // it.
    if (nml.qmtheory.DFTB == 0 && !skip_mulliken && nml.qm_ewald != 2 && nml.qmmm_switch == 0)
        for (std::int32_t i = 1; i <= n; ++i)
            qm2_calc_mulliken(i, qm_charges[i - 1]);
    qm2_print_energy(nml.verbosity, nml.qmtheory, escf);
    if (nml.verbosity >= 4) {
        // Prints a value in both units: 2 eV appears beside 46.122 KCal/mol.
        const auto row = [](const char* label, double ev) {
            units::write(out, "(a,f18.8,a,f18.8,a)",
                         {label, ev, " eV (", ev * ev_to_kcal, " KCal/mol)"});
        };
        if (nml.qm_ewald > 0)
            row("QMMM: QM - MM Coulombic Interaction = ", s.ewald_charge_energy);
        const auto& opnq = qmmm_module::qmmm_opnq;
        if (opnq.useopnq != 0) {
            row("QMMM: QM - MM OPNQ correction = ", opnq.opnq_energy);
            row("QMMM: QM - MM vdW correction = ", opnq.opnq_vdw_correction);
            row("QMMM: QM - MM Total OPNQ correction = ",
                opnq.opnq_energy + opnq.opnq_vdw_correction);
        }
        units::write(out, "(a)", {"QMMM:"});
        units::write(out, "(a)", {"QMMM: Forces on QM atoms from SCF calculation"});
        print_gradient(1.0);
        // The second table is the first one times 4.184, the step from kcal to kJ: 10 prints as
        // 41.84.
        if (nml.verbosity >= 5) {
            units::write(out, "(a)", {"QMMM:"});
            units::write(out, "(a)", {"QMMM: Forces on QM atoms from SCF calculation (KJ/mol)"});
            print_gradient(4.184);
        }
    }
}

namespace qmmm_module {

namespace {

// Atomic numbers of the pair-list atoms: the topology's when it has them, else from name and
// mass (an atom that names no element stops the run there).
void pair_atomic_numbers(const Word4* atom_name, const double* mass) {
    auto& s = qmmm_struct;
    // Sized to this step's pair count, so it is reallocated whenever that count changes.
    sized(s.pair_mm_atomic_numbers, std::max(s.qm_mm_pair_count, 0));
    const auto& m = memory_module::memory;
    // The topology block opens with a flag, where 1 means the numbers are there, and the number of
    // atom a sits at the offset plus a. An offset of 0 or less means there is no block.
    const bool from_topology = m.atomicnumber_off > 0 && memory_module::ix.allocated() &&
                               memory_module::ix(m.atomicnumber_off) == 1;
    for (std::int32_t k = 1; k <= s.qm_mm_pair_count; ++k) {
        const std::int32_t a = s.qm_mm_pair_list(k);
        std::int32_t z = 0;
        // An atom lighter than 0.01 gets number 0 without a lookup, so a massless site does not
        // stop the run for naming no element.
        if (mass[a - 1] >= 0.01) {
            if (from_topology)
                z = memory_module::ix(std::int64_t{m.atomicnumber_off} + a);
            else
                get_atomic_number(atom_name[a - 1].view(), mass[a - 1], z);
        }
        s.pair_mm_atomic_numbers(k) = z;
    }
}

// The k vectors fixed for the run (kappa written back to the options when defaulted) and the
// summary; with qm_ewald 2 the image potential starts from zero charges.
void ewald_first_call(std::int32_t natom, double* qm_charges) {
    auto& nml = qmmm_nml;
    auto& e = qmewald;
    e.first_step = 1;
    e.natom = natom;
    qm_ewald::qm_ewald_setup(e.totkq, nml.kappa, nml.kmaxqx, nml.kmaxqy, nml.kmaxqz, nml.ksqmaxq,
                             natom, qmmm_struct.nquant, qmmm_struct.nlink);
    // Copied only after the set-up call, because that call may have filled in a default kappa.
    e.kappa = nml.kappa;
    if (nml.verbosity >= 3 && qmmm_mpi.is_master != 0) {
        units::write(out, "(a)", {""});
        units::write(
            out, "(a,i0,a,i0,a,i0)",
            {"QMMM: Ewald - kmaxq(x,y,z) = ", nml.kmaxqx, ",", nml.kmaxqy, ",", nml.kmaxqz});
        units::write(out, "(a,i0)", {"QMMM: Ewald -      ksqmaxq = ", nml.ksqmaxq});
        units::write(out, "(a,i0)", {"QMMM: Ewald - Total number of k vectors = ", e.totkq});
        units::write(out, "(a,f10.6)", {"QMMM: Ewald - Kappa = ", e.kappa});
        units::write(out, "(a)", {""});
    }
    if (nml.qm_ewald == 2)
        std::fill_n(qm_charges, qmmm_struct.nquant_plus_nlink, 0.0);
}

// The step's k vectors and tables, the link atoms standing where their MM atoms are.
void ewald_tables(const double* x, std::int32_t natom) {
    const auto& nml = qmmm_nml;
    auto& e = qmewald;
    // The k vectors come first, since the table below is computed from them.
    qm_ewald::qm_ewald_calc_kvec(whole(e.k_prefac), whole(e.k_grad_prefac), whole(e.k_vec),
                                 nml.kmaxqx, nml.kmaxqy, nml.kmaxqz, nml.ksqmaxq);
    static thread_local std::vector<double> moved;
    // Works on a copy, because the step still needs the true MM positions in x for placing forces
    // on the link pairs. The vector outlives the call, so its memory is reused.
    moved.assign(x, x + 3 * std::int64_t{natom});
    adj_mm_link_pair_crd(moved.data());
    qm_ewald::qm_ewald_calc_ktable(natom, qmmm_struct.nquant, qmmm_struct.nlink, moved.data(),
                                   whole(e.k_vec));
    // The copy is not read again, but this call is still needed: it lowers the adjusted flag, and
    // with that flag left up adj_mm_link_pair_crd would normally stop the run on the next step.
    rst_mm_link_pair_crd(moved.data());
}

// The Ewald gradients into the QM and pair-list gradients; the reciprocal MM gradient of every
// atom straight into the forces.
void ewald_forces(std::int32_t natom, const double* mm_charges, const double* qm_charges,
                  double* f) {
    // Belongs after the engine, which supplies the charges and the gradients, and before qm_mm
    // subtracts those gradients from the forces; contributions added later would not reach f.
    auto& s = qmmm_struct;
    auto& e = qmewald;
    const auto n = static_cast<std::size_t>(s.nquant_plus_nlink);
    const auto na = static_cast<std::size_t>(natom);
    qm_ewald::qm_ewald_get_forces(whole(s.pair_mm_xyzq), whole(s.qm_positions), natom,
                                  {qm_charges, n}, qmmm_nml.qmmmrij_incore != 0,
                                  {s.qm_gradient.data(), 3 * n}, whole(s.mm_gradient),
                                  whole(e.k_grad_prefac), {mm_charges, na});
    // With qm_pme on, the reciprocal MM gradient is not applied here and f stays as it was.
    if (qmmm_nml.qm_pme != 0)
        return;
    for (std::size_t k = 0; k < 3 * na; ++k)
        f[k] -= e.mm_recip_grad.data()[k];
}

} // namespace

// Adds to f, so forces already there from other terms are kept. identify_link_atoms must have run,
// because n counts the link atoms and array lengths below follow from it.
void qm_mm(const double* x, std::int32_t natom, const double* scaled_mm_charges, double* f,
           double& e_scf, std::int32_t periodic, const double* reff, const double* onereff,
           double intdiel, double extdiel, double arad, double cut, double* qm_charges,
           std::int32_t ntypes, const Word4* atom_name, const Word4* atom_type, const double* mass,
           const std::int32_t* iac, std::int32_t nstep) {
    auto& s = qmmm_struct;
    const auto& nml = qmmm_nml;
    const bool adaptive = abfqmmm_module::abfqmmm_param.abfqmmm == 1;
    ++s.num_qmmm_calls;
    // An adaptive run can change its QM region from one evaluation to the next, so every call is
    // treated as the first and repeats the set-up.
    if (adaptive)
        s.qm_mm_first_call = 1;
    const std::int32_t n = s.nquant_plus_nlink;
    if (qm_charges == nullptr) {
        // The fallback charges sit in a module array, so they persist between calls as long as n
        // stays the same.
        sized(qm2_struct.scf_mchg, n);
        qm_charges = qm2_struct.scf_mchg.data();
    }
    if (s.qm_mm_first_call != 0) {
        // The coordinate fill and the link placement below write into this array, three reals per
        // QM or link atom: 10 QM atoms and 2 links need 36.
        sized(s.qm_positions, 3 * std::int64_t{n});
        qmewald.first_step = 0;
        if (nml.qm_ewald > 0)
            ewald_first_call(natom, qm_charges);
    }
    if (nml.qmgb == 2)
        qmgb_set_dielectrics(qm_gb, intdiel, extdiel, arad, cut);
    // The shared arrays were sized for one system. Another natom or a short gradient array stops
    // the run before the steps below index them.
    if (natom != s.natom || !s.qm_gradient.allocated() || s.qm_gradient.size() < 3 * n)
        aass("the QM/MM records hold this system", __FILE__, __LINE__);
    // The periodic fill leaves the QM and pair positions in a shifted frame while x stays as
    // given, so later steps must not mix absolute positions from the two.
    if (periodic == 1)
        qm_fill_qm_xcrd_periodic(x, natom, qm_atoms(), scaled_mm_charges,
                                 qmmm_scratch.real_per_atom.data());
    else
        qm_fill_qm_xcrd(x, natom, scaled_mm_charges);
    if (nml.verbosity > 1 && qmmm_mpi.is_master != 0)
        units::write_list(out, {"QMMM: No. QMMM Pairs per QM atom: ", s.qm_mm_pair_count});
    // Has to follow the fill, because link positions are built on the QM positions just written.
    if (s.nlink > 0)
        position_link_atoms(x);
    // Done once for an ordinary run, but again at each evaluation of an adaptive one, where the
    // first-call flag is raised every time.
    if (s.qm_mm_first_call != 0 && qmmm_opnq.useopnq != 0) {
        const auto& numex = memory_module::number_excluded_atoms;
        const auto& natex = memory_module::excluded_atoms_list;
        opnq::opnq_setup({nml.qmcut,
                          nml.verbosity,
                          qmmm_mpi.is_master != 0,
                          natom,
                          ntypes,
                          atom_type,
                          mass,
                          iac,
                          {numex.begin(), numex.end()},
                          {natex.begin(), natex.end()}});
    }
    pair_atomic_numbers(atom_name, mass);
    if (nml.qm_ewald > 0)
        ewald_tables(x, natom);
    // With qmmm_int 5 the engine is told of no MM atoms, although the pair list stays filled.
    const std::int32_t engine_pairs = nml.qmmm_int == 5 ? 0 : s.qm_mm_pair_count;

    const auto& th = nml.qmtheory;
    // Holds views of the shared arrays, not copies, so an engine writes its gradients straight
    // into qmmm_struct. As n includes the links, the engine sees them as ordinary atoms.
    Qm_engine_call call{n,
                        {s.qm_positions.data(), 3 * static_cast<std::size_t>(n)},
                        {s.qm_atomic_number_list.data(), static_cast<std::size_t>(n)},
                        engine_pairs,
                        {s.pair_mm_xyzq.data(), 4 * static_cast<std::size_t>(engine_pairs)},
                        &e_scf,
                        {s.qm_gradient.data(), 3 * static_cast<std::size_t>(n)},
                        {s.mm_gradient.data(), 3 * static_cast<std::size_t>(engine_pairs)}};
    // The first flag set in this order wins, and with none set the built-in engine runs. That one
    // reaches the gradient arrays through qmmm_struct instead of call, so the loops below read the
    // same place either way.
    if (th.EXTERN != 0)
        qm2_extern_module::qm2_extern_get_qm_forces(
            nstep, call, {qm_charges, static_cast<std::size_t>(n)},
            {s.pair_mm_atomic_numbers.data(), static_cast<std::size_t>(engine_pairs)}, "   ");
    else if (th.ZARKU != 0)
        zarku_module::get_zarku_qmmm_forces(call.nqmatoms, call.qm_coords, call.qm_atomic_numbers,
                                            call.nclatoms, call.cl_xyzq, *call.escf,
                                            call.qm_gradient, call.cl_gradient, lydmod::use_lyd);
    else if (th.TCPB != 0)
        tcpb_module::get_tcpb_qmmm_forces(call);
    else if (th.XTB != 0)
        xtb_module::get_xtb_qmmm_forces(call);
    else if (th.DFTBPLUS != 0)
        dftbplus_module::get_dftbplus_qmmm_forces(call);
    else
        get_qm2_forces(qmmm_mpi.is_master != 0, false, natom, reff, onereff, x, scaled_mm_charges,
                       qm_charges, e_scf);
    if (nml.qm_ewald > 0)
        ewald_forces(natom, scaled_mm_charges, qm_charges, f);

    // A force is minus the gradient. The loop stops at nquant because a link entry names an MM
    // atom, and its gradient has to be split first.
    for (std::int32_t i = 1; i <= s.nquant; ++i) {
        double* fi = f + 3 * std::int64_t{s.qm_atom_number_list(i) - 1};
        const double* g = s.qm_gradient.data() + 3 * (i - 1);
        for (int c = 0; c < 3; ++c)
            fi[c] -= g[c];
    }
    if (nml.qmmm_int > 0 && nml.qmmm_int != 5)
        for (std::int32_t k = 1; k <= s.qm_mm_pair_count; ++k) {
            // Entry k of the MM gradient belongs to the k-th pair, not to atom k: with the pair
            // list 7, 9, 15 the third gradient goes to atom 15.
            double* fk = f + 3 * std::int64_t{s.qm_mm_pair_list(k) - 1};
            const double* g = s.mm_gradient.data() + 3 * (k - 1);
            for (int c = 0; c < 3; ++c)
                fk[c] -= g[c];
        }
    // Passes the gradient on each link atom to the two real atoms of its bond. Their contributions
    // add up to -g, so the total force is kept: g (3, 3, 0) with share (0, 2.18, 0) gives the MM
    // atom (0, -2.18, 0) and the QM atom (-3, -0.82, 0). With a negative lnk_dis the share is all
    // of g and the QM atom gets nothing.
    for (std::int32_t l = 1; l <= s.nlink; ++l) {
        const std::int32_t m = s.link_atom_pairs(2 * l - 1);
        const std::int32_t q = s.qm_atom_number_list(s.link_atom_pairs(2 * l));
        const double* g = s.qm_gradient.data() + 3 * (s.nquant + l - 1);
        double share[3];
        distribute_lnk_f(share, g, x + 3 * std::int64_t{m - 1}, x + 3 * std::int64_t{q - 1},
                         nml.lnk_dis);
        double* fm = f + 3 * std::int64_t{m - 1};
        double* fq = f + 3 * std::int64_t{q - 1};
        for (int c = 0; c < 3; ++c) {
            fm[c] -= share[c];
            fq[c] += share[c] - g[c];
        }
    }
    // An ordinary run sets up once and lowers both flags here; an adaptive run leaves them raised
    // for the next evaluation.
    s.qm_mm_first_call = adaptive ? 1 : 0;
    qmewald.first_step = adaptive ? 1 : 0;
}

} // namespace qmmm_module
} // namespace kestro
