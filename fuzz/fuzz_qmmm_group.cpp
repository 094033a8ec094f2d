// The QM/MM option group read from an option file on unit 5 by the set-up's option reader, over
// the small system of the mask tests; every QM/MM record is released after each input.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/units.h"
#include "xjq/qmmm_read_and_alloc.h"
#include "xjq/tests/qmmm_work_arrays.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "qmmm");
    const std::string log = fuzz::scratch_file("", "qmmm_log");
    if (!units::open(5, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    static const qmmm_test::Work w = qmmm_test::work_arrays();
    static const auto options = [] {
        auto o = std::make_unique<qmmm_module::Qmmm_input_options>();
        qmmm_module::default_qmmm_input_options(*o);
        return o;
    }();
    fuzz::guarded([&] {
        qmmm_read_and_alloc::read_qmmm_nm_and_alloc(1, w.ih, w.ix, w.x, 8.0, 1, 1, 0, {}, 0, 1,
                                                    *options);
    });
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    qmmm_module::qmmm_struct = {};
    for (const int unit : {5, 6})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
