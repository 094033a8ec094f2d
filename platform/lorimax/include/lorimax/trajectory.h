// Trajectory files: the formats the library knows by name, and the list of trajectory outputs.
//
// Read and written here: VELMONETCDF (32-bit coordinates over frames, cell, time, velocities with
// their scale factor, forces), VELMORESTARTNC (one frame in 64-bit reals), VELMOTRAJ (title, then
// per frame 10F8.3 records and a 3F8.3 box record when the topology has a box), VELMORESTART
// (title, count and time, 6F12.7 coordinates, velocities, box), PDB (ATOM/HETATM and CRYST1
// records, MODEL per frame), MOL2FILE (a molecule block per frame, with bonds and the cell) and
// CHARMMDCD (float32 coordinates, the cell, times from the header's time step); GMXTRX (XTC and
// TRR files) is read only. The other names are refused with "<FORMAT>: format not available in
// this build".
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/export.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"

#include <memory>
#include <string>

namespace kestro::run_files {
struct Temporary;
}
#include <vector>

namespace lorimax {

enum TrajFormatType {
    VELMONETCDF = 0,
    VELMORESTARTNC = 1,
    PDBFILE = 3,
    MOL2FILE = 4,
    CIF = 5,
    CHARMMDCD = 6,
    GMXTRX = 7,
    BINPOS = 10,
    VELMORESTART = 11,
    VELMOTRAJ = 16,
    XJQ = 17,
    SDF = 18,
    CONFLIB = 20,
    UNKNOWN_TRAJ = -1
};

// Name of a format as the vocabulary spells it; "UNKNOWN_TRAJ" for other numbers.
LORIMAX_EXPORT const char* TrajFormatName(TrajFormatType f);
// The format of an existing file, from its content: NetCDF conventions, PDB records, a restart's
// count line, else a text trajectory; UNKNOWN_TRAJ (with an error line) when it cannot be read.
LORIMAX_EXPORT TrajFormatType DetectTrajFormat(const std::string& path);

class TrajIO;

// One output file: its format from the argument list's format word, else its extension, else
// VELMOTRAJ.
class LORIMAX_EXPORT Trajout_Single {
public:
    Trajout_Single();
    ~Trajout_Single();
    Trajout_Single(const Trajout_Single&) = delete;
    Trajout_Single& operator=(const Trajout_Single&) = delete;

    // Return 0, or 1 with an error line for a format this build does not write.
    int InitTrajWrite(const std::string& name, const ArgList& args);
    // Opens the output for frames of the topology, locked as a run's output until EndTraj()
    // (refused while another run writes it). The frames go to a file made anew beside it
    // ("<output>.tmp.XXXXXX", see kestro::run_files::make_temporary), which EndTraj() renames
    // over it; a device or pipe is written where it is. Return 0 or 1.
    int SetupTrajWrite(const Topology& top, const CoordinateInfo& info);
    // Return 0, or 1 with an error line: the output is then closed, the frames written so far
    // are dropped and the earlier file is kept.
    int WriteSingle(int n, const Frame& f);
    // Puts the frames written in place of the file (an output given no frame is left as it
    // was). Return 0, or 1 with an error line (the earlier file then kept).
    int EndTraj();
    // Closes the output leaving the earlier file as it was (a device or pipe keeps what it got).
    void DropTraj();
    bool IsOpen() const;
    TrajFormatType Format() const { return format_; }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    TrajFormatType format_ = UNKNOWN_TRAJ;
    std::string title_;
    std::unique_ptr<TrajIO> io_;
    bool locked_ = false;                                // this writer holds the file's lock
    std::unique_ptr<kestro::run_files::Temporary> temp_; // the file beside it, while written
    std::string target_;    // the file renamed over (where a link leads)
    bool in_place_ = false; // a device or pipe, written where it is
    long owner_ = 0;        // the process that opened it: a forked copy leaves the files alone
    long frames_ = 0;       // frames written
};

class LORIMAX_EXPORT TrajoutList {
public:
    TrajoutList();
    ~TrajoutList();
    TrajoutList(const TrajoutList&) = delete;
    TrajoutList& operator=(const TrajoutList&) = delete;

    // Return 0, or 1 with an error line (nothing added) for a format not written here.
    int AddTrajout(const std::string& name, const ArgList& args, Topology* top);
    // Opens every output not opened before for the topology (the one given at AddTrajout when
    // null) and the coordinate information. Return 0, or 1 when an output could not be opened.
    int SetupTrajout(Topology* top, const CoordinateInfo& info, int nframes);
    // Writes the frame to every open output. Return 0, or 1 when an output failed (it is closed
    // with an error line).
    int WriteTrajout(int n, const Frame& f);
    // Closes every output. Return 0, or 1 when one could not be put in place.
    int CloseTrajout();
    // Closes every output leaving the earlier files as they were.
    void DropTrajout();
    int Size() const { return static_cast<int>(outs_.size()); }

private:
    struct Entry {
        std::unique_ptr<Trajout_Single> out;
        Topology* top;
        bool opened;
    };
    std::vector<Entry> outs_;
};

} // namespace lorimax
