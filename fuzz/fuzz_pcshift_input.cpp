// The pseudocontact-shift reader over the input bytes, then one evaluation and the final table.
#include "fuzz/nmr_observables.h"
#include "kestro/restraints/pcshift.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_redirection(data, size, 6, [](fuzz::Observable_system& s) {
        restraints::simplex = {};
        pcshift_reset();
        pcshift(s.pep.natom(), s.x.data(), s.f.data());
        pcshift(-1, s.x.data(), s.f.data());
    });
    return 0;
}
