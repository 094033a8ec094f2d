// Whole jobs on one and on several threads: a water dimer (HF and UHF with gradients, B3LYP
// with its gradient, MP2, and HF in the field of point charges with their gradients) and one
// water's cation (open-shell BLYP with its gradient). A job on N threads repeats bit for bit,
// and agrees with the one-thread job within 1e-10 Eh in energy and 1e-9 Eh/bohr in every
// gradient component. The count BLAS runs on outside the threaded regions, read back in fresh
// processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/process_runner.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_threads.h"

extern "C" {
void openblas_set_num_threads(int n) __attribute__((weak));
int openblas_get_num_threads(void) __attribute__((weak));
}

namespace zarku {
namespace {

// Two waters about 2.9 Å apart (Å), then three point charges (Å, e).
const std::string dimer = "O  0.000  0.000  0.000\n"
                          "H  0.757  0.000  0.587\n"
                          "H -0.757  0.000  0.587\n"
                          "O  0.100  2.900  0.300\n"
                          "H  0.850  3.480  0.300\n"
                          "H -0.650  3.480  0.300\n";
const std::string charges = "\n 1.5 -1.0  2.0 -0.8\n"
                            " 2.0  4.5 -1.0  0.4\n"
                            "-2.5  1.0  1.5  0.4\n";

struct Outcome {
    double energy = 0.0;
    double mp2 = 0.0;
    std::vector<double> grad, ptchg_grad;
};

class JobThreads : public testing::Job_folder {
protected:
    // The job `keywords` THREADS=threads, its results read from the records before the
    // shutdown frees them.
    Outcome job(const std::string& keywords, int threads, bool with_charges,
                const std::string& molecule = dimer) {
        const std::string line = keywords + " THREADS=" + std::to_string(threads);
        testing::write_file(dir() / "dimer.in",
                            line + "\n\n" + molecule + (with_charges ? charges : "") + "\n");
        Outcome r;
        kestro::Mexit_guard guard;
        start_job("dimer.in");
        run_job_step();
        const auto& q = zarku_calculated_module::zarku_qm_struct;
        r.energy = q.total_energy;
        r.mp2 = q.mp2_energy;
        if (q.gradient.data() != nullptr)
            r.grad.assign(q.gradient.data(), q.gradient.data() + 3 * zarku_molspec_module::natom);
        if (with_charges)
            r.ptchg_grad.assign(q.extchg_gradient.data(), q.extchg_gradient.data() + 9);
        finalize(zarku_files_module::ioutfile, 0, 0);
        return r;
    }
};

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

TEST_F(JobThreads, RepeatsBitForBitAndAgreesWithOneThread) {
    struct Case {
        const char* name;
        const char* keywords;
        bool charges;
        const std::string& molecule;
    };
    // The dimer's cation under BLYP takes hundreds of cycles, and the cycle limit stops it
    // unconverged, where the result follows the last bits of the sums: one water's cation
    // converges in a few.
    const std::string water = dimer.substr(0, dimer.find("O", 1));
    const Case cases[] = {
        {"HF", "HF BASIS=6-31G* GRADIENT", false, dimer},
        {"UHF", "UHF BASIS=6-31G* CHARGE=1 MULT=2 GRADIENT", false, dimer},
        {"B3LYP", "DFT B3LYP BASIS=6-31G* GRADIENT", false, dimer},
        {"open-shell BLYP", "UDFT BLYP BASIS=6-31G* CHARGE=1 MULT=2 GRADIENT", false, water},
        {"MP2", "HF MP2 BASIS=6-31G*", false, dimer},
        {"HF with point charges", "HF BASIS=6-31G* GRADIENT EXTCHARGES", true, dimer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = job(c.keywords, 1, c.charges, c.molecule);
        const int many = kestro::testing::many_threads(3);
        const Outcome a = job(c.keywords, many, c.charges, c.molecule);
        const Outcome b = job(c.keywords, many, c.charges, c.molecule);
        ASSERT_NE(one.energy, 0.0);
        EXPECT_EQ(a.energy, b.energy);
        EXPECT_EQ(a.mp2, b.mp2);
        EXPECT_EQ(a.grad, b.grad);
        EXPECT_EQ(a.ptchg_grad, b.ptchg_grad);
        EXPECT_NEAR(a.energy, one.energy, 1e-10);
        EXPECT_NEAR(a.mp2, one.mp2, 1e-10);
        expect_near(a.grad, one.grad, 1e-9);
        expect_near(a.ptchg_grad, one.ptchg_grad, 1e-9);
    }
}

// BLAS on several threads outside the threaded regions (the process's own setting) gives the
// job of one BLAS thread: the free atoms of the guess have degenerate open shells, whose
// eigenvectors must not follow the BLAS's rounding.
TEST_F(JobThreads, BlasThreadCountLeavesTheJobAlone) {
    if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr)
        GTEST_SKIP() << "the BLAS in use has no thread control";
    const int saved = openblas_get_num_threads();
    for (const char* keywords : {"DFT B3LYP BASIS=6-31G* GRADIENT", "HF BASIS=6-31G* GRADIENT"}) {
        SCOPED_TRACE(keywords);
        openblas_set_num_threads(1);
        const Outcome one = job(keywords, 1, false);
        openblas_set_num_threads(4);
        const Outcome four = job(keywords, 1, false);
        openblas_set_num_threads(saved);
        ASSERT_NE(one.energy, 0.0);
        EXPECT_NEAR(four.energy, one.energy, 1e-10);
        expect_near(four.grad, one.grad, 1e-9);
    }
}

// In a fresh process each, as OpenBLAS reads its environment when it is loaded. The child
// (KESTRO_TEST_BLAS_CHILD set to the case's OMP_NUM_THREADS) does what a host would: OpenBLAS's
// count set itself (KESTRO_TEST_HOST_BLAS), the suite's count before each job
// (KESTRO_TEST_HOST_COUNTS, one job per count, 0 leaving it), and prints the BLAS count after each
// job and the process's count.
TEST_F(JobThreads, BlasRunsOnTheProcessCountUnlessTheCallerChoseOne) {
    if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr)
        GTEST_SKIP() << "the BLAS in use has no thread control";
    const std::string self = "JobThreads.BlasRunsOnTheProcessCountUnlessTheCallerChoseOne";
    if (const char* omp = std::getenv("KESTRO_TEST_BLAS_CHILD")) {
        // The test main set OMP_NUM_THREADS=1 after OpenBLAS had read the case's value, but
        // before the suite's count is first asked for: the case's value goes back.
        if (*omp != '\0')
            setenv("OMP_NUM_THREADS", omp, 1);
        else
            unsetenv("OMP_NUM_THREADS");
        if (const char* n = std::getenv("KESTRO_TEST_HOST_BLAS"))
            openblas_set_num_threads(std::atoi(n));
        std::istringstream counts(std::getenv("KESTRO_TEST_HOST_COUNTS"));
        std::string line = "blas";
        for (int n = 0; counts >> n;) {
            if (n > 0)
                kestro::threads::set_count(n);
            ASSERT_EQ(run("HF BASIS=STO-3G", "H 0 0 0\nH 0 0 0.74").status, 0);
            line += " " + std::to_string(zarku_threads_module::blas_threads());
        }
        std::printf("%s count %d\n", line.c_str(), kestro::threads::count());
        return;
    }
    // Unset where not given; OpenBLAS reads the first three, OpenMP the last two.
    struct Env {
        const char *openblas = nullptr, *goto_blas = nullptr, *omp = nullptr, *limit = nullptr;
    };
    struct Case {
        const char* name;
        Env env;
        const char* host_blas;   // OpenBLAS's count set by the host before the jobs
        const char* host_counts; // the suite's count before each job (0: as it stands)
        const char* expected;    // the BLAS count after each job; "count": the process's count
    };
    const int most = kestro::threads::available();
    const std::string limited = std::to_string(std::min(2, most));
    // The child's cores as this process hands them on, every one free: the count it starts from
    // is then the cores', not what other work leaves of them as the test runs.
    const std::vector<int> cores = kestro::threads::own_cores();
    kestro::threads::Core_view all_free;
    all_free.cores = all_free.free = static_cast<int>(cores.size());
    const std::string view = std::string(kestro::threads::view_variable) + "=" +
                             kestro::threads::view_setting(::getpid(), all_free, cores);
    const Case cases[] = {
        {"nothing set", {}, nullptr, "0", "count"},
        {"nothing set, a thread limit of 2",
         {nullptr, nullptr, nullptr, "2"},
         nullptr,
         "0",
         limited.c_str()},
        {"the host's count, changed between jobs", {}, nullptr, "3 2", "3 2"},
        {"OMP_NUM_THREADS", {nullptr, nullptr, "2"}, nullptr, "3", "2"},
        {"OPENBLAS_NUM_THREADS", {"2"}, nullptr, "3", "2"},
        {"GOTO_NUM_THREADS", {nullptr, "2"}, nullptr, "3", "2"},
        {"OPENBLAS_NUM_THREADS=0, which OpenBLAS ignores", {"0"}, nullptr, "3", "3"},
        {"OpenBLAS's count set by the host", {}, "2", "3 0", "2 2"},
    };
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = [](const char* v) {
            return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        };
        testing::Scoped_env child("KESTRO_TEST_BLAS_CHILD", c.env.omp ? c.env.omp : ""),
            openblas("OPENBLAS_NUM_THREADS", value(c.env.openblas)),
            goto_blas("GOTO_NUM_THREADS", value(c.env.goto_blas)),
            omp("OMP_NUM_THREADS", value(c.env.omp)), limit("OMP_THREAD_LIMIT", value(c.env.limit)),
            host_blas("KESTRO_TEST_HOST_BLAS", value(c.host_blas)),
            host_counts("KESTRO_TEST_HOST_COUNTS", c.host_counts);
        kestro::process_runner::Command command;
        command.argv = {exe, "--gtest_filter=" + self};
        command.environment = {view};
        command.stdout_path = (dir() / "child.txt").string();
        const auto result = kestro::process_runner::run(command);
        const std::string out = testing::file_text(dir() / "child.txt");
        ASSERT_TRUE(result.succeeded()) << out;
        const auto at = out.find("\nblas ");
        ASSERT_NE(at, std::string::npos) << out;
        std::istringstream in(out.substr(at + 6));
        std::string got, word;
        while (in >> word && word != "count")
            got += (got.empty() ? "" : " ") + word;
        int count = 0;
        in >> count;
        EXPECT_EQ(got, std::string(c.expected) == "count" ? std::to_string(count) : c.expected);
    }
}

TEST_F(JobThreads, RefusesThreadCountBelowOne) {
    for (const char* line : {"HF BASIS=STO-3G THREADS=0", "HF BASIS=STO-3G THREADS=-2"}) {
        SCOPED_TRACE(line);
        testing::write_file(dir() / "bad.in", std::string(line) + "\n\n" + dimer + "\n");
        testing::Failure f = testing::failure_of([] { run_job("bad.in"); });
        if (std::filesystem::exists(dir() / "bad.out"))
            f.output += testing::file_text(dir() / "bad.out");
        EXPECT_NE(f.status, 0);
        EXPECT_NE(f.output.find("THREADS= needs a whole number of threads of at least 1."),
                  std::string::npos)
            << f.output;
    }
}

} // namespace
} // namespace zarku
