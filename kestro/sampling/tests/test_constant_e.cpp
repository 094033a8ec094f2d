// Constant redox potential: the redox input reader (capacities, charges, the explicit-solvent
// split, the refusals), the Monte Carlo step against the Nernst curve, the draws of each step,
// and the output record and restart files.
#include "kestro/sampling/constant_e.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/output/commandline.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace ce = constante;
namespace fio = file_io_dat;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;
using kestro::testing::Unit_capture;
using run_options::mdi;
using run_options::mdr;

// One redox site of atoms 2-3 of a five-atom system: state 0 oxidized, state 1 reduced (one
// electron more, standard potential 0.1 V above the oxidized one); state 0 is current. Only
// four of the charges are given.
const std::string one_site = "&cnste\n"
                             " stateinf(0)%num_states=2, stateinf(0)%first_atom=2,\n"
                             " stateinf(0)%num_atoms=2, stateinf(0)%first_state=0,\n"
                             " stateinf(0)%first_charge=0,\n"
                             " resstate=0, eleccnt=0,1,\n"
                             " chrgdat=0.25,-0.5, -0.25,-0.75,\n"
                             " statene=0.0,0.0, eo_corr=0.0,0.1,\n"
                             " trescnt=1, resname='System: test','Residue: HEH 2',\n"
                             "/\n";

// Edits the first match of `from`. A text that lacks it fails the test and comes back unchanged,
// so a case cannot pass silently on unedited input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The module keeps its tables and options in globals, so SetUp puts known values in place and
// TearDown releases the tables, clears the options and closes units a test may have left open.
// read() drives the whole input path; some tests call it, or SetUp(), several times.
class Constant_e : public ::testing::Test {
protected:
    void SetUp() override {
        memory_module::memory.natom = 5;
        mdi = {};
        mdr = {};
        mdi.icnste = 1;
        mdi.ntcnste = 10;
        mdi.nstlim = 100;
        mdr.temp0 = 300.0;
        mdr.solve = -0.22;
        commandline_module::cpein_specified = 0;
        fio::owrite = "R";
        fio::ntwr = 0;
        fio::ntwx = 0;
        // 9.0 occurs nowhere in the inputs, so an atom still holding it was not written by the
        // reader.
        charge_.assign(5, 9.0);
    }
    void TearDown() override {
        ce::cnste_finalize();
        ce::cnstewriterestart_reset();
        memory_module::memory.natom = 0;
        ce::mccycles_e = 0;
        fio::write_dump_e = false;
        mdi = {};
        mdr = {};
        for (const int u : {20, 22, 23})
            if (units::is_open(u))
                units::close(u);
    }

    // Reads `text` as the redox input; the exit status (-1: the reader returned) and the log.
    int read(const std::string& text) {
        // Tables of an earlier read are dropped first, which lets one test read several inputs.
        ce::cnste_finalize();
        std::ofstream(scratch_.path() + "/cein") << text;
        fio::cein = scratch_.path() + "/cein";
        Unit_capture log(6);
        // The order matters: the limits group sets the capacities, cnste_zero prepares the tables
        // for them, and cnsteread fills these and puts the current state's charges into charge_.
        const int status = exit_status_of([&] {
            ce::cnstereadlimits();
            ce::cnste_zero();
            ce::cnsteread(charge_.data());
        });
        log_ = log.text();
        return status;
    }

    kestro::testing::Scratch_folder scratch_{"ce"};
    std::vector<double> charge_;
    std::string log_;
};

