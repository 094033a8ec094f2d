// The isokinetic integrator's restart file: the first byte picks the atom and chain counts, the
// rest is the file's text, parsed with the run's sinrtau of 1.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/sampling/sinr_t.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::int32_t natom = 1 + data[0] % 6, nkija = 1 + (data[0] / 6) % 4;
    const std::string text(fuzz::text_of(data + 1, size - 1));
    sinr_t::Restart_contents got;
    sinr_t::parse_restart(text, natom, nkija, 1.0, got);
    return 0;
}
