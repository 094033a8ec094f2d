// Intramolecular correlations, the molecular reconstruction of water maps and the smeared
// electron density, on solvents and distributions made by hand.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "lib/process_env.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism_io.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
namespace sm = kestro::safemem;
using kestro::testing::fatal_report;
using kestro::testing::make_solute;
using kestro::testing::Test_solver;
using Vec3 = std::array<double, 3>;

namespace {

// One solvent site with its symmetry-equivalent copies. The number of copies becomes the site's
// multiplicity, and the density counts all of them: the hydrogens of water() carry 0.0668, twice
// the oxygen's 0.0334.
struct Molecule_site {
    const char* name;
    std::vector<Vec3> copies; // positions of every copy of the site in one molecule, Å
    double density;           // 1/Å³
};
using Species = std::vector<Molecule_site>;

// A solvent of molecular species on a k grid from 0 (nr points of dk); the susceptibility is
// zero, as nothing here solves.
void make_molecular_solvent(kestro::rism3d_solvent_c::Rism3d_solvent& sv,
                            const std::vector<Species>& species, std::int32_t nr = 1024,
                            double dk = 0.03) {
    // The two maxima fix the shape of the coordinate array for the whole solvent, so a small
    // species next to a larger one is padded. Starting them at 1 keeps those dimensions from being
    // zero.
    std::int32_t sites = 0, max_mult = 1, max_sites = 1;
    for (const Species& s : species) {
        sites += static_cast<std::int32_t>(s.size());
        max_sites = std::max(max_sites, static_cast<std::int32_t>(s.size()));
        for (const Molecule_site& m : s)
            max_mult = std::max(max_mult, static_cast<std::int32_t>(m.copies.size()));
    }
    const auto n = static_cast<std::size_t>(sites);
    const auto nsp = species.size();
    kestro::testing::Uncharged_solvent u;
    // The radial spacing follows from the k grid as pi / (nr dk); the default 1024 points of 0.03
    // give about 0.102 Å.
    u.dr = M_PI / (nr * dk);
    u.nr = nr;
    u.xvv.assign(static_cast<std::size_t>(nr) * n * n, 0.0);
    u.rhosp.assign(nsp, 0.0);
    u.rmin2v.assign(n, 1.5);
    u.epsv.assign(n, 0.1);
    // Laid out column-major as (xyz, copy, site, species). Slots of copies or sites that a species
    // lacks keep the zero written here.
    u.coord.assign(3 * static_cast<std::size_t>(max_mult * max_sites) * nsp, 0.0);
    for (std::size_t sp = 0; sp < nsp; ++sp) {
        const Species& s = species[sp];
        u.natomspecies.push_back(static_cast<std::int32_t>(s.size()));
        for (std::size_t i = 0; i < s.size(); ++i) {
            u.rhov.push_back(s[i].density);
            u.mult.push_back(static_cast<std::int32_t>(s[i].copies.size()));
            std::string name(s[i].name);
            // Names are packed into one string at four characters a site, so they are padded with
            // blanks: "O" takes the first four characters and "H1" the next four.
            name.resize(4, ' ');
            u.names += name;
            // For water alone both maxima are 2, so the x of the second hydrogen copy (l = 1, i =
            // 1, sp = 0) lands at 3 * (1 + 2 * 1) = 9.
            for (std::size_t l = 0; l < s[i].copies.size(); ++l)
                for (std::size_t j = 0; j < 3; ++j)
                    u.coord[j + 3 * (l + static_cast<std::size_t>(max_mult) *
                                             (i + static_cast<std::size_t>(max_sites) * sp))] =
                        s[i].copies[l][j];
        }
    }
    kestro::testing::make_uncharged_solvent(sv, u);
}

constexpr double d_oh = 0.9572;
const double hoh = 104.52 * M_PI / 180.0;
// The oxygen sits at the origin, the first hydrogen on the x axis and the second in the xy plane.
// Both hydrogens are copies of one site, so the solvent has two sites for three atoms.
Species water() {
    return {{"O", {{0.0, 0.0, 0.0}}, 0.0334},
            {"H1", {{d_oh, 0.0, 0.0}, {d_oh * std::cos(hoh), d_oh * std::sin(hoh), 0.0}}, 0.0668}};
}
// The chord between two points at distance d_oh from the oxygen, hoh apart in angle: 2 * 0.9572 *
// sin(52.26°), about 1.514 Å.
const double d_hh = 2.0 * d_oh * std::sin(hoh / 2.0);

// The orientational average of a plane wave over a sphere, sin(x) / x. The branch supplies the
// limit at the first k point, where the quotient would be 0 / 0. Inside this namespace the name
// hides the C library's j0, which is a different (cylindrical) Bessel function.
double j0(double x) {
    return x == 0.0 ? 1.0 : std::sin(x) / x;
}

// A solver over `species` whose grid is counts x spacing; periodic cells are given by their
// dimensions (Å, degrees) and take spacing = edge / count.
struct Map_solver {
    Test_solver s;
    // Nothing is solved here: the box is set up and the tests write the distributions themselves
    // through set_g. With a cell the h argument is overwritten, so callers pass {}; a 4 Å edge
    // over 8 points gives 0.5 Å. That has to happen before the options are made, because they take
    // h[0] as their spacing.
    Map_solver(const std::vector<Species>& species, std::array<std::int32_t, 3> n,
               std::array<double, 3> h, std::optional<std::array<double, 6>> cell = {}) {
        make_molecular_solvent(s.solvent, species);
        make_solute(s.solute, {{{0.0, 0.0, 0.0}, 12.0, 1.5, 0.2}});
        if (cell)
            for (std::size_t i = 0; i < 3; ++i)
                h[i] = (*cell)[i] / n[i];
        rc::Rism3d_options o = kestro::testing::variable_options(4.0, h[0], {"KH"});
        if (cell) {
            o.periodicPotential = "pme";
            o.unitCellDimensions = *cell;
        }
        s.build(o);
        // The options only carry a buffer and a spacing, while the tests need exact point counts,
        // so the box is laid out again after the build.
        rc::reallocatebox(s.r, n, h);
    }
    rc::Rism3d& r() { return s.r; }
    std::int64_t points() const { return s.r.grid.totalLocalPointsR; }
    // The distance between the columns of two sites in guv, larger than points() because an
    // in-place real transform needs padding. For 8 points a side that is (8 + 2) * 8 * 8 = 640
    // values against 512 points.
    std::int64_t column() const { return s.r.grid.totalLocalPointsK; }
    // Fills g of `site` at every real-space point from its 0-based (x, y, z).
    template <class F> void set_g(std::int32_t site, F f) {
        // The site is 1-based and selects a column by the padded stride, but inside a column the
        // real-space points are packed with x running fastest. The padding at the end of the
        // column is not written.
        const auto& n = s.r.grid.globalDimsR;
        double* g = s.r.guv.data() + column() * (site - 1);
        for (std::int32_t z = 0; z < n[2]; ++z)
            for (std::int32_t y = 0; y < n[1]; ++y)
                for (std::int32_t x = 0; x < n[0]; ++x)
                    g[x + n[0] * (y + n[1] * z)] = f(x, y, z);
    }
    // Takes a flat 0-based point index, to be kept below points(); the values after that in the
    // column are padding.
    double g(std::int32_t site, std::int64_t p) const {
        return s.r.guv.data()[column() * (site - 1) + p];
    }
};

TEST(Rism3dSiteMaps, IntramolecularCorrelationCountsCopiesWithinASpecies) {
    // Water and a one-site ion: sites O, H1 (two copies) and Na.
    rc::Rism3d r;
    // The intramolecular function works from the solvent alone, so a solver without a box or a
    // solute is enough.
    make_molecular_solvent(r.solvent, {water(), {{"Na", {{0.0, 0.0, 0.0}}, 0.001}}});
    const sm::Tracked3<double> w = rc::rism3d_intramolecular(r);
    const std::int32_t nr = r.solvent.nr;
    ASSERT_EQ(w.extent(1), nr);
    ASSERT_EQ(w.extent(2), 3);
    ASSERT_EQ(w.extent(3), 3);
    // w(k, b, a) sums over the copies of site b seen from one copy of site a, so it is not
    // symmetric: hydrogens about oxygen give 2 j0, oxygen about a hydrogen gives a single j0.
    const struct {
        const char* name;
        std::int32_t b, a;
        std::function<double(double)> expected;
    } cases[] = {
        {"O about O", 1, 1, [](double) { return 1.0; }},
        {"both hydrogens about O", 2, 1, [](double k) { return 2.0 * j0(k * d_oh); }},
        {"O about the first hydrogen", 1, 2, [](double k) { return j0(k * d_oh); }},
        {"H about H: itself and the other", 2, 2, [](double k) { return 1.0 + j0(k * d_hh); }},
        {"Na about Na", 3, 3, [](double) { return 1.0; }},
        {"Na about O: other species", 3, 1, [](double) { return 0.0; }},
        {"O about Na", 1, 3, [](double) { return 0.0; }},
        {"H about Na", 2, 3, [](double) { return 0.0; }},
    };
    const std::int32_t mult[] = {1, 2, 1};
    for (const auto& c : cases) {
        // Site 3 is the only one of the second species, so two sites share a species exactly when
        // both of them or neither is site 3.
        const bool same = (c.a == 3) == (c.b == 3);
        // At k = 0 every distance contributes exactly 1, so the entry is the number of copies of
        // b, or 0 across species, and can be compared without a tolerance.
        EXPECT_EQ(w(1, c.b, c.a), same ? mult[c.b - 1] : 0) << c.name << " at k = 0";
        double worst = 0.0;
        for (std::int32_t i = 1; i <= nr; ++i) {
            // The first k point is 0, hence i - 1; this is the point that needs the zero branch of
            // j0.
            const double k = (i - 1) * r.solvent.dk;
            worst = std::max(worst, std::abs(w(i, c.b, c.a) - c.expected(k)));
        }
        EXPECT_LT(worst, 1e-14) << c.name;
    }
}

TEST(Rism3dSiteMaps, SolventsWithoutAMolecularLayoutAreRefused) {
    // Each case starts from valid water and spoils a single field, so the message can only come
    // from that field. Water holds coordinates for two copies a site, which is why a multiplicity
    // of 3 counts as missing coordinates, and coord(2, 1, 2, 1) is the y of the first hydrogen.
    const struct {
        const char* name;
        std::function<void(kestro::rism3d_solvent_c::Rism3d_solvent&)> spoil;
        const char* message;
    } cases[] = {
        {"a version-0.001 file's species size", [](auto& sv) { sv.natomspecies(1) = 2147483647; },
         "species 1 has 2147483647 sites"},
        {"species that do not add up", [](auto& sv) { sv.natomspecies(1) = 1; },
         "the species hold 1 sites, the solvent 2"},
        {"no coordinates", [](auto& sv) { sm::safemem_dealloc(sv.coord); }, "holds no coordinates"},
        {"a multiplicity past the coordinates", [](auto& sv) { sv.mult(2) = 3; },
         "holds no coordinates"},
        {"a zero multiplicity", [](auto& sv) { sv.mult(1) = 0; }, "site 1 has multiplicity 0"},
        {"a coordinate that is not a number", [](auto& sv) { sv.coord(2, 1, 2, 1) = NAN; },
         "not a finite number"},
    };
    for (const auto& c : cases) {
        rc::Rism3d r;
        make_molecular_solvent(r.solvent, {water()});
        c.spoil(r.solvent);
        const auto f = fatal_report([&] { (void)rc::rism3d_intramolecular(r); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.text.find(c.message), std::string::npos) << c.name << ": " << f.text;
    }
}

TEST(Rism3dSiteMaps, ReconstructionMasksEveryColumnAtTwoTenthsWithHalves) {
    Map_solver m({water()}, {16, 12, 10}, {0.5, 0.5, 0.5});
    // 0.2 appears twice among the six levels, so the half-weight case really occurs. The literal
    // is stored unchanged in the distribution, which makes the equality tests below exact.
    const double levels[] = {0.1, 0.2, 0.35, 1.7, 0.2, 0.0};
    // Adding s shifts the pattern by one level between the sites, so masking the oxygen column
    // with the hydrogen distribution would give a different result.
    for (std::int32_t s = 1; s <= 2; ++s)
        m.set_g(s, [&](int x, int y, int z) { return levels[(x + 2 * y + 3 * z + s) % 6]; });
    sm::Tracked2<double> map;
    map = sm::safemem_realloc_2d_real(map, m.column(), 2, false, true);
    for (std::int64_t j = 0; j < map.size(); ++j)
        map.data()[j] = 1.0 + std::sin(0.37 * static_cast<double>(j));
    // The reconstruction works in place, so the input has to be copied first to compute the
    // expected values.
    const std::vector<double> before(map.data(), map.data() + map.size());
    rc::rism3d_map_site_to_site_flat(m.r(), map, 1);
    std::int64_t halves = 0;
    double worst = 0.0;
    for (std::int64_t p = 0; p < m.points(); ++p) {
        const double g = m.g(1, p);
        // Only the target's own column is compared here: above the threshold a value is kept, at
        // it halved, below it cleared. A map value of 1.6 where g is 0.2 must come out as 0.8.
        const double mask = g > 0.2 ? 1.0 : g == 0.2 ? 0.5 : 0.0;
        halves += g == 0.2;
        worst = std::max(worst, std::abs(map.data()[p] - mask * before[p]));
    }
    EXPECT_GT(halves, 0);
    EXPECT_LT(worst, 1e-12) << "the oxygen column is the masked input";
}

// The hydrogen column becomes g_O times the masked hydrogen map averaged over the O-H sphere:
// for a Gaussian map that average is exp(-(R² + d²) / 2σ²) sinh(R d / σ²) / (R d / σ²).
TEST(Rism3dSiteMaps, ReconstructedHydrogenIsTheSphereAverageTimesOxygen) {
    // The box is 48 * 0.3 = 14.4 Å and the Gaussian sits at its middle, 7.2 Å from each face.
    // There it has dropped to exp(-25.92), about 6e-12, so the periodic images stay under the
    // tolerance of 1e-9.
    const std::int32_t n = 48;
    const double h = 0.3, sigma = 1.0, c = n / 2 * h;
    Map_solver m({water()}, {n, n, n}, {h, h, h});
    // Ranges from 0.5 to 1.5, always above the mask's 0.2. Together with g = 1 for hydrogen this
    // leaves both maps unmasked, so the formula needs no mask and the constant oxygen map must
    // come back as 3.
    const auto g_o = [&](int x, int y, int z) {
        return 1.0 + 0.5 * std::sin(0.3 * x + 0.2 * y - 0.1 * z);
    };
    m.set_g(1, g_o);
    m.set_g(2, [](int, int, int) { return 1.0; });
    sm::Tracked4<double> map;
    map = sm::safemem_realloc_4d_real(map, n, n, n, 2, false);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r2 =
                    std::pow(x * h - c, 2) + std::pow(y * h - c, 2) + std::pow(z * h - c, 2);
                map(x + 1, y + 1, z + 1, 1) = 3.0;
                map(x + 1, y + 1, z + 1, 2) = std::exp(-r2 / (2 * sigma * sigma));
            }
    rc::rism3d_map_site_to_site_3d(m.r(), map, 1);
    double worst = 0.0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r = std::sqrt(std::pow(x * h - c, 2) + std::pow(y * h - c, 2) +
                                           std::pow(z * h - c, 2));
                // u is 0 at the centre voxel, where sinh(u) / u has to be replaced by its limit 1.
                // The average there is exp(-0.9572² / 2), about 0.632, before it is multiplied by
                // the oxygen distribution.
                const double s2 = sigma * sigma, u = r * d_oh / s2;
                const double average = std::exp(-(r * r + d_oh * d_oh) / (2 * s2)) *
                                       (u == 0.0 ? 1.0 : std::sinh(u) / u);
                worst =
                    std::max(worst, std::abs(map(x + 1, y + 1, z + 1, 2) - g_o(x, y, z) * average));
                ASSERT_NEAR(map(x + 1, y + 1, z + 1, 1), 3.0, 1e-12);
            }
    EXPECT_LT(worst, 1e-9);
}

