// A job whose basis-sized arrays the machine cannot hold stops before they are allocated, with
// the size they would need. The machine is made small for the job by an address-space limit, as
// `ulimit -v` sets it, in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/tests/job_folder.h"

namespace zarku {
namespace {

// Bytes of address space the process holds now.
std::uint64_t address_space_now() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

// A box of `n` waters 3 Å apart.
std::string waters(int n) {
    std::ostringstream s;
    for (int k = 0; k < n; ++k) {
        const double x = 3.0 * (k % 8), y = 3.0 * (k / 8 % 8), z = 3.0 * (k / 64);
        s << "O " << x << " " << y << " " << z << "\nH " << x + 0.757 << " " << y << " "
          << z + 0.587 << "\nH " << x - 0.757 << " " << y << " " << z + 0.587 << "\n";
    }
    return s.str();
}

class JobMemory : public testing::Job_folder {};

TEST_F(JobMemory, ABasisTooLargeForTheMachineIsRefusedWithItsSize) {
    // 200 waters in 6-31G* have some 3700 functions: more than a GB of matrices.
    const std::uint64_t room = 512u << 20;
    const std::uint64_t limit = address_space_now() + room;
    if (limit > kestro::memory_bounds::machine_bytes())
        GTEST_SKIP() << "this process already holds more address space than the machine has "
                        "memory (a sanitizer's reserve): a limit cannot make the machine small";
    testing::write_file(dir() / "big.in", "HF BASIS=6-31G*\n\n" + waters(200) + "\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            _exit(2);
        testing::Failure f = testing::failure_of([] { run_job("big.in"); });
        std::ofstream(dir() / "child.txt") << f.status << "\n" << f.output;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string output = testing::file_text(dir() / "child.txt");
    if (std::filesystem::exists(dir() / "big.out"))
        output += testing::file_text(dir() / "big.out");
    EXPECT_FALSE(output.starts_with("0\n")) << output;
    EXPECT_NE(output.find("The basis of "), std::string::npos) << output;
    EXPECT_NE(output.find(" functions needs "), std::string::npos) << output;
    EXPECT_NE(output.find(" GB of memory; this machine has "), std::string::npos) << output;
}

// True when the process holds an anonymous mapping of a BLAS work buffer's size or more (a
// BLAS call before the test reserved one, and the job would not need it).
bool holds_a_blas_sized_mapping() {
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) {
        unsigned long long first = 0, last = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &first, &last, perms) == 3 &&
            std::string_view(perms) == "rw-p" && last - first >= (128ull << 20) &&
            line.find('/') == std::string::npos && line.find('[') == std::string::npos)
            return true;
    }
    return false;
}

// The job run in a child under an address-space limit `room` above what the process holds,
// ended after `seconds` if it has not ended by then; its status and output, "hung" when it had
// to be ended.
std::string job_under_limit(const std::string& job, std::uint64_t room, int seconds) {
    // The fixture's folder is the working folder.
    const std::filesystem::path result = std::filesystem::current_path() / "child.txt";
    const std::uint64_t limit = address_space_now() + room;
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            _exit(2);
        testing::Failure f = testing::failure_of([&] { run_job(job); });
        std::ofstream(result) << f.status << "\n" << f.output;
        _exit(0);
    }
    int status = 0;
    for (int tick = 0; tick < 10 * seconds; ++tick) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return "the child ended with status " + std::to_string(status);
            // The job's report holds the message.
            std::string text = testing::file_text(result);
            const auto report = std::filesystem::path(job).replace_extension(".out");
            if (std::filesystem::exists(report))
                text += testing::file_text(report);
            return text;
        }
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "hung";
}

// OpenBLAS reserves a 128 MB work buffer on the first call that needs one and retries a
// reservation that fails without end: water in STO-3G under a limit that holds its arrays but
// not the buffer hung in the initial guess. It ends with what did not fit.
TEST_F(JobMemory, BlasBuffersThatDoNotFitEndTheJob) {
    if (holds_a_blas_sized_mapping())
        GTEST_SKIP() << "the BLAS's work buffer is reserved already";
    if (address_space_now() + (200u << 20) > kestro::memory_bounds::machine_bytes())
        GTEST_SKIP() << "the machine cannot be made small by a limit";
    testing::write_file(dir() / "water.in", "HF BASIS=STO-3G\n\n" + waters(1) + "\n");
    const std::string output = job_under_limit("water.in", 100u << 20, 60);
    EXPECT_NE(output, "hung");
    EXPECT_EQ(output.rfind("1\n", 0), 0u) << output;
    EXPECT_NE(output.find("| Error: The job ran out of memory: the BLAS's work buffers still to be "
                          "reserved (1 of 134 MB; it takes one for each of its 1 thread) need "
                          "134 MB of memory; this machine has "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" (its address-space limit, ulimit -v), "), std::string::npos) << output;
    // With room for the buffer the same job runs.
    const std::string runs = job_under_limit("water.in", 300u << 20, 120);
    EXPECT_EQ(runs.rfind("0\n", 0), 0u) << runs;
}

} // namespace
} // namespace zarku
