// A file's whole text in one read, for the readers that take a file at once.
#pragma once

#include "lib/export.h"

#include <string>

namespace kestro {

enum class Whole_file {
    read,       // the text is the file's
    missing,    // it cannot be opened: absent, or no right to read it
    unreadable, // it opened but a read failed: a folder, an I/O error, a task of /proc gone
};

// The bytes of the file at `path` into `text`, which is left empty unless the whole file was
// read. The stream buffer throws where a read fails after the file opened; that is caught here.
KESTRO_EXPORT Whole_file read_whole_file(const std::string& path, std::string& text);

} // namespace kestro
