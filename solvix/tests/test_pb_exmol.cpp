// The dielectric model builder: flag tables of each surface model and level, the molecular surface
// area of a sphere, the membrane road, the equal-permittivity shortcut and the refusal table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/surface_grid.h"

namespace {

using namespace kestro;
namespace pb = kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Surface_grid;
using kestro::testing::Unit_capture;
using pb::Grid_dims;

// Both permittivities carry the factor eps0, as the builder's inputs do. Edge values are later
// compared with these same doubles for exact equality, so an edge away from any boundary must hold
// the unmixed number.
constexpr double ein = 1.0 * pb::eps0, eout = 80.0 * pb::eps0;
constexpr double pi = 3.141592653589793;

// Fixture that owns the storage and binds the inputs `in` and maps `m` to it. The tests read
// results back through t, edges and lvlset, so after atoms() a vector may be refilled in place but
// must not be reallocated.
class Exmol : public ::testing::Test {
protected:
    Surface_grid t;
    std::unique_ptr<kestro::testing::Edges> edges;
    std::vector<double> lvlset, mlvlset;
    std::vector<std::int32_t> iepsav;
    pb::Exmol_input in;
    pb::Exmol_maps m;

    // The builder also reads module globals, and some tests change them. They are all set again
    // here so that no test depends on the one before. sas_counter starts at 1 because one test
    // checks that the build clears it to 0.
    void SetUp() override {
        pb::ligand = 0;
        pb::eneopt = 1;
        pb::saopt = 0;
        pb::poretype = 0;
        pb::mthick = 10;
        pb::epslow = 0.999 * ein;
        pb::epshigh = 1.001 * eout;
        density_surface::mlses_bench = 0;
        pb_module::pb_mdi.ndosas = 1;
        pb_module::pb_mdi.sas_counter = 1;
    }
    // The surface arrays live in module storage and outlast the fixture. Tests that build several
    // systems in a loop release them between passes as well.
    void TearDown() override { kestro::testing::Sa_system::release(); }

    // Builds the grid for atoms at x (three coordinates per atom) with radii r and spacing h, then
    // binds every map. It resets in and m to their defaults, so a test must set its options after
    // this call. The 1.4 is the probe radius that the accessible spheres add to the atom radii.
    void atoms(const std::vector<double>& x, const std::vector<double>& r, double h,
               double margin = 1.5) {
        t.build(x, r, h, margin, 1.4, false);
        sa::mprob = 2.7;
        const Grid_dims d = t.s.dims();
        edges = std::make_unique<kestro::testing::Edges>(d, 0.0);
        lvlset.assign(t.insas.size(), 0.0);
        mlvlset.assign(t.insas.size(), 0.0);
        // A boundary point takes four integers, and there can be no more boundary points than
        // interior nodes, so this size holds any list.
        iepsav.assign(static_cast<std::size_t>(4 * d.interior_count()), 0);
        in = {};
        in.natom = static_cast<std::int32_t>(r.size());
        in.epsin = ein;
        in.epsout = eout;
        in.epsmem = 4 * pb::eps0;
        in.g = t.s.g;
        in.outflag = t.sys.outflag;
        in.gcrd = t.gcrd;
        in.acrd = t.sys.x;
        m = {};
        m.atmsas = t.atmsas;
        m.insas = t.insas;
        m.zv = t.zv;
        m.lvlset = lvlset;
        m.mlvlset = mlvlset;
        m.epsx = edges->epsx;
        m.epsy = edges->epsy;
        m.epsz = edges->epsz;
        m.iepsav = iepsav;
        m.iepsavx = edges->iepsav[0];
        m.iepsavy = edges->iepsav[1];
        m.iepsavz = edges->iepsav[2];
        m.fedgex = edges->fedge[0];
        m.fedgey = edges->fedge[1];
        m.fedgez = edges->fedge[2];
    }
    // One build; the run log in log_text, the exit status (-1 when the build returns).
    std::string log_text;
    int build() {
        // The capture covers this one call, so log_text holds the output of the latest build
        // alone, also when that build ended in a refusal.
        Unit_capture log(6);
        const int status = exit_status_of([&] { pb::pb_exmol(in, m); });
        log_text = log.text();
        return status;
    }
    // Drops one closing newline, then returns what follows the newline before it: "a\nb\n" gives
    // "b". A log without any newline comes back whole, and an empty log gives an empty string.
    std::string last_line() const {
        std::string s = log_text;
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
    }
    // Distance from node (i, j, k) to atom a, counted from 0, in grid units. Radii in angstroms
    // must be divided by the spacing before they are compared with it.
    double r_grid(int a, std::int64_t i, std::int64_t j, std::int64_t k) const {
        const double* c = &t.gcrd[3 * a];
        return std::sqrt((i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) +
                         (k - c[2]) * (k - c[2]));
    }
    // Checks every node against the flag a rule gives it (0: skip the node).
    template <class Rule> void expect_flags(Rule rule) const {
        // The walk covers the layer outside the grid too, indices 0 and xm + 1. ASSERT_EQ returns
        // from this helper alone: the first wrong node ends the walk, while the calling test goes
        // on.
        const Grid_dims d = t.s.dims();
        for (std::int64_t k = 0; k <= d.zm + 1; ++k)
            for (std::int64_t j = 0; j <= d.ym + 1; ++j)
                for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                    const std::int32_t want = rule(i, j, k);
                    if (want != 0) {
                        ASSERT_EQ(t.flag(i, j, k), want) << i << " " << j << " " << k;
                    }
                }
    }
    double printed_area() const {
        const auto p = log_text.find(" Total molecular surface");
        EXPECT_NE(p, std::string::npos) << log_text;
        // The label is 24 characters long and the number stands in the 12 columns after it. When
        // the label is missing the area is 0, so the caller's comparison fails as well instead of
        // stod throwing.
        return p == std::string::npos ? 0.0 : std::stod(log_text.substr(p + 24, 12));
    }
};

