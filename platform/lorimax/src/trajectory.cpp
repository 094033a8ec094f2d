/*
 * Detects trajectory file formats, presents several files as one frame set read on demand, and
 * writes output trajectories. A set gains files through AddSingleTrajin, which opens each one and
 * keeps its reader, and ReadFrame then maps a set-wide index to a file and a frame in it. An
 * output goes through InitTrajWrite, SetupTrajWrite, WriteSingle and EndTraj; unless it is written
 * in place, frames go to a temporary file that EndTraj renames over the target, while DropTraj
 * abandons it. TrajoutList runs those steps over a group of outputs.
 */
#include "lorimax/trajectory.h"

#include "lib/netcdf_header.h"
#include "lib/point_checks.h"
#include "lib/run_files.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"
#include "traj_io.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace lorimax {

namespace {
// One format may fill several rows of a table, so a lookup by format finds its first row and a
// lookup by name may reach it through any of them.
struct Format_name {
    TrajFormatType f;
    const char* name;
};
// The vocabulary's names, the first of each number its own name.
const Format_name format_names[] = {{VELMONETCDF, "VELMONETCDF"},
                                    {VELMORESTARTNC, "VELMORESTARTNC"},
                                    {PDBFILE, "PDBFILE"},
                                    {PDBFILE, "PDB"},
                                    {MOL2FILE, "MOL2FILE"},
                                    {MOL2FILE, "MOL2"},
                                    {CIF, "CIF"},
                                    {CHARMMDCD, "CHARMMDCD"},
                                    {CHARMMDCD, "DCD"},
                                    {GMXTRX, "GMXTRX"},
                                    {GMXTRX, "TRX"},
                                    {BINPOS, "BINPOS"},
                                    {VELMORESTART, "VELMORESTART"},
                                    {VELMOTRAJ, "VELMOTRAJ"},
                                    {XJQ, "XJQ"},
                                    {SDF, "SDF"},
                                    {CONFLIB, "CONFLIB"}};

// Both directions depend on this list: AddSingleTrajin refuses a detected format that is not in
// it, and writable_here narrows it further. Names such as CIF stay in the name table although they
// are absent here, so asking for one gets a refusal that names the format.
bool readable_here(TrajFormatType f) {
    return f == VELMONETCDF || f == VELMORESTARTNC || f == PDBFILE || f == VELMORESTART ||
           f == VELMOTRAJ || f == CHARMMDCD || f == GMXTRX || f == MOL2FILE;
}

// GMXTRX can be read but not written. Its extensions are still in the output table, so "out.xtc"
// is recognised and then refused by InitTrajWrite as unavailable, instead of being reported as an
// unknown extension.
bool writable_here(TrajFormatType f) {
    return readable_here(f) && f != GMXTRX;
}

// The cast to unsigned char matters where char is signed: std::toupper has undefined behaviour for
// negative values other than EOF, which bytes above 127 would become.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int unavailable(TrajFormatType f) {
    return refuse(std::string(TrajFormatName(f)) + ": format not available in this build");
}

// The extensions that name an output's format, in any case.
const Format_name output_extensions[] = {{VELMONETCDF, ".nc"},    {VELMORESTARTNC, ".ncrst"},
                                         {VELMOTRAJ, ".crd"},     {VELMOTRAJ, ".mdcrd"},
                                         {VELMORESTART, ".rst7"}, {PDBFILE, ".pdb"},
                                         {MOL2FILE, ".mol2"},     {CHARMMDCD, ".dcd"},
                                         {GMXTRX, ".xtc"},        {GMXTRX, ".trr"}};

