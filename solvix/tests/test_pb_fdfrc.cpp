// The finite-difference call over the module state: one ion's Born energy through maps, charge
// grid, solve and assembly, the potential map of the finest level, and the stops and switches of
// the level loop.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_fdfrc.h"
#include "solvix/pb_init.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/module_arrays.h"
#include "solvix/tests/surface_grid.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

using kestro::testing::fill;

// One ion of radius 2 A and charge q at the origin in the module, on one level of spacing h.
struct Module_ion {
    kestro::testing::Surface_grid t;
    // Sets the module's globals first, then builds the surface grid and sizes the arrays from it.
    // It overwrites options, charge and atom position alike, so a test that wants other values has
    // to assign them after this call.
    void build(double q, double hh) {
        namespace sa = solvent_accessibility;
        kestro::pbtimer_module::pbtimer_init();
        ligand = 0;
        eneopt = 2;
        frcopt = 2;
        intopt = 1;
        npbopt = 0;
        solvopt = 1;
        maxitn = 10000;
        accept = 1e-10;
        fmiccg = 0.9;
        istrng = 0;
        pbkappa = 0;
        pbtemp = 300;
        ivalence = 1;
        saopt = 0;
        sasopt = 0;
        smoothopt = 0;
        membraneopt = 0;
        poretype = 0;
        outphi = 0;
        phiform = 0;
        isurfchg = 0;
        prt_srfcrg = 0;
        scalerf = 0;
        epsin = eps0;
        epsout = 80 * eps0;
        epsmem = 4 * eps0;
        // The two limits bracket the permittivities in use by a tenth of a percent: 0.999 eps0
        // lies just below epsin, and 1.001 * 80 = 80.08 eps0 just above epsout.
        epslow = 0.999 * epsin;
        epshigh = 1.001 * epsout;
        density_surface::mlses_bench = 0;
        kestro::pb_module::pb_mdi.ndosas = 1;
        kestro::pb_module::pb_mdi.sas_counter = 1;
        t.build({0.0, 0.0, 0.0}, {2.0}, hh, 1.6, 1.4, false);
        sa::mprob = 2.7;
        sa::triopt = 1;
        // The grid's dimensions exist only once t.build has run; everything below is derived from
        // them, so it cannot move above that call.
        const auto& g = t.s.g;
        // With a single level, entry 0 of each sav array describes both the first and the finest
        // grid.
        nfocus = 1;
        savxm[0] = g.xm;
        savym[0] = g.ym;
        savzm[0] = g.zm;
        savxmym[0] = g.xm * g.ym;
        savxmymzm[0] = g.xm * g.ym * g.zm;
        savh[0] = g.h;
        savgox[0] = g.gox;
        savgoy[0] = g.goy;
        savgoz[0] = g.goz;
        // A default: the Born test replaces it per case after build.
        savbcopt[0] = 6;
        cxbox[0] = cybox[0] = czbox[0] = 0;
        const Grid_dims d = t.s.dims();
        // Arrays for one atom: three coordinates, one charge, and eight weights in gcrg for the
        // corners of the grid cell around it.
        fill(acrd, 3, {0.0, 0.0, 0.0});
        fill(acrg, 1, {q});
        fill(gcrd, 3);
        fill(icrd, 3);
        fill(gcrg, 8);
        fill(outflag, 1);
        fill(liveflag, 1);
        fill(realflag, 1);
        for (auto* a : {&phi, &chgrd, &saltgrd, &ioncrg, &bv, &cphi})
            fill(*a, d.interior_count());
        // Edges are counted separately for each direction, so the x, y and z arrays may differ in
        // length on a box that is not cubic.
        fill(epsx, d.x_edge_count());
        fill(epsy, d.y_edge_count());
        fill(epsz, d.z_edge_count());
        fill(fedgex, d.x_edge_count());
        fill(fedgey, d.y_edge_count());
        fill(fedgez, d.z_edge_count());
        // The extended count includes the layer of nodes around the interior, indices 0 to xm + 1
        // along x, so neighbour lookups from an interior node stay inside the array.
        fill(insas, d.extended_count());
        fill(atmsas, d.extended_count());
        for (auto* a : {&lvlset, &mlvlset, &zv})
            fill(*a, d.extended_count());
        // Four integers per entry: three grid indices and the owner of the point. Room is given
        // for every node or edge, an upper bound, because the number of boundary points is not
        // known before the run.
        fill(iepsav, 4 * d.interior_count());
        fill(iepsavx, 4 * d.x_edge_count());
        fill(iepsavy, 4 * d.y_edge_count());
        fill(iepsavz, 4 * d.z_edge_count());
        // Two xy planes' worth of entries beyond the interior nodes.
        fill(xs, d.interior_count() + 2 * d.xm * d.ym);
        // One atom's charge lands on at most eight nodes, hence 8 charges and 3 * 8 grid indices.
        fill(grdcrg, 3 * 8);
        fill(qgrdcrg, 8);
    }
};

