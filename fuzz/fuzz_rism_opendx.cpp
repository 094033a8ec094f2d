// The OpenDX reader of the 3D-RISM code: the input is the whole file, read as a grid of its own
// counts.
#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism3d_volumetric.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "dx");
    fuzz::guarded([&] {
        safemem::Tracked1<double> values;
        rism3d_opendx::Vec3 origin{}, delta{};
        std::array<std::int32_t, 3> counts{};
        rism3d_opendx::readdx_1d_p(values, path, origin, delta, counts);
    });
    return 0;
}
