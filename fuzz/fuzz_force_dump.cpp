// The force-dump reader: the first input byte chooses the atom count the dump must match.
#include <string>

#include "fuzz/fuzz_support.h"
#include "kestro/md/force_check_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int natom = 1 + data[0] % 8;
    const std::string text(kestro::fuzz::text_of(data + 1, size - 1));
    kestro::force_check::Force_dump dump;
    std::string error;
    kestro::force_check::read_force_dump(text, natom, dump, error);
    return 0;
}
