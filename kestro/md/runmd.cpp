#include "kestro/md/runmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_runmd.h"
#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/les_data.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/molecule.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/input/multitmd.h"
#include "kestro/input/rgroup.h"
#include "kestro/md/barostats.h"
#include "kestro/md/degcnt.h"
#include "kestro/md/extra_evaluation.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/force.h"
#include "kestro/md/isokinetic.h"
#include "kestro/md/md_pressure.h"
#include "kestro/md/md_scheme.h"
#include "kestro/md/md_steps.h"
#include "kestro/md/md_thermostat.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/pb_loop.h"
#include "kestro/md/pimd_cnst_press.h"
#include "kestro/md/plumed_coupling.h"
#include "kestro/md/progress.h"
#include "kestro/md/qmmm_reports.h"
#include "kestro/md/rattle.h"
#include "kestro/md/relaxmd.h"
#include "kestro/md/sgld.h"
#include "kestro/md/shake.h"
#include "kestro/md/step_guard.h"
#include "kestro/md/titration_explicit.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/output/commandline.h"
#include "kestro/output/decomp.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/energy_report.h"
#include "kestro/output/group_dipoles.h"
#include "kestro/output/mdeng.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "kestro/output/velocities.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/restraints/emap_rigid.h"
#include "kestro/restraints/nmrcal.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/sampling/accelerated_md.h"
#include "kestro/sampling/constant_e.h"
#include "kestro/sampling/constant_ph.h"
#include "kestro/sampling/crg_reloc.h"
#include "kestro/sampling/lscivr.h"
#include "kestro/sampling/pimd.h"
#include "kestro/sampling/sinr_t.h"
#include "kestro/sampling/zund_mod.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/restraint_terms.h"
#include "kestro/terms/term_links.h"
#include "kestro_build_config.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/phase_times.h"
#include "lib/run_signals.h"
#include "lib/threads.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"
#include "sebomd/sebomd_files.h"
#include "solvix/pb_records.h"
#include "xjq/qm2_print_info.h"

namespace kestro {
namespace {

// The relocated charges after an energy report, when asked for.
void relocated_charges(std::int32_t step) {
    if (crg_reloc::ifcr > 0 && crg_reloc::crprintcharges > 0)
        crg_reloc::cr_print_charge(memory_module::charge.data(), step);
}

namespace mm = memory_module;
namespace fio = file_io_dat;
namespace st = md_steps;
namespace th = md_thermostat;
namespace nh = nose_hoover_module;
namespace iso = isokinetic;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// The steps of which the step-phase table times one.
constexpr int phase_sample_every = 10;
constexpr int out = 6, info = 7, crd_unit = 12, vel_unit = 13, frc_unit = 14, eng_unit = 15,
              eke_unit = 1024;

bool is_master() {
    return extra_logical.master != 0;
}

bool combined_titration() {
    return commandline_module::cpein_specified != 0;
}

// The constant-pH module runs: constant pH, or either titration with the combined input.
bool titration() {
    return mdi.icnstph != 0 || (mdi.icnste != 0 && combined_titration());
}

// The separate redox module runs: constant redox potential without the combined input.
bool redox_titration() {
    return mdi.icnste != 0 && !combined_titration();
}

// The point-dipole model's induced dipoles exist only with the periodic electrostatics, not
// with GB or PB. AMOEBA keeps its dipoles in its own module, switched by do_induced: the engine's
// dipole arrays, their dynamics and their restart are not its.
bool induced_dipoles() {
    return ewald::ewcntrl.induced > 0 && mdi.igb == 0 && mdi.ipb == 0 && amoeba_mdin::iamoeba != 1;
}

// The free-energy library's inverse thermal energy (mol/kcal).
double zund_beta() {
    return 1.0 / (2.0 * 0.000993595841300191 * mdr.temp0);
}

// Options whose parts of the loop are not in this engine yet stop the run before anything moves,
// rather than running plain dynamics in their place.
void refuse_missing_options() {
    const auto no = [](const char* what) { not_implemented("runmd", what); };
    if (md_scheme::ischeme > 1)
        no("integration scheme ischeme > 1");
    if (sgld::isgld > 0 && md_scheme::ischeme > 0)
        no("self-guided dynamics with the middle scheme (isgld > 0, ischeme > 0)");
    // The modes of a ring need every bead's values, and this loop moves one bead per process;
    // the LES build holds every bead as a copy.
    if (!build::les &&
        (pimd_vars::ipimd == pimd_vars::nmpimd || pimd_vars::ipimd == pimd_vars::cmd))
        no("normal-mode path-integral dynamics (ipimd = 2 or 3) with one process group per bead");
    if (neb_vars::ineb > 0)
        no("nudged elastic band (ineb > 0)");
    if (mdi.icfe != 0)
        no("thermodynamic integration (icfe != 0)");
    // Their start-ups run once per run, not once per evaluation of the adaptive systems.
    if (abfqmmm_module::abfqmmm_param.abfqmmm == 1) {
        if (mdi.ntt == 9 || mdi.ntt == 10)
            no("adaptive QM/MM dynamics with ntt = 9 or 10");
        if (md_scheme::ischeme > 0)
            no("adaptive QM/MM dynamics with the middle scheme (ischeme > 0)");
        if (fio::plumed == 1)
            no("adaptive QM/MM dynamics with plumed");
        if (mdi.icnstph != 0 || mdi.icnste != 0)
            no("adaptive QM/MM dynamics with constant pH or redox");
    }
    if (mdi.nrespa < 1)
        no("nrespa below 1");
}

// Rigid waters written with two O-H bonds and an H-O-H angle hold three constraints, of which
// the bond lists show two: one more for each such water.
void count_closing_constraints(std::int32_t boundary, double& rndfp, double& rndfs,
                               const std::int32_t* les_cnum) {
    const auto& m = mm::memory;
    if (mdi.ntc == 1 || fastwt::fastw.nwater <= 0 || m.residue_work_off <= 0)
        return;
    const std::int32_t* rigid = mm::ix.data() + m.residue_work_off - 1;
    const std::int32_t* ib = mm::ix.data() + m.iibh - 1;
    const std::int32_t* jb = mm::ix.data() + m.ijbh - 1;
    const std::int32_t nbond = m.nbonh + (mdi.ntc == 3 ? m.nbona : 0);
    // Bonds of each residue whose atoms both lie in it.
    std::vector<std::int32_t> residue_of(static_cast<std::size_t>(m.natom) + 1, 0);
    for (std::int32_t r = 1; r <= m.nres; ++r)
        for (std::int32_t a = mm::residue_pointer(r); a < mm::residue_pointer(r + 1); ++a)
            if (a >= 1 && a <= m.natom)
                residue_of[a] = r;
    std::vector<std::int32_t> bonds(static_cast<std::size_t>(m.nres) + 1, 0);
    for (std::int32_t b = 0; b < nbond; ++b) {
        const std::int32_t i = ib[b] / 3 + 1, j = jb[b] / 3 + 1;
        if (i < 1 || i > m.natom || j < 1 || j > m.natom)
            continue;
        if (residue_of[i] != 0 && residue_of[i] == residue_of[j])
            ++bonds[residue_of[i]];
    }
    for (std::int32_t r = 1; r <= m.nres; ++r) {
        if (rigid[r - 1] == 0 || bonds[r] != 2)
            continue;
        // With a split LES bath a water counts in the region of its atoms.
        const std::int32_t first = mm::residue_pointer(r);
        const bool plain = les_cnum != nullptr ? les_cnum[first - 1] == 0 : first <= boundary;
        (plain ? rndfp : rndfs) -= 1.0;
    }
}

// Pressure control moves whole molecules: their sizes must cover the atoms and their masses be
// real.
template <class Refuse>
void check_molecules(const std::int32_t* nsp, const double* tma, const double* xr,
                     const Refuse& refuse) {
    const std::int32_t natom = mm::memory.natom, nspm = mdi.nspm;
    if (xr == nullptr || nsp == nullptr || tma == nullptr)
        refuse("pressure control needs the molecule sizes, masses and a position scratch array");
    if (nspm < 1 || nspm > natom)
        refuse("the molecule count nspm = " + std::to_string(nspm) + " is not 1 to " +
               std::to_string(natom));
    std::int64_t atoms = 0;
    for (std::int32_t k = 0; k < nspm; ++k) {
        if (nsp[k] < 1)
            refuse("molecule " + std::to_string(k + 1) + " has " + std::to_string(nsp[k]) +
                   " atoms");
        if (!(std::isfinite(tma[k]) && tma[k] > 0.0))
            refuse("molecule " + std::to_string(k + 1) + " has no positive mass");
        atoms += nsp[k];
    }
    if (atoms != natom)
        refuse("the molecules hold " + std::to_string(atoms) + " atoms, the system " +
               std::to_string(natom));
}

void write_reals(int unit, std::string_view fmt, std::span<const double> values) {
    const std::vector<ffmt::Arg> args(values.begin(), values.end());
    units::write(unit, fmt, args);
}

void frame(std::span<const double> values, std::int32_t len, int unit) {
    corpac(values, 1, len, unit, fio::ioutfm <= 0);
}

struct Averages {
    state::State_rec sum, sum2, sum_last, sum2_last;
    std::int32_t n = 0;
    double eke_sum = 0, eke_sum2 = 0;
};

state::State_rec fluctuation(const state::State_rec& mean, const state::State_rec& squares,
                             std::int32_t n) {
    state::State_rec r = squares / n - mean * mean;
    state::zero_neg_values_state(r);
    return state::sqrt_state(r);
}

class Md_loop {
public:
    Md_loop(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
            const double* winv, const double* amass, double* f, double* v, double* vold, double* xr,
            double* xc, const double* conp, std::int32_t* skip, const std::int32_t* nsp,
            const double* tma, std::int32_t& erstop, std::int32_t& qsetup)
        : xx_(xx), ix_(ix), ih_(ih), ipairs_(ipairs), x_(x), f_(f), v_(v), xr_(xr), xc_(xc),
          conp_(conp), skip_(skip), nsp_(nsp), tma_(tma), erstop_(erstop), qsetup_(qsetup) {
        natom_ = mm::memory.natom;
        nscale_ = std::max(restraints::nmr1.iscale, 0);
        const std::size_t n = 3 * static_cast<std::size_t>(natom_) + nscale_;
        a_.x = {x, n};
        a_.v = {v, n};
        a_.vprev = {vold, n};
        a_.f = {f, n};
        a_.mass = {amass, static_cast<std::size_t>(natom_)};
        a_.winv = {winv, static_cast<std::size_t>(natom_)};
        a_.natom = natom_;
        a_.nscale = nscale_;
        a_.scalm = restraints::nmr1.scalm > 0 ? restraints::nmr1.scalm : 1.0;
        const std::size_t ncopy = std::max<std::size_t>(3 * static_cast<std::size_t>(natom_), 1);
        try {
            frc_copy_.assign(ncopy, 0.0);
        } catch (const std::bad_alloc&) {
            units::write_line(out, "Error allocating " + std::to_string(ncopy * sizeof(double)) +
                                       " bytes (runmd, the force copy)");
            mexit(out, 1);
        }
        if (md_scheme::ischeme > 0)
            before_constraints_.assign(std::max<std::size_t>(n, 1), 0.0);
        nrx_ = fio::ntwprt > 0 ? 3 * fio::ntwprt : 3 * natom_;
        moved_.assign(2 * static_cast<std::size_t>(natom_) + 2, 0);
        sync_x_.assign(std::max<std::size_t>(n, 1), 0.0);
        sync_v_.assign(std::max<std::size_t>(n, 1), 0.0);
    }

    void run();

private:
    double* xx_;
    std::int32_t* ix_;
    Word4* ih_;
    std::int32_t* ipairs_;
    double *x_, *f_, *v_, *xr_, *xc_;
    const double* conp_;
    std::int32_t* skip_;
    const std::int32_t* nsp_;
    const double* tma_;
    std::int32_t& erstop_;
    std::int32_t& qsetup_;

    st::Md_arrays a_;
    std::int32_t natom_ = 0, nscale_ = 0, nrx_ = 0;
    std::vector<double> frc_copy_, before_constraints_;
    std::vector<double> sync_x_, sync_v_; // synchronized-trajectory frames
    std::vector<std::int32_t> moved_;
    std::vector<double> wrapped_;            // positions of the restart and frames, wrapped
    std::vector<std::int32_t> dipole_group_; // atom groups of the dipole block
    std::int32_t born_samples_ = 0;          // force calls that added to the Born radius sums
    bool plumed_ = false;                    // the enhanced-sampling kernel biases the forces
    std::int32_t plumed_stop_ = 0;           // the kernel's stop request of the last evaluation
    bool dipole_dynamics_ = false;           // extended-Lagrangian dipoles move with the atoms
    std::vector<double> no_dipole_vel_;      // the restart's velocities of converged dipoles
    bool titration_ = false;                 // constant pH (or the combined titration) runs
    bool redox_ = false;                     // the separate redox titration runs

