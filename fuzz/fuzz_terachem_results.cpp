// The TeraChem result reader: the input's first line picks gradient or energy mode, point
// charges and the Mulliken charges; the rest is the program's output and the Mulliken file at
// once.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_tc_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view head = fuzz::first_line(text);
    const std::string dat = fuzz::scratch_file(text, "terachem_results.dat");
    const std::string mull = fuzz::scratch_file(text, "terachem_results.xls");
    const std::string log = fuzz::scratch_file("", "terachem_results_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    const bool gradient = head.find('g') != std::string_view::npos;
    const std::int32_t ncl = head.find('c') != std::string_view::npos ? 2 : 0;
    const Fixed_text<20> analysis(head.find('m') != std::string_view::npos ? "MULLIKEN" : "NONE");
    double e = 0;
    std::vector<double> g(9), gcl(6), q(3);
    qm2_extern_tc_module::Dipoles dipoles;
    fuzz::guarded([&] {
        qm2_extern_tc_module::read_results(dat, mull, 3, ncl, e, g, gcl, dipoles, q, analysis,
                                           gradient, 0);
    });
    if (units::is_open(6))
        units::close(6);
    return 0;
}