// The format named by a word of the argument list (marked), else by the extension; UNKNOWN_TRAJ
// with an error line when neither names one.
TrajFormatType output_format(const std::string& name, ArgList& args) {
    // A format word wins over the extension, so "out.nc" with the word "pdb" is written as PDB.
    // The comparison ignores case because the table's names are upper case and the word is raised
    // to match.
    for (int i = 0; i < args.Nargs(); ++i) {
        const std::string w = upper(args[i]);
        for (const Format_name& n : format_names)
            if (w == n.name) {
                args.MarkArg(i);
                return n.f;
            }
    }
    // The last extension as written: a compressed name (out.dcd.gz) names no format written.
    const std::string base = name.substr(name.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    // A leading dot does not start an extension: ".nc" counts as a name without one, while "a.nc"
    // gives ".nc".
    const std::string written = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    const std::string ext = upper(written);
    std::string known;
    for (const Format_name& n : output_extensions) {
        if (ext == upper(n.name))
            return n.f;
        // The list for the error message is collected during the search and holds just the
        // writable extensions, so the message never suggests one that would be refused next.
        if (writable_here(n.f))
            known += std::string(known.empty() ? "" : ", ") + n.name;
    }
    refuse("Error: trajectory '" + name + "': " +
           (ext.empty() ? std::string("its name has no extension")
                        : "the extension '" + written + "' names no format") +
           "; name one of " + known + ", or give the format.");
    return UNKNOWN_TRAJ;
}
} // namespace

// Returns the first row's name, so PDBFILE gives "PDBFILE" and not "PDB"; reordering the table
// would change the names in messages. The pointer is to a string literal and needs no release.
const char* TrajFormatName(TrajFormatType f) {
    for (const Format_name& n : format_names)
        if (n.f == f)
            return n.name;
    return "UNKNOWN_TRAJ";
}

