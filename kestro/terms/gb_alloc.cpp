// Allocation of the generalized Born arrays: a routine the LES build replaces whole
// (kestro_les/gb_alloc.cpp), so it has a file of its own.
#include "kestro/terms/gb_setup.h"

#include "lib/mexit.h"

namespace kestro::genborn {

void allocate_gb(std::int32_t natom, int& /*ier*/) {
    allocate_standard_gb(natom);
}

void deallocate_gb() {
    if (!gb_arrays.allocated)
        aass(" .false. ", "gb_alloc.cpp", __LINE__);
    gb_arrays = Genborn_arrays{};
}

} // namespace kestro::genborn
