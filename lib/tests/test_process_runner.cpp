// The process runner: programs started from argument vectors (exit status, look-up on PATH,
// redirected streams, working directory), names that could smuggle a command refused, programs
// that end with their caller, and the in-process file operations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/process_env.h"
#include "lib/process_runner.h"
#include "lib/tests/process_end.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace pr = kestro::process_runner;
namespace fs = std::filesystem;

using kestro::testing::process_ended;
using kestro::testing::slurp;
using kestro::testing::wait_until;

// Trailing parts left out stay empty strings, which the cases below use for a stream that is not
// redirected and for a working directory that is not changed. The environment settings are left as
// the struct has them; the settings test fills them in afterwards.
pr::Command cmd(std::vector<std::string> argv, std::string dir = "", std::string in = "",
                std::string out = "", std::string err = "") {
    pr::Command c;
    c.argv = std::move(argv);
    c.working_directory = std::move(dir);
    c.stdin_path = std::move(in);
    c.stdout_path = std::move(out);
    c.stderr_path = std::move(err);
    return c;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(ProcessRunner, RunsArgumentVectors) {
    kestro::testing::Scratch_folder scratch("runner");
    // The blank in the folder's name matters: a runner that split its words at blanks would look
    // for a folder "sub" instead.
    fs::create_directories("sub dir");
    write_file("in.txt", "first\nsecond\n");
    write_file("sub dir/inside.txt", "inside\n");
    // A program that never started is expected to report status -1, which no program can return as
    // its own. A null output file means that the case checks no output.
    struct Case {
        const char* name;
        pr::Command command;
        bool started;
        int status;
        const char* output_file;
        std::string output;
    };
    // In the echo case both blanks after the semicolon and the literal $HOME must come back, so no
    // shell may have read the words. In the working directory case "inside.txt" and "cat.txt" are
    // both relative to "sub dir", so the output is looked for at "sub dir/cat.txt".
    const Case cases[] = {
        {"success", cmd({"true"}), true, 0, nullptr, ""},
        {"failure status", cmd({"false"}), true, 1, nullptr, ""},
        {"own exit status", cmd({"/usr/bin/python3", "-c", "import sys; sys.exit(7)"}), true, 7,
         nullptr, ""},
        {"standard input and output from files", cmd({"cat"}, "", "in.txt", "out.txt"), true, 0,
         "out.txt", "first\nsecond\n"},
        {"an argument with blanks and a semicolon stays one word",
         cmd({"echo", "a;  b", "$HOME"}, "", "", "echo.txt"), true, 0, "echo.txt", "a;  b $HOME\n"},
        {"working directory, output named in it",
         cmd({"cat", "inside.txt"}, "sub dir", "", "cat.txt"), true, 0, "sub dir/cat.txt",
         "inside\n"},
        {"standard error to the output file",
         cmd({"ls", "no-such-file"}, "", "", "ls.txt", "ls.txt"), true, 2, nullptr, ""},
        {"missing program", cmd({"no-such-program-xyz"}), false, -1, nullptr, ""},
        {"missing working directory", cmd({"true"}, "no-dir"), false, -1, nullptr, ""},
        {"missing input file", cmd({"cat"}, "", "absent.txt", "x.txt"), false, -1, nullptr, ""},
        {"a semicolon in the name", cmd({"true;rm"}), false, -1, nullptr, ""},
        {"a blank in the name", cmd({"true x"}), false, -1, nullptr, ""},
        {"a dollar in the name", cmd({"$SHELL"}), false, -1, nullptr, ""},
        {"no program", cmd({}), false, -1, nullptr, ""},
    };
    for (const Case& c : cases) {
        const pr::Result r = pr::run(c.command);
        EXPECT_EQ(r.started, c.started) << c.name << ": " << r.error;
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        // Starting is not succeeding: "false" starts and ends with status 1, so succeeded() must
        // be false there just as for a program that was not found.
        EXPECT_EQ(r.succeeded(), c.started && c.status == 0) << c.name;
        if (!c.started) {
            EXPECT_FALSE(r.error.empty()) << c.name;
        }
        if (c.output_file) {
            EXPECT_EQ(slurp(c.output_file), c.output) << c.name;
        }
    }
    // The ls case sends both streams to one file. Only the missing file's name is looked for,
    // since the rest of the message varies with the system and its language.
    EXPECT_NE(slurp("ls.txt").find("no-such-file"), std::string::npos);
    // The case with the absent input named this file as its output; a start refused for the input
    // must not leave an empty output behind.
    EXPECT_FALSE(fs::exists("x.txt"));
}

// Settings the caller gives replace the process's own of that name; a view of the cores given
// replaces the one the run hands on, which is never handed on twice.
TEST(ProcessRunner, TheCallersSettingsReachTheProgram) {
    kestro::testing::Scratch_folder scratch("runner_env");
    ::setenv("KESTRO_TEST_RUNNER_SETTING", "the process's", 1);
    // Runs "env" with the given settings and keeps only the lines of the two names, in the order
    // printed. The repeated calls share env.txt, so each run has to start that file afresh, or
    // lines of an earlier run would be counted again.
    const auto env_of = [](std::vector<std::string> settings) {
        pr::Command c = cmd({"env"}, "", "", "env.txt");
        c.environment = std::move(settings);
        EXPECT_TRUE(pr::run(c).succeeded());
        std::vector<std::string> lines;
        std::istringstream in(slurp("env.txt"));
        for (std::string l; std::getline(in, l);)
            if (l.starts_with("KESTRO_TEST_RUNNER_SETTING=") || l.starts_with("KESTRO_CORE_VIEW="))
                lines.push_back(l);
        return lines;
    };
    // With no settings given the program inherits the process's own value, exactly once. The core
    // view may be missing, but must not appear twice.
    const auto own = env_of({});
    EXPECT_EQ(std::count(own.begin(), own.end(), "KESTRO_TEST_RUNNER_SETTING=the process's"), 1);
    EXPECT_LE(
        std::count_if(own.begin(), own.end(),
                      [](const std::string& l) { return l.starts_with("KESTRO_CORE_VIEW="); }),
        1);
    const std::vector<std::string> given = {"KESTRO_TEST_RUNNER_SETTING=given",
                                            "KESTRO_CORE_VIEW=1 1 1.000 0"};
    // Comparing whole vectors checks the values, their order and their number: an inherited line
    // left beside a given one would make three lines instead of two.
    EXPECT_EQ(env_of(given), given);
    ::unsetenv("KESTRO_TEST_RUNNER_SETTING");
}

TEST(ProcessRunner, FindsProgramsOnTheGivenPath) {
    kestro::testing::Scratch_folder scratch("runner_path");
    fs::create_directories("bin");
    // The interpreter line makes this a program the system can really start, ending with status 0,
    // which the run at the end of the test needs.
    write_file("bin/tool", "#!/bin/true\n");
    fs::permissions("bin/tool", fs::perms::owner_all);
    write_file("bin/plain", "not executable\n");
    const std::string bin = fs::absolute("bin").string();
    // The look-up installed here answers for PATH alone and reports every other name as unset. The
    // path has a folder that does not exist, an empty entry and the real folder last, so the
    // search has to get past the first two to find the tool.
    process_env::install({{}, {}, {}, [bin](std::string_view name) -> std::optional<std::string> {
                              if (name == "PATH")
                                  return "/nonexistent::" + bin;
                              return std::nullopt;
                          }});
    EXPECT_EQ(pr::find_program("tool").value_or("-"), bin + "/tool");
    EXPECT_FALSE(pr::find_program("plain"));
    // A name with a slash is taken relative to the current directory, not searched for on PATH,
    // yet the answer is still the absolute path. The execute permission is required here too, as
    // "bin/plain" shows.
    EXPECT_EQ(pr::find_program("bin/tool").value_or("-"), bin + "/tool");
    EXPECT_FALSE(pr::find_program("bin/plain"));
    // An empty name joined to a PATH entry would give the folder itself, which exists, so it has
    // to be refused.
    EXPECT_FALSE(pr::find_program(""));
    const pr::Result r = pr::run(cmd({"tool"}));
    EXPECT_TRUE(r.succeeded()) << r.error;
    // The installed look-up outlives this test's scope; without the reset, later tests would
    // search a path holding only this scratch folder.
    process_env::reset();
}

// A program ends with the process that started it: the runner's caller killed outright
// (SIGKILL) takes its program along, also when the caller had SIGTERM blocked or ignored.
TEST(ProcessRunner, ProgramEndsWithItsCaller) {
    kestro::testing::Scratch_folder scratch("runner_death");
    struct Case {
        const char* name;
        int how; // 0: as it is; 1: SIGTERM blocked; 2: SIGTERM ignored
    };
    const Case cases[] = {{"plain caller", 0}, {"SIGTERM blocked", 1}, {"SIGTERM ignored", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pid file left by the previous case would end the wait below at once and give the id of
        // a program already gone.
        fs::remove("pid");
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            // A blocked or ignored signal stays so across fork and exec, so the program could
            // start out deaf to SIGTERM unless the runner undoes this.
            if (c.how == 1)
                sigprocmask(SIG_BLOCK, &term, nullptr);
            if (c.how == 2)
                signal(SIGTERM, SIG_IGN);
            // The shell writes its id to a temporary name and then renames it, so the test never
            // reads a half-written number. The exec keeps that id for the sleep. The caller is
            // still waiting inside run() when it is killed.
            pr::run(cmd({"sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 100000"}));
            // Reached only if run() returns; it keeps the forked child from going on with the rest
            // of the tests.
            _exit(0);
        }
        ASSERT_TRUE(wait_until([] { return fs::exists("pid"); }));
        const pid_t program = std::stoi(slurp("pid"));
        // Signal 0 delivers nothing and only checks that the process exists, so a program that had
        // already ended by itself cannot pass as one ended with its caller.
        ASSERT_EQ(::kill(program, 0), 0);
        ASSERT_EQ(::kill(caller, SIGKILL), 0);
        int status = 0;
        // Only the caller is this process's child and can be waited for. The program is a
        // grandchild, so its end has to be polled for.
        ASSERT_EQ(::waitpid(caller, &status, 0), caller);
        EXPECT_TRUE(wait_until([program] { return process_ended(program); }))
            << "the program outlived its caller";
        // Cleans up after a failed case, which would otherwise leave the sleep running for 100000
        // seconds.
        if (!process_ended(program))
            ::kill(program, SIGKILL);
    }
}

TEST(ProcessRunner, DescribesTheCommand) {
    // Parts left empty are omitted along with their sign: no input was given, so no "<" appears.
    EXPECT_EQ(pr::describe(cmd({"nwchem", "nw.nw"}, "./001/", "", "nw.log")),
              "(in ./001/) nwchem nw.nw > nw.log");
    EXPECT_EQ(pr::describe(cmd({"cat"}, "", "a", "b", "c")), "cat < a > b 2> c");
}

TEST(ProcessRunner, FileOperations) {
    kestro::testing::Scratch_folder scratch("runner_files");
    std::string error;
    EXPECT_TRUE(pr::make_directories("a/b/c", &error)) << error;
    EXPECT_TRUE(pr::make_directories("a/b/c", &error)) << "existing directory: " << error;
    write_file("a/x", "one\n");
    EXPECT_TRUE(pr::copy_file("a/x", "a/b/y", &error)) << error;
    EXPECT_TRUE(pr::append_file("a/x", "a/b/y", &error)) << error;
    EXPECT_EQ(slurp("a/b/y"), "one\none\n");
    write_file("empty", "");
    EXPECT_TRUE(pr::append_file("empty", "a/b/y", &error)) << "empty source: " << error;
    // Appending to a file that does not exist creates it.
    EXPECT_TRUE(pr::append_file("a/x", "new", &error)) << error;
    EXPECT_EQ(slurp("new"), "one\n");
    EXPECT_TRUE(pr::rename_file("a/b/y", "a/z", &error)) << error;
    EXPECT_FALSE(fs::exists("a/b/y"));
    EXPECT_EQ(slurp("a/z"), "one\none\n");
    EXPECT_TRUE(pr::remove_file("a/z", &error)) << error;
    // Removing an absent file counts as success, so a caller need not check for it first.
    EXPECT_TRUE(pr::remove_file("a/z", &error)) << "absent file: " << error;

    struct Fails {
        const char* name;
        bool ok;
    };
    write_file("blocker", "a file\n");
    // The operations run here, while the table is being filled, and in the order listed; the loop
    // below only looks at their results.
    const Fails fails[] = {
        {"move of a missing file", pr::rename_file("missing", "m2", &error)},
        {"copy of a missing file", pr::copy_file("missing", "m2", &error)},
        {"append of a missing file", pr::append_file("missing", "m2", &error)},
        {"directory below a file", pr::make_directories("blocker/sub", &error)},
        {"removal of a directory", pr::remove_file("a", &error)},
    };
    for (const Fails& f : fails)
        EXPECT_FALSE(f.ok) << f.name;
    // Append creates its target when the source exists, so this shows that a missing source is
    // noticed before the target is made.
    EXPECT_FALSE(fs::exists("m2"));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
}

} // namespace
