// A CM3 parameter table read for two atom types (O and H); the DFTB records are released after
// each input.
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/units.h"
#include "xjq/qm2_dftb_cm3.h"
#include "xjq/tests/dftb_test_tables.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace m = qm2_dftb_module;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "cm3");
    const std::string log = fuzz::scratch_file("", "cm3_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    dftb_test::size_records(2, 2, false);
    m::mol.sym(1) = "O ";
    m::mol.sym(2) = "H ";
    fuzz::guarded([&] { qm2_dftb_cm3::read_cm3(2, path); });
    m::qm2_dftb_cleanup();
    units::close(6);
    return 0;
}
