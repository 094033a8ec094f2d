// The in-process QM engine bridge: the job keyword line, the options read once, the unit
// factors of the two roads, the job errors' messages (with stand-ins of the job interface), and
// a water among point charges through the real engine against central differences.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace zm = kestro::zarku_module;

// The numeric part of the line as the default options give it, each tolerance with ten decimals.
// The expected lines below are built around it.
const std::string default_tail = " SCF=200 DENSERMS=0.0000010000 CUTOFF=0.0000000100 "
                                 "GRADCUTOFF=0.0000001000 BASISCUTOFF=0.0000010000";

TEST(ZarkuModule, KeywordLines) {
    struct Case {
        const char* name;
        const char* method;
        const char* keywords;
        const char* export_format;
        int ncharges;
        std::string line;
    };
    // The prefix is chosen without regard to case but the method is copied as typed, hence " HF
    // hf". The export format is compared with case, so only "molden" adds a word. Given keywords
    // win over everything: the last case has four charges and an export format, yet only the
    // trailing blanks are dropped.
    const Case cases[] = {
        {"the default method", "BLYP", "", "", 0,
         "DFT BLYP BASIS=6-31G" + default_tail + " CHARGE=-1 MULT=2 GRADIENT"},
        {"HF repeats the method after its prefix", "hf", "", "", 0,
         " HF hf BASIS=6-31G" + default_tail + " CHARGE=-1 MULT=2 GRADIENT"},
        {"point charges", "B3LYP", "", "", 3,
         "DFT B3LYP BASIS=6-31G" + default_tail + " CHARGE=-1 MULT=2 GRADIENT EXTCHARGES"},
        {"molden export", "BLYP", "", "molden", 1,
         "DFT BLYP BASIS=6-31G" + default_tail +
             " CHARGE=-1 MULT=2 GRADIENT EXTCHARGES EXPORT=MOLDEN"},
        {"MOLDEN in capitals adds nothing", "BLYP", "", "MOLDEN", 0,
         "DFT BLYP BASIS=6-31G" + default_tail + " CHARGE=-1 MULT=2 GRADIENT"},
        {"keywords verbatim", "HF", "HF BASIS=STO-3G  ", "molden", 4, "HF BASIS=STO-3G"},
    };
    for (const Case& c : cases) {
        zm::Zarku_nml_type o;
        o.method = c.method;
        o.keywords = c.keywords;
        o.export_format = c.export_format;
        EXPECT_EQ(zm::zarku_keyword_line(o, -1, 2, c.ncharges), c.line) << c.name;
    }
    zm::Zarku_nml_type o;
    // These are the single-precision values of 1e-6, 1e-7 and 1e-8 widened to double. The
    // comparison is exact because ten printed decimals would not show a change to the
    // double-precision constants.
    EXPECT_EQ(o.denserms, 9.999999974752427e-07);
    EXPECT_EQ(o.gradcutoff, 1.0000000116860974e-07);
    EXPECT_EQ(o.intcutoff, 9.99999993922529e-09);
}

// Stand-ins of the job interface that record what they were given.
struct Job_record {
    // The counters show which job calls were reached, and the ierr fields are set by a test to
    // make the matching call report a failure.
    int sets = 0, deletes = 0, steps = 0;
    int set_ierr = 0, step_ierr = 0, delete_ierr = 0;
    bool open = false;
    std::string line;
} job;

// The functions share the one global record, so a test can change the error codes after the table
// is installed. Their order is that of the Job_calls members: set up, step, delete, ask whether
// open.
zm::Job_calls recording_job() {
    return {[](std::string_view, Fixed_text<256>& line, int, std::span<const int>, bool,
               int& ierr) {
                ++job.sets;
                job.line = line.str();
                ierr = job.set_ierr;
                // A failed set-up leaves no open job.
                job.open = ierr == 0;
            },
            [](std::span<const double>, int, std::span<const double>, double& e,
               std::span<double> g, std::span<double> pg, int& ierr) {
                ++job.steps;
                // Unit results make the conversion visible: after the bridge has scaled them, the
                // energy equals the energy factor, and the gradients equal plus and minus the
                // gradient factor.
                e = 1.0;
                for (double& v : g)
                    v = 1.0;
                for (double& v : pg)
                    v = -1.0;
                ierr = job.step_ierr;
            },
            [](int& ierr) {
                ++job.deletes;
                job.open = false;
                ierr = job.delete_ierr;
            },
            [] { return job.open; }};
}

