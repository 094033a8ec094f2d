// The P3M road on solved grids of the density surface: the Born energy of an ion, forces of two
// ions against central differences of the energy, the van der Waals sum against a brute-force
// one, and the edge cases and refusals of the routines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/allocatable.h"
#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_fdene.h"
#include "solvix/pb_fdfrc.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_p3m.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/module_arrays.h"
#include "solvix/tests/sa_system.h"
#include "solvix/tests/solvated_ions.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
namespace pb = kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
namespace p3m = kestro::pb_p3m;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Ions (A, e, radii A) in water on a fixed cubic grid: the density surface with its interface
// geometry, one linear solve, and the P3M road's assembly.
struct P3m_system {
    // Builds the accessible surface in module state, which the density surface then works from;
    // the destructor gives that state back.
    kestro::testing::Sa_system sys;
    pb::Grid_dims d;
    pb::Level_grid g;
    double ein = 0, eout = 0;
    std::int32_t natom = 0, nbnd = 0;
    std::vector<double> x, q, radius, gcrd, gcrg, chgrd, salt, ioncrg, phi, bv, cphi, xs, qgrdcrg,
        zv, lvlset, mlvlset, epsx, epsy, epsz, cn1, cn2;
    std::vector<std::int32_t> insas, atmsas, icrd, iepsav, grdcrg, iar1pb, iprshrt;
    std::array<std::vector<std::int32_t>, 3> edge_list;
    std::array<std::vector<double>, 3> fedge;

