// The chemical-shift reader over the input bytes, then one evaluation with its report.
#include "fuzz/nmr_observables.h"
#include "kestro/restraints/chemical_shifts.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_redirection(data, size, 4, [](fuzz::Observable_system& s) {
        cshf_reset();
        cshf(s.pep.natom(), s.x.data(), s.f.data());
    });
    return 0;
}
