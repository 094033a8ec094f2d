// The elastic band's checkpoint file: the input is the file. The reader may not end the run
// whatever the file holds, takes nothing from a file it refuses, and never leaves an image
// index outside the path.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"

using namespace kestro;
using zarku::vnt_neb::neb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("kestro_fuzz_" + std::to_string(getpid()) + "_vnt_neb");
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        return d;
    }();
    (void)dir;
    std::ofstream("vnt_neb.chk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    // The record of a band of three images of two plain variables, as its set-up leaves it.
    using namespace zarku::vnt_allocate;
    zarku::vnt_global::glob.nivar = 6;
    neb.nimage = 3;
    neb.varperimage = 2;
    neb.iimage = 1;
    allocate_r1(neb.ene, 3);
    allocate_l1(neb.frozen, 3);
    allocate_r1(neb.grad_true, 6);
    allocate_r2(neb.xcoords_img, 2, 3);
    const bool kept = fuzz::guarded([&] {
        bool ok = false;
        zarku::vnt_checkpoint_neb_read(ok);
        if (neb.iimage < 1 || neb.iimage > 3 || neb.ene.size() != 3 ||
            neb.xcoords_img.size() != 6 || (!ok && neb.iimage != 1))
            std::abort();
    });
    zarku::vnt_neb::neb_reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(100);
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
