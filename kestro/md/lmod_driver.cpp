/*
 * Minimises the energy with XMIN and searches conformations with LMOD, two library routines that
 * hand control back whenever they need work done. run_lmod loops over lmodc_ and answers its
 * requests with gradient_calc or a whole run_xmin; run_xmin loops over xminc_ in the same way and
 * also answers with gradient_calc. x, f and ener are shared along this path, and f holds forces
 * except during a library call, which gets the gradient. The list update flag, the tolerance and
 * the print interval travel through global options, so the order in which they are set and
 * restored matters.
 */
#include "kestro/md/lmod_driver.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/numeric_utils.h"
#include "kestro/core/run_options.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/force.h"
#include "kestro/md/min_report.h"
#include "kestro/md/rattle.h"
#include "kestro/md/shake.h"
#include "kestro/md/step_guard.h"
#include "kestro/methods/lmod_options.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/restart_writers.h"
#include "kestro/terms/restraint_terms.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "qltmin/qltmin.h"

namespace kestro::lmod_driver {

// Written by xminc_ through its argument and replaced by the value of rmsgrd whenever run_xmin
// prints a step.
double xmin_rms_gradient = 0;

namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
using run_options::mdi;
using run_options::mdr;

constexpr int out = 6;
constexpr int progress_unit = 7;
constexpr int trajectory_unit = 12;
constexpr int conflib_unit = 69;
constexpr int lmod_trajectory_unit = 96;

bool list_update = false; // never asked for by these drivers

// A column of the bond lists in the work array: the bonds with hydrogen, then the others.
const std::int32_t* bond_column(std::int32_t off) {
    // Offsets into the work array count from 1.
    return mm::ix.data() + (off - 1);
}

template <class V> auto whole(const V& v) {
    // Sizes may be signed; a negative one would wrap to a huge span without the clamp.
    return std::span(v.data(), static_cast<std::size_t>(std::max<std::int64_t>(v.size(), 0)));
}

std::span<const Word4> atom_names() { return whole(mm::atom_name); }

bool master() { return extra_logical.master != 0; }

// Turns forces into the gradient and back. The calls come in pairs around a library call, and a
// lone one would hand forces of the wrong sign to the reports or the next evaluation.
void negate(std::span<double> f) {
    for (double& v : f)
        v = -v;
}

// The XMIN request's evaluation mode, or 0.
std::int32_t xmin_mode(std::int32_t request) {
    if (request >= 1 && request <= 3)
        return on_schedule;
    if (request >= 4 && request <= 6)
        return rebuild;
    if (request >= 7 && request <= 9)
        return keep_list;
    return 0;
}

[[noreturn]] void allocation_failure(std::string_view array, std::int64_t count) {
    units::write_list(out, {"Failed to allocate memory for " + std::string(array) + ":", count});
    mexit(out, 1);
}

// The elements start as zeros. A negative count turns into a huge size, which the vector refuses
// with length_error, so it ends in the same message as a lack of memory.
template <class T> std::vector<T> allocate(std::string_view array, std::int64_t count) {
    try {
        return std::vector<T>(static_cast<std::size_t>(count), T{});
    } catch (const std::bad_alloc&) {
        allocation_failure(array, count);
    } catch (const std::length_error&) {
        allocation_failure(array, count);
    }
}

[[noreturn]] void refuse(std::string_view what, std::int64_t value) {
    units::write(out, "(1x,a,i0,a)",
                 {"LMOD: " + std::string(what) + " = ", value, " is out of range"});
    mexit(out, 1);
}

} // namespace