// Runs the bridge with the recording job in place of the library's, and puts the library's table
// back afterwards so that the engine tests further down reach the real one.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zm::job;
        reset();
    }
    // Also called inside the loops over cases: after one force call the bridge no longer reads
    // options, so without it a second case would run on the first one's settings.
    void reset() {
        job = {};
        zm::job = recording_job();
        zm::zarku_reset();
        // The factors are module state that a call with use_lyd overwrites, and zarku_reset does
        // not put them back, so they are set by hand here.
        zm::au_to_kcal_per_mol = 627.509469433585;
        zm::au_to_kcal_per_mol_per_angstrom = 1185.821043013783;
        qmmm_module::qmmm_nml.qmcharge = 0;
        qmmm_module::qmmm_nml.spin = 1;
    }
    void TearDown() override {
        zm::job = saved_;
        zm::zarku_reset();
        // zarku_reset leaves the options alone, and a force call looks at the debug flag before it
        // reads new ones, so they are cleared as well.
        zm::zarku_nml = {};
    }
    // The status is -1 when the call returned without ending the run. The arrays fit the fixed
    // system of call(): two atoms with three components each, and one point charge.
    struct Call {
        int status;
        std::string log;
        double escf = 0;
        std::vector<double> qg = std::vector<double>(6), mg = std::vector<double>(3);
    };
    // Makes one force call for two hydrogen atoms 0.74 apart with a charge of 0.5 at x = 3, and
    // returns its results together with what went to unit 6.
    Call call(const std::string& group, bool use_lyd = false) {
        kestro::testing::Unit_capture log(6);
        // The title and the &cntrl group stand before the tested group, so the reader has to find
        // &zarku further down the input.
        kestro::testing::Unit_input in(5, "title\n &cntrl\n /\n" + group);
        Call c{};
        const std::vector<double> xyz{0, 0, 0, 0.74, 0, 0}, pc{3, 0, 0, 0.5};
        const std::vector<std::int32_t> z{1, 1};
        c.status = kestro::testing::exit_status_of([&] {
            zm::get_zarku_qmmm_forces(2, xyz, z, 1, pc, c.escf, c.qg, c.mg, use_lyd);
        });
        c.log = log.text();
        return c;
    }
    zm::Job_calls saved_;
};

TEST_F(Bridge, OptionsAreReadOnceAndUnitsFollowTheRoad) {
    Call c = call(" &zarku method='HF', basis='STO-3G', keywords='' /\n");
    ASSERT_EQ(c.status, -1) << c.log;
    EXPECT_EQ(job.sets, 1);
    // The first 21 characters run up to the S of SCF: prefix, method and basis, without the
    // numeric options.
    EXPECT_EQ(job.line.substr(0, 21), " HF HF BASIS=STO-3G S");
    EXPECT_EQ(c.escf, 627.509469433585);
    EXPECT_EQ(c.qg[5], 1185.821043013783);
    EXPECT_EQ(c.mg[2], -1185.821043013783);
    // A second call with a changed option file neither reads it nor opens another job.
    c = call(" &zarku method='B3LYP', debug=-1 /\n");
    // debug=-1 is refused when the group is read, so a call that returns normally shows that the
    // group was not looked at.
    ASSERT_EQ(c.status, -1) << c.log;
    EXPECT_EQ(job.sets, 1);
    EXPECT_EQ(zm::zarku_nml.method.str(), "HF");
    // The Ewald-library road switches to its factors for good.
    c = call("", true);
    EXPECT_EQ(c.escf, 627.4877045781687);
    EXPECT_EQ(c.qg[0], 1185.7798228550994);
    // use_lyd is false again here, yet the factors of the call before stay in force.
    c = call("", false);
    EXPECT_EQ(c.escf, 627.4877045781687);
    // After a reset (a clean-up) the open job is replaced by a new one.
    zm::zarku_reset();
    c = call(" &zarku method='HF', basis='STO-3G' /\n");
    // zarku_reset itself closes nothing. The delete counted here comes from the next set-up, which
    // finds the old job still open.
    EXPECT_EQ(job.deletes, 1);
    EXPECT_EQ(job.sets, 2);
}

