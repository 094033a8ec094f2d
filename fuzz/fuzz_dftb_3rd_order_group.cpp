// The third-order group read from a file named by the dftb_3rd_order option; the DFTB records
// are released after each input.
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/units.h"
#include "xjq/qm2_dftb_3rd_order.h"
#include "xjq/tests/dftb_test_tables.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace m = qm2_dftb_module;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "third");
    const std::string log = fuzz::scratch_file("", "third_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    dftb_test::size_records(1, 1, true);
    qmmm_module::qmmm_nml.dftb_3rd_order = path;
    fuzz::guarded([&] { qm2_dftb_3rd_order::qm2_dftb_read_3rd_order(0, m::Path("/tmp/")); });
    m::qm2_dftb_cleanup();
    units::close(6);
    return 0;
}