// Nodes this close to a sphere, in grid units, are left out of the flag checks, because rounding
// alone decides on which side they fall.
bool near(double a, double b) {
    return std::abs(a - b) < 1e-9;
}

// The expected flags come from atom 1 alone. If either of the other two atoms marked a node, the
// rule below would disagree there.
TEST_F(Exmol, AccessibleSurfaceFlagsAndTheAtomsThatLeaveNoTrace) {
    // Atom 2 has no radius, atom 3 lies outside the region on the shell road.
    atoms({0.1, 0.2, -0.1, 1.0, 0.0, 0.5, 8.0, 0.0, 0.0}, {1.6, 0.0, 1.2}, 0.5, 4.0);
    t.sys.outflag[2] = 1;
    in.cap_mode = 5;
    in.sasopt = 1;
    pb::saopt = 1;
    ASSERT_EQ(build(), -1) << log_text;
    // The accessible sphere has radius 3.0 A, which is 6 grid units, and the outer shell ends 6
    // units further out at 12. Nodes at r = 5, 9 and 13 must therefore carry 2, -2 and -4.
    const double R = (1.6 + 1.4) / 0.5;
    expect_flags([&](std::int64_t i, std::int64_t j, std::int64_t k) -> std::int32_t {
        const double r = r_grid(0, i, j, k);
        if (near(r, R) || near(r, R + 6))
            return 0;
        return r < R ? 2 : r < R + 6 ? -2 : -4;
    });
    // The owner map must name atom 1 wherever the node is inside or in the shell, and 0 on the
    // nodes flagged -4, so both maps have to end at the same radius.
    for (std::size_t p = 0; p < t.atmsas.size(); ++p)
        ASSERT_EQ(t.atmsas[p], t.insas[p] == -4 ? 0 : 1);
    // The area of the accessible sphere, from the boundary edges.
    EXPECT_NEAR(printed_area(), 4 * pi * 3.0 * 3.0, 0.03 * 4 * pi * 9.0);
    EXPECT_GT(m.nbnd, 0);
    EXPECT_GT(m.nbndx, 0);
}

