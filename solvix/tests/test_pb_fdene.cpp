// The energy and force assembly: each road's energy against the Born value, the road-1 forces
// with their boundary part against central differences of the energy, the roads that agree with
// one another, the roads that return nothing, and every refusal.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/pb_crgview.h"
#include "solvix/pb_fdene.h"
#include "solvix/pb_init.h"
#include "solvix/tests/solvated_ions.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Solvated_ions;
using kestro::testing::Unit_capture;

class Assembly : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
    void TearDown() override { kestro::testing::Sa_system::release(); }
};

struct Result {
    double eel = 0;
    std::vector<double> force;
};

Result assemble(const Solvated_ions& s, std::int32_t eneopt, std::int32_t intopt,
                std::int32_t frcopt, std::int32_t bcopt) {
    std::vector<double> zv;
    const Fd_energy_input in = s.assembly(eneopt, intopt, frcopt, bcopt, zv);
    Result r;
    r.force.assign(3 * static_cast<std::size_t>(s.natom), 0.0);
    pb_fdene(in, r.eel, r.force);
    return r;
}

TEST_F(Assembly, BornEnergyOnEveryRoad) {
    struct Case {
        const char* name;
        std::int32_t eneopt, intopt, frcopt, bcopt;
        double tolerance;
    } cases[] = {
        {"road 1, trilinear, boundary forces", 1, 1, 1, 5, 0.03},
        {"road 1, one-sided fit", 1, 2, 0, 6, 0.03},
        {"road 2, boundary forces", 2, 1, 2, 6, 0.02},
        {"road 2, linear fits", 2, 1, 4, 6, 0.02},
        {"road 2, edge field", 2, 1, 3, 6, 0.02},
        {"road 2, energy only", 2, 1, 0, 6, 0.02},
        {"road 3, charge view", 3, 1, 2, 6, 0.02},
        {"road 3, charge view, one-sided fit", 3, 2, 2, 6, 0.02},
    };
    const double born = -0.5 * 332.0522 / 2.0 * (1 - 1 / 80.0);
    for (const auto& c : cases) {
        Solvated_ions s;
        s.build({0, 0, 0}, {1.0}, {2.0}, 0.25, 1, 80, 0, c.bcopt);
        const Result r = assemble(s, c.eneopt, c.intopt, c.frcopt, c.bcopt);
        EXPECT_NEAR(r.eel / born, 1.0, c.tolerance) << c.name << ": " << r.eel;
        for (double f : r.force) // a lone spherical ion feels no net force
            EXPECT_NEAR(f, 0.0, 0.02) << c.name;
        kestro::testing::Sa_system::release();
    }
}

// An ion off the grid nodes: the charge view puts the lattice energy of the ion with its own
// boundary charges back at the real positions.
TEST_F(Assembly, ChargeViewOffTheNodes) {
    const double born = -0.5 * 332.0522 / 2.0 * (1 - 1 / 80.0);
    double error[2];
    for (int eneopt : {1, 3}) {
        Solvated_ions s;
        s.build({0.13, 0.21, 0.07}, {1.0}, {2.0}, 0.5, 1, 80, 0, eneopt == 1 ? 5 : 6);
        const Result r = assemble(s, eneopt, 1, eneopt == 1 ? 1 : 2, eneopt == 1 ? 5 : 6);
        error[eneopt == 3] = std::abs(r.eel / born - 1);
        kestro::testing::Sa_system::release();
    }
    EXPECT_LT(error[0], 0.03);
    EXPECT_LT(error[1], 0.002);
}

