// The &qc option group and Q-Chem's result files: the input is read as the option file, as the
// log and as the field file of a step with three QM atoms and two point charges.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_qc_module.h"
#include "lib/units.h"

using namespace kestro;
namespace qc = kestro::qm2_extern_qc_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::string path = fuzz::scratch_file(text, "qc_files");
    const std::string log = fuzz::scratch_file("", "qc_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    qc::reset();
    qc::Qc_nml_type nml;
    if (fuzz::guarded([&] { qc::get_namelist(10, nml); }))
        qc::print_namelist(nml);
    double escf = 0;
    std::vector<double> g(9), gcl(6);
    fuzz::guarded([&] { qc::read_results(path, path, 3, escf, g, 2, gcl); });
    if (units::is_open(5))
        units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