    // Adaptive QM/MM: this call evaluates the extended (1) or the core (2) system.
    std::int32_t abf_system_ = 0;
    double rndfp_ = 0, rndfs_ = 0, rndf_ = 0;
    std::array<double, 3> ke_to_temp_{};
    // Whether the system has a free degree of freedom: without one ke_to_temp's stand-in factor
    // gives no temperature to judge the run by.
    bool has_temperature_ = true;
    double dt_int_ = 0, half_dt_int_ = 0;
    std::int32_t nstep_ = 0;
    state::State_rec ener_;
    st::Kinetic kin_;
    double previous_total_ = 0;
    Averages avg_;
    bool belly_ = false, middle_ = false;
    std::array<double, 3> centre_{}; // reference centre of a re-centred non-periodic run

    // Temperature control.
    double target_ke_ = 0, ke_half_old_ = 0, berendsen_rate_ = 0, andersen_temp_ = 0;
    // The LES build's separate bath (temp0les >= 0): the copies' region (les_region_ per atom,
    // its sums in les_data) at temp0les, the rest at temp0 with target_plain_.
    bool les_bath_ = false;
    std::vector<std::uint8_t> les_region_;
    double target_plain_ = 0;
    double thermostat_energy_ = 0;
    th::Langevin langevin_;
    bool chains_ = false;    // ntt 4 to 8
    bool adaptive_ = false;  // ntt 5 to 8
    double chain_temp0_ = 0; // the target the chain records hold
    bool stopping_ = false;  // a stop signal came before this step: it is the last
    iso::Constants iso_;
    iso::State iso_state_;
    sinr_t::Sinr sinr_;
    // Path integrals over the LES copies (the LES build), every bead an atom of these arrays.
    bool pimd_ = false;      // ipimd > 0
    bool modes_ = false;     // normal-mode PIMD or centroid MD: the copies hold their modes
    bool cmd_ = false;       // centroid MD
    bool pimd_baro_ = false; // normal-mode PIMD at constant pressure (the cell variable)
    double pimd_nkt_ = 0;    // N kT of the centroid set, the cell's kinetic reference
    std::vector<double> cmd_x_, cmd_v_; // the centroid set's positions and velocities out
    // Pressure control.
    bool pressure_ = false; // ntp > 0 with the molecular kinetic energy of this loop
    md_pressure::Coupling coupling_;
    std::array<double, 3> targets_{};