class Fdfrc : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
    // Runs after a failed ASSERT as well, which leaves the test body early. It runs once per test,
    // so tests that build several ions release between cases themselves.
    void TearDown() override {
        kestro::pb_lsolver::release_all();
        pb_free();
        kestro::testing::Sa_system::release();
    }
};

// Runs the call for the module's single atom and returns the electrostatic energy. force is
// resized and zeroed on entry, so nothing carries over from an earlier run; the van der Waals term
// is dropped.
double run(std::int32_t ipb, std::vector<double>& force, bool fd_on = true) {
    Fdfrc_call c;
    c.natom = 1;
    c.ipb = ipb;
    c.fd_on = fd_on;
    double evdw = 0, eel = 0;
    force.assign(3, 0.0);
    pb_fdfrc(c, force, evdw, eel);
    return eel;
}

TEST_F(Fdfrc, BornEnergyOfAnIonThroughTheModule) {
    struct Case {
        const char* name;
        double q, h, tolerance;
        std::int32_t eneopt, frcopt, bcopt;
    } cases[] = {
        {"induced charges, 0.5 A", 1, 0.5, 0.05, 2, 2, 6},
        {"induced charges, 0.25 A", -1, 0.25, 0.02, 2, 2, 6},
        {"induced charges, bcopt 7, 0.25 A", 1, 0.25, 0.02, 2, 2, 7},
        {"lattice-corrected, 0.25 A", 1, 0.25, 0.03, 1, 1, 5},
    };
    // Born energy for radius 2 and unit charge: -0.5 * 332.0522 / 2 * 0.9875, about -81.98
    // kcal/mol. The charge enters squared, so the case with q = -1 shares this reference.
    const double born = -0.5 * 332.0522 / 2.0 * (1 - 1 / 80.0);
    for (const auto& c : cases) {
        Module_ion ion;
        ion.build(c.q, c.h);
        // These must follow build, which has just set them to 2, 2 and bcopt 6.
        eneopt = c.eneopt;
        frcopt = c.frcopt;
        savbcopt[0] = c.bcopt;
        std::vector<double> f;
        double eel = 0;
        Unit_capture log(6);
        // A status of -1 means the call returned instead of stopping the program, so eel, written
        // through the capture, holds a result.
        ASSERT_EQ(exit_status_of([&] { eel = run(1, f); }), -1) << c.name << log.text();
        EXPECT_NEAR(eel / born, 1.0, c.tolerance) << c.name << ": " << eel;
        // By symmetry the exact force is zero, so the bound is absolute; a relative one would have
        // nothing to scale with.
        for (double v : f)
            EXPECT_NEAR(v, 0.0, 0.02) << c.name;
        // The next case may use another spacing and so other array sizes; solver, module arrays
        // and surface state are dropped before it builds.
        kestro::pb_lsolver::release_all();
        pb_free();
        kestro::testing::Sa_system::release();
    }
}

