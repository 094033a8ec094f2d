// The files of one run, checked before any of its outputs is opened for writing: no output may be
// one of the run's inputs or another of its outputs, and no other run may be writing one of them.
#pragma once

#include "lib/export.h"

#include <span>
#include <string>

namespace kestro::run_files {

// A file of the run and its role for messages, e.g. {"md.nc", "trajectory (-x)"}.
struct Run_file {
    std::string path;
    std::string role;
};

// The first output that is an input or another output (one file by device and inode where it
// exists, one normalised absolute path where it does not), as a message clause:
//   the trajectory (-x) "gas.crd" is the same file as the coordinates (-c) "gas.crd"
// Empty when there is none. Files that exist and are not regular files (/dev/null, a pipe)
// are left out: writing them destroys nothing.
KESTRO_EXPORT std::string clash(std::span<const Run_file> inputs,
                                std::span<const Run_file> outputs);

// Takes an advisory lock for this process on each output, through a lock file "<path>.lock"
// beside it that holds the process id (an output replaced by a rename keeps its lock). Empty on
// success; otherwise no lock is kept and the reason names the output and the holding run:
//   the trajectory (-x) "md.nc" is being written by another run (process 4242, lock file ...)
// The locks last until release_locks() or the end of the process.
KESTRO_EXPORT std::string lock_outputs(std::span<const Run_file> outputs);

// Gives up every lock taken and removes the lock files. Every exit path calls it.
KESTRO_EXPORT void release_locks();

} // namespace kestro::run_files
