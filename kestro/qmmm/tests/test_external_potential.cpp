// The extpot group and the external-potential terms, with recording stand-ins for the outside
// libraries: the program names, the QM job keyword line, the set-up messages, the forces added
// and the periodic terms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/qmmm/external_options.h"
#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace ext = kestro::external_module;
namespace mm = kestro::memory_module;

struct Record {
    std::string tovk_path;
    std::string prefix, line;
    std::vector<int> numbers;
    bool reuse = false;
    int set_jobs = 0, deletes = 0, set_ierr = 0;
    bool open = false;
} rec;

ext::Outside_calls recording() {
    ext::Outside_calls c{};
    c.tovk_init = [](const char* p) {
        rec.tovk_path = p;
        return 0;
    };
    // Energy is added to the caller's value but the forces are overwritten. When a test finds them
    // on top of forces already there, the module must have done that addition.
    c.tovk_frccalc = [](const double* crd, double* frc, double* ene) {
        *ene += 2.0;
        for (int k = 0; k < 9; ++k)
            frc[k] = crd[k] + 1.0;
    };
    // Fails on request through set_ierr, and a failed set-up leaves no job open. job_open reports
    // the same flag, which lets the module see a job left over from an earlier set-up.
    c.set_job = [](std::string_view prefix, Fixed_text<256>& line, int natom,
                   std::span<const int> numbers, bool reuse, int& ierr) {
        ++rec.set_jobs;
        rec.prefix = prefix;
        rec.line = line.str();
        rec.numbers.assign(numbers.begin(), numbers.begin() + natom);
        rec.reuse = reuse;
        ierr = rec.set_ierr;
        rec.open = ierr == 0;
    };
    // The energy is assigned, not added, and the gradient depends on the index alone: the
    // coordinate is read but multiplied by zero.
    c.energy_gradients = [](std::span<const double> crd, double& e, std::span<double> g,
                            int& ierr) {
        e = -1.0;
        for (std::size_t k = 0; k < g.size(); ++k)
            g[k] = 0.01 * static_cast<double>(k) + 0.0 * crd[k];
        ierr = 0;
    };
    c.delete_job = [](int& ierr) {
        ++rec.deletes;
        rec.open = false;
        ierr = 0;
    };
    c.job_open = [] { return rec.open; };
    return c;
}

// A water: O, H, H with names and masses; the topology's atomic-number list optional.
class External : public ::testing::Test {
protected:
    // Keeps the real outside calls before putting the recording ones in their place, so that
    // TearDown can restore them.
    void SetUp() override {
        rec = {};
        saved_ = ext::outside;
        ext::outside = recording();
        names_ = {Word4("O"), Word4("H1"), Word4("H2")};
        mm::memory.natom = 3;
        mm::atom_name = mm::Word_view(names_.data(), 3);
        mm::mass = mm::Real_view(masses_.data(), 3);
        // The first word says whether the topology lists atomic numbers, and 0 means it does not.
        // The three numbers follow it, which is why the view starts one element in. Tests may
        // assign four new values, since that reuses the storage, but must not grow the vector
        // under the view.
        ix_ = {0, 0, 0, 0};
        mm::memory.atomicnumber_off = 1;
        mm::atomicnumber = mm::Int_view(ix_.data() + 1, 3);
    }
    // Everything set here is global, so the calls, the chosen program and the views are reset
    // before the fixture's vectors go away.
    void TearDown() override {
        ext::outside = saved_;
        ext::program = ext::Program::none;
        mm::memory.natom = 0;
        mm::memory.atomicnumber_off = 0;
        mm::atom_name = {};
        mm::mass = {};
        mm::atomicnumber = {};
    }
    struct Init {
        int status;
        std::string log;
    };
    // Runs the set-up on an input with iextpot=1 followed by the given group, which may be empty
    // to test a missing one. A status of -1 goes with a set-up that returned normally.
    Init init(const std::string& group) {
        kestro::testing::Unit_capture log(6);
        kestro::testing::Unit_input in(5, "title\n &cntrl\n iextpot=1\n /\n" + group);
        const int s = kestro::testing::exit_status_of([&] { ext::external_init(ix_.data(), nullptr, nullptr); });
        return {s, log.text()};
    }

    ext::Outside_calls saved_;
    std::vector<Word4> names_;
    std::vector<double> masses_{15.9994, 1.008, 1.008};
    std::vector<std::int32_t> ix_;
};