// Atom 3 sits 0.3 A from atom 1, and 0.3 + 0.8 = 1.1 is below 1.7, so it is wholly buried. The
// coarse level is checked node by node against plain spheres, the fine level only for the presence
// of each flag.
TEST_F(Exmol, TwoLevelsOfTheExcludedSurface) {
    // Atom 3 is buried in atom 1: the coarse model takes its larger buried radius radip3.
    atoms({0.1, -0.2, 0.05, 2.9, 0.4, -0.3, 0.4, -0.2, 0.05}, {1.7, 1.5, 0.8}, 0.25);
    in.nfocus = 2;
    in.level = 1;
    ASSERT_EQ(build(), -1) << log_text;
    ASSERT_EQ(sa::radip3(1), 1.7);
    ASSERT_NEAR(sa::radip3(3), 0.8 + sa::radinc, 1e-12);
    // Grid units per angstrom, here 4. Atom 1 gets an inner radius of 1.7 * 4 = 6.8 and a shell
    // radius of 3.1 * 4 + 4 = 16.4. radip3 counts atoms from 1, hence a + 1 below.
    const double rh = 1 / 0.25;
    expect_flags([&](std::int64_t i, std::int64_t j, std::int64_t k) -> std::int32_t {
        bool inside = false, shell = false;
        for (int a = 0; a < 3; ++a) {
            const double r = r_grid(a, i, j, k), vw = sa::radip3(a + 1) * rh,
                         sh = (sa::radip3(a + 1) + 1.4) * rh + 4;
            // A node on the sphere of any one atom is skipped, even when another atom would settle
            // its flag. This gives up a few nodes and keeps the rule simple.
            if (near(r, vw) || near(r, sh))
                return 0;
            inside = inside || r < vw;
            shell = shell || r < sh;
        }
        return inside ? 2 : shell ? -2 : -4;
    });
    EXPECT_EQ(m.nbndx + m.nbndy + m.nbndz, 0); // coarse boundary edges take the harmonic mean
    in.level = 2;
    ASSERT_EQ(build(), -1) << log_text;
    int count[5] = {};
    // Counts the nodes of each flag value. The level 2 build must write all five values, including
    // 1 and -1, which the coarse rule above never expects.
    for (std::int32_t v : t.insas)
        for (int c = 0; c < 5; ++c)
            count[c] += v == std::array{2, 1, -1, -2, -4}[c];
    for (int c = 0; c < 5; ++c)
        EXPECT_GT(count[c], 0) << c;
    EXPECT_GT(m.nbndx, 0);
}

TEST_F(Exmol, SurfaceAreaOfOneSphere) {
    for (std::int32_t saopt : {1, 2, -1}) {
        SCOPED_TRACE("saopt " + std::to_string(saopt));
        atoms({0.03, -0.05, 0.07}, {2.0}, 0.25);
        pb::saopt = saopt;
        ASSERT_EQ(build(), -1) << log_text;
        EXPECT_NEAR(printed_area(), 4 * pi * 4.0, 0.03 * 4 * pi * 4.0);
        // The first and the last match fall on the same position only when the area line was
        // printed exactly once.
        EXPECT_EQ(log_text.find(" Total molecular surface"), log_text.rfind(" Total molecular"));
        kestro::testing::Sa_system::release();
    }
    // Other options and coarse levels print nothing.
    atoms({0.03, -0.05, 0.07}, {2.0}, 0.25);
    pb::saopt = 3;
    ASSERT_EQ(build(), -1);
    EXPECT_EQ(log_text, "");
}

TEST_F(Exmol, LevelSetBandOfOneSphere) {
    // ipb 2 without eneopt 4: the band, then edges through the level-set crossings; no geometry.
    atoms({0.03, -0.05, 0.07}, {2.0}, 0.25);
    in.ipb = 2;
    ASSERT_EQ(build(), -1) << log_text;
    const Grid_dims d = t.s.dims();
    int band = 0;
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                // The value 9999 marks nodes outside the band: negative where the flag is 0 or
                // more, positive where it is below 0. Inside the band the value is the distance to
                // the sphere in grid units, and the radius is 2.0 / 0.25 = 8.
                const double v = lvlset[static_cast<std::size_t>(d.extended(i, j, k))];
                if (std::abs(v) == 9999.0) {
                    ASSERT_EQ(v < 0, t.flag(i, j, k) >= 0);
                    continue;
                }
                ++band;
                ASSERT_NEAR(v, r_grid(0, i, j, k) - 2.0 / 0.25, 1e-12);
            }
    EXPECT_GT(band, 1000);
    ASSERT_GT(m.nbndx, 0);
    for (std::int32_t e = 0; e < m.nbndx; ++e) {
        const std::int32_t* q = &edges->iepsav[0][4 * static_cast<std::size_t>(e)];
        // The crossing of an x edge lies at the stored node plus its fraction along x. Its
        // distance from the centre must be the radius of 8 grid units to within 0.01, that is
        // 0.0025 A.
        const double x = q[0] + edges->fedge[0][static_cast<std::size_t>(e)];
        const double c[3] = {t.gcrd[0], t.gcrd[1], t.gcrd[2]};
        const double r = std::sqrt((x - c[0]) * (x - c[0]) + (q[1] - c[1]) * (q[1] - c[1]) +
                                   (q[2] - c[2]) * (q[2] - c[2]));
        ASSERT_NEAR(r, 8.0, 0.01);
    }
}

