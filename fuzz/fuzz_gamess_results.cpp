// The GAMESS result reader: the input's first line picks gradient or energy mode, the dipole,
// the CHELPG charges and the MP2 dipole block; the rest is the punch file and the output at once.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_gms_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view head = fuzz::first_line(text);
    const std::string dat = fuzz::scratch_file(text, "gamess_results.dat");
    const std::string out = fuzz::scratch_file(text, "gamess_results.out");
    const std::string log = fuzz::scratch_file("", "gamess_results_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    const bool gradient = head.find('g') != std::string_view::npos;
    const bool dipole = head.find('d') != std::string_view::npos;
    const bool chelpg = head.find('c') != std::string_view::npos;
    const Fixed_text<20> method(head.find('m') != std::string_view::npos ? "MP2" : "BP86");
    double e = 0, magnitude = 0;
    std::vector<double> g(9), q(3);
    std::array<double, 3> dip{};
    fuzz::guarded([&] {
        qm2_extern_gms_module::read_results(dat, out, chelpg, dipole, 3, method, e, g, dip,
                                            magnitude, q, gradient, 0);
    });
    if (units::is_open(6))
        units::close(6);
    return 0;
}
