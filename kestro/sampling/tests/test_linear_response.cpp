// The solute surface: two overlapping spheres give twice a sphere less its buried cap, whether
// the pair sits together or one atom is a whole-cell image away in a skewed cell; an atom that
// overlaps no solute atom is wholly exposed, and environment atoms are not there at all.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/sampling/linear_response.h"

namespace {

using namespace kestro;
namespace lr = linear_response;

struct Atom {
    double x, y, z, radius;
    bool solute;
};

double surface_of(const std::vector<Atom>& atoms) {
    std::vector<double> crd, radii;
    lr::nlrt.clear();
    for (const Atom& a : atoms) {
        crd.insert(crd.end(), {a.x, a.y, a.z});
        radii.push_back(a.radius);
        lr::nlrt.push_back(a.solute ? 1 : 0);
    }
    lr::lrt_solute_sasa(crd.data(), static_cast<std::int32_t>(atoms.size()), radii.data());
    lr::nlrt.clear();
    return lr::sasa;
}

TEST(LinearResponse, SoluteSurfaceInOneImageOfASkewedCell) {
    run_options::boxi.ntb = 1;
    ewald::fill_ucell(20.0, 22.0, 24.0, 75.0, 80.0, 110.0);
    const auto& cell = ewald::unitcell.ucell;
    // The second atom of the pair 2 A along x, moved by minus one of each cell vector.
    double far[3];
    for (int a = 0; a < 3; ++a)
        far[a] = (a == 0 ? 2.0 : 0.0) - cell[a] - cell[a + 3] - cell[a + 6];

    const double r = 1.5, d = 2.0, pi = std::acos(-1.0);
    const double sphere = 4.0 * pi * r * r;
    const double pair = 2.0 * (sphere - 2.0 * pi * r * (r - d / 2.0));
    const double together = surface_of({{0, 0, 0, r, true}, {2, 0, 0, r, true}});
    EXPECT_NEAR(together, pair, 0.02 * pair);

    struct Case {
        const char* name;
        std::vector<Atom> atoms;
        double surface;
    };
    const Case cases[] = {
        {"pair across the cell", {{0, 0, 0, r, true}, {far[0], far[1], far[2], r, true}}, together},
        {"pair with an environment atom on it",
         {{0, 0, 0, r, true}, {1, 0, 0, r, false}, {2, 0, 0, r, true}},
         together},
        {"one atom", {{1, 2, 3, r, true}}, sphere},
        {"two apart", {{0, 0, 0, r, true}, {5, 0, 0, r, true}}, 2.0 * sphere},
        {"no solute", {{0, 0, 0, r, false}, {2, 0, 0, r, false}}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(surface_of(c.atoms), c.surface, 1e-9) << c.name;
    run_options::boxi.ntb = 0;
}

} // namespace