    void evaluate(std::int32_t nstep);
    void adaptive_forces();
    void adaptive_entry();
    template <class F> void on_stored_velocities(F integrate);
    void molecular_kinetic_energy();
    void measure_pressure();
    void scale_box();
    // Whether the velocity update is the plain leap-frog kick (no thermostat or guiding forces).
    bool plain_kick() const;
    void velocity_update();
    void isokinetic_start();
    void isokinetic_after_atoms();
    void sinr_start();
    void lsc_sample();
    void thermostat_constants();
    void set_targets();
    void follow_targets();
    void les_degrees_of_freedom(bool report);
    void les_bath_report();
    void scale_regions(double lambda, double lambda_les);
    void barostat_constants();
    void self_guided_forces();
    void degrees_of_freedom();
    bool constrain_positions();
    void constrain_velocities();
    void centre_of_mass();
    void startup_step();
    void step0_report();
    // The step's temperature for the blown-up stop.
    step_guard::Motion guard_motion() const {
        return {has_temperature_ ? ener_.head[1] * ke_to_temp_[0] : 0.0};
    }
    void rism_step_output();
    void zero_step_files();
    void output(std::int32_t respa_phase, bool coords, bool vels, bool restart, bool forces);
    void running_averages();
    void final_averages();
    void step_phases();
    void born_radius_statistics();
    std::span<const double> positions_out(std::span<const double> x);
    void dipole_block();
    void dipole_restart();
    void bias_forces();
    bool centroid(std::int32_t i) const;
    void pimd_start();
    void pimd_startup_record(double ke);
    void pimd_chain_update();
    void pimd_cell_force();
    void pimd_cell_drift();
    void pimd_cell_box();
    void pimd_step_record();
    void cmd_kinetic_sum();
    void cmd_output();
    void pimd_to_copies();
    void titration_step(std::int32_t step);
    Md_run_arrays run_arrays() const;
    void restraint_reports();
    void sebomd_hessian(std::int32_t step);
};

// SEBOMD's gradient and finite-difference Hessian files after the run's first evaluation (step
// 0) and every ntwh steps. The Hessian's force calls write no charges or bond orders and leave
// this step's energies and forces as they were.
void Md_loop::sebomd_hessian(std::int32_t step) {
    auto& o = sebomd_module::sebomd_obj;
    if (o.do_sebomd != 1 || o.ntwh == 0 || (step != 0 && step % o.ntwh != 0))
        return;
    o.write_charges_saved = o.write_charges;
    o.write_bond_orders_saved = o.write_bond_orders;
    o.write_charges = o.write_bond_orders = 0;
    sebomd_module::sebomd_gradient_write(f_, 3 * natom_);
    state::State_rec scratch = ener_;
    sebomd_module::sebomd_hessian_compute(x_, natom_, [&](double* f) {
        bool qsetup = qsetup_ != 0, update = false;
        force_routine(xx_, ix_, ih_, ipairs_, x_, f, scratch, scratch.virial(), mm::screen.data(),
                      mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, update,
                      nstep_);
    });
    o.write_charges = o.write_charges_saved;
    o.write_bond_orders = o.write_bond_orders_saved;
}

void Md_loop::evaluate(std::int32_t nstep) {
    bool update = false, qsetup = qsetup_ != 0;
    // The molecular virial of the Ewald sum needs the positions relative to each molecule's
    // centre of mass that the molecular kinetic energy left in xr.
    struct Relative_scope {
        const double* before = molecular_relative;
        bool virial_before = ewald::virial_read;
        ~Relative_scope() {
            molecular_relative = before;
            ewald::virial_read = virial_before;
        }
    } scope;
    if (pressure_)
        molecular_relative = xr_;
    // At constant volume no one reads the virial: not the report (which then prints zeros), not
    // the energy file; path integrals and the enhanced-sampling kernel may.
    if (mdi.ntp <= 0 && !pimd_ && !plumed_)
        ewald::virial_read = false;
    // The decomposition records the evaluations of the report steps.
    if (mdi.idecomp > 0 && fio::ntpr > 0)
        decomp::decpr = (nstep + 1) % fio::ntpr == 0 ? 1 : 0;
    terms::links.cpein_specified = combined_titration();
    // Normal modes: the forces of the copies' own positions, taken to the modes.
    double* x = x_;
    if (modes_) {
        trans_pos_nmode_to_cart(x_, pimd_vars::cartpos.data());
        x = pimd_vars::cartpos.data();
    }
    force_routine(xx_, ix_, ih_, ipairs_, x, f_, ener_, ener_.virial(), mm::screen.data(),
                  mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, update, nstep);
    qsetup_ = qsetup ? 1 : 0;
    st::copy_on_threads({f_, 3 * static_cast<std::size_t>(natom_)}, frc_copy_);
    if (modes_)
        trans_frc_cart_to_nmode(f_);
    adaptive_forces();
}

// The extended system's forces are kept; the core system's are combined with them into the
// forces that move the atoms.
void Md_loop::adaptive_forces() {
    auto& p = abfqmmm_module::abfqmmm_param;
    if (abf_system_ == 0)
        return;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    if (abf_system_ == 1) {
        std::copy_n(frc_copy_.begin(), n3, p.frc_ext.data());
        return;
    }
    std::copy_n(frc_copy_.begin(), n3, p.frc_core.data());
    abfqmmm_module::abfqmmm_combine_forces();
    std::copy_n(p.frc_combined.data(), n3, frc_copy_.begin());
    std::copy_n(p.frc_combined.data(), n3, f_);
}

// Velocities between the two evaluations of a step live in the record: the extended system
// moves none, the core system takes them back.
void Md_loop::adaptive_entry() {
    auto& p = abfqmmm_module::abfqmmm_param;
    const std::size_t n = a_.v.size();
    if (abf_system_ == 1) {
        if (p.qmstep == 1)
            std::copy_n(v_, n, p.md_saved.data());
        std::fill_n(v_, n, 0.0);
    } else {
        std::copy_n(p.md_saved.data(), n, v_);
    }
}

// The chains of an adaptive run are linked to the record's velocities and combined forces,
// which outlive the evaluations: they see the loop's velocities for the call.
template <class F> void Md_loop::on_stored_velocities(F integrate) {
    if (abf_system_ == 0) {
        integrate();
        return;
    }
    auto& p = abfqmmm_module::abfqmmm_param;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    std::copy_n(v_, n3, p.md_saved.data());
    integrate();
    std::copy_n(p.md_saved.data(), n3, v_);
}

// The kernel's bias on the forces of the evaluation just made (the force copy keeps the
// unbiased forces).
void Md_loop::bias_forces() {
    if (!plumed_)
        return;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    plumed_stop_ =
        plumed_coupling::after_force({nstep_,
                                      a_.x.first(n3),
                                      a_.f.first(n3),
                                      a_.mass,
                                      {mm::charge.data(), static_cast<std::size_t>(natom_)},
                                      ener_,
                                      {boxr.box[0], boxr.box[1], boxr.box[2]},
                                      boxi.ifbox});
}

// The arrays of the loop as relaxmd and the explicit-solvent attempts take them.
Md_run_arrays Md_loop::run_arrays() const {
    return {xx_,
            ix_,
            ih_,
            ipairs_,
            x_,
            a_.winv.data(),
            a_.mass.data(),
            f_,
            v_,
            a_.vprev.data(),
            xr_,
            xc_,
            conp_,
            skip_,
            nsp_,
            tma_,
            &erstop_,
            &qsetup_};
}

// The force call of the step (numbered from 1) with the titration attempts around it: on a step
// that is a multiple of ntcnstph (ntcnste for the separate redox titration) an implicit-solvent
// move's trial charges before, its Metropolis test and output record after; an explicit-solvent
// attempt, with its own energy calls, before. When implicit pH and redox moves fall on one step
// the pH move is completed on an energy call of its own first. The neighbour lists follow the
// pair-list rebuilds.
void Md_loop::titration_step(std::int32_t step) {
    terms::links.md_step = step;
    sebomd_module::sebomd_step_requests(step);
    if (!titration_ && !redox_) {
        evaluate(nstep_);
        sebomd_hessian(step);
        return;
    }
    if (titration_ && mdi.nb_update != 0)
        constantph::cnstphupdatepairs(x_);
    fio::on_cpstep = titration_ && mdi.ntcnstph > 0 && step % mdi.ntcnstph == 0;
    fio::on_cestep = redox_ && mdi.ntcnste > 0 && step % mdi.ntcnste == 0;
    const bool ph_explicit = mdi.icnstph > 1 || (combined_titration() && mdi.icnste > 1);
    const bool ph_move = fio::on_cpstep && !ph_explicit;
    const bool e_move = fio::on_cestep && mdi.icnste == 1;
    const double time = mdr.t + mdr.dt;
    if (fio::on_cpstep && ph_explicit) {
        bool update = false;
        constantph::cnstph_explicitmd({run_arrays(), update, step, time});
    }
    if (fio::on_cestep && mdi.icnste > 1) {
        bool update = false;
        constante::cnste_explicitmd({run_arrays(), update, step, time});
    }
    if (ph_move)
        constantph::cnstphbeginstep(mm::cnstph_dcharge.data());
    const auto finish_ph = [&](double& dvdl) {
        constantph::cnstphendstep(mm::cnstph_dcharge.data(), mm::charge.data(), dvdl, mdr.temp0,
                                  mdr.solvph, mdr.solve);
        if (is_master())
            constantph::cnstphwrite(step, time, 0);
    };
    if (ph_move && e_move) {
        state::State_rec own = ener_;
        bool qsetup = qsetup_ != 0, update = false;
        force_routine(xx_, ix_, ih_, ipairs_, x_, f_, own, own.virial(), mm::screen.data(),
                      mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, update,
                      nstep_);
        qsetup_ = qsetup ? 1 : 0;
        extra_evaluation_unstep();
        finish_ph(own.pot.dvdl);
    }
    if (e_move)
        constante::cnstebeginstep(mm::cnstph_dcharge.data());
    evaluate(nstep_);
    sebomd_hessian(step);
    if (ph_move && !e_move)
        finish_ph(ener_.pot.dvdl);
    if (e_move) {
        double dvdl = ener_.pot.dvdl;
        constante::cnsteendstep(mm::cnstph_dcharge.data(), mm::charge.data(), dvdl, mdr.temp0,
                                mdr.solve);
        ener_.pot.dvdl = dvdl;
        if (is_master())
            constante::cnstewrite(step, time, 0);
    }
}

// The restraint summary and the target deviations under an energy report.
void Md_loop::restraint_reports() {
    if (restraints::nmr1.nmropt > 0)
        nmrptx(out);
    if (restraints::tmd_int.itgtmd == 2) {
        double e = 0;
        mtmdcall(e, x_, f_, mm::atom_name.data(), mm::residue_label.data(),
                 mm::residue_pointer.data(), mm::velmo_atom_type.data(), mm::mass.data(), natom_,
                 mm::memory.nres, "PRNT");
    }
}

// Guiding forces of the guided atoms before the plain leap-frog update.
void Md_loop::self_guided_forces() {
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    sgld::sgmdw(natom_, 1, natom_, dt_int_, ener_, a_.mass, a_.winv, a_.x.first(n3), a_.f.first(n3),
                a_.v.first(n3));
}

void Md_loop::degrees_of_freedom() {
    const auto& m = mm::memory;
    // An adaptive run reports its counts once, at its first evaluation.
    const auto& abf = abfqmmm_module::abfqmmm_param;
    const bool report = is_master() && (abf_system_ == 0 || (abf.system == 1 && abf.qmstep == 1));
    if constexpr (build::les) {
        les_degrees_of_freedom(report);
        return;
    }
    md_degrees_of_freedom(rndfp_, rndfs_);
    if (report) {
        units::write_fitted(out, "(a,f8.0)",
                            {"|  # of SOLUTE  degrees of freedom (RNDFP): ", rndfp_});
        units::write_fitted(out, "(a,f8.0)",
                            {"|  # of SOLVENT degrees of freedom (RNDFS): ", rndfs_});
    }
    const std::int32_t qm_overlap =
        qmmm_module::qmmm_nml.ifqnt != 0 ? qmmm_module::qmmm_struct.qm_noshake_count : 0;
    rndfp_ = rndfp_ - qm_overlap - mdi.ndfmin + mdi.num_noshake;
    rndf_ = rndfp_ + rndfs_;
    if (report) {
        if (qmmm_module::qmmm_nml.ifqnt != 0)
            units::write_fitted(out, "(a,i6)", {"|  QMSHAKE_NOSHAKEMASK_OVERLAP = ", qm_overlap});
        units::write_fitted(out, "(a,f8.0,a,i6,a,f8.0)",
                            {"|  NDFMIN = ", static_cast<double>(mdi.ndfmin), "     NUM_NOSHAKE = ",
                             mdi.num_noshake, "     CORRECTED RNDFP = ", rndfp_});
        units::write_fitted(out, "(a,f8.0)", {"|  TOTAL # of degrees of freedom (RNDF) = ", rndf_});
    }
    if (fr_ptr.numextra > 0)
        fix_degree_count(rndf_);
    if (sgld::isgld > 0) {
        // Degrees of freedom of the guided range: solute counts up to its two ends.
        double before = 0, through = rndf_, unused = 0;
        if (sgld::isgsta > 1)
            md_degrees_of_freedom(before, unused, sgld::isgsta - 1);
        if (sgld::isgend < m.natom)
            md_degrees_of_freedom(through, unused, sgld::isgend);
        sgld::sg_fix_degree_count(before, through, mdi.ndfmin, rndf_);
    }
}

// The LES build's counts: the plain atoms (rndfp_) and the copies (rndfs_, les_data::rndfles
// with a split bath, 0 in one bath).
void Md_loop::les_degrees_of_freedom(bool report) {
    md_degrees_of_freedom(rndfp_, les_data::rndfles, mm::memory.natom, true);
    rndfs_ = les_data::rndfles;
    if (!les_bath_)
        les_data::rndfles = 0;
    if (report) {
        units::write_fitted(out, "(a,f8.0)", {"# degrees of freedom in non-LES region: ", rndfp_});
        units::write_fitted(out, "(a,f8.0)",
                            {"# degrees of freedom in     LES region: ", les_data::rndfles});
    }
    rndfp_ -= mdi.ndfmin;
    rndf_ = rndfp_ + rndfs_;
    if (fr_ptr.numextra > 0)
        fix_degree_count(rndf_);
}

// Kinetic-energy targets: the whole system at temp0, or with a split bath each region at its own
// temperature (a region without degrees of freedom counting 1e-6 of one).
void Md_loop::set_targets() {
    les_data::ekinles0 = 0;
    if (!les_bath_) {
        target_ke_ = st::half_kb * rndf_ * mdr.temp0;
        return;
    }
    const auto factor = [](double ndf) { return ndf < 0.1 ? 1e-6 : st::half_kb * ndf; };
    target_plain_ = factor(rndfp_) * mdr.temp0;
    les_data::ekinles0 = factor(rndfs_) * les::lesr.temp0les;
    target_ke_ = target_plain_ + les_data::ekinles0;
}

void Md_loop::les_bath_report() {
    if (!is_master())
        return;
    if (!les_bath_) {
        units::write_list(out, {"Single temperature bath for LES and non-LES"});
        return;
    }
    units::write_list(out, {"LES particles coupled to separate bath"});
    units::write_fitted(out, "(a,f8.2)", {"    LES target temperature:    ", les::lesr.temp0les});
    units::write_fitted(out, "(a,f8.2)", {"    LES target kinetic energy: ", les_data::ekinles0});
    units::write_fitted(out, "(a,f8.2)", {"non-LES target temperature:    ", mdr.temp0});
    units::write_fitted(out, "(a,f8.2)", {"non-LES target kinetic energy: ", target_plain_});
}

// Velocity scaling of a thermostat: with a split bath at temp0les > 0 the copies take their own
// factor; at temp0les 0 every atom takes the first region's.
void Md_loop::scale_regions(double lambda, double lambda_les) {
    th::scale_velocities(a_, lambda, les_bath_ && les::lesr.temp0les > 0.0 ? lambda_les : lambda);
}

bool Md_loop::constrain_positions() {
    if (mdi.ntc == 1)
        return true;
    const auto& m = mm::memory;
    if (middle_)
        std::copy(a_.x.begin(), a_.x.end(), before_constraints_.begin());
    std::int32_t niter = 0;
    shake(natom_, m.nbonh, m.nbona, 0, ix_ + m.iibh - 1, ix_ + m.ijbh - 1, mm::belly_group.data(),
          a_.winv.data(), conp_, skip_, f_, x_, niter, belly_, ix_ + m.shake_work_off - 1,
          mm::atom_noshake.data(), false);
    fastwt::quick3(f_, x_, ix_ + m.residue_work_off - 1, natom_, m.nres, mm::residue_pointer.data(),
                   nstep_ + 1);
    if (niter <= 0)
        return false;
    if (middle_) {
        st::constraint_velocities_middle(a_, before_constraints_, dt_int_);
        constrain_velocities();
    } else {
        st::constraint_velocities(a_, dt_int_);
    }
    return true;
}

void Md_loop::constrain_velocities() {
    if (mdi.ntc == 1)
        return;
    const auto& m = mm::memory;
    const std::size_t nb = static_cast<std::size_t>(m.nbonh + m.nbona);
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    std::int32_t niter = 0;
    const std::span<const std::int32_t> skip_a(mm::ix.data() + m.shake_work_off - 1, nb);
    const std::span<const std::int32_t> skip_b(mm::atom_noshake.data(),
                                               mm::atom_noshake.data() ? nb : 0);
    rattlev(natom_, m.nbonh, m.nbona, 0, {ix_ + m.iibh - 1, nb}, {ix_ + m.ijbh - 1, nb},
            {mm::belly_group.data(), belly_ ? static_cast<std::size_t>(natom_) : 0}, a_.winv,
            {conp_, nb}, moved_, {x_, n3}, {v_, n3}, niter, belly_, skip_a, skip_b, false);
    fastwt::quick3v(x_, v_, ix_ + m.residue_work_off - 1, natom_, m.nres,
                    mm::residue_pointer.data(), nstep_ + 1);
}

void Md_loop::centre_of_mass() {
    if (fr_ptr.numextra > 0)
        local_to_global(x_, xx_, ix_);
    if (mdi.nscm <= 0 || (nstep_ + 1) % mdi.nscm != 0)
        return;
    if (boxi.ntb == 0) {
        if (middle_ || mdr.gamma_ln > 0.0) {
            double xc = 0, yc = 0, zc = 0;
            std::array<double, 6> extents{};
            ewald::get_position(natom_, a_.x.first(3 * natom_), xc, yc, zc, extents, 0);
            ewald::Vec3 shift{};
            int moved = 0;
            ewald::re_position(natom_, mdi.ntr, a_.x.first(3 * natom_),
                               {xc_, mdi.ntr > 0 ? 3 * static_cast<std::size_t>(natom_) : 0}, xc,
                               yc, zc, centre_[0], centre_[1], centre_[2], shift, moved, 0);
            return;
        }
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(natom_); ++k)
            f_[k] = x_[k] - half_dt_int_ * v_[k];
        double ekcm = 0, ekrot = 0;
        std::array<double, 3> xcm{}, vcm{}, acm{}, ocm{};
        cenmas(natom_, f_, v_, a_.mass.data(), ekcm, xcm.data(), vcm.data(), acm.data(), ekrot,
               ocm.data(), 4);
        stopcm(natom_, f_, v_, xcm.data(), vcm.data(), ocm.data(), 1);
        cenmas(natom_, f_, v_, a_.mass.data(), ekcm, xcm.data(), vcm.data(), acm.data(), ekrot,
               ocm.data(), 4);
    } else if (!middle_ && mdr.gamma_ln <= 0.0) {
        st::remove_com_velocity(a_, mdr.tmassinv, ke_to_temp_[0], is_master());
    }
}

void Md_loop::molecular_kinetic_energy() {
    std::copy_n(x_, 3 * static_cast<std::size_t>(natom_), xr_);
    ekcmr(mdi.nspm, nsp_, tma_, &ener_.head[md_pressure::slot_ekcm], xr_, v_, a_.mass.data(), 1,
          natom_);
}

void Md_loop::measure_pressure() {
    if (pimd_baro_)
        pimd_cell_force();
    if (mdi.ntp <= 0 || pimd_)
        return;
    md_pressure::measure(ener_, ewald::unitcell.volume, mdr.tmass, boxr.box, mdi.csurften,
                         mdi.ninterface);
}

// Weak-coupling pressure control: the box and the positions (and restraint references) follow
// the pressure of the step.
void Md_loop::scale_box() {
    if (mdi.ntp <= 0 || mdi.barostat != 1)
        return;
    if (pimd_) {
        pimd_cell_box();
        return;
    }
    if (amoeba_mdin::iamoeba > 0) {
        ener_.head[23] = kin_.ke_step;
        ener_.head[19] = ener_.head[16] + ener_.head[17] + ener_.head[18];
        ener_.head[15] =
            68569.5 / ewald::unitcell.volume * (2.0 * kin_.ke_step - ener_.head[19]) / 3.0;
        amoeba_runmd::am_runmd_scale_cell(natom_, ener_.head[15], mdr.dt, mdr.pres0, mdr.taup, x_);
        nblist::fill_tranvec();
        return;
    }
    const std::array<double, 3> p = {ener_.head[12], ener_.head[13], ener_.head[14]};
    const std::array<double, 3> mu =
        md_pressure::scale_factors(coupling_, ener_.head[15], p, boxr.box, targets_);
    for (const double m : mu)
        if (!(std::isfinite(m) && m > 0.0)) {
            units::write_fitted(out, "(a,3es14.5,a)",
                                {" runmd: the pressure (", p[0], p[1], p[2],
                                 " bar) gives no box scale factor; the system is falling apart"});
            mexit(out, 1);
        }
    ewald::redo_ucell(mu);
    nblist::fill_tranvec();
    for (int k = 0; k < 3; ++k)
        ener_.head[8 + k] = boxr.box[k];
    const auto n3 = 3 * static_cast<std::size_t>(natom_);
    const std::span<const int> nsp(nsp_, static_cast<std::size_t>(mdi.nspm));
    if (belly_)
        ewald::belly_pscale(natom_, {x_, n3}, a_.mass, mdi.nspm, nsp,
                            {mm::belly_group.data(), static_cast<std::size_t>(natom_)});
    else
        ewald::ew_pscale(natom_, {x_, n3}, a_.mass, mdi.nspm, nsp, mdi.npscal);
    if (mdi.ntr > 0 && xc_ != nullptr && mm::memory.natrest > 0)
        ewald::ew_pscale(natom_, {xc_, n3}, a_.mass, mdi.nspm, nsp, mdi.npscal);
}

void Md_loop::thermostat_constants() {
    const std::int32_t ntt = mdi.ntt;
    chains_ = ntt >= 4 && ntt <= 8;
    adaptive_ = ntt >= 5 && ntt <= 8;
    if (ntt == 1 || ntt == 11)
        berendsen_rate_ = mdr.dt / mdr.tautp;
    langevin_ = th::langevin_constants(mdr.gamma_ln, dt_int_, mdr.temp0);
    // Deviates of the atoms of other processes and beads: none in this engine.
    langevin_.skip_before = langevin_.skip_after = 0;
    if (les_bath_) {
        const double temp0les = les::lesr.temp0les;
        les_data::sdfacles = langevin_.sd_les =
            std::sqrt(4.0 * langevin_.gamma_int * st::half_kb * temp0les / dt_int_);
        langevin_.les_width = temp0les != mdr.temp0;
    }
    andersen_temp_ = mdr.temp0 * rndf_ / (rndf_ + mdi.ndfmin);
}

// Weight cards move temp0, temp0les and tautp along the run: every thermostat takes the step's
// values. The isokinetic ones hold each atom's kinetic energy at its target, so a new target
// scales the velocities onto it.
void Md_loop::follow_targets() {
    thermostat_constants();
    const double temp0 = mdr.temp0;
    const bool held = mdi.ntt == 9 || mdi.ntt == 10;
    if (held && (mdi.ntt == 9 ? iso_.temp0 : sinr_.temp0) == temp0)
        return;
    if (!held && (!chains_ || chain_temp0_ == temp0))
        return;
    if (!(std::isfinite(temp0) && temp0 > 0.0))
        fatal_line(" runmd: the thermostat of ntt = " + std::to_string(mdi.ntt) +
                   " needs a target above 0 K; a TEMP0 weight card gives temp0 = " +
                   ffmt::format("(f0.4)", {temp0}) + " K at step " + std::to_string(nstep_));
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    if (mdi.ntt == 9) {
        const double scale = std::sqrt(temp0 / iso_.temp0);
        for (double& v : a_.v.first(n3))
            v *= scale;
        iso_ = iso::constants(temp0, langevin_.gamma_int, half_dt_int_, mdi.nkija);
    } else if (mdi.ntt == 10) {
        sinr_t::sinr_retarget(temp0, v_, natom_, sinr_);
    } else {
        nh::retarget(nh::thermo, temp0 / chain_temp0_);
        chain_temp0_ = temp0;
    }
}

void Md_loop::barostat_constants() {
    pressure_ = mdi.ntp > 0 && amoeba_mdin::iamoeba <= 0 && !pimd_;
    if (mdi.ntp <= 0)
        return;
    coupling_.ntp = mdi.ntp;
    coupling_.csurften = mdi.csurften;
    coupling_.pres0 = mdr.pres0;
    coupling_.baro_rate = md_pressure::baro_rate(mdr.comp, mdr.dt, mdr.taup);
    coupling_.tension_term = md_pressure::tension_term(mdi.csurften, mdi.ninterface, mdr.gamma_ten);
    targets_ = md_pressure::start_targets(mdi.csurften, mdr.pres0);
}

// Path integrals over LES copies: the atoms of copy number 0 or 1, one per physical atom, hold
// the centroid (in normal modes, copy 1 holds the centroid mode).
bool Md_loop::centroid(std::int32_t i) const {
    return static_cast<std::uint32_t>(les::lesi.les_cnum[static_cast<std::size_t>(i)]) < 2;
}

// After the first forces: centroid MD's thermostats on the other modes only, and its start.
void Md_loop::pimd_start() {
    namespace cv = cmd_vars;
    if (les::lesi.les_cnum.size() < static_cast<std::size_t>(natom_))
        fatal_line(" runmd: the copy numbers do not cover the " + std::to_string(natom_) +
                   " atoms");
    if (!cmd_)
        return;
    cmd_x_.assign(3 * static_cast<std::size_t>(pimd_vars::natomcl), 0.0);
    cmd_v_.assign(cmd_x_.size(), 0.0);
    if (cv::eq_cmd) {
        cv::nstep_cmd = nstep_;
        cv::t_cmd = mdr.t;
        return;
    }
    if (nh::thermo.size() < 3 * static_cast<std::size_t>(natom_))
        fatal_line(" runmd: centroid MD needs the chain thermostats of every atom (ntt = 4)");
    for (std::int32_t j = 0; j < natom_; ++j)
        for (int m = 0; m < 3; ++m) {
            cv::activate = les::lesi.les_cnum[static_cast<std::size_t>(j)] > 1;
            nh::thermostat_switch(nh::thermo[3 * static_cast<std::size_t>(j) + m], cv::activate);
        }
    if (!cv::restart_cmd) {
        if constexpr (build::les)
            part_scale_vel_centroid(v_, a_.mass.data(), 1, natom_);
        cv::nstep_cmd = 0;
        cv::t_cmd = 0;
    } else {
        // t is a sum of steps: rounding keeps a step that lies just below a multiple of dt.
        cv::t_cmd = mdr.t;
        cv::nstep_cmd = static_cast<std::int32_t>(std::lround(mdr.t / mdr.dt));
    }
}

// The start-up record: the kinetic estimator in slot 4 (1-based) and the total it gives;
// centroid MD's kinetic slots from the centroid set.
void Md_loop::pimd_startup_record(double ke) {
    (void)ke;
    if (les_bath_)
        return;
    if (cmd_) {
        double s = 0;
        for (std::int32_t i = 0; i < natom_; ++i)
            if (centroid(i))
                for (int c = 0; c < 3; ++c) {
                    const double v = v_[3 * static_cast<std::size_t>(i) + c];
                    s += a_.mass[static_cast<std::size_t>(i)] * v * v;
                }
        cmd_vars::eke_cmd = s;
    }
    ener_.head[3] = pimd_vars::equal_part + pimd_vars::epot_deriv;
    ener_.head[0] = ener_.pot.tot + ener_.head[3];
    if (cmd_)
        ener_.head[1] = ener_.head[3] = 0.5 * cmd_vars::eke_cmd;
}

// The chain-scaled velocity update under the cell variable: only the centroid set feels the
// cell, and its m v^2 drives the cell's velocity.
void Md_loop::pimd_chain_update() {
    const double e_cell = half_dt_int_ * nh::v_lnv * nh::c2_lnv;
    double kc = 0;
    for (std::int32_t i = 0; i < natom_; ++i) {
        const bool c = centroid(i);
        const double w = a_.winv[static_cast<std::size_t>(i)];
        const double m = a_.mass[static_cast<std::size_t>(i)];
        for (int d = 0; d < 3; ++d) {
            const std::size_t k = 3 * static_cast<std::size_t>(i) + d;
            const double zeta = nh::thermo[k].v(1);
            const double s = std::exp(-half_dt_int_ * zeta - (c ? e_cell : 0.0));
            if (c)
                kc += m * a_.v[k] * a_.v[k];
            a_.vprev[k] = a_.v[k];
            a_.v[k] = s * s * a_.v[k] + s * dt_int_ * w * a_.f[k];
        }
    }
    nh::f_lnv_v = (nh::c2_lnv - 1.0) * kc;
    const double s = std::exp(-half_dt_int_ * nh::thermo_lnv.v(1));
    nh::v_lnv = (dt_int_ * (nh::f_lnv_v + nh::f_lnv_p) / nh::mass_lnv + nh::v_lnv * s) * s;
}

// The cell force from the internal pressure of the centroid set: N kT, the centroid set's
// position-times-force sum and the force routine's virial less the springs' share.
void Md_loop::pimd_cell_force() {
    if (pimd_vars::ipimd != pimd_vars::nmpimd)
        aass("ipimd == NMPIMD", "runmd", __LINE__);
    double s = 0;
    for (std::int32_t i = 0; i < natom_; ++i)
        if (centroid(i))
            for (int d = 0; d < 3; ++d) {
                const std::size_t k = 3 * static_cast<std::size_t>(i) + d;
                s -= x_[k] * f_[k];
            }
    const double* vir = ener_.virial();
    const double w = vir[0] + vir[1] + vir[2];
    const double volume = ewald::unitcell.volume;
    const double p = (3.0 * pimd_nkt_ - s - (w - pimd_vars::eimp_virial)) / (3.0 * volume);
    nh::f_lnv_p = (p - mdr.pres0 / md_pressure::bar_per_kcal) * 3.0 * volume;
    ener_.head[md_pressure::slot_volume] = volume;
    ener_.head[md_pressure::slot_pressure + 3] = p * md_pressure::bar_per_kcal;
}

// The position update under the cell variable: the centroid set is carried with the cell.
void Md_loop::pimd_cell_drift() {
    // sinh(a)/a to the ninth order, in single-precision coefficients.
    const double a = half_dt_int_ * nh::v_lnv, y = a * a, e = std::exp(a);
    const double series =
        1.0 +
        y * (0.1666666716337204 +
             y * (0.00833333358168602 + y * (0.00019841270432585764 + y * 2.7557320045258006e-6)));
    for (std::int32_t i = 0; i < natom_; ++i) {
        const bool c = centroid(i);
        for (int d = 0; d < 3; ++d) {
            const std::size_t k = 3 * static_cast<std::size_t>(i) + d;
            a_.f[k] = a_.x[k];
            a_.x[k] =
                c ? e * (e * a_.x[k] + dt_int_ * a_.v[k] * series) : a_.x[k] + dt_int_ * a_.v[k];
        }
    }
}

// The box follows the cell variable; the positions already moved with it.
void Md_loop::pimd_cell_box() {
    nh::x_lnv_old = nh::x_lnv;
    nh::x_lnv += nh::v_lnv * dt_int_;
    const double f = std::exp(nh::x_lnv - nh::x_lnv_old);
    ewald::redo_ucell({f, f, f});
    nblist::fill_tranvec();
    for (int k = 0; k < 3; ++k)
        ener_.head[8 + k] = boxr.box[k];
    ener_.head[md_pressure::slot_volume] = ewald::unitcell.volume;
}

// The step's record: the kinetic estimator and its total, or centroid MD's kinetic energy.
void Md_loop::pimd_step_record() {
    namespace cv = cmd_vars;
    ener_.head[3] = pimd_vars::equal_part + pimd_vars::epot_deriv;
    ener_.head[0] = ener_.head[3] + ener_.pot.tot;
    if (!cmd_)
        return;
    ener_.head[3] = 0.5 * cv::eke_cmd;
    cv::etot_cmd = ener_.pot.tot + ener_.head[3];
    ener_.head[1] = ener_.head[3];
    ener_.head[0] = cv::etot_cmd;
    ++cv::nstep_cmd;
    cv::t_cmd += mdr.dt;
}

// The centroid set's sum of m v^2 at the step, from the two half-step velocities (none with a
// separate LES bath).
void Md_loop::cmd_kinetic_sum() {
    cmd_vars::eke_cmd = 0;
    if (les_bath_)
        return;
    double s = 0;
    for (std::int32_t i = 0; i < natom_; ++i)
        if (centroid(i))
            for (int d = 0; d < 3; ++d) {
                const std::size_t k = 3 * static_cast<std::size_t>(i) + d;
                const double v = a_.v[k] + a_.vprev[k];
                s += 0.25 * a_.mass[static_cast<std::size_t>(i)] * v * v;
            }
    cmd_vars::eke_cmd = s;
}

// The centroid set's positions and velocities in atom order, then the box; the centroid
// temperature of the step.
void Md_loop::cmd_output() {
    namespace cv = cmd_vars;
    std::size_t n = 0;
    for (std::int32_t i = 0; i < natom_; ++i)
        if (centroid(i)) {
            for (int d = 0; d < 3; ++d) {
                cmd_x_[n + d] = x_[3 * static_cast<std::size_t>(i) + d];
                cmd_v_[n + d] = v_[3 * static_cast<std::size_t>(i) + d];
            }
            n += 3;
        }
    if (is_master() && units::is_open(cv::file_pos_cmd) && units::is_open(cv::file_vel_cmd)) {
        write_reals(cv::file_pos_cmd, "(10f8.3)", cmd_x_);
        write_reals(cv::file_vel_cmd, "(10f8.3)", cmd_v_);
        write_reals(cv::file_pos_cmd, "(10f8.3)", boxr.box);
    }
    cv::eke_cmd *= 0.5;
    cv::etot_cmd = ener_.pot.tot + cv::eke_cmd;
    const double ndf = 3.0 * pimd_vars::natomcl - (cv::eq_cmd ? 0.0 : 3.0);
    cv::temp_cmd = cv::eke_cmd / (st::half_kb * ndf);
}

// Normal modes back to the copies' positions and velocities, for whoever reads the arrays next.
void Md_loop::pimd_to_copies() {
    if (!modes_)
        return;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    trans_pos_nmode_to_cart(x_, pimd_vars::cartpos.data());
    trans_vel_nmode_to_cart(v_, pimd_vars::cartvel.data());
    std::copy_n(pimd_vars::cartpos.data(), n3, x_);
    std::copy_n(pimd_vars::cartvel.data(), n3, v_);
}

// Forces of the starting positions and the velocities moved back half a step.
void Md_loop::startup_step() {
    if (pressure_)
        molecular_kinetic_energy();
    mdi.respa_step = 0;
    restraints::nmr1.step_report = 1;
    evaluate(nstep_);
    step_guard::check_evaluation("dynamics", nstep_, ener_.pot,
                                 {f_, 3 * static_cast<std::size_t>(natom_)});
    sebomd_hessian(0);
    // The first step evaluates these positions again: the restraint and target steps stay.
    extra_evaluation_unstep();
    bias_forces();
    mdi.respa_step = 1;
    set_targets();
    measure_pressure();
    double les_ke = 0;
    // Normal-mode velocities are taken as they come; the copies' limit is off.
    const double ke = modes_  ? st::store_half_step(a_, &les_ke)
                      : pimd_ ? st::startup_velocities(a_, half_dt_int_, 0.0, &les_ke)
                              : st::startup_velocities(a_, half_dt_int_, mdr.vlimit, &les_ke);
    if (middle_)
        constrain_velocities();
    ener_.head[1] = ke;
    if constexpr (build::les) {
        // The two regions' kinetic energies beside their sum.
        les_data::tempsules = 2.0 * les_ke;
        ener_.head[2] = ke;
        ener_.head[3] = les_ke;
        ener_.head[1] = ke + les_ke;
    }
    ener_.head[0] = ener_.pot.tot + ener_.head[1];
    if (pimd_)
        pimd_startup_record(ke);
}

// The velocity update of a leap-frog step by the temperature-control setting.
bool Md_loop::plain_kick() const {
    const std::int32_t ntt = mdi.ntt;
    return ntt != 9 && ntt != 10 && ntt != 4 && !adaptive_ && langevin_.gamma_int == 0.0 &&
           sgld::isgld <= 0;
}

void Md_loop::velocity_update() {
    const std::int32_t ntt = mdi.ntt;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    if (ntt == 9) {
        iso::step(a_.v.first(n3), a_.f.first(n3), a_.mass, dt_int_, iso_, iso_state_);
        isokinetic_after_atoms();
    } else if (ntt == 10) {
        const double* m = a_.mass.data();
        sinr_t::ilvdt(v_, f_, m, 1, natom_, sinr_);
        sinr_t::ilndt(v_, m, 1, natom_, sinr_);
        sinr_t::ilndt(v_, m, 1, natom_, sinr_);
        sinr_t::ilvdt(v_, f_, m, 1, natom_, sinr_);
        sinr_t::iludt(x_, v_, 1, natom_, sinr_);
    } else if (ntt == 4) {
        if (pimd_baro_)
            pimd_chain_update();
        else
            th::chain_scaled_update(a_, nh::thermo, dt_int_);
        const std::int32_t ntp = pimd_baro_ ? mdi.ntp : 0;
        on_stored_velocities(
            [&] { nh::thermostat_integrate_1(nh::nchain, nh::thermo, nh::nthermo, dt_int_, ntp); });
    } else if (adaptive_) {
        std::copy(a_.v.begin(), a_.v.end(), a_.vprev.begin());
        on_stored_velocities([&] {
            nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt_int_, 0, 1);
        });
    } else if (langevin_.gamma_int != 0.0) {
        // Self-guided Langevin dynamics replaces the Langevin update.
        if (sgld::isgld > 0)
            sgld::sgldw(natom_, 1, natom_, dt_int_, mdr.temp0, ener_, a_.mass, a_.winv,
                        a_.x.first(n3), a_.f.first(n3), a_.v.first(n3));
        else
            th::langevin_update(a_, langevin_);
        if (belly_)
            bellyf(natom_, mm::belly_group.data(), v_);
    } else {
        if (sgld::isgld > 0)
            self_guided_forces();
        st::leapfrog_kick(a_, dt_int_);
    }
}

