// The anisotropy reader over the input bytes (after a fixed alignment input), then one
// evaluation with its report.
#include "fuzz/nmr_observables.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/csa.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::with_redirection(data, size, 8, [](fuzz::Observable_system& s) {
        restraints::align = {};
        restraints::align.num_datasets = 2;
        file_io_dat::iredir[7] = 1;
        csaread();
        csa1(s.pep.natom(), s.x.data(), s.f.data());
    });
    return 0;
}