    // Must run before road4(), which reads the maps and the potential left here. It returns void
    // because the ASSERT macros can only be used in void functions.
    void build(std::vector<double> x_, std::vector<double> q_, std::vector<double> r_, double h,
               std::int32_t n, double go, double epsin = 1, double epsout = 80) {
        x = x_, q = q_, radius = r_;
        natom = static_cast<std::int32_t>(q.size());
        // Permittivities are passed in relative to vacuum and kept multiplied by eps0.
        ein = epsin * pb::eps0;
        eout = epsout * pb::eps0;
        pbtimer_module::pbtimer_init();
        pb::pb_green();
        pb::ligand = 0;
        pb::eneopt = 4;
        pb::saopt = 0;
        pb::poretype = 0;
        pb::cutfd = 0;
        pb::outlvlset = pb::outmlvlset = false;
        // The limits lie just outside the two permittivities: for 1 and 80 they are 0.999 and
        // 80.08 times eps0.
        pb::epslow = 0.999 * ein;
        pb::epshigh = 1.001 * eout;
        density_surface::mlses_bench = 0;
        pb_module::pb_mdi.ndosas = 1;
        pb_module::pb_mdi.sas_counter = 1;
        kestro::testing::Sa_system::defaults();
        ASSERT_TRUE(sys.build(x, radius, 1.4));
        // std::copy does not allocate, so radip3 must already have room for natom radii at this
        // point.
        std::copy(radius.begin(), radius.end(), sa::radip3.begin());
        // The same probe radius is given to sys.build above and to the owners in road4(); the
        // three have to change together.
        sa::dprob = 1.4;
        // Module arrays outlast a single build, so they are released before being allocated at the
        // new size.
        pb::iar1pb.release();
        pb::iprshrt.release();
        ASSERT_TRUE(pb::iar1pb.allocate(std::int64_t(sys.iar1pb.size())) &&
                    pb::iprshrt.allocate(std::int64_t(sys.iprshrt.size())));
        // The module keeps the pair list of the surface builder. The members of the same name are
        // filled separately, near the end, with the list the P3M road uses.
        std::copy(sys.iar1pb.begin(), sys.iar1pb.end(), pb::iar1pb.begin());
        std::copy(sys.iprshrt.begin(), sys.iprshrt.end(), pb::iprshrt.begin());

        g = {n, n, n, h, go, go, go};
        d = {n, n, n};
        gcrd.resize(3 * x.size() / 3);
        // Grid coordinates: an atom at 0.05 with origin -6 and spacing 0.25 sits at 24.2, between
        // nodes 24 and 25.
        for (std::size_t p = 0; p < x.size(); ++p)
            gcrd[p] = (x[p] - go) / h;
        const auto nodes = static_cast<std::size_t>(d.extended_count());
        const auto N = static_cast<std::size_t>(d.interior_count());
        insas.assign(nodes, 0);
        atmsas.assign(nodes, 0);
        zv.assign(nodes, 0.0);
        lvlset.assign(nodes, 0.0);
        mlvlset.assign(nodes, 0.0);
        epsx.assign(std::size_t(d.x_edge_count()), 0);
        epsy.assign(std::size_t(d.y_edge_count()), 0);
        epsz.assign(std::size_t(d.z_edge_count()), 0);
        // The grid is a cube, so the x-edge count serves for all three directions.
        for (int a = 0; a < 3; ++a) {
            edge_list[std::size_t(a)].assign(4 * std::size_t(d.x_edge_count()), 0);
            fedge[std::size_t(a)].assign(std::size_t(d.x_edge_count()), 0.0);
        }
        // Four integers per entry. Behind the boundary points there must be room for eight grid
        // charges per atom, which p3m_init() insists on: 49^3 nodes and one atom give 4 * (117649
        // + 8) integers.
        iepsav.assign(4 * (N + 8 * std::size_t(natom)), 0);
        pb::Exmol_input in;
        in.ipb = 2;
        in.sasopt = 2;
        in.natom = natom;
        in.epsin = ein;
        in.epsout = eout;
        in.g = g;
        in.outflag = sys.outflag;
        in.gcrd = gcrd;
        in.acrd = x;
        pb::Exmol_maps m;
        // The maps refer to the vectors of this struct, so pb_exmol() fills those directly; only
        // the count nbnd has to be fetched from m afterwards.
        m.atmsas = atmsas;
        m.insas = insas;
        m.zv = zv;
        m.lvlset = lvlset;
        m.mlvlset = mlvlset;
        m.epsx = epsx;
        m.epsy = epsy;
        m.epsz = epsz;
        m.iepsav = iepsav;
        m.iepsavx = edge_list[0];
        m.iepsavy = edge_list[1];
        m.iepsavz = edge_list[2];
        m.fedgex = fedge[0];
        m.fedgey = fedge[1];
        m.fedgez = fedge[2];
        {
            Unit_capture log(6);
            // A status of -1 means the call returned without stopping the program. The captured
            // output is shown if it did stop.
            ASSERT_EQ(exit_status_of([&] { pb::pb_exmol(in, m); }), -1) << log.text();
        }
        nbnd = m.nbnd;
        // Each charge is split over the eight corners of its cell. icrd and gcrg are kept because
        // road4() needs the same split again.
        kestro::testing::corner_charges(natom, gcrd, q, icrd, gcrg);
        chgrd.assign(N, 0.0);
        pb::pb_crggrd(natom, 1, natom, n, n, n, icrd, gcrg, chgrd);
        salt.assign(N, 1.0);
        ioncrg.assign(N, 0.0);
        phi.assign(N, 0.0);
        bv.assign(N, 0.0);
        cphi.assign(N, 0.0);
        // The solver's vector has two layers of n * n values more than the grid has nodes: 4802
        // more for n = 49.
        xs.assign(N + 2 * std::size_t(n) * std::size_t(n), 0.0);
        grdcrg.assign(3 * 8 * std::size_t(natom), 0);
        qgrdcrg.assign(8 * std::size_t(natom), 0.0);
        // The helper receives the whole struct and works on its members by name, so renaming one
        // can break it. A fatal failure inside it returns only from the helper, hence the check
        // that follows.
        kestro::testing::fd_solve_once(*this, g, gcrd, insas, 5, go);
        if (::testing::Test::HasFatalFailure())
            return;
        // Every pair within cutfd (section 2).
        kestro::testing::all_pairs(natom, iar1pb, iprshrt);
        // Zero coefficients switch the van der Waals part off, which is why road4() can demand an
        // energy of exactly 0. The extra element keeps the arrays from being empty when a single
        // atom has no pairs.
        cn1.assign(iprshrt.size() + 1, 0.0);
        cn2.assign(iprshrt.size() + 1, 0.0);
    }

