// The ORCA result reader: the input's first line picks whether gradients and the dipole are read;
// the rest is the gradient file, the point-charge gradient file and the standard output at once.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_orc_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view head = fuzz::first_line(text);
    const std::string base = fuzz::scratch_file("", "orca_results");
    for (const char* ext : {".engrad", ".pcgrad", ".dat"})
        fuzz::scratch_file(text, std::string("orca_results") + ext);
    const std::string log = fuzz::scratch_file("", "orca_results_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    const bool gradient = head.find('g') != std::string_view::npos;
    const bool dipole = head.find('d') != std::string_view::npos;
    const int debug = head.find('2') != std::string_view::npos ? 2 : 0;
    double e = 0, magnitude = 0;
    std::vector<double> gq(6), gc(6);
    std::array<double, 3> dip{};
    fuzz::guarded([&] {
        qm2_extern_orc_module::read_results(base + ".dat", base, 2, 2, e, gq, gc, dip, magnitude,
                                            gradient, dipole, debug);
    });
    if (units::is_open(6))
        units::close(6);
    return 0;
}
