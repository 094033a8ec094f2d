// The adaptive QM/MM atom-id file over a small dipeptide fragment and a water; the input is the
// file, the run log goes to a scratch file.
#include "fuzz/abfqmmm_system.h"
#include "fuzz/fuzz_support.h"
#include "kestro/md/abfqmmm_files.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::load_abfqmmm_system();
    auto& p = abfqmmm_module::abfqmmm_param;
    fuzz::fill(p.id, std::vector<std::int32_t>(15, 7));
    fuzz::fill(p.user_id, std::vector<std::int32_t>(15, 7));
    const std::string ids = fuzz::scratch_file(fuzz::text_of(data, size), "idrst");
    const std::string log = fuzz::scratch_file("", "log");
    p.read_idrst_file = ids;
    fuzz::guarded([&] {
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        abfqmmm_module::abfqmmm_read_idrst();
    });
    for (const int unit : {6, 1989})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