TEST_F(Bridge, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::string group;
        int set_ierr, step_ierr;
        const char* message;
    };
    // Each group changes one thing against the defaults. An empty method or basis is an error only
    // because keywords is blank too, and the basis case gets past the method check on the default
    // method.
    const Case cases[] = {
        {"no method", " &zarku method='' /\n", 0, 0,
         "ERROR: Please specify the keywords flag or method and basis flags for ZARKU in the "
         "zarku namelist!\n"},
        {"no basis", " &zarku basis='' /\n", 0, 0,
         "ERROR: Please specify the basis set for ZARKU using the basis flag in the zarku "
         "namelist!\n"},
        {"negative debug", " &zarku debug=-1 /\n", 0, 0, "&zarku: debug = -1 must be at least 0"},
        {"a read error", " &zarku scf_cyc='many' /\n", 0, 0, "&zarku namelist read error"},
        {"set-up", " &zarku /\n", 1, 0, " Error setting up Zarku in setZarkuJob at zarku_module\n"},
        {"a step", " &zarku /\n", 0, 1,
         " Error getting energy and gradient with Zarku in getZarkuEnergyGradients at "
         "zarku_module\n"},
    };
    for (const Case& c : cases) {
        reset();
        job.set_ierr = c.set_ierr;
        job.step_ierr = c.step_ierr;
        const Call r = call(c.group);
        // Failures found by the option reader and those reported by a job call both end with
        // status 1.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << ": " << r.log;
    }
    // zarku_finalize needs no force call before it: the record is marked open and told to fail on
    // delete, which reaches the last message directly.
    reset();
    job.open = true;
    job.delete_ierr = 1;
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([] { zm::zarku_finalize(); }), 1);
    EXPECT_EQ(log.text(), " Error ending Zarku in deleteZarkuJob at zarku_module\n");
}

