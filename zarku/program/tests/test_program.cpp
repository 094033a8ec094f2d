// The zarku program as a user runs it: a job file by any path, the report beside it, the exit
// status and standard error telling success from failure, and the basis sets found with or
// without ZARKU_BASIS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Runs the program (or `program` in its place) in `cwd` with ZARKU_BASIS set to `basis` (unset
// without one).
Outcome zarku(const fs::path& cwd, std::vector<std::string> args,
              const std::optional<std::string>& basis = std::nullopt,
              const std::string& program = ZARKU_PROGRAM) {
    const char* old = std::getenv("ZARKU_BASIS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    if (basis)
        ::setenv("ZARKU_BASIS", basis->c_str(), 1);
    else
        ::unsetenv("ZARKU_BASIS");
    pr::Command c;
    c.argv = {program};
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
    // A folder in the place of the earlier report's backup.
    write_file(dir / "aside.in", "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water);
    write_file(dir / "aside.out", "an earlier report\n");
    write_file(dir / "aside.out~" / "kept", "the user's file\n");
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
        {"a report that cannot be moved aside",
         {"aside.in"},
         1,
         "",
         "| Error: Failed to overwrite file. \"aside.out\" cannot be moved aside to "
         "\"aside.out~\": Is a directory\n"},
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

// One job file per row, each in a folder of its own: the run's status, a text on standard
// error, and a text of the report it names.
TEST(ZarkuProgram, JobLinesAreReadAsWrittenOrRefusedNamingWhatIsWrong) {
    const std::string card = "HF BASIS=STO-3G CHARGE=0 MULT=1";
    const auto crlf = [](std::string text) {
        std::string out;
        for (const char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string hydrogens = "H 0 0 0\nH 0 0 5\nH 0 0 6\n";
    const std::string threads_limit = " is more threads than this machine runs: at most ";
    struct Case {
        const char* name;
        const char* job;
        std::string text;
        int status;
        std::string on_stderr; // empty: nothing on standard error
        const char* report;
        std::string in_report;
        std::vector<std::pair<std::string, std::string>> beside = {}; // other files, by name
    };
    const std::vector<Case> cases = {
        {"dotted job name keeps all but its last extension", "water.v2.in", card + "\n\n" + water,
         0, "", "water.v2.out", "| OUTPUT FILE:    water.v2.out\n"},
        {"basis given twice", "twice.in",
         "HF BASIS=STO-3G CHARGE=0 BASIS=6-31G* MULT=1\n\n" + water, 1,
         "| Error: Keyword BASIS is given twice on the keyword line (BASIS=STO-3G and "
         "BASIS=6-31G*); keep one.\n",
         "twice.out", ""},
        {"multiplicity given twice", "mult.in", card + " MULT=3\n\n" + water, 1,
         "| Error: Keyword MULT is given twice on the keyword line (MULT=1 and MULT=3); keep "
         "one.\n",
         "mult.out", ""},
        {"empty basis before the next keyword", "empty.in", "HF BASIS= CHARGE=0 MULT=1\n\n" + water,
         1,
         "| Error: Keyword BASIS has an empty value: BASIS= is followed by the keyword "
         "CHARGE=0.\n",
         "empty.out", ""},
        {"empty basis at the line end", "end.in", "HF CHARGE=0 MULT=1 BASIS=\n\n" + water, 1,
         "| Error: Keyword BASIS has an empty value (BASIS=).\n", "end.out", ""},
        {"multiplicity not whole", "half.in", "HF BASIS=STO-3G CHARGE=0 MULT=2.5\n\n" + water, 1,
         "| Error: Keyword MULT needs a whole number, not 2.5.\n", "half.out", ""},
        {"Windows line ends, MULT last", "crlfmult.in", crlf(card + "\n\n" + water + "\n"), 0, "",
         "crlfmult.out", " MULTIPLICITY                =    1\n"},
        {"Windows line ends, GRADIENT last", "crlf.in", crlf(card + " GRADIENT\n\n" + water + "\n"),
         0, "", "crlf.out", " GRADIENT CALCULATION\n"},
        {"element without basis functions, atom 2 of 4", "i2.in",
         "HF BASIS=6-31G* CHARGE=0 MULT=1\n\nH 0 0 0\nI 0 0 1.6\nH 0 0 5\nH 0 0 6\n", 1,
         "| Error: No basis functions for element I (atom 2) in basis file ", "i2.out", ""},
        {"element without basis functions, atom 4 of 4", "i4.in",
         "HF BASIS=6-31G* CHARGE=0 MULT=1\n\n" + hydrogens + "I 0 0 1.6\n", 1,
         "| Error: No basis functions for element I (atom 4) in basis file ", "i4.out", ""},
        {"no atoms", "none.in", card + "\n\n\n", 1,
         "| Error: The job file none.in has no atoms: after the keyword line and a blank line "
         "it needs one atom per line (element, x, y, z in Angstrom).\n",
         "none.out", ""},
        {"a coordinate of a million Angstrom", "far.in",
         card + "\n\nHE 1000000.0 0 -2.5\nHE 0 0 0\n", 0, "", "far.out",
         "    HE       1000000.0000          0.0000         -2.5000\n"},
        // Response eigenvalues beyond 1 in the z block: the series grows from its start.
        {"response series that cannot converge goes direct", "n2o.in",
         card + " FREQ HESSIAN\n\nN 0 0 -1.199\nN 0 0 -0.116\nO 0 0 1.061\n", 0, "", "n2o.out",
         " CPHF SERIES CANNOT CONVERGE IN 100 TERMS (STOPPED AT   8) FOR COORDINATE     3: "
         "DIRECT SOLVE\n"},
        {"job file without an extension", "water", card + "\n\n" + water, 0, "", "water.out",
         "| OUTPUT FILE:    water.out\n"},
        {"job file without an extension in a dotted folder", "run.d/job", card + "\n\n" + water, 0,
         "", "run.d/job.out", "| INPUT FILE :    job\n| OUTPUT FILE:    job.out\n"},
        {"a million threads", "million.in", card + " THREADS=1000000\n\n" + water, 1,
         "| Error: THREADS=1000000" + threads_limit, "million.out", ""},
        {"a million threads for a gradient", "grad.in",
         card + " GRADIENT THREADS=1000000\n\n" + water, 1,
         "| Error: THREADS=1000000" + threads_limit, "grad.out", ""},
        {"a thousand threads for B3LYP", "b3lyp.in",
         "B3LYP BASIS=STO-3G THREADS=1000 CHARGE=0 MULT=1\n\n" + water, 1,
         "| Error: THREADS=1000" + threads_limit, "b3lyp.out", ""},
        {"a million threads for MP2", "mp2.in",
         "MP2 BASIS=STO-3G THREADS=1000000 CHARGE=0 MULT=1\n\n" + water, 1,
         "| Error: THREADS=1000000" + threads_limit, "mp2.out", ""},
        {"two methods", "hfdft.in", "HF B3LYP BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water, 1,
         "| Error: The keyword line names two methods, HF and B3LYP; keep one (HF for "
         "Hartree-Fock, B3LYP for DFT).\n",
         "hfdft.out", ""},
        {"blank line inside the atom list", "gap.in",
         card + "\n\nO   0.0000000  -0.0757918   0.0\n\nH   0.8668118   0.6014358   0.0\n"
                "H  -0.8668118   0.6014358   0.0\n",
         1,
         "| Error: Line 5 of the job file gap.in (H   0.8668118   0.6014358   0.0) is an atom "
         "after the blank line 4 that ends the atom list; remove the blank line, or the atom.\n",
         "gap.out", ""},
        {"geometry from the PDB file",
         "pdb.in",
         card + " PDB\n",
         0,
         "",
         "pdb.out",
         " Total Atom Read from PDB=           3\n",
         {{"pdb.pdb", "REMARK   1 WATER\n"
                      "ATOM      1  O   HOH     1       0.000  -0.076   0.000\n"
                      "ATOM      2  H1  HOH     1       0.867   0.601   0.000\n"
                      "ATOM      3  H2  HOH     1      -0.867   0.601   0.000\nTER\nEND\n"}}},
        {"PDB record that does not read",
         "badpdb.in",
         card + " PDB\n",
         1,
         "| Error: Line 2 of PDB file badpdb.pdb: unreadable atom record (",
         "badpdb.out",
         "",
         {{"badpdb.pdb", "REMARK   1 WATER\n"
                         "ATOM      1  O   HOH     1       0.000  -0.07x   0.000\nTER\n"}}},
    };
    for (const Case& c : cases) {
        const fs::path dir = scratch("lines");
        write_file(dir / c.job, c.text);
        for (const auto& [name, text] : c.beside)
            write_file(dir / name, text);
        const Outcome r = zarku(dir, {c.job});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.on_stderr.empty())
            EXPECT_EQ(r.err, "") << c.name;
        else
            EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << c.name << ": " << r.err;
        const std::string report = read_file(dir / c.report);
        EXPECT_NE(report.find(c.in_report), std::string::npos) << c.name << ":\n" << report;
        EXPECT_EQ(read_file(dir / c.job), c.text) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(ends_normally(report)) << c.name;
            // No field of the echo (geometry, distances) too narrow for its value; the
            // report's banners are lines of stars behind "| ".
            std::istringstream lines(report);
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(line.rfind("| ", 0) == 0 || line.find("*****") == std::string::npos)
                    << c.name << ": " << line;
        }
        fs::remove_all(dir);
    }
}

// The " TOTAL ENERGY" line of a report; empty without one.
std::string energy_line(const std::string& report) {
    const auto at = report.find(" TOTAL ENERGY");
    return at == std::string::npos ? "" : report.substr(at, report.find('\n', at) - at);
}

// A tab ends a job-line value as a space does: the library pair before a tab runs both
// functionals, the energy of BLYP; MP2 with D3 is refused by name, not given HF's damping.
TEST(ZarkuProgram, TabsEndValuesAndMp2WithD3IsRefused) {
    const fs::path dir = scratch("tabs");
    write_file(dir / "tab.in", "LIBXC=GGA_X_B88,GGA_C_LYP\tBASIS=STO-3G\n\n" + water);
    write_file(dir / "blyp.in", "BLYP BASIS=STO-3G\n\n" + water);
    write_file(dir / "mp2.in", "MP2 BASIS=6-31G* D3\n\n" + water);
    ASSERT_EQ(zarku(dir, {"tab.in"}).status, 0);
    ASSERT_EQ(zarku(dir, {"blyp.in"}).status, 0);
    const std::string tab = energy_line(read_file(dir / "tab.out"));
    EXPECT_FALSE(tab.empty());
    EXPECT_EQ(tab, energy_line(read_file(dir / "blyp.out")));
    const Outcome r = zarku(dir, {"mp2.in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("MP2 with D3: the dispersion correction has damping parameters for HF "
                         "and the density functionals, none for MP2"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(energy_line(read_file(dir / "mp2.out")), "");
    fs::remove_all(dir);
}

// A PDB file's molecule is the job's: the same energy as the molecule written in the job file,
// the job file as it was and no other file beside it.
TEST(ZarkuProgram, PdbGeometryGivesTheEnergyOfTheSameMoleculeInTheJobFile) {
    const fs::path dir = scratch("pdb");
    const std::string card = "HF BASIS=STO-3G CHARGE=0 MULT=1";
    write_file(dir / "given.in", card + "\n\nO 0.000 -0.076 0.000\nH 0.867 0.601 0.000\n"
                                        "H -0.867 0.601 0.000\n");
    // Residue and atom names as a structure file writes them, the atoms shuffled.
    const std::string pdb = "HEADER    WATER\n"
                            "CRYST1   10.000   10.000   10.000  90.00  90.00  90.00 P 1\n"
                            "ATOM      1  H1  HOH A   1       0.867   0.601   0.000  1.00  0.00\n"
                            "ATOM      2  O   HOH A   1       0.000  -0.076   0.000  1.00  0.00\n"
                            "ATOM      3  H2  HOH A   1      -0.867   0.601   0.000  1.00  0.00\n"
                            "TER       4      HOH A   1\nEND\n";
    write_file(dir / "frompdb.pdb", pdb);
    write_file(dir / "frompdb.in", card + " PDB\n");
    const Outcome given = zarku(dir, {"given.in"});
    ASSERT_EQ(given.status, 0) << given.err;
    const Outcome from_pdb = zarku(dir, {"frompdb.in"});
    ASSERT_EQ(from_pdb.status, 0) << from_pdb.err;
    const std::string expected = energy_line(read_file(dir / "given.out"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(energy_line(read_file(dir / "frompdb.out")), expected);
    EXPECT_EQ(read_file(dir / "frompdb.in"), card + " PDB\n");
    EXPECT_EQ(read_file(dir / "frompdb.pdb"), pdb);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().stem() == "given" || e.path().stem() == "frompdb" ||
                    e.path().stem() == "zarku")
            << e.path();
    fs::remove_all(dir);
}

// Molecules whose arrays the process cannot hold end with what they need and what there is,
// status 1, under an address-space limit (ulimit -v) far below the machine's memory.
TEST(ZarkuProgram, MoleculesTooLargeForTheAddressSpaceSayWhatTheyNeed) {
    const fs::path dir = scratch("memory");
    const std::string limit = "1500000"; // KiB
    const auto limited = [&](const std::string& job) {
        return zarku(dir,
                     {"-c", "ulimit -v " + limit + " && exec \"$0\" \"$1\"", ZARKU_PROGRAM, job},
                     std::nullopt, "/bin/sh");
    };
    write_file(dir / "small.in", "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water);
    if (limited("small.in").status != 0)
        GTEST_SKIP() << "the program does not start in " << limit
                     << " KiB of address space (a sanitizer's reserve)";
    std::ostringstream helium, waters;
    for (int k = 0; k < 1000; ++k)
        helium << "He " << 3 * (k % 10) << " " << 3 * (k / 10 % 10) << " " << 3 * (k / 100) << "\n";
    for (int k = 0; k < 333; ++k) {
        const double x = 3.0 * (k % 8), y = 3.0 * (k / 8 % 8), z = 3.0 * (k / 64);
        waters << "O " << x << " " << y << " " << z << "\nH " << x + 0.757 << " " << y << " "
               << z + 0.587 << "\nH " << x - 0.757 << " " << y << " " << z + 0.587 << "\n";
    }
    struct Case {
        const char* name;
        const char* job;
        std::string atoms;
    };
    for (const Case& c : {Case{"1000 helium atoms", "helium.in", helium.str()},
                          Case{"333 waters", "waters.in", waters.str()}}) {
        write_file(dir / c.job, "HF BASIS=STO-3G\n\n" + c.atoms);
        const Outcome r = limited(c.job);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(" of memory; this machine has "), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(" (its address-space limit, ulimit -v)"), std::string::npos)
            << c.name << ": " << r.err;
    }
    fs::remove_all(dir);
}

// A job under an address-space limit (ulimit -v, KiB) with the given thread count, run in a
// child shell; the report and its lock beside the job.
Outcome limited_job(const fs::path& dir, const std::string& job, const std::string& kib,
                    const std::string& threads) {
    return zarku(
        dir,
        {"-c",
         "ulimit -v " + kib + " && OMP_NUM_THREADS=" + threads + " exec timeout 300 \"$0\" \"$1\"",
         ZARKU_PROGRAM, job},
        std::nullopt, "/bin/sh");
}

// The job under a memory budget of `bytes` (KESTRO_MEMORY_LIMIT), on one thread; its report
// is the one of this run.
Outcome budget_job(const fs::path& dir, const std::string& job, std::uint64_t bytes) {
    fs::remove(dir / fs::path(job).replace_extension(".out"));
    return zarku(dir,
                 {"-c",
                  "KESTRO_MEMORY_LIMIT=" + std::to_string(bytes) +
                      " OMP_NUM_THREADS=1 exec timeout 300 \"$0\" \"$1\"",
                  ZARKU_PROGRAM, job},
                 std::nullopt, "/bin/sh");
}

// Each job under a limit either runs to its end or stops with status 1 and the reason, in the
// report and on standard error, its lock released: no abort, no hang, no report that stops
// without a word.
void expect_run_or_reason(const fs::path& dir, const std::string& job, const Outcome& r,
                          const std::string& name) {
    const fs::path report = dir / fs::path(job).replace_extension(".out");
    const std::string text = read_file(report);
    EXPECT_FALSE(fs::exists(report.string() + ".lock")) << name;
    if (r.status == 0) {
        EXPECT_TRUE(ends_normally(text)) << name;
        return;
    }
    EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
    // Ran out, or refused by a check that names what did not fit.
    const auto says_why = [](const std::string& t) {
        return t.find("The job ran out of memory") != std::string::npos ||
               t.find(" of memory; this machine has ") != std::string::npos;
    };
    EXPECT_TRUE(says_why(r.err)) << name << ": " << r.err;
    EXPECT_NE(text.find("| Error: "), std::string::npos) << name << ": " << text;
    EXPECT_TRUE(says_why(text)) << name << ": " << text;
}

// Water HF/STO-3G on two threads: from 250 MB of address space up, it runs or says why not; at
// 400 MB it runs (the threads the job starts, and the BLAS buffers of its own callers, are what
// the check counts); so does B3LYP on two threads, whose quadrature calls the BLAS from both
// where there is room for their buffers and from fewer threads where there is not.
TEST(ZarkuProgram, JobsUnderAnAddressSpaceLimitRunOrSayWhy) {
    const fs::path dir = scratch("limits");
    write_file(dir / "water.in", "HF BASIS=STO-3G\n\n" + water);
    write_file(dir / "one.in", "HF BASIS=STO-3G THREADS=1\n\n" + water);
    write_file(dir / "dft.in", "B3LYP BASIS=STO-3G THREADS=2\n\n" + water);
    if (limited_job(dir, "water.in", "2000000", "1").status != 0)
        GTEST_SKIP() << "the program does not start in 2 GB of address space (a sanitizer's "
                        "reserve)";
    struct Case {
        const char* job;
        const char* kib;
        const char* threads;
    };
    for (const Case& c : {Case{"water.in", "256000", "2"}, Case{"water.in", "270000", "2"},
                          Case{"water.in", "300000", "2"}, Case{"water.in", "350000", "2"},
                          Case{"one.in", "270000", "2"}, Case{"dft.in", "300000", "1"},
                          Case{"dft.in", "358400", "1"}}) {
        const std::string name =
            std::string(c.job) + " at " + c.kib + " KiB, " + c.threads + " threads";
        const Outcome r = limited_job(dir, c.job, c.kib, c.threads);
        expect_run_or_reason(dir, c.job, r, name);
        // THREADS=1 does not stop the BLAS threads OMP_NUM_THREADS started as the program
        // loaded: a message that counts them names the setting that lowers them.
        if (std::string(c.job) == "one.in" && r.err.find("2 threads") != std::string::npos)
            EXPECT_NE(r.err.find("lower OMP_NUM_THREADS"), std::string::npos)
                << name << ": " << r.err;
    }
    EXPECT_EQ(limited_job(dir, "water.in", "409600", "2").status, 0) << "water at 400 MB";
    // Where the limit leaves no room for a second caller's BLAS buffer, the quadrature runs on
    // the threads that have room for one, to the same energy.
    const auto energy_line = [&] {
        const std::string text = read_file(dir / "dft.out");
        const auto at = text.find("TOTAL ENERGY");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    ASSERT_EQ(limited_job(dir, "dft.in", "4000000", "2").status, 0);
    const std::string free_energy = energy_line();
    ASSERT_FALSE(free_energy.empty());
    for (const char* kib : {"563200", "614400"}) {
        EXPECT_EQ(limited_job(dir, "dft.in", kib, "2").status, 0) << "B3LYP water at " << kib;
        EXPECT_EQ(energy_line(), free_energy) << kib;
    }
    fs::remove_all(dir);
}

// The two-electron gradient of eight waters, B3LYP/6-31G*, at 400 MB: it runs, or status 1 and
// the reason instead of an abort.
TEST(ZarkuProgram, GradientThatDoesNotFitEndsWithTheReason) {
    const fs::path dir = scratch("gradient_limit");
    std::ostringstream octamer;
    for (int k = 0; k < 8; ++k) {
        const double x = 3.0 * (k % 2), y = 3.0 * (k / 2 % 2), z = 3.0 * (k / 4);
        octamer << "O " << x << " " << y << " " << z << "\nH " << x + 0.757 << " " << y << " "
                << z + 0.587 << "\nH " << x - 0.757 << " " << y << " " << z + 0.587 << "\n";
    }
    write_file(dir / "octamer.in", "B3LYP BASIS=6-31G* GRADIENT\n\n" + octamer.str());
    const Outcome r = limited_job(dir, "octamer.in", "409600", "1");
    expect_run_or_reason(dir, "octamer.in", r, "eight waters at 400 MB");
    // Hartree-Fock under a memory budget the test sets: from a budget where the energy fits up,
    // the gradient is refused before its tables are made (its own message, after the energy),
    // until it runs. Where that band lies depends on what the program holds as it starts (its
    // libraries, the BLAS), so the budgets halve the range between one refused before the energy
    // and one that runs.
    write_file(dir / "hf.in", "HF BASIS=6-31G* GRADIENT\n\n" + octamer.str());
    std::uint64_t before_energy = 1'000'000, runs = 2'000'000'000;
    const Outcome whole = budget_job(dir, "hf.in", runs);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Outcome none = budget_job(dir, "hf.in", before_energy);
    expect_run_or_reason(dir, "hf.in", none, "HF on eight waters in 1 MB");
    ASSERT_EQ(read_file(dir / "hf.out").find("TOTAL ENERGY"), std::string::npos);
    bool refused_up_front = false;
    while (!refused_up_front && runs - before_energy > 250'000) {
        const std::uint64_t budget = before_energy + (runs - before_energy) / 2;
        const std::string name = "HF on eight waters in " + std::to_string(budget) + " bytes";
        const Outcome h = budget_job(dir, "hf.in", budget);
        expect_run_or_reason(dir, "hf.in", h, name);
        const bool energy = read_file(dir / "hf.out").find("TOTAL ENERGY") != std::string::npos;
        refused_up_front =
            h.err.find("The two-electron gradient (the expansions of ") != std::string::npos;
        if (refused_up_front)
            EXPECT_TRUE(energy) << name;
        else if (h.status == 0)
            runs = budget;
        else if (!energy)
            before_energy = budget;
        else {
            ADD_FAILURE() << name << ": refused after the energy by another check: " << h.err;
            break;
        }
    }
    EXPECT_TRUE(refused_up_front) << "no budget between " << before_energy << " and " << runs;
    fs::remove_all(dir);
}

// Two jobs whose names differ only before their last extension keep both reports.
TEST(ZarkuProgram, JobsNamedAlikeKeepTheirOwnReports) {
    const fs::path dir = scratch("alike");
    for (const char* job : {"water.v1.in", "water.v2.in"})
        write_file(dir / job, "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water);
    ASSERT_EQ(zarku(dir, {"water.v1.in"}).status, 0);
    ASSERT_EQ(zarku(dir, {"water.v2.in"}).status, 0);
    EXPECT_NE(read_file(dir / "water.v1.out").find("| INPUT FILE :    water.v1.in\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "water.v1.out~"));
    EXPECT_FALSE(fs::exists(dir / "water.out"));
    fs::remove_all(dir);
}

// Holds the lock a run takes on its outputs, as a running job would, with this process's pid;
// gives it up as a job that ends does, removing the lock file.
class Held_lock {
public:
    explicit Held_lock(const fs::path& lock) : lock_(lock) {
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        const std::string pid = std::to_string(::getpid()) + "\n";
        EXPECT_EQ(::write(fd_, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    }
    ~Held_lock() {
        ::unlink(lock_.c_str());
        ::close(fd_);
    }

private:
    fs::path lock_;
    int fd_ = -1;
};

// Outputs that are the job file (by name or through a link) or that another run holds are
// refused before anything is written: the job file and an earlier report stay as they were.
TEST(ZarkuProgram, OutputsThatWouldDestroyInputsAreRefusedBeforeAnythingIsWritten) {
    const std::string job_text = "HF BASIS=STO-3G CHARGE=0 MULT=1\n\n" + water;
    const std::string earlier = "an earlier report\n";
    enum Setup {
        job_named_as_output,
        backup_named_as_job,
        symlink,
        hard_link,
        output_link,
        locked,
        locked_response,
        socket_response
    };
    struct Case {
        const char* name;
        Setup setup;
        const char* job;
        std::string on_stderr;
    };
    const std::string pid = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {"job file named as its report", job_named_as_output, "water.out",
         "zarku: the report \"water.out\" is the same file as the job file \"water.out\"; the "
         "job is not run.\n"},
        {"job file named as the report moved aside", backup_named_as_job, "water.out~",
         "zarku: the report moved aside \"water.out~\" is the same file as the job file "
         "\"water.out~\"; the job is not run.\n"},
        {"report a symbolic link to the job file", symlink, "water.in",
         "zarku: the report \"water.out\" is the same file as the job file \"water.in\"; the job "
         "is not run.\n"},
        {"report a hard link to the job file", hard_link, "water.in",
         "zarku: the report \"water.out\" is the same file as the job file \"water.in\"; the job "
         "is not run.\n"},
        {"response file a link to the earlier report", output_link, "water.in",
         "zarku: the response file \"water.cphf\" is the same file as the report \"water.out\"; "
         "the job is not run.\n"},
        {"report held by another run", locked, "water.in",
         "zarku: the report \"water.out\" is being written by another run: process " + pid +
             " holds its lock file \"water.out.lock\"; the job is not run.\n"},
        {"report of a job file without an extension held by another run", locked, "water",
         "zarku: the report \"water.out\" is being written by another run: process " + pid +
             " holds its lock file \"water.out.lock\"; the job is not run.\n"},
        // Every output is locked and judged, not the report alone.
        {"response file held by another run", locked_response, "water.in",
         "zarku: the response file \"water.cphf\" is being written by another run: process " + pid +
             " holds its lock file \"water.cphf.lock\"; the job is not run.\n"},
        {"response file a socket", socket_response, "water.in",
         "zarku: the response file \"water.cphf\" is a socket, which cannot be opened as a file: "
         "name a file, a pipe or a device; the job is not run.\n"},
    };
    for (const Case& c : cases) {
        const fs::path dir = scratch("outputs");
        write_file(dir / c.job, job_text);
        std::optional<Held_lock> lock;
        int sock = -1;
        switch (c.setup) {
        case symlink:
            fs::create_symlink("water.in", dir / "water.out");
            break;
        case hard_link:
            fs::create_hard_link(dir / "water.in", dir / "water.out");
            break;
        case output_link:
            write_file(dir / "water.out", earlier);
            fs::create_symlink("water.out", dir / "water.cphf");
            break;
        case locked:
            write_file(dir / "water.out", earlier);
            lock.emplace(dir / "water.out.lock");
            break;
        case locked_response:
            write_file(dir / "water.out", earlier);
            lock.emplace(dir / "water.cphf.lock");
            break;
        case socket_response: {
            write_file(dir / "water.out", earlier);
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            const std::string name = (dir / "water.cphf").string();
            ASSERT_LT(name.size(), sizeof at.sun_path);
            std::strcpy(at.sun_path, name.c_str());
            ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
            break;
        }
        default:
            break;
        }
        const Outcome r = zarku(dir, {c.job});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.on_stderr) << c.name;
        EXPECT_EQ(read_file(dir / c.job), job_text) << c.name;
        if (c.setup == locked || c.setup == output_link || c.setup == locked_response ||
            c.setup == socket_response)
            EXPECT_EQ(read_file(dir / "water.out"), earlier) << c.name;
        if (sock >= 0)
            ::close(sock);
        EXPECT_FALSE(
            fs::exists(dir / (c.setup == backup_named_as_job ? "water.out" : "water.out~")))
            << c.name;
        EXPECT_EQ(c.setup == symlink, fs::is_symlink(dir / "water.out")) << c.name;
        lock.reset();
        // Without the lock the run goes ahead and leaves no lock file.
        if (c.setup == locked) {
            const Outcome again = zarku(dir, {c.job});
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(ends_normally(read_file(dir / "water.out")));
            EXPECT_EQ(read_file(dir / "water.out~"), earlier);
            EXPECT_FALSE(fs::exists(dir / "water.out.lock"));
        }
        fs::remove_all(dir);
    }
}

} // namespace

namespace {

// The report's number after `label` (its last occurrence).
double report_value(const std::string& report, const std::string& label) {
    const auto at = report.rfind(label);
    if (at == std::string::npos)
        return std::nan("");
    return std::stod(report.substr(report.find('=', at) + 1));
}

} // namespace

TEST(ZarkuProgram, AJobThatEndsWellSaysWhatItRanOnStandardOutput) {
    const fs::path dir = scratch("summary");
    // Planar ammonia: the umbrella's saddle.
    const std::string ammonia = "N 0 0 0\nH 1.0 0 0\nH -0.5 0.8660254 0\nH -0.5 -0.8660254 0\n";
    struct Case {
        const char* name;
        const char* line; // the keyword line
        const char* said; // the method and task the summary names
        const char* energy_label;
        std::vector<const char*> warnings; // the start of each warning line, in order
        const std::string& atoms = water;
    };
    const char* unoptimised = "zarku: warning: the frequencies are those of the job file's "
                              "geometry, which the job did not optimise (no OPT)";
    for (const Case& c :
         {Case{"HF energy", "HF BASIS=STO-3G", "HF/STO-3G energy", " TOTAL ENERGY", {}},
          Case{"B3LYP gradient",
               "B3LYP BASIS=STO-3G GRADIENT",
               "B3LYP/STO-3G gradient",
               " TOTAL ENERGY",
               {}},
          Case{"BLYP (libxc)", "BLYP BASIS=STO-3G", "BLYP/STO-3G energy", " TOTAL ENERGY", {}},
          Case{"PBE (libxc)", "PBE BASIS=STO-3G", "PBE/STO-3G energy", " TOTAL ENERGY", {}},
          Case{"UHF B3LYP",
               "UHF B3LYP BASIS=STO-3G CHARGE=1 MULT=2",
               "UB3LYP/STO-3G energy",
               " TOTAL ENERGY",
               {}},
          Case{"MP2 energy", "MP2 BASIS=6-31G", "MP2/6-31G energy", " EMP2", {}},
          Case{"MP2 with OPT",
               "MP2 BASIS=6-31G OPT",
               "MP2/6-31G single point (no optimisation with MP2; Hartree-Fock gradient)",
               " EMP2",
               {}},
          Case{"HF frequencies",
               "HF BASIS=STO-3G FREQ",
               "HF/STO-3G frequencies",
               " TOTAL ENERGY",
               {unoptimised}},
          Case{"HF frequencies at a saddle",
               "HF BASIS=STO-3G FREQ HESSIAN",
               "HF/STO-3G frequencies",
               " TOTAL ENERGY",
               {unoptimised, "zarku: warning: 1 imaginary vibration (negative in the report): "
                             "the geometry is a saddle point, not a minimum"},
               ammonia},
          Case{"HF frequencies of an SCF let through",
               "HF BASIS=STO-3G SCF=3 ALLOW_BAD_SCF FREQ",
               "HF/STO-3G frequencies",
               " TOTAL ENERGY",
               {unoptimised, "zarku: warning: the SCF did not converge (ALLOW_BAD_SCF): the "
                             "Hessian and the frequencies are not reliable"}},
          // The line search of this optimisation stops once; its messages are the report's.
          Case{"B3LYP optimisation",
               "B3LYP BASIS=6-31G* OPT LOPT",
               "B3LYP/6-31G* optimisation",
               " MINIMIZED ENERGY",
               {}}}) {
        write_file(dir / "job.in", std::string(c.line) + "\n\n" + c.atoms);
        const Outcome r = zarku(dir, {"job.in"});
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string head = std::string("zarku: ") + c.said + " of job.in: final energy ";
        ASSERT_EQ(r.out.rfind(head, 0), 0u) << c.name << ": " << r.out;
        const double said = std::stod(r.out.substr(head.size()));
        const std::string report = read_file(dir / "job.out");
        EXPECT_NEAR(said, report_value(report, c.energy_label), 1e-9) << c.name;
        EXPECT_NE(r.out.find(" hartree, "), std::string::npos) << c.name;
        EXPECT_NE(r.out.find(" s wall time; report job.out\n"), std::string::npos) << c.name;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + c.warnings.size())
            << c.name << ": " << r.out;
        std::size_t at = r.out.find('\n');
        for (const char* w : c.warnings) {
            EXPECT_EQ(r.out.find(w, at), at + 1) << c.name << ": " << r.out;
            at = r.out.find('\n', at + 1);
            EXPECT_EQ(r.out.rfind("; see job.out", at), at - 13) << c.name << ": " << r.out;
        }
        if (std::string(c.name) == "B3LYP optimisation") {
            EXPECT_NE(report.find(" LINE SEARCH FAILED."), std::string::npos) << report;
            EXPECT_NE(report.find("THE GEOMETRY BELOW PASSED EVERY CONVERGENCE TEST AND STANDS."),
                      std::string::npos);
        }
    }
    fs::remove_all(dir);
}

TEST(ZarkuProgram, TheFrequencyTableSetsTheVibrationsApartFromTranslationsAndRotations) {
    const fs::path dir = scratch("modes");
    write_file(dir / "job.in", "HF BASIS=STO-3G FREQ\n\n" + water);
    ASSERT_EQ(zarku(dir, {"job.in"}).status, 0);
    const std::string report = read_file(dir / "job.out");
    // The plain list of every wavenumber, and the table after the thermodynamic data.
    const auto list_at = report.find(" THE HARMONIC FREQUENCIES (1/cm): ");
    const auto table_at = report.find(" NORMAL MODES\n");
    const auto others_at = report.find(" TRANSLATIONS AND ROTATIONS (CM-1)\n");
    const auto end_at = report.find(" IR INTENSITIES: NOT COMPUTED");
    ASSERT_NE(list_at, std::string::npos);
    ASSERT_TRUE(table_at != std::string::npos && others_at != std::string::npos &&
                end_at != std::string::npos);
    ASSERT_TRUE(list_at < table_at && table_at < others_at && others_at < end_at);
    const auto numbers = [&](std::size_t from, std::size_t to, bool numbered) {
        std::vector<double> v;
        std::istringstream in(report.substr(from, to - from));
        std::string line;
        std::getline(in, line);
        if (numbered)
            std::getline(in, line); // the column heads
        while (std::getline(in, line)) {
            std::istringstream words(line);
            double a = 0, b = 0;
            if (numbered ? static_cast<bool>(words >> a >> b) : static_cast<bool>(words >> b))
                v.push_back(b);
        }
        return v;
    };
    const std::vector<double> all =
        numbers(list_at, report.find("Thermodynamic Data", list_at), false);
    const std::vector<double> vibrations = numbers(table_at, others_at, true);
    const std::vector<double> others = numbers(others_at, end_at, false);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(vibrations.size(), 3u); // a bent triatomic: 3N - 6
    EXPECT_EQ(others.size(), 6u);
    std::vector<double> both = vibrations;
    both.insert(both.end(), others.begin(), others.end());
    std::sort(both.begin(), both.end());
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(both, sorted);
    // Water's vibrations: the bend below both stretches, all above 1000 cm-1.
    EXPECT_GT(vibrations.front(), 1000.0);
    EXPECT_TRUE(std::is_sorted(vibrations.begin(), vibrations.end()));
    fs::remove_all(dir);
}
