#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_writevolumetricdata(rism3d_c::Rism3d&, std::int32_t) {
    not_implemented("rism_writevolumetricdata", "3D-RISM volumetric output");
}

} // namespace kestro