// Evaluates energy and forces at x, with the constraints applied on both sides of the evaluation
// when ntc is not 1. x is then changed in place, so the caller gets back the constrained
// coordinates that the energy belongs to.
void gradient_calc(const Min_work& work, std::span<double> x, std::span<double> f,
                   state::State_rec& ener, std::int32_t mode, std::int32_t step, bool& qsetup) {
    const auto& m = mm::memory;
    const std::int32_t natom = mdi.natom_md;
    // Unit inverse masses: a minimisation has no dynamics, so the constraint corrections weigh the
    // atoms equally.
    const std::vector<double> winv(static_cast<std::size_t>(std::max(natom, 0)), 1.0);
    restraints::nmr1.step_report = (step == 1 || step == mdi.maxcyc) ? 1 : 0;
    switch (mode) {
    case rebuild:
        mdi.nb_update = 1;
        break;
    case keep_list:
        mdi.nb_update = 0;
        break;
    case on_schedule:
        // Step 0 counts as a multiple of nsnb, so an evaluation at step 0 asks for a new list. At
        // other steps nb_update keeps its present value, and nsnb = 0 is kept away from the
        // remainder.
        if (mdi.nsnb != 0 && step % mdi.nsnb == 0)
            mdi.nb_update = 1;
        break;
    default:
        aass(" .false. ", __FILE__, __LINE__);
    }
    const bool belly = m.ibelly == 1;
    const std::int32_t* rigid_bond = mm::ix.data() + m.shake_work_off - 1;
    const std::int32_t* rigid_residue = mm::ix.data() + m.residue_work_off - 1;
    // Scratch space for shake and rattlev, two entries per atom.
    std::vector<std::int32_t> moved(2 * static_cast<std::size_t>(std::max(natom, 0)));
    // The coordinates have to meet the constraints before the forces are computed, or energy and
    // forces would belong to a geometry that is never kept.
    if (mdi.ntc != 1) {
        std::int32_t niter = 0;
        shake(natom, m.nbonh, m.nbona, 0, bond_column(m.iibh), bond_column(m.ijbh),
              mm::belly_group.data(), winv.data(),
              mm::conp.data(), moved.data(), x.data(), x.data(), niter, belly, rigid_bond,
              mm::atom_noshake.data(), false);
        // shake reports failure by a count that is not positive; the run ends, as no usable
        // geometry exists.
        if (niter <= 0) {
            units::write_list(out, {"SHAKE error...."});
            mexit(out, 1);
        }
        fastwt::quick3(x.data(), x.data(), rigid_residue, m.natom, m.nres,
                       mm::residue_pointer.data());
    }
    double virial[4] = {0, 0, 0, 0};
    force_routine(work.xx, work.ix, work.ih, work.ipairs, x.data(), f.data(), ener, virial,
                  mm::screen.data(), mm::radii.data(), mm::reff.data(), mm::onereff.data(), qsetup,
                  list_update, step);
    if (mdi.ntc != 1) {
        const std::size_t nb = static_cast<std::size_t>(m.nbonh) + static_cast<std::size_t>(m.nbona);
        const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
        std::int32_t niter = 0;
        // The forces stand where rattlev expects velocities, so their parts along the constrained
        // bonds are removed. The minimiser would otherwise follow a gradient that the next shake
        // undoes.
        rattlev(natom, m.nbonh, m.nbona, 0, std::span(bond_column(m.iibh), nb),
                std::span(bond_column(m.ijbh), nb), whole(mm::belly_group), winv,
                whole(mm::conp), moved, x.first(n3), f.first(n3), niter, belly,
                std::span(rigid_bond, nb), std::span(mm::atom_noshake.data(), nb), false);
        fastwt::quick3v(x.data(), f.data(), rigid_residue, m.natom, m.nres,
                        mm::residue_pointer.data());
    }
}

