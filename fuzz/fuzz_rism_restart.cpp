// The 3D-RISM restart reader for 8 points and 2 sites; the input is the whole file.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism3d_restart.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = units::open(6, "/dev/null", units::Status::replace,
                                          units::Form::formatted, units::Position::rewind);
    (void)quiet;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "csv");
    static std::vector<double> values(16);
    fuzz::guarded([&] { rism3d_restart::readrestartfile(path, values, 8, 2); });
    return 0;
}
