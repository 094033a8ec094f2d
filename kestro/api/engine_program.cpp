#include "kestro/api/engine_program.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/api/abfqmmm_md.h"
#include "kestro/api/lifecycle.h"
#include "kestro/api/setup.h"
#include "kestro/api/unread_groups.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "kestro/external_qm/qm2_extern_module.h"
#include "kestro/external_qm/qm2_extern_zarku_module.h"
#include "kestro/input/getcor.h"
#include "kestro/input/mdread1.h"
#include "kestro/input/mdread2.h"
#include "kestro/input/rdparm1.h"
#include "kestro/input/rdparm2.h"
#include "kestro/md/amoeba_runmd.h"
#include "kestro/md/lmod_driver.h"
#include "kestro/md/plumed_coupling.h"
#include "kestro/md/progress.h"
#include "kestro/md/runmd.h"
#include "kestro/md/runmin.h"
#include "kestro/md/trajene.h"
#include "kestro/methods/lmod_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/methods/zund_options.h"
#include "kestro/output/commandline.h"
#include "kestro/output/decomp.h"
#include "kestro/output/dump_files.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/restraints/emap_records.h"
#include "kestro/restraints/emap_setup.h"
#include "kestro/sampling/linear_response.h"
#include "kestro/sampling/nfe_abmd_hooks.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_pmd_hooks.h"
#include "kestro/sampling/nfe_smd_hooks.h"
#include "kestro/sampling/nfe_stsm_hooks.h"
#include "kestro/sampling/pimd.h"
#include "kestro_build_config.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/run_files.h"
#include "lib/run_signals.h"
#include "lib/units.h"
#include "rism/velmo_rism_interface.h"
#include "xjq/qm2_scf.h"

namespace kestro {
namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
namespace steps = kestro_api::setup_steps;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6;
constexpr int topology_unit = 8;

template <class V> auto whole(V& v) {
    return std::span(v.data(), static_cast<std::size_t>(std::max<std::int64_t>(v.size(), 0)));
}

void read_topology() {
    std::int32_t ierr = 0;
    vxopen(topology_unit, fio::parm.trimmed(), "O", "F", "R");
    rdparm1(topology_unit, ierr);
    // An AMOEBA system holds am_nbead copies of its atoms.
    if (amoeba_mdin::iamoeba > 0)
        mm::memory.ncopy = amoeba_mdin::am_nbead;
    if (ierr != 0 || !steps::box_data_present() || !steps::allocate_system())
        mexit(out, 1);
    if (mdi.idecomp > 0)
        decomp::setup_int_tables(mm::memory.natom, mm::memory.nres);
    rdparm2(whole(mm::x), whole(mm::ix), whole(mm::ih), topology_unit, ierr);
    if (ierr != 0)
        mexit(out, 1);
    amoeba_interface::amoeba_readparm(topology_unit, mdi.ntf, mdi.ntc, mm::memory.natom,
                                      mm::mass.data());
    pol_gauss_interface::pol_gauss_readparm(topology_unit, mm::memory.natom);
    pol_gauss_interface::pgm_check_erfc_reach();
    pol_gauss_interface::pgm_check_box();
}

// Minimisation by ntmin: the built-in minimiser (0 to 2), XMIN (3) or the low-mode search (4).
// True after a constraint failure; the outside library's failures stop the run themselves.
bool minimise() {
    const auto& m = mm::memory;
    open_dump_files();
    const std::size_t n = 3 * static_cast<std::size_t>(mdi.natom_md) +
                          static_cast<std::size_t>(std::max(restraints::nmr1.iscale, 0));
    const std::span<double> x(mm::coordinate.data(), n), f(mm::frc.data(), n);
    const Min_work work{mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data()};
    state::State_rec ener;
    bool qsetup = true;
    bool failed = false;
    if (mdi.ntmin == 3 || mdi.ntmin == 4) {
        // The atoms only: ntmin above 2 refuses NMR scaling variables.
        const std::size_t n3 = 3 * static_cast<std::size_t>(mdi.natom_md);
        if (mdi.ntmin == 3) {
            std::int32_t iteration = 0;
            lmod_driver::run_xmin(work, x.first(n3), f.first(n3), ener, qsetup, iteration,
                                  file_io_dat::ntpr);
        } else {
            lmod_driver::run_lmod(work, x.first(n3), f.first(n3), ener, qsetup);
        }
    } else {
        const std::span<double> w(mm::x.data() + m.velocity_off - 1,
                                  static_cast<std::size_t>(m.velocity_old_off - m.velocity_off));
        std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(m.natom) + 2);
        const Min_constraints constraints{
            mm::ix.data() + m.iibh - 1, mm::ix.data() + m.ijbh - 1, mm::conp.data(),
            mm::massinv.data(),         mm::belly_group.data(),     skip.data()};
        double rms = 0;
        failed = runmin(work, x, f, w, constraints, ener, rms, qsetup) == Min_end::shake_failure;
    }
    close_dump_files();
    return failed;
}

