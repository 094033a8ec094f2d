// The MuSiC terms on a small periodic slab written here: two platinum layers and three waters
// above them, with a pair list built by brute force in the layout of the engine's list. Forces
// against central differences, the option switches, the surface location and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/terms/music_module.h"
#include "kestro/terms/tests/music_slab.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace mu = music_module;
using testing::build_list;
using testing::Energies;
using testing::evaluate;
using testing::Slab;
using testing::slab;

// Reads the group from a unit-5 file holding `group`, with the log captured.
std::string read_group(const std::string& group) {
    testing::Unit_input in(5, " title\n" + group + "\n");
    testing::Unit_capture log(6);
    mu::read_music_nml();
    // The module keeps its state in globals. Clearing this makes the next evaluation locate the
    // surface again for the group just read.
    mu::init_plane = 0;
    return log.text();
}

// Largest |f + dE/dx| over the coordinates `which` selects, relative to the largest force there.
double fd_error(Slab s, const std::function<bool(int)>& which) {
    // The reference forces come from the undisplaced slab. The slab is passed by value, so the
    // displacements stay local.
    std::vector<double> f;
    evaluate(s, f);
    const double h = 1e-5;
    // largest starts at 1e-3 rather than 0, which keeps the final division defined when the
    // selected forces vanish.
    double worst = 0, largest = 1e-3;
    for (std::size_t c = 0; c < s.x.size(); ++c) {
        // Coordinate c belongs to the 1-based atom c / 3 + 1; c = 39, for example, is the x of
        // atom 14.
        if (!which(static_cast<int>(c / 3) + 1))
            continue;
        std::vector<double> g;
        const double keep = s.x[c];
        s.x[c] = keep + h;
        const double ep = evaluate(s, g).total();
        s.x[c] = keep - h;
        const double em = evaluate(s, g).total();
        s.x[c] = keep;
        // A correct force is minus the gradient, so force plus central difference should cancel.
        worst = std::max(worst, std::abs(f[c] + (ep - em) / (2 * h)));
        largest = std::max(largest, std::abs(f[c]));
    }
    return worst / largest;
}

// Resets the module's globals after each test, so that settings read by one test do not leak into
// the next.
class Music : public ::testing::Test {
protected:
    // Tests that read several groups in a loop also call this by hand between cases, since the
    // framework runs it only at the end of a test.
    void TearDown() override {
        mu::init = 0;
        mu::init_plane = 0;
        mu::options = {};
    }
};

TEST_F(Music, WithoutTheGroupNothingActs) {
    // The input holds another group but no &music, which must leave the module switched off.
    read_group("&cntrl imin=0 /");
    EXPECT_EQ(mu::init, 0);
    std::vector<double> f;
    const Energies e = evaluate(slab(), f);
    EXPECT_EQ(e.total(), 0.0);
    // evaluate() still sizes the force array; its entries have to be exactly zero.
    EXPECT_EQ(f, std::vector<double>(f.size(), 0.0));
}

struct Fd_case {
    const char* name;
    const char* group;
    bool water_only; // the Coulomb correction gives the metal no force
};

TEST_F(Music, ForcesAgreeWithFiniteDifferences) {
    // The groups switch terms off in turn, so a wrong derivative can be traced to the term that is
    // still active.
    const Fd_case cases[] = {
        {"Gaussian and angle terms", "&music /", false},
        {"1989 surface potential", "&music do_spohr89 = .true. /", false},
        {"Coulomb correction", "&music do_coulomb_correction = .true., do_angle = .false. /", true},
        {"angle term only", "&music do_gauss = .false., do_propeller = .false. /", false},
        {"hydrogen height term only", "&music do_gauss = .false., do_theta = .false. /", false},
    };
    for (const Fd_case& c : cases) {
        SCOPED_TRACE(c.name);
        read_group(c.group);
        ASSERT_EQ(mu::init, 1);
        const Slab s = slab();
        std::vector<double> f;
        const Energies e = evaluate(s, f);
        // Guards against a case that passes only because no term acts: zero energy and zero forces
        // would agree perfectly.
        EXPECT_NE(e.total(), 0.0);
        // For the Coulomb case atoms 1 to 13 are skipped. Moving the metal changes the energy, but
        // the module gives it no matching force, so the differences would disagree there.
        EXPECT_LT(fd_error(s, [&](int atom) { return !c.water_only || atom > 13; }), 1e-6);
        TearDown();
    }
}

