// The &adf option group and the ADF template: the input is read as the option file, and when the
// group is accepted it is also the template of a first and a second input written from it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/qm2_extern_adf_module.h"
#include "lib/units.h"

using namespace kestro;
namespace adf = kestro::qm2_extern_adf_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::string path = fuzz::scratch_file(text, "adf_options");
    const std::string log = fuzz::scratch_file("", "adf_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    adf::reset();
    adf::Adf_nml_type nml;
    if (fuzz::guarded([&] { adf::get_namelist(10, nml); })) {
        nml.use_template = !text.empty() && (text[0] & 1);
        adf::File_names f{fuzz::scratch_file("", "adf_job.inp"), "", "",
                          fuzz::scratch_file(text, "adf_job.tpl"),
                          fuzz::scratch_file("", "adf_job.tpl.bak")};
        std::vector<double> xyz = {0.0, 0.0, 0.12, 0.0, 0.76, -0.47, 0.0, -0.76, -0.47};
        std::vector<std::int32_t> z = {8, 1, 1};
        std::vector<double> none;
        double escf = 0;
        std::vector<double> g(9);
        const Qm_engine_call call{3, xyz, z, 0, none, &escf, g, none};
        for (int step = 0; step < 2; ++step)
            fuzz::guarded([&] { adf::write_inpfile(f, call, nml, step == 0, -1, 2); });
    }
    if (units::is_open(5))
        units::close(5);
    if (units::is_open(6))
        units::close(6);
    return 0;
}