// HF in either letter case starts the line just as it was typed, while another method gets DFT in
// front. Keywords that are not blank become the whole line, without charge, multiplicity or
// GRADIENT appended.
TEST_F(External, KeywordLines) {
    struct Case {
        const char* name;
        const char* method;
        const char* basis;
        int charge, mult;
        const char* keywords;
        const char* line;
    };
    const Case cases[] = {
        {"HF", "HF", "6-31G", 0, 1, "", "HF BASIS=6-31G CHARGE=0 MULT=1 GRADIENT"},
        {"hf in lower case", "hf", "sto-3g", -1, 2, "", "hf BASIS=sto-3g CHARGE=-1 MULT=2 GRADIENT"},
        {"a functional", "B3LYP", "6-31G*", 1, 3, "",
         "DFT B3LYP BASIS=6-31G* CHARGE=1 MULT=3 GRADIENT"},
        {"keywords replace method and basis", "HF", "6-31G", 0, 1, "DFT BLYP BASIS=STO-3G",
         "DFT BLYP BASIS=STO-3G"},
    };
    for (const Case& c : cases) {
        // The options are globals, so each row sets all five; a value left from the row before
        // would otherwise end up in the line.
        ext::method = c.method;
        ext::basis = c.basis;
        ext::charge = c.charge;
        ext::mult = c.mult;
        ext::keywords = c.keywords;
        EXPECT_EQ(ext::zarku_keyword_line(), c.line) << c.name;
    }
}

TEST_F(External, ProgramsAndSetUpMessages) {
    struct Case {
        const char* name;
        std::string group;
        int status;
        const char* message;
        ext::Program program;
    };
    // Program names match in any letter case but only as a whole, so TOVK2 is not taken for tovk.
    // For zarku, either keywords alone or both method and basis are required.
    const Case cases[] = {
        {"zarku in lower case", " &extpot extprog='zarku', method='HF', basis='STO-3G' /\n", -1,
         "", ext::Program::zarku},
        {"keywords alone", " &extpot extprog='ZARKU', keywords='HF BASIS=STO-3G' /\n", -1, "",
         ext::Program::zarku},
        {"mbx", " &extpot extprog='Mbx' /\n", -1, "", ext::Program::mbx},
        {"tovk", " &extpot extprog='tovk', json='model.json' /\n", -1, "", ext::Program::tovk},
        {"TOVK2", " &extpot extprog='TOVK2' /\n", 1,
         "ERROR: External program TOVK2 is not valid! Please set a valid value in the extprog "
         "flag\n",
         ext::Program::none},
        {"no method", " &extpot extprog='ZARKU', basis='STO-3G' /\n", 1,
         "ERROR: Please specify the keywords flag or method and basis flags for ZARKU in the "
         "extpot namelist!\n",
         ext::Program::none},
        {"no basis", " &extpot extprog='ZARKU', method='B3LYP' /\n", 1,
         "ERROR: Please specify the basis set for ZARKU using the basis flag in the extpot "
         "namelist!\n",
         ext::Program::none},
        {"no group", "", 1, "ERROR: Could not find the namelist extpot in the mdin file\n",
         ext::Program::none},
    };
    for (const Case& c : cases) {
        rec = {};
        const Init r = init(c.group);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.log;
        EXPECT_EQ(r.log, c.message) << c.name;
        // Refused rows come after rows that did choose a program, so finding none here shows that
        // a set-up does not leave the earlier choice in force.
        EXPECT_EQ(ext::program, c.program) << c.name;
    }
    rec = {};
    init(" &extpot extprog='tovk', json='  model.json' /\n");
    // The path reaches the library with its leading blanks intact.
    EXPECT_EQ(rec.tovk_path, "  model.json");
}