// iteration belongs to the caller and is updated by xminc_, so it has to be set before the call
// and tells afterwards how far the minimisation got. A failing status ends the program, so a
// return means that the library finished.
void run_xmin(const Min_work& work, std::span<double> x, std::span<double> f,
              state::State_rec& ener, bool& qsetup, std::int32_t& iteration,
              std::int32_t print_interval) {
    ener = {};
    // Opened once: a low-mode search runs many minimisations into one progress file.
    if (master() && !units::is_open(progress_unit))
        vxopen(progress_unit, fio::mdinfo.trimmed(), "U", "F", "W");
    std::int32_t status = 0, steps = 0, evaluations = 0;
    bool done = false;
    // A positive ntwprt cuts a frame to the leading atoms: 100 gives 300 reals.
    const std::int32_t frame_len = fio::ntwprt > 0 ? 3 * fio::ntwprt : 3 * mdi.natom_md;
    const bool formatted = fio::ioutfm <= 0;
    const std::size_t n3 = 3 * static_cast<std::size_t>(mdi.natom_md);
    // Placeholder values for the first xminc_ call, made before any evaluation.
    std::fill_n(f.begin(), n3, 1.0);
    if (mm::memory.ibelly == 1)
        bellyf(mdi.natom_md, mm::belly_group.data(), f.data());

    // xminc_ takes its arguments by address, so the options are copied into locals and the globals
    // stay out of its reach.
    std::int32_t one = 1, method = lmod.xmin_method_code, maxcyc = mdi.maxcyc,
                 natom = mdi.natom_md, depth = lmod.lbfgs_memory_depth, mvpm = lmod.mvpm_code,
                 verbosity = lmod.xmin_verbosity, two = 2, twenty = 20, spare = 0, request = 0;
    // Read once at entry; run_lmod relies on this when it swaps mdr.drms around a call.
    double drms = mdr.drms, calls = 0;
    // The f suffixes matter: 0.2f widened to double is about 0.200000003, so plain 0.2 would
    // change the numbers the library works with.
    double p1 = 0.2f, p2 = 0.5f, p3 = 0.4f, p4 = 1.0f, p5 = 1.0e-4f, p6 = 0.9f;
    std::int32_t last_mode = 0, last_step = 0;

    while (!done) {
        // One turn of the loop passes the latest energy and gradient in, then reads from request
        // what to do next. The energy in ener and the values in f must come from the same
        // evaluation.
        negate(f.first(n3));
        xminc_(&one, &method, &maxcyc, &drms, &natom, &depth, &mvpm, x.data(), &ener.pot.tot,
               f.data(), &xmin_rms_gradient, &iteration, &calls, &verbosity, &two, &twenty,
               &spare, &p1, &p2, &p3, &p4, &p5, &p6, &request, &status);
        negate(f.first(n3));
        // A negative status is an error, not convergence; a normal end is request 0.
        done = status < 0;

        bool print = false, restart = false, frame = false;
        // One evaluation is complete, so energy and forces of the starting structure are now
        // available for a first report.
        if (!done && evaluations == 1) {
            print = true;
            frame = fio::ntwx > 0;
        }
        // steps trails the library's counter by one: with steps at 4, iteration 5 is still
        // running, and a value of 6 shows that step 5 is complete. Line searches can ask for
        // several evaluations in one iteration, and this test keeps them from being counted as
        // steps.
        if (!done && iteration != steps + 1) {
            ++steps;
            // An interval of 0 skips the remainder and leaves print as the test above set it; the
            // other two intervals work alike.
            if (print_interval != 0)
                print = steps % print_interval == 0;
            if (fio::ntwr != 0)
                restart = steps % fio::ntwr == 0;
            if (fio::ntwx != 0)
                frame = steps % fio::ntwx == 0 && mdi.imin != 5;
        }
        // The last step is reported and saved whatever the intervals say.
        if (!done && request == 0) {
            ++steps;
            print = restart = true;
            frame = fio::ntwx > 0;
        }
        if (print) {
            // Computed from the forces as gradient_calc left them, so that the report agrees with
            // the f it is given.
            xmin_rms_gradient = rmsgrd(f.data());
            report_min_progress(steps, xmin_rms_gradient, f.first(n3), ener, atom_names(),
                                whole(mm::charge));
        }
        if (master()) {
            if (restart)
                minrit(steps, mdi.natom_md, mdi.ntxo, x.first(n3));
            if (frame) {
                // A formatted frame needs nothing more, while a binary one has to be ended
                // explicitly.
                corpac(x, 1, frame_len, trajectory_unit, formatted);
                if (!formatted)
                    bintraj::end_binary_frame(trajectory_unit);
            }
        }

        if (request == 0) {
            // Brings x, f and ener back to the constraints for the caller, as xminc_ may have
            // moved x since the last evaluation. It repeats the last mode and step so that the
            // list is treated as before.
            if (mdi.ntc > 1) {
                // Nothing evaluated yet: the closing evaluation rebuilds the list.
                gradient_calc(work, x, f, ener, last_mode != 0 ? last_mode : rebuild,
                              last_mode != 0 ? last_step : iteration, qsetup);
                ++evaluations;
            }
            break;
        }
        const std::int32_t mode = xmin_mode(request);
        if (mode != 0) {
            if (!done) {
                gradient_calc(work, x, f, ener, mode, iteration, qsetup);
                // Kept for the closing evaluation above.
                last_mode = mode;
                last_step = iteration;
                ++evaluations;
            }
            // After an error nothing is evaluated and the loop condition ends the loop.
            continue;
        }
        // A request outside 0 to 9 without an error status breaks the agreement with the library.
        if (!done)
            aass(" is_error ", __FILE__, __LINE__);
        break;
    }
    if (done) {
        units::write(out, "(a,i4)", {"  XMIN ERROR: Status is ", status});
        mexit(out, 1);
    }
}

