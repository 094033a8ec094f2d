#include "kestro/api/lifecycle.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/stack.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/multitmd.h"
#include "kestro/md/force.h"
#include "kestro/md/shake.h"
#include "kestro/md/step_guard.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/decomp.h"
#include "kestro/output/mdeng.h"
#include "kestro/output/restart_writers.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/qmmm/disabled_engines.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/zarku_module.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/chemical_shifts.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/pcshift.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/music_module.h"
#include "lib/nxtsec.h"
#include "lib/phase_times.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "sebomd/sebomd_files.h"
#include "sebomd/sebomd_namelist.h"
#include "solvix/pb_force.h"
#include "solvix/pb_init.h"
#include "xjq/qm_mm.h"

namespace kestro::kestro_api {
namespace {

namespace mm = memory_module;

// The warning of the last energy call, set by usable_energy_forces.
std::string energy_warning_text;

bool set_up() {
    return is_setup_ == 1;
}

std::array<double, 9> virial_of_last_call{};

std::int64_t coordinate_count() {
    return 3 * std::int64_t{mm::memory.natom};
}

// A new periodic box must suit the run: the pair list is laid out on subcells of the cell, so a
// box needing more than the list can hold is refused before the next energy call would size its
// tables; and the box must not put an atom on an image of another at the stored positions.
bool periodic_box_fits(const std::array<double, 6>& box) {
    if (run_options::boxi.ntb == 0)
        return true;
    ewald::Mat3 ucell, recip;
    ewald::Vec3 lengths, widths;
    double sphere = 0, volume = 0;
    ewald::get_ucell(box[0], box[1], box[2], box[3], box[4], box[5], ucell, recip, lengths, widths,
                     sphere, volume);
    const double cutlist = ewald::unitcell.cutlist;
    if (nblist::list_cells(widths, cutlist) > nblist::max_list_cells)
        return value_checks::refuse(
            6, "Error: a box of " + value_checks::number_text(box[0]) + " x " +
                   value_checks::number_text(box[1]) + " x " + value_checks::number_text(box[2]) +
                   " A needs more than " + std::to_string(nblist::max_list_cells) +
                   " pair-list subcells for cutlist " + value_checks::number_text(cutlist) +
                   " (cut + skinnb)");
    return value_checks::positions_usable(
        6, {mm::coordinate.data(), static_cast<std::size_t>(coordinate_count())}, mm::memory.natom,
        recip);
}

template <class T> void release(Allocatable<T>& a) {
    if (a.allocated())
        a.release();
}

} // namespace

bool set_positions(const double* positions) {
    if (!set_up())
        return true;
    const auto count = static_cast<std::size_t>(coordinate_count());
    return value_checks::given_positions_usable(6, {positions, count}, mm::memory.natom,
                                                pimd_vars::ipimd > 0,
                                                {mm::coordinate.data(), count});
}

void get_positions(double* positions) {
    if (!set_up())
        return;
    std::copy_n(mm::coordinate.data(), coordinate_count(), positions);
}

bool set_box(double a, double b, double c, double alpha, double beta, double gamma) {
    if (!set_up())
        return true;
    const std::array<double, 6> box{a, b, c, alpha, beta, gamma};
    if (!value_checks::box_usable(6, box, run_options::boxi.ntb != 0) || !periodic_box_fits(box))
        return false;
    const auto& uc = ewald::unitcell;
    if (a != uc.a || b != uc.b || c != uc.c || alpha != uc.alpha || beta != uc.beta ||
        gamma != uc.gamma)
        first_energy_call = true;
    ewald::fill_ucell(a, b, c, alpha, beta, gamma);
    return true;
}

void get_box(double& a, double& b, double& c, double& alpha, double& beta, double& gamma) {
    if (!set_up())
        return;
    const auto& uc = ewald::unitcell;
    a = uc.a;
    b = uc.b;
    c = uc.c;
    alpha = uc.alpha;
    beta = uc.beta;
    gamma = uc.gamma;
}

namespace {

// The call of energy_forces; returns the copied forces' largest magnitude bits
// (step_guard::copy_measured), 0 when no system is set up.
std::uint64_t evaluate(state::Potential_energy_rec& energy, double* forces) {
    energy = {};
    virial_of_last_call = {};
    energy_warning_text.clear();
    const std::int32_t nstep = 1;
    if (!set_up())
        return 0;
    // The adaptive QM/MM solvent reads the start-up flag for its own set-up: kept fresh there.
    const bool qmmm = qmmm_module::qmmm_nml.ifqnt != 0;
    bool qsetup = first_energy_call || qmmm;
    bool do_list_update = true;
    state::State_rec ener;
    // No MD loop moves the dipoles between library calls: each call converges them afresh.
    if (ewald::ewcntrl.induced > 0)
        ewald::handle_induced_converge_next();
    // No dynamics loop raises the PB grid and list flags here: atoms that moved far do.
    if (run_options::mdi.igb == 10 || run_options::mdi.ipb != 0)
        poisson_boltzmann::pb_refresh_due(
            {mm::coordinate.data(), static_cast<std::size_t>(coordinate_count())});
    // A library call stands for a step: while the waits are on trial its time goes to the
    // trial, and the cores are looked at again as the calls go on.
    const double started = threads::waits_trial_running() ? phase_times::now() : -1;
    force_routine(mm::x.data(), mm::ix.data(), mm::ih.data(), ipairs.data(), mm::coordinate.data(),
                  mm::frc.data(), ener, ener.virial(), mm::screen.data(), mm::radii.data(),
                  mm::reff.data(), mm::onereff.data(), qsetup, do_list_update, nstep);
    threads::step_done(started >= 0 ? phase_times::now() - started : -1);
    // Only an explicit-solvent call consumes the start-up; a GB run has no list to keep.
    first_energy_call = qsetup;
    // On the threads, which the call's last stage leaves spinning; the check of the forces
    // reads what the copy measured.
    const std::uint64_t force_bits = step_guard::copy_measured(
        {mm::frc.data(), static_cast<std::size_t>(coordinate_count())}, forces);
    energy = ener.pot;
    const auto& mdi = run_options::mdi;
    if (ewald::ewcntrl.periodic == 1 && mdi.igb == 0 && mdi.ipb == 0 && amoeba_mdin::iamoeba != 1 &&
        pol_gauss_mdin::ipgm != 1)
        virial_of_last_call = ewald::ew_comm3.vir_atomic;
    return force_bits;
}

// The checks of usable_energy_forces, given the forces' largest magnitude bits.
bool usable(const state::Potential_energy_rec& energy, const double* forces,
            std::uint64_t force_bits) {
    energy_warning_text.clear();
    if (!set_up())
        return true;
    const std::span<const double> f{forces, static_cast<std::size_t>(coordinate_count())};
    if (const std::string why = step_guard::evaluation_problem(energy, f, force_bits);
        !why.empty())
        return value_checks::refuse(6, "Error: the energy call: " + why);
    // Finite numbers go back: an outside minimiser, a Monte Carlo or docking search may start
    // from a clash and needs its energy and forces to leave it.
    const std::string beyond =
        step_guard::last_energy_problem(energy, static_cast<std::size_t>(mm::memory.natom));
    if (!beyond.empty())
        energy_warning_text = "Warning: the energy call: " + beyond;
    return true;
}

} // namespace

void energy_forces(state::Potential_energy_rec& energy, double* forces) {
    (void)evaluate(energy, forces);
}

bool usable_energy_forces(state::Potential_energy_rec& energy, double* forces) {
    const std::uint64_t force_bits = evaluate(energy, forces);
    return usable(energy, forces, force_bits);
}

const std::string& energy_warning() {
    return energy_warning_text;
}

const std::array<double, 9>& last_virial() {
    return virial_of_last_call;
}

void release_system() {
    using run_options::mdi;
    virial_of_last_call = {};
    if (mm::x.allocated() && mm::ix.allocated() && mm::ih.allocated()) {
        mm::memory_free();
    } else {
        release(mm::x);
        release(mm::ix);
        release(mm::ih);
    }
    parms::clean_parms();
    pol_gauss_interface::pol_gauss_deallocate();
    poisson_boltzmann::pb_free();
    if (genborn::gb_arrays.allocated)
        genborn::deallocate_gb();
    if (stack::rstk_ptr.allocated() && stack::istk_ptr.allocated())
        stack::deallocate_stacks();
    if (nblist::nblist_allocated())
        nblist::nblist_deallocate();
    release(ipairs);
    ewald::ewcntrl.periodic = 0;
    // A vacuum system small enough for one list build must not freeze the list of the next one.
    ewald::nogrd_flags.build_once = 0;
    ewald::ewald_self_reset();
    ewald::ewald_qm_pme_reset();
    ewald::handle_induced_reset();
    ewald::close_dipole_restart();
    // Whatever the QM/MM set-up made, on a finished run or one that failed part-way.
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    get_qm2_forces_reset();
    qmmm_module::qmmm_nml.ifqnt = 0;
    if (sebomd_module::sebomd_obj.do_sebomd == 1)
        sebomd_module::sebomd_close_files();
    sebomd_module::sebomd_setup();
    qmmm_struct_module::set_first_call_flags(qmmm_module::qmmm_struct);
    // The next adaptive set-up defines its regions and reports them again.
    qmmm_module::qmmm_struct.qm_report_switch = 0;
    qmmm_adaptive_module::adaptive_reset();
    // The next system's first QM call replaces the QM engine's job with one for its atoms.
    zarku_module::zarku_reset();
    // A set-up that stopped half-way may have switched CHARMM on without its tables.
    if (charmm_mod::charmm_active != 0 && charmm_mod::charmm_cn114.allocated())
        charmm_mod::charmm_deallocate_arrays();
    charmm_mod::release_tables();
    ff11_mod::deallocate_cmap_arrays();
    ff11_mod::cmap_active = 0;
    // The titration tables and the restart writer start again with the next system's input.
    constantph::cnstph_finalize();
    constantph::cnstphwriterestart_reset();
    // A run that ended on a titration step leaves its marks; the next run's first force call is
    // no attempt.
    file_io_dat::on_cpstep = file_io_dat::on_cestep = false;
    amoeba_interface::amoeba_deallocate();
    // A new system locates its own metal surface.
    music_module::init_plane = 0;
    // The next run opens its own DUMPAVE file and starts its averages and pulling work afresh.
    nmr::nmrnrg_reset();
    nmr::dispatcher_reset();
    // The next set-up reads the shift inputs again; the observables' scratch reports go with
    // the run.
    pcshift_reset();
    cshf_reset();
    for (const int u : {restraints::shift_report_unit, restraints::pcshift_report_unit,
                        restraints::align_report_unit, restraints::csa_report_unit})
        if (units::is_open(u))
            units::close(u);
    multitmd::reset();
    shake_reset();
    nxtsec_reset();
    amoeba_runmd::am_runmd_reset();
    mdeng_reset();
    mdwrit_reset();
    minwrit_reset();
    auto& mol = molecule::mol_info;
    release(mol.molecule_atom_count);
    release(mol.atom_residue);
    release(mol.atom_massinv);
    release(pimd_vars::dmdlm);
    decomp::release_tables();
    crg_reloc::cr_cleanup();
    is_setup_ = 0;
    first_energy_call = true;
}

void kestro_cleanup() {
    if (set_up())
        release_system();
}

std::int32_t kestro_natom() {
    return set_up() ? mm::memory.natom : 0;
}

bool is_setup() {
    return is_setup_ != 0;
}

} // namespace kestro::kestro_api
