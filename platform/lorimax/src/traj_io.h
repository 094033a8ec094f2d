// Readers and writers of the trajectory formats. A reader opens its file once, counts the frames
// and reads any one on demand; a writer creates (replaces) its file and appends frames.
#pragma once

#include "lorimax/coordinate_info.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"
#include "lorimax/trajectory.h"

#include <memory>
#include <string>

namespace lorimax {

class TrajIO {
public:
    virtual ~TrajIO();
    // Opens the file for reading frames of `natom` atoms (text trajectories take whether there
    // is a box, and its angles, from the topology's box). Return 0, or 1 with an error line.
    virtual int open_read(const std::string& path, int natom, const Box& top_box) = 0;
    // Frame i (0-based, inside 0 .. nframes-1) into f, which holds natom atoms.
    virtual int read_frame(int i, Frame& f) = 0;
    virtual int open_write(const std::string& path, const Topology& top, const CoordinateInfo& info,
                           const std::string& title) = 0;
    virtual int write_frame(const Frame& f) = 0;
    virtual void close() = 0;
    // Takes the box of frame 1 as the file's: 0, or 1 with the error line of its reading.
    int box_from_first_frame(int atoms);

    // Writers: finishes and closes the file. Return 0, or 1 with an error line.
    virtual int end_write() {
        close();
        return 0;
    }
    // The name messages give for the file written (the output, not the file beside it).
    const std::string& shown(const std::string& path) const {
        return output_name.empty() ? path : output_name;
    }

    int nframes = 0;
    int natom = 0;
    CoordinateInfo info;
    std::string output_name;
};

std::unique_ptr<TrajIO> make_traj_io(TrajFormatType f);
std::unique_ptr<TrajIO> make_dcd_io();
// XTC and TRR files, read only.
std::unique_ptr<TrajIO> make_gmx_io();

// The system's reason for the last failed write, for messages.
std::string write_reason();
// 0 when each of the n values, written with `decimals` decimals, fits `width` columns; else 1
// with an error line "Error: <what> <item> <k>: <value> does not fit ...".
int fits_columns(const std::string& what, const char* item, const double* v, std::size_t n,
                 int width, int decimals, int per_item = 3);

// Boxes of files are held to the engine's rule for the cell of a coordinate file: 0, or 1 with an
// error line naming `what`.
int cell_refused(const std::string& what, const double* b);

// The files the trajectory sets of this process read their frames from while they are open: a
// writer that replaced one would destroy the frames still to be read. reading_from returns the
// name kept (absolute), which done_reading takes back.
std::string reading_from(const std::string& path);
void done_reading(const std::string& kept);
// 0, or 1 with an error line when `path` is one of those files (`what` names the output).
int refuse_if_being_read(const std::string& path, const std::string& what);
// 0, or 1 with an error line when a file at `path` cannot be an output (a socket, a block
// device).
int refuse_if_unwritable(const std::string& path, const std::string& what);
// Locks an output as a run's (kestro::run_files): 0, or 1 with an error line while another run
// writes it; a file system without locks gives a warning line and 0.
int lock_output(const std::string& path, const std::string& what);
// Locks the outputs made since they were locked as files: 0, or 1 with an error line.
int hold_output();

} // namespace lorimax