void Md_loop::isokinetic_start() {
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    iso_ = iso::constants(mdr.temp0, langevin_.gamma_int, half_dt_int_, mdi.nkija);
    iso_state_.resize(natom_);
    const bool master = is_master();
    if (mdi.irest == 1 &&
        iso::read_restart("vfreez.rst", "tfreez.rst", a_.v.first(n3), iso_state_)) {
        if (master)
            units::write_fitted(out, "(/,a,/,a,/)",
                                {"Using the existing files vfreez.rst and tfreez.rst",
                                 "to read initial velocities and thermostat variables"});
    } else {
        if (master)
            units::write(
                out, "(/,a,/)",
                {"Using random generation of initial velocities and thermostat variables"});
        iso::random_start(a_.v.first(n3), a_.mass, iso_, mdr.tempi, iso_state_);
    }
    iso::reset_work(iso_, iso_state_);
}

void Md_loop::isokinetic_after_atoms() {
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    const std::span<const double> v = a_.v.first(n3);
    iso::check(v, a_.mass, iso_, iso_state_);
    const std::int32_t next = nstep_ + 1;
    const bool report = fio::ntpr > 0 && next % fio::ntpr == 0;
    if (report && is_master()) {
        units::write_fitted(out, "(a44,e12.3,a2)",
                            {"| Max deviations in the kinetic constraints: ",
                             iso_state_.max_deviation * 100.0 / mdr.temp0, " %"});
        units::write(
            out, "(a45,e12.3)",
            {"| Mean fluctuations in the conservation laws:", iso::mean_fluctuation(iso_state_)});
    }
    if (mdi.idistr != 0 && next % mdi.idistr == 0)
        iso::sample_histograms(v, a_.mass, iso_, iso_state_);
    if (report && iso_state_.samples > 0 && is_master())
        iso::write_histograms(iso_state_, natom_);
    if (((fio::ntwr != 0 && next % fio::ntwr == 0) || next == mdi.nstlim || stopping_) &&
        is_master())
        iso::write_restart("vfreez.rst", "tfreez.rst", v, iso_state_);
}