TEST_F(Constant_e, ReaderSetsChargesCapacitiesAndRunOptions) {
    ASSERT_EQ(read(one_site), -1) << log_;
    EXPECT_EQ(ce::titr_res_c, 50);
    EXPECT_EQ(ce::titr_states_c, 200);
    EXPECT_EQ(ce::atom_chrg_c, 1000);
    EXPECT_EQ(ce::chrgdat_e.size(), 1000u);
    // State 0 is current, so atoms 2 and 3 get 0.25 and -0.5, times 18.2223 for internal units
    // (0.25 gives 4.555575).
    EXPECT_EQ(charge_, (std::vector<double>{9.0, 0.25 * 18.2223, -0.5 * 18.2223, 9.0, 9.0}));
    // The input gives four charges, entries 0 to 3; the next entry reads as zero.
    EXPECT_EQ(ce::chrgdat_e[4], 0.0);
    EXPECT_EQ(fio::target_e, -0.22);
    EXPECT_EQ(mdr.intdiel, 1.0);
    EXPECT_FALSE(fio::write_dump_e);
    EXPECT_NE(log_.find("|reading charge increments from file: " + scratch_.path() + "/cein"),
              std::string::npos);

    // maxh may stand in the limits group and has no effect.
    mdr.gbalpha = mdr.gbbeta = mdr.gbgamma = -1;
    // The -1 values set above can only disappear if ce_igb=5 sets the GB parameters.
    ASSERT_EQ(read("&cnstphe_limits ntres=2, ntstates=4, natchrg=6, maxh=0 /\n" +
                   replaced(one_site, "trescnt=1", "ce_igb=5, ce_intdiel=2.0, trescnt=1")),
              -1)
        << log_;
    EXPECT_EQ(ce::titr_res_c, 2);
    EXPECT_EQ(ce::titr_states_c, 4);
    EXPECT_EQ(ce::chrgdat_e.size(), 6u);
    // One entry more than ntres: entry 0 holds the number of chosen residues, the residues follow.
    EXPECT_EQ(ce::iselres.size(), 3u);
    EXPECT_EQ(mdr.gbalpha, 1.0);
    EXPECT_EQ(mdr.gbbeta, 0.8);
    EXPECT_EQ(mdr.gbgamma, 4.85);
    EXPECT_EQ(mdr.intdiel, 2.0);
}

TEST_F(Constant_e, ReaderRefusesInputsThatDoNotFit) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::function<void()> before = [] {};
    };
    // These capacities just fit one_site: one residue, two states, 2 x 2 charges. Moving
    // first_state to 1 needs 1 + 2 = 3 states, moving first_charge to 1 needs 1 + 4 = 5 charges,
    // so each edit crosses a single limit.
    const std::string small = "&cnstphe_limits ntres=1, ntstates=2, natchrg=4 /\n";
    // Two atoms from atom 5 would run to atom 6 of 5. The explicit-solvent cases turn icnste to 2
    // in `before`; a cefirst_sol that is not given counts as 0.
    const Case cases[] = {
        {"no cnste group", "&other x=1 /\n", " cnste: the group was not found in"},
        {"too many residues", small + replaced(one_site, "trescnt=1", "trescnt=2"),
         " Too many titrating residues. Alter ntres in the cnstphe_limits namelist\n"},
        {"states beyond ntstates",
         small + replaced(one_site, "stateinf(0)%first_state=0", "stateinf(0)%first_state=1"),
         " Too many titrating states. Alter ntstates in the cnstphe_limits namelist\n"},
        {"charges beyond natchrg",
         small + replaced(one_site, "stateinf(0)%first_charge=0", "stateinf(0)%first_charge=1"),
         " Too much charge data. Alter natchrg in the cnstphe_limits namelist\n"},
        {"first atom outside the system",
         replaced(one_site, "stateinf(0)%first_atom=2", "stateinf(0)%first_atom=5"),
         " residue 0: num_atoms = 2 from first_atom = 5 is not a run of atoms of the system (1 "
         "to 5)\n"},
        {"current state not a state", replaced(one_site, "resstate=0", "resstate=2"),
         " residue 0: resstate = 2 is not one of its states (0 to 1)\n"},
        {"ntres 0", "&cnstphe_limits ntres=0 /\n" + one_site,
         " &cnstphe_limits: ntres = 0 must be at least 1 (line 1 of the group: \"&cnstphe_limits "
         "ntres=0 /\")\n"},
        {"explicit road without a first solvent atom", one_site,
         " cefirst_sol = 0: the first solvent atom of an explicit-solvent titration must be 2 to "
         "5\n",
         [] { mdi.icnste = 2; }},
        {"explicit road with the first solvent atom beyond the system",
         replaced(one_site, "trescnt=1", "cefirst_sol=6, trescnt=1"),
         " cefirst_sol = 6: the first solvent atom of an explicit-solvent titration must be 2 to "
         "5\n",
         [] { mdi.icnste = 2; }},
    };
    for (const Case& c : cases) {
        // SetUp runs again so that icnste = 2 from one case does not reach the next; `before` must
        // follow it.
        SetUp();
        c.before();
        EXPECT_EQ(read(c.text), 1) << c.name;
        EXPECT_NE(log_.find(c.message), std::string::npos) << c.name << ":\n" << log_;
    }
}

