// A job whose basis-sized arrays the machine cannot hold stops before they are allocated, with
// the size they would need. The machine is made small for the job by an address-space limit, as
// `ulimit -v` sets it, in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

} // namespace
} // namespace zarku