// Judges by content, not by file name. Binary signatures are tried first, then text records, and
// the weakest test, a restart's count line, comes last. UNKNOWN_TRAJ is returned just when the
// file cannot be opened; anything unrecognised, an empty file included, ends as VELMOTRAJ, which
// has no signature to test for.
TrajFormatType DetectTrajFormat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse("Error: trajectory '" + path + "' cannot be read.");
        return UNKNOWN_TRAJ;
    }
    char magic[4] = {0, 0, 0, 0};
    in.read(magic, 4);
    // Classic NetCDF files start with "CDF", while NetCDF-4 files are HDF5 and carry "HDF" from
    // the second byte.
    if ((magic[0] == 'C' && magic[1] == 'D' && magic[2] == 'F') ||
        (magic[1] == 'H' && magic[2] == 'D' && magic[3] == 'F')) {
        // The Conventions attribute, read here: the helpers would write notes about it.
        bool restart = false;
        int nc = -1;
        // A damaged header is refused before the NetCDF library sizes anything from it.
        if (kestro::netcdf_header::check(path).empty() &&
            nc_open(path.c_str(), NC_NOWRITE, &nc) == NC_NOERR) {
            std::size_t len = 0;
            // The length comes from the file, so it is bounded before a buffer of that size is
            // made. A missing, overlong or unreadable attribute leaves restart false and the file
            // is taken as VELMONETCDF.
            if (nc_inq_attlen(nc, NC_GLOBAL, "Conventions", &len) == NC_NOERR && len < 256) {
                std::string text(len, ' ');
                if (nc_get_att_text(nc, NC_GLOBAL, "Conventions", text.data()) == NC_NOERR)
                    restart = text.rfind("VELMORESTART", 0) == 0;
            }
            nc_close(nc);
        }
        return restart ? VELMORESTARTNC : VELMONETCDF;
    }
    // A DCD header record: its 84-byte marker (either byte order) and CORD.
    char cord[4] = {0, 0, 0, 0};
    in.read(cord, 4);
    // The marker is a 4-byte integer: 84 is the bytes 84 0 0 0 in little-endian order and 0 0 0 84
    // in big-endian order. A file too short to fill these arrays fails the tests and falls
    // through.
    const bool marker84 = (magic[0] == 84 && magic[1] == 0 && magic[2] == 0 && magic[3] == 0) ||
                          (magic[0] == 0 && magic[1] == 0 && magic[2] == 0 && magic[3] == 84);
    if (marker84 && std::string(cord, 4) == "CORD")
        return CHARMMDCD;
    // The same with 8-byte record markers: 84 in either byte order over eight bytes, then CORD.
    {
        char more[4] = {0, 0, 0, 0};
        in.read(more, 4);
        const char* m8[2] = {magic, cord};
        // Bytes 0 to 3 of the wide marker are already in magic and 4 to 7 in cord, so this joins
        // the two without reading again; byte(5) is cord[1]. The following four bytes, in more,
        // must then spell CORD.
        auto byte = [&](int k) { return static_cast<unsigned char>(m8[k / 4][k % 4]); };
        bool little = byte(0) == 84, big = byte(7) == 84;
        // Bytes 1 to 6 must be zero in both orders. Little-endian then needs byte 7 zero as well,
        // and big-endian needs byte 0 zero, so a marker with 84 at both ends matches neither.
        for (int k = 1; k < 7; ++k)
            little = little && byte(k) == 0, big = big && byte(k) == 0;
        little = little && byte(7) == 0;
        big = big && byte(0) == 0;
        if ((little || big) && std::string(more, 4) == "CORD")
            return CHARMMDCD;
    }
    // XDR magic numbers of TRR (1993) and XTC (1995) frames.
    if (magic[0] == 0 && magic[1] == 0 && magic[2] == 7 &&
        (static_cast<unsigned char>(magic[3]) == 0xc9 ||
         static_cast<unsigned char>(magic[3]) == 0xcb))
        return GMXTRX;
    // A short file has set the stream's fail bit by now, and seekg does nothing while that is set,
    // so the state is cleared before going back to the start for the text tests.
    in.clear();
    in.seekg(0);
    std::string line;
    std::vector<std::string> head;
    // At most three lines are kept: the PDB test looks through them and the restart test uses the
    // second.
    while (head.size() < 3 && std::getline(in, line))
        head.push_back(line);
    // PDB records anywhere in the first lines, or anywhere in the file.
    auto pdb_record = [](const std::string& l) {
        return l.rfind("ATOM  ", 0) == 0 || l.rfind("HETATM", 0) == 0 ||
               l.rfind("CRYST1", 0) == 0 || l.rfind("MODEL ", 0) == 0;
    };
    for (const auto& l : head)
        if (pdb_record(l))
            return PDBFILE;
    // Tripos records after any comment lines.
    {
        std::ifstream scan(path);
        std::string l;
        // Blank lines and lines starting with # are passed over, and the first other line that is
        // not a Tripos record ends the scan. The limit of 100 lines keeps a large file of comments
        // from being read through.
        for (int k = 0; k < 100 && std::getline(scan, l); ++k) {
            if (l.rfind("@<TRIPOS>", 0) == 0)
                return MOL2FILE;
            if (!l.empty() && l[0] != '#' && l.find_first_not_of(" \t\r") != std::string::npos)
                break;
        }
    }
    // A restart's second line: the atom count, optionally the time, nothing else.
    if (head.size() >= 2) {
        const char* s = head[1].c_str();
        char* end = nullptr;
        // For "22  0.5" strtol takes 22, strtod takes 0.5 and nothing is left, so with two fields
        // it is a restart. For "1.000  2.000  3.000" strtol stops at the point, strtod takes
        // ".000" and "2.000" remains, so it is not. When there is no time, strtod converts nothing
        // and leaves e2 at end.
        const long n = std::strtol(s, &end, 10);
        if (end != s && n >= 0) {
            char* e2 = nullptr;
            std::strtod(end, &e2);
            while (*e2 == ' ' || *e2 == '\r')
                ++e2;
            // A text trajectory's second line holds many 8-column values.
            std::size_t fields = 0;
            for (const char* p = s; *p != 0;) {
                while (*p == ' ')
                    ++p;
                if (*p == 0 || *p == '\r')
                    break;
                ++fields;
                while (*p != 0 && *p != ' ')
                    ++p;
            }
            if (*e2 == 0 && fields <= 2)
                return VELMORESTART;
        }
    }
    return VELMOTRAJ;
}

// ---- On-demand trajectory set ---------------------------------------------------------------

struct DataSet_Coords_TRJ::Files {
    // One opened file of the set, with the frames chosen from it. The reader stays open for as
    // long as the entry lives, and start counts from 0 although the user's range counts from 1.
    struct One {
        std::unique_ptr<TrajIO> io;
        std::string name;
        int start = 0, step = 1, count = 0; // frames start, start+step, ... (count of them)
    };
    std::vector<One> files;
    // Kept equal to the sum of the counts in files; ReadFrame checks its index against this before
    // walking the list.
    std::size_t total = 0;

