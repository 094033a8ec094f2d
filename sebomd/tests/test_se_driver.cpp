// The energy driver's set-up: electron count and its checks, parameters, the residue report and
// the default subsystem definition, the diagonal block storage limit, the refusals of an energy
// call (atom count, coincident atoms), the post-SCF Ewald correction in a periodic box, the
// report of final quantities and the file opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_system.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using kestro::sebomd::testing::load;
using kestro::sebomd::testing::Se_system;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Exercises the driver's set-up, block layout, energy call, report and file opener through the
// global se_* records. A typical test loads a system into those records, sets the option flags,
// calls one entry point and compares the text captured on unit 6, the error flag and the records
// left behind. As the records are global, loops over several cases call reset_records() first and
// TearDown clears up after the last one. For an energy call that should succeed the order is load,
// options, se_setup, then se_edriver.
class Se_driver : public ::testing::Test {
protected:
    void TearDown() override {
        reset_records();
        // DiagonalBlockStorage writes mxdiag here; a lowered limit left behind would carry into
        // later tests.
        se_limits = {};
    }
    // Atoms of the given atomic numbers 1.5 Å apart on x, one residue each.
    static Se_system chain(const std::vector<std::int32_t>& z) {
        // For {8, 1} this gives x = 0 and 1.5, far enough apart that the coincident-atom check
        // plays no part.
        std::vector<double> x;
        for (std::size_t i = 0; i < z.size(); ++i)
            x.push_back(1.5 * static_cast<double>(i));
        return sebomd::testing::on_a_line(z, x);
    }
};

TEST_F(Se_driver, ElectronCountAndParameterChecks) {
    const std::string odd = "\n ODD NUMBER OF ELECTRONS IS NOT ALLOWED FOR A CLOSED-SHELL "
                            "CALCULATION\n";
    const std::string too_many = "\n NUMBER OF ELECTRONS IS MORE THAN TWICE THE NUMBER OF ATOMIC "
                                 "ORBITALS\n";
    const auto negative = [](int n) {
        return "\n NUMBER OF ELECTRONS IS NEGATIVE (" + std::to_string(n) +
               "): THE NET CHARGE EXCEEDS THE CORE CHARGES\n";
    };
    // The line naming the counts after a refusal of the count.
    const auto counts = [](int nelec, int charge, int norb) {
        // The count is the valence electrons less the charge: two hydrogens with charge -4 give 2
        // + 4 = 6 electrons in 2 orbitals, above the 4 they can hold.
        return " -- electron count " + std::to_string(nelec) +
               " (valence electrons less the net charge " + std::to_string(charge) +
               ", option charge of &sebomd), orbital count " + std::to_string(norb) + "\n";
    };
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        std::int32_t charge;
        // A pointer to member, so that a row picks which Hamiltonian flag of se_logic is switched
        // on.
        std::int32_t Se_logic::*hamiltonian;
        std::int32_t nelec, ierror;
        int status; // -1 returned, else the exit status
        std::string log;
    };
    // A count can fail two checks at once, and the messages then come in a fixed order before a
    // single counts line: H2 with charge +3 has 2 - 3 = -1 electrons, reported as odd and then as
    // negative. The two rows without parameters end with exit status 1 instead of returning, and
    // their messages number the atoms from 1.
    const Case cases[] = {
        {"H2", {1, 1}, 0, &Se_logic::pm3, 2, 0, -1, ""},
        {"one H, neutral", {1}, 0, &Se_logic::pm3, 1, 1, -1, odd + counts(1, 0, 1)},
        {"an atom of atomic number 0 needs nothing", {1, 0, 1}, 0, &Se_logic::pm3, 2, 0, -1, ""},
        {"water cation minus one H", {8, 1}, 1, &Se_logic::pm3, 6, 0, -1, ""},
        {"H2 with four extra electrons",
         {1, 1},
         -4,
         &Se_logic::pm3,
         6,
         1,
         -1,
         too_many + counts(6, -4, 2)},
        {"one H with two extra electrons",
         {1},
         -2,
         &Se_logic::pm3,
         3,
         1,
         -1,
         odd + too_many + counts(3, -2, 1)},
        {"H2 with charge +4",
         {1, 1},
         4,
         &Se_logic::pm3,
         -2,
         1,
         -1,
         negative(-2) + counts(-2, 4, 2)},
        {"H2 with charge +3",
         {1, 1},
         3,
         &Se_logic::pm3,
         -1,
         1,
         -1,
         odd + negative(-1) + counts(-1, 3, 2)},
        {"sodium under MNDO",
         {1, 11},
         0,
         &Se_logic::mndo,
         2,
         0,
         1,
         "\n ERROR: NO PARAMETER FOR ATOM      2 (ATOMIC NUMBER = 11)\n"},
        {"phosphorus under AM1/d-PhoT",
         {1, 1, 15, 1},
         0,
         &Se_logic::am1dphot,
         8,
         0,
         1,
         "\n ERROR: NO PARAMETER FOR ATOM      3 (ATOMIC NUMBER = 15)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_records();
        load(chain(c.z));
        // Set-up refuses a run without a subsetting scheme, so stand is set to let the rows be
        // judged on their electrons and parameters alone.
        se_logic.stand = 1;
        se_logic.*c.hamiltonian = 1;
        se_esave.netchg = c.charge;
        // Neither 0 nor 1, so a return that never writes the flag is noticed.
        std::int32_t ierror = -7;
        Unit_capture log(6);
        const int status = exit_status_of([&] { se_setup(ierror); });
        // Flushed before the text is read, so that output still buffered in the units takes part
        // in the comparison.
        units::flush_all();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(log.text(), c.log);
        // Checked for the refused and exited rows too: the count is stored before the refusal or
        // the parameter error, e.g. 1 + 1 + 5 + 1 = 8 for the phosphorus row.
        EXPECT_EQ(se_electr1.nelec, c.nelec);
        if (status == -1) {
            EXPECT_EQ(ierror, c.ierror);
            // tempk shows how far set-up went: it has its default of 1000 only once the electron
            // count is accepted and is still 0 after a refusal.
            EXPECT_EQ(se_electr1.tempk, c.ierror == 0 ? 1000.0 : 0.0);
        }
    }
}