void run_lmod(const Min_work& work, std::span<double> x, std::span<double> f,
              state::State_rec& ener, bool& qsetup) {
    ener = {};
    Lmod_settings& s = lmod;
    const std::int32_t natom = mm::memory.natom;
    if (natom < 1)
        refuse("natom", natom);
    // More modes than the 3 N coordinates cannot exist. With 4 atoms, 50 modes and 6 free ones the
    // new value is min(12 - 6, 10) = 6; one atom gives 3 - 6 = -3, raised to 0. s refers to the
    // global settings, so the new value stays after the call.
    if (3 * natom < s.total_low_modes) {
        units::write(out, "(/2x,a,i5,a)",
                     {"Warning: Invalid total_low_modes (", s.total_low_modes, ")."});
        s.total_low_modes = std::max(0, std::min(3 * natom - s.number_free_rotrans_modes, 10));
        units::write(out, "(/2x,a,i5,a)", {"    Redefined as ", s.total_low_modes, "."});
    }
    // These counts enter the array sizes below, where a negative one could give a wrong but
    // valid-looking length.
    for (const auto& [name, v] :
         {std::pair{"conflib_size", s.conflib_size},
          std::pair{"number_lmod_iterations", s.number_lmod_iterations},
          std::pair{"explored_low_modes", s.explored_low_modes},
          std::pair{"number_lmod_moves", s.number_lmod_moves},
          std::pair{"number_ligands", s.number_ligands}})
        if (v < 0)
            refuse(name, v);
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(natom);
    // Number of frames in the trajectory buffer. At verbosity 5, with 3 explored modes, 10
    // iterations and 2 moves, it is 4 * 10 * (4 * 2 + 3) = 440; at other levels it is 10 + 1 = 11.
    // The products are formed in 64 bits, since they outgrow 32 bits easily once multiplied by n3.
    const std::int64_t ntraj =
        s.lmod_verbosity == 5 ? static_cast<std::int64_t>(s.explored_low_modes + 1) *
                                    s.number_lmod_iterations * (4 * std::int64_t{s.number_lmod_moves} + 3)
                              : std::int64_t{s.number_lmod_iterations} + 1;
    // Zeroed: slots and frames the search leaves empty are written as zeros, not as old memory.
    std::vector<double> conflib = allocate<double>("conflib", n3 * (s.conflib_size + 1));
    std::vector<double> trajectory = allocate<double>("lmod_trajectory", n3 * ntraj);
    const std::int64_t nl = s.number_ligands;
    std::vector<std::int32_t> lig_start, lig_end, lig_cent;
    std::vector<double> rot_min, rot_max, tr_min, tr_max;
    // Without ligands the vectors stay empty and lmodc_ gets null pointers for them.
    if (nl >= 1) {
        lig_start = allocate<std::int32_t>("lig_start", nl);
        lig_end = allocate<std::int32_t>("lig_end", nl);
        rot_min = allocate<double>("rot_min", nl);
        rot_max = allocate<double>("rot_max", nl);
        tr_min = allocate<double>("tr_min", nl);
        tr_max = allocate<double>("tr_max", nl);
        lig_cent = allocate<std::int32_t>("lig_cent", nl);
        split_list_int(s.ligstart_list.view(), lig_start);
        split_list_int(s.ligend_list.view(), lig_end);
        split_list_real(s.rotmin_list.view(), rot_min);
        split_list_real(s.rotmax_list.view(), rot_max);
        split_list_real(s.trmin_list.view(), tr_min);
        split_list_real(s.trmax_list.view(), tr_max);
        split_list_int(s.ligcent_list.view(), lig_cent);
    }
    // data() of an empty vector need not be null, so null is chosen explicitly.
    auto or_null = [](auto& v) { return v.empty() ? nullptr : v.data(); };

    std::int32_t status = 0, request = 0, xmin_iteration = 0, natom_copy = natom, spare = 0;
    // Evaluations asked for directly by the search use step 0, which makes on_schedule mean a
    // rebuild whenever nsnb is not 0.
    const std::int32_t step = 0;
    double calls = 0;
    bool done = false, error = false;
    std::fill_n(f.begin(), n3, 1.0);
    const std::span<double> g = f.first(static_cast<std::size_t>(n3));
    // The same exchange as in run_xmin: gradient in, request out, answer the request, call again.
    while (!done && !error) {
        negate(g);
        lmodc_(&s.number_lmod_iterations, &s.total_low_modes, &s.explored_low_modes,
               &s.number_free_rotrans_modes, &natom_copy, x.data(), &ener.pot.tot, f.data(),
               &s.conflib_size, &s.energy_window, &s.conf_separation_rms, conflib.data(),
               trajectory.data(), &s.frequency_eigenvector_recalc, &s.arnoldi_dimension,
               &s.lmod_restart_frequency, &s.restart_pool_size, &s.monte_carlo_method_code,
               &s.rtemperature, &s.lmod_step_size_min, &s.lmod_step_size_max,
               &s.number_lmod_moves, &s.number_ligands, or_null(lig_start), or_null(lig_end),
               &s.frequency_ligand_rotrans, &s.number_ligand_rotrans, or_null(tr_min),
               or_null(tr_max), or_null(lig_cent), or_null(rot_min), or_null(rot_max),
               &s.random_seed, &s.lmod_verbosity, &calls, &spare, &request, &status);
        negate(g);
        error = status < 0;
        // An error wins over a finished search: with both set the loop ends and the error branch
        // below still stops the run.
        if (request == 0 || error) {
            done = request == 0;
            continue;
        }
        switch (request) {
        case -1:
        case 1:
        case 2:
        case 3:
        case 4: {
            // Request -1 follows the schedule, 1 and 2 rebuild the list, 3 and 4 keep it.
            const std::int32_t mode = request == -1 ? on_schedule : request <= 2 ? rebuild : keep_list;
            const std::int32_t ntpr = fio::ntpr;
            // The print interval is raised for this one evaluation and then put back, because
            // later code reads the same global.
            fio::ntpr = 999999;
            gradient_calc(work, x, f, ener, mode, step, qsetup);
            fio::ntpr = ntpr;
            break;
        }
        case 5:
        case 6:
        case 7: {
            const char* what = request == 5   ? "XMIN minimization"
                               : request == 6 ? "XMIN relaxation"
                                              : "XMIN minimization of initial structure";
            units::write_line(out, std::string("Start of LMOD requested ") + what);
            const double drms = mdr.drms;
            // Request 7 keeps the user's tolerance, 5 and 6 bring their own. run_xmin reads the
            // global at entry, so it must be set before the call and restored afterwards for the
            // next request.
            if (request != 7)
                mdr.drms = request == 5 ? s.lmod_minimize_grms : s.lmod_relax_grms;
            const std::int32_t ntpr = fio::ntpr;
            // Passed on as the print interval, so periodic reports appear at multiples of maxcyc
            // instead of the user's interval.
            fio::ntpr = mdi.maxcyc;
            // Each minimisation counts from zero, and the value of the last one goes into the
            // final report. It stays 0 if the search never asked for a minimisation.
            xmin_iteration = 0;
            run_xmin(work, x, f, ener, qsetup, xmin_iteration, fio::ntpr);
            mdr.drms = drms;
            fio::ntpr = ntpr;
            units::write_line(out, "");
            units::write_line(out, std::string("End of LMOD requested ") + what);
            break;
        }
        default:
            aass(" is_error ", __FILE__, __LINE__);
        }
    }
    if (error) {
        units::write(out, "(a,i4)", {"  LMOD ERROR: Status is ", status});
        mexit(out, 1);
    }
    step_guard::check_last_energy("minimisation", xmin_iteration, ener.pot,
                                  static_cast<std::size_t>(std::max<std::int64_t>(n3 / 3, 0)));
    report_min_results(xmin_iteration, rmsgrd(f.data()), x.first(static_cast<std::size_t>(n3)),
                       g, ener, atom_names());
    if (master()) {
        // Writes the title line and then count blocks of n3 reals; with 10 atoms, block 2 covers
        // reals 60 to 89. The text form is used whatever ioutfm says.
        const auto write_file = [&](int unit, const Fixed_text<80>& name,
                                    const std::vector<double>& blocks, std::int64_t count) {
            vxopen(unit, name.trimmed(), fio::owrite.view(), "F", "W");
            units::write(unit, "(a80)", {std::string(s.lmod_job_title.view())});
            for (std::int64_t k = 0; k < count; ++k)
                corpac(std::span(blocks).subspan(static_cast<std::size_t>(k * n3),
                                                 static_cast<std::size_t>(n3)),
                       1, static_cast<std::int32_t>(n3), unit, true);
            // Closed, so the file is complete and a later search can open it again.
            units::close(unit);
        };
        // Writes conflib_size blocks, so the extra block of the buffer stays out of the file.
        write_file(conflib_unit, s.conflib_filename, conflib, s.conflib_size);
        write_file(lmod_trajectory_unit, s.lmod_trajectory_filename, trajectory, ntraj);
        units::write_list(out, {true, fio::ioutfm, s.conflib_size, s.number_lmod_iterations,
                                natom});
    }
}

} // namespace kestro::lmod_driver
