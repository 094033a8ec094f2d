// The X-ray exchange with the stand-in refinement program: the mapping by coordinates and by an
// explicit list, the coordinates written into the template's copy, the energy and gradient read
// back onto the mapped atoms, the fixed stop after the exchange, and the report lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/restraints/cns_xref.h"
#include "lib/ffmt.h"
#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"

namespace kestro::cns_xref {
namespace {

namespace fs = std::filesystem;
using kestro::testing::exit_status_of;
using kestro::testing::Scratch_folder;
using kestro::testing::Unit_capture;

constexpr double K = 0.5; // the stand-in's spring constant

// Four atoms; atoms 3 and 4 coincide.
const std::vector<double> x = {1.0, 2.0, 3.0, -0.5, 0.25, 4.125, 2.2, -1.1, 0.3, 2.2, -1.1, 0.3};

// The fields before the positions fill 30 columns (6+5+1+4+1+3+1+1+4+4), so x, y and z stand at
// offsets 30, 38 and 46 and end before 54. The substr calls in the tests rely on these offsets.
// The segment name comes last, at offset 72, and the line ends at 76 columns.
std::string record(const char* head, int serial, const char* name, double px, double py, double pz,
                   const char* seg = "    ") {
    return ffmt::format("(A6,I5,1X,A4,1X,A3,1X,A1,I4,4X,3F8.3,2F6.2,6X,A4)",
                        {head, serial, name, "ALA", "A", 1, px, py, pz, 1.0, 0.0, seg});
}

// Record 1 at atom 2 (within a thousandth), record 2 at atoms 3 and 4, record 3 of the other
// conformation, record 4 at no atom, record 5 (HETATM) at atom 1.
std::vector<std::string> template_lines() {
    return {"REMARK  template",
            record("ATOM  ", 1, " N  ", -0.5009, 0.2509, 4.1259),
            record("ATOM  ", 2, " CA ", 2.2, -1.1, 0.3),
            record("ATOM  ", 3, " CB ", 2.2, -1.1, 0.3, "AC2 "),
            record("ATOM  ", 4, " C  ", 9.0, 9.0, 9.0),
            record("HETATM", 5, " O  ", 1.0, 2.0, 3.0, "AC1 "),
            "END"};
}

// An existing file is replaced. An empty list still creates the file, which the reader treats
// differently from a missing one.
void write(const std::string& file, const std::vector<std::string>& lines) {
    std::ofstream out(file);
    for (const std::string& l : lines)
        out << l << "\n";
}

// A file that does not open gives an empty list, so callers check the size before indexing.
// Trailing blanks are kept, which matters for the 80-column comparison.
std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Each test works in its own scratch folder with relative file names. The exchange goes through
// global state (xref, is_xref_on, the process environment), so SetUp establishes all of it and
// TearDown puts it back; otherwise one test's mapping or fault would reach the next.
class Xref : public ::testing::Test {
protected:
    void SetUp() override {
        xref = Xref_state{};
        is_xref_on = true;
        const char* own = std::getenv("PATH");
        const std::string path = std::string(KESTRO_TEST_DATA) +
                                 "/../../platform/extqm:" + (own ? own : "/usr/bin:/bin");
        // The lookup holds its own copy of the path because it is called after SetUp has returned.
        // Names other than PATH read as unset.
        process_env::install({{}, {}, {}, [path](std::string_view n) {
                                  return n == "PATH" ? std::optional<std::string>(path)
                                                     : std::nullopt;
                              }});
        // The run command takes this file as its standard input. The temporary stream closes at
        // the end of the statement, so the text is on disk before a test starts.
        std::ofstream("minimize.inp") << "{ refinement script }\n";
    }
    void TearDown() override {
        is_xref_on = false;
        xref = Xref_state{};
        unsetenv("KESTRO_STANDIN_FAULT");
        process_env::reset();
    }
    // Runs one exchange over the four atoms and returns the exit status, or -1 when the call
    // returns without stopping. f and ener are passed by reference, so whatever was added before a
    // stop can still be checked.
    int exchange(std::vector<double>& f, state::State_rec& ener, std::string& log) {
        Unit_capture capture(6);
        const int status =
            exit_status_of([&] { cns_xref_run(4, nullptr, x.data(), f.data(), ener); });
        log = capture.text();
        return status;
    }
    // Built before SetUp and destroyed after TearDown, so the files written in either phase land
    // inside the folder.
    Scratch_folder scratch_{"xref"};
};

// Even a successful exchange ends with status 1, so this test checks what was left behind before
// the stop: the mapping, the files, the energy and the forces.
TEST_F(Xref, CoordinateMappingExchangeAndStop) {
    write("xref.in", {"tmpl.pdb"});
    write("tmpl.pdb", template_lines());
    // Forces start at 1 and the energy at 10, not at 0, so that overwriting them instead of adding
    // to them would show.
    std::vector<double> f(12, 1.0);
    state::State_rec ener;
    ener(1) = 10.0;
    std::string log;
    ASSERT_EQ(exchange(f, ener, log), 1) << log;
    EXPECT_EQ(xref.fcnsgen, "tmpl.pdb");
    ASSERT_EQ(xref.natcns, 5);
    // Entries are atom numbers counted from 1, and 0 means unmapped. Record 2 fits atoms 3 and 4
    // equally and gets the lower number. Record 3 lies on the same point but is left out for its
    // segment AC2, without a warning; only record 4 is reported as unmatched.
    EXPECT_EQ(std::vector<int>(xref.medcns.begin(), xref.medcns.begin() + 5),
              (std::vector<int>{2, 3, 0, 0, 1}));
    EXPECT_EQ(log, "WARNING: NO MATCH FOUND FOR - ATOM      4  \n"
                   " KESTRO BOMB in subroutine cns_xref_run\n"
                   " XREF calculations are currently disabled due to their incompatibility with "
                   "the new state module structure.\n"
                   " Code updates and test cases are required to for this to work.\n");

    // cnsin.pdb: mapped records carry their atoms' positions, the others the template's.
    const std::vector<std::string> in = lines_of("cnsout.pdb");
    std::vector<std::string> t = template_lines();
    ASSERT_EQ(in.size(), t.size());
    for (std::string& l : t)
        l.resize(80, ' '); // written as 80 columns
    EXPECT_EQ(in[0], t[0]);
    // Expected line k with the position of a 1-based atom put in columns 30 to 53. For example,
    // moved(1, 2) takes x[3] to x[5], that is -0.5, 0.25, 4.125. The atom must not be 0, since the
    // index would wrap.
    const auto moved = [&](std::size_t k, int atom) {
        const double* r = &x[3 * static_cast<std::size_t>(atom - 1)];
        return t[k].substr(0, 30) + ffmt::format("(3F8.3)", {r[0], r[1], r[2]}) + t[k].substr(54);
    };
    EXPECT_EQ(in[1], moved(1, 2));
    EXPECT_EQ(in[2], moved(2, 3));
    EXPECT_EQ(in[3], t[3]);
    EXPECT_EQ(in[4], t[4]);
    EXPECT_EQ(in[5], moved(5, 1));

    // The stand-in's energy and gradient from the written positions, by hand.
    double e = 0;
    std::vector<std::array<double, 3>> g;
    for (std::size_t k = 1; k <= 5; ++k) {
        // Record k is pulled towards the point (k, 0, 0). Record 1 at -0.5, 0.25, 4.125 gives d =
        // (-1.5, 0.25, 4.125), energy 0.25 * 19.328125 = 4.83203125 and gradient (-0.75, 0.125,
        // 2.0625).
        std::array<double, 3> d{std::stod(in[k].substr(30, 8)) - static_cast<double>(k),
                                std::stod(in[k].substr(38, 8)), std::stod(in[k].substr(46, 8))};
        e += 0.5 * K * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        g.push_back({K * d[0], K * d[1], K * d[2]});
    }
    // All five records count towards the energy, including the two that are mapped to no atom.
    EXPECT_NEAR(ener(1), 10.0 + e, 1e-10 * e);
    const int mapped_to[5] = {2, 3, 0, 0, 1};
    // The force is minus the gradient, so atom 2 ends at 1 + 0.75 = 1.75 in x. Gradients of
    // unmapped records are dropped, and atom 4, which no record maps to, keeps its 1.
    std::vector<double> want(12, 1.0);
    for (std::size_t k = 0; k < 5; ++k)
        if (mapped_to[k] > 0)
            for (std::size_t c = 0; c < 3; ++c)
                want[3 * static_cast<std::size_t>(mapped_to[k] - 1) + c] -= g[k][c];
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(f[i], want[i], 1e-12) << i;
    for (const char* file : {"cnsout.pdb", "cnsout.ene", "cnsout.grd", "cnsin.pdb"})
        EXPECT_TRUE(fs::exists(file)) << file;
    // The reader looks for mmen2.dat, so a finished exchange must not leave it for the next one to
    // find.
    for (const char* file : {"mmen2.dat", "force2.dat", "minimize.pdb"})
        EXPECT_FALSE(fs::exists(file)) << file;
}

// The template records all sit at the origin, where there is no atom, so the mapping can only come
// from the list. Entry n belongs to record n. The list can also name atom 4, which the coordinate
// search passes over in favour of atom 3.
TEST_F(Xref, ExplicitMappingAndTheLastTemplateName) {
    write("xref.in", {"first.pdb", "second.pdb", "MAPPING", "    4", "    0", "    2",
                      "END_MAPPING", "ignored"});
    write("first.pdb", {"END"});
    write("second.pdb", {record("ATOM  ", 1, " N  ", 0, 0, 0), record("ATOM  ", 2, " CA ", 0, 0, 0),
                         record("ATOM  ", 3, " C  ", 0, 0, 0), "END"});
    rdxrefin(4, x.data());
    EXPECT_EQ(xref.fcnsgen, "second.pdb");
    ASSERT_EQ(xref.natcns, 3);
    EXPECT_EQ(std::vector<int>(xref.medcns.begin(), xref.medcns.begin() + 3),
              (std::vector<int>{4, 0, 2}));
    // Needs rdxrefin first: only the positions are passed, while the template name and mapping
    // come from xref.
    wrtpdbcns(x.data());
    const std::vector<std::string> in = lines_of("cnsin.pdb");
    ASSERT_EQ(in.size(), 4u);
    EXPECT_EQ(in[0].substr(30, 24), ffmt::format("(3F8.3)", {x[9], x[10], x[11]}));
    // Entry 0 leaves the template's own position in place.
    EXPECT_EQ(in[1].substr(30, 24), ffmt::format("(3F8.3)", {0.0, 0.0, 0.0}));
    EXPECT_EQ(in[2].substr(30, 24), ffmt::format("(3F8.3)", {x[3], x[4], x[5]}));
}

TEST_F(Xref, AnEmptyInputFileScansTheDefaultTemplate) {
    write("xref.in", {});
    write("generate_easy.pdb", {record("ATOM  ", 1, " N  ", 2.2, -1.1, 0.3)});
    rdxrefin(4, x.data());
    EXPECT_EQ(xref.fcnsgen, "generate_easy.pdb");
    ASSERT_EQ(xref.natcns, 1);
    EXPECT_EQ(xref.medcns[0], 3);
}

TEST_F(Xref, RefusedInputStopsWithThreeLines) {
    struct Case {
        const char* name;
        std::vector<std::string> xref_in; // empty: no xref.in
        const char* fault;
        std::string log;
    };
    const std::string one_record = "one.pdb";
    const std::vector<Case> cases = {
        {"no xref.in",
         {},
         "",
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  file xref.in does not exist\n  construct an "
         "xref.in file.\n"},
        {"missing template",
         {"absent.pdb"},
         "",
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  file cnsgen does not exist\n  check file "
         "xref.in.\n"},
        {"mapping without its end",
         {"MAPPING", "    1"},
         "",
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  file xref.in incomplete\n  make sure xref.in "
         "contains MAPPING and END_MAPPING tags.\n"},
        {"entry beyond the atoms",
         {"MAPPING", "    5", "END_MAPPING"},
         "",
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  mapping entry 1 of xref.in names atom 5, "
         "outside 0 ... 4\n  check file xref.in.\n"},
        {"unreadable entry",
         {"MAPPING", "  x1", "END_MAPPING"},
         "",
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  line 2 of xref.in does not read\n  as "
         "(I5).\n"},
        {"gradient count",
         {one_record},
         "count",
         " KESTRO BOMB in subroutine rdxraycns<xref>\n  number of atoms in forces2.dat "
         "incorrect\n .\n"},
        {"program failure",
         {one_record},
         "status",
         " KESTRO BOMB in subroutine cns_xref_run\n  cns_solve < minimize.inp > minimize.out "
         "failed: exit status 3\n  check minimize.inp and minimize.out.\n"},
        {"no results",
         {one_record},
         "nothing",
         " KESTRO BOMB in subroutine rdxraycns<xref>\n  file mmen2.dat does not exist\n  check the "
         "refinement program's log, minimize.out.\n"},
    };
    write(one_record, {record("ATOM  ", 1, " N  ", 2.2, -1.1, 0.3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one folder and one xref, so the mapping and the input file of the previous
        // case are cleared first.
        xref = Xref_state{};
        fs::remove("xref.in");
        if (!c.xref_in.empty())
            write("xref.in", c.xref_in);
        // Results left by an earlier run are not taken for this one's.
        write("mmen2.dat", {"stale"});
        setenv("KESTRO_STANDIN_FAULT", c.fault, 1);
        std::vector<double> f(12, 0.0);
        state::State_rec ener;
        std::string log;
        EXPECT_EQ(exchange(f, ener, log), 1);
        EXPECT_EQ(log, c.log);
    }
}

// No xref.in exists here, so if the switch were ignored the reader would stop with status 1
// instead of the call returning.
TEST_F(Xref, SwitchedOffTouchesNothingAndReportsNothing) {
    is_xref_on = false;
    std::vector<double> f(12, 0.5);
    state::State_rec ener;
    std::string log;
    EXPECT_EQ(exchange(f, ener, log), -1);
    EXPECT_EQ(f, std::vector<double>(12, 0.5));
    EXPECT_EQ(ener(1), 0.0);
    Unit_capture capture(6);
    write_cns_xref_min_energies(ener);
    write_cns_xref_md_energies(ener);
    EXPECT_EQ(capture.text(), "");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator("."))
        files.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified; comparing it directly works because a
    // single file is expected.
    EXPECT_EQ(files, std::vector<std::string>{"minimize.inp"});
}

// Relies on SetUp having switched the exchange on, as both writers print nothing otherwise. The
// first two lines come from the minimisation writer and the third from the dynamics writer, which
// has no EVELMO line. Four decimals turn -1234.56789 into -1234.5679.
TEST_F(Xref, ReportLines) {
    state::State_rec ener;
    ener(55) = -1234.56789;
    ener(56) = 0.25;
    ener(57) = 0.3;
    ener.pot.tot = -321.5;
    Unit_capture capture(6);
    write_cns_xref_min_energies(ener);
    write_cns_xref_md_energies(ener);
    EXPECT_EQ(capture.text(),
              " EXRAY   =    -1234.5679  R       =        0.2500  RFREE      =        0.3000\n"
              " EVELMO  =     -321.5000\n"
              " EXRAY =     -1234.5679  R     =         0.2500  RFREE     =         0.3000\n");
}

} // namespace
} // namespace kestro::cns_xref