TEST(Rism3dSiteMaps, ThreeDimensionalMapsGoThroughTheFlatReconstruction) {
    Map_solver m({water()}, {12, 10, 8}, {0.5, 0.5, 0.5});
    // The levels run from 0 to 1.6 in steps of 0.1 and so fall below, on and above the mask
    // threshold of 0.2.
    for (std::int32_t s = 1; s <= 2; ++s)
        m.set_g(s, [&](int x, int y, int z) { return 0.1 * ((x * 7 + y * 3 + z * 5 + s) % 17); });
    sm::Tracked4<double> cube;
    cube = sm::safemem_realloc_4d_real(cube, 12, 10, 8, 2, false);
    sm::Tracked2<double> flat;
    flat = sm::safemem_realloc_2d_real(flat, m.column(), 2, false, true);
    // The loop below fills only the real-space points, so the padding of the flat map gets a
    // defined value here.
    std::ranges::fill(flat.flat(), 0.0);
    for (std::int32_t s = 0; s < 2; ++s)
        for (std::int64_t p = 0; p < m.points(); ++p) {
            // The same value goes to both maps, but the site strides differ: 12 * 10 * 8 = 960 for
            // the cube, which has no padding, and (12 + 2) * 10 * 8 = 1120 for the flat map.
            const double v = std::cos(0.11 * static_cast<double>(p) + s);
            cube.data()[m.points() * s + p] = v;
            flat.data()[m.column() * s + p] = v;
        }
    rc::rism3d_map_site_to_site_3d(m.r(), cube, 1);
    rc::rism3d_map_site_to_site_flat(m.r(), flat, 1);
    for (std::int32_t s = 0; s < 2; ++s)
        for (std::int64_t p = 0; p < m.points(); ++p)
            ASSERT_NEAR(cube.data()[m.points() * s + p], flat.data()[m.column() * s + p], 1e-14)
                << "site " << s + 1 << " point " << p;
}

