// The kernel-correction training database and its snapshot reader. The first line of the input
// is the snapshot file; the rest is the database, whose entry lines are pointed at that one
// scratch snapshot (the reader opens whatever file a line names). One dihedral of atoms 0..3.
#include "fuzz/fuzz_support.h"
#include "fuzz/tovk_support.h"
#include "tovk/database.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kestro::fuzz::text_of(data, size);
    // Snapshot lines are separated by '|' on the first input line.
    std::string snapshot(kestro::fuzz::first_line(text));
    for (char& c : snapshot)
        if (c == '|')
            c = '\n';
    const std::string snap = kestro::fuzz::scratch_file(snapshot, "snap.xyz");
    std::istringstream in{std::string(text)};
    std::string db;
    for (std::string line; std::getline(in, line);) {
        if (line.find("xyz") != std::string::npos) {
            const std::size_t start = line.find_first_not_of(" \t");
            const std::size_t end = line.find_first_of(" \t", start);
            if (start != std::string::npos)
                line = snap + (end == std::string::npos ? "" : line.substr(end));
        }
        db += line + '\n';
    }
    const std::string path = kestro::fuzz::scratch_file(db, "db");
    tovk_fuzz::guarded([&] {
        tovk::Training t;
        tovk::scan_db(path, t, {0, 1, 2, 3}, 1, true);
    });
    return 0;
}
