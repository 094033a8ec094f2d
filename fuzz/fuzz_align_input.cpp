// The alignment reader over the input bytes, then one coupling evaluation with its report.
#include "fuzz/nmr_observables.h"
#include "kestro/restraints/alignment.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_redirection(data, size, 7, [](fuzz::Observable_system& s) {
        alignread(s.pep.natom(), s.x.data());
        align1(s.pep.natom(), s.x.data(), s.f.data(), s.mass.data());
    });
    return 0;
}
