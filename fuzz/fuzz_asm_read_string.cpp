// The string-method path reader and the two line counters over one input file.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/sampling/asm_utilities.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "asm_read_string");
    units::open(6, "", units::Status::scratch, units::Form::formatted, units::Position::rewind);
    std::vector<double> values(12);
    // Each reader has its own guard, so a refusal in one still lets the others run on the same
    // file. The path reader gets room for 12 values, whatever number the input holds.
    fuzz::guarded([&] { asm_utilities::read_string(path, values); });
    fuzz::guarded([&] { asm_utilities::lines(path); });
    fuzz::guarded([&] { asm_utilities::lines2(path); });
    return 0;
}
