// Allocation of the generalized Born arrays: a routine the LES build replaces whole
// (kestro_les/gb_alloc.cpp), so it has a file of its own.
#include "kestro/terms/gb_setup.h"

#include "lib/mexit.h"

namespace kestro::genborn {

void allocate_gb(std::int32_t natom, int& /*ier*/) {
    auto& g = gb_arrays;
    if (g.allocated || natom < 0)
        aass(" ier == 0 ", "gb_alloc.cpp", __LINE__);
    const auto n = static_cast<std::size_t>(natom);
    g.scratch.resize(natom);
    for (auto* v :
         {&g.k_vals, &g.j_vals, &g.neckidx, &g.atm_residue, &g.bond_partner, &g.total_bond_partner})
        v->assign(n, 0);
    for (auto* v : {&g.agsuminvrn, &g.sigmanp, &g.epsilonnp, &g.radiusnp, &g.maxsasanp})
        v->assign(n, 0.0);
    g.allocated = true;
}

void deallocate_gb() {
    if (!gb_arrays.allocated)
        aass(" .false. ", "gb_alloc.cpp", __LINE__);
    gb_arrays = Genborn_arrays{};
}

} // namespace kestro::genborn