TEST_F(Exmol, EqualPermittivitiesOnlyPresetTheMaps) {
    atoms({0, 0, 0}, {1.5}, 0.5);
    // The fills are marks that show which maps the shortcut writes: the 7s must survive, while the
    // level set must go back to 0. The edge maps start at 0, so finding eout there proves that
    // they were written.
    std::fill(t.insas.begin(), t.insas.end(), 7);
    std::fill(lvlset.begin(), lvlset.end(), 3.0);
    in.epsin = in.epsout = eout;
    // sasopt 3 is refused in a normal build and saopt 1 prints an area. A silent return therefore
    // shows that the permittivity test comes before both.
    in.sasopt = 3;
    pb::saopt = 1;
    ASSERT_EQ(build(), -1);
    EXPECT_EQ(log_text, "");
    for (double e : edges->epsx)
        ASSERT_EQ(e, eout);
    for (double v : lvlset)
        ASSERT_EQ(v, 0.0);
    for (std::int32_t v : t.insas)
        ASSERT_EQ(v, 7);
    EXPECT_EQ(sa::done_sa_driver, 0);
}

TEST_F(Exmol, TwoPassesClearTheSurfaceCounter) {
    atoms({0, 0, 0}, {1.5}, 0.5);
    in.npass = 2;
    ASSERT_EQ(build(), -1);
    EXPECT_EQ(pb_module::pb_mdi.sas_counter, 0);
}

