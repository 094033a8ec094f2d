/*
 * Takes the frames of an input trajectory one by one and either minimises each (trajene) or starts
 * a dynamics run from it (trajmd). Input hides whether the file is NetCDF or text: open prepares
 * it, read puts a frame into the shared coordinate, velocity and box storage, and close writes the
 * closing lines and sets the done flag. The loops have no frame limit of their own; they stop when
 * read returns something other than Next::frame, and that last result goes to close. Frames have
 * to be read in order from 1, since a text file is simply read onward.
 */
#include "kestro/md/trajene.h"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <netcdf.h>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/md_options.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/core/value_checks.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/pb_loop.h"
#include "kestro/md/runmd.h"
#include "kestro/md/runmin.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/output/dump_files.h"
#include "kestro/output/netcdf_traj.h"
#include "kestro/output/velocities.h"
#include "kestro/terms/extra_pts.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/netcdf_conventions.h"
#include "lib/netcdf_header.h"
#include "lib/random.h"
#include "lib/text_frames.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "lib/wallclock.h"

namespace kestro::trajenemod {

namespace {

namespace mm = memory_module;
namespace fio = file_io_dat;
namespace nc = velmonetcdf_mod;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// File units: the log, the input trajectory, and the coordinate and force output.
constexpr int out = 6, traj_unit = 24, crd_unit = 12, frc_unit = 14;

// Result of one read: a usable frame, the regular end of the frames, or a frame that could not be
// used. close picks its message from the last one.
enum class Next { frame, ended, error };

// The input trajectory of one call and the messages of its operation.
class Input {
public:
    // The tag starts the log messages. md makes read fetch velocities when the file has them and
    // changes how close sets done.
    Input(std::string tag, bool md) : tag_(std::move(tag)), md_(md) {}

    // False when a NetCDF file could not be opened or set up (the message is written).
    bool open() {
        if (boxi.ntb > 0) {
            const auto& g = ewald::pme_size;
            units::write(out, "(a,3i6)", {tag_ + ": Original NFFTs: ", g.nfft1, g.nfft2, g.nfft3});
        }
        netcdf_ = nc::nc_checktraj(fio::inptraj.trimmed());
        if (netcdf_) {
            if (nc::nc_openread(fio::inptraj.trimmed(), ncid_) != 0) {
                units::write(out, "(a,a)",
                             {tag_ + ": Could not open netcdf file: ", fio::inptraj.view()});
                return false;
            }
            int remd_values = -1;
            if (nc::nc_setupmdcrd(ncid_, fio::title, nframes_, natom_, coordvid_, velocityvid_,
                                  timevid_, lengthvid_, anglevid_, remd_values) != 0) {
                message("Could not set up netcdf file for reading.");
                return false;
            }
            units::write(out, "(a,i5)", {tag_ + ": Frames in trajectory= ", nframes_});
            // A file cut short is read up to its last whole frame, then the run stops.
            const auto records = netcdf_header::records(fio::inptraj.trimmed());
            // A negative count from records leaves the header's number in force. With 100 frames
            // in the header and 87 whole ones, declared_ becomes 100 and nframes_ 87, so read ends
            // at frame 88 and close reports the file as cut short. The frame count logged above is
            // still the header's.
            if (records.complete >= 0 && records.complete < nframes_) {
                declared_ = nframes_;
                nframes_ = static_cast<int>(records.complete);
            }
            units::write(out, "(a,i5)", {tag_ + ": Atoms in trajectory= ", natom_});
            bintraj::check_atom_mismatch(mm::memory.natom, natom_);
            // A periodic run takes its box from each frame, so a file without cell lengths stops
            // the program here and not at the first read.
            if (boxi.ntb > 0 && lengthvid_ == -1) {
                units::write_line(out, "Error: ntb > 0 and no box coordinates in NetCDF traj.");
                mexit(out, 1);
            }
            if (md_)
                units::write_line(out, velocityvid_ != -1
                                           ? "TRAJMD: Trajectory has velocities"
                                           : "TRAJMD: Trajectory does not have velocities");
        } else {
            vxopen(traj_unit, fio::inptraj.trimmed(), "O", "F", "R");
            Unit_line_source src(traj_unit);
            // An empty file or an unreadable title does not make open fail. The flag makes the
            // first read return an error, so the reason is given by close, as for a bad frame.
            if (src.peek() == nullptr) {
                title_missing_ = true;
            } else {
                try {
                    ffmt::read("(a80)", src, {&fio::title});
                } catch (const ffmt::Read_error&) {
                    title_missing_ = true;
                }
            }
        }
        units::write(out, "(a80)", {fio::title.view()});
        return true;
    }

