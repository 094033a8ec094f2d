// A Slater-Koster file read into the tables of one type (the first input byte even) or of two
// types (every ordered pair from the same file), then interpolated at a few distances; the DFTB
// records are released after each input.
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/units.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/qm2_dftb_slater_koster.h"
#include "xjq/tests/dftb_test_tables.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    namespace m = qm2_dftb_module;
    const int types = 1 + (data[0] & 1);
    const std::string path = fuzz::scratch_file(fuzz::text_of(data + 1, size - 1), "slko");
    const std::string log = fuzz::scratch_file("", "slko_log");
    if (!units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    dftb_test::size_records(types, types, false);
    for (int t = 1; t <= types; ++t)
        m::lmax(t) = 1 + ((data[0] >> t) % 3);
    for (auto& f : m::sktab.skfile)
        f = path;
    if (fuzz::guarded([&] { qm2_dftb_load::gettab(types); })) {
        double sk[13] = {};
        for (double r : {0.0, 0.5, 2.0, 7.5, 30.0}) {
            qm2_dftb_slater_koster::skhpar(1, types, r * r, sk);
            qm2_dftb_slater_koster::skspar(types, 1, r * r, sk);
        }
    }
    m::qm2_dftb_cleanup();
    units::close(6);
    return 0;
}
