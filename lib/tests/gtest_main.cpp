// The main of every test program. Each run gets a private temporary folder, named in TMPDIR and
// TEST_TMPDIR for the whole process (and the programs it starts), and removed when the run ends,
// so the files tests write for themselves never gather in the machine's temporary folder. Tests
// run on one thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string run_dir;
pid_t owner = 0;

void remove_run_dir() {
    // A forked death-test child ends through exit() too: only the process that made the folder
    // removes it.
    if (run_dir.empty() || getpid() != owner)
        return;
    std::error_code ec;
    std::filesystem::remove_all(run_dir, ec);
    run_dir.clear();
}

} // namespace

int main(int argc, char** argv) {
    // One thread for every test (read by the suite's thread count on first use); a test of
    // threads sets its own counts.
    setenv("OMP_NUM_THREADS", "1", 1);
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    std::string templ = ((ec ? std::filesystem::path("/tmp") : base) / "kestro.XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) {
        run_dir = templ;
        // Readable by all, as the system's folder is: a test may drop its rights to check that
        // files are opened read-only.
        std::filesystem::permissions(
            run_dir,
            std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
                std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
            std::filesystem::perm_options::add, ec);
        owner = getpid();
        setenv("TMPDIR", run_dir.c_str(), 1);
        setenv("TEST_TMPDIR", run_dir.c_str(), 1);
        std::atexit(remove_run_dir);
    } else {
        std::perror("test main: cannot make a temporary folder; tests use the system's");
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    remove_run_dir();
    return status;
}