// Attribution of boundary charges: a contact point to its atom, an arc point to the arc's first
// atom, a trimer point to the trimer's first atom; a point whose map value is not +-1 or +-2
// stores nothing. Positions land on the owner's sphere.
TEST_F(Assembly, ChargeViewAttribution) {
    const Grid_dims g{8, 8, 8};
    std::vector<double> zeros(static_cast<std::size_t>(g.interior_count()), 0.0),
        eps(static_cast<std::size_t>(g.x_edge_count()), eps0);
    std::vector<std::int32_t> insas(static_cast<std::size_t>(g.extended_count()), -4);
    std::vector<std::int32_t> iepsav{3, 3, 3, 1, 4, 4, 4, -1, 5, 5, 5, -2, 6, 6, 6, 2};
    const std::int32_t flags[4] = {2, -1, 1, 0};
    for (int b = 0; b < 4; ++b)
        insas[static_cast<std::size_t>(
            g.extended(iepsav[4 * b], iepsav[4 * b + 1], iepsav[4 * b + 2]))] = flags[b];
    Db_grid grid;
    grid.g = g;
    grid.h = 1;
    grid.epsin = eps0;
    grid.epsout = 80 * eps0;
    grid.phi = grid.cphi = grid.chgrd = zeros;
    grid.nbnd = 4;
    grid.iepsav = iepsav;
    const std::vector<double> x{1, 1, 1, 6, 6, 1, 1, 6, 6}, q{1, 1, 1}, radi{1.5, 1.5, 1.5},
        arccrd{4, 4, 5, 5, 5, 6.5};
    const std::vector<std::int32_t> dotarc{1, 0}, arcatm{2, 1}, triatm{3, 1, 2};
    Pb_atoms at;
    at.natom = 3;
    at.acrd = x;
    at.acrg = q;
    Surface_owners s;
    s.acrd = x;
    s.radi = radi;
    s.arccrd = arccrd;
    s.dotarc = dotarc;
    s.arcatm = arcatm;
    s.triatm = triatm;
    s.narcdot = 2;
    s.ntri = 1;
    s.triopt = 1;
    s.dprob = 1.4;
    Surface_charges sc;
    pb_crgview(grid, insas, at, s, sc);
    EXPECT_EQ(sc.count(0), 1); // the contact point
    EXPECT_EQ(sc.count(1), 1); // the arc point
    EXPECT_EQ(sc.count(2), 1); // the trimer point; the last point stores nothing
    // Each stored position lies on its owner's sphere, on the ray to the grid point.
    const double centres[3][3] = {{1, 1, 1}, {4, 4, 5}, {5, 5, 6.5}};
    const double radii[3] = {1.5, 1.4, 1.4};
    const std::int32_t points[3] = {3, 4, 5};
    for (int a = 0; a < 3; ++a) {
        const auto p = static_cast<std::size_t>(sc.start[static_cast<std::size_t>(a)]);
        double r = 0, cross = 0;
        for (int c = 0; c < 3; ++c)
            r += std::pow(sc.pos_crg[3 * p + c] - centres[a][c], 2);
        EXPECT_NEAR(std::sqrt(r), radii[a], 1e-12) << a;
        EXPECT_EQ(sc.ipos_crg[3 * p], points[a]) << a;
        const double u[3] = {points[a] - centres[a][0], points[a] - centres[a][1],
                             points[a] - centres[a][2]};
        const double v[3] = {sc.pos_crg[3 * p] - centres[a][0],
                             sc.pos_crg[3 * p + 1] - centres[a][1],
                             sc.pos_crg[3 * p + 2] - centres[a][2]};
        cross = std::abs(u[1] * v[2] - u[2] * v[1]) + std::abs(u[2] * v[0] - u[0] * v[2]) +
                std::abs(u[0] * v[1] - u[1] * v[0]);
        EXPECT_NEAR(cross, 0.0, 1e-12) << a;
    }
    // With every charge zero both energies vanish.
    const std::vector<std::int32_t> icrd{1, 1, 1, 6, 6, 1, 1, 6, 6}, iar1pb(16, 0), iprshrt;
    const std::vector<double> gcrg(24, 0.125);
    Grid_atoms ga;
    ga.last = 3;
    ga.icrd = icrd;
    ga.gcrg = gcrg;
    EXPECT_EQ(pb_fdreaction(ga, {iar1pb, iprshrt}, sc, 1.0), 0.0);
    EXPECT_EQ(pb_direct_reaction(at, 1, 3, {iar1pb, iprshrt}, sc), 0.0);
}

