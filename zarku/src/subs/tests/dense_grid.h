// Test support: a dense molecular grid for the current molecule and basis, built here and handed
// to the grid packer in place of the standard grid: 150 radial shells of the SG-1 radial formula
// with 590 Lebedev directions each, the same partition weights. MATRIXZERO is lowered to 1e-20
// for the packing (the innermost shells carry weights below the default cut-off while the core
// density is large there) and left so for the consumers; the caller restores it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/gridpoints_lebedev.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/subs/partition_weights.h"

namespace zarku::testing {

inline void build_dense_grid() {
    namespace gp = zarku_gridpoints_module;
    auto& tmp = gp::zarku_xcg_tmp;
    tmp.max_rad = 150;
    tmp.max_ang = 590;
    gp::alloc_xcg_tmp_variables(tmp);
    std::vector<double> x(590), y(590), z(590), w(590);
    int count = 0;
    gp::ld0590(x, y, z, w, count);
    const int shells = 150;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    zarku_molspec_module::set_distances(zarku_molspec_module::zarku_molspec);
    gp::allocate_sigrad_phi();
    gp::get_sigrad();
    std::int64_t np = 0;
    for (int a = 1; a <= zarku_molspec_module::natom; ++a) {
        const double rad = zarku_constants_module::radii[mol.atomicno[a - 1]];
        const double* c = &zarku_molspec_module::xyz[3 * (a - 1)];
        for (int i = 1; i <= shells; ++i) {
            const double o = shells + 1 - i;
            const double r = rad * i * i / (o * o);
            const double rw =
                rad * rad * rad * 2.0 * (shells + 1) * std::pow(i, 5) / std::pow(o, 7);
            for (int j = 0; j < count; ++j) {
                ++np;
                tmp.raw_x(np) = c[0] + r * x[j];
                tmp.raw_y(np) = c[1] + r * y[j];
                tmp.raw_z(np) = c[2] + r * z[j];
                tmp.raw_atom(np) = a;
                tmp.raw_partwt(np) = ssw(tmp.raw_x(np), tmp.raw_y(np), tmp.raw_z(np), a);
                tmp.raw_wt(np) = gp::four_pi * w[j] * tmp.raw_partwt(np) * rw;
            }
        }
    }
    auto& grid = gp::zarku_dft_grid;
    grid.npt_initial = static_cast<int>(np);
    zarku_method_module::zarku_method.matrixzero = 1e-20;
    gp::pack_xc_grid(grid, tmp);
    gp::dealloc_xcg_tmp_variables(tmp);
    tmp.max_rad = 50;
    tmp.max_ang = 194;
}

} // namespace zarku::testing
