// The zarku program as a user runs it: a job file by any path, the report beside it, the exit
// status and standard error telling success from failure, and the basis sets found with or
// without ZARKU_BASIS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/process_runner.h"

namespace {

namespace fs = std::filesystem;
namespace pr = kestro::process_runner;

const std::string water = "O   0.0000000  -0.0757918   0.0\n"
                          "H   0.8668118   0.6014358   0.0\n"
                          "H  -0.8668118   0.6014358   0.0\n";

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the program in `cwd` with ZARKU_BASIS set to `basis` (unset without one).
Outcome zarku(const fs::path& cwd, std::vector<std::string> args,
              const std::optional<std::string>& basis = std::nullopt) {
    const char* old = std::getenv("ZARKU_BASIS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    if (basis)
        ::setenv("ZARKU_BASIS", basis->c_str(), 1);
    else
        ::unsetenv("ZARKU_BASIS");
    pr::Command c;
    c.argv = {ZARKU_PROGRAM};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.working_directory = cwd.string();
    c.stdout_path = (cwd / "zarku.stdout").string();
    c.stderr_path = (cwd / "zarku.stderr").string();
    const pr::Result r = pr::run(c);
    if (saved)
        ::setenv("ZARKU_BASIS", saved->c_str(), 1);
    else
        ::unsetenv("ZARKU_BASIS");
    EXPECT_TRUE(r.started) << r.error;
    return {r.exit_status, read_file(cwd / "zarku.stdout"), read_file(cwd / "zarku.stderr")};
}

fs::path scratch(const std::string& name) {
    const fs::path d =
        fs::temp_directory_path() / ("zarku_program_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The report's last line is "| Normal Termination. Task Finished on: <date>".
bool ends_normally(const std::string& report) {
    const auto end = report.find_last_not_of(" \n");
    if (end == std::string::npos)
        return false;
    const auto start = report.rfind('\n', end);
    const std::string last = report.substr(start == std::string::npos ? 0 : start + 1);
    return last.find("Normal Termination") != std::string::npos;
}

TEST(ZarkuProgram, RunsAJobByAnyPathWithTheReportBesideIt) {
    const fs::path dir = scratch("paths");
    struct Case {
        const char* name;
        const char* job; // relative to the folder the program starts in
        const char* report;
    };
    for (const Case c : {Case{"in the folder", "water.in", "water.out"},
                         Case{"in a subfolder", "jobs/water.in", "jobs/water.out"},
                         Case{"through a dotted folder", "./v1.2/water.in", "v1.2/water.out"}}) {
        write_file(dir / c.job, "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water);
        const Outcome r = zarku(dir, {c.job});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_TRUE(ends_normally(read_file(dir / c.report))) << c.name;
        EXPECT_NE(read_file(dir / c.report).find(" TOTAL ENERGY"), std::string::npos) << c.name;
        fs::remove_all(dir / "jobs");
        fs::remove_all(dir / "v1.2");
    }
    fs::remove_all(dir);
}

TEST(ZarkuProgram, BasisSetsFromTheBuildWithoutTheVariableAndFromTheVariableWhenSet) {
    const fs::path dir = scratch("basis");
    write_file(dir / "water.in", "HF BASIS=6-31G* CHARGE=0 MULT=1\n\n" + water);
    // Without ZARKU_BASIS: the basis sets beside the build's library.
    Outcome r = zarku(dir, {"water.in"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir / "water.out").find("6-31G*"), std::string::npos);
    // The variable wins: a folder without the basis sets fails the job.
    fs::create_directories(dir / "empty");
    r = zarku(dir, {"water.in"}, (dir / "empty").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("basis_link"), std::string::npos) << r.err;
    // A relative folder is taken from where the program was started, also for a job elsewhere.
    write_file(dir / "jobs/water.in", "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water);
    fs::create_directory_symlink(fs::path(KESTRO_TEST_DATA) / "basis", dir / "mybasis");
    r = zarku(dir, {"jobs/water.in"}, "mybasis");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_normally(read_file(dir / "jobs/water.out")));
    fs::remove_all(dir);
}

TEST(ZarkuProgram, FailuresAndUsageEndWithAStatusAndAMessage) {
    const fs::path dir = scratch("failures");
    write_file(dir / "bad.in", "HF BASIS=NOSUCH CHARGE=0 MULT=1\n\n" + water);
    write_file(dir / "typo.in", "HF BASSIS=6-31G* CHARGE=0 MULT=1\n\n" + water);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* on_stdout; // a text the stream holds, or empty
        const char* on_stderr;
    };
    const std::vector<Case> cases = {
        {"unknown basis", {"bad.in"}, 1, "", "basis"},
        {"misspelt keyword",
         {"typo.in"},
         1,
         "",
         "| Error: Unknown keyword BASSIS on the keyword line; the nearest keyword is BASIS.\n"},
        {"missing job file", {"absent.in"}, 1, "", ""},
        {"missing folder", {"nowhere/water.in"}, 1, "", "nowhere"},
        {"no job", {}, 2, "", "usage: zarku"},
        {"two jobs", {"a.in", "b.in"}, 2, "", "usage: zarku"},
        {"unknown option", {"--fast"}, 2, "", "usage: zarku"},
        {"help", {"--help"}, 0, "usage: zarku", ""},
        {"version", {"--version"}, 0, "zarku ", ""},
    };
    for (const Case& c : cases) {
        const Outcome r = zarku(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(c.on_stdout), std::string::npos) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.err, "") << c.name;
        else
            EXPECT_NE(r.err, "") << c.name;
    }
    fs::remove_all(dir);
}

} // namespace
