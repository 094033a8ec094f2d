// The &zarku group of the engine-program road and the engine's output: the input is read as the
// option file and as the output of a step with gradients and of an energy-only step, three QM
// atoms and two point charges.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_zarku_module.h"
#include "lib/units.h"

using namespace kestro;
namespace zk = kestro::qm2_extern_zarku_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::string path = fuzz::scratch_file(text, "zarku_output");
    const std::string log = fuzz::scratch_file("", "zarku_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    zk::reset();
    zk::Zarku_nml_type nml;
    if (fuzz::guarded([&] { zk::get_namelist(10, nml); }))
        zk::print_namelist(nml);
    double escf = 0, dipole = 0;
    std::array<double, 3> dipxyz{};
    std::vector<double> g(9), gcl(6);
    for (const bool gradient : {true, false})
        fuzz::guarded(
            [&] { zk::read_results(path, 3, escf, g, 2, gcl, dipxyz, dipole, gradient, 0); });
    if (units::is_open(5))
        units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
