#include "kestro/md/runmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/fatal.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/md/degcnt.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/force.h"
#include "kestro/md/md_scheme.h"
#include "kestro/md/md_steps.h"
#include "kestro/md/rattle.h"
#include "kestro/md/shake.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/placeholders.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/energy_report.h"
#include "kestro/output/mdeng.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "kestro/output/velocities.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/restraint_terms.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
namespace st = md_steps;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6, info = 7, crd_unit = 12, vel_unit = 13, frc_unit = 14, eng_unit = 15,
              eke_unit = 1024;

bool is_master() {
    return extra_logical.master != 0;
}

// Options whose parts of the loop are not in this engine yet stop the run before anything moves,
// rather than running plain dynamics in their place.
void refuse_missing_options() {
    const auto no = [](const char* what) { not_implemented("runmd", what); };
    if (mdi.ntt != 0)
        no("temperature control (ntt != 0)");
    if (mdr.gamma_ln != 0.0)
        no("Langevin friction (gamma_ln != 0)");
    if (mdi.ntp > 0)
        no("pressure control (ntp > 0)");
    if (md_scheme::ischeme > 0 && md_scheme::therm_par != 0.0)
        no("the middle scheme's thermostat (therm_par != 0)");
    if (md_scheme::ischeme > 1)
        no("integration scheme ischeme > 1");
    if (sgld::isgld > 0)
        no("self-guided dynamics (isgld > 0)");
    if (pimd_vars::ipimd > 0)
        no("path-integral dynamics (ipimd > 0)");
    if (neb_vars::ineb > 0)
        no("nudged elastic band (ineb > 0)");
    if (amd_mod::iamd > 0)
        no("accelerated dynamics (iamd > 0)");
    if (scaledmd_mod::scaledmd > 0)
        no("scaled dynamics (scaledmd > 0)");
    if (mdi.icnstph != 0 || mdi.icnste != 0)
        no("constant pH or redox (icnstph, icnste)");
    if (mdi.icfe != 0)
        no("thermodynamic integration (icfe != 0)");
    if (mdi.idecomp != 0)
        no("energy decomposition during dynamics (idecomp != 0)");
    if (mdi.rbornstat != 0)
        no("Born radius statistics (rbornstat != 0)");
    if (mdi.vv != 0)
        no("velocity quench (vv != 0)");
    if (mdi.iwrap != 0)
        no("wrapped output coordinates (iwrap != 0)");
    if (fio::plumed != 0)
        no("PLUMED (plumed != 0)");
    if (emap::temap)
        no("density-map fitting during dynamics");
    if (nfe_kestro_proxy::infe != 0)
        no("free-energy methods (infe != 0)");
    if (crg_reloc::ifcr != 0)
        no("charge relocation during dynamics");
    if (zund_mod::zund_do_calc > 0)
        no("the free-energy library during dynamics");
    if (qmmm_module::qmmm_nml.ifqnt != 0)
        no("QM/MM dynamics (ifqnt != 0)");
    if (restraints::nmr1.nmropt > 0)
        no("NMR restraints during dynamics (nmropt > 0)");
    if (mdi.nrespa < 1)
        no("nrespa below 1");
}

// Rigid waters written with two O-H bonds and an H-O-H angle hold three constraints, of which
// the bond lists show two: one more for each such water.
void count_closing_constraints(std::int32_t boundary, double& rndfp, double& rndfs) {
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
        (mm::residue_pointer(r) <= boundary ? rndfp : rndfs) -= 1.0;
    }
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
            const double* winv, const double* amass, double* f, double* v, double* vold, double* xc,
            const double* conp, std::int32_t* skip, const std::int32_t* nsp, std::int32_t& erstop,
            std::int32_t& qsetup)
        : xx_(xx), ix_(ix), ih_(ih), ipairs_(ipairs), x_(x), f_(f), v_(v), xc_(xc), conp_(conp),
          skip_(skip), nsp_(nsp), erstop_(erstop), qsetup_(qsetup) {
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
        frc_copy_.assign(std::max<std::size_t>(3 * static_cast<std::size_t>(natom_), 1), 0.0);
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
    double *x_, *f_, *v_, *xc_;
    const double* conp_;
    std::int32_t* skip_;
    const std::int32_t* nsp_;
    std::int32_t& erstop_;
    std::int32_t& qsetup_;

    st::Md_arrays a_;
    std::int32_t natom_ = 0, nscale_ = 0, nrx_ = 0;
    std::vector<double> frc_copy_, before_constraints_;
    std::vector<double> sync_x_, sync_v_; // synchronized-trajectory frames
    std::vector<std::int32_t> moved_;

    double rndfp_ = 0, rndfs_ = 0, rndf_ = 0;
    std::array<double, 3> ke_to_temp_{};
    double dt_int_ = 0, half_dt_int_ = 0;
    std::int32_t nstep_ = 0;
    state::State_rec ener_;
    st::Kinetic kin_;
    double previous_total_ = 0;
    Averages avg_;
    bool belly_ = false, middle_ = false;
    std::array<double, 3> centre_{}; // reference centre of a non-periodic middle-scheme run

    void evaluate(std::int32_t nstep);
    void degrees_of_freedom();
    bool constrain_positions();
    void constrain_velocities();
    void centre_of_mass();
    void startup_step();
    void step0_report();
    void zero_step_files();
    void output(std::int32_t respa_phase, bool coords, bool vels, bool restart, bool forces);
    void running_averages();
    void final_averages();
};