    // Text trajectories count as having no velocities, so trajmd draws new ones for them.
    bool velocities() const { return netcdf_ && velocityvid_ != -1; }

    // Frame k (1-based) into the positions (and velocities); the box, when periodic, into boxr.
    Next read(int k, double* xx, std::int32_t* ix) {
        const int natom = mm::memory.natom;
        // The span covers the shared coordinate array itself, so a frame replaces whatever the
        // previous minimisation or run left there.
        const std::span<double> x(mm::coordinate.data(), 3 * static_cast<std::size_t>(natom));
        if (title_missing_) {
            message("Error reading trajectory coordinates");
            return Next::error;
        }
        std::array<double, 3> box{};
        const bool periodic = boxi.ntb > 0;
        if (netcdf_) {
            // nframes_ may already be lowered to the last whole frame, so a partial record is not
            // read.
            if (k > nframes_)
                return Next::ended;
            // NetCDF records count from 0, so frame 1 is record 0. The count asks for one record
            // of natom atoms with three components.
            const std::size_t start[3] = {static_cast<std::size_t>(k - 1), 0, 0};
            const std::size_t count[3] = {1, static_cast<std::size_t>(natom), 3};
            // The tests run in order and stop at the first failure: coordinates, then velocities
            // if this is a dynamics call and the file has them, then a check that the coordinates
            // are finite. Velocities go straight into the shared array, where trajmd uses them.
            if (nc::nc_error(nc_get_vara_double(ncid_, coordvid_, start, count, x.data()),
                             "reading netcdf coordinates") != 0 ||
                (md_ && velocityvid_ != -1 &&
                 nc::nc_error(
                     nc_get_vara_double(ncid_, velocityvid_, start, count, mm::velocity.data()),
                     "reading netcdf velocities") != 0) ||
                !finite(x)) {
                message("Error reading trajectory coordinates");
                return Next::error;
            }
            if (periodic) {
                const std::size_t bstart[2] = {static_cast<std::size_t>(k - 1), 0};
                const std::size_t bcount[2] = {1, 3};
                // A length that is zero, negative or not finite would give no usable cell, so it
                // is refused before new_box stores it.
                if (nc::nc_error(nc_get_vara_double(ncid_, lengthvid_, bstart, bcount, box.data()),
                                 "reading netcdf box coordinates") != 0 ||
                    !positive(box)) {
                    message("Error reading box coordinates");
                    return Next::error;
                }
            }
        } else {
            Unit_line_source src(traj_unit);
            // k is not used here: the source goes on from where the unit stands. The box is asked
            // for only in a periodic run.
            switch (read_text_frame(src, x, periodic ? &box : nullptr)) {
            case Frame_read::read:
                break;
            case Frame_read::ended:
                return Next::ended;
            case Frame_read::coord_error:
                message("Error reading trajectory coordinates");
                return Next::error;
            case Frame_read::box_error:
                message("Error reading box coordinates");
                return Next::error;
            }
        }
        // Done once the frame's coordinates are in place and before the position check, so that
        // the check covers its result too.
        if (fr_ptr.numextra > 0)
            local_to_global(x.data(), xx, ix);
        if (periodic)
            new_box(box);
        // A frame meets the checks of the starting positions before the pair list sees it (the
        // LES build's copies of an atom may share a point where they never meet).
        if (!value_checks::run_positions_usable(out, x, natom, pimd_vars::ipimd > 0))
            return Next::error;
        // Counted after all checks have passed, so close can name the last good frame and the one
        // that failed.
        ++frames_read_;
        return Next::frame;
    }