    Files() = default;
    // The destructor calls done_reading once for each name registered by AddSingleTrajin, and a
    // copy would call it a second time for the same names.
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
    ~Files() {
        for (const One& one : files)
            done_reading(one.name);
    }
};

DataSet_Coords_TRJ::DataSet_Coords_TRJ() : DataSet_Coords(TRAJ), files_(new Files) {}
DataSet_Coords_TRJ::~DataSet_Coords_TRJ() {
    delete files_;
}

// Destroying the old Files calls done_reading for its names and closes down its readers, and the
// fresh one makes the size 0. The topology is kept, so files added later are still read with it.
void DataSet_Coords_TRJ::CloseFiles() {
    delete files_;
    files_ = new Files;
}

std::size_t DataSet_Coords_TRJ::Size() const {
    return files_->total;
}

// The copy takes the metadata, topology and coordinate information but none of the files, so its
// size is 0 until files are added to it. The caller owns the returned object.
DataSet* DataSet_Coords_TRJ::Copy() const {
    auto* c = new DataSet_Coords_TRJ;
    c->SetMeta(Meta());
    c->SetTopologyAndInfo(top_, cInfo_);
    return c;
}

int DataSet_Coords_TRJ::AppendFrame(const Frame&) {
    return refuse("Error: set '" + Legend() + "' reads its frames from files; none can be added.");
}

int DataSet_Coords_TRJ::ReplaceFrame(int, const Frame&) {
    return refuse("Error: set '" + Legend() +
                  "' reads its frames from files; none can be replaced.");
}

// Returns 0 once the file is part of the set and nonzero after a refusal, in which case the list
// of files and the total are unchanged. The topology passed in is adopted just while the set has
// neither atoms nor files; after that it is ignored, because the frames of one set must share an
// atom count.
int DataSet_Coords_TRJ::AddSingleTrajin(const std::string& name, ArgList& args, Topology* top) {
    if (top != nullptr && top_.Natom() == 0 && files_->files.empty())
        top_ = *top;
    const Topology& t = top_;
    if (t.Natom() == 0)
        return refuse("Error: trajectory '" + name + "': no topology with atoms to read it with.");
    const TrajFormatType f = DetectTrajFormat(name);
    if (f == UNKNOWN_TRAJ)
        return 1;
    if (!readable_here(f))
        return unavailable(f);
    Files::One one;
    one.io = make_traj_io(f);
    // The file is opened before its range words are parsed because the range is checked against
    // the reader's frame count.
    if (one.io->open_read(name, t.Natom(), t.ParmBox()) != 0)
        return 1;
    const int nframes = one.io->nframes;
    // Frame range "start stop step", counted from 1; stop -1 or past the end is the last frame.
    // A word that is not a whole number an int holds is refused: read as absent it would select
    // every frame.
    int range[3] = {1, -1, 1};
    for (int& value : range) {
        const std::string word = args.GetStringNext();
        // Words left out keep their defaults, so "5" alone means frame 5 to the last, step 1.
        if (word.empty())
            break;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars must use up the whole word: "1.5" stops at the point and "+5" does not start,
        // since it takes no plus sign, so both are refused.
        if (ec != std::errc() || end != word.data() + word.size())
            return refuse("Error: trajectory '" + name + "': frame range word '" + word +
                          "' is not a whole number from -2147483648 to 2147483647.");
    }
    if (args.CheckForMoreArgs())
        return 1;
    const int start = range[0];
    int stop = range[1];
    const int step = range[2];
    if (start < 1)
        return refuse("Error: trajectory '" + name + "': start frame " + std::to_string(start) +
                      " is below 1.");
    if (step < 1)
        return refuse("Error: trajectory '" + name + "': frame step " + std::to_string(step) +
                      " is below 1.");
    // This also refuses a file without frames, as start is at least 1 by now. It makes the
    // last-frame default below never fall before start.
    if (start > nframes)
        return refuse("Error: trajectory '" + name + "': start frame " + std::to_string(start) +
                      " is past its " + std::to_string(nframes) + " frames; no frames read.");
    if (stop == -1 || stop > nframes)
        stop = nframes;
    // Just an explicit stop can get here, either one below start or a negative one other than -1,
    // such as -3.
    if (stop < start)
        return refuse("Error: trajectory '" + name + "': stop frame " + std::to_string(stop) +
                      " is before start frame " + std::to_string(start) + ".");
    one.name = name;
    one.start = start - 1;
    one.step = step;
    // Start 2, stop 11, step 3 gives 9 / 3 + 1 = 4 frames: 2, 5, 8 and 11, held as start 1 and
    // read as 1, 4, 7 and 10. The checks above keep the division from being negative or by zero.
    one.count = (stop - start) / step + 1;
    // The set's coordinate information comes from its first file, with the topology's box filled
    // in when the file has none. Later files do not change it.
    if (files_->files.empty()) {
        CoordinateInfo info = one.io->info;
        if (!info.HasBox() && t.ParmBox().HasBox())
            info.SetBox(t.ParmBox());
        cInfo_ = info;
    }
    // Registered after the last refusal, so a rejected file leaves no name behind that
    // done_reading would never be called for.
    one.name = reading_from(name);
    files_->total += static_cast<std::size_t>(one.count);
    files_->files.push_back(std::move(one));
    return 0;
}