// The stochastic isokinetic integrator's start: its variables, then a first half step.
void Md_loop::sinr_start() {
    sinr_t::sinr_init(natom_, mdi.nkija, dt_int_, st::half_kb, mdr.temp0, langevin_.gamma_int,
                      mdr.sinrtau, sinr_);
    if (mdi.irest == 1)
        sinr_t::sinr_read_vels(v_, mdr.sinrtau, sinr_);
    else
        sinr_t::init_sinr_vels(v_, a_.mass.data(), sinr_);
    evaluate(nstep_);
    const double* m = a_.mass.data();
    sinr_t::ilndt(v_, m, 1, natom_, sinr_);
    sinr_t::ilvdt(v_, f_, m, 1, natom_, sinr_);
    sinr_t::iludt(x_, v_, 1, natom_, sinr_);
}

// Velocities from the Wigner distribution of the harmonic approximation at the starting
// positions; the Hessian by forward differences of the forces.
void Md_loop::lsc_sample() {
    namespace lv = lscivr_vars;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    lv::natom_lsc = natom_;
    lv::ndof_lsc = 3 * natom_;
    lsc_init();
    for (std::size_t d = 0; d < n3; ++d)
        lv::mass_lsc[d] = a_.mass[d / 3];
    evaluate(nstep_);
    extra_evaluation_unstep();
    std::copy_n(f_, n3, lv::f_lsc.begin());
    std::copy_n(x_, n3, lv::x_lsc.begin());
    for (std::size_t i = 0; i < n3; ++i) {
        x_[i] = lv::x_lsc[i] + lv::dx_lsc;
        evaluate(nstep_);
        extra_evaluation_unstep();
        x_[i] = lv::x_lsc[i];
        for (std::size_t j = 0; j < n3; ++j)
            lv::v2_lsc[i * n3 + j] = (lv::f_lsc[j] - f_[j]) / lv::dx_lsc;
    }
    std::copy_n(lv::f_lsc.begin(), n3, f_);
    lsc_xp(x_, v_);
}

// 3D-RISM thermodynamics after a step: on the volumetric-output steps, and on report steps that
// solved in full when the report carries them. The step's force call had the step number nstep_
// (the report's), which decides whether it solved in full.
void Md_loop::rism_step_output() {
    const auto& rism = velmo_rism_interface::rismprm;
    if (rism.irism != 1)
        return;
    const bool write = rism.ntwrism > 0 && (nstep_ >= mdi.nstlim || nstep_ % rism.ntwrism == 0);
    const bool report = fio::ntpr > 0 && nstep_ % fio::ntpr == 0;
    if (write ||
        (report && rism.write_thermo == 1 && kestro_rism_interface::rism_calc_type(nstep_) == 1))
        kestro_rism_interface::rism_solvdist_thermo_calc(write, nstep_ - 1);
}

void Md_loop::step0_report() {
    if (!is_master() || fio::facc.trimmed() == "A")
        return;
    const auto& rism = velmo_rism_interface::rismprm;
    if (rism.irism == 1 && rism.write_thermo == 1 && kestro_rism_interface::rism_calc_type(0) == 1)
        kestro_rism_interface::rism_solvdist_thermo_calc(mdi.nstlim == 0, 0);
    if (sgld::isgld > 0)
        sgld::sgenergy(ener_);
    units::rewind(info);
    prntmd(nstep_, mdr.t, ener_, ke_to_temp_, info, false);
    restraint_reports();
    relocated_charges(nstep_);
    if (nfe_kestro_proxy::infe == 1)
        nfe_kestro_proxy::nfe_prt(out);
    qmmm_step_reports(nstep_, a_.x);
    dipole_block();
    vxflsh(info);
}

// Dipoles of the groups that follow a "dipoles" line of the option file. Only an option file on
// unit 5 is searched: on the library road unit 5 is the host's standard input.
void Md_loop::dipole_block() {
    if (fio::mdin.blank() || units::name_of(5) != fio::mdin.trimmed())
        return;
    int found = 0;
    nmlsrc("dipoles", 5, found);
    if (found == 0)
        return;
    units::write(
        out, "(a)",
        {"------------------------------- DIPOLE INFO ----------------------------------"});
    units::write_fitted(out, "(/1x, 'NSTEP =', i7, 1x, 'TIME(PS) =', f10.3)", {nstep_, mdr.t});
    std::string opening;
    units::read_line(5, opening);
    dipole_group_.assign(static_cast<std::size_t>(natom_), 0);
    Group_tables tables;
    tables.igroup = dipole_group_;
    rgroup(memory_group_topology(), Group_modes{}, tables);
    units::rewind(5);
    if (tables.ngroups > 0) {
        const std::size_t n = static_cast<std::size_t>(natom_);
        std::vector<double> none;
        std::span<const double> induced;
        if (ewald::ewcntrl.induced > 0 && ewald::multpole.dipole_off > 0) {
            induced = {xx_ + ewald::multpole.dipole_off - 1, 3 * n};
        } else {
            none.assign(3 * n, 0.0);
            induced = none;
        }
        std::int32_t ngrp = tables.ngroups;
        printdip(ngrp, dipole_group_, a_.x.first(3 * n), {mm::charge.data(), n}, induced, a_.mass,
                 natom_);
    }
    units::write(
        out, "(a)",
        {"----------------------------- END DIPOLE INFO --------------------------------"});
}

// The dipoles beside the coordinate restart; converged dipoles have no velocities of their own.
void Md_loop::dipole_restart() {
    const auto& mp = ewald::multpole;
    const double* vel = nullptr;
    if (dipole_dynamics_) {
        vel = xx_ + mp.dipvel_off - 1;
    } else {
        no_dipole_vel_.assign(3 * static_cast<std::size_t>(natom_), 0.0);
        vel = no_dipole_vel_.data();
    }
    ewald::wrt_dips(xx_ + mp.dipole_off - 1, vel, natom_, mdr.t, fio::title);
}

// The positions a restart or a frame holds: with iwrap each molecule folded into the cell
// (iwrap 1) or the system centred on the wrap mask and folded (iwrap 2), in a copy.
std::span<const double> Md_loop::positions_out(std::span<const double> x) {
    if (mdi.iwrap != 1 && mdi.iwrap != 2)
        return x;
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
    wrapped_.assign(x.begin(), x.begin() + n3);
    if (mdi.iwrap == 1) {
        const std::span<const int> nsp(nsp_, static_cast<std::size_t>(std::max(mdi.nspm, 0)));
        ewald::wrap_molecules(mdi.nspm, nsp, wrapped_);
        if (boxi.ifbox == 2)
            ewald::wrap_to(mdi.nspm, nsp, wrapped_, {boxr.box[0], boxr.box[1], boxr.box[2]});
    } else {
        ewald::Vec3 centre{};
        const auto& atoms = molecule::iwrap_mask_atoms;
        ewald::iwrap2(
            molecule::n_iwrap_mask_atoms,
            {atoms.data(), static_cast<std::size_t>(std::max<std::int64_t>(atoms.size(), 0))},
            wrapped_, centre);
    }
    return wrapped_;
}

void Md_loop::zero_step_files() {
    if (!is_master())
        return;
    if (fio::ntwx > 0) {
        frame(a_.x, nrx_, crd_unit);
        if (boxi.ntb > 0)
            frame(boxr.box, 3, crd_unit);
        if (fio::ioutfm > 0)
            bintraj::end_binary_frame(crd_unit);
    }
    if (fio::ntwv > 0) {
        frame(a_.v, nrx_, vel_unit);
        if (fio::ioutfm > 0)
            bintraj::end_binary_frame(vel_unit);
    }
    if (fio::ntwf > 0) {
        frame(frc_copy_, nrx_, frc_unit);
        if (fio::ioutfm > 0)
            bintraj::end_binary_frame(frc_unit);
    }
    if (fio::ntwe > 0)
        mdeng(eng_unit, nstep_, mdr.t, ener_, ke_to_temp_, mdi.ntp, mdi.csurften);
}

