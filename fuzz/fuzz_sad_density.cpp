// The element density (SAD) file reader: line 1 the block size n (1 to 100, as the guess allows)
// and the element kind (1 or 2), the rest the file of n*n "row column value" lines.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/sad_guess.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bas = zarku::zarku_basis_module;
    fuzz::open_qm_output();
    std::string_view text = fuzz::text_of(data, size);
    const std::string head(fuzz::first_line(text));
    int n = 1, kind = 1;
    std::sscanf(head.c_str(), "%d %d", &n, &kind);
    if (n < 1 || n > bas::sad_block_size)
        n = 1;
    if (kind < 1 || kind > 2)
        kind = 1;
    bas::atombasis.assign(2, n);
    bas::atomdens.assign(2 * static_cast<std::size_t>(bas::sad_block_size) * bas::sad_block_size,
                         0.0);
    const std::string path = fuzz::scratch_file(text, "sad");
    fuzz::guarded([&] { zarku::zarku_sad_guess_module::read_sad_file(path, kind, n); });
    return 0;
}