TEST_F(Constant_e, ExplicitSolventReaderSplitsAtomsAndOpensTheDump) {
    // These settings must stand before read(), since the reader uses them to pick the
    // explicit-solvent road and to open the dump.
    mdi.icnste = 2;
    extra_logical.master = 1;
    ce::mccycles_e = 2;
    fio::write_dump_e = true;
    fio::ce_dump = scratch_.path() + "/dump";
    ASSERT_EQ(read(replaced(one_site, "trescnt=1", "cefirst_sol=4, ce_igb=2, trescnt=1")), -1)
        << log_;
    EXPECT_NE(log_.find("| Attempting    1 MC oxidation changes every   10 steps.\n"),
              std::string::npos)
        << log_;
    // Atoms from cefirst_sol = 4 on are marked 1: entries 3 and 4, counted from 0.
    EXPECT_EQ(ce::mobile_atoms, (std::vector<std::int32_t>{0, 0, 0, 1, 1}));
    EXPECT_TRUE(fio::write_dump_e);
    EXPECT_EQ(ce::frac_pop.size(), 2u);
    // Closing the unit first makes sure the header has reached the file before it is read.
    units::close(ce::dump_unit);
    EXPECT_EQ(slurp(scratch_.path() + "/dump"), "Residue Number      State  0  State  1  \n\n");
    // TearDown does not touch this flag.
    extra_logical.master = 0;
}

// Attempts driven directly with no electrostatic energy (dvdl 0) at E0 - 0.1 V ... E0 + 0.1 V:
// the reduced fraction is 1 / (1 + exp(F (E - E0) / kT)).
TEST_F(Constant_e, ReducedFractionFollowsTheNernstCurve) {
    ASSERT_EQ(read(one_site), -1) << log_;
    // F / kT is about 38.7 per volt, so at E - E0 = 0.05 V the expected fraction is 1 / (1 +
    // exp(1.934)) = 0.126.
    const double e0 = 0.1, kt = 0.0019872158728366637 * 300.0, f = 23.060548782348633;
    std::vector<double> q = charge_, dq = q;
    for (const double shift : {-0.1, -0.05, -0.02, 0.0, 0.02, 0.05, 0.1}) {
        const double e = e0 + shift;
        SCOPED_TRACE("E - E0 = " + std::to_string(shift));
        ce::cnsteinit(nullptr, 4242);
        // Each attempt starts from the state the last one left, so the samples are correlated and
        // a plain standard error would be too small. The spread of 100 batch means of 2000
        // attempts gives the error instead.
        const int attempts = 200000, batches = 100;
        std::vector<double> batch(batches, 0.0);
        for (int k = 0; k < attempts; ++k) {
            ce::cnstebeginstep(dq.data());
            // A fresh zero each time, so nothing a call leaves in dvdl enters the next attempt.
            double dvdl = 0;
            ce::cnsteendstep(dq.data(), q.data(), dvdl, 300.0, e);
            // Accepted or refused, the trial and current charges must agree again after the step.
            ASSERT_EQ(dq, q);
            batch[k / (attempts / batches)] += ce::resstate[0] == 1 ? 1.0 : 0.0;
        }
        double mean = 0, var = 0;
        // Turns each count into a fraction in place while summing the mean; the variance loop
        // needs the fractions.
        for (double& b : batch)
            mean += (b /= attempts / batches) / batches;
        for (const double b : batch)
            var += (b - mean) * (b - mean) / (batches - 1);
        const double error = std::sqrt(var / batches);
        const double nernst = 1.0 / (1.0 + std::exp(f * (e - e0) / kt));
        EXPECT_NEAR(mean, nernst, 3 * error + 1e-12) << "error " << error;
    }
}