// Every frame of the input trajectory minimised; true when the trajectory was not read to its end
// (a read error, or a file that could not be opened or set up).
bool reevaluate() {
    open_dump_files();
    state::State_rec ener;
    std::int32_t done = 0, qsetup = 1;
    trajenemod::trajene(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(), ener,
                        done, qsetup);
    close_dump_files();
    return done == 0;
}

// Dynamics over the engine's arrays; true after a constraint failure.
bool dynamics() {
    const auto& m = mm::memory;
    open_dump_files();
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(m.natom) + 2);
    // The loop keeps positions relative to the molecules' centres in xr: atoms only, no iscale
    // values; x, f, v and vold are the layout's blocks, which hold them.
    std::vector<double> xr(3 * static_cast<std::size_t>(m.natom) + 3);
    std::int32_t erstop = 0, qsetup = 1;
    const Adaptive_md_arrays a{mm::x.data(),
                               mm::ix.data(),
                               mm::ih.data(),
                               kestro_api::ipairs.data(),
                               mm::coordinate.data(),
                               mm::massinv.data(),
                               mm::mass.data(),
                               mm::frc.data(),
                               mm::velocity.data(),
                               mm::velocity_old.data(),
                               xr.data(),
                               mm::ref_coordinate.data(),
                               mm::conp.data(),
                               skip.data(),
                               mm::atoms_per_molecule.data(),
                               mm::x.data() + (m.molecule_mass_off - 1)};
    const std::int32_t ipimd = pimd_vars::ipimd;
    if (ipimd > 0)
        pimd_init(m.natom, mm::mass.data(), mm::massinv.data(), mm::velocity.data(), ipimd);
    if (abfqmmm_module::abfqmmm_param.abfqmmm == 1)
        abfqmmm_runmd(a, erstop, qsetup);
    else if (amoeba_mdin::iamoeba == 1 && amoeba_mdin::beeman_integrator == 1)
        amoeba_runmd::am_runmd(a.ix, a.ih, a.ipairs, a.winv, a.amass, a.xx, a.x, a.v, a.f, qsetup);
    else
        runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc,
              a.conp, a.skip, a.nsp, a.tma, erstop, qsetup);
    if (ipimd > 0)
        pimd_finalize(ipimd);
    close_dump_files();
    return erstop != 0;
}