    // Road 4 of the assembly: the energy (kcal/mol) and forces (kcal/(mol A)).
    double road4(std::vector<double>& force, bool report = false) {
        pb::Fd_energy_input in;
        in.verbose = in.print = report;
        in.eneopt = 4;
        in.frcopt = 5;
        in.bcopt = 5;
        in.nsolute = natom;
        in.grid.g = d;
        in.grid.h = g.h;
        in.grid.gox = in.grid.goy = in.grid.goz = g.gox;
        in.grid.epsin = ein;
        in.grid.epsout = eout;
        in.grid.phi = phi;
        in.grid.cphi = cphi;
        in.grid.chgrd = chgrd;
        in.grid.epsx = epsx;
        in.grid.epsy = epsy;
        in.grid.epsz = epsz;
        in.grid.nbnd = nbnd;
        in.grid.iepsav = iepsav;
        in.insas = insas;
        in.zv = zv;
        in.gatoms.last = natom;
        in.gatoms.icrd = icrd;
        in.gatoms.gcrg = gcrg;
        in.gcrd = gcrd;
        in.pairs = {iar1pb, iprshrt};
        in.atoms.natom = natom;
        in.atoms.acrd = x;
        in.atoms.acrg = q;
        in.owners.dprob = 1.4;
        // The boundary list goes in a second time, since this road also uses the room behind its
        // first nbnd entries.
        in.p3m_iepsav = iepsav;
        in.cn1pb = cn1;
        in.cn2pb = cn2;
        in.radip3 = radius;
        // Starts at -1 so that the check for 0 below shows the routine has really written it.
        double evdw = -1, eel = 0;
        in.evdw = &evdw;
        force.assign(3 * std::size_t(natom), 0.0);
        Unit_capture log(6);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form.
        EXPECT_EQ(exit_status_of([&] { pb::pb_fdene(in, eel, force); }), -1) << log.text();
        EXPECT_EQ(evdw, 0.0);
        return eel;
    }
    // Frees the surface arrays before another system is built, as the loop over displacements
    // needs.
    ~P3m_system() { kestro::testing::Sa_system::release(); }
};

TEST(P3m, BornIonOnTheDensitySurface) {
    // A unit charge of radius 2 A, eps 1 in 80, h 0.25.
    P3m_system s;
    // The nodes run from -5.75 to 6.25, so the ion is near the middle, deliberately off any node.
    s.build({0.05, -0.03, 0.08}, {1.0}, {2.0}, 0.25, 49, -6.0);
    // Guards the energy check below: without a resolved boundary there would be no reaction field
    // to measure.
    ASSERT_GT(s.nbnd, 1000);
    std::vector<double> f;
    const double e = s.road4(f);
    // Born's formula, -(332.0522 / 2) / 2 * 0.9875 = -81.98 kcal/mol. A lone atom has no pair
    // term, so the whole energy is reaction energy; the tolerance of 3 % is about 2.5 kcal/mol.
    const double born = -(332.0522 / 2) / 2.0 * (1 - 1 / 80.0);
    EXPECT_NEAR(e, born, 0.03 * std::abs(born)) << "P3M " << e << " Born " << born;
    // A centred ion feels no net force.
    for (double v : f)
        EXPECT_LT(std::abs(v), 0.05 * std::abs(born));
}

