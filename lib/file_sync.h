// Durable writes: a file's data and a folder's entries pushed to the disk, so that what was
// written before a crash of the machine (not only of the process) is there after it.
#pragma once

#include "lib/export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro {

// fsync of the file at `path` (any open descriptor of a file syncs its data). False, with the
// system's reason in *error when given, when it cannot be opened or synced.
KESTRO_EXPORT bool sync_file(std::string_view path, std::string* error = nullptr);
// fsync of the folder that holds `path` ("." for a bare name): a rename or a new file in it
// survives a crash once this returns true.
KESTRO_EXPORT bool sync_folder_of(std::string_view path, std::string* error = nullptr);
// The folder that holds `path`: "." for a bare name, "/" for a name right under the root.
KESTRO_EXPORT std::string folder_of(std::string_view path);

// Whether the regular file `path` is a mount point of its own (as a container mounts one file
// of its host): no rename can replace it.
KESTRO_EXPORT bool mounted_by_itself(const std::string& path);

// Copies the whole file `tmp` over `target` where it is (cut to the new length and synced), then
// removes tmp. Empty on success, else the system's reason; tmp is then kept, whole. While it
// copies, the first torn_head_bytes of target are zero bytes (on the disk before the rest is
// written, put back last): a copy cut short by a kill or a crash leaves a file that starts with
// torn_mark and tmp whole beside it.
inline constexpr std::size_t torn_head_bytes = 512;
inline constexpr char torn_mark = '\0';
KESTRO_EXPORT std::string copy_over_in_place(const std::string& tmp, const std::string& target);
// Whether the file at `path` starts with torn_mark: a copy in place over it was cut short.
KESTRO_EXPORT bool torn_in_place(const std::string& path);

// The copy in place of replace_durably_or_in_place(), for a `tmp` already on the disk: tmp is
// renamed to "<target>.tmp" and copied from there over `target`. Empty on success, else the
// reason, with `*kept` the name of the new file, whole.
KESTRO_EXPORT std::string copy_in_place_from_whole(const std::string& tmp,
                                                   const std::string& target,
                                                   std::string* kept = nullptr);

// Puts the written file `tmp` in place of `target`: synced, renamed over it and the folder
// synced, or, where no rename can replace it (mounted_by_itself(), EBUSY, EXDEV), copied over it
// in place. A copy in place is made from "<target>.tmp", where a reader of a torn copy looks for
// the whole one: tmp is renamed to it first (replacing whatever has that name, never written
// through). Empty on success, else the reason: tmp is then removed and the old file is as it
// was, except where the copy in place failed, which keeps the new file whole (`*kept` its name,
// else empty).
KESTRO_EXPORT std::string replace_durably_or_in_place(const std::string& tmp,
                                                      const std::string& target,
                                                      std::string* kept = nullptr);

// The steps of a replacement, to tell which one failed.
enum class Replace_step { none, sync, rename, copy, folder };
// replace_durably_or_in_place() of a `tmp` already on the disk: the step that failed (none when
// target is the new file), with the system's reason in `why`.
KESTRO_EXPORT Replace_step replace_synced(const std::string& tmp, const std::string& target,
                                          std::string& why, std::string* kept = nullptr);

} // namespace kestro