TEST_F(Se_driver, ResidueReportAndDefaultDefinition) {
    // Thirteen residues are one more than a printed row of twelve pointers holds, so the wrap is
    // tested as well. With three atoms each, residue r starts at atom 3(r - 1) + 1, which puts the
    // last at 37.
    Se_system s = sebomd::testing::water_cluster(13, 3.0, 1);
    load(s);
    se_logic.resclust = 1;
    se_logic.prtsub = 1;
    se_logic.pm3 = 1;
    se_subpar.ncore = 4;
    std::int32_t ierror = 0;
    Unit_capture log(6);
    se_setup(ierror);
    units::flush_all();
    EXPECT_EQ(ierror, 0);
    EXPECT_EQ(log.text(),
              "\n\n NUMBER OF RESIDUES =     13\n RESIDUE POINTERS:\n"
              "     1     4     7    10    13    16    19    22    25    28    31    34\n"
              "    37\n\n");
    // Without a definition from the user, set-up makes one that lists all 13 residues in order and
    // takes its core size from ncore. def_start(2) = 14 is one past its last entry.
    EXPECT_EQ(se_subpar.def_count, 1);
    EXPECT_EQ(se_subpar.def_core_size(1), 4);
    EXPECT_EQ(se_subpar.def_start(1), 1);
    EXPECT_EQ(se_subpar.def_start(2), 14);
    for (std::int32_t r = 1; r <= 13; ++r)
        EXPECT_EQ(se_subpar.def_residue(r), r);

    // No scheme at all is refused; the whole system as one subsystem needs no definition.
    const auto setup_log = [&] {
        // A fresh capture for each call, so the text of an earlier set-up is not compared again.
        Unit_capture cap(6);
        se_setup(ierror);
        units::flush_all();
        return cap.text();
    };
    se_logic.resclust = 0;
    se_logic.prtsub = 0;
    EXPECT_EQ(setup_log(), "\n CHOOSE EITHER FOR A GRID BASED  SUBSETTING SCHEME A CLUSTER\n"
                           " BASED SUBSETTING SCHEME, A COMBINED SUBSETTING SCHEME OR USE THE SUB "
                           ".. END_SUB PARAMETERS\n");
    EXPECT_EQ(ierror, 1);
    se_logic.stand = 1;
    // No residues are left to build a default definition from, and set-up must still succeed.
    // ierror comes in as 1 from the refusal above, so the 0 expected below has to be written by
    // this call.
    se_resdef.res_count = 0;
    EXPECT_EQ(setup_log(), "");
    EXPECT_EQ(ierror, 0);
}

