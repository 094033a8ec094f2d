// The kernel-correction reference-structure reader (PDB ATOM lines), on a scratch file.
#include "fuzz/fuzz_support.h"
#include "fuzz/tovk_support.h"
#include "tovk/structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = kestro::fuzz::scratch_file(kestro::fuzz::text_of(data, size), "pdb");
    tovk_fuzz::guarded([&] {
        tovk::Reference ref;
        tovk::get_pdb(path, ref);
    });
    return 0;
}