void Md_loop::output(std::int32_t respa_phase, bool coords, bool vels, bool restart, bool forces) {
    if (!is_master())
        return;
    // Normal modes: the files hold the copies' own positions and velocities.
    std::span<const double> xs = a_.x, vs = a_.v;
    if (modes_ && (restart || coords || vels)) {
        trans_pos_nmode_to_cart(x_, pimd_vars::cartpos.data());
        trans_vel_nmode_to_cart(v_, pimd_vars::cartvel.data());
        xs = {pimd_vars::cartpos.data(), 3 * static_cast<std::size_t>(natom_)};
        vs = {pimd_vars::cartvel.data(), 3 * static_cast<std::size_t>(natom_)};
    }
    const bool sync = mdi.isynctraj != 0;
    if (coords) {
        frame(positions_out(sync ? std::span<const double>(sync_x_) : xs), nrx_, crd_unit);
        if (boxi.ntb > 0)
            frame(boxr.box, 3, crd_unit);
        const auto& q = qmmm_module::qmmm_nml;
        // The QM region of a variable solvent changes: its file is written with each frame.
        if (q.ifqnt != 0 && q.vsolv > 0 && q.verbosity == 0)
            qm_print_coords(nstep_, false);
        if (amd_mod::iamd > 0)
            amd_mod::write_amd_weights(fio::ntwx, nstep_);
        if (scaledmd_mod::scaledmd > 0)
            scaledmd_mod::write_scaledmd_log(fio::ntwx, nstep_);
    }
    if (vels) {
        if (fr_ptr.numextra > 0)
            zero_extra_pnts_vec(v_, ix_);
        frame(sync ? std::span<const double>(sync_v_) : vs, nrx_, vel_unit);
    }
    if (fio::ntwe > 0 && respa_phase == 0 && nstep_ % fio::ntwe == 0)
        mdeng(eng_unit, nstep_, mdr.t, ener_, ke_to_temp_, mdi.ntp, mdi.csurften);
    if (fio::ioutfm > 0) {
        if (coords)
            bintraj::end_binary_frame(crd_unit);
        if (vels && fio::ntwv > 0)
            bintraj::end_binary_frame(vel_unit);
        if (forces && fio::ntwf > 0)
            bintraj::end_binary_frame(frc_unit);
    }
    rism_step_output();
    if (fio::ntpr >= 1 && nstep_ % fio::ntpr == 0 && respa_phase == 0) {
        if (fio::facc.trimmed() != "A")
            units::rewind(info);
        // The conserved energy of the chains (with path integrals, the springs' energy too).
        if (adaptive_ || (pimd_ && mdi.ntt == 4)) {
            double e = ener_.head[1] + ener_.pot.tot + thermostat_energy_;
            if (pimd_)
                e += pimd_vars::epot_spring;
            if (mdi.ntp > 0)
                e += mdr.pres0 / md_pressure::bar_per_kcal * ener_.head[md_pressure::slot_volume];
            units::write(nh::file_nhc, "(I10,F14.4)", {nstep_, e});
        }
        if (cmd_) {
            ener_.head[1] = ener_.head[3] = 0.5 * cmd_vars::eke_cmd;
            ener_.head[0] = ener_.pot.tot + ener_.head[1];
        }
        prntmd(nstep_, mdr.t, ener_, ke_to_temp_, info, false);
        if (is_master())
            progress::write_rate_line(info, nstep_);
        // Over LES copies the energy report is the whole path-integral report.
        if (pimd_vars::ipimd > 0 && !pimd_ && units::is_open(pimd_report_unit))
            pimd_report(nstep_, mdr.t, pimd_report_unit, ener_, ke_to_temp_);
        if (cmd_)
            cmd_output();
        restraint_reports();
        relocated_charges(nstep_);
        if (nfe_kestro_proxy::infe > 0)
            nfe_kestro_proxy::nfe_prt(out);
        if (middle_)
            units::write(eke_unit, "(I10,2(1x,F14.4))",
                         {nstep_, kin_.ke_half_new, kin_.ke_half_new * ke_to_temp_[0]});
        qmmm_step_reports(nstep_, a_.x);
        dipole_block();
        vxflsh(info);
    }
    if (restart) {
        // The frames, energies and log block of this step reach their files before the restart
        // a resumed run starts from, so a run killed at any moment loses none that the resume
        // will not write again.
        sync_dump_files();
        if (fr_ptr.numextra > 0)
            zero_extra_pnts_vec(v_, ix_);
        mdwrit(nstep_, natom_, mdi.ntxo, boxi.ntb, positions_out(xs).first(3 * natom_),
               vs.first(3 * natom_), mdr.t, mdr.temp0, mdr.solvph, mdr.solve);
        if (titration_)
            constantph::cnstphwriterestart(nstep_, constantph::chrgdat);
        if (redox_)
            constante::cnstewriterestart(nstep_, constante::chrgdat_e);
        if (induced_dipoles())
            dipole_restart();
    }
    if (fio::ntave > 0 && respa_phase == 0 && nstep_ % fio::ntave == 0)
        running_averages();
}

void Md_loop::running_averages() {
    units::write_fitted(out, "('|',79('='))", {});
    const std::int32_t n =
        fio::ntave /
        (velmo_rism_interface::rismprm.irism == 1
             ? kestro_rism_interface::mylcm(mdi.nrespa, velmo_rism_interface::rismprm.rismnrespa)
             : mdi.nrespa);
    const state::State_rec s = avg_.sum - avg_.sum_last, s2 = avg_.sum2 - avg_.sum2_last;
    avg_.sum_last = avg_.sum;
    avg_.sum2_last = avg_.sum2;
    if (n > 0) {
        const state::State_rec mean = s / n;
        const state::State_rec rms = fluctuation(mean, s2, n);
        step_guard::check_averages("dynamics", nstep_, n, mean, rms);
        units::write_fitted(out, "(/5x,' A V E R A G E S   O V E R ',i7,' S T E P S',/)", {n});
        prntmd(nstep_, mdr.t, mean, ke_to_temp_, 0, false);
        units::write_fitted(out, "(/5x,' R M S  F L U C T U A T I O N S',/)", {});
        prntmd(nstep_, mdr.t, rms, ke_to_temp_, 0, true);
    }
    units::write_fitted(out, "('|',79('='))", {});
}

void Md_loop::final_averages() {
    const std::int32_t n = avg_.n;
    if (!is_master() || n <= 0)
        return;
    state::State_rec mean = avg_.sum / n;
    state::State_rec rms = fluctuation(mean, avg_.sum2, n);
    step_guard::check_averages("dynamics", nstep_, n, mean, rms);
    if (middle_) {
        const double ke = avg_.eke_sum / n;
        const double ke_rms = std::sqrt(std::max(0.0, avg_.eke_sum2 / n - ke * ke));
        units::write(eke_unit, "(a,i12,a)", {" # average of EKIN and TEMP over ", n, "  steps"});
        units::write(eke_unit, "(2(1x,F14.4))", {ke, ke * ke_to_temp_[0]});
        units::write(eke_unit, "(a,i12,a)", {" # rms of EKIN and TEMP over ", n, "  steps"});
        units::write(eke_unit, "(2(1x,F14.4))", {ke_rms, ke_rms * ke_to_temp_[0]});
    }
    units::write_fitted(out, "(/5x,' A V E R A G E S   O V E R ',i7,' S T E P S',/)", {n});
    prntmd(nstep_, mdr.t, mean, ke_to_temp_, 0, false);
    units::write_fitted(out, "(/5x,' R M S  F L U C T U A T I O N S',/)", {});
    prntmd(nstep_, mdr.t, rms, ke_to_temp_, 0, true);
    if (mdi.rbornstat == 1 && (mdi.igb != 0 || mdi.ipb != 0))
        born_radius_statistics();
    for (int k = 0; k < 3; ++k) {
        mean.head[1 + k] *= ke_to_temp_[k];
        rms.head[1 + k] *= ke_to_temp_[k];
    }
    mdr.report_value = mean.head[1];
}

// Where the steps' time went: each phase's wall time per step and its share of the step, and on
// more than one thread the time the threads worked in it, as a share of its wall time (the mean
// and the least over the team); the rest of each thread's time there it waited.
void Md_loop::step_phases() {
    if (!is_master())
        return;
    if (threads::count() > 1)
        units::write_fitted(out, "(/,a,a)", {"| ", threads::waits_note()});
    else
        units::write(out, "(/,a)", {"| One thread"});
    const phase_times::Table t = phase_times::table();
    if (t.steps < 1 || t.step <= 0)
        return;
    units::write_fitted(
        out, "(a,i4,a,i8,a,i6,a)",
        {"| Step phases on ", threads::count(), " threads over ", t.steps, " steps (", t.sampled,
         " timed; ms per step; work: the threads' mean and least share of the phase)"});
    double phases = 0;
    for (const phase_times::Row& r : t.rows) {
        phases += r.wall;
        const std::string label(phase_times::name(r.phase));
        if (r.threads > 0 && r.wall > 0)
            units::write_fitted(out, "(a,a12,f9.3,f7.1,a,i4,a,f6.1,a,f6.1,a)",
                                {"|   ", label, 1e3 * r.wall, 100 * r.wall / t.step,
                                 " % of the step;", r.threads, " threads work",
                                 100 * r.work_mean / r.wall, " %, least",
                                 100 * r.work_least / r.wall, " %"});
        else
            units::write_fitted(
                out, "(a,a12,f9.3,f7.1,a)",
                {"|   ", label, 1e3 * r.wall, 100 * r.wall / t.step, " % of the step"});
    }
    units::write_fitted(out, "(a,a12,f9.3,f7.1,a)",
                        {"|   ", "the rest", 1e3 * (t.step - phases),
                         100 * (t.step - phases) / t.step, " % of the step"});
    units::write_fitted(out, "(a,a12,f9.3)", {"|   ", "step", 1e3 * t.step});
}

// Per atom the largest, smallest, mean and RMS fluctuation of the effective Born radius over the
// force calls of the run; the mean and fluctuation are stored back.
void Md_loop::born_radius_statistics() {
    units::write_fitted(out, "('STATISTICS OF EFFECTIVE BORN RADII OVER ',i7,' STEPS')", {nstep_});
    units::write_fitted(out, "('ATOMNUM     MAX RAD     MIN RAD     AVE RAD     FLUCT')", {});
    const double n = std::max(born_samples_, 1);
    for (std::int32_t i = 1; i <= natom_; ++i) {
        const double ave = mm::rborn_ave(i) / n;
        const double fluct = std::sqrt(std::max(0.0, mm::rborn_fluct(i) / n - ave * ave));
        mm::rborn_ave(i) = ave;
        mm::rborn_fluct(i) = fluct;
        units::write_fitted(out, "(i4,2x,4f12.4)",
                            {i, mm::rborn_max(i), mm::rborn_min(i), ave, fluct});
    }
}

// The accelerated- and scaled-MD logs, open from before the first force call to the end of the
// run (however it ends).
struct Boost_logs {
    Boost_logs() : amd(amd_mod::iamd > 0), scaled(scaledmd_mod::scaledmd > 0) {
        if (amd)
            amd_mod::amd_setup(fio::ntwx);
        if (scaled)
            scaledmd_mod::scaledmd_setup(fio::ntwx);
    }
    ~Boost_logs() {
        if (amd)
            amd_mod::amd_cleanup();
        if (scaled)
            scaledmd_mod::scaledmd_cleanup();
    }
    Boost_logs(const Boost_logs&) = delete;
    Boost_logs& operator=(const Boost_logs&) = delete;
    const bool amd, scaled;
};