TEST(Rism3dSiteMaps, ReconstructionRefusals) {
    // Water with a first site that is not oxygen, and water with a second species.
    Species nitrogen = water();
    // Only the name changes; geometry, multiplicities and densities remain those of water, so the
    // refusal must come from the name check.
    nitrogen[0].name = "N";
    const struct {
        const char* name;
        std::vector<Species> solvent;
        bool three_d;
        std::int32_t target;
        const char* message;
    } cases[] = {
        {"first site not O",
         {nitrogen},
         true,
         1,
         "ERROR> RISM3D: Cannot perform molecular reconstruction.Check that your XVV file is for "
         "water and version > 1\n"},
        {"two species",
         {water(), {{"Na", {{0.0, 0.0, 0.0}}, 0.001}}},
         true,
         1,
         "Cannot perform molecular reconstruction"},
        {"one site", {{{"O", {{0.0, 0.0, 0.0}}, 0.03}}}, false, 1, "needs a second solvent site"},
        {"target past the sites", {water()}, false, 3, "onto site 3 of 2"},
    };
    for (const auto& c : cases) {
        Map_solver m(c.solvent, {8, 8, 8}, {0.5, 0.5, 0.5});
        // The maps get as many columns as the solvent has sites, so none of these cases is refused
        // for the shape of its map.
        const std::int32_t sites = m.r().solvent.natom;
        sm::Tracked4<double> cube;
        cube = sm::safemem_realloc_4d_real(cube, 8, 8, 8, sites, false);
        // A marker value: a refusal has to come before the first write, or the check after the
        // call finds something other than 0.75.
        std::ranges::fill(cube.flat(), 0.75);
        sm::Tracked2<double> flat;
        flat = sm::safemem_realloc_2d_real(flat, m.column(), sites, false, true);
        const auto f = fatal_report([&] {
            if (c.three_d)
                rc::rism3d_map_site_to_site_3d(m.r(), cube, c.target);
            else
                rc::rism3d_map_site_to_site_flat(m.r(), flat, c.target);
        });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.text.find(c.message), std::string::npos) << c.name << ": " << f.text;
        EXPECT_TRUE(std::ranges::all_of(cube.flat(), [](double v) { return v == 0.75; }))
            << c.name << ": the map is untouched";
    }
    // A valid solvent and target with a map of the wrong length: it has one row per real-space
    // point (512) where the flat form expects the padded column (640).
    Map_solver m({water()}, {8, 8, 8}, {0.5, 0.5, 0.5});
    sm::Tracked2<double> wrong;
    wrong = sm::safemem_realloc_2d_real(wrong, m.points(), 2, false, true);
    const auto f = fatal_report([&] { rc::rism3d_map_site_to_site_flat(m.r(), wrong, 1); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.text.find("map of 512 x 2 values; the distributions are 640 x 2"),
              std::string::npos)
        << f.text;
}