TEST(P3m, TwoAtomForcesMatchTheEnergy) {
    // One atom moves by whole grid steps, so its place in the cell stays and only the pair
    // changes. In water a neutral atom feels the ion through the dielectric boundary alone, and
    // the pair's force is a small remainder of large reaction and Coulomb terms: there the force
    // jumps from one grid position to the next as boundary points come and go, so the central
    // difference over [-h, h] is held against the force averaged over that interval (Simpson's
    // rule on the forces at -h, 0, h); at a weak contrast against the force at 0 itself.
    struct Case {
        const char* name;
        double q2, epsout;
        std::size_t moved;
        bool averaged;
    };
    const Case cases[] = {
        {"ion pair, weak contrast", -1.0, 1.2, 0, false},
        {"ion pair in water", -1.0, 80, 0, true},
        {"neutral atom by an ion in water", 0.0, 80, 1, true},
    };
    // The atoms are 4.5 A apart along x and their radii add up to 3.6, so the spheres stay
    // separate at the closest position too, 4.25 A.
    const double h = 0.25, x1 = -2.7, x2 = 1.8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double f[3][6];
        double e[3];
        for (int step = -1; step <= 1; ++step) {
            std::vector<double> x = {x1, 0.1, -0.05, x2, -0.07, 0.02};
            // The moved ion goes from grid coordinate 25.2 to 24.2 or 26.2, and its corner weights
            // stay the same.
            x[3 * c.moved] += step * h;
            P3m_system s;
            s.build(x, {1.0, c.q2}, {1.8, 1.8}, h, 72, -9.0, 1.0, c.epsout);
            std::vector<double> force;
            e[step + 1] = s.road4(force);
            std::copy(force.begin(), force.end(), f[step + 1]);
        }
        // Index of the x force on the moved atom: 0 for the first, 3 for the second.
        const std::size_t m = 3 * c.moved;
        const double fd = -(e[2] - e[0]) / (2 * h);
        // The energy drop over 2h divided by 2h is the mean force on that interval. Simpson's
        // integral, h / 3 * (f0 + 4 f1 + f2), divided by 2h gives the factor 1/6.
        const double got = c.averaged ? (f[0][m] + 4 * f[1][m] + f[2][m]) / 6 : f[1][m];
        EXPECT_NEAR(got, fd, 0.05 * std::abs(fd)) << "analytic " << got << " numeric " << fd;
        // Nothing outside the pair: the forces balance.
        if (!c.averaged) {
            EXPECT_NEAR(f[1][0], -f[1][3], 0.01 * std::abs(f[1][0]));
        }
    }
}

using kestro::testing::fill;

