/*
 * Ends each call to the density surface, interface geometry and pore routines in not_implemented,
 * passing the routine's name and the option that needs it.
 */
#include "kestro/core/fatal.h"
#include "solvix/density_surface.h"

namespace kestro {

namespace {
// Shared by density_lvlset and bndatm, so both report the same option.
constexpr std::string_view density = "the density surface (sasopt 2)";
// Shared by irreg_init and num_irreg_grd; the option list must be kept in step when one of these
// cases gets an implementation.
constexpr std::string_view interface = "interface geometry (ipb 2 with eneopt 4, ipb 4 to 8)";
} // namespace

// Output spans are left untouched, so a caller gets no level set from this.
void density_surface::density_lvlset(const Density_level&, std::span<std::int32_t>,
                                     std::span<std::int32_t>, std::span<double>,
                                     std::span<double>) {
    not_implemented("density_lvlset", density);
}

void density_surface::bndatm(const Density_level&, std::int32_t, std::span<const std::int32_t>,
                             std::span<const double>) {
    not_implemented("bndatm", density);
}

void density_surface::irreg_init(const poisson_boltzmann::Level_grid&, std::int32_t,
                                 std::span<const std::int32_t>, std::span<const std::int32_t>,
                                 std::span<const double>) {
    not_implemented("irreg_init", interface);
}

void density_surface::num_irreg_grd(const poisson_boltzmann::Level_grid&, std::int32_t,
                                    std::span<const std::int32_t>, std::span<const double>) {
    not_implemented("num_irreg_grd", interface);
}

// The int32 output span is likewise never filled.
void poisson_boltzmann::findpore(const Level_grid&, double, double, std::span<const std::int32_t>,
                                 std::span<std::int32_t>) {
    not_implemented("findpore", "membrane pores (poretype 1)");
}

} // namespace kestro