void Md_loop::evaluate(std::int32_t nstep) {
    bool update = false, qsetup = qsetup_ != 0;
    force_routine(xx_, ix_, ih_, ipairs_, x_, f_, ener_, ener_.virial(), mm::screen.data(),
                  mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup, update, nstep);
    qsetup_ = qsetup ? 1 : 0;
    std::copy_n(f_, 3 * static_cast<std::size_t>(natom_), frc_copy_.begin());
}

void Md_loop::degrees_of_freedom() {
    const auto& m = mm::memory;
    md_degrees_of_freedom(rndfp_, rndfs_);
    if (is_master()) {
        units::write(out, "(a,f8.0)", {"|  # of SOLUTE  degrees of freedom (RNDFP): ", rndfp_});
        units::write(out, "(a,f8.0)", {"|  # of SOLVENT degrees of freedom (RNDFS): ", rndfs_});
    }
    rndfp_ = rndfp_ - mdi.ndfmin + mdi.num_noshake;
    rndf_ = rndfp_ + rndfs_;
    if (is_master()) {
        units::write(out, "(a,f8.0,a,i6,a,f8.0)",
                     {"|  NDFMIN = ", static_cast<double>(mdi.ndfmin),
                      "     NUM_NOSHAKE = ", mdi.num_noshake, "     CORRECTED RNDFP = ", rndfp_});
        units::write(out, "(a,f8.0)", {"|  TOTAL # of degrees of freedom (RNDF) = ", rndf_});
    }
    if (fr_ptr.numextra > 0)
        fix_degree_count(rndf_);
    (void)m;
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
    fastwt::quick3(f_, x_, ix_ + m.residue_work_off - 1, natom_, m.nres,
                   mm::residue_pointer.data());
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
                    mm::residue_pointer.data());
}