// The same ion through the finite-difference routine on the module state: the density surface,
// its interface geometry and the P3M road with its room behind the boundary points.
TEST(P3m, BornIonThroughTheFiniteDifferenceRoutine) {
    P3m_system s; // options, radii and pair list in the modules
    s.build({0.05, -0.03, 0.08}, {1.0}, {2.0}, 0.25, 49, -6.0);
    sa::sa_free(); // the builder makes its own accessible surface
    // pb_fdfrc() takes its options and grid from the modules, so everything that build() passed as
    // arguments is set here again with the same values, and the result can be held to the same
    // Born energy.
    pb::sasopt = 2;
    pb::eneopt = 4;
    pb::intopt = 1;
    pb::frcopt = 0;
    pb::npbopt = 0;
    pb::solvopt = 1;
    pb::maxitn = 10000;
    pb::accept = 1e-10;
    pb::fmiccg = 0.9;
    pb::istrng = 0;
    pb::smoothopt = 1;
    pb::membraneopt = 0;
    pb::outphi = 0;
    pb::epsin = s.ein;
    pb::epsout = s.eout;
    const std::int32_t n = 49;
    // A single level, described by element 0 of the saved arrays; the products 2401 and 117649
    // must agree with the three sizes.
    pb::nfocus = 1;
    pb::savxm[0] = pb::savym[0] = pb::savzm[0] = n;
    pb::savxmym[0] = n * n;
    pb::savxmymzm[0] = n * n * n;
    pb::savh[0] = 0.25;
    pb::savgox[0] = pb::savgoy[0] = pb::savgoz[0] = -6.0;
    pb::savbcopt[0] = 5;
    const pb::Grid_dims d{n, n, n};
    fill(pb::acrd, 3);
    std::copy(s.x.begin(), s.x.end(), pb::acrd.begin());
    fill(pb::acrg, 1);
    pb::acrg.data()[0] = 1.0;
    // Grid coordinates, corners and weights get room but no values: the routine has to work them
    // out from acrd and acrg.
    fill(pb::gcrd, 3);
    fill(pb::icrd, 3);
    fill(pb::gcrg, 8);
    fill(pb::outflag, 1);
    fill(pb::liveflag, 1);
    fill(pb::realflag, 1);
    fill(pb::cn1pb, 1);
    fill(pb::cn2pb, 1);
    for (auto* a : {&pb::phi, &pb::chgrd, &pb::saltgrd, &pb::ioncrg, &pb::bv, &pb::cphi})
        fill(*a, d.interior_count());
    fill(pb::epsx, d.x_edge_count());
    fill(pb::epsy, d.y_edge_count());
    fill(pb::epsz, d.z_edge_count());
    for (auto* a : {&pb::fedgex, &pb::fedgey, &pb::fedgez})
        fill(*a, d.x_edge_count());
    fill(pb::insas, d.extended_count());
    fill(pb::atmsas, d.extended_count());
    for (auto* a : {&pb::lvlset, &pb::mlvlset, &pb::zv})
        fill(*a, d.extended_count());
    fill(pb::iepsav, 4 * (d.interior_count() + 8)); // as the grid set-up sizes it for P3M
    for (auto* a : {&pb::iepsavx, &pb::iepsavy, &pb::iepsavz})
        fill(*a, 4 * d.x_edge_count());
    fill(pb::xs, d.interior_count() + 2 * n * n);
    fill(pb::grdcrg, 24);
    fill(pb::qgrdcrg, 8);
    pb::Fdfrc_call c;
    c.natom = 1;
    c.ipb = 2;
    std::vector<double> force(3, 0.0);
    // Both results start at values that would fail the checks, so an untouched output is noticed.
    double evdw = -1, eel = 0;
    {
        Unit_capture log(6);
        ASSERT_EQ(exit_status_of([&] { pb::pb_fdfrc(c, force, evdw, eel); }), -1) << log.text();
    }
    // The solver keeps arrays of its own, which are released apart from the module arrays below.
    kestro::pb_lsolver::release_all();
    const double born = -(332.0522 / 2) / 2.0 * (1 - 1 / 80.0);
    EXPECT_NEAR(eel, born, 0.03 * std::abs(born));
    EXPECT_EQ(evdw, 0.0);
    // The checks above do not return on failure, so the release is still reached and later tests
    // find the module arrays free.
    for (auto* a : {&pb::acrd,   &pb::acrg,    &pb::gcrd,    &pb::gcrg,   &pb::cn1pb,  &pb::cn2pb,
                    &pb::phi,    &pb::chgrd,   &pb::saltgrd, &pb::ioncrg, &pb::bv,     &pb::cphi,
                    &pb::epsx,   &pb::epsy,    &pb::epsz,    &pb::fedgex, &pb::fedgey, &pb::fedgez,
                    &pb::lvlset, &pb::mlvlset, &pb::zv,      &pb::xs})
        a->release();
    for (auto* a : {&pb::icrd, &pb::outflag, &pb::liveflag, &pb::realflag, &pb::insas, &pb::atmsas,
                    &pb::iepsav, &pb::iepsavx, &pb::iepsavy, &pb::iepsavz, &pb::grdcrg})
        a->release();
    pb::qgrdcrg.release();
}

// n atoms with an explicit pair list: sections 1-4 of each atom.
struct Pair_list {
    // Four numbers per atom, the running ends of its sections in iprshrt. The leading row of zeros
    // stands before atom 1, so that row i belongs to atom i counted from 1.
    std::vector<std::int32_t> iar1pb{0, 0, 0, 0}, iprshrt;
    std::vector<double> cn1, cn2;
    // Expects exactly four sections, one for each slot of ends; an empty one repeats the previous
    // end.
    void atom(std::initializer_list<std::initializer_list<std::int32_t>> sections) {
        std::int32_t ends[4];
        int s = 0;
        for (auto sec : sections) {
            for (std::int32_t b : sec) {
                iprshrt.push_back(b);
                // Each entry gets its own coefficients, 110000 and 315 for the first, so reading a
                // neighbouring entry by mistake changes the sum.
                cn1.push_back(1e5 * (1 + 0.1 * double(iprshrt.size())));
                cn2.push_back(300 * (1 + 0.05 * double(iprshrt.size())));
            }
            ends[s++] = static_cast<std::int32_t>(iprshrt.size());
        }
        iar1pb.insert(iar1pb.end(), ends, ends + 4);
    }
};

