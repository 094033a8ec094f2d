// The pb option group as the option file on unit 5, read by pb_read on a road chosen by the first
// byte (single point or dynamics, and ipb 1 to 6, inp 0 to 2).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "lib/units.h"
#include "solvix/pb_read.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t road = data[0];
    const std::string path = fuzz::scratch_file(fuzz::text_of(data + 1, size - 1), "pb_options");
    auto& mdi = run_options::mdi;
    mdi.imin = road & 1;
    mdi.maxcyc = 1;
    mdi.igb = 10;
    mdi.ipb = 1 + (road >> 1) % 6;
    mdi.inp = (road >> 4) % 3;
    file_io_dat::mdin_pb = true;
    if (units::open(5, path, units::Status::old_file, units::Form::formatted,
                    units::Position::rewind)) {
        fuzz::guarded([] { poisson_boltzmann::pb_read(); });
        units::close(5);
    }
    file_io_dat::mdin_pb = false;
    return 0;
}
