// Arrays the process cannot hold are refused with what they need and what there is; an
// allocation that fails all the same ends the job with status 1 instead of an abort.
#include "zarku/src/modules/memory_need.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_memory_module {
namespace {

using zarku::testing::failure_of;

TEST(MemoryNeed, SizesBeyondTheMachineAreRefusedWithWhatTheyNeed) {
    const std::uint64_t machine = kestro::memory_bounds::machine_bytes();
    struct Case {
        const char* name;
        std::uint64_t bytes;
        bool refused;
    };
    for (const Case& c :
         {Case{"a kilobyte", 1000, false},
          Case{"twice the machine", machine > (1ULL << 62) ? ~0ULL : 2 * machine, true}}) {
        const auto f = failure_of([&] { refuse_beyond_memory("The test array", c.bytes); });
        EXPECT_EQ(f.status, c.refused ? 1 : 0) << c.name;
        if (c.refused)
            EXPECT_EQ(f.output.find("\n| Error: The test array needs "), 0u) << c.name << f.output;
        EXPECT_EQ(f.output.find("this machine has " +
                                kestro::memory_bounds::size_text(static_cast<double>(machine))) !=
                      std::string::npos,
                  c.refused)
            << c.name << f.output;
    }
    // A failed allocation that no check sized: status 1 and what there is.
    const auto f = failure_of([] { with_memory_stop([] { throw std::bad_alloc(); }); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: The job ran out of memory: an array could not be allocated; "
                            "this machine has "),
              std::string::npos)
        << f.output;
}

// Memory held only to save work is released before an array would be refused for want of it,
// and the array then fits; with nothing held the same array is refused.
char* held_block = nullptr;
void release_held_block() {
    delete[] held_block;
    held_block = nullptr;
}

TEST(MemoryNeed, WhatIsHeldToSaveWorkMakesRoomBeforeARefusal) {
    const auto held_now = [] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    };
    constexpr std::size_t block = std::size_t{128} << 20;
    const auto with_block = [&](bool holder) {
        return failure_of([&] {
            held_block = new char[block];
            std::fill(held_block, held_block + block, 'x');
            set_memory_budget(held_now() + (std::uint64_t{64} << 20));
            hold_releasable(holder ? &release_held_block : nullptr);
            refuse_beyond_memory("The test array", std::uint64_t{100} << 20);
            hold_releasable(nullptr);
            set_memory_budget(0);
            if (held_block != nullptr)
                release_held_block();
        });
    };
    const auto released = with_block(true);
    EXPECT_EQ(released.status, 0) << released.output;
    const auto refused = with_block(false);
    set_memory_budget(0);
    hold_releasable(nullptr);
    release_held_block();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("| Error: The test array needs 105 MB of memory"),
              std::string::npos)
        << refused.output;
}

// A budget holds the job below what the machine has; what fails unsized names what was being
// made when it did.
TEST(MemoryNeed, ABudgetIsWhatThereIsAndAnUnsizedFailureNamesWhatWasBeingMade) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    const std::uint64_t held = resident * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    set_memory_budget(held + (64u << 20));
    const auto refused = failure_of([] { refuse_beyond_memory("The test array", 200u << 20); });
    const auto fits = failure_of([] { refuse_beyond_memory("The test array", 1u << 20); });
    set_memory_budget(0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.output.find("| Error: The test array needs 210 MB of memory; the job's memory "
                            "budget is "),
        std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find(" of it free."), std::string::npos) << refused.output;
    EXPECT_EQ(fits.status, 0) << fits.output;
    EXPECT_EQ(failure_of([] { refuse_beyond_memory("The test array", 200u << 20); }).status, 0);

    const auto f = failure_of([] {
        with_memory_stop([] {
            const Making outer("the DFT grid's build");
            const Making inner("the DFT grid packer");
            throw std::bad_alloc();
        });
    });
    EXPECT_NE(f.output.find("| Error: The job ran out of memory: an array of the DFT grid packer "
                            "could not be allocated; "),
              std::string::npos)
        << f.output;
    // The next job starts without it.
    const auto later = failure_of([] {
        with_memory_stop([] {
            const Making quadrature("the exchange-correlation quadrature");
            throw std::bad_alloc();
        });
    });
    EXPECT_NE(later.output.find("an array of the exchange-correlation quadrature could not be "
                                "allocated"),
              std::string::npos)
        << later.output;
}

// Under an address-space limit below the machine's memory the limit is what there is, and it
// says so; what the process holds already is not free.
TEST(MemoryNeed, AnAddressSpaceLimitIsNamedAsWhatThereIs) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t held = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    const std::uint64_t limit = held + (256u << 20);
    if (limit > kestro::memory_bounds::machine_bytes())
        GTEST_SKIP() << "this process already holds more address space than the machine has "
                        "memory (a sanitizer's reserve)";
    const std::string out = ::testing::TempDir() + "memory_need_child.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            _exit(2);
        // Fits the limit, but not what is left of it.
        const auto f =
            failure_of([&] { refuse_beyond_memory("The test array", limit - held / 2); });
        std::ofstream(out) << f.status << "\n" << f.output;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("1\n", 0), 0u) << text;
    EXPECT_NE(text.find("this machine has " +
                        kestro::memory_bounds::size_text(static_cast<double>(limit)) +
                        " (its address-space limit, ulimit -v), "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" of it free"), std::string::npos) << text;
}

// The BLAS the engine links, loaded in this test too.
extern "C" char* openblas_get_config(void);

// Under an address-space limit the BLAS's work buffer still to come (OpenBLAS reserves 128 MB
// on its first call that needs one, and retries without end when that fails) counts as taken:
// an array that would leave it no room is refused, naming it.
TEST(MemoryNeed, TheBlasBufferStillToComeCountsAsTaken) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t held = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    const std::uint64_t limit = held + (200u << 20);
    if (limit > kestro::memory_bounds::machine_bytes())
        GTEST_SKIP() << "this process already holds more address space than the machine has";
    ASSERT_NE(openblas_get_config(), nullptr);
    if (blas_buffers_to_reserve(1) != 0)
        GTEST_SKIP() << "no address-space limit should be in force in the test process";
    const std::string out = ::testing::TempDir() + "memory_need_blas_child.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            _exit(2);
        std::ofstream o(out);
        o << blas_buffers_to_reserve(1) << "\n";
        // 100 MB fit the limit's 200 MB, not beside the buffer.
        const auto f = failure_of([] { refuse_beyond_memory("The test array", 100u << 20); });
        o << f.status << "\n" << f.output;
        const auto fits = failure_of([] { refuse_beyond_memory("The test array", 20u << 20); });
        o << fits.status << "\n";
        o.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("134217728\n1\n", 0), 0u) << text;
    EXPECT_NE(text.find("| Error: The test array needs 105 MB of memory; this machine has "),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(" of it free beside the BLAS's work buffers still to be reserved (134 MB)."),
        std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "0\n") << text;
}

} // namespace
} // namespace zarku::zarku_memory_module