// The SCF's cycles, tolerances and cut-offs past their ranges are refused on the read, before the
// job is opened, naming the key, the value and what is allowed; the edges open the job.
TEST_F(Bridge, KeysPastTheirRangesAreRefusedOnTheRead) {
    struct Case {
        const char* keys;
        const char* refusal; // empty: the job is opened
    };
    // The last row holds the smallest values tried for each key: the cut-offs may be exactly 0,
    // while denserms has to stay above 0 and so gets 1e-10.
    const Case cases[] = {
        {"scf_cyc=0", "&zarku: scf_cyc = 0 must be at least 1"},
        {"denserms=0.0", "&zarku: denserms = 0 must be above 0 and below 10000"},
        {"denserms=-1e-6", "&zarku: denserms = -1e-06 must be above 0 and below 10000"},
        {"intcutoff=-1e-8", "&zarku: intcutoff = -1e-08 must be at least 0"},
        {"xccutoff=-1.0", "&zarku: xccutoff = -1 must be at least 0"},
        {"gradcutoff=-1e-7", "&zarku: gradcutoff = -1e-07 must be at least 0"},
        {"basiscutoff=-1.0", "&zarku: basiscutoff = -1 must be at least 0"},
        {"scf_cyc=1, denserms=1e-10, intcutoff=0.0, xccutoff=0.0, gradcutoff=0.0, "
         "basiscutoff=0.0, debug=0",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Sets job.sets back to 0 and arms the read again, so the counts below belong to this case
        // alone.
        reset();
        const Call r = call(" &zarku " + std::string(c.keys) + " /\n");
        if (*c.refusal == '\0') {
            EXPECT_EQ(r.status, -1) << r.log;
            EXPECT_EQ(job.sets, 1);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // A find from the back limited to position 0 is a test for "starts with". The blank in
        // front is the one read_zarku_nml puts before the reader's message.
        EXPECT_EQ(r.log.rfind(" " + std::string(c.refusal) + " (line 1 of the group", 0), 0u)
            << r.log;
        EXPECT_NE(r.log.find("&zarku namelist read error"), std::string::npos) << r.log;
        // The run ends inside the read, before the set-up call is reached.
        EXPECT_EQ(job.sets, 0);
    }
}

// Any debug value above 0 turns the reports on, and 2 has no further effect here.
TEST_F(Bridge, DebugReports) {
    const Call c = call(" &zarku method='HF', basis='STO-3G', debug=2 /\n");
    ASSERT_EQ(c.status, -1) << c.log;
    EXPECT_NE(c.log.find("<<< leaving subroutine read_zarku_nml"), std::string::npos);
    EXPECT_NE(c.log.find("     ======== ZARKU settings ======== "), std::string::npos);
    // The row of the second atom: the atomic number in three columns, then each coordinate in
    // sixteen with eight decimals and two blanks after it.
    EXPECT_NE(c.log.find("  1      0.74000000        0.00000000        0.00000000"),
              std::string::npos)
        << c.log;
    // This line is written after the gradients have been scaled and printed, so finding it shows
    // that the reports ran to their end.
    EXPECT_NE(c.log.find("<<< leaving subroutine get_zarku_qmmm_forces"), std::string::npos);
}

// Water HF/STO-3G among three point charges through the real job interface: the QM and the
// point-charge gradients against central differences of the energy.
TEST(ZarkuModuleEngine, WaterAmongPointChargesMatchesCentralDifferences) {
    kestro::testing::Scratch_folder folder("zarku_bridge");
    // The basis files are copied next to the job, and ZARKU_BASIS then gets their absolute path.
    std::filesystem::copy(std::filesystem::path(KESTRO_TEST_DATA) / "basis", "basis",
                          std::filesystem::copy_options::recursive);
    ::setenv("ZARKU_BASIS", (std::filesystem::current_path() / "basis").c_str(), 1);
    zm::zarku_reset();
    qmmm_module::qmmm_nml.qmcharge = 0;
    qmmm_module::qmmm_nml.spin = 1;
    kestro::testing::Unit_capture log(6);
    // The SCF is converged tightly because the differences below divide by 2e-4: an error in an
    // energy is multiplied by 5000 in the numerical gradient.
    kestro::testing::Unit_input in(
        5, " &zarku method='HF', basis='STO-3G', denserms=1e-10, reuse_dmx=.false. /\n");
    std::vector<double> xyz{0.0, 0.0, 0.117, 0.0, 0.757, -0.469, 0.0, -0.757, -0.469};
    const std::vector<std::int32_t> z{8, 1, 1};
    std::vector<double> pc{2.5, 0.3, 0.2, -0.8, -1.9, 1.7, -0.4, 0.4, 0.6, -2.1, 1.5, 0.4};
    // Reads xyz and pc by reference, so a caller moves a coordinate, calls it and puts the
    // coordinate back. The gradients are copied out only where they are asked for.
    auto energy = [&](std::vector<double>* qg = nullptr, std::vector<double>* mg = nullptr) {
        double e = 0;
        std::vector<double> g(9), h(9);
        zm::get_zarku_qmmm_forces(3, xyz, z, 3, pc, e, g, h, false);
        if (qg)
            *qg = g;
        if (mg)
            *mg = h;
        return e;
    };
    std::vector<double> qg, mg;
    // Only the first call is wrapped, as it is the one that reads the options and opens the job.
    // It also supplies the analytic gradients that the energies are checked against.
    const int status = kestro::testing::exit_status_of([&] { energy(&qg, &mg); });
    // Puts the files of the job folder into the test report before the assertion below ends the
    // test.
    if (status != -1)
        for (const auto& entry : std::filesystem::directory_iterator("."))
            ADD_FAILURE() << entry.path() << ":\n" << kestro::testing::slurp(entry.path());
    ASSERT_EQ(status, -1) << log.text();
    // In the length unit of the coordinates. Energy and gradient come back in kcal/mol and
    // kcal/mol per A, so the quotient needs no conversion.
    const double h = 1e-4;
    double worst = 0, scale = 0;
    for (int k = 0; k < 9; ++k) {
        const double x0 = xyz[k];
        xyz[k] = x0 + h;
        const double ep = energy();
        xyz[k] = x0 - h;
        const double em = energy();
        // Restored from the saved value, not by adding h back, so rounding does not pile up over
        // the loop.
        xyz[k] = x0;
        worst = std::max(worst, std::abs((ep - em) / (2 * h) - qg[k]));
        scale = std::max(scale, std::abs(qg[k]));
    }
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            // A charge takes four numbers in pc but three in mg: for c = 2 and k = 1 the
            // coordinate is pc[9] and its gradient mg[7]. As k stops at 2, the charge itself is
            // not moved.
            double& v = pc[4 * c + k];
            const double v0 = v;
            v = v0 + h;
            const double ep = energy();
            v = v0 - h;
            const double em = energy();
            v = v0;
            worst = std::max(worst, std::abs((ep - em) / (2 * h) - mg[3 * c + k]));
        }
    RecordProperty("largest_difference", std::to_string(worst));
    // Guards the comparison: with gradients near zero and an energy that does not react to the
    // coordinates, the difference would be small as well and prove nothing.
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(worst, 2e-3) << "largest QM gradient " << scale;
    // Closes the job first and then arms the set-up, so a later test starts with neither an open
    // job nor a skipped read.
    zm::zarku_finalize();
    zm::zarku_reset();
    ::unsetenv("ZARKU_BASIS");
}

// A second run in the folder of a running job stops before it writes: the first run's report
// holds its lock, and is left as it was; the job runs once the lock is free, and leaves none.
TEST(ZarkuModuleEngine, ASecondRunInTheJobsFolderIsRefused) {
    kestro::testing::Scratch_folder folder("zarku_second_run");
    std::filesystem::copy(std::filesystem::path(KESTRO_TEST_DATA) / "basis", "basis",
                          std::filesystem::copy_options::recursive);
    ::setenv("ZARKU_BASIS", (std::filesystem::current_path() / "basis").c_str(), 1);
    // A marker text: finding it unchanged shows that the refused run wrote nothing, and finding it
    // gone shows that the second one did.
    const std::string first = "the first run's QM report\n";
    kestro::testing::spit("zarku.out", first);
    const int held = ::open("zarku.out.lock", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // As another run (the parent process's id) holds it.
    const std::string pid = std::to_string(::getppid()) + "\n";
    // The process id in the lock file is what the refusal is expected to quote. The parent's id is
    // used so that it differs from this process's own.
    ASSERT_EQ(::write(held, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    // flock belongs to the open file description, so it also conflicts with another open of the
    // same file in this very process. LOCK_NB makes a lock held elsewhere fail the test at once
    // instead of hanging it.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    zm::zarku_reset();
    qmmm_module::qmmm_nml.qmcharge = 0;
    qmmm_module::qmmm_nml.spin = 1;
    std::vector<double> xyz{0.0, 0.0, 0.117, 0.0, 0.757, -0.469, 0.0, -0.757, -0.469};
    const std::vector<std::int32_t> z{8, 1, 1};
    const std::vector<double> pc{2.5, 0.3, 0.2, -0.8};
    // One complete force call with one point charge. On the first use after a reset it also reads
    // the options and opens the job.
    const auto step = [&] {
        double e = 0;
        std::vector<double> g(9), h(3);
        zm::get_zarku_qmmm_forces(3, xyz, z, 1, pc, e, g, h, false);
    };
    {
        kestro::testing::Unit_capture log(6);
        kestro::testing::Unit_input in(5, " &zarku method='HF', basis='STO-3G' /\n");
        ::testing::internal::CaptureStderr();
        const int status = kestro::testing::exit_status_of(step);
        // Flushes the units before the captured text is fetched, so that buffered output is not
        // missed.
        kestro::units::flush_all();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The run has to end, and not with success: -1 would mean that the call returned, 0 a
        // normal exit.
        EXPECT_NE(status, -1);
        EXPECT_NE(status, 0);
        EXPECT_NE(err.find("Job interface: the QM report \"zarku.out\" is being written by "
                           "another run: process " +
                           std::to_string(::getppid()) + " holds its lock file \"zarku.out.lock\""),
                  std::string::npos)
            << err << log.text();
    }
    EXPECT_EQ(kestro::testing::slurp("zarku.out"), first);
    ::close(held);
    // The refused attempt has already used up the first call. Without this reset the next step
    // would skip the set-up and ask for an energy with no job open.
    zm::zarku_reset();
    {
        kestro::testing::Unit_capture log(6);
        kestro::testing::Unit_input in(5, " &zarku method='HF', basis='STO-3G' /\n");
        ASSERT_EQ(kestro::testing::exit_status_of(step), -1) << log.text();
        zm::zarku_finalize();
    }
    EXPECT_NE(kestro::testing::slurp("zarku.out"), first);
    // Checked after zarku_finalize, since the lock is held for as long as the job is open.
    EXPECT_FALSE(std::filesystem::exists("zarku.out.lock"));
    zm::zarku_reset();
    ::unsetenv("ZARKU_BASIS");
}

} // namespace
