// A table of locks in the form of /proc/locks: any text gives the holders of the one file asked
// for, each a process id of 0 or more, and never more of them than the table has lines.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <sys/sysmacros.h>

#include "fuzz/fuzz_support.h"
#include "lib/run_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kestro::fuzz::text_of(data, size);
    const auto pids = kestro::run_files::lockers_in(text, makedev(8, 1), 1234567);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (pids.size() > lines)
        std::abort();
    for (const long pid : pids)
        if (pid < 0)
            std::abort();
    return 0;
}
