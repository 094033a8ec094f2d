/*
 * Reads and writes trajectories and restarts as NetCDF, fixed-column text, PDB and mol2 behind the
 * TrajIO interface, and guards the files being read or written. make_traj_io gives an unopened
 * object for a format; open_read then checks the atom count against the topology and sets nframes,
 * after which read_frame takes a frame number from 0 in whatever order the caller likes. For
 * output, open_write comes first, then write_frame for each frame, then end_write, which reports
 * what closing the file could not store. The text formats share a table of line offsets, so a
 * frame is reached by seeking to it. Methods that return an int give 0 for success, and box checks
 * and error lines go through the same few helpers. The names of files being read are kept in one
 * list for the process, against which outputs are checked.
 */
#include "traj_io.h"

#include "engine_calls.h"
#include "lib/cell_checks.h"
#include "lib/ffmt.h"
#include "lib/netcdf_conventions.h"
#include "lib/netcdf_header.h"
#include "lib/run_files.h"
#include "messages.h"

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorimax {

TrajIO::~TrajIO() = default;

// Takes the file's box from frame 0 by calling the derived class's own read_frame. An open_read
// may therefore call this only after it has set what its read_frame uses (line index, layout, box
// flags) and knows that there is a frame to read. A first frame that cannot be read makes the open
// fail.
int TrajIO::box_from_first_frame(int atoms) {
    Frame probe(atoms);
    if (read_frame(0, probe) != 0)
        return 1;
    info.SetBox(probe.BoxCrd());
    return 0;
}

// Holds the six cell values, three lengths and then three angles, to the shared rule and gives 0
// when no fault is found. No exception is made here for the zeros that stand for no box: a caller
// whose format has them sorts them out first.
int cell_refused(const std::string& what, const double* b) {
    const std::string why = kestro::cell_fault(b[0], b[1], b[2], b[3], b[4], b[5]);
    if (why.empty())
        return 0;
    // The message shows the values as they were read, for example "50, 50, 50, 90, 90, 200", so
    // that the bad one can be found in the file.
    std::string values;
    for (int k = 0; k < 6; ++k) {
        char v[32];
        std::snprintf(v, sizeof v, "%.10g", b[k]);
        values += (k == 0 ? "" : ", ") + std::string(v);
    }
    return refuse("Error: " + what + ": the box (" + values + ") " + why + ".");
}

// The reason comes from errno, so callers set errno to 0 before the stream work they report on;
// otherwise an error left by some earlier call would be named. Streams need not set errno when
// they fail, hence the general text.
std::string write_reason() {
    return errno != 0 ? std::string(std::strerror(errno)) : std::string("the write failed");
}

// Refuses values too wide for a fixed column. Writers call this for the whole frame before the
// first byte goes out, so a refused frame leaves no partial record. per_item is how many values
// make one numbered item: with 3, the value at index 7 is reported as item 7 / 3 + 1 = 3.
int fits_columns(const std::string& what, const char* item, const double* v, std::size_t n,
                 int width, int decimals, int per_item) {
    // Wide enough for the largest double in fixed notation, which has 309 digits before the point,
    // with the few decimals used here.
    char buf[400];
    for (std::size_t k = 0; k < n; ++k) {
        // The length is taken from the text as it would be printed, so rounding counts: 9999.9996
        // with 3 decimals becomes 10000.000, nine characters, and does not fit a width of 8.
        const int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, v[k]);
        if (len > width) {
            const std::string tail = "." + std::string(static_cast<std::size_t>(decimals), '9');
            // The limits are built from the column itself. For width 8 and 3 decimals they read
            // "-999.999 to 9999.999"; the negative side has one digit fewer because the sign takes
            // a column.
            const std::string range =
                "-" + std::string(static_cast<std::size_t>(width - decimals - 2), '9') + tail +
                " to " + std::string(static_cast<std::size_t>(width - decimals - 1), '9') + tail;
            std::snprintf(buf, sizeof buf, "%.10g", v[k]);
            return refuse("Error: " + what + " " + item + " " +
                          std::to_string(k / static_cast<std::size_t>(per_item) + 1) + ": " + buf +
                          " does not fit the " + std::to_string(width) +
                          " columns the format gives it (" + range +
                          "); nothing of the frame is written.");
        }
    }
    return 0;
}

