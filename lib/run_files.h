// The files of one run, checked before any of its outputs is opened for writing: no output may be
// one of the run's inputs or another of its outputs, and no other run may be writing one of them.
#pragma once

#include "lib/export.h"
#include "lib/file_sync.h"

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The file a chain of symbolic links named `path` leads to (up to the system's limit of 40);
// `path` itself when it is no link.
KESTRO_EXPORT std::string link_target(const std::string& path);

// The lock file of an output: "<path>.lock", where a symbolic link named `path` is replaced by
// the file it leads to, so that both names share one lock.
KESTRO_EXPORT std::string lock_name(const std::string& path);

// Takes an advisory lock for this process on each output: on a lock file beside it that holds
// the process id (an output replaced by a rename keeps its lock), and on the output itself where
// it exists, so that a second name of it (a hard link) is refused too. A lock file is made only
// where no file of its name exists, or taken over where no process holds its lock (its run is
// gone, whatever process the id in it names now); it is never written through a link, and any
// other file of its name is left as it is and refused. Empty on success; otherwise no lock of
// this call is kept, every lock file it made is removed, and the reason names the output (and
// the holding run where known):
//   the trajectory (-x) "md.nc" is being written by another run: process 4242 holds its ...
//   the trajectory (-x) "md.nc" is being read by another process, which holds a shared lock ...
//   the energy file (-e) "b/md.en" is the same file as the trajectory (-x) "a/md.en"
//   the trajectory (-x) "b/md.nc" is already being written in this process as the ...
// Devices, pipes and other files that exist and are not regular files are not locked.
// An output on a file system without locks goes unlocked while the others are locked, and
// `unlocked` (when given) gets what could not be locked, file by file, to be reported:
//   lock file "md.nc.lock": Function not implemented; "md.out" under its other names: ...
// The locks last until they are released or the process ends.
KESTRO_EXPORT std::string lock_outputs(std::span<const Run_file> outputs,
                                       std::string* unlocked = nullptr);

// Locks the outputs themselves that did not exist when they were locked and have been made
// since. Empty on success, else the first one another run holds under another name; `unlocked`
// as for lock_outputs().
KESTRO_EXPORT std::string hold_outputs(std::string* unlocked = nullptr);

// Gives up the lock of one output (by the path it was locked with) and removes its lock file.
KESTRO_EXPORT void release_lock(const std::string& path);

// Gives up every lock taken and removes the lock files. Every exit of a program calls it.
KESTRO_EXPORT void release_locks();

// A mark of the locks taken so far: release_locks_since(mark) gives up (as release_lock does)
// those taken after it and keeps the older ones, so that a failing library call drops its own
// locks and not those of other work in the process.
KESTRO_EXPORT std::uint64_t lock_mark();
KESTRO_EXPORT void release_locks_since(std::uint64_t mark);

// An output written in place: one that exists and is no regular file or folder (a device, a
// FIFO), by the file a link leads to. It takes no lock file, is never replaced through a
// temporary file and a rename, and is never unlinked; writing it destroys nothing.
KESTRO_EXPORT bool written_in_place(const std::string& path);

// A file made anew beside `target` to be renamed over it: "<target>.tmp.XXXXXX" (six letters
// and digits drawn at random), created exclusively and never through a link, with the mode a
// new file gets (0666 less the umask). Whatever is left at such a name, or at "<target>.tmp", by
// a killed run or planted there, is never opened, written or removed here (a copy in place,
// replace_durably_or_in_place(), renames the new file over "<target>.tmp", never through it).
struct Temporary {
    int fd = -1;       // open for reading and writing
    std::string path;  // its name beside the target
    std::string reach; // a name that leads to this file alone (/proc/self/fd/<fd>), else path
    dev_t device = 0;
    ino_t inode = 0;
};

// Makes `made` for `target`: empty on success, else the system's reason (`made` then holds none).
KESTRO_EXPORT std::string make_temporary(const std::string& target, Temporary& made);
// Whether `made.path` still names the file made: no other file has been put in its place.
KESTRO_EXPORT bool still_named(const Temporary& made);
// Closes the descriptor; with `remove`, also removes the file while its name is still ours.
KESTRO_EXPORT void close_temporary(Temporary& made, bool remove);

// How rename_over() ended: `replaced` when another file had been put at the temporary's name
// (it is left as it is and nothing is renamed), else the step that failed (none: the target is
// the new file), with the system's reason in `why` and, where a copy in place failed, the name
// the new file is whole under in `kept`.
struct Renamed {
    std::string path; // the temporary's name
    bool replaced = false;
    Replace_step failed = Replace_step::none;
    std::string why;
    std::string kept;
    bool ok() const { return !replaced && failed == Replace_step::none; }
};
// Renames `made` over `target` while its name is still the file written, and closes it. With
// `durable`, as replace_durably_or_in_place() does: on the disk before the rename and the rename
// on the disk after it, a target no rename can replace copied over in place. A failed sync or
// rename removes the temporary; the old target is then as it was.
KESTRO_EXPORT Renamed rename_over(Temporary& made, const std::string& target, bool durable);
// For tests: the temporaries made from now on are reached through `name` (e.g. "/dev/full", to
// meet a full disk) rather than through themselves; empty restores their own.
KESTRO_EXPORT void reach_temporaries_through(std::string name);

// Why a file that exists at an output name cannot be an output, or empty: a socket (it cannot
// be opened as a file) or a block device (writing it would overwrite a disk), by the file a link
// leads to:
//   is a socket, which cannot be opened as a file: name a file, a pipe or a device
KESTRO_EXPORT std::string unwritable_kind(const std::string& path);

// The process ids a table in the form of /proc/locks gives for exclusive whole-file locks
// (FLOCK ... WRITE) on the file (device, inode), in its order: 0 for a holder the reader's pid
// namespace does not see. Lines of any other form are passed over.
KESTRO_EXPORT std::vector<long> lockers_in(std::string_view table, dev_t device, ino_t inode);

} // namespace kestro::run_files
