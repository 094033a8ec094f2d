// The umbrella loader over a file of the input's bytes; a grid it accepts is evaluated, grown by
// a hill, resampled onto itself and released, so that every count the file gave is used.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/sampling/nfe_umbrella.h"
#include "lib/units.h"

using namespace kestro;
namespace u = kestro::nfe_umbrella;

namespace {

// A grid of more nodes than this is accepted but not walked node by node here.
constexpr std::size_t max_walked = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "umbrella.nc");
    const std::string log = fuzz::scratch_file("", "umbrella_log");
    if (!units::is_open(6) && !units::open(6, log, units::Status::replace, units::Form::formatted,
                                           units::Position::rewind))
        return 0;
    u::Umbrella_t grid;
    fuzz::guarded([&] { u::umbrella_load(grid, path); });
    if (!grid.ready)
        return 0;
    fuzz::guarded([&] {
        std::array<double, 4> x{}, g{};
        for (std::int32_t d = 1; d <= u::umbrella_nextents(grid); ++d)
            x[static_cast<std::size_t>(d - 1)] =
                u::umbrella_origin(grid, d) + 2.5 * u::umbrella_spacing(grid, d);
        double v = 0, l = 0;
        u::umbrella_eval_vdv(grid, x, v, g);
        u::umbrella_eval_laplacian(grid, x, v, l);
        u::umbrella_hill(grid, x, 0.5);
        if (grid.coeffs.size() <= max_walked) {
            u::Umbrella_t copy;
            std::array<std::int32_t, 4> e{};
            std::array<bool, 4> p{};
            for (std::size_t d = 0; d < 4; ++d) {
                e[d] = grid.extents[d];
                p[d] = grid.periodicity[d];
            }
            u::umbrella_init(copy, grid.nextents, e, grid.origin, grid.spacing, p);
            u::umbrella_transfer(copy, grid);
            u::umbrella_fini(copy);
        }
        u::umbrella_fini(grid);
    });
    return 0;
}