// 459 carbons and 9 hydrogens fill the 4599 diagonal entries the store once held; one more
// hydrogen does not fit under that limit, and does by default.
TEST_F(Se_driver, DiagonalBlockStorage) {
    struct Case {
        int hydrogens;
        std::int32_t limit;
        bool fits;
    };
    // A block stores one triangle: 4 · 5 / 2 = 10 entries for a carbon's four orbitals and 1 for a
    // hydrogen. That makes 4590 + 9 = 4599 in the first row and 4600 in the others. The last row
    // reads the default limit from a fresh Se_limits, so it follows any change of that default.
    const Case cases[] = {{9, 4599, true}, {10, 4599, false}, {10, Se_limits{}.mxdiag, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hydrogens << " hydrogens, limit " << c.limit);
        reset_records();
        se_limits.mxdiag = c.limit;
        std::vector<std::int32_t> z(459, 6);
        z.insert(z.end(), static_cast<std::size_t>(c.hydrogens), 1);
        load(chain(z));
        const std::int32_t n = se_fulsys.natoms;
        // The start past the last atom, less one, is the number of pairs, so starts of 1
        // throughout mean an empty list.
        for (std::int32_t i = 2; i <= n + 1; ++i)
            se_bpairs.pair_start(i) = 1; // no pairs
        std::int32_t ierror = -1;
        Unit_capture log(6);
        se_glbpnt(ierror);
        units::flush_all();
        // The entry after the last atom is one past the end of the store: 4600 with 9 hydrogens,
        // 4601 with 10. It is expected even when the layout is refused, so the starts are filled
        // in before the limit is reported.
        EXPECT_EQ(se_glbmat2.diag_start(n + 1), 4591 + c.hydrogens);
        EXPECT_EQ(se_glbmat2.diag_start(2), 11);
        EXPECT_EQ(se_glbmat2.block_start(1), 1);
        if (c.fits) {
            EXPECT_EQ(ierror, 0);
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(ierror, 1);
            EXPECT_EQ(log.text(), "\n MAXIMUM STORAGE EXCEEDED FOR DIAGONAL BLOCKS OF GLOBAL H, F, "
                                  "P MATRICES\n -- INCREASE MXDIAG PARAMETER IN sebomd.dim TO AT "
                                  "LEAST   4601\n");
            // A layout that did not fit is refused again, never taken as built.
            Unit_capture again(6);
            // ierror is still 1 from the first call, so the repeated message is the real sign that
            // the layout was refused a second time.
            se_glbpnt(ierror);
            units::flush_all();
            EXPECT_EQ(ierror, 1);
            EXPECT_EQ(again.text(), log.text());
        }
    }
}