// The index counts from 0 over all files together, while the frame numbers in messages about one
// file count from 1. The given frame must already have the set's atom count. After a nonzero
// return its contents are not to be used, since the checks on coordinates run after they have been
// read into it.
int DataSet_Coords_TRJ::ReadFrame(int idx, Frame& f) const {
    if (idx < 0 || static_cast<std::size_t>(idx) >= files_->total)
        return refuse("Error: set '" + Legend() + "': frame " + std::to_string(idx) +
                      " is outside 0 to " +
                      std::to_string(static_cast<long long>(files_->total) - 1) + ".");
    if (f.Natom() != top_.Natom())
        return refuse("Error: set '" + Legend() + "': a frame of " + std::to_string(f.Natom()) +
                      " atoms cannot receive a frame of " + std::to_string(top_.Natom()) +
                      " atoms.");
    // k is the index left after taking off the files already passed. With counts 4 and 3, index 5
    // leaves 1 in the second file, which with start 0 and step 2 is its frame 2.
    int k = idx;
    for (const auto& one : files_->files) {
        if (k < one.count) {
            const int frame = one.start + k * one.step;
            if (one.io->read_frame(frame, f) != 0)
                return 1;
            // A non-finite position would reach every action's result without a word, and so
            // would one whose squares overflow (the engine's own readers hold positions to
            // the same limit).
            const double* x = f.xAddress();
            for (int i = 0; i < 3 * f.Natom(); ++i) {
                // Tested before the limit because a NaN compares false with any number and would
                // pass the check below.
                if (!std::isfinite(x[i]))
                    return refuse(
                        "Error: trajectory '" + one.name + "': frame " + std::to_string(frame + 1) +
                        " holds a non-finite coordinate (atom " + std::to_string(i / 3 + 1) + ").");
                if (std::abs(x[i]) > kestro::point_checks::coordinate_limit)
                    return refuse("Error: trajectory '" + one.name + "': frame " +
                                  std::to_string(frame + 1) + " holds a coordinate beyond " +
                                  kestro::point_checks::number_text(
                                      kestro::point_checks::coordinate_limit) +
                                  " Angstrom (atom " + std::to_string(i / 3 + 1) + ": " +
                                  kestro::point_checks::number_text(x[i]) + ").");
            }
            return 0;
        }
        k -= one.count;
    }
    return 1;
}

// ---- Output --------------------------------------------------------------------------------

Trajout_Single::Trajout_Single() = default;
// Finishes the output as EndTraj does, so frames written so far replace the target. To discard
// them, DropTraj must be called first.
Trajout_Single::~Trajout_Single() {
    EndTraj();
}