void Md_loop::run() {
    const auto& m = mm::memory;
    auto& abf = abfqmmm_module::abfqmmm_param;
    abf_system_ = abf.abfqmmm == 1 ? (abf.system == 1 ? 1 : 2) : 0;
    vxopen(info, fio::mdinfo.trimmed(), "U", "F", "W");
    if (abf_system_ != 0)
        adaptive_entry();
    belly_ = m.ibelly > 0;
    if constexpr (build::les) {
        les_bath_ = les::lesr.temp0les >= 0.0;
        les_data::ekmhles = 0;
    }
    if (les_bath_) {
        const auto& cnum = les::lesi.les_cnum;
        if (cnum.size() < static_cast<std::size_t>(natom_))
            fatal_line(" runmd: the copy numbers do not cover the " + std::to_string(natom_) +
                       " atoms");
        les_region_.assign(static_cast<std::size_t>(natom_), 0);
        for (std::int32_t i = 0; i < natom_; ++i)
            les_region_[static_cast<std::size_t>(i)] = cnum[static_cast<std::size_t>(i)] != 0;
        a_.les = les_region_;
    }
    if constexpr (build::les) {
        pimd_ = pimd_vars::ipimd > 0;
        modes_ = pimd_vars::ipimd == pimd_vars::nmpimd || pimd_vars::ipimd == pimd_vars::cmd;
        cmd_ = pimd_vars::ipimd == pimd_vars::cmd;
        pimd_baro_ = pimd_ && mdi.ntp > 0;
        full_pimd_vars::totener = full_pimd_vars::totenert = full_pimd_vars::totenert2 = 0;
    }
    dipole_dynamics_ = induced_dipoles() && ewald::inddipi.indmeth == 3;
    middle_ = md_scheme::ischeme > 0;
    if (belly_)
        bellyf(natom_, mm::belly_group.data(), v_);
    degrees_of_freedom();
    dt_int_ = 20.455 * mdr.dt;
    half_dt_int_ = 0.5 * dt_int_;
    ke_to_temp_ = {st::ke_to_temp(rndf_), st::ke_to_temp(rndfp_), st::ke_to_temp(rndfs_)};
    double reported_ndf = rndf_;
    // Centroid MD reports the centroid set's temperature.
    if (cmd_) {
        reported_ndf = 3.0 * pimd_vars::natomcl - (cmd_vars::eq_cmd ? 0.0 : 3.0);
        ke_to_temp_[0] = st::ke_to_temp(reported_ndf);
    }
    has_temperature_ = reported_ndf >= st::least_ndf;
    set_targets();
    if constexpr (build::les)
        les_bath_report();
    if (middle_ && is_master()) {
        vxopen(eke_unit, "eke.dat", "U", "F", "W");
        units::write(eke_unit, "(a)", {"#     NSTEP   EKIN(kcal/mol)    TEMP(K)"});
    }
    thermostat_constants();
    if (chains_) {
        const std::size_t n3 = 3 * static_cast<std::size_t>(natom_);
        // The LES build couples each copy by its copy number under ntt 4; the adaptive chains
        // (ntt 5 to 8) keep the common set-up.
        const auto set_up = [&](std::span<double> v, std::span<const double> f) {
            if constexpr (build::les) {
                if (mdi.ntt == 4) {
                    nose_hoover_init_les(a_.mass, v, f);
                    return;
                }
            }
            nose_hoover_init(a_.mass, v, f);
        };
        chain_temp0_ = mdr.temp0;
        if (abf_system_ == 0)
            set_up(a_.v.first(n3), a_.f.first(n3));
        else if (abf_system_ == 1 && abf.qmstep == 1)
            set_up({abf.md_saved.data(), n3}, {abf.frc_combined.data(), n3});
    }
    if (boxi.ntb == 0 && ((middle_ && mdi.nscm > 0) || (!middle_ && mdr.gamma_ln > 0.0))) {
        std::array<double, 6> extents{};
        ewald::get_position(natom_, a_.x.first(3 * natom_), centre_[0], centre_[1], centre_[2],
                            extents, 0);
    }
    barostat_constants();
    ener_ = {};
    ener_.head[4] = ener_.head[5] = 1.0;
    for (int k = 0; k < 3; ++k)
        ener_.head[8 + k] = boxr.box[k];
    ener_.head[11] = boxi.ntb > 0 ? ewald::unitcell.volume : 0.0;
    avg_ = {};
    nstep_ = 0;
    erstop_ = 0;
    plumed_ = fio::plumed == 1;
    plumed_stop_ = 0;
    if (plumed_)
        plumed_coupling::start(natom_, mdr.dt, mdr.temp0);

    titration_ = titration();
    if (titration_)
        constantph::cnstphinit(x_, mdi.ig);
    redox_ = redox_titration();
    if (redox_)
        constante::cnsteinit(x_, mdi.ig);
    if (zund_mod::zund_do_calc > 0)
        zund_mod::zund_init(natom_, zund_beta(), mm::mass.data(), x_, f_, v_, &ener_.head[8]);
    terms::links.md_step = nstep_;
    const Boost_logs boost_logs;
    if (pimd_) {
        if (pimd_baro_) {
            if (pimd_vars::ipimd != pimd_vars::nmpimd)
                aass("ipimd == NMPIMD", "runmd", __LINE__);
            if constexpr (build::les)
                part_setup_cnst_press_pimd(pimd_nkt_, pimd_vars::tau_vol);
            nh::x_lnv = std::log(boxr.box[0] * boxr.box[1] * boxr.box[2]) / 3.0;
        }
        if (modes_)
            trans_pos_cart_to_nmode(x_);
    } else if (pimd_vars::ipimd > 0 && mdi.ntp > 0) {
        if (pimd_vars::ipimd != pimd_vars::nmpimd)
            aass("ipimd==nmpimd", "runmd", __LINE__);
        double ekin_ref = 0;
        full_setup_cnst_press_pimd(ekin_ref, pimd_vars::tau_vol);
    }
    if (lscivr_vars::ilscivr == 1)
        lsc_sample();
    if (mdi.start_mode == 3 || mdi.nstlim == 0 || abf_system_ == 1) {
        startup_step();
        // The start-up evaluation is no step: a log record is the frame step's own force call.
        amd_mod::num_amd_recs = 1;
        // The start-up evaluation adds its radii to the Born radius sums too.
        born_samples_ = 1;
    }
    // The extended system's evaluation is all its call does.
    if (abf_system_ == 1)
        return;
    // The states the run starts from: always a full record.
    if (titration_ && is_master())
        constantph::cnstphwrite(nstep_, mdr.t, 0);
    if (redox_ && is_master())
        constante::cnstewrite(nstep_, mdr.t, 0);
    ke_half_old_ = st::store_half_step(a_, &les_data::ekmhles);
    if (mdi.start_mode != 4 || mdi.nstlim == 0)
        step0_report();
    // An energy evaluation's report is its last: nothing blown up ends it with status 0. It is
    // judged once written, so that the log shows the term that is beyond the limit.
    if (mdi.nstlim == 0) {
        const std::span<const double> x = a_.x.first(3 * static_cast<std::size_t>(natom_));
        step_guard::check_last_energy("energy evaluation", nstep_, ener_.pot,
                                      static_cast<std::size_t>(natom_));
        step_guard::check_state("energy evaluation", nstep_, ener_.head[0], ener_.head[1], x,
                                a_.v.first(x.size()), guard_motion());
    }
    if (mdi.nstlim == 0) {
        if (abf_system_ == 2)
            std::copy_n(abf.md_saved.data(), a_.v.size(), v_);
        zero_step_files();
        if (middle_ && is_master())
            units::close(eke_unit);
        // The instance is ended on this road too, so the kernel closes its files.
        if (plumed_)
            plumed_coupling::finish();
        pimd_to_copies();
        return;
    }
    mdi.start_mode = 4;
    if (pimd_)
        pimd_start();
    if (mdi.ntt == 9)
        isokinetic_start();
    else if (mdi.ntt == 10)
        sinr_start();
    // Never below the kinetic energy of 10 K, so the weak-coupling factor stays finite; with a
    // split bath for each region.
    const auto floor_of = [](double ndf) { return 10.0 * (ndf < 0.1 ? 1e-6 : st::half_kb * ndf); };
    const double ke_floor = les_bath_ ? floor_of(rndfp_) : 10.0 * st::half_kb * rndf_;
    const double ke_floor_les = floor_of(rndfs_);
    // Only the Langevin update and the isokinetic thermostat report the friction's measures.
    const bool friction_measures = langevin_.gamma_int != 0.0 && !chains_ && mdi.ntt != 10;
    // The core system makes the adaptive step: the steps done so far are the record's count.
    if (abf_system_ == 2)
        nstep_ = abf.qmstep - 1;

    if (abf_system_ == 0)
        progress::dynamics_start(nstep_, mdi.nstlim, mdr.dt, mdr.t);
    // Every tenth step timed for the log's table: the timers cost a small system's step nothing
    // the rest of the time.
    // The waits are planned before the first step, whose time is the look at the cores.
    threads::count();
    phase_times::reset(phase_sample_every);
    while (true) {
        const std::int32_t respa_phase = mdi.respa_step % mdi.nrespa;
        // A stop signal seen by now makes this step the last: it writes the restart, so the run
        // resumes from where it stopped. One that comes later ends the next step.
        stopping_ = run_signals::pending() != 0;
        if (pressure_)
            molecular_kinetic_energy();
        if (mdi.ntp > 0 && mdi.barostat == 2 && mdi.mcbarint > 0 &&
            (nstep_ + 1) % mdi.mcbarint == 0) {
            bool qsetup = qsetup_ != 0, update = false;
            barostats::mcbar_trial_routine({xx_, ix_, ih_, ipairs_, x_, xc_, f_, ener_.virial(),
                                            mm::screen.data(), mm::radii.data(), mm::reff.data(),
                                            mm::onereff.data(), &qsetup, &update, nstep_, nsp_,
                                            a_.mass.data()});
            qsetup_ = qsetup ? 1 : 0;
            for (int k = 0; k < 3; ++k)
                ener_.head[8 + k] = boxr.box[k];
        }
        restraints::nmr1.step_report = fio::ntpr > 0 && (nstep_ + 1) % fio::ntpr == 0 ? 1 : 0;
        if (nfe_kestro_proxy::infe == 1)
            nfe_kestro_proxy::nfe_real_mdstep = true;
        if (mdi.igb == 10 || mdi.ipb != 0)
            pb_module::pb_mdi.pb_step = nstep_;
        titration_step(nstep_ + 1);
        if (erstop_ != 0)
            break; // the constraints of a solvent relaxation failed
        // The step's energies, as its report will label them.
        {
            const phase_times::Wall wall(phase_times::Phase::checks);
            step_guard::check_evaluation("dynamics", nstep_ + 1, ener_.pot,
                                         {f_, 3 * static_cast<std::size_t>(natom_)});
        }
        bias_forces();
        if (zund_mod::zund_do_calc > 0)
            zund_mod::zund_step(natom_, nstep_, zund_beta(), x_, f_, v_, ener_.pot.tot,
                                ener_.pot.tot, &ener_.head[8]);
        set_targets();
        follow_targets();
        const th::Step_flags flags =
            th::step_flags(mdi.ntt, mdr.tautp, mdr.dt, nstep_, respa_phase);
        measure_pressure();

        bool reassigned = false;
        if (mdi.ntt == 2 && mdi.vrand != 0 && (nstep_ + 1) % mdi.vrand == 0) {
            // A split bath's copies go to temp0les from the draw at temp0.
            const double temp0les = les::lesr.temp0les;
            const double les_scale = les_bath_ && temp0les != mdr.temp0 && mdr.temp0 > 0.0
                                         ? std::sqrt(temp0les / mdr.temp0)
                                         : 1.0;
            th::andersen_reassign(a_, andersen_temp_, langevin_.gamma_int != 0.0, half_dt_int_,
                                  nstep_ + 1, is_master(), les_scale);
            if (belly_)
                bellyf(natom_, mm::belly_group.data(), v_);
            reassigned = true;
        }
        if (mdi.vv == 1)
            quench(a_.f.first(3 * natom_), a_.v.first(3 * natom_));
        if (dipole_dynamics_)
            ewald::cp_dips(natom_, mm::polarizability.data(), xx_, mdr.dt);

        const bool coords = fio::ntwx > 0 && (nstep_ + 1) % fio::ntwx == 0;
        // The plain leap-frog step takes its kick, velocity limit and drift in one pass when
        // nothing reads or moves the atoms between them.
        const bool one_pass = !middle_ && plain_kick() && !emap::temap && !pimd_baro_ &&
                              mdi.ntt != 10 && !(coords && mdi.isynctraj != 0);
        if (one_pass) {
            const phase_times::Wall wall(phase_times::Phase::moves);
            st::leapfrog_kick_limit_drift(a_, dt_int_, pimd_ ? 0.0 : mdr.vlimit, nstep_ + 1,
                                          is_master());
        } else {
            if (middle_) {
                st::leapfrog_kick(a_, dt_int_);
                constrain_velocities();
            } else {
                velocity_update();
            }
            st::limit_velocities(a_, pimd_ ? 0.0 : mdr.vlimit, dt_int_, nstep_ + 1, is_master());
        }
        // Maps that follow their atoms move with this step's restraint force and torque.
        if (emap::temap)
            emap::emap_move();

        bool forces = false;
        if (fio::ntwf > 0)
            forces = (nstep_ + 1) % fio::ntwf == 0;
        else if (fio::ntwf == -1)
            forces = coords;
        if (forces && is_master())
            frame(frc_copy_, nrx_, frc_unit);

        if (coords && mdi.isynctraj != 0)
            std::copy(a_.x.begin(), a_.x.end(), sync_x_.begin());
        if (middle_) {
            st::half_drift_first(a_, half_dt_int_);
            md_scheme::thermostat_step(a_.v.first(3 * natom_), a_.winv, dt_int_, 1, natom_, 0, 0);
            st::half_drift_second(a_, half_dt_int_);
        } else if (mdi.ntt == 10) {
            std::copy(a_.x.begin(), a_.x.end(), a_.f.begin());
        } else if (pimd_baro_) {
            pimd_cell_drift();
        } else if (!one_pass) {
            st::leapfrog_drift(a_, dt_int_);
        }
        if (mdi.ntt == 4) {
            const std::int32_t ntp = pimd_baro_ ? mdi.ntp : 0;
            on_stored_velocities([&] {
                nh::thermostat_integrate_2(nh::nchain, nh::thermo, nh::nthermo, dt_int_, ntp);
                thermostat_energy_ =
                    nh::thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
            });
        } else if (adaptive_) {
            on_stored_velocities([&] {
                nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt_int_, 0,
                                                  2);
                thermostat_energy_ =
                    nh::adaptive_thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo);
            });
        }
        if (!constrain_positions()) {
            erstop_ = 1;
            break;
        }

        bool vels = false;
        if (fio::ntwv > 0)
            vels = (nstep_ + 1) % fio::ntwv == 0;
        else if (fio::ntwv == -1)
            vels = coords;
        // Full-step velocities, synchronous with the positions before the drift, taken before
        // any thermostat scaling.
        if (vels && mdi.isynctraj != 0)
            for (std::size_t k = 0; k < a_.v.size(); ++k)
                sync_v_[k] = 0.5 * (a_.v[k] + a_.vprev[k]);
        // Nothing changes the velocities between the measures and their copy for the next step
        // in a plain step without a thermostat or a centre-of-mass removal: one pass for both.
        const bool store_with_measures = flags.compute_ke && one_pass && mdi.ntt == 0 && !cmd_ &&
                                         !belly_ && (mdi.nscm <= 0 || (nstep_ + 1) % mdi.nscm != 0);
        if (store_with_measures) {
            const phase_times::Wall wall(phase_times::Phase::moves);
            kin_ = st::kinetic_measures_storing(a_);
            les_data::ekeles = kin_.ke_step_les;
            les_data::ekphles = kin_.ke_half_new_les;
        } else if (flags.compute_ke) {
            const phase_times::Wall wall(phase_times::Phase::moves);
            kin_ = st::kinetic_measures(a_, friction_measures ? langevin_.gamma_int : 0.0,
                                        half_dt_int_, mdi.ntt == 9);
            les_data::ekeles = kin_.ke_step_les;
            les_data::ekphles = kin_.ke_half_new_les;
        }
        if (cmd_)
            cmd_kinetic_sum();
        // The middle scheme's Langevin step samples the half-step velocities it leaves: their
        // kinetic energy is the step's (as eke.dat has it), not that of the mean of two half
        // steps, which reads low. Without friction the scheme samples nothing and the mean's
        // keeps the total energy conserved.
        if (middle_ && md_scheme::ithermostat == 1 && md_scheme::therm_par > 0.0 &&
            flags.compute_ke) {
            kin_.ke_step = kin_.ke_half_new;
            kin_.ke_step_les = kin_.ke_half_new_les;
            les_data::ekeles = kin_.ke_step_les;
        }
        if (mdi.ntt == 1) {
            const double lambda =
                th::berendsen_factor(berendsen_rate_, les_bath_ ? target_plain_ : target_ke_,
                                     kin_.ke_step, kin_.ke_half_new, ke_half_old_);
            if (les_bath_)
                les_data::scaltles =
                    th::berendsen_factor(berendsen_rate_, les_data::ekinles0, kin_.ke_step_les,
                                         kin_.ke_half_new_les, les_data::ekmhles);
            scale_regions(lambda, les_data::scaltles);
        } else if (flags.resample && !les_bath_) {
            th::scale_velocities(
                a_, th::resample_factor(kin_.ke_step, target_ke_, rndf_, berendsen_rate_));
        } else if (flags.resample) {
            // Each region from its own count, the first region's draw first.
            const double lambda =
                th::resample_factor(kin_.ke_step, target_plain_, rndfp_, berendsen_rate_);
            les_data::scaltles =
                th::resample_factor(kin_.ke_step_les, les_data::ekinles0, rndfs_, berendsen_rate_);
            scale_regions(lambda, les_data::scaltles);
        }
        if (mdi.ntt == 10 && fio::ntpr > 0 && (nstep_ + 1) % (fio::ntpr * mdi.nrespa) == 0)
            sinr_t::sinr_temp(v_, a_.mass.data(), 1, natom_, sinr_);

        const bool restart = stopping_ || nstep_ + 1 >= mdi.nstlim ||
                             (fio::ntwr != 0 && (nstep_ + 1) % fio::ntwr == 0);
        if (mdi.ntt == 10 && restart)
            sinr_t::sinr_write_vels(v_, nstep_, 1, natom_, mdr.sinrtau, sinr_);
        centre_of_mass();
        if (belly_)
            bellyf(natom_, mm::belly_group.data(), v_);
        if (!store_with_measures) {
            const phase_times::Wall wall(phase_times::Phase::moves);
            st::copy_on_threads(a_.v, a_.vprev);
        }
        scale_box();
        st::step_record(ener_, kin_, reassigned, previous_total_);
        if (pimd_)
            pimd_step_record();
        // Nothing of a step that blew up reaches the restart: the last good one stays.
        {
            const phase_times::Wall wall(phase_times::Phase::checks);
            step_guard::check_state("dynamics", nstep_ + 1, ener_.head[0], ener_.head[1],
                                    a_.x.first(3 * static_cast<std::size_t>(natom_)),
                                    a_.v.first(3 * static_cast<std::size_t>(natom_)),
                                    guard_motion());
            // The last report holds no term past the blown-up limit either.
            if (nstep_ + 1 >= mdi.nstlim)
                step_guard::check_last_energy("dynamics", nstep_ + 1, ener_.pot,
                                              static_cast<std::size_t>(natom_));
        }
        if (mdi.ntt == 1 && respa_phase == 0) {
            ke_half_old_ = std::max(ke_floor, kin_.ke_half_new);
            if (les_bath_)
                les_data::ekmhles = std::max(ke_floor_les, kin_.ke_half_new_les);
        }

        ++nstep_;
        mdr.t += mdr.dt;
        if (respa_phase == 0) {
            ++avg_.n;
            avg_.sum = avg_.sum + ener_;
            avg_.sum2 = avg_.sum2 + ener_ * ener_;
            avg_.eke_sum += kin_.ke_half_new;
            avg_.eke_sum2 += kin_.ke_half_new * kin_.ke_half_new;
        }
        if (mdi.respa_step <= 1 || (mdi.nrespai > 0 && mdi.respa_step % mdi.nrespai == 0))
            ++born_samples_;
        mdi.nb_update = mdi.nsnb != 0 && nstep_ % mdi.nsnb == 0 ? 1 : 0;
        ++mdi.respa_step;
        pb_loop_flags(Pb_loop::dynamics, nstep_, nstep_ == mdi.nstlim);
        {
            const phase_times::Wall wall(phase_times::Phase::output);
            output(respa_phase, coords, vels, restart, forces);
        }
        progress::dynamics_step(nstep_, fio::ntpr >= 1 && nstep_ % fio::ntpr == 0);
        phase_times::step_done();
        if (abf_system_ == 2) {
            std::copy_n(v_, a_.v.size(), abf.md_saved.data());
            break;
        }
        // A stop signal ends the run after a whole step, so every file closes complete.
        if (plumed_stop_ != 0 || nstep_ >= mdi.nstlim || stopping_)
            break;
    }
    if (mdi.ntt == 10)
        sinr_t::sinr_cleanup(sinr_);
    pimd_to_copies();
    if (lscivr_vars::ilscivr == 1)
        lsc_final();
    // Each call of an adaptive run makes one step: no averages over the call.
    if (abf_system_ == 0) {
        final_averages();
        step_phases();
        if (is_master())
            progress::write_log_summary(out);
    }
    if (restraints::nmr1.nmropt > 0 && is_master()) {
        if (fio::iredir[6] != 0)
            pcshift(-1, x_, f_);
        ndvptx(x_, mm::atom_name.data(), mm::residue_label.data(), mm::residue_pointer.data(),
               mm::memory.nres, natom_, a_.winv.data(), out);
    }
    nmr::dumpave_close();
    if (middle_ && is_master())
        units::close(eke_unit);
    if (mdi.ntp > 0 && mdi.barostat == 2)
        barostats::mcbar_summary();
    if (plumed_)
        plumed_coupling::finish();
}

} // namespace