// Electron density.

// One water-like solvent whose oxygen density is 0.03 / Å³.
std::vector<Species> oxygen_water() {
    // The density matches the bulk density of 0.03 that the map tests pass in, which keeps their
    // expected values short.
    std::vector<Species> s{water()};
    s[0][0].density = 0.03;
    return s;
}

// A plain sum over voxels, in electrons per volume. For a single voxel with g = 1 it is Ne rho;
// callers multiply by the voxel volume when they want a number of electrons.
double map_sum(const sm::Tracked3<double>& map) {
    return std::accumulate(map.data(), map.data() + map.size(), 0.0);
}

TEST(Rism3dElectronMap, OneMoleculeSpreadsByTheTableEntryOfEachDistance) {
    // g = 1 on one voxel (4, 4, 4) of an 8³ box of 0.5 Å and 0 elsewhere; rdf(n) = 0.01 n on
    // dr = 0.5 Å with three entries, so offsets up to 1.5 Å receive electrons.
    Map_solver m(oxygen_water(), {8, 8, 8}, {0.5, 0.5, 0.5});
    m.set_g(1, [](int x, int y, int z) { return x == 4 && y == 4 && z == 4 ? 1.0 : 0.0; });
    const std::vector<double> rdf{0.01, 0.02, 0.03};
    sm::Tracked3<double> map;
    rc::createelectrondensitymap(m.r(), 1, rdf, 0.5, 8, 0.03, map);
    ASSERT_EQ(map.extent(1), 8);
    const double dv = 0.125, rho = 0.03;
    // In voxel units |d|² = 1 has 6 offsets (n = 1); 2, 3, 4 have 12 + 8 + 6 (n = 2, |d| = 1
    // exactly on entry 2); 5, 6, 8, 9 have 24 + 24 + 12 + 30 (n = 3).
    const double spread = dv * (0.01 * 6 + 0.02 * 26 + 0.03 * 90);
    // Entry n covers distances above (n - 1) dr up to and including n dr, so exactly 1 Å still
    // reads entry 2. The electrons given to the neighbours are S = 0.125 * (0.06 + 0.52 + 2.7) =
    // 0.41, which leaves (8 - 0.41) * 0.03 = 0.2277 on the molecule's own voxel.
    const struct {
        const char* name;
        int dx, dy, dz;
        double expected;
    } cases[] = {
        {"own voxel keeps Ne - S", 0, 0, 0, (8.0 - spread) * rho},
        {"0.5 Å: entry 1", 1, 0, 0, 0.01 * dv * rho},
        {"0.71 Å: entry 2", 1, -1, 0, 0.02 * dv * rho},
        {"1 Å, a whole number of dr: entry 2", 0, 0, -2, 0.02 * dv * rho},
        {"1.12 Å: entry 3", 2, 1, 0, 0.03 * dv * rho},
        {"1.5 Å: entry 3", 0, 3, 0, 0.03 * dv * rho},
        {"1.58 Å: past the table", 3, 1, 0, 0.0},
        {"2 Å: past the table", -4, 0, 0, 0.0},
    };
    // The voxel (4, 4, 4) is 0-based and the map 1-based, so the molecule sits at (5, 5, 5) and
    // the offset of -4 reaches the first plane.
    for (const auto& c : cases)
        EXPECT_NEAR(map(5 + c.dx, 5 + c.dy, 5 + c.dz), c.expected, 1e-15) << c.name;
    EXPECT_NEAR(map_sum(map), 8.0 * rho, 1e-14) << "every electron of the molecule is on the map";
}