TEST(P3m, VanDerWaalsEqualsABruteForceSum) {
    const std::vector<double> x = {0,   0,   0,   3.1, 0.4, -0.2, -0.5, 3.3,
                                   0.7, 2.6, 2.9, 2.2, 1.4, -2.8, 1.9};
    // The ends are 1 2 3 4 for atom 1, 4 6 6 7 for atom 2, 8 8 9 9 for atom 3 and 9 9 9 10 for
    // atom 4. Leaving out section 1 drops the pairs 1-2 and 3-4 and keeps eight.
    Pair_list pl;
    pl.atom({{2}, {3}, {4}, {5}});
    pl.atom({{}, {3, 4}, {}, {5}});
    pl.atom({{4}, {}, {5}, {}});
    pl.atom({{}, {}, {}, {5}});
    pl.atom({{}, {1}, {}, {}}); // under the last atom: never visited
    // Sections 2-4 of atoms 1-4, brute force.
    auto brute = [&](const std::vector<double>& r) {
        double e = 0;
        // Entries p count from 1 and start behind the end of section 1: for atom 2 they are 5 to
        // 7, the partners 3, 4 and 5.
        for (std::int32_t i = 1; i <= 4; ++i)
            for (std::int32_t p = pl.iar1pb[std::size_t(4 * i)] + 1;
                 p <= pl.iar1pb[std::size_t(4 * i + 3)]; ++p) {
                const std::int32_t j = pl.iprshrt[std::size_t(p - 1)];
                const double d = kestro::testing::distance(&r[std::size_t(3 * (i - 1))],
                                                           &r[std::size_t(3 * (j - 1))]);
                e += pl.cn1[std::size_t(p - 1)] / std::pow(d, 12) -
                     pl.cn2[std::size_t(p - 1)] / std::pow(d, 6);
            }
        return e;
    };
    // The different start values tell the two outputs apart: forces are added to what is there,
    // 0.5, while the energy replaces the 7.
    std::vector<double> f(15, 0.5);
    double evdw = 7;
    p3m::p3m_vdw(5, {pl.iar1pb, pl.iprshrt}, pl.cn1, pl.cn2, x, f, evdw);
    EXPECT_NEAR(evdw, brute(x), 1e-10 * std::abs(brute(x)));
    for (std::size_t c = 0; c < 15; ++c) {
        std::vector<double> up = x, down = x;
        up[c] += 1e-6;
        down[c] -= 1e-6;
        // Central difference of the brute-force energy, so the forces are checked without relying
        // on the routine's own sum.
        const double numeric = -(brute(up) - brute(down)) / 2e-6;
        EXPECT_NEAR(f[c] - 0.5, numeric, 1e-5 * std::max(1.0, std::abs(numeric))) << c;
    }
}