// The outputs checked with the files the methods' groups name, which the methods read only
// when their run starts.
void check_output_files_of_groups() {
    // The enhanced-sampling kernel is loaded now: a run that cannot have it stops before its
    // outputs are opened.
    if (fio::plumed == 1 && mdi.imin == 0)
        plumed_coupling::open_kernel();
    std::vector<run_files::Run_file> read, written;
    // The QM program's job files, which its first call locks, and its report, which the program
    // locks itself: a second run in the folder, or a QM program left running by a run that was
    // killed, stops the run here, with the earlier log whole.
    const auto& qm = qmmm_module::qmmm_nml;
    if (qm.ifqnt != 0 && qm.qmtheory.EXTERN != 0 && pimd_vars::ipimd == 0 && units::is_open(5) &&
        qm2_extern_module::select_program() == "zarku") {
        for (run_files::Run_file& f : qm2_extern_zarku_module::step_files(""))
            written.push_back(std::move(f));
    }
    if (fio::plumed == 1 && !fio::plumedfile.blank()) {
        // the name the kernel is given: without the blanks before it
        std::string plumed(fio::plumedfile.trimmed());
        plumed.erase(0, plumed.find_first_not_of(' '));
        read.push_back({plumed, "PLUMED file (plumedfile)"});
    }
    if (mdi.imin == 0 && amd_mod::iamd > 0 && !fio::amdlog.blank())
        written.push_back({std::string(fio::amdlog.trimmed()), "accelerated-MD log (-amd)"});
    if (mdi.imin == 0 && scaledmd_mod::scaledmd > 0 && !fio::scaledmdlog.blank())
        written.push_back({std::string(fio::scaledmdlog.trimmed()), "scaled-MD log (-scaledMD)"});
    const auto named = [](std::vector<run_files::Run_file>& into, std::string_view name,
                          const std::string& role) {
        if (!trim(name).empty())
            into.push_back({std::string(trim(name)), role});
    };
    if (emap::temap) {
        for (std::size_t k = 0; k < emap::emaps.size(); ++k)
            named(read, emap::emaps[k].mapfile.view(), "map (mapfile of &emap)");
        for (std::size_t k = 0; k < emap::emrigs.size(); ++k) {
            named(written, emap::emrigs[k].mapfit.view(), "moved map (mapfit of &emap)");
            named(written, emap::emrigs[k].molfit.view(), "fitted atoms (molfit of &emap)");
        }
    }
    if (mdi.imin == 1 && mdi.ntmin == 4) {
        const auto& s = lmod_driver::lmod;
        named(written, s.conflib_filename.view(), "conformations (conflib_filename of &lmod)");
        named(written, s.lmod_trajectory_filename.view(),
              "search trajectory (lmod_trajectory_filename of &lmod)");
    }
    if (zund_mod::zund_do_calc > 0) {
        namespace z = mdin_zund_dat_mod;
        named(read, z::zund_paramfile.view(), "parameters (zund_paramfile of &zund_cntrl)");
        named(read, z::zund_model_infile.view(), "model (zund_model_infile of &zund_cntrl)");
        named(written, z::zund_logfile.view(), "log (zund_logfile of &zund_cntrl)");
        named(written, z::zund_model_outfile.view(), "model (zund_model_outfile of &zund_cntrl)");
    }
    if (nfe_kestro_proxy::infe == 1 && units::is_open(5)) {
        nfe_pmd_hooks::named_files(5, read, written);
        nfe_smd_hooks::named_files(5, read, written);
        nfe_stsm_hooks::named_files(5, read, written);
        nfe_abmd_hooks::named_files(5, read, written);
    }
    check_output_files(read, written);
}

// The biasing layer's set-up before a minimisation or dynamics run; this engine has no replica
// exchange, so the replica type is 0.
void start_biasing() {
    if (nfe_kestro_proxy::infe != 1)
        return;
    const auto n = static_cast<std::size_t>(mm::memory.natom);
    nfe_kestro_hooks::on_kestro_init(whole(mm::ih), {mm::mass.data(), n},
                                     {mm::coordinate.data(), 3 * n}, 0);
}

// The end of the run, then the release of the methods' variables: one process may run again.
void end_biasing() {
    if (nfe_kestro_proxy::infe != 1)
        return;
    nfe_kestro_hooks::on_kestro_exit();
    nfe_kestro_hooks::on_multikestro_exit();
}

// The run went on past SCFs that ran out of cycles, as their warnings say; its energies and
// forces at those steps are not what the method gives, so the run is no success.
void check_scf_converged() {
    const Scf_tally& tally = scf_tally();
    if (tally.unconverged == 0)
        return;
    units::write_line(out, "");
    units::write_line(out, " QMMM: the SCF did not converge in " +
                               std::to_string(tally.unconverged) + " of its " +
                               std::to_string(tally.calls) +
                               " calls (itrmax = " + std::to_string(qmmm_module::qmmm_nml.itrmax) +
                               "): the energies and forces of those steps are not accurate, so "
                               "the run ends as failed");
    mexit(out, 1);
}

// The end of a run that a signal stopped: the files are closed, the log and standard error say
// why, and the status is the shell's for that signal, so a queue sees the run did not finish.
[[noreturn]] void stopped_by(int signal) {
    const std::string line = ffmt::format(
        "(a,a,a,f0.3,a)",
        {" kestro: run stopped by ", run_signals::signal_name(signal), " after the step at ", mdr.t,
         " ps; its restart, trajectory, energy and log files end with that step"});
    units::write_line(out, "");
    units::write_line(out, line);
    // A log on standard output is not repeated there by the exit.
    if (!units::echo_last_message(out))
        units::write_line(0, line);
    mexit(out, 128 + signal);
}

} // namespace