TEST(Rism3dElectronMap, ObliqueCellsMeasureOffsetsAlongTheVoxelVectors) {
    // gamma = 60°: voxel vectors a and b of 0.5 Å make a - b 0.5 Å long and a + b 0.87 Å.
    Map_solver m(oxygen_water(), {8, 8, 8}, {}, std::array<double, 6>{4, 4, 4, 90, 90, 60});
    // The molecule is put at a corner so that negative offsets have to wrap, and g = 2 shows that
    // the spread electrons scale with g.
    m.set_g(1, [](int x, int y, int z) { return x == 0 && y == 0 && z == 0 ? 2.0 : 0.0; });
    const std::vector<double> rdf{0.01, 0.02};
    sm::Tracked3<double> map;
    rc::createelectrondensitymap(m.r(), 1, rdf, 0.5, 6, 0.03, map);
    // The two diagonals tell the metrics apart: with 60° between the axes a - b is 0.5 Å and reads
    // entry 1, a + b is 0.87 Å and reads entry 2. Treating the axes as perpendicular would make
    // both 0.71 Å and read entry 2 twice.
    const double w = 2.0 * 0.03 * m.r().grid.voxelVolume;
    EXPECT_NEAR(map(2, 8, 1), 0.01 * w, 1e-15) << "a - b, wrapped to the far face";
    EXPECT_NEAR(map(2, 2, 1), 0.02 * w, 1e-15) << "a + b";
    EXPECT_NEAR(map_sum(map), 6.0 * 2.0 * 0.03, 1e-14);
}