// Checks the request and records format, title and name; no file is opened until SetupTrajWrite.
// The arguments are copied because choosing the format marks words, and the caller's list is
// const.
int Trajout_Single::InitTrajWrite(const std::string& name, const ArgList& args) {
    if (name.empty())
        return refuse("Error: a trajectory output needs a file name.");
    if (refuse_if_unwritable(name, "output trajectory") != 0)
        return 1;
    ArgList a = args;
    format_ = output_format(name, a);
    if (format_ == UNKNOWN_TRAJ)
        return 1;
    if (!writable_here(format_))
        return unavailable(format_);
    title_ = a.GetStringKey("title", "trajectory of liblorimax");
    name_ = name;
    return refuse_if_being_read(name_, "output trajectory");
}

int Trajout_Single::SetupTrajWrite(const Topology& top, const CoordinateInfo& info) {
    // An output still open from an earlier setup is finished first. The reading check is then
    // repeated, since a set may have begun reading the file after InitTrajWrite.
    EndTraj();
    if (refuse_if_being_read(name_, "output trajectory") != 0)
        return 1;
    io_ = make_traj_io(format_);
    if (!io_)
        return unavailable(format_);
    if (lock_output(name_, "output trajectory") != 0) {
        io_.reset();
        return 1;
    }
    locked_ = true;
    in_place_ = kestro::run_files::written_in_place(name_);
    // Renaming onto a symbolic link replaces the link itself, so the rename is aimed at the name
    // link_target gives.
    target_ = in_place_ ? name_ : kestro::run_files::link_target(name_);
    // A rename would replace a file its owner keeps from writes.
    if (!in_place_ && ::access(target_.c_str(), F_OK) == 0 &&
        ::access(target_.c_str(), W_OK) != 0) {
        // Saved at once, because closing and unlocking in DropTraj may change errno before the
        // message is built.
        const int err = errno;
        DropTraj();
        return refuse("Error: trajectory '" + name_ + "' cannot be written: " + std::strerror(err) +
                      "; the earlier file is kept.");
    }
    // Recorded before the temporary file is made, so that later DropTraj and EndTraj can tell the
    // process that opened the output from a forked copy.
    owner_ = static_cast<long>(::getpid());
    frames_ = 0;
    io_->output_name = name_;
    std::string writing = name_;
    if (!in_place_) {
        // Made anew, never an old file or a link of that name; the format opens this very file.
        temp_ = std::make_unique<kestro::run_files::Temporary>();
        if (const std::string why = kestro::run_files::make_temporary(target_, *temp_);
            !why.empty()) {
            // Reset before DropTraj so that close_temporary is not called for a temporary file
            // that was never made.
            temp_.reset();
            DropTraj();
            return refuse("Error: trajectory '" + name_ +
                          "' cannot be written: no temporary file '" + target_ +
                          ".tmp.XXXXXX' can be made beside it: " + why +
                          "; the earlier file is kept.");
        }
        writing = temp_->reach;
    }
    if (io_->open_write(writing, top, info, title_) != 0 || hold_output() != 0) {
        DropTraj();
        return 1;
    }
    return 0;
}

// A failed write drops the whole output, so later calls find it not open. The frame number passed
// in is ignored; messages count the frames written, which DropTraj leaves intact for the text
// below.
int Trajout_Single::WriteSingle(int, const Frame& f) {
    if (!io_)
        return refuse("Error: trajectory '" + name_ + "' is not open for writing.");
    if (io_->write_frame(f) != 0) {
        DropTraj();
        return refuse("Error: trajectory '" + name_ + "' is closed after a failed write of frame " +
                      std::to_string(frames_ + 1) +
                      (in_place_ ? std::string(".") : "; the earlier file is kept."));
    }
    ++frames_;
    return 0;
}

// Closes the writer, then the temporary file, then releases the lock, without renaming anything
// over the target. Each part is tested and cleared, so it serves a setup that failed halfway and
// may be called repeatedly.
void Trajout_Single::DropTraj() {
    if (io_) {
        io_->close();
        io_.reset();
    }
    if (temp_) {
        kestro::run_files::close_temporary(*temp_, owner_ == static_cast<long>(::getpid()));
        temp_.reset();
    }
    if (locked_) {
        kestro::run_files::release_lock(name_);
        locked_ = false;
    }
}

