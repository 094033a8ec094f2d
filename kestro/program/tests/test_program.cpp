// The engine program run as a process: a minimisation of the gas-phase dipeptide with its run
// log and restart (set up again through the library, the final energy agrees to the report's
// digits), the stops of a bad command line, a missing cntrl group and an input error, and AMOEBA
// and pGM runs from an option file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/amoeba/tests/amoeba_water_cluster.h"
#include "kestro/api/inpcrd_reader.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/output/netcdf_restart.h"
#include "kestro/pgm/tests/pgm_test_system.h"
#include "lib/ffmt.h"
#include "lib/tests/temp_files.h"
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
        return spawn(std::move(args));
    }
    // Runs args[0] (a path) in the test's folder, as run does.
    int spawn(std::vector<std::string> args) {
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
        stderr_ = slurp(err);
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
    // A run refused before its first step writes no log.
    bool log_written() const { return std::filesystem::exists(dir_ + "/min.out"); }

    std::string dir_, stdout_, stderr_;
};

// A fresh process whose first GB-kernel call takes the one-thread road of the charge derivatives:
// charge relocation in vacuum (igb 6), where no Born radii are computed before it.
TEST_F(Program, ChargeRelocationInVacuumRunsInAFreshProcess) {
    std::ofstream(dir_ + "/crin.txt")
        << " &crset mode=1, type=1, npts=6, r=0.8,1.4,2.0,2.6,3.2,4.0,"
           " c=0.02,-0.03,0.01,0.04,0.0,0.02 /\n"
           " &crset at1=5, at2=6, at3=6, cect=0.2,2.0 /\n";
    ASSERT_EQ(run(files("t\n &cntrl\n imin=1, maxcyc=1, ntb=0, cut=999.0, igb=6, ifcr=1, "
                        "crin='crin.txt',\n /\n")),
              0)
        << log() << stderr_;
    EXPECT_NE(log().find("FINAL RESULTS"), std::string::npos) << log();
}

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
    // On standard error, trimmed; the standard output stays empty.
    EXPECT_EQ(stderr_, " kestro: unknown flag -bogus (kestro --help lists the flags)\n");
    EXPECT_EQ(stdout_, "");

    EXPECT_EQ(run(files("t\n &ewald\n /\n")), 1);
    EXPECT_NE(stderr_.find(" Could not find cntrl namelist: the option file holds no &cntrl group; "
                           "it holds &ewald (line 2)\n"),
              std::string::npos)
        << stderr_;
    EXPECT_FALSE(log_written());

    EXPECT_EQ(run(files("t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0, alpb=1,\n /\n")), 1);
    EXPECT_TRUE(
        stderr_.ends_with("  IGB (  6) must be 1,2,5, or 7 if ALPB > 0.\n *** input error(s)\n"))
        << stderr_;
    EXPECT_FALSE(log_written());
}

// A copy of a shipped system's coordinate file with one 12-column field of its first coordinate
// line replaced; the copy's path.
std::string crd_with_field(const std::string& dir, const std::string& system, int field,
                           const std::string& value) {
    std::istringstream in(slurp(kestro::testing::system_dir(system) + "/system.crd"));
    std::ostringstream out;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (n == 3)
            line.replace(12 * static_cast<std::size_t>(field), 12, value);
        out << line << "\n";
    }
    const std::string path = dir + "/" + system + ".crd";
    std::ofstream(path) << out.str();
    return path;
}

// A coordinate that is not a position (NaN, or far beyond any system and beyond what the cell
// grids can index) stops the run at the read, naming the atom and the file, before any energy.
TEST_F(Program, CoordinatesThatAreNoPositionsStopAtTheRead) {
    const char* min1 = "t\n &cntrl\n imin=1, maxcyc=1, ntpr=1, ";
    const struct {
        const char* name;
        const char* system;
        std::string cntrl;
        const char* value;
        const char* reason;
    } cases[] = {
        {"PME, NaN", "water64_box", "ntb=1, cut=4.0,", "         NaN",
         "that is not finite: (1.765413, nan, 0.7352061)"},
        {"PME, 1e30", "water64_box", "ntb=1, cut=4.0,", "1.0000000E30",
         "beyond 100000000 Angstrom"},
        {"GB, NaN", "ala2_gas", "ntb=0, igb=1, cut=999.0,", "         NaN", "that is not finite"},
        {"GB, 1e30", "ala2_gas", "ntb=0, igb=1, cut=999.0,", "1.0000000E30", "beyond 1"},
        {"gas phase, NaN", "ala2_gas", "ntb=0, igb=6, cut=999.0,", "         NaN",
         "that is not finite"},
        {"gas phase, 1e30", "ala2_gas", "ntb=0, igb=6, cut=999.0,", "1.0000000E30", "beyond 1"},
    };
    for (const auto& c : cases) {
        // The y coordinate of atom 2.
        const std::string crd = crd_with_field(dir_, c.system, 4, c.value);
        std::vector<std::string> args = files(min1 + c.cntrl + "\n /\n");
        args[6] = kestro::testing::topology_of(c.system);
        args[8] = crd;
        EXPECT_EQ(run(args), 1) << c.name << "\n" << log();
        const std::string line = "Error: atom 2 in '" + crd + "' has a position " + c.reason;
        EXPECT_NE(stderr_.find(line), std::string::npos) << c.name << "\n" << stderr_;
        EXPECT_FALSE(log_written()) << c.name;
    }
}

// A restraint mask that selects no atom stops the run instead of leaving it unrestrained.
TEST_F(Program, RestraintMaskThatSelectsNoAtomStops) {
    for (const char* mask : {":XYZ", "@QQ", ":99"}) {
        std::vector<std::string> args =
            files(std::string("t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0, ntr=1, "
                              "restraint_wt=5.0, restraintmask='") +
                  mask + "',\n /\n");
        args.insert(args.end(), {"-ref", args[8]});
        EXPECT_EQ(run(args), 1) << mask << "\n" << log();
        const std::string line = "Error: restraintmask '" + std::string(mask) + "' selects no atom";
        EXPECT_NE(stderr_.find(line), std::string::npos) << mask << "\n" << stderr_;
        EXPECT_EQ(log().find("NSTEP"), std::string::npos) << mask;
    }
    // A mask that selects atoms still runs.
    std::vector<std::string> args =
        files("t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0, ntr=1, restraint_wt=5.0, "
              "restraintmask=':1-2',\n /\n");
    args.insert(args.end(), {"-ref", args[8]});
    EXPECT_EQ(run(args), 0) << log();
}

