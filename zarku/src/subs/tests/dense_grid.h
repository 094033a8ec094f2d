// Test support: a dense molecular grid for the current molecule and basis, built in place of the
// standard grid: 150 radial shells of the SG-1 radial formula with 590 Lebedev directions each,
// the same partition weights, frame and packer. MATRIXZERO is lowered to 1e-20 for the build (the
// innermost shells carry weights below the default cut-off while the core density is large
// there) and left so for the consumers; the caller restores it.
#pragma once

#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"

namespace zarku::testing {

inline void build_dense_grid() {
    namespace gp = zarku_gridpoints_module;
    zarku_method_module::zarku_method.matrixzero = 1e-20;
    gp::uniform_grid = {150, 590};
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
    gp::uniform_grid = {};
}

} // namespace zarku::testing