TEST_F(Music, TheSurfacePotentialSwitchesEverythingElseOff) {
    // Asks for the surface potential and the other terms together; the reader is expected to
    // resolve the conflict in favour of the surface potential.
    read_group("&music do_spohr89 = .true., do_gauss = .true., do_angle = .true., "
               "do_coulomb_correction = .true. /");
    EXPECT_FALSE(mu::options.do_gauss || mu::options.do_angle || mu::options.do_theta ||
                 mu::options.do_propeller || mu::options.do_coulomb_correction);
    std::vector<double> f;
    const Energies e = evaluate(slab(), f);
    EXPECT_EQ(e.egauss, 0.0);
    EXPECT_EQ(e.eang, 0.0);
    EXPECT_NE(e.espohr, 0.0);
}

// One oxygen straight above one metal atom: the lateral gradient vanishes, the force is normal.
TEST_F(Music, OxygenRightAboveAMetalAtom) {
    read_group("&music do_spohr89 = .true. /");
    Slab s;
    s.atom(10, 10, 10, 0, "Pt");
    s.atom(10, 10, 12.5, -0.834, "OW");
    std::vector<double> f;
    const Energies e = evaluate(s, f);
    const double r = 2.5;
    // Zero lateral distance: the switch is 1 and V = A - B.
    const double v =
        27263.721237060003 * std::exp(-1.1004 * r) - 27150.01444909 * std::exp(-1.0966 * r);
    // A and B are about 1741.2 and 1750.5, so V is a small difference of large numbers, near
    // -9.29. The tolerance is therefore relative to V.
    EXPECT_NEAR(e.espohr, v, 1e-12 * std::abs(v));
    // With the atoms exactly in line, a division by the lateral distance would give NaN. The
    // lateral forces must come out as exact zeros instead.
    EXPECT_EQ(f[3], 0.0);
    EXPECT_EQ(f[4], 0.0);
    EXPECT_TRUE(std::isfinite(f[5]));
    // The pair force is applied with opposite signs to the two atoms, so the balance holds exactly
    // and not just within a tolerance.
    EXPECT_EQ(f[5], -f[2]);
}

TEST_F(Music, SurfacePositionFromTheTopLayerOnly) {
    read_group("&music /");
    Slab s = slab();
    s.atom(15.0, 15.0, 11.85, 0.05, "Pt"); // 0.45 below the top: counted
    s.atom(5.0, 15.0, 11.75, 0.05, "Pt");  // 0.55 below: not counted
    std::vector<double> f;
    evaluate(s, f);
    EXPECT_EQ(mu::surface_index, 3);
    // Four top atoms at 12.3 and the one at 11.85 average to 12.21. Counting the atom at 11.75 too
    // would give about 12.13, far outside the tolerance.
    EXPECT_NEAR(mu::surface_position, (4 * 12.3 + 11.85) / 5, 1e-12);
    // The small exponent 0.102 belongs to the axis along the surface normal, here z, and 9.331 to
    // the two lateral axes.
    EXPECT_EQ(mu::b_gauss, (std::array<double, 3>{9.331, 9.331, 0.102}));
}

