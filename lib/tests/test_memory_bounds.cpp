// The memory bound that arrays sized from input are checked against: the refusal text with the
// size needed, sizes as people read them, and the process limits taking part in the bound.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/memory_bounds.h"

namespace {

namespace mb = kestro::memory_bounds;

TEST(MemoryBounds, RefusesOnlyWhatDoesNotFitAndSaysHowMuchItNeeds) {
    struct Case {
        const char* name;
        std::uint64_t bytes, available;
        const char* refusal; // empty: admitted
    };
    const Case cases[] = {
        {"nothing", 0, 0, ""},
        {"exactly what there is", 8'000'000'000, 8'000'000'000, ""},
        {"one byte more", 8'000'000'001, 8'000'000'000,
         "grid needs 8.00 GB of memory; this machine has 8.00 GB"},
        {"a 16 GB grid on 4 GB", 17'179'869'184, 4'294'967'296,
         "grid needs 17.2 GB of memory; this machine has 4.29 GB"},
        {"petabytes", 3'000'000'000'000'000, 512'000'000'000,
         "grid needs 3.00 PB of memory; this machine has 512 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto why = mb::refusal("grid", c.bytes, c.available);
        if (*c.refusal == '\0')
            EXPECT_FALSE(why.has_value()) << *why;
        else
            EXPECT_EQ(why.value_or("admitted"), c.refusal);
    }
    // A size counted in a double is written as it is, past what 64 bits hold too.
    EXPECT_FALSE(mb::refusal_for("grid", 8e9, 8'000'000'000).has_value());
    EXPECT_EQ(mb::refusal_for("grid", 2.048e21, 512'000'000'000).value_or("admitted"),
              "grid needs 2.05e+03 EB of memory; this machine has 512 GB");
    EXPECT_EQ(mb::refusal_for("grid", 3.2e302, 512'000'000'000).value_or("admitted"),
              "grid needs 3.2e+284 EB of memory; this machine has 512 GB");
}

TEST(MemoryBounds, SizesReadAsPeopleReadThem) {
    EXPECT_EQ(mb::size_text(0), "0 B");
    EXPECT_EQ(mb::size_text(999), "999 B");
    EXPECT_EQ(mb::size_text(1500), "1.50 kB");
    EXPECT_EQ(mb::size_text(25.3e6), "25.3 MB");
    EXPECT_EQ(mb::size_text(640e9), "640 GB");
    EXPECT_EQ(mb::bytes_of(1e3), 8000u);
    EXPECT_EQ(mb::bytes_of(1e3, 4), 4000u);
    // A count past what 64 bits hold is the largest size, never a wrapped small one.
    EXPECT_EQ(mb::bytes_of(1e30), UINT64_MAX);
    EXPECT_EQ(mb::bytes_of(-5), 0u);
}

TEST(MemoryBounds, ABudgetIsAWholeNumberOfBytesOrOfAUnit) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    for (const Case& c :
         {Case{"4096", 4096}, Case{"500MB", 500'000'000}, Case{" 2 GB ", 2'000'000'000},
          Case{"7kB", 7000}, Case{"3B", 3}, Case{"1.5GB", std::nullopt}, Case{"-1", std::nullopt},
          Case{"MB", std::nullopt}, Case{"", std::nullopt}, Case{"5 mb", std::nullopt},
          Case{"99999999999999999999", std::nullopt}, Case{"99999999999TB", UINT64_MAX}})
        EXPECT_EQ(mb::budget_of(c.text), c.bytes) << c.text;
}

TEST(MemoryBounds, TheMachineIsItsMemoryOrTheProcessLimitBelowIt) {
    const std::uint64_t physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    EXPECT_GT(mb::machine_bytes(), 0u);
    EXPECT_LE(mb::machine_bytes(), physical);
    // In a child, as `ulimit -v` would set it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlim_t limit = 3'000'000'000;
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        r.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            _exit(2);
        if (mb::machine_bytes() != std::min<std::uint64_t>(limit, physical))
            _exit(1);
        // A budget below both holds; one above them changes nothing.
        setenv(mb::limit_variable, "1000000", 1);
        if (mb::machine_bytes() != 1'000'000)
            _exit(3);
        setenv(mb::limit_variable, "100TB", 1);
        if (mb::machine_bytes() != std::min<std::uint64_t>(limit, physical))
            _exit(4);
        // One it cannot read is said, once, and takes no budget.
        char name[] = "/tmp/memory_bounds_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(5);
        unlink(name);
        setenv(mb::limit_variable, "2GiB", 1);
        if (mb::machine_bytes() != std::min<std::uint64_t>(limit, physical) ||
            mb::machine_bytes() != std::min<std::uint64_t>(limit, physical))
            _exit(6);
        char said[512] = {};
        if (pread(fd, said, sizeof said - 1, 0) <= 0)
            _exit(7);
        const std::string text = said;
        const std::string line = "KESTRO_MEMORY_LIMIT = \"2GiB\" is not a size";
        const auto first = text.find(line);
        _exit(first != std::string::npos && text.find(line, first + 1) == std::string::npos ? 0
                                                                                            : 8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