    // The closing lines; done as the Part's flag rules say.
    // A file cut short or a frame that could not be read ends with the reason as the log's last
    // paragraph, not as a complete run.
    void close(Next last, std::int32_t& done) {
        // A regular end sets done to 1 for trajene and to the master flag for trajmd. Otherwise
        // done is 0 and the reason follows a blank line. If frame 5 fails, frames_read_ is 4, and
        // the message names frame 5 as unreadable and 4 as the last one done.
        const std::string name(fio::inptraj.trimmed());
        if (last == Next::ended && declared_ < 0) {
            message("Trajectory file ended");
            done = md_ ? extra_logical.master : 1;
            message("Trajene complete.");
        } else {
            done = 0;
            units::write_line(out, "");
            if (last == Next::ended)
                message("Error: trajectory '" + name + "' is cut short: its header lists " +
                        std::to_string(declared_) +
                        " frames, the file holds them whole up to frame " +
                        std::to_string(nframes_) + "; stopped after frame " +
                        std::to_string(frames_read_) + ".");
            else
                message("Error: trajectory '" + name + "': frame " +
                        std::to_string(frames_read_ + 1) +
                        " could not be read; stopped after frame " + std::to_string(frames_read_) +
                        ".");
        }
        // The text unit is tested first because closing applies only to a unit that is still open.
        if (netcdf_)
            nc::nc_close(ncid_);
        else if (units::is_open(traj_unit))
            units::close(traj_unit);
    }

    void message(const std::string& text) const { units::write_line(out, tag_ + ": " + text); }

private:
    // Catches NaN and infinities, which would otherwise spread through the energies.
    static bool finite(std::span<const double> v) {
        for (const double c : v)
            if (!std::isfinite(c))
                return false;
        return true;
    }
    // NaN fails the isfinite test, so it counts as not positive.
    static bool positive(const std::array<double, 3>& b) {
        for (const double l : b)
            if (!(std::isfinite(l) && l > 0.0))
                return false;
        return true;
    }

    // A changed box: the cell follows; a grid it would need is reported, the old one kept.
    void new_box(const std::array<double, 3>& box) {
        // The old box is copied before boxr is overwritten, since the comparison below needs it.
        const std::array<double, 3> old = boxr.box;
        for (int k = 0; k < 3; ++k)
            boxr.box[k] = box[k];
        // An exact comparison: an unchanged box skips the cell and grid work, while the smallest
        // difference triggers it.
        if (box == old)
            return;
        auto& uc = ewald::unitcell;
        // Frames supply lengths only; the angles stay those already held in the unit cell.
        ewald::fill_ucell(box[0], box[1], box[2], uc.alpha, uc.beta, uc.gamma);
        std::int32_t s1 = 0, s2 = 0, s3 = 0;
        // The first grid size is found for half the length and then doubled, which makes it even:
        // a result of 32 gives 64. The other two are taken directly from b and c.
        ewald::compute_nfft((1.0 + uc.a) * 0.5, s1);
        s1 *= 2;
        ewald::compute_nfft(uc.b, s2);
        ewald::compute_nfft(uc.c, s3);
        const auto& g = ewald::pme_size;
        // The sizes are compared and logged but not stored, so later frames are still measured
        // against the grid in pme_size.
        if (s1 != g.nfft1 || s2 != g.nfft2 || s3 != g.nfft3) {
            units::write_line(out, tag_ + " WARNING: nfft size would change with this box!");
            units::write(out, "(a,3i6)", {tag_ + ": New NFFTs: ", s1, s2, s3});
        }
    }