// The lines of a shipped system's coordinate file.
std::vector<std::string> crd_lines(const std::string& system) {
    std::istringstream in(slurp(kestro::testing::system_dir(system) + "/system.crd"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// A NetCDF restart of the water box whose cell lengths are `a` (all three); its path.
std::string restart_with_box(const std::string& dir, double a) {
    const std::string path = dir + "/box.rst";
    const std::vector<double> x = kestro::testing::restart_coordinates("ala2_water");
    auto& cell = ewald::unitcell;
    const ewald::Unitcell_rec kept = cell;
    cell.a = cell.b = cell.c = a;
    cell.alpha = cell.beta = cell.gamma = 90.0;
    binrestart::write_nc_restart(path, "water box", 'R', static_cast<int>(x.size() / 3), 1, true, x,
                                 x, 0.0, true);
    cell = kept;
    return path;
}

// Inputs a user could have, each refused with the file and what is wrong with it, and nothing
// on standard error but text.
TEST_F(Program, WrongInputsAreRefusedNamingTheFileAndWhatIsWrong) {
    const std::string pme = "t\n &cntrl\n imin=0, nstlim=1, ntb=1, cut=8.0, ntpr=1,";
    const std::string min = "t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0,";
    std::vector<std::string> water = crd_lines("ala2_water");
    std::vector<std::string> more_atoms = water;
    more_atoms[1] = " 2220  0.0000000e+00";
    std::vector<std::string> cut_short(water.begin(), water.end() - 100);
    std::string binary = "\x7f"
                         "ELF\x02\x01\x01";
    binary += std::string(9, '\0');
    for (int k = 0; k < 4000; ++k)
        binary += static_cast<char>((k * 7919 + 13) % 256);
    const struct {
        const char* name;
        std::string input;
        std::string system;
        std::string topology;    // text of a topology file, or empty for the system's
        std::string coordinates; // text of a coordinate file, or a path after "@"
        std::vector<std::string> said;
    } cases[] = {
        {"a binary topology", min + "\n /\n", "ala2_gas", binary, "", {"bad.top' line "}},
        {"an atom count larger than the topology's",
         pme + "\n /\n",
         "ala2_water",
         "",
         joined(more_atoms),
         {"ERROR: the coordinate file ", "bad.crd has no box line",
          "gives 2220 atoms, which take 1110 lines of positions", "it holds 1110 lines"}},
        {"a coordinate file cut short",
         pme + "\n /\n",
         "ala2_water",
         "",
         joined(cut_short),
         {"ERROR: the coordinate file ", "bad.crd does not hold what its atom count says",
          "gives 2218 atoms, which take 1109 lines of positions", "it holds 1010 lines"}},
        {"a restart box of 0",
         pme + " irest=1, ntx=5,\n /\n",
         "ala2_water",
         "",
         "@0",
         {"ERROR: the box of the coordinate file ", "box.rst (a = 0.00000000E+000",
          "is no periodic cell"}},
        {"a negative restart box",
         pme + " irest=1, ntx=5,\n /\n",
         "ala2_water",
         "",
         "@-28.694",
         {"box.rst (a = -2.86940000E+001", "is no periodic cell"}},
        {"a NaN restart box",
         pme + " irest=1, ntx=5,\n /\n",
         "ala2_water",
         "",
         "@nan",
         {"box.rst (a = NaN", "is no periodic cell"}},
        {"a restart box of half an Angstrom",
         pme + " irest=1, ntx=5,\n /\n",
         "ala2_water",
         "",
         "@0.5",
         {"box.rst (a = 5.00000000E-001", "at least 1 A", "is no periodic cell"}},
        {"a restart box of 1e300",
         pme + " irest=1, ntx=5,\n /\n",
         "ala2_water",
         "",
         "@1e300",
         {"box.rst (a = 1.00000000E+300", "is no periodic cell"}},
        {"a PME grid of 512",
         pme + "\n /\n &ewald nfft1=512, nfft2=512, nfft3=512 /\n",
         "ala2_water",
         "",
         "",
         {"&ewald: nfft1 = 512 must be 0, or between 6 and 500"}},
        {"a PME grid of 800",
         pme + "\n /\n &ewald nfft1=800, nfft2=800, nfft3=800 /\n",
         "ala2_water",
         "",
         "",
         {"&ewald: nfft1 = 800 must be 0, or between 6 and 500"}},
        {"a PME grid of 1024",
         pme + "\n /\n &ewald nfft1=1024, nfft2=1024, nfft3=1024 /\n",
         "ala2_water",
         "",
         "",
         {"&ewald: nfft1 = 1024 must be 0, or between 6 and 500"}},
        {"a PME grid of 2000",
         pme + "\n /\n &ewald nfft1=2000, nfft2=2000, nfft3=2000 /\n",
         "ala2_water",
         "",
         "",
         {"&ewald: nfft1 = 2000 must be 0, or between 6 and 500"}},
        {"a QM mask that selects no atom",
         min + " ifqnt=1,\n /\n &qmmm qmmask='@ZZ', qm_theory='PM3', qmcharge=0 /\n",
         "ala2_gas",
         "",
         "",
         {"Error: qmmask '@ZZ' selects no atom of 22"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = files(c.input);
        args[6] = kestro::testing::topology_of(c.system);
        args[8] = kestro::testing::system_dir(c.system) + "/system.crd";
        if (!c.topology.empty()) {
            args[6] = dir_ + "/bad.top";
            std::ofstream(args[6], std::ios::binary) << c.topology;
        }
        if (c.coordinates.starts_with("@")) {
            args[8] = restart_with_box(dir_, std::stod(c.coordinates.substr(1)));
        } else if (!c.coordinates.empty()) {
            args[8] = dir_ + "/bad.crd";
            std::ofstream(args[8]) << c.coordinates;
        }
        EXPECT_EQ(run(args), 1) << log();
        for (const std::string& said : c.said)
            EXPECT_NE(stderr_.find(said), std::string::npos) << said << "\n" << stderr_;
        EXPECT_EQ(stderr_.find("MAXNFFT"), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find("32-bit"), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find("ASSERT"), std::string::npos) << stderr_;
        const auto raw = std::find_if(stderr_.begin(), stderr_.end(), [](char ch) {
            return ch != '\n' && (ch < 0x20 || ch >= 0x7f);
        });
        EXPECT_EQ(raw, stderr_.end()) << "a byte that is no text in\n" << stderr_;
        EXPECT_EQ(log().find("NSTEP"), std::string::npos) << log();
    }
}

TEST_F(Program, AtomCountMismatchNamesBothCountsAndFiles) {
    std::vector<std::string> args = files("t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0,\n /\n");
    const std::string crd = kestro::testing::system_dir("water64_box") + "/system.crd";
    args[8] = crd;
    EXPECT_EQ(run(args), 1);
    const std::string counts =
        "the coordinate file holds 192 atoms ('" + crd + "'), the topology 22 ('" + args[6] + "')";
    EXPECT_NE(stderr_.find("FATAL: NATOM mismatch in coord and topology files\n  " + counts),
              std::string::npos)
        << stderr_;
}

TEST_F(Program, HelpPrintsTheUsage) {
    for (const char* flag : {"-h", "--help"}) {
        EXPECT_EQ(run({flag}), 0) << flag;
        EXPECT_NE(stdout_.find("usage: kestro [-O | -A] -i mdin -o mdout"), std::string::npos)
            << flag << "\n"
            << stdout_;
        EXPECT_EQ(stdout_.find("unknown flag"), std::string::npos) << flag;
    }
}

// Minimising the frames of a NetCDF trajectory cut short (copied while it was written): the run
// minimises the whole frames, then stops naming the file and the last whole frame, on standard
// error and in the log; a whole file ends as a complete run.
TEST_F(Program, ReevaluationOfATrajectoryCutShortStopsAfterItsLastWholeFrame) {
    const auto md = [&](int frames, const std::string& traj) {
        std::vector<std::string> args =
            files("t\n &cntrl\n imin=0, nstlim=" + std::to_string(frames) +
                  ", dt=0.001, ntwx=1, ioutfm=1, ntpr=1, igb=6, cut=999.0, ntb=0, tempi=300.0, "
                  "ig=5,\n /\n");
        args.insert(args.end(), {"-x", traj});
        EXPECT_EQ(run(args), 0) << log();
        return std::filesystem::file_size(dir_ + "/" + traj);
    };
    const std::uintmax_t whole = md(10, "md.nc");
    const std::string bytes = slurp(dir_ + "/md.nc");
    const struct {
        const char* name;
        std::uintmax_t size;
        int last; // the last whole frame; 10 for the whole file
    } cases[] = {
        {"cut inside frame 7", md(6, "six.nc") + 20, 6},
        {"cut at the end of frame 3", md(3, "three.nc"), 3},
        {"whole", whole, 10},
    };
    for (const auto& c : cases) {
        const std::string cut = dir_ + "/cut.nc";
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, c.size);
        std::vector<std::string> args =
            files("t\n &cntrl\n imin=5, maxcyc=1, ntpr=1, igb=6, cut=999.0, ntb=0,\n /\n");
        args.insert(args.end(), {"-y", cut});
        const int status = run(args);
        const std::string text = log();
        EXPECT_NE(text.find(ffmt::format("(a,i6)", {"minimizing coord set #", c.last})),
                  std::string::npos)
            << c.name << "\n"
            << text;
        EXPECT_EQ(text.find(ffmt::format("(a,i6)", {"minimizing coord set #", c.last + 1})),
                  std::string::npos)
            << c.name;
        if (c.last == 10) {
            EXPECT_EQ(status, 0) << c.name << "\n" << text;
            EXPECT_NE(text.find("TRAJENE: Trajene complete."), std::string::npos) << c.name;
            EXPECT_EQ(stderr_, "") << c.name;
            continue;
        }
        EXPECT_EQ(status, 1) << c.name;
        const std::string line = "TRAJENE: Error: trajectory '" + cut +
                                 "' is cut short: its header lists 10 frames, the file holds "
                                 "them whole up to frame " +
                                 std::to_string(c.last) + "; stopped after frame " +
                                 std::to_string(c.last) + ".";
        EXPECT_NE(stderr_.find(line), std::string::npos) << c.name << "\n" << stderr_;
        EXPECT_NE(text.find(line), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("Trajene complete."), std::string::npos) << c.name;
    }
}

// The number in `text` after `label`.
double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
}

// Periodic dynamics at 300 K: the summary's second line counts the list builds the run log
// reports one by one (nbtell = 1) and the passes that prune the list between them.
TEST_F(Program, PeriodicDynamicsSummaryCountsListBuildsAndPrunes) {
    std::vector<std::string> args =
        files("t\n &cntrl\n imin=0, nstlim=200, dt=0.001, ntb=1, cut=4.0, tempi=300.0, ig=71277, "
              "ntt=0, ntpr=100, ntwx=0, ntwr=200,\n /\n &ewald nbtell=1,\n /\n");
    args[6] = kestro::testing::topology_of("water64_box");
    args[8] = kestro::testing::system_dir("water64_box") + "/system.crd";
    ASSERT_EQ(run(args), 0) << log();
    const std::string text = log();
    int reported = 0;
    for (std::size_t at = text.find("Building list:"); at != std::string::npos;
         at = text.find("Building list:", at + 1))
        ++reported;
    const std::string label = "kestro: pair list built ";
    const std::size_t at = stderr_.find(label);
    ASSERT_NE(at, std::string::npos) << stderr_;
    EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 2) << stderr_;
    const int built = static_cast<int>(number_after(stderr_, label));
    const int pruned = static_cast<int>(number_after(stderr_, " times, pruned "));
    EXPECT_EQ(built, reported) << stderr_;
    EXPECT_GE(built, 2) << "200 steps at 300 K move an atom past half the skin";
    EXPECT_GE(pruned, built) << stderr_;
    EXPECT_TRUE(stderr_.ends_with(" times\n")) << stderr_;
}

// A 50 ps run: on a terminal (a pseudo-terminal made by script) the progress line is drawn and
// rewritten in place, then cleared for the summary line; with standard error in a file only the
// summary line is written. The run log is the same either way, and the summary's ns/day is the
// simulated time over the wall time it gives.
TEST_F(Program, ProgressLineOnATerminalAndOneSummaryLine) {
    const std::string script = "/usr/bin/script";
    if (!std::filesystem::exists(script))
        GTEST_SKIP() << script << " (util-linux) is not installed: no pseudo-terminal to run in";
    const std::string md = "t\n &cntrl\n imin=0, nstlim=25000, dt=0.002, ntc=2, ntf=2, igb=6, "
                           "cut=999.0, ntb=0, ntt=3, gamma_ln=2.0, temp0=300.0, tempi=300.0, "
                           "ig=7, ntpr=5000, ntwx=0,\n /\n";
    std::vector<std::string> args = files(md);
    ASSERT_EQ(run(args), 0) << log();
    const std::string summary = stderr_;
    const std::string file_log = log();
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
    EXPECT_TRUE(summary.starts_with("kestro: 25000 steps (50.000 ps) in ")) << summary;
    EXPECT_TRUE(summary.ends_with(" ns/day\n")) << summary;
    EXPECT_EQ(summary.find('\r'), std::string::npos) << summary;
    // ns/day from the summary's own wall time (written to 0.1 s below a minute).
    const double wall = number_after(summary, "ps) in ");
    const double rate = number_after(summary, "wall time, ");
    if (summary.find(" s wall time") != std::string::npos && wall >= 0.1) {
        EXPECT_GE(rate, 0.05 * 86400 / (wall + 0.05) * (1 - 1e-3)) << summary;
        EXPECT_LE(rate, 0.05 * 86400 / std::max(wall - 0.05, 1e-3) * (1 + 1e-3)) << summary;
    }

    std::string command = KESTRO_PROGRAM;
    for (const std::string& a : args)
        command += " '" + a + "'";
    ASSERT_EQ(spawn({script, "-q", "-e", "-c", command, "/dev/null"}), 0) << stdout_;
    const std::string& terminal = stdout_;
    EXPECT_NE(terminal.find("\r step 1 of 25000 | 0.002 ps | "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" left\x1b[K"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\x1b[Kkestro: 25000 steps (50.000 ps) in "), std::string::npos)
        << terminal;
    // The same log, apart from its lines of timings and run information.
    const auto without_info = [](const std::string& text) {
        std::istringstream in(text);
        std::string line, kept;
        while (std::getline(in, line))
            if (!line.starts_with("|"))
                kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(without_info(log()), without_info(file_log));
}

// A minimisation's summary line gives the cycles and the final energy of its report.
// A run that stops on an error while its progress line stands on the terminal (here a file-size
// limit reached by its trajectory) writes the message on a line of its own.
TEST_F(Program, AFatalStopWhileTheProgressLineIsDrawnStartsOnANewLine) {
    const std::string script = "/usr/bin/script";
    if (!std::filesystem::exists(script))
        GTEST_SKIP() << script << " (util-linux) is not installed: no pseudo-terminal to run in";
    const std::string md = "t\n &cntrl\n imin=0, nstlim=1000000, dt=0.001, igb=6, cut=999.0, "
                           "ntb=0, ntt=0, tempi=300.0, ig=7, ntpr=100000, ntwx=1, ioutfm=0,\n /\n";
    std::vector<std::string> args = files(md);
    args.insert(args.end(), {"-x", "md.crd"});
    std::string command = "ulimit -f 400; exec " + std::string(KESTRO_PROGRAM);
    for (const std::string& a : args)
        command += " '" + a + "'";
    spawn({script, "-q", "-e", "-c", "/bin/sh -c \"" + command + "\"", "/dev/null"});
    const std::string& terminal = stdout_;
    ASSERT_NE(terminal.find("\r step 1 of 1000000 | "), std::string::npos) << terminal;
    const std::size_t at = terminal.find("Error writing");
    ASSERT_NE(at, std::string::npos) << terminal;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(terminal[at - 1], '\n') << terminal.substr(0, at + 80);
    EXPECT_NE(terminal.find("File too large", at), std::string::npos) << terminal.substr(at);
}

TEST_F(Program, MinimisationSummaryLine) {
    ASSERT_EQ(run(files("t\n &cntrl\n imin=1, maxcyc=10, ntpr=1, igb=6, cut=999.0,\n /\n")), 0)
        << log();
    EXPECT_TRUE(stderr_.starts_with("kestro: 10 minimisation cycles in ")) << stderr_;
    EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
    const std::string text = log();
    const std::size_t final_block = text.find("FINAL RESULTS");
    ASSERT_NE(final_block, std::string::npos) << text;
    const std::size_t line = text.find('\n', text.find("NSTEP", final_block)) + 1;
    const double reported = std::stod(text.substr(line + 11, 13));
    EXPECT_NEAR(number_after(stderr_, "energy "), reported, 1e-4 * std::abs(reported) + 1e-4);
}

// AMOEBA runs: the option file sets iamoeba and holds the amoeba group.
class Amoeba_program : public Program {
protected:
    int run_amoeba(const kestro::testing::Amoeba_system& s, const std::string& cntrl,
                   const std::string& amoeba = " &amoeba\n /\n",
                   const std::vector<std::string>& extra = {}) {
        const std::string top = kestro::testing::write_amoeba_topology(s, "prog");
        const std::string crd = kestro::testing::write_amoeba_coordinates(s, "prog");
        std::vector<std::string> args = files("amoeba\n &cntrl\n " + cntrl + "\n /\n" + amoeba);
        args[6] = top;
        args[8] = crd;
        args.insert(args.end(), extra.begin(), extra.end());
        const int status = run(args);
        std::remove(top.c_str());
        std::remove(crd.c_str());
        return status;
    }
    static kestro::testing::Amoeba_system water() {
        return kestro::testing::read_amoeba_params(kestro::testing::peer_file("water.params"));
    }
    // The value after "NAME =" in the last energy block of the log.
    double reported(const std::string& name) {
        const std::string text = log();
        const std::size_t at = text.rfind(name);
        EXPECT_NE(at, std::string::npos) << name;
        return std::stod(text.substr(text.find('=', at) + 1, 15));
    }
    const std::string min1 = "imin=1, maxcyc=1, ntb=1, cut=7.0, ntpr=1, iamoeba=1, ntf=2, ntc=1";
};

TEST_F(Amoeba_program, WaterBondAndUreyBradleyEnergies) {
    ASSERT_EQ(run_amoeba(water(), min1), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("ntf     =       8"), std::string::npos) << text;
    const auto peer = kestro::testing::read_peer(kestro::testing::peer_file("water.peer"));
    EXPECT_NEAR(reported(" BOND    ="), peer.energy.at("AmoebaBond"), 1e-4) << text;
    EXPECT_NEAR(reported("ANGLE   ="), peer.energy.at("HarmonicBondForce"), 1e-4) << text;
}

// AMOEBA's keys obey the range table like every other road's.
TEST_F(Amoeba_program, ValuesOutsideTheirRangesStopNamingTheKey) {
    const struct {
        const char *name, *cntrl, *amoeba, *message;
    } cases[] = {
        {"nstlim -1", "imin=0, nstlim=-1, ntb=1, cut=7.0, ntpr=1, iamoeba=1", " &amoeba\n /\n",
         "&cntrl: nstlim = -1 must be at least 0"},
        {"dipole_scf_cg_niter 1", "imin=1, maxcyc=1, ntb=1, cut=7.0, ntpr=1, iamoeba=1",
         " &amoeba\n dipole_scf_use_cg = 1, dipole_scf_cg_niter = 1,\n /\n",
         "&amoeba: dipole_scf_cg_niter = 1 must be at least 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_amoeba(water(), c.cntrl, c.amoeba), 1) << log();
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    }
}

TEST_F(Amoeba_program, TopologyAndSwitchMismatchStop) {
    auto ordinary = water();
    ordinary.marker = false;
    EXPECT_EQ(run_amoeba(ordinary, min1), 1);
    EXPECT_NE(stderr_.find(" NOT an AMOEBA style prmtop, but amoeba IS set to one"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(run_amoeba(water(), "imin=1, maxcyc=1, ntb=1, cut=7.0, iamoeba=0"), 1);
    EXPECT_NE(stderr_.find(" AMOEBA style prmtop, but amoeba NOT set to one"), std::string::npos)
        << stderr_;
}

// Stretch-torsion entries alone make ntf 8 (the term itself switched off); no valence data leave
// ntf as the option file set it (ntc is not in the report without SHAKE).
TEST_F(Amoeba_program, ValenceDataDecideNtf) {
    auto torsions_only = water();
    torsions_only.bond.entries.clear();
    torsions_only.ureyb.entries.clear();
    const std::string p = "AMOEBA_STRETCH_TORSION_";
    torsions_only.extra = {{p + "NUM_LIST", "(10I8)", {"       1"}},
                           {p + "LIST", "(10I8)", {"       2       1       3       2       1"}},
                           {p + "NUM_PARAMS", "(10I8)", {"       1"}},
                           {p + "FORCE_CONSTANT", "(5E16.8)", {"  1.00000000E+00"}},
                           {p + "PERIODICITY", "(5E16.8)", {"  3.00000000E+00"}},
                           {p + "PHASE", "(5E16.8)", {"  0.00000000E+00"}},
                           {p + "BOND_EQUIL_VALUE", "(5E16.8)", {"  1.00000000E+00"}}};
    ASSERT_EQ(run_amoeba(torsions_only, min1, " &amoeba do_str_torsion=0 /\n"), 0) << log();
    EXPECT_NE(log().find("ntf     =       8"), std::string::npos) << log();

    auto none = torsions_only;
    none.extra.clear();
    ASSERT_EQ(run_amoeba(none, min1), 0) << log();
    EXPECT_NE(log().find("ntf     =       2"), std::string::npos) << log();
}

// Isotropic periodic sums with AMOEBA take the multipoles' direct-sum cut-off as their radius
// and report the AMOEBA polynomial tables.
TEST_F(Amoeba_program, IsotropicPeriodicSumRadiusIsTheDirectSumCutOff) {
    ASSERT_EQ(run_amoeba(water(), min1 + ", ips=1", " &amoeba ee_dsum_cut=6.5 /\n"), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find(" Using 3D-IPS algorithm\n   IPS Radius:   6.50 A\n"), std::string::npos)
        << text;
    const std::size_t at = text.find("   AMOEBA EIPS Parameters: \n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("AMIPS0:    -2.4609    3.2812", at), std::string::npos) << text;
    EXPECT_NE(text.find("AMIPS4:  -105.0000    0.0000\n", at), std::string::npos) << text;
    EXPECT_NE(text.find("AMIPS5:     0.0000\n", at), std::string::npos) << text;
}

// Eight waters with the peer's van der Waals parameters and no multipoles: the run files the
// buffered 14-7 energy (taper and long-range correction off, every pair inside the cut-off) under
// The van der Waals sections of a fixture system and its masked pairs (`masked`: i, j, class),
// every weight table 0.
std::vector<kestro::testing::Topology_section> vdw_sections(const kestro::testing::Vdw_water& w,
                                                            const std::vector<long long>& masked) {
    using kestro::testing::exact_lines;
    using kestro::testing::int_lines;
    std::vector<long long> types(w.type.begin(), w.type.end()),
        parents(w.parent.begin(), w.parent.end());
    std::vector<double> radii, depths;
    for (int q = 1; q <= w.ntypes; ++q)
        for (int p = 1; p <= w.ntypes; ++p) {
            radii.push_back(w.mixed.at({p, q})[0]);
            depths.push_back(w.mixed.at({p, q})[1]);
        }
    std::vector<kestro::testing::Topology_section> t = {
        {"AMOEBA_VDW_ATOM_TYPES_NUM_LIST", "(10I8)", int_lines({w.natom()})},
        {"AMOEBA_VDW_ATOM_TYPES_LIST", "(10I8)", int_lines(types)},
        {"AMOEBA_VDW_ATOM_PARENT_LIST", "(10I8)", int_lines(parents)},
        {"AMOEBA_VDW_PARENT_COORD_WEIGHT_LIST", "(3E24.16)", exact_lines(w.weight)},
        {"AMOEBA_VDW_BUFFER_DELTA", "(3E24.16)", exact_lines({w.delta})},
        {"AMOEBA_VDW_BUFFER_GAMMA", "(3E24.16)", exact_lines({w.gamma})},
        {"AMOEBA_VDW_PARAMS_NUM_LIST", "(10I8)", int_lines({w.ntypes})},
        {"AMOEBA_VDW_MIXED_RADII_LIST", "(3E24.16)", exact_lines(radii)},
        {"AMOEBA_VDW_MIXED_EPSILONS_LIST", "(3E24.16)", exact_lines(depths)},
        {"AMOEBA_ADJUST_NUM_LIST", "(10I8)",
         int_lines({static_cast<long long>(masked.size() / 3)})},
        {"AMOEBA_ADJUST_LIST", "(10I8)", int_lines(masked)}};
    const std::vector<double> class_weights(9, 0.0);
    for (const char* name : {"VDW", "MPOLE", "DIRECT", "POLAR", "MUTUAL"})
        t.push_back({"AMOEBA_ADJUST_" + std::string(name) + "_WEIGHTS_LIST", "(5E16.8)",
                     kestro::testing::real_lines(class_weights)});
    return t;
}

// VDWAALS as the peer gives it, the masked pairs (weight 0) under 1-4 VDW; the Ewald report shows
// the list reaching ee_dsum_cut past cut.
TEST_F(Amoeba_program, EightWatersVanDerWaalsAsThePeer) {
    const auto w = kestro::testing::read_vdw_water("water8.vdw");
    kestro::testing::Amoeba_system s;
    std::vector<long long> masked;
    for (int i = 0; i < w.natom(); ++i) {
        const bool o = i % 3 == 0;
        s.names.push_back(o ? "O" : (i % 3 == 1 ? "H1" : "H2"));
        s.residues.push_back("W" + std::to_string(i / 3 + 1));
        s.masses.push_back(o ? 15.999 : 1.008);
        s.excluded.push_back(
            o ? std::vector<long long>{i + 2, i + 3}
              : (i % 3 == 1 ? std::vector<long long>{i + 2} : std::vector<long long>{}));
        if (o)
            masked.insert(masked.end(), {i + 1, i + 2, 1, i + 1, i + 3, 1, i + 2, i + 3, 2});
    }
    s.xyz = w.xyz;
    s.box = {w.box, w.box, w.box};
    s.extra = vdw_sections(w, masked);
    const std::string cntrl = "imin=1, maxcyc=1, ntb=1, cut=9.0, ntpr=1, iamoeba=1, ntf=2, ntc=1";
    ASSERT_EQ(
        run_amoeba(s, cntrl, " &amoeba do_vdw_taper=0, do_vdw_longrange=0, ee_dsum_cut=9.5 /\n"), 0)
        << log();
    EXPECT_NEAR(reported("VDWAALS ="), w.energy, 1e-4) << log();
    EXPECT_NEAR(reported("1-4 VDW ="), 0.0, 1e-4) << log();
    EXPECT_NE(log().find("     Cutoff=    9.500"), std::string::npos) << log();
    // A masked pair the topology does not exclude is refused.
    s.excluded[0] = {2};
    EXPECT_EQ(run_amoeba(s, cntrl), 1);
    EXPECT_NE(stderr_.find("entry 2: atoms 1 and 3 are not an excluded pair of the topology"),
              std::string::npos)
        << stderr_;
}

// The dipeptide's van der Waals term with its masked pairs (the pairs the peer excludes, weight
// 0) against the peer's without cut-off, from the first step of a dynamics run: the energy record
// and the force frame. Its multipoles and polarizabilities are zero (the masked-pair multipole
// kernels run and add nothing, no dipole is solved), the cell is wider than the molecule plus the
// cut-off, and the taper and the long-range correction are off.
TEST_F(Amoeba_program, DipeptideMaskedVanDerWaalsAsThePeer) {
    const auto w = kestro::testing::read_vdw_water("ala2.vdw");
    auto s = kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"), true);
    ASSERT_EQ(s.natom(), w.natom());
    ASSERT_FALSE(w.excluded.empty());
    std::fill(s.multipoles.local.begin(), s.multipoles.local.end(), 0.0);
    s.xyz = w.xyz;
    s.box = {40.0, 40.0, 40.0};
    s.excluded.assign(static_cast<std::size_t>(s.natom()), {});
    std::vector<long long> masked;
    for (const auto& [i, j] : w.excluded) {
        s.excluded[static_cast<std::size_t>(i - 1)].push_back(j);
        masked.insert(masked.end(), {i, j, 1});
    }
    s.extra = vdw_sections(w, masked);
    s.extra.push_back(
        {"AMOEBA_POLARIZABILITY_NUM_LIST", "(10I8)", kestro::testing::int_lines({s.natom()})});
    s.extra.push_back({"AMOEBA_POLARIZABILITY_LIST", "(5E16.8)",
                       kestro::testing::real_lines(std::vector<double>(s.natom(), 0.0))});
    const std::string cntrl = "imin=0, nstlim=1, dt=0.0001, tempi=0.0, ntt=0, ntb=1, cut=12.0, "
                              "ntpr=1, ntwe=1, ntwf=1, ioutfm=1, iamoeba=1, ntf=2, ntc=1";
    ASSERT_EQ(run_amoeba(s, cntrl,
                         " &amoeba do_amoeba_valence=0, do_recip=0, do_vdw_taper=0,\n"
                         " do_vdw_longrange=0, ee_dsum_cut=12.0 /\n",
                         {"-e", "md.en", "-frc", "md.frc"}),
              0)
        << log();
    const auto records = kestro::testing::energy_records(dir_ + "/md.en");
    ASSERT_FALSE(records.empty()) << log();
    const double vdw = records[0].at(6).at(2) + records[0].at(8).at(0);
    EXPECT_NEAR(vdw, w.energy, 1e-8 * std::abs(w.energy)) << log();
    EXPECT_EQ(records[0].at(6).at(3), 0.0); // no electrostatics from zero multipoles
    const auto frames = kestro::testing::netcdf_frames(dir_ + "/md.frc", "forces", s.natom());
    ASSERT_EQ(frames.size(), 1u);
    double largest = 0;
    for (const double f : w.forces)
        largest = std::max(largest, std::abs(f));
    for (int k = 0; k < 3 * s.natom(); ++k)
        EXPECT_NEAR(frames[0][k], w.forces[k], 1e-7 * largest) << "atom " << k / 3 + 1;
}

// Water systems and the dipeptide (its masked pairs weighted as the peer weighs them) in cubic
// cells with the whole AMOEBA electrostatics (reciprocal, real-space, masked and self parts,
// mutual dipoles to 1e-8 D) against the peer's multipole force with particle-mesh Ewald on the
// same coefficient, grid, order and cut-off (the peer's B-spline moduli carry the optimal
// influence factor: opt_infl 1), from the first step of a dynamics run: EELEC plus EPOLAR of the
// energy file, and the force frame (each set's mean removed) to 1e-4 of the largest component.
TEST_F(Amoeba_program, ElectrostaticsInABoxAsThePeer) {
    for (const char* name : {"water2.pme", "water8.pme", "water64.pme", "ala2.pme"}) {
        SCOPED_TRACE(name);
        const auto peer = kestro::testing::read_peer_pme(name);
        auto s = kestro::testing::peer_pme_system(peer, "ala2.params");
        const std::string cntrl = "imin=0, nstlim=1, dt=0.0001, tempi=0.0, ntt=0, ntb=1, cut=9.0, "
                                  "ntpr=1, ntwe=1, ntwf=1, ioutfm=1, iamoeba=1, ntf=2, ntc=1";
        const std::string grid = std::to_string(peer.grid);
        std::ostringstream groups;
        groups << " &ewald nfft1=" << grid << ", nfft2=" << grid << ", nfft3=" << grid
               << ", order=" << peer.order << ", ew_coeff=" << peer.beta << ", opt_infl=1 /\n"
               << " &amoeba do_amoeba_valence=0, do_vdw=0, ee_dsum_cut=" << peer.cut
               << ", ee_damped_cut=" << peer.cut
               << ",\n dipole_scf_tol=1e-8, dipole_scf_iter_max=1000 /\n";
        ASSERT_EQ(run_amoeba(s, cntrl, groups.str(), {"-e", "md.en", "-frc", "md.frc"}), 0)
            << log();
        const auto records = kestro::testing::energy_records(dir_ + "/md.en");
        ASSERT_FALSE(records.empty()) << log();
        const double e = records[0].at(6).at(3) + records[0].at(8).at(3);
        EXPECT_NEAR(e, peer.energy, 1e-5 * std::abs(peer.energy)) << log();
        const auto frames = kestro::testing::netcdf_frames(dir_ + "/md.frc", "forces", s.natom());
        ASSERT_EQ(frames.size(), 1u);
        std::vector<double> mine = frames[0], want = peer.forces;
        kestro::testing::remove_mean_force(mine);
        kestro::testing::remove_mean_force(want);
        double largest = 0;
        for (const double f : want)
            largest = std::max(largest, std::abs(f));
        for (int k = 0; k < 3 * s.natom(); ++k)
            EXPECT_NEAR(mine[k], want[k], 1e-4 * largest) << "atom " << k / 3 + 1;
    }
}

// The dipeptide with every valence term of the peer's parameters and no nonbonded terms: bond
// as BOND; Urey-Bradley, bends and stretch-bend as ANGLE; the four torsion terms as DIHED.
TEST_F(Amoeba_program, DipeptideValenceEnergiesFiledByTerm) {
    const auto s = kestro::testing::read_amoeba_params(kestro::testing::peer_file("ala2.params"));
    ASSERT_EQ(run_amoeba(s, min1, " &amoeba do_amoeba_nonbond=0 /\n"), 0) << log();
    const auto peer = kestro::testing::read_peer(kestro::testing::peer_file("ala2.peer"));
    const auto& e = peer.energy;
    EXPECT_NE(log().find("ntf     =       8"), std::string::npos) << log();
    EXPECT_NEAR(reported(" BOND    ="), e.at("AmoebaBond"), 1e-4) << log();
    EXPECT_NEAR(reported("ANGLE   ="),
                e.at("AmoebaAngle") + e.at("AmoebaInPlaneAngle") + e.at("AmoebaOutOfPlaneBend") +
                    e.at("AmoebaStretchBend"),
                1e-4)
        << log();
    EXPECT_NEAR(reported("DIHED      ="),
                e.at("PeriodicTorsionForce") + e.at("AmoebaPiTorsion") +
                    e.at("AmoebaTorsionTorsionForce"),
                1e-4)
        << log();
}

// A pGM run reads its topology and runs its force call.
TEST_F(Amoeba_program, PolarizableGaussianSetUp) {
    const kestro::testing::Pgm_molecule w = kestro::testing::pgm_water();
    auto s = kestro::testing::pgm_system(w, kestro::testing::pgm_sections(w));
    s.box = {30.0, 30.0, 30.0};
    EXPECT_EQ(run_amoeba(s, "imin=1, maxcyc=1, ntb=1, cut=8.0, ipgm=1",
                         " &pol_gauss /\n &ewald order=6 /\n"),
              0)
        << log();
    EXPECT_LT(reported("EEL     ="), -1.0) << log();
    s.extra.erase(s.extra.begin());
    EXPECT_EQ(run_amoeba(s, "imin=1, maxcyc=1, ntb=1, cut=8.0, ipgm=1", " &pol_gauss /\n"), 1);
    EXPECT_NE(stderr_.find("NOT an POL_GAUSS style prmtop, but pgm IS set to one"),
              std::string::npos)
        << stderr_;
}

// With the run log in a file, a stop's message reaches the terminal: each case's lines on
// standard error, once, without the option text echoed before them; no log is written.
TEST_F(Program, StopsRepeatTheirMessageOnStandardError) {
    const std::string group = "t\n &cntrl\n imin=1, maxcyc=1, igb=6, cut=999.0, ";
    const struct {
        const char* name;
        std::string mdin;
        std::string topology;
        std::vector<std::string> lines;
    } cases[] = {
        {"misspelt key",
         group + "maxcyk=5,\n /\n",
         "",
         {" error in reading namelist cntrl", "&cntrl: unknown key 'maxcyk' (line 2 of the group"}},
        {"value of the wrong type",
         group + "ntpr=abc,\n /\n",
         "",
         {" error in reading namelist cntrl", "&cntrl: bad integer value 'abc' for key 'ntpr'"}},
        {"value out of range",
         group + "ntc=5, ntf=9,\n /\n",
         "",
         {" error in reading namelist cntrl", "&cntrl: ntc = 5 must be 1, 2 or 3 (line 2 of the "}},
        {"values the checks refuse together",
         group + "alpb=1, iwrap=1,\n /\n",
         "",
         {"  IGB (  6) must be 1,2,5, or 7 if ALPB > 0.",
          "  Error: IWRAP > 0 cannot be used without a periodic box.", " *** input error(s)"}},
        {"missing topology",
         group + "\n /\n",
         "nope.top",
         {"  Error opening unit    8: File \"nope.top\" is missing or unreadable"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = files(c.mdin);
        if (!c.topology.empty())
            args[6] = c.topology;
        EXPECT_EQ(run(args), 1) << c.name;
        for (const std::string& line : c.lines) {
            const std::size_t at = stderr_.find(line);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << stderr_;
            EXPECT_EQ(stderr_.find(line, at + 1), std::string::npos) << c.name << ": twice";
        }
        EXPECT_FALSE(log_written()) << c.name;
        EXPECT_EQ(stderr_.find("Here is the input file"), std::string::npos) << c.name << "\n"
                                                                             << stderr_;
        EXPECT_EQ(stderr_.find("| Flags"), std::string::npos) << c.name << "\n" << stderr_;
    }
}

// A QM job of the whole system (&extpot) whose keyword line asks for more threads than the
// machine can start stops the run with the QM engine's reason, where the threads would not
// start.
TEST_F(Program, ExternalQmJobWithMoreThreadsThanTheMachineRunsStops) {
    EXPECT_EQ(run(files("t\n &cntrl\n imin=1, maxcyc=1, ncyc=1, igb=6, cut=999.0, ntb=0, "
                        "iextpot=1,\n /\n &extpot\n extprog='zarku', "
                        "keywords='HF BASIS=STO-3G THREADS=1000000',\n /\n")),
              1)
        << stderr_;
    EXPECT_NE(stderr_.find("| Error: THREADS=1000000 is more threads than this machine runs: at "
                           "most "),
              std::string::npos)
        << stderr_;
}

// A whole-system QM job whose keyword line asks for no gradient gets it: a minimisation and a
// dynamics run report what the same job with GRADIENT reports, step by step (without it the QM
// forces were zero and the minimisation's first RMS a fraction of the true one).
TEST_F(Program, ExternalQmJobWithoutGradientGetsIt) {
    ::setenv("ZARKU_BASIS", (std::string(KESTRO_TEST_DATA) + "/basis").c_str(), 1);
    struct Case {
        const char* name;
        std::string cntrl;
        std::vector<std::string> labels; // the report lines compared
    };
    const Case cases[] = {
        {"minimisation", "imin=1, maxcyc=2, ncyc=1", {"      1  ", "      2  "}},
        {"dynamics",
         "imin=0, nstlim=2, dt=0.0005, tempi=0.0, ntt=0",
         {" NSTEP =        1", " NSTEP =        2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string logs[2];
        for (const int asked : {0, 1}) {
            const std::string keywords =
                std::string("HF BASIS=STO-3G CHARGE=0 MULT=1") + (asked ? " GRADIENT" : "");
            ASSERT_EQ(run(files("t\n &cntrl\n " + c.cntrl +
                                ", igb=6, cut=999.0, ntb=0, ntpr=1, iextpot=1,\n /\n &extpot\n "
                                "extprog='zarku', keywords='" +
                                keywords + "',\n /\n")),
                      0)
                << stderr_ << log();
            logs[asked] = log();
        }
        EXPECT_NE(logs[0].find("| &extpot keywords ask for no gradient: GRADIENT is added to the "
                               "QM job, as the forces need it"),
                  std::string::npos);
        EXPECT_EQ(logs[1].find("ask for no gradient"), std::string::npos);
        for (const std::string& label : c.labels) {
            const auto line = [&](const std::string& text) {
                const std::size_t at = text.find(label);
                // Up to the block's end or the run's wall-time lines, which differ run to run.
                const std::size_t end =
                    std::min(text.find("\n ---", at), text.find("\n| Run time", at));
                return at == std::string::npos ? std::string("(none)") : text.substr(at, end - at);
            };
            EXPECT_NE(line(logs[1]), "(none)") << label;
            EXPECT_EQ(line(logs[0]), line(logs[1])) << label;
        }
    }
    ::unsetenv("ZARKU_BASIS");
}

} // namespace

namespace {

// The number after "label =" in the run log's report of step `step`.
double reported(const std::string& log, int step, const std::string& label) {
    const std::size_t block = log.find(ffmt::format("(a,i9)", {" NSTEP =", step}));
    if (block == std::string::npos)
        return std::nan("");
    const std::size_t at = log.find(label, block);
    return std::stod(log.substr(log.find('=', at) + 1, 16));
}

TEST_F(Program, BoostedAndScaledDynamicsLogTheFrameStepsForceCall) {
    std::vector<std::string> args =
        files("t\n &cntrl\n imin=0, nstlim=100, dt=0.001, ntc=1, igb=6, cut=999.0, ntb=0,\n"
              " ntpr=10, ntwx=10, ntt=0, tempi=0.0,\n"
              " iamd=3, ethreshp=-10.0, alphap=4.0, ethreshd=15.0, alphad=3.0,\n"
              " scaledmd=1, scaledmd_lambda=0.5,\n /\n");
    ASSERT_EQ(run(args), 0) << log() << stdout_;
    const std::vector<std::string> amd = kestro::testing::lines_of(slurp(dir_ + "/amd.log"));
    const std::vector<std::string> scaled =
        kestro::testing::lines_of(slurp(dir_ + "/scaledMD.log"));
    ASSERT_EQ(amd.size(), 13u);
    ASSERT_EQ(scaled.size(), 12u);
    EXPECT_EQ(amd[0], "# Accelerated Molecular Dynamics log file");
    EXPECT_EQ(scaled[0], "# Accelerated Molecular Dynamics log file");
    const std::string text = log();
    for (int r = 0; r < 10; ++r) {
        const int step = 10 * (r + 1);
        SCOPED_TRACE(step);
        const std::string& a = amd[3 + r];
        const std::string& s = scaled[2 + r];
        EXPECT_EQ(a.size(), 154u);
        EXPECT_EQ(s.size(), 110u);
        std::istringstream ar(a), sr(s);
        int ntwx = 0, nstep = 0, ntwx2 = 0, nstep2 = 0;
        double v, ed, wp, wd, bp, bd, unscaled, lambda, energy, weight;
        ar >> ntwx >> nstep >> v >> ed >> wp >> wd >> bp >> bd;
        sr >> ntwx2 >> nstep2 >> unscaled >> lambda >> energy >> weight;
        EXPECT_EQ(ntwx, 10);
        EXPECT_EQ(nstep, step);
        EXPECT_EQ(nstep2, step);
        // Both boosts act (the thresholds lie above the energies), so both weights are below 1.
        EXPECT_GT(bp, 0);
        EXPECT_GT(bd, 0);
        EXPECT_LT(wp, 1);
        EXPECT_LT(wd, 1);
        // One force call: the scaled log's energy is the boosted total of the record, and the
        // step's report shows its scaled total, dihedral energy and boost.
        EXPECT_NEAR(unscaled, v + bp + bd, 1e-9);
        EXPECT_NEAR(energy, 0.5 * unscaled, 1e-9);
        EXPECT_NEAR(weight, -0.5 * unscaled, 1e-9);
        EXPECT_NEAR(reported(text, step, "EPtot"), energy, 1e-4);
        EXPECT_NEAR(reported(text, step, "DIHED"), ed, 1e-4);
        EXPECT_NEAR(reported(text, step, "EAMD_BOOST"), bp + bd, 1e-4);
    }
}

} // namespace

namespace {

// The numbers of every "LIE:" line of a run log: E_ee, E_vdw, surface.
std::vector<std::array<double, 3>> lie_lines(const std::string& log) {
    std::vector<std::array<double, 3>> rows;
    for (const std::string& line : kestro::testing::lines_of(log)) {
        if (!line.starts_with("LIE: EE "))
            continue;
        std::array<double, 3> r{};
        std::istringstream(line.substr(8, 12)) >> r[0];
        std::istringstream(line.substr(25, 12)) >> r[1];
        std::istringstream(line.substr(43, 12)) >> r[2];
        rows.push_back(r);
    }
    return rows;
}

class Linear_response_program : public Program {
protected:
    int run_water(const std::string& cntrl) {
        std::vector<std::string> args =
            files("t\n &cntrl\n imin=0, dt=0.0005, ntc=1, ntf=1, ntb=1, cut=8.0, ntt=0,\n"
                  " tempi=0.0, ntpr=1, ntwx=0, ilrt=1, " +
                  cntrl + "\n /\n");
        args[6] = kestro::testing::topology_of("ala2_water");
        args[8] = kestro::testing::system_dir("ala2_water") + "/system.crd";
        return run(args);
    }
};

// Every force call evaluates with lrt_interval 1, every 50th with 50, and the evaluations leave
// the trajectory alone. The first call's interaction energies equal the test's own: the
// electrostatic one through the Ewald call with the charges split by hand, the van der Waals one
// from a pair sum over solute-solvent pairs within the cut-off plus their share of the
// long-range correction.
TEST_F(Linear_response_program, InteractionEnergiesOfTheDipeptideInWater) {
    ASSERT_EQ(run_water("nstlim=100, lrt_interval=1, lrtmask=':1-3',"), 0) << log();
    const std::string every = log();
    EXPECT_NE(every.find("Setting up LRT calculation\n \n     LRT Mask :1-3 matches    22 atoms\n"),
              std::string::npos)
        << every;
    const auto all = lie_lines(every);
    ASSERT_GE(all.size(), 100u) << every;
    const std::size_t report = every.find(" Final LIE Evaluation:\nEvals: ");
    ASSERT_NE(report, std::string::npos);
    EXPECT_EQ(std::stoi(every.substr(report + 30, 8)), static_cast<int>(all.size()));

    ASSERT_EQ(run_water("nstlim=100, lrt_interval=50, lrtmask=':1-3',"), 0) << log();
    const auto fiftieth = lie_lines(log());
    ASSERT_EQ(fiftieth.size(), all.size() / 50);
    for (std::size_t k = 0; k < fiftieth.size(); ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(fiftieth[k][c], all[50 * (k + 1) - 1][c]) << k << " " << c;
    EXPECT_EQ(reported(log(), 100, "EPtot"), reported(every, 100, "EPtot"));

    // The first call, on the input coordinates.
    std::vector<double> x;
    const auto set = kestro::testing::setup_ala2_water(x);
    ASSERT_EQ(set.ierr, 0) << set.out << set.err;
    namespace mm = memory_module;
    const int natom = mm::memory.natom;
    ASSERT_EQ(natom, 2218);
    kestro::testing::energy(natom); // builds the pair list
    const int solute = mm::residue_pointer(4) - 1;
    ASSERT_EQ(solute, 22);
    std::vector<double> q(mm::charge.data(), mm::charge.data() + natom), environment = q, alone = q;
    std::fill_n(environment.begin(), solute, 0.0);
    std::fill(alone.begin() + solute, alone.end(), 0.0);
    const auto electrostatic = [&](const std::vector<double>& charge) {
        std::vector<double> crd(mm::coordinate.data(), mm::coordinate.data() + 3 * natom);
        std::vector<double> f(3 * natom);
        double e = 0, polar = 0, error = 0;
        ewald::ewald_self_reset(); // the self term would keep the sums of the first charges
        ewald::ewald_force(crd.data(), natom, mm::atom_type_index.data(),
                           mm::nonbonded_parm_index.data(), charge.data(), parms::cn1.data(),
                           parms::cn2.data(), e, polar, f.data(), mm::x.data(), mm::ix.data(),
                           mm::polarizability.data(), error, 0);
        return e;
    };
    const double e_ee =
        0.5 * (electrostatic(q) - electrostatic(environment) - electrostatic(alone));

    const int ntypes = mm::memory.ntypes;
    const auto pair = [&](int i, int j) {
        return mm::nonbonded_parm_index(ntypes * (mm::atom_type_index(i) - 1) +
                                        mm::atom_type_index(j));
    };
    const double side = kestro::testing::restart_box("ala2_water")[0], cut = 8.0;
    double e_vdw = 0, dispersion = 0;
    for (int i = 1; i <= solute; ++i)
        for (int j = solute + 1; j <= natom; ++j) {
            const int p = pair(i, j);
            dispersion += parms::cn2(p);
            double r2 = 0;
            for (int a = 0; a < 3; ++a) {
                double d = x[3 * (i - 1) + a] - x[3 * (j - 1) + a];
                d -= side * std::round(d / side);
                r2 += d * d;
            }
            if (r2 >= cut * cut)
                continue;
            const double r6 = r2 * r2 * r2;
            e_vdw += parms::cn1(p) / (r6 * r6) - parms::cn2(p) / r6;
        }
    // Both orders of the type pairs.
    e_vdw -= 2.0 * dispersion * 2.0 * M_PI / (3.0 * side * side * side * cut * cut * cut);
    ext_kestro_cleanup_();
    EXPECT_NEAR(all[0][0], e_ee, 2e-4);
    EXPECT_NEAR(all[0][1], e_vdw, 2e-4);
    // The buried parts of the dipeptide's spheres leave a surface.
    EXPECT_GT(all[0][2], 100.0);
}

// A solute that shares atom types with its environment is refused at set-up; a run without an
// evaluation reports its count and no means.
TEST_F(Linear_response_program, SharedTypesStopAndNoEvaluationReportsTheCount) {
    EXPECT_EQ(run_water("nstlim=1, lrtmask=':2',"), 1);
    EXPECT_NE(stderr_.find("an atom type occurs both in solvent and solute"), std::string::npos)
        << stderr_;
    ASSERT_EQ(run_water("nstlim=2, lrt_interval=50, lrtmask=':1-3',"), 0) << log();
    EXPECT_TRUE(lie_lines(log()).empty());
    EXPECT_NE(log().find(" Final LIE Evaluation:\nEvals:        0\n"), std::string::npos) << log();
}

} // namespace

namespace {

// The words "key=value" of the test library's log lines, one map per line, with the call's name
// under "call".
using Record = std::map<std::string, std::string>;
std::vector<Record> library_calls(const std::string& path) {
    std::vector<Record> calls;
    for (const std::string& line : kestro::testing::lines_of(slurp(path))) {
        std::istringstream words(line);
        Record r;
        words >> r["call"];
        std::string w;
        while (words >> w) {
            const std::size_t eq = w.find('=');
            r[w.substr(0, eq)] = eq == std::string::npos ? "" : w.substr(eq + 1);
        }
        calls.push_back(r);
    }
    return calls;
}

std::array<double, 3> triple(const std::string& text) {
    std::array<double, 3> v{};
    std::istringstream in(text);
    char comma = 0;
    in >> v[0] >> comma >> v[1] >> comma >> v[2];
    return v;
}

class Library_program : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        setenv("ZUND_LIBRARY", ZUND_TEST_LIBRARY, 1);
    }
    void TearDown() override {
        unsetenv("ZUND_LIBRARY");
        Program::TearDown();
    }
    int run_with(const std::string& settings, const std::string& cntrl = "ntc=1, igb=6,") {
        std::ofstream(dir_ + "/zund.param") << settings;
        return run(files("t\n &cntrl\n imin=0, nstlim=4, dt=0.001, cut=999.0, ntb=0,\n"
                         " ntt=0, temp0=300.0, tempi=0.0, ntpr=1, zund_do_calc=1, " +
                         cntrl +
                         "\n /\n &zund_cntrl\n zund_paramfile='zund.param', "
                         "zund_logfile='calls.log',\n /\n"));
    }
    std::vector<Record> calls() const { return library_calls(dir_ + "/calls.log"); }
    static constexpr int atom = 5; // the restrained atom
};

// One set-up call with the system and the engine's constants, then per step an attempt and a
// force call in that order; a kept move and the library's forces are what the leap-frog step
// integrates: x(n+1) = x'(n) + dt v(n+1/2) and v(n+1/2) = v(n-1/2) + dt f'(n) / m, with x' and f'
// as the library left them.
TEST_F(Library_program, CallsInOrderAndTheirResultsReachTheIntegration) {
    const std::vector<double> x0 = kestro::testing::restart_coordinates("ala2_gas");
    const double* r = x0.data() + 3 * (atom - 1);
    std::ostringstream settings;
    settings.precision(17);
    settings << "lambda 0.5\nrestraint " << atom << " 20.0 " << r[0] + 1.0 << " " << r[1] << " "
             << r[2] << "\nmove 2 0.01 7\n";
    ASSERT_EQ(run_with(settings.str()), 0) << log();
    EXPECT_NE(log().find("| INFO:    Found an \"zund_cntrl\" namelist\n"), std::string::npos);
    const std::vector<Record> c = calls();
    ASSERT_EQ(c.size(), 9u) << slurp(dir_ + "/calls.log");
    EXPECT_EQ(c[0].at("call"), "init");
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[1 + 2 * k].at("call"), "mcattempt") << k;
        EXPECT_EQ(c[2 + 2 * k].at("call"), "forces") << k;
        EXPECT_EQ(c[2 + 2 * k].at("step"), std::to_string(k));
    }

    // The set-up's arguments against the same system set up through the library.
    const auto set = kestro::testing::setup_captured(
        kestro::testing::name_field(kestro::testing::topology_of("ala2_gas")), x0,
        kestro::testing::gas_input());
    ASSERT_EQ(set.ierr, 0) << set.out << set.err;
    namespace mm = memory_module;
    const int natom = mm::memory.natom, nres = mm::memory.nres;
    double charges = 0;
    long exclusions = 0;
    for (int i = 1; i <= natom; ++i) {
        charges += mm::charge(i);
        exclusions += mm::number_excluded_atoms(i);
    }
    const Record& init = c[0];
    const double beta = 1.0 / (2.0 * 0.000993595841300191 * 300.0);
    EXPECT_EQ(init.at("natom"), "22");
    EXPECT_EQ(init.at("nres"), std::to_string(nres));
    EXPECT_EQ(init.at("nmol"), "1");
    EXPECT_EQ(init.at("ipres_last"), std::to_string(natom + 1));
    EXPECT_EQ(init.at("nsp_first"), "22");
    EXPECT_EQ(std::stod(init.at("mass_first")), mm::mass(1));
    EXPECT_EQ(init.at("atom_first"), std::string(mm::atom_name(1).trimmed()));
    EXPECT_EQ(init.at("residue_last"), std::string(mm::residue_label(nres).trimmed()));
    EXPECT_EQ(init.at("ntypes"), std::to_string(mm::memory.ntypes));
    EXPECT_EQ(init.at("iac_last"), std::to_string(mm::atom_type_index(natom)));
    EXPECT_EQ(init.at("ico_first"), std::to_string(mm::nonbonded_parm_index(1)));
    EXPECT_NEAR(std::stod(init.at("charge_sum")), charges, 1e-9);
    EXPECT_EQ(std::stod(init.at("cn1_first")), parms::cn1(1));
    EXPECT_EQ(std::stod(init.at("cn2_first")), parms::cn2(1));
    EXPECT_EQ(init.at("exclusions"), std::to_string(exclusions));
    EXPECT_EQ(init.at("natex_first"), std::to_string(mm::excluded_atoms_list(1)));
    const double mass = std::stod(init.at("restrained_mass"));
    EXPECT_EQ(mass, mm::mass(atom));
    ext_kestro_cleanup_();
    EXPECT_EQ(std::stod(init.at("beta")), beta);
    EXPECT_EQ(triple(init.at("x_first")), (std::array<double, 3>{x0[0], x0[1], x0[2]}));
    EXPECT_EQ(init.at("constants"), "0,1,0");
    EXPECT_EQ(init.at("nstlim"), "4");
    EXPECT_EQ(init.at("paramfile"), "zund.param");
    EXPECT_EQ(init.at("logfile"), "calls.log");
    EXPECT_EQ(init.at("model_infile"), "");
    EXPECT_EQ(init.at("model_outfile"), "");
    EXPECT_EQ(init.at("lengths"), "4,4,11,10,1,1");
    EXPECT_EQ(init.at("saved_pme"), "0");
    EXPECT_EQ(init.at("saved_gb"), "0");

    const double dt = 0.001 * 20.455;
    int moves = 0;
    for (int k = 0; k + 1 < 4; ++k) {
        SCOPED_TRACE(k);
        const Record& attempt = c[1 + 2 * k];
        const Record& force = c[2 + 2 * k];
        const Record& next = c[3 + 2 * k];
        EXPECT_EQ(std::stod(force.at("beta")), beta);
        EXPECT_EQ(std::stod(force.at("zero")), 0.0);
        EXPECT_EQ(force.at("natom"), "22");
        EXPECT_NEAR(std::stod(force.at("epot")), reported(log(), k + 1, "EPtot"), 1e-4);
        const bool moved = attempt.count("moved") != 0 && attempt.at("moved") == "1";
        moves += moved ? 1 : 0;
        const auto x = triple(moved ? attempt.at("to") : attempt.at("x"));
        EXPECT_EQ(triple(force.at("x")), x);
        const auto f = triple(force.at("f")), f_after = triple(force.at("f_after"));
        const auto v = triple(attempt.at("v")), v_next = triple(next.at("v"));
        const auto x_next = triple(next.at("x"));
        for (int a = 0; a < 3; ++a) {
            // The restraint at lambda 0.5 pulls towards its centre.
            const double centre = r[a] + (a == 0 ? 1.0 : 0.0);
            EXPECT_NEAR(f_after[a] - f[a], -0.5 * 20.0 * (x[a] - centre), 1e-9);
            EXPECT_NEAR(v_next[a], v[a] + dt * f_after[a] / mass, 1e-9 * (1 + std::abs(v_next[a])));
            EXPECT_NEAR(x_next[a], x[a] + dt * v_next[a], 1e-9);
        }
    }
    EXPECT_GE(moves, 1);
}

// The library gets the run's cut-off also where no Ewald set-up holds one: in vacuum and under
// generalized Born.
TEST_F(Library_program, SetUpTakesTheCutoffOfANonPeriodicRun) {
    for (const char* model : {"igb=6,", "igb=1,"}) {
        SCOPED_TRACE(model);
        ASSERT_EQ(run_with("", std::string("ntc=1, ") + model), 0) << log();
        const std::vector<Record> c = calls();
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0].at("call"), "init");
        EXPECT_EQ(std::stod(c[0].at("cut")), 999.0);
    }
}

// Stops: the library's NaN force or an unknown saved solvent model after the call (naming it);
// ntc 2 before any call; no library named. A saved model that is known is restored and cleared.
TEST_F(Library_program, StopsAfterTheCallThatLeftBadValues) {
    ASSERT_EQ(run_with("save_gb 1 6\n"), 0) << log();
    const std::vector<Record> c = calls();
    ASSERT_EQ(c.size(), 9u);
    EXPECT_EQ(c[3].at("saved_gb"), "0"); // the attempt of step 1, before the library sets it
    EXPECT_EQ(c[5].at("saved_gb"), "0"); // restored and cleared after step 1

    const struct {
        const char* settings;
        const char* message;
        std::size_t calls;
    } cases[] = {
        {"nan_force 2\n",
         "| ERROR:   the free-energy library call c_zund_forces_ left a non-finite force of atom 1",
         7},
        {"save_gb 1 99\n",
         "| ERROR:   the free-energy library saved igb = 99, which is not a solvent model", 5},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(run_with(k.settings), 1) << k.settings;
        EXPECT_NE(log().find(k.message), std::string::npos) << log();
        EXPECT_EQ(calls().size(), k.calls) << k.settings;
    }

    std::filesystem::remove(dir_ + "/calls.log");
    EXPECT_EQ(run_with("", "ntc=2, igb=6,"), 1);
    EXPECT_NE(log().find("zund_do_calc"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/calls.log"));

    unsetenv("ZUND_LIBRARY");
    EXPECT_EQ(run_with(""), 1);
    EXPECT_NE(log().find("environment variable ZUND_LIBRARY, which is not set"), std::string::npos)
        << log();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/calls.log"));
}

} // namespace