TEST_F(Fdfrc, FinestLevelWritesItsMap) {
    // Declared first so that it outlives both the run and the reading back of the map.
    kestro::testing::Scratch_folder here("fdfrc");
    Module_ion ion;
    ion.build(1, 0.5);
    // build switches map output off, so both flags are set after it.
    outphi = 1;
    phiform = 1;
    std::vector<double> f;
    Unit_capture log(6);
    ASSERT_EQ(exit_status_of([&] { run(1, f); }), -1) << log.text();
    EXPECT_NE(log.text().find("writing potential map in velmo format"), std::string::npos);
    std::ifstream in("solvix_phi.phi");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# the following data is provided:");
}

TEST_F(Fdfrc, SwitchesThatSolveNothing) {
    Module_ion ion;
    ion.build(1, 0.5);
    std::vector<double> f;
    // With fd_on false the energy stays at the zero that run starts from.
    EXPECT_EQ(run(1, f, false), 0.0);
    saopt = -1;
    // Starts at 1 so that the zero checked below can only come from the second run.
    double eel = 1;
    Unit_capture log(6);
    ASSERT_EQ(exit_status_of([&] { eel = run(1, f); }), -1) << log.text();
    EXPECT_EQ(eel, 0.0);
    EXPECT_EQ(f, std::vector<double>(3, 0.0));
}

TEST_F(Fdfrc, Stops) {
    struct Case {
        const char* name;
        std::int32_t ipb, lig, solv;
        double x;
        std::string log;
    } cases[] = {
        {"atom out of the box", 1, 0, 1, 100.0,
         "    100.0000      0.0000      0.0000\npb_fdfrc(): Atom out of focusing box   211    "
         "11    11\n"},
        {"ipb 0", 0, 0, 1, 0, "SOLVIX Bomb: pb_fdfrc: unknown ipb\n"},
        {"ipb 9", 9, 0, 1, 0, "SOLVIX Bomb: pb_fdfrc: unknown ipb\n"},
        {"FFT solver", 2, 0, 7, 0, "PB_FFT is no longer supported in any release of SOLVIX\n"},
        {"ipb 4", 4, 0, 1, 0, "PB_IIM is not supported in KESTRO or LIBSOLVIX\n"},
        {"ipb 4, ligand", 4, 1, 1, 0, "IIM doesn't work with ligandmask.\n"},
        {"ipb 5", 5, 0, 1, 0, "PB_AUG is not supported in KESTRO or LIBSOLVIX\n"},
        {"ipb 5, ligand", 5, 1, 1, 0, "AUG doesn't work with ligandmask.\n"},
        {"ipb 6", 6, 0, 1, 0, "ANA-IIM is not supported in KESTRO or LIBSOLVIX\n"},
        {"ipb 7", 7, 0, 1, 0, "IMPROVED-HA is not supported in KESTRO or LIBSOLVIX\n"},
        {"ipb 7, ligand", 7, 1, 1, 0, "ANA-IIM doesn't work with ligandmask.\n"},
        {"ipb 8", 8, 0, 1, 0, "IMPROVED-HA is not supported in KESTRO or LIBSOLVIX\n"},
    };
    for (const auto& c : cases) {
        Module_ion ion;
        ion.build(1, 0.5);
        // Set after build, which clears the ligand flag. For ipb 4, 5 and 7 this flag alone
        // decides which of two messages is expected.
        ligand = c.lig;
        solvopt = c.solv;
        // Moves the atom but not the grid, which was built around the origin. At spacing 0.5, x =
        // 100 is 200 steps away, so the x index goes from 11 to 211, as the expected message
        // shows.
        acrd.data()[0] = c.x;
        std::vector<double> f;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { run(c.ipb, f); }), 1) << c.name;
        // The whole log is compared, so extra output before the stop fails the case too.
        EXPECT_EQ(log.text(), c.log) << c.name;
        // TearDown does not reset this global, so it is cleared here for whatever runs next.
        ligand = 0;
        pb_free();
        kestro::testing::Sa_system::release();
    }
}

} // namespace
