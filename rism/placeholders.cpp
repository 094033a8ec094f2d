#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_writevolumetricdata(rism3d_c::Rism3d&, std::int32_t) {
    not_implemented("rism_writevolumetricdata", "3D-RISM volumetric output");
}

void kestro_rism_interface::rism_writethermodynamicsdistributions(
    rism3d_c::Rism3d&, rism3d_volumetric::Volumetric_writer, std::int32_t, std::string_view) {
    not_implemented("rism_writethermodynamicsdistributions", "3D-RISM thermodynamic density maps");
}

void rism3d_c::createelectrondensitymap(rism3d_c::Rism3d&, std::int32_t, std::span<const double>,
                                        double, std::int32_t, double,
                                        safemem::Tracked3<double>&) {
    not_implemented("createelectrondensitymap", "3D-RISM electron density maps");
}

} // namespace kestro
