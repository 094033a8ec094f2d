// Pseudocontact shifts: a proton on a centre's z' axis against 2 A1 / r**3, forces against
// central differences of the penalty (tolpro 0, ipnlty 2), the harmonic-force rule of violated
// protons otherwise, shared group means, the final table, re-reading after a reset, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/pcshift.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;
using restraints::simplex;
using restraints::wremar;

// Atoms: two centres (FE) and six protons; names for the centre look-up.
struct System {
    // Atom numbers in the input count from 1, so the centres are atoms 1 and 5 and the protons 2,
    // 3, 4, 6, 7 and 8. Names and coordinates must grow together, since natom() counts the names
    // alone.
    std::vector<Word4> names = {"FE", "H", "H", "H", "FE", "H", "H", "H"};
    std::vector<double> x = {0.0, 0.0,  0.0, 3.1, 1.2, -0.7, -2.4, 2.2, 1.3, 0.9, -3.3, 2.0,
                             6.0, -1.0, 0.5, 4.1, 2.9, -2.2, 1.7,  4.4, 3.6, 9.0, 9.0,  9.0};
    int natom() const { return static_cast<int>(names.size()); }
};
System sys;

// The tail of a namelist group. The proton fields go in front and must end in a comma; the slash
// here closes the group. nfe=2 agrees with the two FE atoms above.
const std::string tensors =
    "  nfe=2, nmpmc='FE', optphi=0.3,1.1, opttet=0.7,-0.2, optomg=-0.4,0.9,\n"
    "  opta1=800.0,-350.0, opta2=120.0,60.0, optkon=2.0 /\n";

struct Outcome {
    // -1 when pcshift returned normally, 1 when it stopped on its input.
    int status;
    std::string log;
};

// Writes the input, resets the reader and makes one call of pcshift with natom (forces into f).
Outcome call(const std::string& group, int ipnlty, std::vector<double>& f, int natom_arg = 0,
             bool reread = true, const std::vector<double>* at = nullptr) {
    // The stream is a temporary, closed at the end of this statement, so the input is complete on
    // disk before pcshift opens it.
    std::ofstream("pcs.in") << group;
    file_io_dat::redir[6] = "pcs.in";
    // The length of the name in redir: pcs.in has six characters.
    file_io_dat::iredir[6] = 6;
    restraints::nmr1.ipnlty = ipnlty;
    restraints::nmr1.pencut = 0.1;
    mm::memory.natom = sys.natom();
    mm::atom_name = mm::Word_view(sys.names.data(), sys.natom());
    // Without the reset the reader keeps what it took in at an earlier call and the group just
    // written has no effect. The difference loops below rely on this.
    if (reread)
        pcshift_reset();
    const std::vector<double>& x = at ? *at : sys.x;
    f.assign(x.size(), 0.0);
    kestro::testing::Unit_capture out(6);
    // A natom_arg of 0 stands for the system's own atom count, while -1 is passed on and asks for
    // the final table. A stop comes back as a status, so the log can still be examined.
    const int status = kestro::testing::exit_status_of(
        [&] { pcshift(natom_arg == 0 ? sys.natom() : natom_arg, x.data(), f.data()); });
    return {status, out.text()};
}

class Pcshift : public ::testing::Test {
protected:
    void SetUp() override {
        wremar = {};
        restraints::nmr1 = {};
        simplex = {};
    }
    void TearDown() override {
        pcshift_reset();
        file_io_dat::iredir.fill(0);
        mm::atom_name = {};
        mm::memory.natom = 0;
        if (units::is_open(restraints::pcshift_report_unit))
            units::close(restraints::pcshift_report_unit);
    }
    kestro::testing::Scratch_folder dir_{"pcshift"};
};