// A pair on the x axis: the forces of each road are equal and opposite and follow the
// energy's change with the separation.
TEST_F(Assembly, PairForcesFollowTheEnergy) {
    struct Case {
        const char* name;
        std::int32_t eneopt, intopt, frcopt, bcopt;
        double q2, tolerance, symmetry;
    } cases[] = {
        // The linear fits' stencils break ties by visiting order, not by symmetry.
        {"road 1 with boundary forces", 1, 1, 1, 5, -1, 0.03, 1e-3},
        {"road 2, linear fits", 2, 1, 4, 6, 1, 0.03, 5e-3},
        {"road 2, edge field", 2, 1, 3, 6, 1, 0.03, 5e-3},
    };
    const double d = 9.0, step = 0.5;
    for (const auto& c : cases) {
        auto run = [&](double sep) {
            Solvated_ions s;
            s.build({-sep / 2, 0, 0, sep / 2, 0, 0}, {1.0, c.q2}, {2.0, 2.0}, step, 1, 80, 0,
                    c.bcopt);
            Result r = assemble(s, c.eneopt, c.intopt, c.frcopt, c.bcopt);
            kestro::testing::Sa_system::release();
            return r;
        };
        const Result mid = run(d);
        const double dedd = (run(d + step).eel - run(d - step).eel) / (2 * step);
        EXPECT_NEAR(mid.force[0] + mid.force[3], 0.0, c.symmetry * std::abs(mid.force[0]))
            << c.name;
        EXPECT_NEAR(mid.force[3], -dedd, c.tolerance * std::abs(dedd)) << c.name;
    }
}

TEST_F(Assembly, RoadsThatReturnNothing) {
    Solvated_ions s;
    s.build({0, 0, 0}, {1.0}, {2.0}, 0.5, 1, 80, 0, 6);
    for (std::int32_t eneopt : {0, -1, 7}) {
        std::vector<double> zv;
        const Fd_energy_input in = s.assembly(eneopt, 1, 2, 6, zv);
        double eel = 5;
        std::vector<double> f(3, 9.0);
        pb_fdene(in, eel, f);
        EXPECT_EQ(eel, 0.0) << eneopt;
        EXPECT_EQ(f, std::vector<double>(3, 0.0)) << eneopt;
    }
    // The same permittivity inside and out: no reaction field.
    std::vector<double> zv;
    Fd_energy_input in = s.assembly(2, 1, 2, 6, zv);
    in.grid.epsout = in.grid.epsin;
    double eel = 5;
    std::vector<double> f(3, 9.0);
    pb_fdene(in, eel, f);
    EXPECT_EQ(eel, 0.0);
    EXPECT_EQ(f, std::vector<double>(3, 0.0));
}

// Road 1 with its boundary forces and printing: every call adds its qE and boundary blocks to
// force.dat, until a new set-up closes the file.
TEST_F(Assembly, ForceFileGrowsUntilTheNextSetUp) {
    kestro::testing::Scratch_folder here("fdene");
    Solvated_ions s;
    s.build({-4.5, 0, 0, 4.5, 0, 0}, {1.0, -1.0}, {2.0, 2.0}, 0.5, 1, 80, 0, 5);
    for (int call = 0; call < 3; ++call) {
        std::vector<double> zv, f(6, 0.0);
        Fd_energy_input in = s.assembly(1, 1, 1, 5, zv);
        in.verbose = in.print = true;
        double eel = 0;
        Unit_capture log(6);
        pb_fdene(in, eel, f);
        EXPECT_NE(log.text().find("final eelcoul in kcal/mol"), std::string::npos);
        EXPECT_NE(log.text().find("Total DB forces is"), std::string::npos);
    }
    ASSERT_TRUE(kestro::units::is_open(102));
    pb_free();
    EXPECT_FALSE(kestro::units::is_open(102));
    const std::vector<std::string> lines =
        kestro::testing::lines_of(kestro::testing::slurp("force.dat"));
    ASSERT_EQ(lines.size(), 3u * 2 * 3);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(lines[6 * call], " :::: Atomic QE forces ::::");
        EXPECT_EQ(lines[6 * call + 3], " :::: Atomic DB forces ::::");
        EXPECT_EQ(lines[6 * call + 1].size(), 60u);
    }
}

// The nonlinear equation without boundary forces: the charge-view energy is reported whatever
// the print switches say, and it is the road's energy; the forces stay as they were.
TEST_F(Assembly, NonlinearEnergyOnlyIsTheChargeView) {
    Solvated_ions s;
    s.build({0, 0, 0}, {1.0}, {2.0}, 0.5, 1, 80, 0, 6);
    std::vector<double> zv, f(3, 0.25);
    Fd_energy_input in = s.assembly(2, 1, 0, 6, zv);
    in.npbopt = 1;
    in.ioncrg = s.ioncrg;
    double eel = 0;
    Unit_capture log(6);
    pb_fdene(in, eel, f);
    EXPECT_NE(eel, 0.0);
    EXPECT_EQ(log.text(),
              kestro::ffmt::format("(a,e20.9)", {" full nonlinear PB charge-view energy "
                                                 "in kcal/mol",
                                                 eel}) +
                  "\n");
    EXPECT_EQ(f, std::vector<double>(3, 0.25));
}