TEST(Rism3dElectronMap, CoarseGridsKeepEveryElectronOnItsOwnVoxel) {
    // Spacings above 2 Å leave no neighbour: g above the threshold gives g Ne rho, g at it none.
    Map_solver m(oxygen_water(), {4, 4, 4}, {2.1, 2.2, 2.5});
    const double floor = 1.000000013351432e-10;
    // nextafter gives the smallest double above the threshold, so the pair around it shows that
    // the comparison is a strict one: the threshold itself gives nothing, the next number counts.
    const double levels[] = {0.0, floor, std::nextafter(floor, 1.0), 0.4, 1.3};
    m.set_g(1, [&](int x, int y, int z) { return levels[(x + y + z) % 5]; });
    // Forty entries of 0.1 Å reach 4 Å, beyond the nearest neighbours at 2.1 Å. What keeps the
    // electrons at home is therefore the 2 Å limit of the spreading and not the end of the table.
    const std::vector<double> rdf(40, 0.5);
    sm::Tracked3<double> map;
    rc::createelectrondensitymap(m.r(), 1, rdf, 0.1, 8, 0.03, map);
    for (std::int64_t p = 0; p < m.points(); ++p) {
        const double g = m.g(1, p);
        // Compared exactly: with no neighbour in reach nothing is subtracted from Ne, and no voxel
        // receives anything from another.
        EXPECT_EQ(map.data()[p], g > floor ? g * 8.0 * 0.03 : 0.0) << "point " << p;
    }
}

// Electron distribution files under a pinned installation root, as the output reads them.
struct Pinned_root {
    // Owns a temporary installation folder and the process-wide environment override that points
    // to it. The override lasts as long as the object, so files must be read while it is alive,
    // and two such objects would replace each other's setting.
    std::filesystem::path root;
    explicit Pinned_root(const std::string& name)
        : root(std::filesystem::temp_directory_path() / name) {
        std::filesystem::create_directories(root / "dat/rism3d/electron_rdf");
        const std::string r = root.string();
        kestro::process_env::Sources sources;
        // The lambda holds its own copy of the path, so it does not depend on this object. Any
        // variable other than the root looks unset, which keeps the real environment of the
        // machine out of the test.
        sources.environment = [r](std::string_view v) -> std::optional<std::string> {
            if (v == "VELMOHOME")
                return r;
            return std::nullopt;
        };
        kestro::process_env::install(sources);
    }
    ~Pinned_root() {
        // The override goes first, so that it never points to a folder that has already been
        // removed.
        kestro::process_env::reset();
        std::filesystem::remove_all(root);
    }
    // A site's file: the electron count, then r and the value on a uniform grid from dr.
    void write(const std::string& site, std::int32_t electrons, double dr, std::int32_t points,
               const std::function<double(double)>& rdf) const {
        std::ofstream f(root / "dat/rism3d/electron_rdf" / (site + ".rdf"));
        f << electrons << "\n";
        // Seventeen significant digits are enough to give back the same double when the text is
        // read.
        f.precision(17);
        for (std::int32_t i = 1; i <= points; ++i)
            f << i * dr << " " << rdf(i * dr) << "\n";
    }
};