    std::string tag_;
    bool md_;
    bool netcdf_ = false, title_missing_ = false;
    int frames_read_ = 0, declared_ = -1; // declared_: the header's count of a file cut short
    int ncid_ = -1, nframes_ = 0, natom_ = 0, coordvid_ = -1, velocityvid_ = -1, timevid_ = -1,
        lengthvid_ = -1, anglevid_ = -1;
};

// Length of the coordinate, velocity and force vectors: three per atom plus the iscale extra
// variables, with a negative iscale counted as none. 1000 atoms and iscale = 2 give 3002.
std::size_t variables() {
    return 3 * static_cast<std::size_t>(mm::memory.natom) +
           static_cast<std::size_t>(std::max(restraints::nmr1.iscale, 0));
}

} // namespace

// Minimises each frame in place, starting from the coordinates that read has just stored. ener
// holds the result of the last minimised frame on return, and qsetup is carried from frame to
// frame.
void trajene(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, state::State_rec& ener,
             std::int32_t& done, std::int32_t& qsetup) {
    Input in("TRAJENE", false);
    if (!in.open()) {
        done = 0;
        return;
    }
    const auto& m = mm::memory;
    const bool formatted = fio::ioutfm <= 0;
    const std::size_t n = variables();
    const std::span<double> x(mm::coordinate.data(), n), f(mm::frc.data(), n);
    // Work space for the minimiser inside xx, running from the velocity offset up to the
    // old-velocity offset. The offsets count from 1, hence the - 1.
    const std::span<double> w(xx + m.velocity_off - 1,
                              static_cast<std::size_t>(m.velocity_old_off - m.velocity_off));
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(m.natom) + 2);
    // These pointers and the views above are built once and used for all frames, so the arrays
    // behind them must not be moved while the loop runs.
    const Min_constraints constraints{ix + m.iibh - 1,    ix + m.ijbh - 1,        mm::conp.data(),
                                      mm::massinv.data(), mm::belly_group.data(), skip.data()};
    const Min_work work{xx, ix, ih, ipairs};
    const std::size_t n3 = 3 * static_cast<std::size_t>(m.natom);
    Next next = Next::frame;
    for (int k = 1;; ++k) {
        next = in.read(k, xx, ix);
        if (next != Next::frame)
            break;
        units::write(out, "(a,i6)", {"minimizing coord set #", k});
        // Called before the energy work, since each input frame is a new structure and not a step
        // on from the last.
        pb_new_frame();
        double rms = 0;
        bool setup = qsetup != 0;
        runmin(work, x, f, w, constraints, ener, rms, setup);
        qsetup = setup ? 1 : 0;
        units::write(out, "(a,1x,e14.8,1x,a,1x,e12.6)",
                     {"minimization completed, ENE=", ener.pot.tot, "RMS=", rms});
        // The other processes take part in the read and the minimisation but write no results, so
        // they go straight to the next frame.
        if (extra_logical.master == 0)
            continue;
        if (restraints::tmd_int.itgtmd == 1)
            units::write(out, "(a,f8.3)",
                         {"Final RMSD from reference: ", restraints::tmd_real2.current_rmsd});
        // ntwx acts as a plain on/off switch here: any value from 1 up writes each minimised
        // frame.
        if (fio::ntwx >= 1) {
            // n3 leaves out the iscale extra variables, so just atom coordinates reach the file.
            corpac(x.first(n3), 1, static_cast<std::int32_t>(n3), crd_unit, formatted);
            if (fio::ntwf != 0)
                corpac(f.first(n3), 1, static_cast<std::int32_t>(n3), frc_unit, formatted);
            // The box goes to the coordinate unit after the coordinates and before the binary
            // frame is ended, so it belongs to the same frame.
            if (boxi.ntb > 0)
                corpac(boxr.box, 1, 3, crd_unit, formatted);
            if (!formatted) {
                bintraj::end_binary_frame(crd_unit);
                // A force file of its own keeps its own frame count.
                if (fio::ntwf > 0)
                    bintraj::end_binary_frame(frc_unit);
            }
        }
    }
    in.close(next, done);
}