TEST_F(Pcshift, AProtonOnTheZAxisOfACentreHasTwoA1OverRCubed) {
    // One centre; H1 moved onto its z' axis at r = 2.3.
    const restraints::Pcs_tensor t = restraints::pcs_tensor(0.3, 0.7, -0.4, 800.0, 120.0);
    // The centre lies at the origin, so r times row 2 of the tensor's axes is the position itself.
    // Atom 2 starts at x[3].
    std::vector<double> x = sys.x;
    for (int k = 0; k < 3; ++k)
        x[3 + k] = 2.3 * t.rows[2][k];
    std::vector<double> f;
    // Both FE atoms match nmpmc, so nfe has to be 2. The second centre has zero A1 and A2 and adds
    // nothing to the shift.
    const Outcome r = call(" &pcshf nprot=1, iprot=2, obs=10.0, wt=1.0, tolpro=0.5, mltpro=1,\n"
                           "  nfe=2, nmpmc='FE', optphi=0.3,0.0, opttet=0.7,0.0, optomg=-0.4,0.0,\n"
                           "  opta1=800.0,0.0, opta2=120.0,0.0, optkon=2.0 /\n",
                           1, f, 0, true, &x);
    ASSERT_EQ(r.status, -1) << r.log;
    // 1600 / 12.167 = 131.50. A2 does not enter, because x'**2 - y'**2 is zero on the z' axis.
    // With obs 10, tolerance 0.5 and optkon 2 the energy checked below is 2 * (121.50 - 0.5) =
    // 242.0.
    const double expected = 2 * 800.0 / std::pow(2.3, 3);
    EXPECT_NEAR(simplex.shift[0], expected, 1e-10 * expected);
    // ipnlty 1: the energy is linear in the excess over the tolerance.
    EXPECT_NEAR(wremar.pcshift, 2.0 * (std::abs(expected - 10.0) - 0.5), 1e-9);
    EXPECT_NE(r.log.find(" Pseudocontact shifts will be read from file: pcs.in\n"),
              std::string::npos);
    // The angles are read in radians and printed in degrees: optphi 0.3 appears as 17.189.
    for (const char* line : {" TENSOR PARAMETERS\n PHI=  17.189 TETA=  40.107 OMEGA= -22.918\n",
                             " A1=   800.000 A2=   120.000\n", "\n  VIOLATIONS      1  RESIDUALS "})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
}

// The truncation error of a central difference goes with h**2, while rounding grows as h shrinks;
// this step keeps both within the relative tolerance of 1e-6 used below.
constexpr double h = 1e-6;

// The positions with coordinate k moved by +h and by -h.
std::pair<std::vector<double>, std::vector<double>> displaced(std::size_t k) {
    std::pair<std::vector<double>, std::vector<double>> pm{sys.x, sys.x};
    pm.first[k] += h;
    pm.second[k] -= h;
    return pm;
}

// Penalty at x with the input read once before.
double energy_at(const std::vector<double>& x, const std::string& group, int ipnlty,
                 std::vector<double>& f) {
    // Cleared first, so that a call which stored no penalty cannot pass off the previous one as
    // its own.
    wremar.pcshift = 0;
    call(group, ipnlty, f, 0, false, &x);
    return wremar.pcshift;
}