bool setup_program_system() {
    steps::start_new_system(std::nullopt);
    std::int32_t done = 0;
    commandline_module::mdfil(program_version, done);
    if (done != 0)
        return false;
    mdread1();
    // Re-evaluation minimises each frame with the built-in minimiser only.
    if (mdi.imin == 5 && (mdi.ntmin == 3 || mdi.ntmin == 4)) {
        units::write(out, "(a,i0,a)",
                     {" kestro: imin = 5 with ntmin = ", mdi.ntmin,
                      ": trajectory frames are minimised by the built-in minimiser (ntmin 0, 1 or "
                      "2), which has no XMIN or low-mode search"});
        mexit(out, 1);
    }
    read_topology();
    if (qmmm_module::qmmm_nml.ifqnt != 0) {
        // The QM region's masks and the charge shift to the nearest atoms measure on the input
        // coordinates, read here quietly and again with their report after the second pass.
        getcor(mm::memory.natom, whole(mm::coordinate), whole(mm::velocity), whole(mm::frc),
               mdi.ntx, boxr.box, mdi.irest, mdr.t, 0);
        steps::qmmm_setup_from_option_file();
    }
    mdread2(mm::x.data(), mm::ix.data(), mm::ih.data());
    unread_groups::check_unread_groups();
    steps::rism_parameters();
    if (mdi.idecomp > 0)
        decomp::setup_real_tables(mdi.idecomp, mm::memory.ndecomp);
    if (!steps::seed_and_check_pressure())
        mexit(out, 1);
    // An AMOEBA run may start from its integrator's sectioned restart.
    if (amoeba_mdin::iamoeba == 1)
        mdread2_steps::read_coordinates_any_form(1);
    else
        getcor(mdi.natom_md, whole(mm::coordinate), whole(mm::velocity), whole(mm::frc), mdi.ntx,
               boxr.box, mdi.irest, mdr.t, 1);
    // Two atoms at one point, or on images of one point, have no distance to divide by: refused
    // as the library road does. The LES build's copies of an atom may start at one point where
    // they never meet.
    if (!value_checks::run_positions_usable(
            out, {mm::coordinate.data(), 3 * static_cast<std::size_t>(std::max(mdi.natom_md, 0))},
            mdi.natom_md, pimd_vars::ipimd > 0))
        mexit(out, 1);
    steps::after_coordinates();
    steps::finish_setup();
    return true;
}

int run_engine_program() {
    progress::program_start();
    run_signals::ignore_file_size_signal();
    {
        // Reset on every way out, a caught stop too.
        struct Holding {
            Holding() { fio::hold_log = true; }
            ~Holding() { fio::hold_log = false; }
        } holding;
        if (!setup_program_system())
            return 0;
    }

    // A bad option or an output that cannot be written stops the run before any output file is
    // opened or truncated, and before the first step.
    const bool plain_dynamics = mdi.imin == 0 && abfqmmm_module::abfqmmm_param.abfqmmm != 1 &&
                                !(amoeba_mdin::iamoeba == 1 && amoeba_mdin::beeman_integrator == 1);
    if (plain_dynamics)
        check_md_options();
    // Dynamics ends after the step a stop signal finds it in; caught from here on, a signal
    // also ends a wait for the reader of a pipe that the checks have just told of.
    std::optional<run_signals::Stop_on_signals> stop_on_signals;
    if (mdi.imin == 0)
        stop_on_signals.emplace();
    check_output_files_of_groups();
    // The checks passed: the log held since the option file was read goes to its file.
    vxrelease(out);

    int status = 0;
    switch (mdi.imin) {
    case 1:
        start_biasing();
        progress::enable();
        status = minimise() ? 1 : 0;
        progress::finish();
        end_biasing();
        break;
    case 0: {
        start_biasing();
        progress::enable();
        status = dynamics() ? 1 : 0;
        progress::finish();
        end_biasing();
        break;
    }
    case 5:
        // The reason is the log's last paragraph; the stop repeats it on standard error.
        if (reevaluate())
            mexit(out, 1);
        break;
    default:
        units::write(out, "(a,i0,a)",
                     {" kestro: imin = ", mdi.imin,
                      " is not a run mode (0 runs dynamics, 1 minimises, 5 minimises every frame "
                      "of the -y trajectory)"});
        mexit(out, 1);
    }
    if (linear_response::ilrt != 0)
        linear_response::cleanup_linear_response(true);
    // Each body's moved map and fitted atoms.
    if (emap::temap)
        emap::qemap();
    if (velmo_rism_interface::rismprm.irism != 0) {
        kestro_rism_interface::rism_printtimer();
        kestro_rism_interface::rism_finalize();
    }
    if (const int signal = run_signals::pending(); signal != 0)
        stopped_by(signal);
    check_scf_converged();
    units::flush_all();
    for (const int unit : {5, 6, 7})
        if (units::is_open(unit))
            units::close(unit);
    run_files::release_locks();
    return status;
}

} // namespace kestro