// Starts a separate dynamics run from each frame. Forces, old velocities, time, clambda and the
// random stream are set anew each time, so that a run does not carry on from the one before.
void trajmd(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, std::int32_t& done,
            std::int32_t& qsetup) {
    // Kept because it is written back before each run; a value changed during one run would
    // otherwise carry over to the next frame.
    const double clambda = mdr.clambda;
    // A system laid out for minimisation has no previous velocities to run dynamics with.
    if (static_cast<std::size_t>(std::max<std::int64_t>(mm::velocity_old.size(), 0)) <
        variables()) {
        units::write_line(out, " trajmd: the system is laid out for minimisation (imin = " +
                                   std::to_string(mdi.imin) +
                                   " at set-up): dynamics need the previous-velocity array");
        mexit(out, 1);
    }
    Input in("TRAJMD", true);
    if (!in.open()) {
        done = 0;
        return;
    }
    const auto& m = mm::memory;
    const std::size_t n = variables(), n3 = 3 * static_cast<std::size_t>(m.natom);
    // Work arrays for runmd, sized once from the atom count and reused for all frames.
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(m.natom) + 2);
    std::vector<double> xr(n3 + 3);
    Next next = Next::frame;
    for (int k = 1;; ++k) {
        next = in.read(k, xx, ix);
        if (next != Next::frame)
            break;
        units::write_line(out, "");
        units::write(out, "(a,i6)", {"TRAJMD: START FRAME #", k});
        pb_new_frame();
        // Clears what the previous run left behind, including the iscale extra variables that n
        // covers.
        std::fill_n(mm::frc.data(), n, 0.0);
        std::fill_n(mm::velocity_old.data(), n, 0.0);
        mdr.t = 0.0;
        std::int32_t erstop = 0;
        // From the second frame on a clock seed stands in for a seed of -1.
        if (k + 1 > 2 && orig_ig == -1)
            mdi.ig = microsec();
        // Without velocities in the file they are drawn at tempi with the seed ig. The array is
        // zeroed first so that nothing from the previous frame's run remains.
        if (!in.velocities()) {
            std::fill_n(mm::velocity.data(), n, 0.0);
            random::vxrset(mdi.ig);
            setvel(m.natom, mm::velocity.data(), mm::massinv.data(), mdr.tempi,
                   restraints::nmr1.iscale, restraints::nmr1.scalm);
            // Seeding again with ig + 1 starts the dynamics from a fixed point in the random
            // stream, however many numbers setvel used. The other branch uses the same seed: ig =
            // 10 gives 11 in both.
            random::vxrset(mdi.ig + 1);
            mdi.start_mode = 3;
            units::write(out, "(2(a,i7),a,f8.3)",
                         {"TRAJMD: Options ig=", mdi.ig, ",irest=0,ntx=1,nstlim=", mdi.nstlim,
                          ",tempi=", mdr.tempi});
        } else {
            random::vxrset(mdi.ig + 1);
            // Start mode 4 goes with velocities read from the file and mode 3 with drawn ones; the
            // log line describes them as irest=1,ntx=5 and irest=0,ntx=1.
            mdi.start_mode = 4;
            units::write(out, "(2(a,i7))",
                         {"TRAJMD: Options ig=", mdi.ig, ",irest=1,ntx=5,nstlim=", mdi.nstlim});
        }
        units::write_line(out, "");
        mdr.clambda = clambda;
        // Works directly on the shared arrays that read filled, so the next read has to wait until
        // this run is finished.
        runmd(xx, ix, ih, ipairs, mm::coordinate.data(), mm::massinv.data(), mm::mass.data(),
              mm::frc.data(), mm::velocity.data(), mm::velocity_old.data(), xr.data(),
              mm::ref_coordinate.data(), mm::conp.data(), skip.data(),
              mm::atoms_per_molecule.data(), xx + (m.molecule_mass_off - 1), erstop, qsetup);
        // A zero-step run has written its force frame already (ntwf > 0): one per input frame.
    }
    // Reached after a regular end and after a bad frame alike; next tells close which of the two
    // it was.
    in.close(next, done);
}

} // namespace kestro::trajenemod
