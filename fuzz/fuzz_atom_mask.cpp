// The atom-mask parser over the small system of its tests; the first input byte picks whether
// coordinates are given.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/findmask.h"
#include "kestro/core/tests/mask_system.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool coordinates = (data[0] & 1) == 0;
    std::string field(fuzz::text_of(data + 1, size - 1));
    static const mask_test::System s = mask_test::small_system();
    std::vector<std::int32_t> mask(static_cast<std::size_t>(s.natom()));
    fuzz::guarded([&] {
        findmask::atommask(s.natom(), s.nres(), 0, s.igraph, s.isymbl, s.ipres, s.lbres,
                           coordinates ? std::span<const double>(s.crd) : std::span<const double>(),
                           field, mask);
    });
    return 0;
}