TEST(P3m, EdgeCasesAndRefusals) {
    P3m_system s;
    s.build({0.05, -0.03, 0.08}, {1.0}, {2.0}, 0.5, 25, -6.0);
    // Atom and grid records are built from the members of s, which has to stay alive for the whole
    // test.
    p3m::P3m_atoms at{1, s.x, s.q, s.icrd, s.gcrg};
    p3m::P3m_grid grid{s.d, 0.5, s.ein, s.eout, s.phi, s.cphi, s.chgrd, s.epsx, s.epsy, s.epsz};
    const pb::Pb_pairs pairs{s.iar1pb, s.iprshrt};
    // An atom whose 27 nodes all lie on the solvent side adds nothing.
    {
        // The set-up and the grid potential come first, because p3m_qefrc() works on what they
        // leave behind. The ratio eps0 / ein is 1 here.
        ASSERT_EQ(exit_status_of([&] {
                      p3m::p3m_init(1, s.nbnd, at, grid, s.iepsav, pairs, pb::eps0 / s.ein);
                      p3m::p3m_fdpotential(s.nbnd, at, s.iepsav, 0.5, pb::eps0);
                  }),
                  -1);
        // Overwrites the node index of the density surface in module state, so it has to come
        // after the build and the set-up.
        for (std::int64_t k = 1; k <= 25; ++k)
            for (std::int64_t j = 1; j <= 25; ++j)
                for (std::int64_t i = 1; i <= 25; ++i)
                    density_surface::index(i, j, k) = 5;
        // Energy and force are reset by the routine, not added to: 9 and 4 both have to become 0.
        double e = 9;
        std::vector<double> f(3, 4.0);
        p3m::p3m_qefrc(at, grid, e, f);
        EXPECT_EQ(e, 0.0);
        EXPECT_EQ(f, std::vector<double>(3, 0.0));
    }
    // No boundary: the boundary force does nothing; the direct sum only takes the atom pairs.
    {
        // The atoms are 4 A apart, which is eight steps of 0.5, so their corner nodes are 12 and
        // 20 along x.
        const std::vector<double> x2 = {0, 0, 0, 4, 0, 0}, q2 = {0.5, -1};
        // Row 1 reads 0 1 1 1: section 1 is empty and section 2 holds the only pair, partner 2.
        // Atom 2 has none.
        const std::vector<std::int32_t> ic2 = {12, 12, 12, 20, 12, 12},
                                        ia = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, ip = {2};
        const std::vector<double> g2(16, 0.1);
        p3m::P3m_atoms two{2, x2, q2, ic2, g2};
        // With no boundary points, 16 entries are just enough for the eight grid charges of each
        // atom.
        std::vector<std::int32_t> iep(4 * 16, 0);
        const pb::Pb_pairs pp{ia, ip};
        ASSERT_EQ(exit_status_of([&] {
                      p3m::p3m_init(1, 0, two, grid, iep, pp, 1.0);
                      p3m::p3m_init(2, 0, two, grid, iep, pp, 1.0);
                  }),
                  -1);
        std::vector<double> f(6, 0.0);
        p3m::p3m_dbfrc(0, two, grid, 1.4, s.radius, iep, pb::eps0, f);
        EXPECT_EQ(f, std::vector<double>(6, 0.0));
        // Here the energy is added to: 1.0 - 332.05221729 * 0.5 / 4 = -40.5065. The force on the
        // first atom is +10.3766 along x, towards the second.
        double e = 1.0;
        p3m::p3m_direct(0, two, e, f);
        EXPECT_NEAR(e, 1.0 + 332.05221729 * 0.5 * -1 / 4, 1e-10);
        EXPECT_NEAR(f[0], 332.05221729 * 0.5 / 16, 1e-10); // the pair attracts
        EXPECT_NEAR(f[3], -f[0], 1e-12);
    }
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* line;
    };
    const Case cases[] = {
        {"unknown set-up", [&] { p3m::p3m_init(3, s.nbnd, at, grid, s.iepsav, pairs, 1.0); },
         "PB Bomb in p3m_init(): Unknow p3mopt"},
        {"boundary list without room",
         [&] {
             // Holds the boundary points exactly and leaves nothing for the grid charges.
             std::vector<std::int32_t> small(4 * std::size_t(s.nbnd));
             p3m::p3m_init(1, s.nbnd, at, grid, small, pairs, 1.0);
         },
         "has no room for"},
        {"partner that does not exist",
         [&] {
             // The list is well formed, but it names atom 7 where only one atom exists.
             const std::vector<std::int32_t> ia = {0, 0, 0, 0, 0, 1, 1, 1}, ip = {7};
             p3m::p3m_init(1, s.nbnd, at, grid, s.iepsav, {ia, ip}, 1.0);
         },
         "has partner 7, which does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        // Only a fragment is compared, since the rest of these messages may depend on the system.
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

} // namespace