namespace {
namespace vm = kestro::velmonetcdf_mod;

// Velocities in frames are in the engine's units; files hold them divided by this.
constexpr double velocity_scale = 20.455;

// The NetCDF helpers' own messages stay off while the library reports for itself.
struct Quiet_netcdf {
    // The setting is a global of the helpers, so the earlier value is kept and put back when the
    // scope is left, also when read_header leaves it by throwing.
    int saved = vm::verbose_netcdf;
    Quiet_netcdf() { vm::verbose_netcdf = 0; }
    ~Quiet_netcdf() { vm::verbose_netcdf = saved; }
};

// With the default status only the text is shown; any other status adds the library's own
// explanation in brackets.
int nc_refuse(const std::string& path, const std::string& what, int status = NC_NOERR) {
    std::string s = "Error: trajectory '" + path + "': " + what;
    if (status != NC_NOERR)
        s += std::string(" (") + nc_strerror(status) + ")";
    return refuse(s + ".");
}

// A field of fixed width read as a finite real, held to the engine's coordinate reader: the
// field lies wholly on its line (a line cut inside a value is no value) and holds a number and
// nothing else (no NUL or other byte among its digits); false when it is not one.
bool field(const std::string& line, std::size_t col, std::size_t width, double& v) {
    // This test comes before substr, which throws when the start is past the end of the line. A
    // line of 20 characters has two fields of width 8; the third needs 24 and is refused.
    if (col + width > line.size())
        return false;
    std::string t = line.substr(col, width);
    const auto b = t.find_first_not_of(' ');
    if (b == std::string::npos)
        return false;
    t = t.substr(b, t.find_last_not_of(' ') - b + 1);
    // The allowed characters shut out words strtod would accept, such as "inf", "nan" and
    // hexadecimal numbers, and also blanks inside the field. A Fortran exponent is rewritten for
    // strtod: "1.5D+03" becomes "1.5E+03" and reads as 1500.
    for (char& ch : t) {
        const bool number_char = (ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-' ||
                                 ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D';
        if (!number_char)
            return false;
        if (ch == 'd' || ch == 'D')
            ch = 'E';
    }
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    // Text made of allowed characters can still be no number. For "1.2.3" strtod stops at the
    // second point, so end falls short of the text's end; "1E999" overflows to infinity and fails
    // the second test.
    return end == t.c_str() + t.size() && std::isfinite(v);
}

// ---- NetCDF trajectory and restart ---------------------------------------------------------

class Netcdf_io : public TrajIO {
public:
    // restart chooses the one-frame layout, whose variables have no frame dimension. It decides
    // how the index arrays are built, where the box and time come from, and whether the file is
    // created at opening or at each frame.
    explicit Netcdf_io(bool restart) : restart_(restart) {}
    ~Netcdf_io() override { close(); }

    int open_read(const std::string& path, int want, const Box&) override {
        path_ = path;
        // The conventions' helpers write notes on their message unit: a private one here.
        const int status = run_engine_call("Error: trajectory '" + path + "'", [&](int unit) {
            // read_header reports by throwing, so the message unit is restored by a destructor and
            // not by a statement after the call. Without it the helpers would go on writing to a
            // unit that belongs to this call alone.
            struct Restore {
                int saved = vm::mdout;
                ~Restore() { vm::mdout = saved; }
            } restore;
            vm::mdout = unit;
            read_header(path);
        });
        if (status != 0) {
            close();
            return 1;
        }
        // read_header has filled natom from the file. A mismatch must stop here, because
        // read_frame later stores natom atoms straight into arrays sized by the caller.
        if (natom != want) {
            close();
            return nc_refuse(path, "holds " + std::to_string(natom) + " atoms, the topology " +
                                       std::to_string(want));
        }
        // A file cut short reads as its whole frames only, never as frames of zeros.
        if (!restart_) {
            // The header's frame count is compared with what the file's length can hold. With 100
            // frames listed and 60 complete, nframes becomes 60 and the open still succeeds after
            // the error line. A negative count gives no answer and leaves the header's number
            // standing.
            const auto records = kestro::netcdf_header::records(path);
            if (records.complete >= 0 && records.complete < nframes) {
                error_line("Error: trajectory '" + path + "' is cut short: its header lists " +
                           std::to_string(nframes) + " frames, the file holds them whole up to " +
                           "frame " + std::to_string(records.complete) +
                           "; the frames after it are not read.");
                nframes = static_cast<int>(records.complete);
            }
        }
        return 0;
    }

    // Throws with the reason when the file is not a readable trajectory (restart).
    void read_header(const std::string& path) {
        Quiet_netcdf quiet;
        if (vm::nc_openread(path, ncid_) != 0)
            throw std::runtime_error("cannot be opened as NetCDF");
        if (vm::nc_checkconventions(ncid_, restart_) != 0)
            throw std::runtime_error(restart_
                                         ? "not a NetCDF restart of the suite's conventions"
                                         : "not a NetCDF trajectory of the suite's conventions");
        vm::Title title;
        int velocityvid = -1, remdvid = -1, timevid = -1;
        if (restart_) {
            double t = 0.0;
            if (vm::nc_setuprestart(ncid_, title, natom, coordvid_, velocityvid, remdvid, t) != 0)
                throw std::runtime_error("no coordinates");
            // A restart has one frame and its time is read only here, so it is kept in time0_ for
            // read_frame to hand out.
            nframes = 1;
            time0_ = t;
            info.SetTime(true);
        } else {
            if (vm::nc_setupmdcrd(ncid_, title, nframes, natom, coordvid_, velocityvid, timevid,
                                  lengthvid_, anglevid_, remdvid) != 0)
                throw std::runtime_error("no coordinates");
            timevid_ = timevid;
            info.SetTime(timevid_ >= 0);
        }
        // These counts are turned into unsigned sizes in read_frame, where a negative one would
        // become enormous.
        if (natom < 0 || nframes < 0)
            throw std::runtime_error("negative atom or frame count");
        velvid_ = velocityvid;
        frcvid_ = vm::getvarinfo(ncid_, "forces");
        // The factor read_frame multiplies velocities by. It stays 1 when the file gives no
        // scale_factor or one that is not finite.
        vscale_ = 1.0;
        if (velvid_ >= 0) {
            double sc = 1.0;
            if (nc_get_att_double(ncid_, velvid_, "scale_factor", &sc) == NC_NOERR &&
                std::isfinite(sc))
                vscale_ = sc;
        }
        info.SetVelocity(velvid_ >= 0);
        info.SetForce(frcvid_ >= 0);
        double a, b, c, al, be, ga;
        // A restart's box is read once, into box_, and the variable numbers are then put back to
        // -1. A restart without cell variables, or whose cell cannot be read, opens as a system
        // without a box; a cell that is read but does not hold up fails the open.
        if (restart_) {
            lengthvid_ = vm::getvarinfo(ncid_, "cell_lengths");
            anglevid_ = vm::getvarinfo(ncid_, "cell_angles");
            if (lengthvid_ >= 0 && anglevid_ >= 0 &&
                vm::nc_readrestartbox(ncid_, a, b, c, al, be, ga) == 0 &&
                (file_cell_refused(a, b, c, al, be, ga) ||
                 box_.SetupFromXyzAbg(a, b, c, al, be, ga) != 0))
                throw std::runtime_error("its box is not a cell");
            lengthvid_ = anglevid_ = -1;
        } else if (lengthvid_ >= 0 && nframes > 0) {
            // nc_readtrajbox counts frames from 1. The first box only describes the file in info;
            // read_frame reads the box of each frame for itself. If the read fails here the open
            // goes on, and read_frame refuses the frame when it is asked for.
            if (vm::nc_readtrajbox(ncid_, a, b, c, al, be, ga, 1) == 0 &&
                (file_cell_refused(a, b, c, al, be, ga) ||
                 box_.SetupFromXyzAbg(a, b, c, al, be, ga) != 0))
                throw std::runtime_error("its first box is not a cell");
        }
        info.SetBox(box_);
    }

    // A box the engine would refuse; the refusal is written. No box (a of 0) passes; a negative
    // or non-finite a is refused.
    bool file_cell_refused(double a, double b, double c, double al, double be, double ga) const {
        const double cell[6] = {a, b, c, al, be, ga};
        return a != 0 && cell_refused("trajectory '" + path_ + "'", cell) != 0;
    }

    // The caller must pass a frame with room for natom atoms, and i must be below nframes, since
    // the library writes 3 * natom doubles directly into the frame's arrays.
    int read_frame(int i, Frame& f) override {
        const std::size_t n = static_cast<std::size_t>(natom);
        // Trajectory variables are indexed by frame, atom and axis, restart variables by atom and
        // axis. Frame 4 of 100 atoms uses start {4, 0, 0} and count {1, 100, 3}; a restart skips
        // the first element of both arrays and so uses {0, 0} and {100, 3}.
        const std::size_t s3[3] = {static_cast<std::size_t>(i), 0, 0}, c3[3] = {1, n, 3};
        const std::size_t* start = restart_ ? s3 + 1 : s3;
        const std::size_t* count = restart_ ? c3 + 1 : c3;
        int st = nc_get_vara_double(ncid_, coordvid_, start, count, f.xAddress());
        if (st != NC_NOERR)
            return nc_refuse(path_, "frame " + std::to_string(i + 1) + " coordinates", st);
        // The flag is written for files without velocities too, so a frame object used again does
        // not keep the flag of an earlier file. Forces are handled the same way below.
        f.SetHasVelocity(velvid_ >= 0);
        if (velvid_ >= 0) {
            st = nc_get_vara_double(ncid_, velvid_, start, count, f.vAddress());
            if (st != NC_NOERR)
                return nc_refuse(path_, "frame " + std::to_string(i + 1) + " velocities", st);
            for (int k = 0; k < f.size(); ++k)
                f.vAddress()[k] *= vscale_;
        }
        f.SetHasForce(frcvid_ >= 0);
        if (frcvid_ >= 0) {
            st = nc_get_vara_double(ncid_, frcvid_, start, count, f.fAddress());
            if (st != NC_NOERR)
                return nc_refuse(path_, "frame " + std::to_string(i + 1) + " forces", st);
        }
        // A trajectory without a time variable gives time0_, which stays 0 for trajectories. A
        // time that cannot be read also becomes 0 and does not fail the frame, unlike coordinates,
        // velocities, forces or the box.
        double t = time0_;
        if (!restart_ && timevid_ >= 0) {
            const std::size_t at = static_cast<std::size_t>(i);
            if (nc_get_var1_double(ncid_, timevid_, &at, &t) != NC_NOERR)
                t = 0.0;
        }
        f.SetTime(t);
        if (!restart_ && lengthvid_ >= 0) {
            double a, b, c, al, be, ga;
            Quiet_netcdf quiet;
            if (vm::nc_readtrajbox(ncid_, a, b, c, al, be, ga, i + 1) != 0)
                return nc_refuse(path_, "frame " + std::to_string(i + 1) + " box");
            Box box;
            if (file_cell_refused(a, b, c, al, be, ga) ||
                box.SetupFromXyzAbg(a, b, c, al, be, ga) != 0)
                return 1;
            f.SetBox(box);
        } else {
            // Here box_ is the restart's own box, or the empty box of a trajectory without cell
            // variables. Setting it in both cases removes the box a reused frame had before.
            f.SetBox(box_);
        }
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo& ci,
                   const std::string& title) override {
        path_ = path;
        // Kept apart because create needs the atom count again whenever the file is made anew from
        // write_frame.
        top_atoms_ = top.Natom();
        info = ci;
        title_ = title;
        if (!restart_)
            return create(path, ci);
        return 0; // a restart is made at each frame: it holds the frame written last
    }

    int write_frame(const Frame& f) override {
        if (f.Natom() != top_atoms_)
            return nc_refuse(shown(path_), "a frame of " + std::to_string(f.Natom()) +
                                               " atoms cannot be written for " +
                                               std::to_string(top_atoms_) + " atoms");
        // Each restart frame makes a new file. Velocities and forces are included only if they
        // were asked for at opening and this frame has them. close() matters after a frame that
        // failed, whose file is still open.
        if (restart_) {
            close();
            CoordinateInfo ci = info;
            ci.SetVelocity(info.HasVel() && f.HasVelocity());
            ci.SetForce(info.HasForce() && f.HasForce());
            ci.SetBox(f.BoxCrd());
            if (create(path_, ci) != 0)
                return 1;
        } else if (written_ == 0 && lengthvid_ < 0 && f.BoxCrd().HasBox()) {
            // Opened without a box (a topology without one), the file is made again, still
            // empty, with the box of its first frame: the frames keep their boxes.
            close();
            CoordinateInfo ci = info;
            ci.SetBox(f.BoxCrd());
            if (create(path_, ci) != 0)
                return 1;
            info = ci;
        }
        const std::size_t n = static_cast<std::size_t>(f.Natom());
        // written_ is the frame's index in a trajectory. In a restart it stays 0 and is skipped
        // together with the frame dimension.
        const std::size_t s3[3] = {static_cast<std::size_t>(written_), 0, 0}, c3[3] = {1, n, 3};
        const std::size_t* start = restart_ ? s3 + 1 : s3;
        const std::size_t* count = restart_ ? c3 + 1 : c3;
        // From here on each step runs only while st is still NC_NOERR, so the status reported at
        // the end is that of the first step that failed.
        int st = nc_put_vara_double(ncid_, coordvid_, start, count, f.xAddress());
        if (st == NC_NOERR && velvid_ >= 0) {
            // The velocities are scaled in a copy because the frame is const: 20.455 in the frame
            // is stored as 1. When the frame has none, the coordinates only supply a range of the
            // right length, and each value is overwritten with 0.
            std::vector<double> v(f.vAddress() != nullptr ? f.vAddress() : f.xAddress(),
                                  (f.vAddress() != nullptr ? f.vAddress() : f.xAddress()) + 3 * n);
            for (double& x : v)
                x = f.HasVelocity() ? x / velocity_scale : 0.0;
            st = nc_put_vara_double(ncid_, velvid_, start, count, v.data());
        }
        // A frame without forces leaves its record of the forces variable unwritten; no zeros are
        // put there, unlike for velocities.
        if (st == NC_NOERR && frcvid_ >= 0 && f.HasForce())
            st = nc_put_vara_double(ncid_, frcvid_, start, count, f.fAddress());
        if (st == NC_NOERR && timevid_ >= 0) {
            // The time variable has one dimension, so the library takes only s3[0], the frame
            // number, from the array.
            const double t = f.Time();
            st = restart_ ? nc_put_var_double(ncid_, timevid_, &t)
                          : nc_put_var1_double(ncid_, timevid_, s3, &t);
        }
        // The box array holds three lengths followed by three angles, hence b for the first
        // variable and b + 3 for the second.
        if (st == NC_NOERR && lengthvid_ >= 0) {
            const std::size_t sb[2] = {static_cast<std::size_t>(written_), 0}, cb[2] = {1, 3};
            const double* b = f.BoxCrd().XyzPtr();
            st = restart_ ? nc_put_var_double(ncid_, lengthvid_, b)
                          : nc_put_vara_double(ncid_, lengthvid_, sb, cb, b);
            if (st == NC_NOERR)
                st = restart_ ? nc_put_var_double(ncid_, anglevid_, b + 3)
                              : nc_put_vara_double(ncid_, anglevid_, sb, cb, b + 3);
        }
        // Hands the frame to the file at once, so that a run stopped later leaves the frames
        // before it readable.
        if (st == NC_NOERR)
            st = nc_sync(ncid_);
        if (st != NC_NOERR)
            return nc_refuse(shown(path_), "frame " + std::to_string(written_ + 1) + " not written",
                             st);
        // A frame counts only after all of it was stored. After a failure written_ is unchanged,
        // and the next frame goes to the same index. A restart is closed at once, which makes the
        // file complete between frames.
        if (!restart_)
            ++written_;
        else
            close();
        return 0;
    }

    // Ends use of the file without reporting; it may be called again, since -1 marks that nothing
    // is open. A writer that must know whether the last data were stored calls end_write instead.
    void close() override {
        if (ncid_ >= 0) {
            nc_close(ncid_);
            ncid_ = -1;
        }
    }

    int end_write() override {
        if (ncid_ < 0)
            return 0;
        const int st = nc_close(ncid_);
        // Cleared even when closing failed, so that the destructor does not close the same number
        // a second time.
        ncid_ = -1;
        return st == NC_NOERR ? 0 : nc_refuse(shown(path_), "not closed", st);
    }

private:
    int create(const std::string& path, const CoordinateInfo& ci) {
        Quiet_netcdf quiet;
        int remd = -1, framedid = -1;
        // create can run more than once for one object, so the variable numbers of the earlier
        // file are dropped first.
        velvid_ = frcvid_ = lengthvid_ = anglevid_ = timevid_ = -1;
        // Refused before the library, which removes a file its create fails on.
        if (const std::string why = vm::cannot_overwrite(path); !why.empty())
            return nc_refuse(shown(path), "cannot be created: " + why);
        if (vm::nc_create(path, 'R', restart_, top_atoms_, true, ci.HasVel(), ci.HasBox(), false,
                          true, ci.HasForce(), title_, ncid_, timevid_, coordvid_, velvid_, frcvid_,
                          lengthvid_, anglevid_, remd, &framedid) != 0) {
            ncid_ = -1;
            return nc_refuse(shown(path), "cannot be created");
        }
        // The other methods decide what to write by testing these numbers for -1, so a part that
        // was not asked for has to end up as -1 whatever the library call left there.
        if (!ci.HasVel())
            velvid_ = -1;
        if (!ci.HasForce())
            frcvid_ = -1;
        if (!ci.HasBox())
            lengthvid_ = anglevid_ = -1;
        return 0;
    }

    bool restart_;
    std::string path_;
    std::string title_;
    int ncid_ = -1;
    // Variable numbers in the open file; -1 means that the file does not have that variable.
    int coordvid_ = -1, velvid_ = -1, frcvid_ = -1, timevid_ = -1, lengthvid_ = -1, anglevid_ = -1;
    double vscale_ = 1.0;
    double time0_ = 0.0;
    Box box_;
    int top_atoms_ = 0;
    // Frames stored so far, and so the index of the next one in a trajectory.
    int written_ = 0;
};

// ---- Text files: a line index for reading frames on demand -------------------------------

class Text_io : public TrajIO {
public:
    ~Text_io() override { close(); }
    void close() override {
        if (out_.is_open())
            finish();
        out_.close();
        in_.close();
    }
    int end_write() override {
        errno = 0;
        in_.close();
        if (!out_.is_open())
            return 0;
        // finish() has to run while the stream is open, as it may add a last record such as a PDB
        // file's END. A stream keeps its failed state, so the test after closing also finds a
        // write that failed earlier.
        finish();
        out_.close();
        if (out_.fail())
            return refuse("Error: trajectory '" + shown(path_) +
                          "' could not be written: " + write_reason() + ".");
        return 0;
    }

protected:
    // Offsets of every line start; false when the file cannot be read.
    bool index_lines(const std::string& path) {
        // Records where each line starts: for "ab\ncd\n" the offsets are 0 and 3. The file is
        // opened in binary so that these are true byte positions. A last line without a newline is
        // indexed before tellg returns -1 and ends the loop, and the state is cleared because a
        // failed stream would refuse the later seeks.
        path_ = path;
        in_.open(path, std::ios::binary);
        if (!in_)
            return false;
        offsets_.clear();
        std::string line;
        std::streamoff at = 0;
        while (std::getline(in_, line)) {
            offsets_.push_back(at);
            at = in_.tellg();
            if (at < 0)
                break;
        }
        in_.clear();
        return true;
    }
    std::string line_at(std::size_t k) {
        // Line numbers count from 0. A number past the end gives an empty string, the same as a
        // blank line, so a caller that must tell the two apart compares with offsets_.size().
        std::string line;
        if (k >= offsets_.size())
            return line;
        in_.clear();
        in_.seekg(offsets_[k]);
        std::getline(in_, line);
        // The file is read in binary, so lines ending in CR LF still carry the CR, which would
        // otherwise become part of the last field or word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // Creates (replaces) the output: 0, or 1 with an error line naming it a `kind`.
    int create(const std::string& path, const char* kind) {
        errno = 0;
        out_.open(path, std::ios::trunc);
        path_ = path;
        if (!out_)
            return refuse(std::string("Error: ") + kind + " '" + shown(path) +
                          "' cannot be created: " + write_reason() + ".");
        return 0;
    }
    // The error line of a frame the stream could not take.
    int not_written(const char* kind) {
        return refuse(std::string("Error: ") + kind + " '" + shown(path_) +
                      "': the frame could not be written: " + write_reason() + ".");
    }
    int bad_line(std::size_t k, const std::string& what) {
        return refuse("Error: trajectory '" + path_ + "' line " + std::to_string(k + 1) + ": " +
                      what + ".");
    }
    // A hook for a record that closes the whole file. It is called just before the output is
    // closed; formats without such a record keep this empty one.
    virtual void finish() {}
    // Reads `count` values of `width` columns each from lines starting at `line`; returns the
    // line after the last one read, or -1 (error line written).
    long read_values(std::size_t line, std::size_t per_line, std::size_t width, std::size_t count,
                     double* out) {
        // k runs over the values and c over the columns of a line. Twelve values at 10 a line take
        // ten from the first line and two from the second; what follows them on that line is
        // ignored. The next call starts on a new line, as a box or velocity block does.
        std::size_t k = 0;
        while (k < count) {
            if (line >= offsets_.size()) {
                bad_line(line, "the file ends inside a frame");
                return -1;
            }
            const std::string l = line_at(line);
            for (std::size_t c = 0; c < per_line && k < count; ++c, ++k)
                if (!field(l, c * width, width, out[k])) {
                    bad_line(line, "value " + std::to_string(c + 1) + " is not a number");
                    return -1;
                }
            ++line;
        }
        return static_cast<long>(line);
    }

    std::string path_;
    std::ifstream in_;
    std::ofstream out_;
    // Byte offset of each line's start; the index is the line number from 0.
    std::vector<std::streamoff> offsets_;
};

void write_text(std::ofstream& out, std::string_view fmt, const double* v, std::size_t n) {
    // All values go through one repeated format: 12 values under (10F8.3) make a line of ten and a
    // line of two, the layout read_values expects.
    std::vector<kestro::ffmt::Arg> args(v, v + n);
    out << kestro::ffmt::format(fmt, args) << '\n';
}

// Title, then per frame 3N values in 10F8.3 records and a 3F8.3 box record with a box.
class Text_traj_io : public Text_io {
public:
    int open_read(const std::string& path, int want, const Box& top_box) override {
        if (!index_lines(path))
            return refuse("Error: trajectory '" + path + "' cannot be read.");
        natom = want;
        // The file itself does not say whether frames carry a box line, so the topology decides,
        // and it also supplies the angles, because only lengths are stored.
        const bool box = top_box.HasBox();
        box_ = box;
        if (box)
            for (int k = 0; k < 3; ++k)
                angles_[k] = top_box[3 + k];
        // Lines a frame takes, with the coordinate lines rounded up: 7 atoms are 21 values, (21 +
        // 9) / 10 = 3 lines, and 4 with a box. A file of 41 lines then has 40 after the title and
        // holds 10 frames.
        const std::size_t per = (3 * static_cast<std::size_t>(want) + 9) / 10 + (box ? 1 : 0);
        const std::size_t body = offsets_.empty() ? 0 : offsets_.size() - 1;
        // per is 0 only for no atoms and no box, and is tested first because the remainder would
        // divide by it. A wrong guess about the box or the atom count usually shows here as a
        // remainder.
        if (per == 0 || body % per != 0)
            return refuse("Error: trajectory '" + path + "': " + std::to_string(body) +
                          " lines after the title are not whole frames of " + std::to_string(want) +
                          " atoms (" + std::to_string(per) + " lines each).");
        lines_per_frame_ = per;
        nframes = static_cast<int>(body / per);
        if (box && nframes > 0 && box_from_first_frame(want) != 0)
            return 1;
        return 0;
    }

    int read_frame(int i, Frame& f) override {
        // The 1 skips the title. With 4 lines a frame, frame 2 starts at index 9, the tenth line
        // of the file.
        const std::size_t first = 1 + static_cast<std::size_t>(i) * lines_per_frame_;
        const long next =
            read_values(first, 10, 8, static_cast<std::size_t>(f.size()), f.xAddress());
        if (next < 0)
            return 1;
        if (box_) {
            double b[3];
            if (read_values(static_cast<std::size_t>(next), 3, 8, 3, b) < 0)
                return 1;
            Box box;
            // Angles are not in the file: they are the topology's.
            const double cell[6] = {b[0], b[1], b[2], angles_[0], angles_[1], angles_[2]};
            if ((b[0] > 0 &&
                 cell_refused("trajectory '" + path_ + "' line " + std::to_string(next + 1),
                              cell) != 0) ||
                box.SetupFromXyzAbg(b[0], b[1], b[2], angles_[0], angles_[1], angles_[2]) != 0)
                return bad_line(static_cast<std::size_t>(next), "the box is not a cell");
            f.SetBox(box);
        }
        f.SetHasVelocity(false);
        f.SetHasForce(false);
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo& ci,
                   const std::string& title) override {
        if (create(path, "trajectory") != 0)
            return 1;
        natom = top.Natom();
        box_ = ci.HasBox() || top.ParmBox().HasBox();
        written_any_ = false;
        out_ << title.substr(0, 80) << '\n';
        return out_ ? 0 : 1;
    }

    int write_frame(const Frame& f) override {
        // Opened without a box, the frames keep theirs from the first on.
        const bool box = box_ || (!written_any_ && f.BoxCrd().HasBox());
        const std::string what = "trajectory '" + shown(path_) + "'";
        if (fits_columns(what, "atom", f.xAddress(), static_cast<std::size_t>(f.size()), 8, 3) !=
                0 ||
            (box && fits_columns(what, "box length", f.BoxCrd().XyzPtr(), 3, 8, 3, 1) != 0))
            return 1;
        // The layout is fixed only after the frame has passed the column checks, so a refused
        // first frame settles nothing. Once box_ is set, later frames get a box line too, because
        // open_read finds frames by dividing the file into equal numbers of lines.
        box_ = box;
        written_any_ = true;
        errno = 0;
        write_text(out_, "(10F8.3)", f.xAddress(), static_cast<std::size_t>(f.size()));
        if (box_)
            write_text(out_, "(3F8.3)", f.BoxCrd().XyzPtr(), 3);
        out_.flush();
        if (!out_)
            return not_written("trajectory");
        return 0;
    }

private:
    bool box_ = false;
    bool written_any_ = false;
    std::size_t lines_per_frame_ = 1;
    double angles_[3] = {0.0, 0.0, 0.0};
};

// Title; atom count and time; 6F12.7 coordinates, velocities when present, box when present.
class Text_restart_io : public Text_io {
public:
    int open_read(const std::string& path, int want, const Box&) override {
        if (!index_lines(path))
            return refuse("Error: restart '" + path + "' cannot be read.");
        if (offsets_.size() < 2)
            return refuse("Error: restart '" + path + "' has no count line.");
        // The second line holds the atom count and, optionally, a time. strtol leaves end just
        // behind the count and strtod goes on from there; when no finite number follows, the time
        // is 0.
        const std::string l = line_at(1);
        char* end = nullptr;
        const long n = std::strtol(l.c_str(), &end, 10);
        if (end == l.c_str() || n < 0)
            return bad_line(1, "the atom count is not a number");
        time_ = 0.0;
        if (end != nullptr) {
            char* e2 = nullptr;
            const double t = std::strtod(end, &e2);
            if (e2 != end && std::isfinite(t))
                time_ = t;
        }
        if (n != want)
            return refuse("Error: restart '" + path + "' holds " + std::to_string(n) +
                          " atoms, the topology " + std::to_string(want) + ".");
        natom = want;
        // Values after the count line decide what is there: coordinates, velocities, box.
        std::size_t values = 0;
        // Only whole numeric fields are counted; on each line counting stops at the first field
        // that is not one, and goes on with the next line.
        for (std::size_t k = 2; k < offsets_.size(); ++k) {
            const std::string s = line_at(k);
            double v;
            for (std::size_t c = 0; c < 6 && field(s, c * 12, 12, v); ++c)
                ++values;
        }
        const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
        // The number of values alone tells what follows the coordinates. For 100 atoms, 306 values
        // are coordinates and a box, 606 are coordinates, velocities and a box. Very small systems
        // are ambiguous: for 2 atoms, 12 values could be coordinates with a box or with
        // velocities, and this rule takes them as velocities.
        has_vel_ = values >= 2 * n3 && values <= 2 * n3 + 6 && natom > 0;
        // With fewer values than coordinates this unsigned difference wraps round, which is why
        // the next test looks at values < n3 before it uses rest.
        const std::size_t rest = values - (has_vel_ ? 2 * n3 : n3);
        if (values < n3 || (rest != 0 && rest != 3 && rest != 6))
            return refuse("Error: restart '" + path + "': " + std::to_string(values) +
                          " values do not make coordinates of " + std::to_string(natom) +
                          " atoms with velocities and a box.");
        // Set before box_from_first_frame, whose call of read_frame depends on both has_vel_ and
        // box_values_.
        box_values_ = rest;
        nframes = 1;
        info.SetVelocity(has_vel_);
        info.SetTime(true);
        if (box_values_ > 0 && box_from_first_frame(natom) != 0)
            return 1;
        return 0;
    }

    // The frame number is not used, as the file holds one frame. Blocks start on new lines: for 3
    // atoms the coordinates are at line indexes 2 and 3, the velocities at 4 and 5, and the box at
    // 6.
    int read_frame(int, Frame& f) override {
        long next = read_values(2, 6, 12, static_cast<std::size_t>(f.size()), f.xAddress());
        if (next < 0)
            return 1;
        f.SetHasVelocity(has_vel_);
        if (has_vel_) {
            next = read_values(static_cast<std::size_t>(next), 6, 12,
                               static_cast<std::size_t>(f.size()), f.vAddress());
            if (next < 0)
                return 1;
        }
        f.SetHasForce(false);
        if (box_values_ > 0) {
            // A box line of three values gives lengths only; the right angles set here then
            // remain.
            double b[6] = {0, 0, 0, 90, 90, 90};
            if (read_values(static_cast<std::size_t>(next), 6, 12, box_values_, b) < 0)
                return 1;
            Box box;
            // A box of a = 0 is none; any other, negative or not a number, is held to the rule.
            if (b[0] != 0 &&
                cell_refused("restart '" + path_ + "' line " + std::to_string(next + 1), b) != 0)
                return 1;
            if (box.SetupFromXyzAbg(b) != 0)
                return bad_line(static_cast<std::size_t>(next), "the box is not a cell");
            f.SetBox(box);
        }
        f.SetTime(time_);
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo& ci,
                   const std::string& title) override {
        path_ = path;
        natom = top.Natom();
        info = ci;
        title_ = title;
        return 0; // each frame replaces the file
    }

    int write_frame(const Frame& f) override {
        const std::string what = "restart '" + shown(path_) + "'";
        const std::size_t n = static_cast<std::size_t>(f.size());
        // The checks must all come before the file is opened, because opening it truncates it and
        // would destroy the restart written before.
        if (fits_columns(what, "atom", f.xAddress(), n, 12, 7) != 0 ||
            (info.HasVel() && f.HasVelocity() &&
             fits_columns(what, "velocity of atom", f.vAddress(), n, 12, 7) != 0) ||
            (f.BoxCrd().HasBox() &&
             fits_columns(what, "box value", f.BoxCrd().XyzPtr(), 6, 12, 7, 1) != 0))
            return 1;
        errno = 0;
        std::ofstream out(path_, std::ios::trunc);
        if (!out)
            return refuse("Error: restart '" + shown(path_) +
                          "' cannot be created: " + write_reason() + ".");
        out << title_.substr(0, 80) << '\n';
        const kestro::ffmt::Arg head[2] = {f.Natom(), f.Time()};
        // From 100000 atoms on the count needs six digits. The reader takes the count as a free
        // number, so both widths read back alike.
        out << kestro::ffmt::format(f.Natom() > 99999 ? "(I6,E15.7)" : "(I5,E15.7)", head) << '\n';
        write_text(out, "(6F12.7)", f.xAddress(), static_cast<std::size_t>(f.size()));
        if (info.HasVel() && f.HasVelocity())
            write_text(out, "(6F12.7)", f.vAddress(), static_cast<std::size_t>(f.size()));
        if (f.BoxCrd().HasBox())
            write_text(out, "(6F12.7)", f.BoxCrd().XyzPtr(), 6);
        // Closing flushes the buffer, so an error that shows only then is still caught by the test
        // that follows.
        out.close();
        if (!out)
            return refuse("Error: restart '" + shown(path_) +
                          "': the frame could not be written: " + write_reason() + ".");
        return 0;
    }

private:
    double time_ = 0.0;
    bool has_vel_ = false;
    std::size_t box_values_ = 0;
    std::string title_;
};

// ATOM/HETATM records (coordinates in columns 31-54), CRYST1 for the cell, frames separated by
// ENDMDL or END.
class Pdb_io : public Text_io {
public:
    int open_read(const std::string& path, int want, const Box&) override {
        if (!index_lines(path))
            return refuse("Error: PDB file '" + path + "' cannot be read.");
        natom = want;
        frames_.clear();
        std::size_t count = 0, first = 0;
        // Each frame is a range of lines, closed by ENDMDL, END or the last line of the file once
        // atoms have been counted. The END after a final ENDMDL finds a count of 0 and adds no
        // frame. Lines ahead of the first atom, such as the title and CRYST1, belong to the range
        // of the frame that follows them.
        for (std::size_t k = 0; k < offsets_.size(); ++k) {
            const std::string l = line_at(k);
            const bool atom = l.rfind("ATOM  ", 0) == 0 || l.rfind("HETATM", 0) == 0;
            if (atom)
                ++count;
            if ((l.rfind("ENDMDL", 0) == 0 || l.rfind("END", 0) == 0 || k + 1 == offsets_.size()) &&
                count > 0) {
                if (count != static_cast<std::size_t>(want))
                    return refuse("Error: PDB file '" + path + "' model " +
                                  std::to_string(frames_.size() + 1) + " holds " +
                                  std::to_string(count) + " atoms, the topology " +
                                  std::to_string(want) + ".");
                frames_.push_back({first, k});
                first = k + 1;
                count = 0;
            }
            // Only the first CRYST1 of the file is remembered; it gives the box for info and the
            // default for frames without a record of their own.
            if (l.rfind("CRYST1", 0) == 0 && cryst_ < 0)
                cryst_ = static_cast<long>(k);
        }
        nframes = static_cast<int>(frames_.size());
        if (cryst_ >= 0) {
            Box b;
            if (read_cryst(static_cast<std::size_t>(cryst_), b) != 0)
                return 1;
            info.SetBox(b);
        }
        return 0;
    }

    int read_frame(int i, Frame& f) override {
        const auto [first, last] = frames_[static_cast<std::size_t>(i)];
        int a = 0;
        // Starts from the file's first cell. A CRYST1 among this frame's own lines, ahead of its
        // last atom, replaces it for this frame only.
        Box box = info.TrajBox();
        for (std::size_t k = first; k <= last && a < f.Natom(); ++k) {
            const std::string l = line_at(k);
            if (l.rfind("CRYST1", 0) == 0 && read_cryst(k, box) != 0)
                return 1;
            if (l.rfind("ATOM  ", 0) != 0 && l.rfind("HETATM", 0) != 0)
                continue;
            // Offsets count from 0, so the first field begins at 30, which is column 31, and the
            // others at 38 and 46.
            for (int c = 0; c < 3; ++c)
                if (!field(l, 30 + 8 * static_cast<std::size_t>(c), 8, f.XYZ(a)[c]))
                    return bad_line(k, "atom coordinates are not numbers");
            ++a;
        }
        f.SetBox(box);
        f.SetHasVelocity(false);
        f.SetHasForce(false);
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo&,
                   const std::string& title) override {
        if (create(path, "PDB file") != 0)
            return 1;
        // Frames carry no names, so the topology is kept for the atom and residue names that
        // write_frame puts on each line.
        top_ = top;
        out_ << "TITLE     " << title.substr(0, 70) << '\n';
        return 0;
    }

    int write_frame(const Frame& f) override {
        char buf[128];
        const Box& b = f.BoxCrd();
        const std::string what = "PDB file '" + shown(path_) + "'";
        if (fits_columns(what, "atom", f.xAddress(), static_cast<std::size_t>(f.size()), 8, 3) !=
                0 ||
            (b.HasBox() && fits_columns(what, "box length", b.XyzPtr(), 3, 9, 3, 1) != 0))
            return 1;
        errno = 0;
        if (b.HasBox()) {
            std::snprintf(buf, sizeof buf, "CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f P 1           1",
                          b[0], b[1], b[2], b[3], b[4], b[5]);
            out_ << buf << '\n';
        }
        std::snprintf(buf, sizeof buf, "MODEL     %4d", ++model_);
        out_ << buf << '\n';
        for (int i = 0; i < f.Natom(); ++i) {
            // Atoms beyond the topology are still written, as "X" in residue "UNK"; a residue
            // index of -1 prints as number 0.
            const bool named = i < top_.Natom();
            const std::string name = named ? top_[i].Name().Truncated() : "X";
            const int r = named ? top_[i].ResNum() : -1;
            const std::string res = r >= 0 ? top_.Res(r).Name().Truncated() : "UNK";
            // Names of four characters start in column 13, shorter ones in column 14.
            const std::string col = name.size() >= 4 ? name.substr(0, 4) : " " + name;
            // The columns are fixed, so numbers that would outgrow them start again: atom 100000
            // is written as 0 and atom 100001 as 1, and residue 10000 as 0. Residue names are cut
            // to three characters.
            std::snprintf(buf, sizeof buf,
                          "ATOM  %5d %-4s %-3.3s  %4d    %8.3f%8.3f%8.3f%6.2f%6.2f",
                          (i + 1) % 100000, col.c_str(), res.c_str(), (r + 1) % 10000, f.XYZ(i)[0],
                          f.XYZ(i)[1], f.XYZ(i)[2], 1.0, 0.0);
            out_ << buf << '\n';
        }
        out_ << "ENDMDL\n";
        out_.flush();
        if (!out_)
            return not_written("PDB file");
        return 0;
    }

private:
    void finish() override { out_ << "END\n"; }
    int read_cryst(std::size_t k, Box& b) {
        const std::string l = line_at(k);
        double v[6];
        // Start and width of the six fields, the same layout that write_frame prints: three
        // lengths of 9 characters after the record name, then three angles of 7.
        const std::size_t col[6] = {6, 15, 24, 33, 40, 47}, w[6] = {9, 9, 9, 7, 7, 7};
        for (int c = 0; c < 6; ++c)
            if (!field(l, col[c], w[c], v[c]))
                return bad_line(k, "the CRYST1 record is not six numbers");
        // Lengths of zero, or of 1 A at right angles, are what writers put for no cell.
        const bool zero = v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
        const bool unit = v[0] == 1.0 && v[1] == 1.0 && v[2] == 1.0 && v[3] == 90.0 &&
                          v[4] == 90.0 && v[5] == 90.0;
        if (zero || unit) {
            // b may come in holding the file's first cell, passed by read_frame as the default, so
            // a record that means no cell has to clear it.
            b.SetNoBox();
            return 0;
        }
        if (cell_refused("PDB file '" + path_ + "' line " + std::to_string(k + 1), v) != 0)
            return 1;
        if (b.SetupFromXyzAbg(v) != 0)
            return bad_line(k, "the CRYST1 record is not a cell");
        return 0;
    }

    // First and last line index of each frame, both included.
    std::vector<std::pair<std::size_t, std::size_t>> frames_;
    // Line index of the file's first CRYST1, or -1 when there is none.
    long cryst_ = -1;
    Topology top_;
    int model_ = 0;
};

// Element symbols by atomic number (0: none), for the atom types of mol2 files.
const char* element_symbol(int z) {
    static const char* const symbols[] = {
        "Du", "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al",
        "Si", "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co",
        "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb",
        "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe"};
    // The table ends at number 54. A number outside it, such as 79 or a negative one, gives "Du"
    // and is not an error.
    return z >= 0 && z < static_cast<int>(std::size(symbols)) ? symbols[z] : "Du";
}

// Whitespace-separated words of a line.
std::vector<std::string> words_of(const std::string& line) {
    // Only blanks and tabs separate words, and runs of them count as one break; an empty or blank
    // line gives an empty list.
    std::vector<std::string> w;
    std::size_t at = 0;
    while (true) {
        const std::size_t b = line.find_first_not_of(" \t", at);
        if (b == std::string::npos)
            break;
        const std::size_t e = line.find_first_of(" \t", b);
        w.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            break;
        at = e;
    }
    return w;
}

// A whole word as a finite real; false when it is not one.
bool number_word(const std::string& w, double& v) {
    // The width is the word's own length, so the word must be a number to its last character. An
    // empty word is refused.
    return field(w, 0, w.size(), v);
}

// Tripos mol2: a frame per @<TRIPOS>MOLECULE block (its counts line: atoms, bonds, residues), its
// @<TRIPOS>ATOM lines (id, name, x, y, z, type, residue number, residue name, charge) and an
// optional @<TRIPOS>CRYSIN cell.
class Mol2_io : public Text_io {
public:
    int open_read(const std::string& path, int want, const Box&) override {
        if (!index_lines(path))
            return refuse("Error: mol2 file '" + path + "' cannot be read.");
        natom = want;
        atom_lines_.clear();
        cells_.clear();
        const std::size_t n = offsets_.size();
        for (std::size_t k = 0; k < n; ++k) {
            if (line_at(k).rfind("@<TRIPOS>MOLECULE", 0) != 0)
                continue;
            const std::string model = "molecule " + std::to_string(atom_lines_.size() + 1);
            // The counts line is two below the record header, with the molecule's name between
            // them. Near the end of the file line_at gives an empty string, and the test below
            // refuses it before counts[0] is looked at.
            const std::vector<std::string> counts = words_of(line_at(k + 2));
            double atoms = 0.0;
            // The count is read as a real, so it has to be shown to be whole and within range
            // before it is converted to an integer for the message.
            if (k + 2 >= n || counts.empty() || !number_word(counts[0], atoms) || atoms < 0 ||
                atoms != std::floor(atoms) || atoms > 1e8)
                return bad_line(k + 2, model + ": the atom count is not a whole number");
            if (atoms != want)
                return refuse("Error: mol2 file '" + path + "' " + model + " holds " +
                              std::to_string(static_cast<long>(atoms)) + " atoms, the topology " +
                              std::to_string(want) + ".");
            std::size_t a = k + 3;
            long cell = -1;
            // The search for the atoms stops at the next molecule, so a molecule without an atom
            // section cannot borrow the section of the one after it.
            while (a < n && line_at(a).rfind("@<TRIPOS>ATOM", 0) != 0) {
                if (line_at(a).rfind("@<TRIPOS>MOLECULE", 0) == 0)
                    break;
                ++a;
            }
            if (a >= n || line_at(a).rfind("@<TRIPOS>ATOM", 0) != 0)
                return bad_line(k, model + " has no @<TRIPOS>ATOM section");
            if (a + static_cast<std::size_t>(want) >= n + 1)
                return bad_line(a, model + ": the file ends inside its atoms");
            // The cell is looked for behind the atoms and before the next molecule. The index kept
            // is that of the line with the numbers, one below the record header.
            for (std::size_t c = a + 1 + static_cast<std::size_t>(want); c < n; ++c) {
                const std::string l = line_at(c);
                if (l.rfind("@<TRIPOS>MOLECULE", 0) == 0)
                    break;
                if (l.rfind("@<TRIPOS>CRYSIN", 0) == 0) {
                    cell = static_cast<long>(c + 1);
                    break;
                }
            }
            atom_lines_.push_back(a + 1);
            cells_.push_back(cell);
            // Continues behind the atom lines; the loop's own increment moves on from the last of
            // them.
            k = a + static_cast<std::size_t>(want);
        }
        // An atom section no molecule record opens would be a frame lost without a word.
        for (std::size_t k = 0, used = 0; k < n; ++k) {
            if (line_at(k).rfind("@<TRIPOS>ATOM", 0) != 0)
                continue;
            // atom_lines_ is in ascending order, so one running index is enough to match the
            // sections found here with those the first pass took. A section left over belongs to
            // no frame and fails the open.
            if (used < atom_lines_.size() && atom_lines_[used] == k + 1) {
                ++used;
                continue;
            }
            return bad_line(k, "an @<TRIPOS>ATOM section outside the molecule before it (its "
                               "@<TRIPOS>MOLECULE record is missing)");
        }
        nframes = static_cast<int>(atom_lines_.size());
        // Only the first molecule's cell describes the file in info; molecules after it may have
        // their own cell or none.
        if (nframes > 0 && cells_[0] >= 0 && box_from_first_frame(want) != 0)
            return 1;
        return 0;
    }

    int read_frame(int i, Frame& f) override {
        const std::size_t first = atom_lines_[static_cast<std::size_t>(i)];
        for (int a = 0; a < f.Natom(); ++a) {
            const std::size_t k = first + static_cast<std::size_t>(a);
            // Lines are split into words, not columns, so x, y and z are words 2 to 4 counted from
            // 0, whatever the spacing.
            const std::vector<std::string> w = words_of(line_at(k));
            if (w.size() < 6)
                return bad_line(k, "an atom line holds fewer than its id, name, x, y, z and type");
            for (int c = 0; c < 3; ++c)
                if (!number_word(w[2 + static_cast<std::size_t>(c)], f.XYZ(a)[c]))
                    return bad_line(k, "atom coordinates are not numbers");
        }
        Box box;
        const long cell = cells_[static_cast<std::size_t>(i)];
        if (cell >= 0) {
            const std::vector<std::string> w = words_of(line_at(static_cast<std::size_t>(cell)));
            double b[6];
            for (std::size_t c = 0; c < 6; ++c)
                if (w.size() < 6 || !number_word(w[c], b[c]))
                    return bad_line(static_cast<std::size_t>(cell),
                                    "the CRYSIN record is not six numbers");
            if (cell_refused("mol2 file '" + path_ + "' line " + std::to_string(cell + 1), b) !=
                    0 ||
                box.SetupFromXyzAbg(b) != 0)
                return bad_line(static_cast<std::size_t>(cell), "the CRYSIN record is not a cell");
        }
        f.SetBox(box);
        f.SetHasVelocity(false);
        f.SetHasForce(false);
        return 0;
    }

    int open_write(const std::string& path, const Topology& top, const CoordinateInfo&,
                   const std::string& title) override {
        if (create(path, "mol2 file") != 0)
            return 1;
        top_ = top;
        title_ = title.substr(0, 80);
        return 0;
    }

    int write_frame(const Frame& f) override {
        // The loop below indexes the topology with the frame's atom numbers, so the two counts
        // must agree before anything is written.
        if (f.Natom() != top_.Natom())
            return refuse("Error: mol2 file '" + shown(path_) + "': a frame of " +
                          std::to_string(f.Natom()) + " atoms cannot be written for " +
                          std::to_string(top_.Natom()) + " atoms.");
        // The two bond lists are merged, each pair is put with the lower atom first, and the whole
        // is sorted, so the order does not depend on the lists. A bond of atoms 7 and 3, counted
        // from 0, becomes (3, 7) and is printed as 4 and 8.
        std::vector<std::pair<int, int>> bonds;
        for (const auto* list : {&top_.Bonds(), &top_.BondsH()})
            for (const BondType& b : *list)
                bonds.emplace_back(std::min(b.A1(), b.A2()), std::max(b.A1(), b.A2()));
        std::sort(bonds.begin(), bonds.end());
        char buf[160];
        errno = 0;
        // An empty title is replaced by a name, so the line between the header and the counts is
        // not left blank.
        out_ << "@<TRIPOS>MOLECULE\n" << (title_.empty() ? "MOL" : title_) << '\n';
        std::snprintf(buf, sizeof buf, "%6d %6zu %6d 0 0", f.Natom(), bonds.size(), top_.Nres());
        out_ << buf << "\nSMALL\nUSER_CHARGES\n\n@<TRIPOS>ATOM\n";
        for (int i = 0; i < f.Natom(); ++i) {
            const Atom& at = top_[i];
            const int r = at.ResNum();
            const std::string res = r >= 0 ? top_.Res(r).Name().Truncated() : "UNK";
            // The widths are minimums and blanks stand between the fields, so a large coordinate
            // makes the line longer but still reads back as separate words. That is why no column
            // check is needed here.
            std::snprintf(buf, sizeof buf, "%7d %-8s %10.4f %10.4f %10.4f %-8s %5d %-8s %10.6f",
                          i + 1, at.Name().Truncated().c_str(), f.XYZ(i)[0], f.XYZ(i)[1],
                          f.XYZ(i)[2], element_symbol(at.AtomicNumber()), r + 1, res.c_str(),
                          at.Charge());
            out_ << buf << '\n';
        }
        out_ << "@<TRIPOS>BOND\n";
        for (std::size_t b = 0; b < bonds.size(); ++b) {
            std::snprintf(buf, sizeof buf, "%6zu %5d %5d 1", b + 1, bonds[b].first + 1,
                          bonds[b].second + 1);
            out_ << buf << '\n';
        }
        out_ << "@<TRIPOS>SUBSTRUCTURE\n";
        for (int r = 0; r < top_.Nres(); ++r) {
            const Residue& res = top_.Res(r);
            const std::string name = res.Name().Truncated();
            std::snprintf(buf, sizeof buf, "%6d %-8s %6d RESIDUE 1 A %-4s 1", r + 1, name.c_str(),
                          res.FirstAtom() + 1, name.c_str());
            out_ << buf << '\n';
        }
        const Box& b = f.BoxCrd();
        if (b.HasBox()) {
            std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.4f %.4f %.4f 1 1", b[0], b[1], b[2],
                          b[3], b[4], b[5]);
            out_ << "@<TRIPOS>CRYSIN\n" << buf << '\n';
        }
        out_ << '\n';
        out_.flush();
        if (!out_)
            return not_written("mol2 file");
        return 0;
    }

private:
    // For each frame, the line index of its first atom.
    std::vector<std::size_t> atom_lines_;
    // For each frame, the line index of its cell values, or -1 without a cell; it runs parallel to
    // atom_lines_.
    std::vector<long> cells_;
    Topology top_;
    std::string title_;
};
} // namespace

namespace {
// The one list of files being read, made on first use and shared by the functions below. A file
// opened twice is in it twice.
std::vector<std::string>& files_being_read() {
    static std::vector<std::string> names;
    return names;
}
} // namespace

namespace {
// As given when the working folder is the one it was read from; absolute for later changes.
std::string absolute(const std::string& path) {
    // This form of the call reports through ec and does not throw for file-system errors; when the
    // working folder cannot be found, the path stays as it was given.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}
} // namespace

// Enters the file and returns the name as stored. The caller keeps that name for done_reading,
// which compares the text exactly and would not find a relative path.
std::string reading_from(const std::string& path) {
    files_being_read().push_back(absolute(path));
    return files_being_read().back();
}

// Takes out one entry only, so a file that is being read twice stays protected until both readers
// are done. A name that is not in the list is ignored.
void done_reading(const std::string& path) {
    auto& names = files_being_read();
    const auto it = std::find(names.begin(), names.end(), path);
    if (it != names.end())
        names.erase(it);
}

// To be called before the output is opened, since opening truncates the file. The names in the
// list were made absolute when reading began, so they still point to the same files after a change
// of working folder.
int refuse_if_being_read(const std::string& path, const std::string& what) {
    std::vector<kestro::run_files::Run_file> read;
    for (const std::string& name : files_being_read())
        read.push_back({name, "trajectory being read"});
    const kestro::run_files::Run_file written[] = {{path, what}};
    const std::string why = kestro::run_files::clash(read, written, written);
    if (why.empty())
        return 0;
    return refuse("Error: " + why + "; writing it would destroy the frames still to be read.");
}

int refuse_if_unwritable(const std::string& path, const std::string& what) {
    if (const std::string kind = kestro::run_files::unwritable_kind(path); !kind.empty())
        return refuse("Error: the " + what + " \"" + path + "\" " + kind + ".");
    return 0;
}

// There are three outcomes: a file of a kind that cannot be written, or a lock that is refused,
// stops the caller; a lock that cannot be made gives only a warning and 0; otherwise the output is
// locked without a message.
int lock_output(const std::string& path, const std::string& what) {
    if (refuse_if_unwritable(path, what) != 0)
        return 1;
    const kestro::run_files::Run_file written[] = {{path, what}};
    std::string unlocked;
    if (const std::string why = kestro::run_files::lock_outputs(written, &unlocked); !why.empty())
        return refuse("Error: " + why + ".");
    if (!unlocked.empty())
        error_line("Warning: the " + what + " \"" + path + "\" is not locked (" + unlocked +
                   "): another run could write the same file.");
    return 0;
}

// Handles the results as lock_output does, but for the outputs as a whole, so no single path can
// be named in the messages.
int hold_output() {
    std::string unlocked;
    if (const std::string why = kestro::run_files::hold_outputs(&unlocked); !why.empty())
        return refuse("Error: " + why + ".");
    if (!unlocked.empty())
        error_line("Warning: an output is not locked (" + unlocked +
                   "): another run could write it under another of its names.");
    return 0;
}

// Both NetCDF formats use one class, told apart by its restart flag. A format that is not listed
// gives a null pointer, which the caller must test for before opening.
std::unique_ptr<TrajIO> make_traj_io(TrajFormatType f) {
    switch (f) {
    case VELMONETCDF:
        return std::make_unique<Netcdf_io>(false);
    case VELMORESTARTNC:
        return std::make_unique<Netcdf_io>(true);
    case VELMOTRAJ:
        return std::make_unique<Text_traj_io>();
    case VELMORESTART:
        return std::make_unique<Text_restart_io>();
    case PDBFILE:
        return std::make_unique<Pdb_io>();
    case MOL2FILE:
        return std::make_unique<Mol2_io>();
    case CHARMMDCD:
        return make_dcd_io();
    case GMXTRX:
        return make_gmx_io();
    default:
        return nullptr;
    }
}

} // namespace lorimax