TEST_F(Pcshift, ForcesAreCentralDifferencesWithoutTolerance) {
    // Protons 3, 4 and 6 form one group through mltpro 3 and carry the same obs; 2 and 7 stand
    // alone. With zero tolerances and ipnlty 2 the force is the exact gradient of the penalty,
    // which the comparison needs.
    const std::string group = " &pcshf nprot=5, iprot=2,3,4,6,7, obs=1.0,-2.0,-2.0,-2.0,3.0,\n"
                              "  wt=1.0,1.0,1.0,1.0,0.5, tolpro=5*0.0, mltpro=1,3,3,3,1,\n" +
                              tensors;
    std::vector<double> f, g;
    ASSERT_EQ(call(group, 2, f).status, -1);
    const double e0 = wremar.pcshift;
    // Guards against a vanishing penalty, for which the comparison of forces would prove little.
    ASSERT_GT(e0, 0.1);
    // The three members share one mean.
    EXPECT_EQ(simplex.shift[1], simplex.shift[2]);
    EXPECT_EQ(simplex.shift[1], simplex.shift[3]);
    const int protons[] = {2, 3, 4, 6, 7};
    for (int a : protons)
        for (int c = 0; c < 3; ++c) {
            // The flat index of component c of atom a: atom 6, component 1 gives 3 * 5 + 1 = 16.
            const std::size_t k = 3 * static_cast<std::size_t>(a - 1) + c;
            const auto [p, m] = displaced(k);
            // The displaced calls write their forces into g, so f keeps those of the undisplaced
            // positions.
            const double fd = -(energy_at(p, group, 2, g) - energy_at(m, group, 2, g)) / (2 * h);
            EXPECT_NEAR(f[k], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "atom " << a << " " << c;
        }
    // The centres get no force.
    for (int c = 0; c < 3; ++c) {
        // Components of atoms 1 and 5. Moving a centre does change the shifts, so the centres have
        // to stay out of the difference loop above.
        EXPECT_EQ(f[c], 0.0);
        EXPECT_EQ(f[12 + c], 0.0);
    }
}

TEST_F(Pcshift, ViolatedProtonsWithATolerancePullHarmonically) {
    // wt 0 on H2: no energy, force or pair, but a violation in the summary.
    const std::string group = " &pcshf nprot=3, iprot=2,3,4, obs=1.0,-2.0,40.0, wt=1.5,0.0,1.0,\n"
                              "  tolpro=0.2,0.0,0.3, mltpro=0,1,1,\n" +
                              tensors;
    // The wanted force is the same for both penalty forms. For wt 1.5, tolerance 0.2 and a
    // deviation of 3 the energy is 2 * 1.5 * 2.8 = 8.4 or 2 * 1.5 * 2.8**2 = 23.52, but the force
    // factor is 2 * 2 * 1.5 * 3 = 18 in either case: it takes the full deviation, not the excess.
    for (const int ipnlty : {1, 2}) {
        std::vector<double> f, g;
        ASSERT_EQ(call(group, ipnlty, f).status, -1);
        double expected_e = 0;
        for (int i : {0, 2}) {
            const double e = std::abs(simplex.shift[i] - simplex.obs[i]) - simplex.tolpro[i];
            // The force rule concerns violated protons, so both weighted ones must lie outside
            // their tolerance.
            ASSERT_GT(e, 0) << i;
            expected_e += 2.0 * simplex.wt[i] * (ipnlty == 2 ? e * e : e);
        }
        EXPECT_NEAR(wremar.pcshift, expected_e, 1e-9 * expected_e);
        EXPECT_EQ(simplex.npairs, 2);
        EXPECT_EQ(simplex.violations, 3);
        // Force = 2 optkon wt (obs - shift) times the shift's gradient, taken here by differences.
        for (int i : {0, 2}) {
            const int a = simplex.iprot[i];
            for (int c = 0; c < 3; ++c) {
                const std::size_t k = 3 * static_cast<std::size_t>(a - 1) + c;
                const auto [p, m] = displaced(k);
                call(group, ipnlty, g, 0, false, &p);
                // Saved at once, because the next call overwrites simplex.shift.
                const double sp = simplex.shift[i];
                call(group, ipnlty, g, 0, false, &m);
                const double grad = (sp - simplex.shift[i]) / (2 * h);
                // Brings the shifts back to the undisplaced positions; the wanted force below
                // reads simplex.shift[i] and would otherwise use the value at -h.
                call(group, ipnlty, g, 0, false, nullptr);
                const double want =
                    2 * 2.0 * simplex.wt[i] * (simplex.obs[i] - simplex.shift[i]) * grad;
                EXPECT_NEAR(f[k], want, 1e-6 * std::max(1.0, std::abs(want))) << a << " " << c;
            }
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f[6 + c], 0.0); // atom 3 has weight 0
    }
}

TEST_F(Pcshift, TheFinalTableChangesNothingAndAResetReadsTheInputAgain) {
    const std::string group = " &pcshf nprot=2, iprot=2,3, obs=1.0,-2.0, wt=1.0,1.0,\n"
                              "  tolpro=0.0,0.0, mltpro=1,1,\n" +
                              tensors;
    std::vector<double> f;
    ASSERT_EQ(call(group, 2, f).status, -1);
    const double e = wremar.pcshift;
    // No reset here: the table is made from the input and shifts of the call before.
    const Outcome table = call(group, 2, f, -1, false);
    ASSERT_EQ(table.status, -1);
    EXPECT_EQ(wremar.pcshift, e);
    for (double v : f)
        EXPECT_EQ(v, 0.0);
    units::rewind(restraints::pcshift_report_unit);
    std::string line, text;
    while (units::read_line(restraints::pcshift_report_unit, line))
        text += line + "\n";
    const std::string head = "  Final pseudocontact shifts\n"
                             "            Visualizzazione degli shifts\n"
                             "     Atom                Oss.       Calc.        Err.\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    int listed = 0;
    for (int i = 0; i < 2; ++i) {
        // Tolerances are zero and ipnlty is 2, so a proton's penalty is its squared deviation.
        // Those above pencut, set to 0.1 in call(), get a line after the three heading lines.
        const double err = std::pow(std::abs(simplex.shift[i] - simplex.obs[i]), 2);
        if (err > 0.1)
            ++listed;
    }
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), 3 + listed) << text;
    // Without a reset the old input stays; after one the new file is read.
    const std::string changed = " &pcshf nprot=1, iprot=2, obs=7.0, wt=1.0, tolpro=0.0,\n"
                                "  mltpro=1,\n" +
                                tensors;
    call(changed, 2, f, 0, false);
    EXPECT_EQ(simplex.nprot, 2);
    call(changed, 2, f, 0, true);
    EXPECT_EQ(simplex.nprot, 1);
    EXPECT_EQ(simplex.obs[0], 7.0);
}

