// The AMOEBA sections of a topology file: the force-field check and every term's parameter
// reading with its refusals, then the release.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/memory.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "amoeba_top");
    const std::string log = fuzz::scratch_file("", "amoeba_top_log");
    if (!units::open(8, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind) ||
        !units::open(6, log, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return 0;
    nxtsec_reset();
    amoeba_mdin::iamoeba = 1;
    amoeba_mdin::do_amoeba_nonbond = 1;
    memory_module::memory.natom = 24;
    am_val_set_user_bit(1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    am_nonbond_set_user_bit(0, 0, 0, 0, 0, 0);
    std::int32_t ntf = 1, ntc = 1;
    fuzz::guarded([&] { amoeba_interface::amoeba_readparm(8, ntf, ntc, 24, nullptr); });
    amoeba_interface::amoeba_deallocate();
    for (const int unit : {6, 8})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
