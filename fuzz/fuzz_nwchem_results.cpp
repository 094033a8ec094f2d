// The NWChem log and point-charge gradient reader: the input's first line picks the method and
// whether gradients are read; the rest is both the log and the point-charge file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_nw_module.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    const std::string_view head = fuzz::first_line(text);
    const std::string path = fuzz::scratch_file(text, "nwchem_results");
    const std::string log = fuzz::scratch_file("", "nwchem_results_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    qm2_extern_nw_module::Nw_nml_type o;
    o.method = head.find('d') != std::string_view::npos ? "BLYP" : "hf";
    const bool gradient = head.find('g') != std::string_view::npos;
    const int debug = head.find('2') != std::string_view::npos ? 2 : 0;
    double e = 0;
    std::vector<double> gq(6), gc(6);
    fuzz::guarded([&] {
        qm2_extern_nw_module::read_results(o, path, path, 2, e, gq, 2, gc, gradient, debug);
    });
    if (units::is_open(6))
        units::close(6);
    return 0;
}