TEST_F(Music, SurfaceInTheYzPlane) {
    read_group("&music pt_plane = 'yz' /");
    Slab s = slab();
    for (std::size_t k = 0; k < s.x.size(); k += 3)
        std::swap(s.x[k], s.x[k + 2]); // the slab's normal along x
    // The long cell edge has to move to x together with the normal, or the turned slab would sit
    // in a different periodic surrounding.
    s.ucell = {40, 0, 0, 0, 20, 0, 0, 0, 20};
    std::vector<double> f;
    const Energies e = evaluate(s, f);
    EXPECT_EQ(mu::surface_index, 1);
    EXPECT_EQ(mu::surface_normal, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(mu::b_gauss, (std::array<double, 3>{0.102, 9.331, 9.331}));
    EXPECT_NEAR(mu::surface_position, 12.3, 1e-12);
    // The same slab turned: the same energies.
    TearDown();
    // Reads the default plane after the reset, so the second evaluation starts from a clean xy
    // set-up and serves as the reference.
    read_group("&music /");
    std::vector<double> g;
    const Energies flat = evaluate(slab(), g);
    EXPECT_NEAR(e.egauss, flat.egauss, 1e-12);
    EXPECT_NEAR(e.eang, flat.eang, 1e-12);
}

// A 4-point water: the correction acts on the extra point, the hydrogens and not the oxygen.
TEST_F(Music, FourPointWaterCorrectionUsesTheExtraPoint) {
    read_group("&music do_coulomb_correction = .true., do_angle = .false., do_gauss = .true. /");
    Slab s;
    s.atom(10, 10, 10, 0.3, "Pt");
    // The water follows the metal atom in the order oxygen 2, hydrogens 3 and 4, extra point 5,
    // which the site numbers below rely on.
    s.water(10.4, 10.2, 12.6, true);
    std::vector<double> f;
    const Energies e = evaluate(s, f);
    // By hand: the Gaussian of the O-Pt pair and the correction over EP, H1, H2.
    const auto& o = mu::options;
    // Oxygen position minus metal position. The Gaussian exponent is -(0.16 + 0.04) * 9.331 - 6.76
    // * 0.102, about -2.556.
    double d[3] = {0.4, 0.2, 2.6};
    double expected =
        o.eps_gauss * std::exp(-d[0] * d[0] * 9.331 - d[1] * d[1] * 9.331 - d[2] * d[2] * 0.102);
    for (int site : {5, 3, 4}) { // EP, H1, H2 (atom 1 the metal, 2 the oxygen)
        double r2 = 0;
        for (int c = 0; c < 3; ++c)
            r2 += std::pow(s.x[3 * (site - 1) + c] - s.x[c], 2);
        const double rho = std::sqrt(r2);
        const double ex = std::exp(-o.slope * (rho / o.radius - 1));
        // Equals ex / (ex + 1): close to 1 well inside o.radius, one half at rho = o.radius and
        // falling to 0 beyond it.
        const double sw = 1 - 1 / (ex + 1);
        // Falls to zero at a distance of 8, since 64 is 8 squared. Being squared in the energy, it
        // also brings the slope to zero there.
        const double tau = 1 - r2 / 64.0;
        // The correction is subtracted and reported in egauss together with the Gaussian, so a
        // single expected value covers both.
        expected -= sw * tau * tau * s.q[site - 1] * s.q[0] / rho;
    }
    EXPECT_NEAR(e.egauss, expected, 1e-10 * std::abs(expected));
    // The metal feels the Gaussian alone: its force balances the oxygen's Gaussian part.
    double gauss_on_o[3];
    const double g = std::exp(-d[0] * d[0] * 9.331 - d[1] * d[1] * 9.331 - d[2] * d[2] * 0.102);
    const double b[3] = {9.331, 9.331, 0.102};
    for (int c = 0; c < 3; ++c) {
        // Minus the derivative of eps * g along c. With eps_gauss at -8.901 the x part is about
        // -5.16, which pulls the oxygen back over the metal atom.
        gauss_on_o[c] = d[c] * 2 * b[c] * g * o.eps_gauss;
        EXPECT_NEAR(f[c], -gauss_on_o[c], 1e-12) << c;
        EXPECT_NEAR(f[3 + c], gauss_on_o[c], 1e-12) << "the oxygen carries no correction";
    }
}

TEST_F(Music, RefusalsAtTheFirstCall) {
    struct Case {
        const char* name;
        const char* group;
        std::function<void(Slab&)> edit;
        const char* line;
    };
    // Each case breaks one precondition: a plane name in the wrong case, a metal type that no atom
    // has, and a second cell vector with an x component. Reading the group succeeds in all three;
    // the refusal comes with the first force evaluation.
    const Case cases[] = {
        {"plane in capitals", "&music pt_plane = 'XY' /", [](Slab&) {},
         " KESTRO BOMB in subroutine music: find_plane()\n pt_plane is wrong\n Please check your "
         "input and use xy, xz or yz.\n"},
        {"no metal atom", "&music pt_atom_type = 'Au' /", [](Slab&) {},
         " music_force: no atom has the metal type pt_atom_type = 'Au': there is no surface to "
         "locate\n"},
        {"correction in a skewed cell", "&music do_coulomb_correction = .true. /",
         [](Slab& s) { s.ucell[3] = 2.0; },
         " music_force: the Coulomb correction needs a cell whose first vector lies along x and "
         "whose other vectors have no x component\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        read_group(c.group);
        Slab s = slab();
        c.edit(s);
        // Opened after the group is read, so the exact comparison below sees only what the
        // evaluation writes.
        testing::Unit_capture log(6);
        std::vector<double> f;
        EXPECT_EQ(testing::exit_status_of([&] { evaluate(s, f); }), 1);
        EXPECT_EQ(log.text(), c.line);
        TearDown();
    }
}

TEST_F(Music, AGroupThatDoesNotReadStopsWithTheReadersLine) {
    testing::Unit_input in(5, "&music pt_plane = 'xy', no_such_key = 1 /\n");
    testing::Unit_capture log(6);
    // An unknown key must end the run with status 1 instead of being ignored, because a misspelt
    // setting would otherwise leave a default in force unnoticed.
    EXPECT_EQ(testing::exit_status_of([] { mu::read_music_nml(); }), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("no_such_key"), std::string::npos) << text;
    EXPECT_NE(text.find("ASSERTion 'ier == 0' failed in kestro/music_module at line     93."),
              std::string::npos)
        << text;
}

TEST_F(Music, ValuesThatCannotBeUsedAreRefusedWhenRead) {
    // Covers zero and negative lengths, a value that is not a number, and counts on both sides of
    // the range 0 to 100.
    const std::pair<const char*, const char*> cases[] = {
        {"r_ang = 0.0", " music: r_ang = 0.000000 must be greater than 0\n"},
        {"radius = -1", " music: radius = -1.000000 must be greater than 0\n"},
        // The reader refuses a real that is not finite, naming the line.
        {"slope = NaN", "&music: slope = nan is not a finite number (line 1 of the group: "
                        "\"&music slope = NaN /\")\n"},
        {"n_h_surf = 2000000000", " music: n_h_surf = 2000000000 is outside 0 to 100\n"},
        {"n_h_surf = -1", " music: n_h_surf = -1 is outside 0 to 100\n"},
    };
    for (const auto& [setting, line] : cases) {
        testing::Unit_input in(5, std::string("&music ") + setting + " /\n");
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([] { mu::read_music_nml(); }), 1) << setting;
        // Compares only as many characters as the expected line has, so further output after it
        // does not matter.
        EXPECT_EQ(log.text().substr(0, std::string_view(line).size()), line);
        TearDown();
    }
}

TEST_F(Music, SettingsReport) {
    // Sets just two values; the other lines of the report must then show the defaults.
    read_group("&music debug = .true., n_h_surf = 7 /");
    testing::Unit_capture log(6);
    mu::print_music_settings();
    const std::string text = log.text();
    const std::string head = "\nMuSiC:\n  (note: assumes water above platinum slab)\n"
                             "     music namelist present in input file\n"
                             "     debug         = T\n";
    // The head is matched from the first character, while the lines in the loop below may stand
    // anywhere in the text.
    EXPECT_EQ(text.substr(0, head.size()), head);
    for (const char* line :
         {"     do_spohr89       = F\n", "     pt_atom_type  = Pt\n", "     pt_plane      = xy\n",
          "     do_coulomb_correction = F\n", "     slope         =  1.00000000000E+01\n",
          "     n_h_surf      = 7\n", "     eps_gauss     = -8.90100000000E+00\n",
          "     bz_gauss      =  1.02000000000E-01\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // With init at 0 the group counts as absent, and the report has to print nothing at all.
    mu::init = 0;
    testing::Unit_capture quiet(6);
    mu::print_music_settings();
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(Music, DebugLinesAndTheHeightSwitchFading) {
    read_group("&music debug = .true. /");
    Slab s = slab();
    // This height is 15.7 above the surface at 12.3. The water is added last, which the index of
    // the far oxygen below depends on.
    s.water(10, 10, 28.0); // far above: the angle switch is ~0 there
    testing::Unit_capture log(6);
    std::vector<double> f;
    evaluate(s, f);
    const std::string text = log.text();
    for (const char* head : {"\nMuSiC surface_position = ", "\nMuSiC Vgauss = ", "\nMuSiC Vang = "})
        EXPECT_NE(text.find(head), std::string::npos) << head;
    // A three-site water takes the last three places with its oxygen first, so natom() - 3 is the
    // oxygen's 0-based index.
    const int far = s.natom() - 3; // the far oxygen, 0-based
    EXPECT_LT(std::abs(f[3 * far]), 1e-20);
}

} // namespace
} // namespace kestro
