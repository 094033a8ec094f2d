// The sebomd option group read from the option file on unit 5, then its report and checks.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "sebomd/sebomd_namelist.h"

using namespace kestro;

// Puts the option group through defaults, reading, report and checks, in that order. The four
// calls take no arguments and hand the options on through module state, so the defaults must come
// first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "sebomd");
    const std::string log = fuzz::scratch_file("", "sebomd_log");
    // The log is opened only when unit 5 opened, because || stops at the first failure.
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    fuzz::guarded([] {
        sebomd_module::sebomd_namelist_default();
        sebomd_module::read_sebomd_namelist();
        sebomd_module::sebomd_write_info();
        sebomd_module::sebomd_check_options();
    });
    units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
