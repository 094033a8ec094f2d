// The vsolv option group read from the option file on unit 5, the centre checks and the report
// of what was read (with the lists, debug on).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qmmm_vsolv.h"
#include "lib/units.h"

using namespace kestro;
namespace vs = kestro::qmmm_vsolv_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "vsolv");
    const std::string log = fuzz::scratch_file("", "vsolv_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    qmmm_module::Qmmm_vsolv_type record;
    if (fuzz::guarded([&] { vs::read_vsolv_nml(record, 40); }) &&
        fuzz::guarded([&] { vs::check_vsolv_centres(record, 120); })) {
        record.debug = true;
        fuzz::guarded([&] { vs::new_qmmm_vsolv_type(record, 2, 1, 0, 0, 0, 0); });
        fuzz::guarded([&] { vs::print_qmmm_vsolv_type(record); });
    }
    vs::delete_qmmm_vsolv_type(record);
    units::close(5);
    units::close(6);
    return 0;
}