TEST_F(Pcshift, BadInputIsRefusedNamingIt) {
    struct Case {
        std::string group;
        int ipnlty;
        std::string message;
    };
    // The limits met here: atom 9 is one past the eight atoms, a group of 3 does not fit into 2
    // protons, two FE atoms contradict nfe=1, and the six H atoms exceed the five centres allowed.
    // Leaving nfe out gives 0, which is refused too.
    const std::vector<Case> cases = {
        {" &pcshf nprot=0," + tensors, 1, "nprot out of range:    012000"},
        {" &pcshf nprot=1, iprot=9, wt=1.0," + tensors, 1, "iprot(1) = 9 is not an atom"},
        {" &pcshf nprot=1, iprot=2, wt=1.0," + tensors, 4, " bad values for ipnlty:"},
        {" &pcshf nprot=2, iprot=2,3, mltpro=3," + tensors, 1, "mltpro(1) = 3 runs past"},
        {" &pcshf nprot=1, iprot=2, nfe=1, nmpmc='FE' /\n", 1,
         "2 atoms are named like nmpmc = 'FE ', but nfe = 1"},
        {" &pcshf nprot=1, iprot=2, nfe=1, nmpmc='H' /\n", 1, "more than 5 atoms are named like"},
        {" &pcshf nprot=1, iprot=2 /\n", 1, "nfe = 0 is not 1 to 5"},
        {" &pcshf nprot=1, iprot=2, obs=bad /\n", 1, "namelist reports error reading &pcshf"},
    };
    for (const Case& c : cases) {
        // Clears the values left by the case before, so that a field missing from this group
        // cannot inherit one.
        simplex = {};
        std::vector<double> f;
        const Outcome r = call(c.group, c.ipnlty, f);
        EXPECT_EQ(r.status, 1) << c.group;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.group << "\n" << r.log;
    }
}

} // namespace