// Two draws choose the move (residue, trial state), one is drawn in the test; never a pair.
TEST_F(Constant_e, EachStepTakesTwoDrawsAndTheTestOne) {
    const auto advanced = [](random::Rand_gen_state s, int n) {
        double u = 0;
        for (int i = 0; i < n; ++i)
            random::vxrand_gen(s, u);
        return s;
    };
    const auto same = [](const random::Rand_gen_state& a, const random::Rand_gen_state& b) {
        return a.table == b.table && a.borrow == b.borrow && a.lag_first == b.lag_first &&
               a.lag_second == b.lag_second;
    };
    ASSERT_EQ(read(one_site), -1) << log_;
    std::vector<double> q = charge_, dq = q;
    ce::cnsteinit(nullptr, 99);
    for (int k = 0; k < 50; ++k) {
        const random::Rand_gen_state before = ce::ce_gen;
        // With one site of two states both choices are forced, yet the two draws must still be
        // made, or later random numbers would shift.
        ce::cnstebeginstep(dq.data());
        EXPECT_TRUE(same(ce::ce_gen, advanced(before, 2))) << k;
        EXPECT_EQ(ce::iselres[0], 1);
        EXPECT_NE(ce::iselstat[1], ce::resstate[0]);
        const random::Rand_gen_state mid = ce::ce_gen;
        double dvdl = -1.0; // accepted without comparing: the draw is still made
        ce::cnsteendstep(dq.data(), q.data(), dvdl, 300.0, 0.0);
        EXPECT_TRUE(same(ce::ce_gen, advanced(mid, 1))) << k;
        EXPECT_TRUE(ce::ce_success);
    }
}

TEST_F(Constant_e, RecordsAndRestartsReadBack) {
    ASSERT_EQ(read("&cnstphe_limits ntres=3, ntstates=9, natchrg=8, maxh=2 /\n" + one_site), -1)
        << log_;
    // The input has resstate=0; a 1 read back later must come from the restart file.
    ce::resstate[0] = 1; // as after an accepted move
    ce::cnsteinit(nullptr, 1);
    {
        Unit_capture out(ce::output_unit);
        ce::cnstewrite(0, 0.0, 0);
        // A short record lists the chosen residues: here one, number 0, counted from 0.
        ce::iselres[0] = 1;
        ce::iselres[1] = 0;
        ce::cnstewrite(10, 0.02, 0);
        EXPECT_EQ(out.text(), "Redox potential:   -0.2200000 V Temperature:  300.00 K\n"
                              "Monte Carlo step size:       10\n"
                              "Time step:        0\n"
                              "Time:          0.000\n"
                              "Residue    0 State:  1\n\n"
                              "Residue    0 State:  1\n\n");
    }
    fio::cerestrt = scratch_.path() + "/cerestrt";
    // A negative ntwr also asks for a copy with the step number in its name, here cerestrt_250.
    fio::ntwr = -250;
    {
        Unit_capture out(ce::output_unit);
        ce::cnstewriterestart(250, ce::chrgdat_e);
    }
    const std::string restart = slurp(scratch_.path() + "/cerestrt");
    EXPECT_NE(restart.find("&cnstphe_limits"), std::string::npos) << restart;
    EXPECT_EQ(restart.find("maxh"), std::string::npos) << restart;
    const std::string copy = slurp(scratch_.path() + "/cerestrt_250");
    // The copy lacks the limits group, so reading it falls back to the default 50 residues,
    // against 3 for the restart.
    EXPECT_EQ(copy.find("cnstphe_limits"), std::string::npos) << copy;
    // A copy is kept because read() drops the module's tables.
    const std::vector<double> stored = ce::chrgdat_e;
    for (const auto& [file, ntres] :
         {std::pair<std::string, int>{"/cerestrt", 3}, {"/cerestrt_250", 50}}) {
        SCOPED_TRACE(file);
        charge_.assign(5, 9.0);
        ASSERT_EQ(read(slurp(scratch_.path() + file)), -1) << log_;
        EXPECT_EQ(ce::titr_res_c, ntres);
        EXPECT_EQ(ce::resstate[0], 1);
        EXPECT_EQ(ce::eo_corr[1], 0.1);
        EXPECT_EQ(ce::resname[1].trimmed(), "Residue: HEH 2");
        // The table holds charges times 18.2223 while the file holds them unscaled, so dividing
        // and multiplying again may change the last digits.
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(ce::chrgdat_e[k], stored[k], 1e-14 * 18.2223) << "charge " << k;
        EXPECT_EQ(ce::chrgdat_e[5], 0.0); // not given: 0, written back as 0
        // State 1 is current now, so atom 2 gets -0.25 in place of the 0.25 of the first read.
        EXPECT_NEAR(charge_[1], -0.25 * 18.2223, 1e-13);
    }
}

} // namespace