// Publishes the output and returns nonzero if that fails. When nothing is open it returns 0, so a
// second call, such as the destructor's, is harmless but does not repeat an earlier failure.
int Trajout_Single::EndTraj() {
    if (!io_) {
        DropTraj();
        return 0;
    }
    // A forked copy closes its descriptors; the files are the opening process's.
    if (owner_ != static_cast<long>(::getpid())) {
        // Cleared so that DropTraj in the forked copy leaves the lock to the process that took it.
        locked_ = false;
        DropTraj();
        return 0;
    }
    // The writer must finish and be destroyed before the rename, or the target could be replaced
    // by a file that is still incomplete.
    int status = io_->end_write();
    io_.reset();
    // An output without frames is no failure: status stays 0, a warning is given and the target is
    // not replaced. One written in place has no temporary to discard, so with no frames it simply
    // ends here.
    if (status != 0 || (frames_ == 0 && !in_place_)) {
        if (temp_)
            kestro::run_files::close_temporary(*temp_, true);
        if (status != 0)
            refuse("Error: trajectory '" + name_ + "' could not be finished" +
                   (in_place_ ? std::string(".") : "; the earlier file is kept."));
        else
            error_line("Warning: trajectory '" + name_ +
                       "' was given no frames; the file is left as it was.");
    } else if (!in_place_) {
        const kestro::run_files::Renamed r = kestro::run_files::rename_over(*temp_, target_, true);
        if (r.replaced)
            status = refuse("Error: trajectory '" + name_ +
                            "' could not be written: its temporary file '" + r.path +
                            "' was replaced by another file, which is left as it is; the "
                            "earlier file is kept.");
        else if (!r.ok())
            status = refuse("Error: trajectory '" + name_ + "' could not be written: " + r.why +
                            (!r.kept.empty() ? "; the new file is whole in '" + r.kept + "'."
                                             : std::string("; the earlier file is kept.")));
    }
    temp_.reset();
    // Released after the rename, so the name stays locked until the new file is in place.
    if (locked_) {
        kestro::run_files::release_lock(name_);
        locked_ = false;
    }
    return status;
}

bool Trajout_Single::IsOpen() const {
    return io_ != nullptr;
}

TrajoutList::TrajoutList() = default;
TrajoutList::~TrajoutList() {
    CloseTrajout();
}

// An output is listed just after its arguments were accepted. The topology pointer is stored
// without ownership and must stay valid until SetupTrajout, which may use it.
int TrajoutList::AddTrajout(const std::string& name, const ArgList& args, Topology* top) {
    auto out = std::make_unique<Trajout_Single>();
    if (out->InitTrajWrite(name, args) != 0)
        return 1;
    outs_.push_back({std::move(out), top, false});
    return 0;
}

int TrajoutList::SetupTrajout(Topology* top, const CoordinateInfo& info, int) {
    int status = 0;
    for (Entry& e : outs_) {
        // An output is opened once: opening it again would re-create a file already written
        // (and perhaps closed).
        if (e.opened)
            continue;
        // Set before the attempt, so an output that fails to open is not tried again. The topology
        // given to this call goes before the one stored with the entry, and one failure does not
        // keep the other outputs from being opened.
        e.opened = true;
        Topology* t = top != nullptr ? top : e.top;
        if (t == nullptr) {
            status = refuse("Error: trajectory '" + e.out->Name() + "' has no topology.");
            continue;
        }
        if (e.out->SetupTrajWrite(*t, info) != 0)
            status = 1;
    }
    return status;
}

int TrajoutList::WriteTrajout(int n, const Frame& f) {
    int status = 0;
    // Closed outputs are skipped, so one dropped after a failed write is reported once and the
    // others go on receiving frames.
    for (Entry& e : outs_)
        if (e.out->IsOpen() && e.out->WriteSingle(n, f) != 0)
            status = 1;
    return status;
}

// Abandons the open outputs; it has to come before CloseTrajout or the destructor, which would
// finish them instead.
void TrajoutList::DropTrajout() {
    for (Entry& e : outs_)
        e.out->DropTraj();
}

// Goes through the whole list even after a failure. The entries stay marked as opened, so a later
// SetupTrajout does not start these files again.
int TrajoutList::CloseTrajout() {
    int status = 0;
    for (Entry& e : outs_)
        if (e.out->EndTraj() != 0)
            status = 1;
    return status;
}

} // namespace lorimax
