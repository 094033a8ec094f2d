// The pol_gauss option group read from the option file on unit 5, then the pair-list switches it
// sets with the model on.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "pgm");
    const std::string log = fuzz::scratch_file("", "pgm_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    pgm_ctrl_int = {};
    pgm_ctrl_dbl = {};
    pol_gauss_mdin::ipgm = 1;
    fuzz::guarded([] {
        pol_gauss_mdin::pol_gauss_read_mdin(5);
        pol_gauss_mdin::pgm_list_setup();
    });
    pol_gauss_mdin::ipgm = 0;
    units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
