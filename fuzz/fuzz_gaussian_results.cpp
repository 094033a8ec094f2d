// The Gaussian result reader: the input's first line picks whether gradients and Mulliken
// charges are read and whether there are point charges; the rest is both the formatted
// checkpoint file and the log.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_gau_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view head = fuzz::first_line(text);
    const std::string path = fuzz::scratch_file(text, "gaussian_results");
    const std::string log = fuzz::scratch_file("", "gaussian_results_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    const bool gradient = head.find('g') != std::string_view::npos;
    const bool mulliken = head.find('m') != std::string_view::npos;
    const std::int32_t charges = head.find('c') != std::string_view::npos ? 2 : 0;
    const int debug = head.find('2') != std::string_view::npos ? 2 : 0;
    double e = 0;
    std::vector<double> gq(6), gc(6);
    qm2_extern_gau_module::Results res;
    fuzz::guarded([&] {
        qm2_extern_gau_module::read_results(path, path, 2, e, gq, charges, gc, res, mulliken,
                                            gradient, debug);
    });
    if (units::is_open(6))
        units::close(6);
    return 0;
}
