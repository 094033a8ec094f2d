// The &mrcc option group and MRCC's data file: the input is read as the option file (against a
// four-atom QM region) and as the data file of a step with gradients, two charges and a dipole.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_mrcc_module.h"
#include "lib/units.h"

using namespace kestro;
namespace mrcc = kestro::qm2_extern_mrcc_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::string path = fuzz::scratch_file(text, "mrcc_options");
    const std::string log = fuzz::scratch_file("", "mrcc_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    mrcc::reset();
    mrcc::Mrcc_nml_type nml;
    const std::vector<std::int32_t> iqmatoms = {5, 7, 9, 12};
    if (fuzz::guarded([&] { mrcc::get_namelist(10, iqmatoms, nml); })) {
        mrcc::print_namelist(nml);
        (void)mrcc::embed_list(iqmatoms, nml.embedatoms);
    }
    std::vector<double> xyz = {0.0, 0.0, 0.12, 0.0, 0.76, -0.47, 0.0, -0.76, -0.47, 1.0, 0, 0};
    std::vector<std::int32_t> z = {8, 1, 1, 1};
    std::vector<double> cl = {2.5, 0.3, -0.4, -0.8, -1.9, 1.2, 2.2, 0.4};
    double escf = 0;
    std::vector<double> g(12), gcl(6);
    const Qm_engine_call call{4, xyz, z, 2, cl, &escf, g, gcl};
    std::array<double, 3> dipxyz{};
    double dipole = 0;
    fuzz::guarded([&] { mrcc::read_results(path, true, true, call, dipxyz, dipole); });
    if (units::is_open(5))
        units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