// The QM engine's multiplicity and charge past their ranges are refused on the read, before any
// job is set up, naming the key, the value and what is allowed.
TEST_F(External, MultiplicityAndChargeRanges) {
    struct Case {
        const char* keys;
        const char* refusal; // empty: the job is set up
    };
    // The refused values lie one step outside the limits: 0 and 101 around 1 to 100, and -100001
    // below -100000.
    const Case cases[] = {
        {"mult=0", "&extpot: mult = 0 must be between 1 and 100"},
        {"mult=101", "&extpot: mult = 101 must be between 1 and 100"},
        {"charge=-100001", "&extpot: charge = -100001 must be between -100000 and 100000"},
        {"mult=3, charge=-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        rec = {};
        const Init r = init(" &extpot\n extprog='zarku', method='HF', basis='STO-3G', " +
                            std::string(c.keys) + "\n /\n");
        if (*c.refusal == '\0') {
            EXPECT_EQ(r.status, -1) << r.log;
            // An accepted row must get as far as the engine, and exactly once.
            EXPECT_EQ(rec.set_jobs, 1);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.log.rfind("ERROR: reading the namelist extpot: " + std::string(c.refusal), 0),
                  0u)
            << r.log;
        EXPECT_EQ(rec.set_jobs, 0);
    }
    // The last row was accepted and left its job open. It is ended here, while the recording calls
    // are still installed.
    ext::external_cleanup();
}

// The record is not cleared between these set-ups, so its counts build up and an open job carries
// over from one to the next.
TEST_F(External, ZarkuJobOfTheAtoms) {
    Init r = init(" &extpot extprog='zarku', method='hf', basis='STO-3G', charge=0 /\n");
    ASSERT_EQ(r.status, -1) << r.log;
    // The group gives no outfprefix, so this is the default; the multiplicity of 1 in the line
    // below is a default as well.
    EXPECT_EQ(rec.prefix, "zarku");
    EXPECT_EQ(rec.line, "hf BASIS=STO-3G CHARGE=0 MULT=1 GRADIENT");
    EXPECT_EQ(rec.numbers, (std::vector<int>{8, 1, 1})); // from names and masses
    EXPECT_TRUE(rec.reuse);
    // The topology's list wins when it is there; a job still open is replaced, not reused.
    ix_ = {1, 6, 7, 9};
    r = init(" &extpot extprog='zarku', keywords='HF BASIS=STO-3G', outfprefix='w' /\n");
    ASSERT_EQ(r.status, -1) << r.log;
    // The leading 1 in ix_ switches the list on, and 6, 7, 9 then replace the 8, 1, 1 worked out
    // from names and masses.
    EXPECT_EQ(rec.numbers, (std::vector<int>{6, 7, 9}));
    // One delete against two set-ups: the first found nothing open, and the second had to end the
    // first one's job.
    EXPECT_EQ(rec.deletes, 1);
    EXPECT_EQ(rec.set_jobs, 2);
    EXPECT_EQ(rec.prefix, "w");
    // A failed set-up.
    rec.set_ierr = 1;
    // Marks the job as closed by hand, so that the failing set-up starts with nothing to replace.
    rec.open = false;
    r = init(" &extpot extprog='zarku', keywords='HF' /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.log, "ERROR: setting up Zarku in setZarkuJob at external\n");
    // The clean-up ends the job.
    rec.set_ierr = 0;
    init(" &extpot extprog='zarku', keywords='HF' /\n");
    ext::external_cleanup();
    EXPECT_FALSE(rec.open);
}

TEST_F(External, TermsAddTheirForces) {
    const std::vector<double> x{0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0};
    const double to_kcal = 27.21 * 23.061;
    struct Case {
        const char* name;
        std::string group;
        bool periodic;
        double energy;
        std::vector<double> added;
    };
    std::vector<double> qm(9), tovk(9), none(9, 0.0);
    for (int k = 0; k < 9; ++k) {
        // Forces are the negative gradient in the converted units. For k = 1 that is -0.01 *
        // 627.48981 / 0.529177249, about -11.858, so a force that started at 5 ends near -6.858.
        qm[k] = -0.01 * k * to_kcal / 0.529177249;
        tovk[k] = x[k] + 1.0;
    }
    // tovk contributes through both entry points and zarku only through the non-periodic one. The
    // mbx rows expect energy and forces to stay as they were.
    const Case cases[] = {
        {"zarku", " &extpot extprog='zarku', keywords='HF' /\n", false, -to_kcal, qm},
        {"tovk", " &extpot extprog='tovk' /\n", false, 2.0, tovk},
        {"tovk periodic", " &extpot extprog='tovk' /\n", true, 2.0, tovk},
        {"zarku periodic", " &extpot extprog='zarku', keywords='HF' /\n", true, 0.0, none},
        {"mbx", " &extpot extprog='mbx' /\n", false, 0.0, none},
        {"mbx periodic", " &extpot extprog='mbx' /\n", true, 0.0, none},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(init(c.group).status, -1) << c.name;
        // A start of 5.0 tells adding from overwriting: for tovk, the second atom's x force must
        // end as 5 + 0.96 + 1 = 6.96.
        std::vector<double> f(9, 5.0);
        double e = 0.0;
        if (c.periodic)
            ext::pme_external(x.data(), f.data(), e);
        else
            ext::gb_external(x.data(), f.data(), e);
        EXPECT_NEAR(e, c.energy, 1e-12) << c.name;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(f[k], 5.0 + c.added[k], 1e-10) << c.name << " " << k;
    }
}

// A QM job that stops inside the step (its reason written to the job's own output file) stops the
// run with that reason in the run log, under the external-term error line.
TEST_F(External, QmStopReachesTheRunLog) {
    ASSERT_EQ(init(" &extpot extprog='zarku', keywords='HF' /\n").status, -1);
    // Replaced after the set-up has succeeded, so only the step itself fails. TearDown puts the
    // real call back with the rest of the table.
    ext::outside.energy_gradients = [](std::span<const double>, double&, std::span<double>, int&) {
        const std::string out = kestro::testing::temp_path("qm_job") + ".out";
        units::open(2021, out, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        // The reason stands between two blank lines in the job's file, and the text expected in
        // the run log has it without them.
        units::write_line(2021, "");
        units::write_line(2021, "| Error: Incorrect number of electrons for a doublet.");
        units::write_line(2021, "");
        // As the QM engine's stop: the message kept, the job's closing lines, the exit.
        keep_stop_message(2021);
        units::write_line(2021, "| Error Termination. Task Failed on: today");
        // Ends with status 1, the same status the caller's stop is checked for below.
        mexit(0, 1);
    };
    const std::vector<double> x{0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0};
    std::vector<double> f(9, 0.0);
    double e = 0.0;
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { ext::gb_external(x.data(), f.data(), e); }), 1);
    // Searches instead of comparing the whole log, since other lines may surround these two. The
    // reason must come directly under the error line, indented by one blank.
    EXPECT_NE(log.text().find("ERROR: getting energy and gradient with Zarku in "
                              "getZarkuEnergyGradients at external\n | Error: Incorrect number of "
                              "electrons for a doublet.\n"),
              std::string::npos)
        << log.text();
}

} // namespace