void Md_loop::centre_of_mass() {
    if (fr_ptr.numextra > 0)
        local_to_global(x_, xx_, ix_);
    if (mdi.nscm <= 0 || (nstep_ + 1) % mdi.nscm != 0)
        return;
    if (boxi.ntb == 0) {
        if (middle_) {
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
    } else if (!middle_) {
        st::remove_com_velocity(a_, mdr.tmassinv, ke_to_temp_[0], is_master());
    }
}

// Forces of the starting positions and the velocities moved back half a step.
void Md_loop::startup_step() {
    mdi.respa_step = 0;
    evaluate(nstep_);
    mdi.respa_step = 1;
    const double ke = st::startup_velocities(a_, half_dt_int_, mdr.vlimit);
    if (middle_)
        constrain_velocities();
    ener_.head[1] = ke;
    ener_.head[0] = ener_.pot.tot + ke;
}

void Md_loop::step0_report() {
    if (!is_master() || fio::facc.trimmed() == "A")
        return;
    units::rewind(info);
    prntmd(nstep_, mdr.t, ener_, ke_to_temp_, info, false);
    vxflsh(info);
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
    if (restart) {
        if (fr_ptr.numextra > 0)
            zero_extra_pnts_vec(v_, ix_);
        mdwrit(nstep_, natom_, mdi.ntxo, boxi.ntb, a_.x.first(3 * natom_), a_.v.first(3 * natom_),
               mdr.t, mdr.temp0, mdr.solvph, mdr.solve);
    }
    const bool sync = mdi.isynctraj != 0;
    if (coords) {
        frame(sync ? std::span<const double>(sync_x_) : a_.x, nrx_, crd_unit);
        if (boxi.ntb > 0)
            frame(boxr.box, 3, crd_unit);
    }
    if (vels) {
        if (fr_ptr.numextra > 0)
            zero_extra_pnts_vec(v_, ix_);
        frame(sync ? std::span<const double>(sync_v_) : a_.v, nrx_, vel_unit);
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
    if (fio::ntpr >= 1 && nstep_ % fio::ntpr == 0 && respa_phase == 0) {
        if (fio::facc.trimmed() != "A")
            units::rewind(info);
        prntmd(nstep_, mdr.t, ener_, ke_to_temp_, info, false);
        if (middle_)
            units::write(eke_unit, "(I10,2(1x,F14.4))",
                         {nstep_, kin_.ke_half_new, kin_.ke_half_new * ke_to_temp_[0]});
        vxflsh(info);
    }
    if (fio::ntave > 0 && respa_phase == 0 && nstep_ % fio::ntave == 0)
        running_averages();
}

void Md_loop::running_averages() {
    units::write(out, "('|',79('='))", {});
    const std::int32_t n = fio::ntave / mdi.nrespa;
    const state::State_rec s = avg_.sum - avg_.sum_last, s2 = avg_.sum2 - avg_.sum2_last;
    avg_.sum_last = avg_.sum;
    avg_.sum2_last = avg_.sum2;
    if (n > 0) {
        const state::State_rec mean = s / n;
        const state::State_rec rms = fluctuation(mean, s2, n);
        units::write(out, "(/5x,' A V E R A G E S   O V E R ',i7,' S T E P S',/)", {n});
        prntmd(nstep_, mdr.t, mean, ke_to_temp_, 0, false);
        units::write(out, "(/5x,' R M S  F L U C T U A T I O N S',/)", {});
        prntmd(nstep_, mdr.t, rms, ke_to_temp_, 0, true);
    }
    units::write(out, "('|',79('='))", {});
}

void Md_loop::final_averages() {
    const std::int32_t n = avg_.n;
    if (!is_master() || n <= 0)
        return;
    state::State_rec mean = avg_.sum / n;
    state::State_rec rms = fluctuation(mean, avg_.sum2, n);
    if (middle_) {
        const double ke = avg_.eke_sum / n;
        const double ke_rms = std::sqrt(std::max(0.0, avg_.eke_sum2 / n - ke * ke));
        units::write(eke_unit, "(a,i12,a)", {" # average of EKIN and TEMP over ", n, "  steps"});
        units::write(eke_unit, "(2(1x,F14.4))", {ke, ke * ke_to_temp_[0]});
        units::write(eke_unit, "(a,i12,a)", {" # rms of EKIN and TEMP over ", n, "  steps"});
        units::write(eke_unit, "(2(1x,F14.4))", {ke_rms, ke_rms * ke_to_temp_[0]});
    }
    units::write(out, "(/5x,' A V E R A G E S   O V E R ',i7,' S T E P S',/)", {n});
    prntmd(nstep_, mdr.t, mean, ke_to_temp_, 0, false);
    units::write(out, "(/5x,' R M S  F L U C T U A T I O N S',/)", {});
    prntmd(nstep_, mdr.t, rms, ke_to_temp_, 0, true);
    for (int k = 0; k < 3; ++k) {
        mean.head[1 + k] *= ke_to_temp_[k];
        rms.head[1 + k] *= ke_to_temp_[k];
    }
    mdr.report_value = mean.head[1];
}

void Md_loop::run() {
    const auto& m = mm::memory;
    vxopen(info, fio::mdinfo.trimmed(), "U", "F", "W");
    belly_ = m.ibelly > 0;
    middle_ = md_scheme::ischeme > 0;
    if (belly_)
        bellyf(natom_, mm::belly_group.data(), v_);
    degrees_of_freedom();
    dt_int_ = 20.455 * mdr.dt;
    half_dt_int_ = 0.5 * dt_int_;
    ke_to_temp_ = {st::ke_to_temp(rndf_), st::ke_to_temp(rndfp_), st::ke_to_temp(rndfs_)};
    if (middle_ && is_master()) {
        vxopen(eke_unit, "eke.dat", "U", "F", "W");
        units::write(eke_unit, "(a)", {"#     NSTEP   EKIN(kcal/mol)    TEMP(K)"});
    }
    if (boxi.ntb == 0 && middle_ && mdi.nscm > 0) {
        std::array<double, 6> extents{};
        ewald::get_position(natom_, a_.x.first(3 * natom_), centre_[0], centre_[1], centre_[2],
                            extents, 0);
    }
    ener_ = {};
    ener_.head[4] = ener_.head[5] = 1.0;
    for (int k = 0; k < 3; ++k)
        ener_.head[8 + k] = boxr.box[k];
    ener_.head[11] = boxi.ntb > 0 ? ewald::unitcell.volume : 0.0;
    avg_ = {};
    nstep_ = 0;
    erstop_ = 0;

    if (mdi.start_mode == 3 || mdi.nstlim == 0)
        startup_step();
    st::store_half_step(a_);
    if (mdi.start_mode != 4 || mdi.nstlim == 0)
        step0_report();
    if (mdi.nstlim == 0) {
        zero_step_files();
        if (middle_ && is_master())
            units::close(eke_unit);
        return;
    }
    mdi.start_mode = 4;

    while (true) {
        const std::int32_t respa_phase = mdi.respa_step % mdi.nrespa;
        evaluate(nstep_);
        if (middle_) {
            st::leapfrog_kick(a_, dt_int_);
            constrain_velocities();
        } else {
            st::leapfrog_kick(a_, dt_int_);
        }
        st::limit_velocities(a_, mdr.vlimit, dt_int_, nstep_ + 1, is_master());

        const bool coords = fio::ntwx > 0 && (nstep_ + 1) % fio::ntwx == 0;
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
        } else {
            st::leapfrog_drift(a_, dt_int_);
        }
        if (!constrain_positions()) {
            erstop_ = 1;
            break;
        }
        kin_ = st::kinetic_measures(a_, 0.0, half_dt_int_, false);

        bool vels = false;
        if (fio::ntwv > 0)
            vels = (nstep_ + 1) % fio::ntwv == 0;
        else if (fio::ntwv == -1)
            vels = coords;
        // Full-step velocities, synchronous with the positions before the drift.
        if (vels && mdi.isynctraj != 0)
            for (std::size_t k = 0; k < a_.v.size(); ++k)
                sync_v_[k] = 0.5 * (a_.v[k] + a_.vprev[k]);
        const bool restart =
            nstep_ + 1 >= mdi.nstlim || (fio::ntwr != 0 && (nstep_ + 1) % fio::ntwr == 0);
        centre_of_mass();
        if (belly_)
            bellyf(natom_, mm::belly_group.data(), v_);
        std::copy(a_.v.begin(), a_.v.end(), a_.vprev.begin());
        st::step_record(ener_, kin_, false, previous_total_);

        ++nstep_;
        mdr.t += mdr.dt;
        if (respa_phase == 0) {
            ++avg_.n;
            avg_.sum = avg_.sum + ener_;
            avg_.sum2 = avg_.sum2 + ener_ * ener_;
            avg_.eke_sum += kin_.ke_half_new;
            avg_.eke_sum2 += kin_.ke_half_new * kin_.ke_half_new;
        }
        mdi.nb_update = mdi.nsnb != 0 && nstep_ % mdi.nsnb == 0 ? 1 : 0;
        ++mdi.respa_step;
        output(respa_phase, coords, vels, restart, forces);
        if (nstep_ >= mdi.nstlim)
            break;
    }
    final_averages();
    if (middle_ && is_master())
        units::close(eke_unit);
}

} // namespace

