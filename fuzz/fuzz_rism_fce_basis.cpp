// The extrapolation basis files read at start-up: the input holds "fcecoord.rst", then a
// form feed and "fceforce.rst" (without a form feed both files get the whole input), read in a
// scratch folder for a basis of three slots of two atoms.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism_fce.h"

using namespace kestro;

namespace {

void write(const char* name, std::string_view text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    static const std::filesystem::path folder = [] {
        const auto p = std::filesystem::temp_directory_path() /
                       ("kestro_fuzz_fce_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        std::filesystem::current_path(p);
        return p;
    }();
    (void)folder;
    const std::string_view text = fuzz::text_of(data, size);
    const std::size_t split = text.find('\f');
    write(fce_c::coord_file, text.substr(0, split));
    write(fce_c::force_file, split == std::string_view::npos ? text : text.substr(split + 1));
    static fce_c::Fce o = [] {
        fce_c::Fce f;
        fce_c::fce_new_std(f, 2, 3, 3, 0, 0, 0, 0, 1, 0, 0.0, 9999.0);
        return f;
    }();
    fuzz::guarded([&] { fce_c::fce_readbasis(o); });
    return 0;
}
