// Allocation of the generalized Born arrays in the LES build: the standard arrays, and the
// per-slot arrays of the copies (natom * ncopy, ncopy from the memory record).
#include <algorithm>

#include "kestro/core/memory.h"
#include "kestro/terms/gb_setup.h"
#include "kestro_les/gb_les.h"
#include "lib/mexit.h"

namespace kestro::genborn {

void allocate_gb(std::int32_t natom, int& /*ier*/) {
    auto& g = gb_arrays;
    // No LES system read (ncopy 0): one copy.
    const std::int32_t ncopy = std::max(memory_module::memory.ncopy, 1);
    if (g.allocated || natom < 0 || ncopy < 1)
        aass(" ier == 0 ", "gb_alloc.cpp", __LINE__);
    const auto n = static_cast<std::size_t>(natom);
    g.scratch.resize(natom);
    for (auto* v :
         {&g.k_vals, &g.j_vals, &g.neckidx, &g.atm_residue, &g.bond_partner, &g.total_bond_partner})
        v->assign(n, 0);
    for (auto* v : {&g.agsuminvrn, &g.sigmanp, &g.epsilonnp, &g.radiusnp, &g.maxsasanp})
        v->assign(n, 0.0);
    genbornles::les_gb.resize(natom, ncopy);
    g.allocated = true;
}

void deallocate_gb() {
    if (!gb_arrays.allocated)
        aass(" .false. ", "gb_alloc.cpp", __LINE__);
    gb_arrays = Genborn_arrays{};
    genbornles::les_gb = genbornles::Les_gb_arrays{};
}

} // namespace kestro::genborn