struct Site_rdf {
    std::int32_t electrons = 0;
    sm::Tracked1<double> rdf;
    double dr = 0.0;
};
// Takes the root from the process environment, as set by Pinned_root, and returns the electron
// count, the table and the spacing that readrdf1d finds in the site's file.
Site_rdf read_site(const std::string& site) {
    const std::optional<std::string> root = kestro::process_env::environment("VELMOHOME");
    EXPECT_TRUE(root.has_value());
    Site_rdf s;
    kestro::rism_io::readrdf1d(*root + "/dat/rism3d/electron_rdf/" + site + ".rdf", s.electrons,
                               s.rdf, s.dr);
    return s;
}

// The integral of g over the box, leaving out voxels at or below the threshold, since the map
// gives those no electrons. Times Ne rho it is the number of electrons the map should hold.
double weighted_g(const Map_solver& m, std::int32_t site) {
    double sum = 0.0;
    for (std::int64_t p = 0; p < m.points(); ++p)
        sum += m.g(site, p) > 1.000000013351432e-10 ? m.g(site, p) : 0.0;
    return sum * m.s.r.grid.voxelVolume;
}

TEST(Rism3dElectronMap, ElectronsAreConservedFromDistributionFiles) {
    // The oxygen distribution reaches 3 Å, past the 2 Å the electrons are spread over.
    const Pinned_root root("kestro_electron_rdf_" + std::to_string(::getpid()));
    // Sixty points of 0.05 Å reach 3 Å, so the table still has nonzero entries where the 2 Å limit
    // cuts the spreading off.
    root.write("O", 8, 0.05, 60, [](double r) { return 0.9 * std::exp(-1.7 * r * r); });
    const Site_rdf o = read_site("O");
    ASSERT_EQ(o.electrons, 8);
    ASSERT_NEAR(o.dr, 0.05, 1e-12);
    const double rho = 0.03;
    // Stays between 0.2 and 1.8, so no voxel falls under the density threshold while neighbouring
    // voxels still differ.
    const auto wavy = [](int x, int y, int z) {
        return 1.0 + 0.8 * std::sin(0.9 * x + 0.4 * y) * std::cos(0.7 * z);
    };
    const struct {
        const char* name;
        std::optional<std::array<double, 6>> cell;
    } cells[] = {
        {"periodic orthorhombic", std::array<double, 6>{8, 7.2, 6.4, 90, 90, 90}},
        {"periodic triclinic", std::array<double, 6>{8, 7.2, 6.4, 80, 95, 70}},
    };
    // Conservation holds because each voxel keeps Ne minus exactly what it hands to its
    // neighbours, and in a periodic cell every offset wraps back into the box. The triclinic cell
    // has the same 0.4 Å along its edges but different neighbour distances.
    for (const auto& c : cells) {
        Map_solver m(oxygen_water(), {20, 18, 16}, {}, c.cell);
        m.set_g(1, wavy);
        sm::Tracked3<double> map;
        rc::createelectrondensitymap(m.r(), 1, o.rdf.flat(), o.dr, o.electrons, rho, map);
        const double total = map_sum(map) * m.r().grid.voxelVolume;
        const double expected = o.electrons * rho * weighted_g(m, 1);
        EXPECT_NEAR(total / expected, 1.0, 1e-13) << c.name;
    }

    // A free box: exact while the density stays 2 Å from the faces, short of it once a voxel
    // at a face holds some; the periodic cell of the same grid gets those electrons back.
    const std::array<std::int32_t, 3> n{20, 18, 16};
    const double h = 0.4;
    // The spreading reaches 2 / 0.4 = 5 voxels, so a margin of 6 on every side keeps all receiving
    // voxels inside the free box.
    const auto inside = [&](int x, int y, int z) {
        const int margin = 6; // 2.4 Å
        return x >= margin && x < n[0] - margin && y >= margin && y < n[1] - margin &&
               z >= margin && z < n[2] - margin;
    };
    Map_solver free_box(oxygen_water(), n, {h, h, h});
    free_box.set_g(1, [&](int x, int y, int z) { return inside(x, y, z) ? wavy(x, y, z) : 0.0; });
    sm::Tracked3<double> map;
    rc::createelectrondensitymap(free_box.r(), 1, o.rdf.flat(), o.dr, o.electrons, rho, map);
    EXPECT_NEAR(map_sum(map) * free_box.r().grid.voxelVolume /
                    (o.electrons * rho * weighted_g(free_box, 1)),
                1.0, 1e-13)
        << "away from the faces";

    // One voxel on the x = 0 face, mid-way along y and z: only offsets towards -x leave the
    // box, and in the periodic cell they land on the five planes at the far x face, where
    // nothing else reaches (the reach is 5 planes of 0.4 Å).
    const auto face = [](int x, int y, int z) { return x == 0 && y == 9 && z == 8 ? 1.0 : 0.0; };
    // set_g rewrites every point, so nothing of the earlier interior density is left in the same
    // box.
    free_box.set_g(1, face);
    rc::createelectrondensitymap(free_box.r(), 1, o.rdf.flat(), o.dr, o.electrons, rho, map);
    // Edges of n * h give 8, 7.2 and 6.4 Å, the same voxels as the free box, so the two maps can
    // be compared point by point.
    Map_solver cell(oxygen_water(), n, {},
                    std::array<double, 6>{n[0] * h, n[1] * h, n[2] * h, 90, 90, 90});
    cell.set_g(1, face);
    sm::Tracked3<double> wrapped;
    rc::createelectrondensitymap(cell.r(), 1, o.rdf.flat(), o.dr, o.electrons, rho, wrapped);
    EXPECT_NEAR(map_sum(wrapped), o.electrons * rho, 1e-14);
    double far_face = 0.0;
    // With 1-based indices these are planes 16 to 20, the images of the offsets -5 to -1 from the
    // molecule on plane 1.
    for (int z = 1; z <= n[2]; ++z)
        for (int y = 1; y <= n[1]; ++y)
            for (int x = n[0] - 4; x <= n[0]; ++x) {
                far_face += wrapped(x, y, z);
                ASSERT_EQ(map(x, y, z), 0.0) << "the free box has nothing at the far face";
            }
    const double lost = o.electrons * rho - map_sum(map);
    // Guards against an empty comparison: at least one percent of the electrons must really have
    // left the free box.
    EXPECT_GT(lost, 0.01 * o.electrons * rho);
    EXPECT_NEAR(lost, far_face, 1e-15) << "the far face receives what the free box lost";
    // The molecule is at (1, 10, 9) in 1-based indices; its two neighbours along x are plane 2
    // and, through the wrap, plane 20, at equal distance.
    EXPECT_NEAR(wrapped(n[0], 10, 9), wrapped(2, 10, 9), 1e-16) << "one plane either side";
    // This includes the molecule's own voxel: it gives up the full amount in the free box as well,
    // even for offsets that fall outside, and that is where the shortfall comes from.
    for (std::int64_t p = 0; p < free_box.points(); ++p)
        if (map.data()[p] != 0.0) {
            ASSERT_NEAR(map.data()[p], wrapped.data()[p], 1e-16) << "point " << p;
        }
}

