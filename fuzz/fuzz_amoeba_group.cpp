// The amoeba option group read from the option file on unit 5, with the switches it hands to
// the terms.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "amoeba");
    const std::string log = fuzz::scratch_file("", "amoeba_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    fuzz::guarded([] { amoeba_mdin::amoeba_read_mdin(5); });
    units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
