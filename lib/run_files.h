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
// then the first lock file of `locked` (the outputs that will be locked) that is an input or an
// output:
//   the lock file "run.lock" of the run log (-o) "run" is the same file as the coordinates ...
// Empty when there is none. Files that exist and are not regular files (/dev/null, a pipe)
// are left out: writing them destroys nothing.
KESTRO_EXPORT std::string clash(std::span<const Run_file> inputs, std::span<const Run_file> outputs,
                                std::span<const Run_file> locked = {});

// The lock file of an output: "<path>.lock", where a symbolic link named `path` is replaced by
// the file it leads to, so that both names share one lock.
KESTRO_EXPORT std::string lock_name(const std::string& path);

// Takes an advisory lock for this process on each output: on a lock file beside it that holds
// the process id (an output replaced by a rename keeps its lock), and on the output itself where
// it exists, so that a second name of it (a hard link) is refused too. A lock file is made only
// where no file of its name exists, or taken over where it is one left by a run that is gone;
// it is never written through a link, and any other file of its name is left as it is and
// refused. Empty on success; otherwise no lock of this call is kept, every lock file it made is
// removed, and the reason names the output (and the holding run where known):
//   the trajectory (-x) "md.nc" is being written by another run: process 4242 holds its ...
// Where the file system has no locks, the outputs go unlocked and `unlocked` (when given) gets
// the reason, to be reported. The locks last until release_locks() or the end of the process.
KESTRO_EXPORT std::string lock_outputs(std::span<const Run_file> outputs,
                                       std::string* unlocked = nullptr);

// Locks the outputs themselves that did not exist when they were locked and have been made
// since. Empty on success, else the first one another run holds under another name.
KESTRO_EXPORT std::string hold_outputs();

// Gives up the lock of one output (by the path it was locked with) and removes its lock file.
KESTRO_EXPORT void release_lock(const std::string& path);

// Gives up every lock taken and removes the lock files. Every exit path calls it.
KESTRO_EXPORT void release_locks();

} // namespace kestro::run_files
