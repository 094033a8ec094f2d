// The Gaussian-dipole set-up on a topology file: counts, exponents, charges and the three pair
// lists with their refusals, and the list file it writes; the state is cleared after each input.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/pol_gauss.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "gauss_top");
    const std::string log = fuzz::scratch_file("", "gauss_top_log");
    // The list file goes to the working directory: a folder of this process.
    static const bool moved = [] {
        const auto dir = std::filesystem::path(fuzz::scratch_file("", "gauss_dir") + ".d");
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        return true;
    }();
    (void)moved;
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    file_io_dat::parm = path;
    // Both roads: with and without exponents, picked by the input's length.
    pol_gauss::ipolg = size % 2 == 0 ? 1 : 0;
    fuzz::guarded([] { pol_gauss::setup_pol_gauss(); });
    pol_gauss::reset();
    if (units::is_open(6))
        units::close(6);
    return 0;
}