// The energy-only road's decomposition: per atom (idecomp 1) or per residue pair (idecomp 3),
// the terms add up to the energy.
TEST_F(Assembly, DecompositionTermsAddUpToTheEnergy) {
    static std::vector<std::array<double, 4>> terms;
    Solvated_ions s;
    s.build({-4.5, 0, 0, 4.5, 0, 0}, {1.0, -1.0}, {2.0, 2.0}, 0.5, 1, 80, 0, 6);
    const std::vector<std::int32_t> irespw{2, 1}, residues{1, 2, 3};
    for (std::int32_t idecomp : {1, 3}) {
        terms.clear();
        std::vector<double> zv, f(6, 0.0);
        Fd_energy_input in = s.assembly(2, 1, 0, 6, zv);
        in.idecomp = idecomp;
        in.ndecres = 2;
        in.m = 1;
        in.irespw = irespw;
        in.residue_pointer = residues;
        in.decpair = [](int code, int i, int j, double e) {
            terms.push_back({double(code), double(i), double(j), e});
        };
        double eel = 0;
        pb_fdene(in, eel, f);
        double sum = 0;
        for (const auto& t : terms) {
            sum += t[3];
            EXPECT_EQ(t[0], idecomp == 1 ? 1.0 : -1.0);
            if (idecomp == 3)
                EXPECT_EQ(t[1], 2.0); // the first atom of residue irespw(m)
            else
                EXPECT_EQ(t[1], t[2]);
        }
        EXPECT_NEAR(sum, eel, 1e-9 * std::abs(eel)) << idecomp;
    }
}

TEST_F(Assembly, Refusals) {
    Solvated_ions s;
    s.build({0, 0, 0}, {1.0}, {2.0}, 0.5, 1, 80, 0, 6);
    std::vector<double> zv, f(3, 0.0);
    double eel = 0;
    auto road = [&](std::int32_t eneopt, std::int32_t intopt, std::int32_t frcopt,
                    std::int32_t bcopt, std::int32_t npbopt = 0) {
        return [&, eneopt, intopt, frcopt, bcopt, npbopt] {
            Fd_energy_input in = s.assembly(eneopt, intopt, frcopt, bcopt, zv);
            in.npbopt = npbopt;
            pb_fdene(in, eel, f);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"road 1, one-sided fit with bcopt 5", road(1, 2, 0, 5),
         " SOLVIX Bomb in pb_force(): intop = 2 does not support bcopt < 6"},
        {"road 1, frcopt 2", road(1, 1, 2, 6),
         "SOLVIX Bomb in pb_force(): unsupported frcopt for eneopt=1"},
        {"road 2, edge field, edge without owner",
         [&] {
             const std::int32_t keep = s.edge_list[0][3];
             s.edge_list[0][3] = 0;
             road(2, 1, 3, 6)();
             s.edge_list[0][3] = keep;
         },
         "SOLVIX BOMB: can not find projection atom/probe"},
        {"road 3, one-sided fit with bcopt 5", road(3, 2, 2, 5),
         "SOLVIX Bomb in pb_force(): intop = 2 does not support bcopt < 6"},
        {"road 3, frcopt 1", road(3, 1, 1, 6),
         "SOLVIX Bomb in pb_force(): unsupported frcopt for eneopt=3"},
        {"charge view, point without owner",
         [&] {
             const std::int32_t keep = s.iepsav[3];
             s.iepsav[3] = 0;
             Surface_charges sc;
             pb_crgview(s.db_grid(), s.t.insas, s.pb_atoms(), s.owners(), sc);
             s.iepsav[3] = keep;
         },
         "PB Bomb in pb_crgview(): can not find projection atom/probe"},
        {"road 4 without room for the atoms' P3M charges", road(4, 1, 2, 6),
         " PB Bomb in p3m_init(): the boundary list has no room for 328 charges"},
        {"boundary edge without owner",
         [&] {
             s.edge_list[0][3] = 0;
             road(1, 1, 1, 6)();
         },
         "PB Bomb in pb_dbfrc_fld(): can not find projection atom/probe"},
        {"owner 0 on the second variant",
         [&] {
             s.iepsav[3] = 0;
             road(2, 1, 4, 6)();
         },
         "PB Bomb in pb_dbfrc_crg2(): can not find projection atom/probe"},
        {"solute count",
         [&] {
             Lpbene_input li;
             li.nsolute = 3;
             pb_lpbene(li, s.db_grid(), s.pb_atoms(), s.owners());
         },
         "PB Bomb in pb_lpbene(): solute atom count 3 is outside 0..1"},
    };
    for (const auto& c : cases) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.run), 1) << c.name;
        EXPECT_EQ(log.text(), c.line + "\n") << c.name;
    }
}

