// Durable writes: a file's data and a folder's entries pushed to the disk, so that what was
// written before a crash of the machine (not only of the process) is there after it.
#pragma once

#include "lib/export.h"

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

} // namespace kestro
