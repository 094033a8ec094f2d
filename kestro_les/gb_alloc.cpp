// Allocation of the generalized Born arrays in the LES build: the standard arrays, and the
// per-slot arrays of the copies (natom * ncopy, ncopy from the memory record).
#include <algorithm>

#include "kestro/core/memory.h"
#include "kestro/terms/gb_setup.h"
#include "kestro_les/gb_les.h"
#include "lib/mexit.h"

namespace kestro::genborn {

void allocate_gb(std::int32_t natom, int& /*ier*/) {
    // No LES system read (ncopy 0): one copy.
    const std::int32_t ncopy = std::max(memory_module::memory.ncopy, 1);
    allocate_standard_gb(natom);
    genbornles::les_gb.resize(natom, ncopy);
}

void deallocate_gb() {
    if (!gb_arrays.allocated)
        aass(" .false. ", "gb_alloc.cpp", __LINE__);
    gb_arrays = Genborn_arrays{};
    genbornles::les_gb = genbornles::Les_gb_arrays{};
}

} // namespace kestro::genborn