void md_degrees_of_freedom(double& rndfp, double& rndfs) {
    const auto& m = mm::memory;
    const std::int32_t* ibh = mm::ix.data() + m.iibh - 1;
    const std::int32_t* jbh = mm::ix.data() + m.ijbh - 1;
    const std::int32_t* iba = mm::ix.data() + m.iiba - 1;
    const std::int32_t* jba = mm::ix.data() + m.ijba - 1;
    // Without solvent pointers in the topology every atom counts as solute.
    const std::int32_t boundary = m.natom;
    degcnt(m.ibelly, m.natom, mm::belly_group.data(), boundary, m.nbonh, m.nbona, 0, ibh, jbh, iba,
           jba, nullptr, nullptr, mdi.ntc, nullptr, 0, 0, 0, nullptr, rndfp, rndfs);
    count_closing_constraints(boundary, rndfp, rndfs);
}

void runmd(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
           const double* winv, const double* amass, double* f, double* v, double* vold,
           double* /*xr*/, double* xc, const double* conp, std::int32_t* skip,
           const std::int32_t* nsp, const double* /*tma*/, std::int32_t& erstop,
           std::int32_t& qsetup) {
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
    if (mm::memory.natom <= 0 || mm::memory.natom != mdi.natom_md)
        refuse("the system is not set up (natom = " + std::to_string(mm::memory.natom) +
               ", natom_md = " + std::to_string(mdi.natom_md) + ")");
    if (mdi.nstlim < 0)
        refuse("nstlim = " + std::to_string(mdi.nstlim) + " is negative");
    if (mdi.nstlim > 0 && !(std::isfinite(mdr.dt) && mdr.dt > 0.0))
        refuse("the time step dt must be a positive number");
    if (mdi.ntc != 1 && conp == nullptr)
        refuse("the constraint lengths are missing");
    (void)ipairs;
    (void)nsp;
    refuse_missing_options();
    Md_loop loop(xx, ix, ih, ipairs, x, winv, amass, f, v, vold, xc, conp, skip, nsp, erstop,
                 qsetup);
    loop.run();
}

} // namespace kestro