TEST_F(Se_driver, EnergyCallRefusals) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        std::int32_t natom;
        std::string log;
    };
    // Both rows load two atoms. The first claims three in the call; the second puts them 1e-9
    // apart, below the 1e-8 limit named in the message.
    const Case cases[] = {
        {"atom counts differ",
         {0, 0, 0, 0.74, 0, 0},
         3,
         " ERROR: THE NUMBER OF ATOMS BETWEN KESTRO AND SEBOMD IS NOT IDENTICAL\n"},
        {"two atoms at one place",
         {0, 0, 0, 1e-9, 0, 0},
         2,
         "\n ERROR: ATOMS      1 AND      2 ARE CLOSER THAN 1.0E-08 ANGSTROM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_records();
        Se_system s;
        s.atnum = {1, 1};
        s.xyz = c.xyz;
        // One residue holding atoms 1 and 2; the last entry is one past the final atom.
        s.res_first = {1, 3};
        load(s);
        se_logic.stand = 1;
        se_logic.pm3 = 1;
        // Room for two atoms only, so the row that claims three must be refused before nine
        // gradient components are written.
        std::vector<double> grad(6, 5.0), work(6);
        std::int32_t ierror = 0;
        Unit_capture log(6);
        se_edriver(1, c.natom, grad.data(), ierror, work.data(), nullptr);
        units::flush_all();
        EXPECT_EQ(ierror, 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

// With a sound geometry the energy call partitions, builds the pair data, converges the SCF and
// hands back the gradient of the heat with the virial total.
TEST_F(Se_driver, EnergyCallReturnsTheGradient) {
    load(sebomd::testing::water_cluster(4, 2.8, 2));
    se_logic.resclust = se_logic.sub = 1;
    se_logic.pm3 = 1;
    se_logic.gradient = 1;
    se_subpar.ncore = 1;
    se_subpar.dbuff1 = 6.0;
    se_opt_i.diag_routine = 2;
    se_opt_d.dpmax = 1e-7;
    std::int32_t ierror = 0;
    // Must come before the energy call; a failed set-up stops the test here, as the checks below
    // would mean nothing.
    se_setup(ierror);
    ASSERT_EQ(ierror, 0);
    std::vector<double> grad(36), work(36);
    Unit_capture log(6);
    se_edriver(1, 12, grad.data(), ierror, work.data(), nullptr);
    units::flush_all();
    EXPECT_EQ(ierror, 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(se_esave.nscf, 1);
    // Four residues with one core residue each give four subsystems.
    EXPECT_EQ(se_subsys.subsys_count, 4);
    EXPECT_EQ(se_bpairs.pair_start(13) - 1, 66); // every pair: each buffer holds the cluster
    // Each water takes 10 + 1 + 1 = 12 diagonal entries, so four take 48 and the next free one is
    // 49.
    EXPECT_EQ(se_glbmat2.diag_start(13), 4 * (10 + 1 + 1) + 1);
    double largest = 0;
    for (int q = 0; q < 3; ++q) {
        double sum = 0;
        for (int a = 0; a < 12; ++a) {
            sum += grad[static_cast<std::size_t>(3 * a + q)];
            largest = std::max(largest, std::abs(grad[static_cast<std::size_t>(3 * a + q)]));
        }
        // Moving the whole cluster does not change its energy, so the gradient must sum to zero
        // along each axis.
        EXPECT_NEAR(sum, 0.0, 1e-10);
    }
    // Keeps an all-zero gradient, which would pass the sum test, from being accepted.
    EXPECT_GT(largest, 0.1);
    EXPECT_DOUBLE_EQ(se_esave.virial[3],
                     se_esave.virial[0] + se_esave.virial[1] + se_esave.virial[2]);
}

// With the post-SCF Ewald correction of fixed charges in a periodic box the returned gradient
// is the derivative of the heat, and the heat gains 23.061 times the long-range energy.
TEST_F(Se_driver, PostScfEwaldCorrectionIsPartOfHeatAndGradient) {
    Se_system w = sebomd::testing::water_cluster(4, 2.8, 2);
    const int n = 12;
    // Each run starts from cleared records, so no density or energy carries over from the last. w
    // is captured by reference, so the displaced coordinates set further down are picked up by
    // load.
    auto run = [&](int pme, std::vector<double>* grad) {
        reset_records();
        load(w);
        se_logic.resclust = se_logic.sub = 1;
        se_logic.pm3 = 1;
        se_logic.gradient = 1;
        se_logic.pbc = 1;
        se_logic.pme = pme;
        se_subpar.ncore = 1;
        se_subpar.dbuff1 = 6.0;
        se_opt_i.diag_routine = 2;
        // Tighter than in the previous test because the heats are differenced: division by 2 ·
        // 1e-4 magnifies an error 5000 times, so the tolerance of 1e-3 leaves room for only about
        // 2e-7 in hp - hm.
        se_opt_d.dpmax = 1e-10;
        se_pbcbox.boxl = {11.0, 12.0, 13.0};
        // Half of each box edge, to be kept in step with boxl, as the volume below must be.
        se_pbcbox.boxh = {5.5, 6.0, 6.5};
        se_pbcbox.volume = 11.0 * 12.0 * 13.0;
        // Each group of three atoms gets -0.8, 0.4 and 0.4, so every molecule and the box as a
        // whole are neutral.
        for (int a = 0; a < n; ++a)
            se_esave.chgs[static_cast<std::size_t>(a)] = a % 3 == 0 ? -0.8 : 0.4;
        std::int32_t ierror = 0;
        se_setup(ierror);
        EXPECT_EQ(ierror, 0);
        std::vector<double> g(3 * n), work(3 * n);
        Unit_capture log(6);
        se_edriver(1, n, g.data(), ierror, work.data(), nullptr);
        units::flush_all();
        EXPECT_EQ(ierror, 0) << log.text();
        if (grad != nullptr)
            *grad = g;
        return se_esave.eheat;
    };
    std::vector<double> g1;
    const double h0 = run(0, nullptr);
    const double h1 = run(1, &g1);
    // Read straight after the run with the correction, since the next run clears the records.
    const double elr = se_esave.elr;
    // Without a sizeable correction the next check would hold trivially with both sides near zero.
    EXPECT_GT(std::abs(elr), 1e-3);
    // 23.061 converts eV to kcal/mol, the unit of the heat.
    EXPECT_NEAR(h1 - h0, 23.061 * elr, 1e-6);
    // Central differences of the heat, every coordinate of every atom (those that are the
    // lowest on their axis included).
    std::vector<std::size_t> coords(w.xyz.size());
    std::iota(coords.begin(), coords.end(), std::size_t{0});
    for (std::size_t c : coords) {
        const double x0 = w.xyz[c], step = 1e-4;
        w.xyz[c] = x0 + step;
        const double hp = run(1, nullptr);
        w.xyz[c] = x0 - step;
        const double hm = run(1, nullptr);
        // Assigned from the saved value rather than stepped back, so no rounding builds up over
        // the 36 coordinates.
        w.xyz[c] = x0;
        EXPECT_NEAR((hp - hm) / (2 * step), g1[c], 1e-3) << "coordinate " << c;
    }
}

TEST_F(Se_driver, ReportOfFinalQuantities) {
    // The report goes to the unit named by iout, which has to be the captured one.
    se_parproc.iout = 6;
    se_frozen = {3, 1};
    se_esave.nscf = 1;
    se_timings.ndiag = 12;
    se_esave.eelect = -1234.5;
    se_esave.ecore = 987.25;
    se_esave.etot = -247.25;
    se_esave.eheat = -57.125;
    // The total is deliberately not 1 + 2 + 3 = 6, so the expected 6.5 shows that the report
    // prints the stored fourth entry rather than a sum of its own.
    se_esave.virial = {1, 2, 3, 6.5};
    se_electr.efermi = -4.5;
    Unit_capture log(6);
    se_write_report();
    units::flush_all();
    EXPECT_EQ(log.text(), " SEBOMD FINAL QUANTITIES:\n"
                          " -----------------\n"
                          " NUMBER OF FULLY DIAGONALIZED SUBSYSTEMS:      3\n"
                          " NUMBER OF FROZEN SUBSYSTEMS:                  1\n"
                          " NUMBER OF SCF CALCULATIONS =      1\n"
                          " NUMBER OF DIAGONALIZATIONS =     12\n"
                          "\n"
                          " ELECTRONIC ENERGY     =            -1234.50000000 EV\n"
                          " CORE-CORE REPULSIONS  =              987.25000000 EV\n"
                          " TOTAL ENERGY          =             -247.25000000 EV\n"
                          " HEAT OF FORMATION     =              -57.12500000 KCAL/MOL\n"
                          " VIRIAL                =                6.50000000\n"
                          " FERMI ENERGY          =               -4.50000000 EV\n"
                          " -----------------\n");
}

TEST_F(Se_driver, DensityMatrixFileOpener) {
    se_parproc.iout = 6;
    // guess.dmx is opened by a relative name, so the test needs a folder where that file does not
    // exist yet.
    kestro::testing::Scratch_folder here("se_opnfil");
    struct Case {
        std::int32_t file;
        std::string log;
    };
    // File 2 has to exist already, whereas file 1 opens in the empty folder. File 1 comes last and
    // stays open on unit 27 for the check after the loop.
    const Case cases[] = {
        {3, "\n ERROR IN OPNFIL -- FILE NUMBER     3 OUT OF RANGE\n\n"},
        {2, "\n ERROR IN OPNFIL -- CANNOT OPEN UNIT  39 FILE guess.dmx           \n\n"},
        {1, ""},
    };
    for (const Case& c : cases) {
        std::int32_t ierror = -1;
        Unit_capture log(6);
        se_opnfil(c.file, ierror);
        units::flush_all();
        EXPECT_EQ(ierror, c.log.empty() ? 0 : 1) << c.file;
        EXPECT_EQ(log.text(), c.log) << c.file;
    }
    EXPECT_TRUE(units::is_open(27));
    units::close(27);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // se_opnfil looks for it; one empty line is enough for the opener to accept it.
    std::ofstream("guess.dmx") << "\n";
    std::int32_t ierror = -1;
    se_opnfil(2, ierror);
    EXPECT_EQ(ierror, 0);
    units::close(39);
}

} // namespace