void md_degrees_of_freedom(double& rndfp, double& rndfs, std::int32_t boundary, bool les_regions) {
    const auto& m = mm::memory;
    const std::int32_t* ibh = mm::ix.data() + m.iibh - 1;
    const std::int32_t* jbh = mm::ix.data() + m.ijbh - 1;
    const std::int32_t* iba = mm::ix.data() + m.iiba - 1;
    const std::int32_t* jba = mm::ix.data() + m.ijba - 1;
    const double temp0les = les::lesr.temp0les;
    const std::int32_t* cnum = nullptr;
    if (build::les && les_regions) {
        if (les::lesi.les_cnum.size() < static_cast<std::size_t>(m.natom))
            fatal_line(" runmd: the copy numbers do not cover the " + std::to_string(m.natom) +
                       " atoms");
        cnum = les::lesi.les_cnum.data();
    }
    degcnt(m.ibelly, m.natom, mm::belly_group.data(), boundary, m.nbonh, m.nbona, 0, ibh, jbh, iba,
           jba, nullptr, nullptr, mdi.ntc, nullptr, 0, 0, 0, nullptr, rndfp, rndfs, cnum, temp0les);
    count_closing_constraints(boundary, rndfp, rndfs,
                              cnum != nullptr && temp0les >= 0.0 ? cnum : nullptr);
}

void md_degrees_of_freedom(double& rndfp, double& rndfs) {
    md_degrees_of_freedom(rndfp, rndfs, mm::memory.natom);
}

void check_md_options() {
    const auto refuse = [](const std::string& why) {
        units::write_line(out, " runmd: " + why);
        mexit(out, 1);
    };
    if (mm::memory.natom <= 0 || mm::memory.natom != mdi.natom_md)
        refuse("the system is not set up (natom = " + std::to_string(mm::memory.natom) +
               ", natom_md = " + std::to_string(mdi.natom_md) + ")");
    if (mdi.nstlim < 0)
        refuse("nstlim = " + std::to_string(mdi.nstlim) + " is negative");
    if (mdi.nstlim > 0 && !(std::isfinite(mdr.dt) && mdr.dt > 0.0))
        refuse("the time step dt must be a positive number");
    refuse_missing_options();
    if (titration() && !constantph::tables_allocated())
        refuse("constant pH needs its tables: the set-up has not read the titration input");
    if (titration() && mm::cnstph_dcharge.size() < mm::memory.natom)
        refuse("constant pH needs the trial-charge section of the work array");
    if (redox_titration() && !constante::tables_allocated())
        refuse("constant redox potential needs its tables: the set-up has not read the redox "
               "input");
    if (redox_titration() && mm::cnstph_dcharge.size() < mm::memory.natom)
        refuse("constant redox potential needs the trial-charge section of the work array");
    const auto& abf = abfqmmm_module::abfqmmm_param;
    if (abf.abfqmmm == 1) {
        const std::int64_t n =
            3 * std::int64_t{mm::memory.natom} + std::max(restraints::nmr1.iscale, 0);
        for (const auto* a : {&abf.md_saved, &abf.frc_ext, &abf.frc_core, &abf.frc_combined})
            if (a->size() < n)
                refuse("the adaptive QM/MM velocity and force arrays are not set up");
        if (abf.system != 1 && abf.system != 2)
            refuse("the adaptive QM/MM system " + std::to_string(abf.system) + " is not 1 or 2");
    }
    if (fio::plumed != 0 && fio::plumed != 1)
        refuse("plumed = " + std::to_string(fio::plumed) + " is not 0 or 1");
    if (induced_dipoles() && !ewald::induced_views_reserved(ewald::inddipi.indmeth))
        refuse("the induced-dipole arrays of indmeth = " + std::to_string(ewald::inddipi.indmeth) +
               " are not in the work arrays: indmeth must be set (ewald group) before the "
               "system is laid out");
    if (mdi.ntt == 9 && mdr.tempi > 4.0 / 3.0 * mdr.temp0)
        refuse("ntt = 9 starts each atom below 3 kT, so tempi = " +
               ffmt::format("(f0.2)", {mdr.tempi}) +
               " K may not exceed 4/3 of temp0 = " + ffmt::format("(f0.2)", {mdr.temp0}) + " K");
    // Over LES copies in normal modes the arrays hold modes, which bond constraints cannot act on.
    if (build::les && mdi.ntc != 1 &&
        (pimd_vars::ipimd == pimd_vars::nmpimd || pimd_vars::ipimd == pimd_vars::cmd))
        refuse("normal-mode path integrals over LES copies move modes, not bonds: ntc = " +
               std::to_string(mdi.ntc) + " needs ntc = 1");
}

void runmd(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
           const double* winv, const double* amass, double* f, double* v, double* vold, double* xr,
           double* xc, const double* conp, std::int32_t* skip, const std::int32_t* nsp,
           const double* tma, std::int32_t& erstop, std::int32_t& qsetup) {
    const auto refuse = [](const std::string& why) {
        units::write_line(out, " runmd: " + why);
        mexit(out, 1);
    };
    const std::pair<const char*, const void*> arrays[] = {{"work array x", xx},
                                                          {"work array ix", ix},
                                                          {"work array ih", ih},
                                                          {"positions", x},
                                                          {"inverse masses", winv},
                                                          {"masses", amass},
                                                          {"forces", f},
                                                          {"velocities", v},
                                                          {"previous velocities", vold},
                                                          {"constraint scratch", skip}};
    for (const auto& [name, p] : arrays)
        if (p == nullptr)
            refuse(std::string("the ") + name + " array is missing");
    // The iscale extra values follow the atoms; the layout's blocks hold 3 natom + 50,000 reals,
    // arrays of other origin have no length to check.
    if (restraints::nmr1.iscale > 0) {
        const std::tuple<const char*, const double*, const double*> own[] = {
            {"positions", x, mm::coordinate.data()},
            {"forces", f, mm::frc.data()},
            {"velocities", v, mm::velocity.data()},
            {"previous velocities", vold, mm::velocity_old.data()}};
        for (const auto& [name, p, block] : own)
            if (p != block)
                refuse(
                    std::string("the ") + name + " array must hold 3 natom + iscale = " +
                    std::to_string(3 * std::int64_t{mm::memory.natom} + restraints::nmr1.iscale) +
                    " values: with iscale > 0 pass the engine's own (kestro_api::md_arrays)");
    }
    // A system without bonds (an argon fluid) has nothing to constrain and no lengths.
    if (mdi.ntc != 1 && conp == nullptr && mm::memory.nbonh + mm::memory.nbona > 0)
        refuse("the constraint lengths are missing");
    (void)ipairs;
    check_md_options();
    if (fio::plumed == 1)
        plumed_coupling::open_kernel();
    if (mdi.ntp > 0)
        check_molecules(nsp, tma, xr, refuse);
    Md_loop loop(xx, ix, ih, ipairs, x, winv, amass, f, v, vold, xr, xc, conp, skip, nsp, tma,
                 erstop, qsetup);
    loop.run();
}

} // namespace kestro
