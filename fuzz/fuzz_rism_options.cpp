// The rism option group read from the option file with its checks and echo, and the early read
// of the periodic potential.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/units.h"
#include "rism/rism_periodic.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"

using namespace kestro;

// Takes one option file through the whole start-up sequence: the early read opens it by path, the
// namelist read uses the same text through unit 5. Defaults are set before the group is read, and
// the checks and echo then work on the result. The calls pass no option record between them, so
// they depend on this order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "rism");
    const std::string log = fuzz::scratch_file("", "rism_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    rism_report_c::rism_report_seteunit(6);
    // These options live at namespace scope and outlast a run; clearing them keeps one input's
    // values out of the next.
    velmo_rism_interface::rismprm = {};
    velmo_rism_interface::rismprm.irism = 1;
    fuzz::guarded([&] {
        Fixed_text<8> periodic;
        kestro_rism_interface::rism_getperiodicpotential(path, periodic);
        kestro_rism_interface::defaults();
        kestro_rism_interface::read_namelist(5);
        kestro_rism_interface::sanity_check();
        kestro_rism_interface::write_echo(6);
        kestro_rism_interface::fce_checks();
    });
    if (units::is_open(5))
        units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