TEST_F(Exmol, MembraneSlabOnTwoLevels) {
    atoms({0.1, -0.2, 0.05, 2.9, 0.4, -0.3}, {1.7, 1.5}, 0.5, 6.0);
    in.membraneopt = 1;
    in.nfocus = 2;
    // The slab limits are given in grid units. At spacing 0.5 the slab from zc - 3 to zc + 3 is 3
    // A thick and cuts through the middle of the first atom.
    const double zc = t.gcrd[2];
    in.mzmin = zc - 3;
    in.mzmax = zc + 3;
    in.mzctr = zc;
    for (std::int32_t level : {1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        in.level = level;
        ASSERT_EQ(build(), -1) << log_text;
        // A slab edge far from the solute takes the membrane value, one above the slab epsout.
        const Grid_dims d = t.s.dims();
        // Rounding moves k at most half a unit from the slab centre. Node k therefore lies inside
        // the slab, and node k + 5 is at least 4.5 units above the centre, past the limit of 3.
        const auto k = static_cast<std::int64_t>(std::lround(zc));
        EXPECT_EQ(edges->value(d, 0, 0, 1, k), in.epsmem);
        EXPECT_EQ(edges->value(d, 0, 0, 1, k + 5), eout);
        // The solute keeps its interior value.
        const auto i = static_cast<std::int64_t>(std::lround(t.gcrd[0]));
        const auto j = static_cast<std::int64_t>(std::lround(t.gcrd[1]));
        EXPECT_EQ(edges->value(d, 0, i, j, k), ein);
    }
}

TEST_F(Exmol, MembranePoreThroughASoluteRing) {
    // Eight atoms on a ring of 5 A about the z axis: the channel is open to the membrane probe.
    std::vector<double> x, r;
    // The free radius round the axis is 5 - 1.8 = 3.2 A, above the 2.7 that atoms() puts in mprob.
    // Neighbouring atoms are 3.83 A apart with radii summing to 3.6, so the gaps between them are
    // far too narrow for that probe.
    for (int a = 0; a < 8; ++a) {
        x.insert(x.end(), {5 * std::cos(a * pi / 4), 5 * std::sin(a * pi / 4), 0.0});
        r.push_back(1.8);
    }
    for (std::int32_t poretype : {0, 1}) {
        SCOPED_TRACE("poretype " + std::to_string(poretype));
        atoms(x, r, 0.5, 2.0);
        pb::poretype = poretype;
        in.membraneopt = 1;
        const Grid_dims d = t.s.dims();
        // The axis in grid units, and a slab 3 A thick through the ring.
        const double cx = (0 - t.s.g.gox) / t.s.g.h, cz = (0 - t.s.g.goz) / t.s.g.h;
        in.mzmin = cz - 3;
        in.mzmax = cz + 3;
        in.mzctr = cz;
        ASSERT_EQ(build(), -1) << log_text;
        const auto i = static_cast<std::int64_t>(std::lround(cx));
        const auto k = static_cast<std::int64_t>(std::lround(cz));
        // Only poretype 1 turns the channel into solvent. Without it the slab fills the hole in
        // the ring like any other place outside the solute.
        EXPECT_EQ(edges->value(d, 0, i, i, k), poretype == 1 ? eout : in.epsmem);
        EXPECT_EQ(edges->value(d, 0, 1, 1, k), in.epsmem); // the bulk membrane stays
        EXPECT_EQ(log_text.find(" Findpore: Grid dimension") != std::string::npos, poretype == 1);
        kestro::testing::Sa_system::release();
    }
}

TEST_F(Exmol, Refusals) {
    struct Case {
        const char* name;
        std::int32_t sasopt, ipb, level, nfocus, ligand, eneopt, bench, membrane, poretype;
        std::string line;
    };
    const std::string sas3 = "PB Bomb in pb_exmol: sasopt=3 does not work in KESTRO OR LIBSOLVIX";
    const std::string ipb678 =
        "PB Bomb in pb_exmol: ipb=6/7/8 only work with the analytical density surface";
    const std::vector<Case> cases = {
        {"learned surface on level 1", 3, 1, 1, 1, 0, 1, 0, 0, 0, sas3},
        {"learned surface on level 2", 3, 1, 2, 2, 0, 1, 0, 0, 0, sas3},
        {"learned surface in ligand mode", 3, 1, 1, 1, 1, 1, 0, 0, 0, sas3},
        {"benchmark level set", 0, 2, 1, 1, 0, 1, 1, 0, 0,
         "PB Bomb in pb_exmol: sasopt=0/mlses_benchmark does not work in KESTRO OR LIBSOLVIX"},
        {"ipb 6 on the excluded surface", 0, 6, 1, 1, 0, 1, 0, 0, 0, ipb678},
        {"ipb 7 on the accessible surface", 1, 7, 1, 1, 0, 1, 0, 0, 0, ipb678},
        {"ipb 8 on the excluded surface", 0, 8, 1, 1, 0, 1, 0, 0, 0, ipb678},
        {"ipb 2 with eneopt 4 on the excluded surface", 0, 2, 1, 1, 0, 4, 0, 0, 0,
         "PB Bomb in pb_exmol: Uknown IPB for level set surface runs"},
    };
    // Each row changes the options of one otherwise plain two-atom build. Only the last line of
    // the log is compared, so lines written before the refusal do not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atoms({0, 0, 0, 2.5, 0, 0}, {1.5, 1.5}, 0.5);
        in.sasopt = c.sasopt;
        in.ipb = c.ipb;
        in.level = c.level;
        in.nfocus = c.nfocus;
        in.membraneopt = c.membrane;
        in.mzmin = 2;
        in.mzmax = 8;
        pb::ligand = c.ligand;
        pb::eneopt = c.eneopt;
        pb::poretype = c.poretype;
        density_surface::mlses_bench = c.bench;
        EXPECT_EQ(build(), 1);
        EXPECT_EQ(last_line(), c.line) << log_text;
        // ligand and the benchmark switch go back to 0 here because the checks after the table run
        // in the same process state.
        pb::ligand = 0;
        density_surface::mlses_bench = 0;
        kestro::testing::Sa_system::release();
    }
    // Checked before the interface geometry: a density surface cannot serve ipb 6.
    Unit_capture log(6);
    // The second argument is the surface option. With a density surface only ipb 6 ends the run.
    // The other values in the loop below must return, which exit_status_of reports as -1.
    EXPECT_EQ(exit_status_of([] { pb::check_interface_options(6, 2); }), 1);
    EXPECT_EQ(log.text(), "PB Bomb in pb_exmol: ipb=6 does not work in KESTRO OR LIBSOLVIX\n");
    for (std::int32_t ipb : {2, 4, 5, 7, 8})
        EXPECT_EQ(exit_status_of([&] { pb::check_interface_options(ipb, 2); }), -1);
}

} // namespace