TEST(Rism3dElectronMap, BadArgumentsAreRefused) {
    Map_solver m(oxygen_water(), {8, 8, 8}, {0.5, 0.5, 0.5});
    m.set_g(1, [](int, int, int) { return 1.0; });
    const std::vector<double> rdf{0.1, 0.2};
    const std::vector<double> bad_rdf{0.1, INFINITY};
    // One argument is wrong in each case while the solver and its distribution stay valid. The
    // table is held by pointer so that the cases can share the two vectors declared above.
    const struct {
        const char* name;
        std::int32_t site;
        const std::vector<double>* rdf;
        double dr, rho;
        const char* message;
    } cases[] = {
        {"site 0", 0, &rdf, 0.1, 0.03, "no solvent site 0 among 2"},
        {"site past the solvent", 3, &rdf, 0.1, 0.03, "no solvent site 3 among 2"},
        {"zero spacing", 1, &rdf, 0.0, 0.03, "spacing must be a finite number > 0"},
        {"negative spacing", 1, &rdf, -0.1, 0.03, "spacing must be a finite number > 0"},
        {"spacing not a number", 1, &rdf, NAN, 0.03, "spacing must be a finite number > 0"},
        {"infinite table entry", 1, &bad_rdf, 0.1, 0.03, "radial distribution entry 2"},
        {"density not a number", 1, &rdf, 0.1, NAN, "bulk density of site 1"},
    };
    for (const auto& c : cases) {
        sm::Tracked3<double> map;
        const auto f = fatal_report(
            [&] { rc::createelectrondensitymap(m.r(), c.site, *c.rdf, c.dr, 8, c.rho, map); });
        EXPECT_EQ(f.status, 1) << c.name;
        EXPECT_NE(f.text.find(c.message), std::string::npos) << c.name << ": " << f.text;
    }
    // This solver has a solvent but was never built, so it has no grid and no distribution. All
    // the other arguments are valid, which leaves that as the reason for the refusal.
    rc::Rism3d unsolved;
    make_molecular_solvent(unsolved.solvent, oxygen_water());
    sm::Tracked3<double> map;
    const auto f =
        fatal_report([&] { rc::createelectrondensitymap(unsolved, 1, rdf, 0.1, 8, 0.03, map); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.text.find("no solution on the grid"), std::string::npos) << f.text;
}

} // namespace
