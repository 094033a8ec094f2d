#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_writevolumetricdata(rism3d_c::Rism3d&, std::int32_t) {
    not_implemented("rism_writevolumetricdata", "3D-RISM volumetric output");
}

void rism3d_c::createelectrondensitymap(rism3d_c::Rism3d&, std::int32_t, std::span<const double>,
                                        double, std::int32_t, double,
                                        safemem::Tracked3<double>&) {
    not_implemented("createelectrondensitymap", "3D-RISM electron density maps");
}

void rism3d_c::rism3d_map_site_to_site_3d(rism3d_c::Rism3d&, safemem::Tracked4<double>&,
                                          std::int32_t) {
    not_implemented("rism3d_map_site_to_site_3d", "3D-RISM molecular reconstruction");
}

} // namespace kestro
