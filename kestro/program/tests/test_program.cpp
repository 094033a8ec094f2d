// The engine program run as a process: a minimisation of the gas-phase dipeptide with its run
// log and restart (set up again through the library, the final energy agrees to the report's
// digits), and the stops of a bad command line, a missing cntrl group and an input error.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/inpcrd_reader.h"
#include "kestro/api/tests/api_systems.h"
#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"

extern char** environ;

namespace {

using namespace kestro;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kestro::testing::temp_path("program");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the program in the test's folder, its standard output and error to files; the exit
    // status.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), KESTRO_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const std::filesystem::path old = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
        std::filesystem::current_path(old);
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        stdout_ = slurp(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> files(const std::string& mdin) {
        std::ofstream(dir_ + "/min.in") << mdin;
        return {"-O",
                "-i",
                "min.in",
                "-o",
                "min.out",
                "-p",
                kestro::testing::topology_of("ala2_gas"),
                "-c",
                kestro::testing::system_dir("ala2_gas") + "/system.crd",
                "-r",
                "min.rst"};
    }
    std::string log() const { return slurp(dir_ + "/min.out"); }

    std::string dir_, stdout_;
};

TEST_F(Program, MinimisesTheDipeptideAndItsRestartGivesTheFinalEnergy) {
    ASSERT_EQ(run(files(slurp(std::string(KESTRO_SOURCE_DIR) + "/examples/min.in"))), 0) << log();
    const std::string text = log();
    for (const char* part : {"          Velmo 24 KESTRO", "   2.  CONTROL  DATA  FOR  THE  RUN",
                             "Energy minimization:", "   NSTEP       ENERGY          RMS",
                             "                    FINAL RESULTS"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(text.find("Maximum number"), std::string::npos);

    // The final energy as the report writes it.
    const std::size_t final_block = text.find("FINAL RESULTS");
    const std::size_t line = text.find('\n', text.find("NSTEP", final_block)) + 1;
    const std::string reported = text.substr(line + 11, 13); // 1x, i6, 2x, 2x

    // The restart (NetCDF, the default kind) read and set up again through the library interface.
    const std::string restart = kestro::testing::name_field(dir_ + "/min.rst");
    std::int32_t natom = 0, ierr = 0;
    kestro_api::get_inpcrd_natom(restart.c_str(), natom);
    ASSERT_EQ(natom, 22);
    std::vector<double> x(66), box(6);
    kestro_api::read_inpcrd_file(restart.c_str(), x.data(), box.data(), ierr);
    ASSERT_EQ(ierr, 0);
    const auto set = kestro::testing::setup_captured(
        kestro::testing::name_field(kestro::testing::topology_of("ala2_gas")), x,
        kestro::testing::gas_input());
    ASSERT_EQ(set.ierr, 0) << set.out << set.err;
    const auto e = kestro::testing::energy_call(66);
    ext_kestro_cleanup_();
    EXPECT_EQ(ffmt::format("(1pe13.4)", {e.pot.tot}), reported) << text.substr(final_block);
    EXPECT_NE(slurp(dir_ + "/mdinfo").find(reported), std::string::npos);
}

TEST_F(Program, StopsWithTheirMessages) {
    std::vector<std::string> bad = files("t\n &cntrl\n imin=1, igb=6, cut=999.0,\n /\n");
    bad.insert(bad.begin(), {"-bogus", "x"});
    EXPECT_EQ(run(bad), 1);
    EXPECT_TRUE(stdout_.starts_with("\n     mdfil: Error unknown flag: -bogus ")) << stdout_;

    EXPECT_EQ(run(files("t\n &ewald\n /\n")), 1);
    EXPECT_NE(log().find("\n Could not find cntrl namelist\n"), std::string::npos) << log();

    EXPECT_EQ(run(files("t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0, ntc=5,\n /\n")), 1);
    EXPECT_TRUE(log().ends_with("\n  NTC (  5) must be 1,2,3 or 4.\n\n *** input error(s)\n"))
        << log();
}

} // namespace