// The edge-field road on a three-atom molecule with reentrant surface: its energy is that of
// the node roads up to the grid's error (the induced charges sit at the edge crossings instead
// of the node projections), and its forces are central differences of its own energy.
TEST_F(Assembly, EdgeFieldOnASmallMolecule) {
    // Atoms on grid nodes at both spacings; every step moves one atom by one grid step.
    const std::vector<double> x0{0, 0, 0, 2.0, 0, 0, 0, 1.5, 1.0};
    const std::vector<double> q{-0.6, 0.4, 0.3}, radius{2.0, 1.5, 1.5};
    auto run = [&](const std::vector<double>& x, double h, std::int32_t frcopt) {
        Solvated_ions s;
        s.build(x, q, radius, h, 1, 80, 0, 6);
        Result r = assemble(s, 2, 1, frcopt, 6);
        kestro::testing::Sa_system::release();
        return r;
    };
    double gap[2];
    for (int level = 0; level < 2; ++level) {
        const double h = level == 0 ? 0.5 : 0.25;
        const double node = run(x0, h, 2).eel, edge = run(x0, h, 3).eel;
        EXPECT_EQ(run(x0, h, 4).eel, node) << "both node roads place the same charges";
        gap[level] = std::abs(edge / node - 1);
        EXPECT_LT(gap[level], level == 0 ? 0.005 : 0.0015) << h << ": " << edge << " " << node;
    }
    EXPECT_LT(gap[1], gap[0]) << "the roads meet as the grid gets finer";

    const double h = 0.25;
    const Result mid = run(x0, h, 3);
    double net[3] = {0, 0, 0};
    for (std::size_t k = 0; k < 9; ++k)
        net[k % 3] += mid.force[k];
    for (double v : net) // a molecule in a uniform solvent feels no net force
        EXPECT_NEAR(v, 0.0, 0.15);
    for (int k : {0, 3, 4, 7, 8}) {
        std::vector<double> p = x0, m = x0;
        p[static_cast<std::size_t>(k)] += h;
        m[static_cast<std::size_t>(k)] -= h;
        const double want = -(run(p, h, 3).eel - run(m, h, 3).eel) / (2 * h);
        EXPECT_NEAR(mid.force[static_cast<std::size_t>(k)], want, 0.03 * std::abs(want))
            << "coordinate " << k;
    }
}

// The edge-field road's report: the surface of an ion is its sphere's, the energy is the one
// returned, and every call adds its boundary block to force.dat.
TEST_F(Assembly, EdgeFieldReportAndForceFile) {
    kestro::testing::Scratch_folder here("fdene_fld2");
    Solvated_ions s;
    s.build({0, 0, 0}, {1.0}, {2.0}, 0.25, 1, 80, 0, 6);
    for (int call = 0; call < 2; ++call) {
        std::vector<double> zv, f(3, 0.0);
        Fd_energy_input in = s.assembly(2, 1, 3, 6, zv);
        in.verbose = in.print = true;
        double eel = 0;
        Unit_capture log(6);
        pb_fdene(in, eel, f);
        const std::string text = log.text();
        const auto at = text.find(" Total molecular surface");
        ASSERT_NE(at, std::string::npos) << text;
        const double area = std::stod(text.substr(at + 24, 12));
        EXPECT_NEAR(area / (4 * M_PI * 2.0 * 2.0), 1.0, 0.02) << area;
        EXPECT_NE(text.find(kestro::ffmt::format("(1x,a,f12.4)", {"Reaction field energy", eel})),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" Total solvation force"), std::string::npos);
    }
    ASSERT_TRUE(kestro::units::is_open(103));
    pb_free();
    const std::vector<std::string> lines =
        kestro::testing::lines_of(kestro::testing::slurp("force.dat"));
    ASSERT_EQ(lines.size(), 2u * 2);
    EXPECT_EQ(lines[0], " :::: Atomic DB forces ::::");
    EXPECT_EQ(lines[2], " :::: Atomic DB forces ::::");
}

} // namespace
