// The dimer checkpoint file: the input is the file. The reader may not end the run whatever the
// file holds, and fills only the arrays the set-up made.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_global.h"

using namespace kestro;
using zarku::vnt_dimer::dimer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("kestro_fuzz_" + std::to_string(getpid()) + "_vnt_dimer");
        std::filesystem::create_directories(d);
        std::filesystem::current_path(d);
        return d;
    }();
    (void)dir;
    std::ofstream("vnt_dimer.chk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    units::open(zarku::vnt_global::stdout_unit, "/dev/null", units::Status::unknown,
                units::Form::formatted, units::Position::rewind);
    // The record of a search of two plain variables, as its set-up leaves it.
    using namespace zarku::vnt_allocate;
    dimer.nivar = 2;
    allocate_r2(dimer.axis_cartesian, 1, 2);
    allocate_r2(dimer.midpoint_cartesian, 1, 2);
    for (auto* a : {&dimer.rotation_gradient, &dimer.rotation_step, &dimer.rotation_gradient_start,
                    &dimer.rotation_direction_scaled, &dimer.axis, &dimer.rotation_direction,
                    &dimer.endpoint_gradient_before})
        allocate_r1(*a, 2);
    const bool kept = fuzz::guarded([&] {
        bool ok = false;
        zarku::vnt_checkpoint_dimer_read(ok);
        if (ok && (dimer.axis.size() != 2 || dimer.axis_cartesian.size() != 2))
            std::abort();
    });
    zarku::vnt_dimer::dimer_reset();
    zarku::vnt_global::vnt_global_reset();
    units::close(100);
    if (!kept)
        std::abort();
    units::close(zarku::vnt_global::stdout_unit);
    return 0;
}
