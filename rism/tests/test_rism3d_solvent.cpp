/*
 * Checks how a solvent description is built along three paths: read from a text file, taken from
 * values in memory, and cloned from another solvent. For the file path, an Xvv_spec is turned into
 * text in the layout of its version, written to a temporary file and read back, so a test alters a
 * field, drops a section or replaces a body to reach its case. For the memory path, Values owns
 * the buffers and hands out views of them, which are set again after a change. Refusals are
 * checked by running the call inside fatal_report and comparing status and message.
 */
#include "rism/rism3d_solvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"
#include "rism/rism_report.h"
#include "rism/tests/error_capture.h"

namespace sv = kestro::rism3d_solvent_c;
using kestro::testing::fatal_report;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;
using sv::Rism3d_solvent;

namespace {

// Marks a quantity that was not supplied; it is stored and handed on unchanged, so the tests
// compare with it exactly rather than within a tolerance.
constexpr double huge = sv::huge;

// A solvent as a file states it; sections are written from it in the file's layout.
struct Xvv_spec {
    // Versions are compared as text, which works because the stamps have the same width with
    // leading zeros: "V0000.001" sorts before "V0001.000".
    std::string version = "V0001.001";
    int nr = 4;
    std::vector<int> mult{1, 2};
    // Counts site types in a species, not atoms: {2} covers O and H although mult adds up to three
    // atoms. The sum has to equal natom or the reader refuses the file.
    std::vector<int> natomspecies{2};
    std::vector<std::string> names{"O", "H"};
    // The temperature comes first and the grid spacing dr fifth, as the reading test confirms with
    // 298.15 and 0.5.
    std::vector<double> thermo{298.15, 78.4, 0.0, 14.5, 0.5, 0.0};
    std::vector<double> rhov{0.0334, 0.0668};
    std::vector<double> qspv{-0.8476, 0.4238};
    std::vector<double> epsv{0.26, 0.03};
    std::vector<double> rmin2v{1.7766, 0.8};
    std::vector<double> delhv0{-1.5, 0.7};
    std::vector<double> delhv0_dt{0.01, -0.02};
    std::vector<double> rhosp{0.0334};
    double thermo_dt = 0.05;
    std::vector<std::string> drop;              // sections left out
    std::map<std::string, std::string> replace; // section body replaced
    bool header = true;

    int natom() const { return static_cast<int>(mult.size()); }
    int nspecies() const { return static_cast<int>(natomspecies.size()); }
};

// Gives a different number for different indices while k and i stay below 10, so a table read in
// the wrong index order shows up: (3, 2, 1) is 0.3 + 2 + 10 = 12.3, while (3, 1, 2) is 21.3.
double xvv_value(int k, int i, int j) {
    return 0.1 * k + i + 10.0 * j;
}

// The format is repeated until the values run out, five to a line with eight significant digits,
// enough for the short decimals used here to read back within what EXPECT_DOUBLE_EQ allows. The
// closing newline lets calls be joined, the next one starting on a fresh line even if the last was
// not full.
std::string reals_text(const std::vector<double>& v) {
    std::vector<kestro::ffmt::Arg> args(v.begin(), v.end());
    return kestro::ffmt::format("(5E16.8)", std::span<const kestro::ffmt::Arg>(args)) + "\n";
}

std::string ints_text(const std::vector<int>& v) {
    std::vector<kestro::ffmt::Arg> args(v.begin(), v.end());
    return kestro::ffmt::format("(10I8)", std::span<const kestro::ffmt::Arg>(args)) + "\n";
}

std::string xvv_text(const Xvv_spec& s) {
    std::string out;
    if (s.header)
        out += "%VERSION  VERSION_STAMP = " + s.version + "  DATE = 05/22/12  11:35:53\n";
    const auto section = [&](const std::string& flag, const std::string& format,
                             const std::string& body) {
        // Dropping takes flag, format and body away together, and it wins over a replacement for
        // the same flag.
        if (std::find(s.drop.begin(), s.drop.end(), flag) != s.drop.end())
            return;
        const auto r = s.replace.find(flag);
        out += "%FLAG " + flag + "\n%FORMAT(" + format + ")\n" +
               (r != s.replace.end() ? r->second : body);
    };
    // Selects the older layout: no NVSP, COORD or derivative sections, and SIGV in place of
    // RMIN2V. A refused version such as V0000.500 falls on this side too.
    const bool old = s.version < "V0001.000";
    section("POINTERS", "10I8", ints_text({s.nr, s.natom(), s.nspecies()}));
    section("THERMO", "5E16.8", reals_text(s.thermo));
    section("MTV", "10I8", ints_text(s.mult));
    if (!old)
        section("NVSP", "10I8", ints_text(s.natomspecies));
    std::string names;
    // A name takes exactly four columns with no separator, padded or cut: "Na" becomes "Na" and
    // two blanks.
    for (const auto& n : s.names)
        names += (n + "    ").substr(0, 4);
    section("ATOM_NAME", "20A4", names + "\n");
    section("RHOV", "5E16.8", reals_text(s.rhov));
    section("QSPV", "5E16.8", reals_text(s.qspv));
    section("QV", "5E16.8", reals_text(s.qspv));
    section("EPSV", "5E16.8", reals_text(s.epsv));
    section(old ? "SIGV" : "RMIN2V", "5E16.8", reals_text(s.rmin2v));
    section("DELHV0", "5E16.8", reals_text(s.delhv0));
    if (!old) {
        std::string coord;
        // One position of three reals per atom of the site type, on its own line, with the site
        // number in x and the atom number in y. With mult {1, 2} that makes 3 positions or 9
        // values, and the second H is at (1.5, 1.25, -1).
        for (int site = 0; site < s.natom(); ++site)
            for (int k = 0; k < s.mult[site]; ++k)
                coord += reals_text({site + 0.5, k + 0.25, -1.0});
        section("COORD", "5E16.8", coord);
    }
    std::vector<double> xvv, xvv_dt;
    // k runs fastest, then i, then j, the order in which the reader fills xvv(k, i, j). The
    // default spec gives 4 * 2 * 2 = 16 values.
    for (int j = 1; j <= s.natom(); ++j)
        for (int i = 1; i <= s.natom(); ++i)
            for (int k = 1; k <= s.nr; ++k) {
                xvv.push_back(xvv_value(k, i, j));
                xvv_dt.push_back(-xvv_value(k, i, j));
            }
    section("XVV", "5E16.8", reals_text(xvv));
    if (!old) {
        section("DELHV0_DT", "5E16.8", reals_text(s.delhv0_dt));
        section("XVV_DT", "5E16.8", reals_text(xvv_dt));
        // Version 1.000 stops before these two, so the reader has to derive the species densities
        // and leave the compressibility derivative unset.
        if (s.version >= "V0001.001") {
            section("THERMO_DT", "5E16.8", reals_text({s.thermo_dt}));
            section("RHOSP", "5E16.8", reals_text(s.rhosp));
        }
    }
    return out;
}

class Xvv_reader : public ::testing::Test {
protected:
    // Returns the path of the new file. The stream is an unnamed temporary, so it is flushed and
    // closed at the end of its statement, before a reader can open the file; the path is recorded
    // for TearDown.
    std::string write(const Xvv_spec& s) {
        const std::string path = temp_path("xvv");
        std::ofstream(path) << xvv_text(s);
        files.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& f : files)
            std::remove(f.c_str());
    }
    std::vector<std::string> files;
};

TEST_F(Xvv_reader, ACurrentFileReadsEverySection) {
    Xvv_spec spec;
    const std::string path = write(spec);
    Rism3d_solvent s;
    Unit_capture out(6);
    sv::rism3d_solvent_new_readxvv(s, path);
    EXPECT_EQ(out.text(), "") << "no warnings for a current file";
    EXPECT_EQ(s.nr, 4);
    EXPECT_EQ(s.natom, 2);
    EXPECT_EQ(s.nspecies, 1);
    EXPECT_FLOAT_EQ(s.xvvVersion, 1.001f);
    EXPECT_DOUBLE_EQ(s.temperature, 298.15);
    EXPECT_DOUBLE_EQ(s.dr, 0.5);
    EXPECT_EQ(sv::site_name(s, 1), "O");
    EXPECT_EQ(sv::site_name(s, 2), "H");
    EXPECT_EQ(s.mult(2), 2);
    EXPECT_DOUBLE_EQ(s.rhov(2), 0.0668);
    // Scaled charges are read as written in a current file.
    EXPECT_DOUBLE_EQ(s.qspv(1), -0.8476);
    EXPECT_TRUE(s.charged);
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i)
            for (int k = 1; k <= 4; ++k) {
                EXPECT_DOUBLE_EQ(s.xvv(k, i, j), xvv_value(k, i, j));
                EXPECT_DOUBLE_EQ(s.xvv_dT(k, i, j), -xvv_value(k, i, j));
            }
    // The first index is the component. The file's x is 1.5 for the second site type and its y
    // 1.25 for that type's second atom, which checks both the site and the atom position.
    EXPECT_DOUBLE_EQ(s.coord(1, 2, 2, 1), 1.5);
    EXPECT_DOUBLE_EQ(s.coord(2, 2, 2, 1), 1.25);
    EXPECT_DOUBLE_EQ(s.coord(3, 1, 1, 1), -1.0);
    EXPECT_DOUBLE_EQ(s.compressibility_dT, 0.05);
    EXPECT_DOUBLE_EQ(s.rhosp(1), 0.0334);
    EXPECT_EQ(s.backgroundCorrection(1), huge);
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_dt(s));
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_molreconstruct(s));
    EXPECT_DOUBLE_EQ(s.kgrid(1), 0.0);
    // The spacing is pi / (nr * dr), here pi / 2, and the grid starts at 0, so the fourth point is
    // 3 pi / 2.
    EXPECT_DOUBLE_EQ(s.kgrid(4), 3.0 * M_PI / (4 * 0.5));

    Rism3d_solvent copy;
    sv::rism3d_solvent_clone(s, copy);
    // The source goes first, so the checks on the copy would fail if the clone still leaned on the
    // source's storage.
    sv::rism3d_solvent_destroy(s);
    EXPECT_DOUBLE_EQ(copy.xvv(3, 2, 1), xvv_value(3, 2, 1));
    EXPECT_EQ(sv::site_name(copy, 2), "H");
    EXPECT_FALSE(s.xvv.associated());
}

TEST_F(Xvv_reader, VersionsAreAcceptedOrRefusedAndOlderOnesWarn) {
    struct Case {
        const char* version;
        int status;         // -1 read
        const char* output; // warnings on the message unit
    };
    const char* const bad = ": bad version number. Must be 0001.001, 0001.000 or 0000.001\n";
    // The refused versions still get a complete layout: 0000.000 and 0000.500 are written like
    // 0000.001, 0001.002 and 0002.000 like 0001.001. The version number is therefore the only
    // reason to refuse them.
    const Case cases[] = {
        {"V0001.001", -1, ""},
        {"V0001.000", -1,
         "WARNING> Xvv version:   1.000\n"
         "WARNING> Unable to calculate UC or PMV temperature derivatives\n"},
        {"V0000.001", -1,
         "WARNING> Xvv version:   0.001\n"
         "WARNING> Unable to calculate UC or PMV temperature derivatives\n"
         "WARNING> Unable to calculate energy/entropy decomposition\n"
         "WARNING> UC assumes pure water\n"},
        {"V0000.000", 1, nullptr},
        {"V0000.500", 1, nullptr},
        {"V0001.002", 1, nullptr},
        {"V0002.000", 1, nullptr},
    };
    for (const Case& c : cases) {
        Xvv_spec spec;
        spec.version = c.version;
        const std::string path = write(spec);
        Rism3d_solvent s;
        Unit_capture out(6);
        const auto r = fatal_report([&] { sv::rism3d_solvent_new_readxvv(s, path); });
        EXPECT_EQ(r.status, c.status) << c.version;
        if (c.output != nullptr)
            EXPECT_EQ(out.text(), c.output) << c.version;
        else
            EXPECT_EQ(r.text, "ERROR> Xvv file " + path + bad) << c.version;
    }
}

// Version 1.000 has no RHOSP, so a species density has to come from its sites: the first species
// gives 0.03, which is 0.03 / 1 for O and also 0.06 / 2 for H, and the second, whose only site is
// the third, gives 0.001.
TEST_F(Xvv_reader, SpeciesDensitiesOfAVersionOneFile) {
    Xvv_spec spec;
    spec.version = "V0001.000";
    spec.mult = {1, 2, 1};
    spec.natomspecies = {2, 1};
    spec.names = {"O", "H", "Na"};
    spec.rhov = {0.03, 0.06, 0.001};
    spec.qspv = {0, 0, 0};
    spec.epsv = spec.rmin2v = spec.delhv0 = spec.delhv0_dt = {0.1, 0.2, 0.3};
    const std::string path = write(spec);
    Rism3d_solvent s;
    Unit_capture out(6);
    sv::rism3d_solvent_new_readxvv(s, path);
    EXPECT_DOUBLE_EQ(s.rhosp(1), 0.03);
    EXPECT_DOUBLE_EQ(s.rhosp(2), 0.001);
    EXPECT_FALSE(s.charged);
    EXPECT_EQ(s.compressibility_dT, huge);
    EXPECT_FALSE(sv::rism3d_solvent_cancalc_molreconstruct(s)) << "two species";
}

TEST_F(Xvv_reader, AVersionZeroFileIsConvertedOnReading) {
    Xvv_spec spec;
    spec.version = "V0000.001";
    const std::string path = write(spec);
    Rism3d_solvent s;
    Unit_capture out(6);
    sv::rism3d_solvent_new_readxvv(s, path);
    const double t = 298.15;
    // The root comes to about 23.674, so the first charge is read as about -20.07 rather than
    // -0.8476.
    EXPECT_NEAR(s.qspv(1), -0.8476 * std::sqrt(332.0637790571078 / (0.0019872158728366637 * t)),
                1e-12);
    EXPECT_NEAR(s.epsv(1), 0.26 / (8.3145112119486 * t), 1e-15);
    // This root is about 23.674 as well, but here the value is divided by it: -1.5 becomes about
    // -0.0634.
    EXPECT_NEAR(s.delhv0(1), -1.5 / std::sqrt(167100.00337462145 / t), 1e-15);
    EXPECT_DOUBLE_EQ(s.rhosp(1), 0.0334);
    // The largest 32-bit integer stands for a count the file does not give, so it must not be used
    // as a loop bound.
    EXPECT_EQ(s.natomspecies(1), 2147483647);
    EXPECT_FALSE(s.coord.associated());
    EXPECT_FALSE(sv::rism3d_solvent_cancalc_molreconstruct(s));
    EXPECT_FALSE(sv::rism3d_solvent_cancalc_dt(s));
}

// The derivatives count only when DELHV0_DT and XVV_DT are both there. If one is missing the other
// is discarded, so callers do not meet half a set.
TEST_F(Xvv_reader, DerivativesComeWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::vector<std::string> drop;
        bool dt;
    };
    const Case cases[] = {
        {"both derivative sections", {}, true},
        {"no DELHV0_DT, XVV_DT present", {"DELHV0_DT"}, false},
        {"DELHV0_DT without XVV_DT", {"XVV_DT"}, false},
        {"neither", {"DELHV0_DT", "XVV_DT"}, false},
    };
    for (const Case& c : cases) {
        Xvv_spec spec;
        spec.drop = c.drop;
        const std::string path = write(spec);
        Rism3d_solvent s;
        sv::rism3d_solvent_new_readxvv(s, path);
        EXPECT_EQ(sv::rism3d_solvent_cancalc_dt(s), c.dt) << c.name;
        EXPECT_EQ(s.xvv_dT.associated(), c.dt) << c.name;
        // Both sites are checked, because with only XVV_DT dropped the file still holds good
        // numbers for delhv0_dT, and those must not survive.
        if (!c.dt) {
            EXPECT_EQ(s.delhv0_dT(1), huge) << c.name;
            EXPECT_EQ(s.delhv0_dT(2), huge) << c.name;
        }
    }
}

TEST_F(Xvv_reader, BadFilesEndTheRunNamingTheProblem) {
    struct Case {
        const char* name;
        std::function<void(Xvv_spec&)> change;
        std::string tail; // the error line after "Xvv file <path>: " or the locator's line
        // Chooses between two line openings: a section that cannot be found is reported by the
        // locator as "ERROR: File", the rest by the reader as "ERROR> Xvv file".
        bool locator = false;
    };
    const Case cases[] = {
        {"no header", [](Xvv_spec& s) { s.header = false; }, "missing %VERSION line"},
        {"missing section", [](Xvv_spec& s) { s.drop = {"RHOV"}; }, "Flag \"RHOV\" not found",
         true},
        {"missing species densities", [](Xvv_spec& s) { s.drop = {"RHOSP"}; },
         "Flag \"RHOSP\" not found", true},
        {"truncated susceptibility",
         [](Xvv_spec& s) {
             s.replace["XVV"] = reals_text({1.0, 2.0, 3.0});
         },
         "Section XVV holds 3 values, 16 expected in file '"},
        {"no sites",
         [](Xvv_spec& s) {
             s.replace["POINTERS"] = ints_text({4, 0, 1});
         },
         "section POINTERS: natom must be at least 1, not 0"},
        {"negative k points",
         [](Xvv_spec& s) {
             s.replace["POINTERS"] = ints_text({-3, 2, 1});
         },
         "section POINTERS: nr must be at least 1, not -3"},
        {"a table larger than the file",
         [](Xvv_spec& s) {
             // 40000000 * 2 * 2 = 160000000 values would be needed. The count is weighed against
             // what the file can hold, not found out by reading that many.
             s.replace["POINTERS"] = ints_text({40000000, 2, 1});
         },
         "section POINTERS: the susceptibility table of 160000000 is more than the file can hold"},
        {"a slash in a site name",
         [](Xvv_spec& s) {
             s.names = {"O", "H/1"};
         },
         "site 2 has a name that cannot be part of a file name: \"H/1\""},
        {"a control character in a site name",
         [](Xvv_spec& s) {
             s.names = {"O\t", "H"};
         },
         "site 1 has a name that cannot be part of a file name: \"O\\x09\""},
        {"zero temperature", [](Xvv_spec& s) { s.thermo = {0.0, 78.4, 0.0, 14.5, 0.5, 0.0}; },
         "section THERMO: the temperature must be above 0 K"},
        {"species and sites disagree", [](Xvv_spec& s) { s.natomspecies = {3}; },
         "section NVSP: the species hold 3 site types, POINTERS 2"},
        {"a doubled density line",
         [](Xvv_spec& s) { s.replace["RHOV"] = reals_text(s.rhov) + reals_text(s.rhov); },
         "Section RHOV holds 4 values, 2 expected in file '"},
        {"a site's coordinates short",
         [](Xvv_spec& s) {
             // Three, three and two values make 8; mult {1, 2} asks for 3 * (1 + 2) = 9.
             s.replace["COORD"] = reals_text({0.5, 0.25, -1.0}) + reals_text({1.5, 0.25, -1.0}) +
                                  reals_text({1.5, 1.25});
         },
         "Section COORD holds 8 values, 9 expected in file '"},
        {"a negative density",
         [](Xvv_spec& s) {
             s.rhov = {-0.0334, 0.0668};
         },
         "section RHOV: site 1 has a negative density -0.033400"},
        {"no solvent at all",
         [](Xvv_spec& s) {
             s.rhov = {0.0, 0.0};
         },
         "section RHOV: every site has density 0, so the solvent holds nothing to distribute "
         "around the solute"},
        {"zero multiplicity",
         [](Xvv_spec& s) {
             s.mult = {1, 0};
         },
         "section MTV: site 2 has multiplicity 0"},
    };
    for (const Case& c : cases) {
        Xvv_spec spec;
        c.change(spec);
        const std::string path = write(spec);
        Rism3d_solvent s;
        const auto r = fatal_report([&] { sv::rism3d_solvent_new_readxvv(s, path); });
        EXPECT_EQ(r.status, 1) << c.name;
        const std::string want = c.locator ? "ERROR: File " + path + ": " + c.tail
                                           : "ERROR> Xvv file " + path + ": " + c.tail;
        // Only the opening is compared, because some messages go on, for example with the file
        // name after "in file '".
        EXPECT_EQ(r.text.substr(0, want.size()), want) << c.name << "\n" << r.text;
    }
    const auto r = fatal_report([] {
        Rism3d_solvent s;
        sv::rism3d_solvent_new_readxvv(s, "/nonexistent/water.xvv");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text.rfind("ERROR> Xvv file /nonexistent/water.xvv: cannot be opened", 0), 0u)
        << r.text;
}

// A two-site, one-species solvent given by its values; the buffers outlive the values' views.
// Array changes go to the buffers, scalar changes to the view.
struct Values {
    std::vector<std::int32_t> mult{1, 2}, natomspecies{2};
    std::string names = "O   H   ";
    // qv and qspv differ in the second entry, so a mix-up shows, and 4e-7 is small enough to
    // reveal rounding to zero. The kgrid values do not match dr and nr, since
    // rism3d_solvent_new_all has to compute its own grid.
    std::vector<double> qv{-0.8476, 0.4238}, qspv{-0.8476, 4e-7}, rhov{0.0334, 0.0668},
        rhosp{0.0334}, rmin2v{1.7766, 0.8}, epsv{0.26, 0.03}, background{0.1, 0.2},
        delhv0{-1.5, 0.7}, delhv0_dt{0.01, -0.02}, xvv, xvv_dt, coord, kgrid{9, 9, 9};
    Values() {
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 2; ++i)
                for (int k = 1; k <= 3; ++k) {
                    xvv.push_back(xvv_value(k, i, j));
                    xvv_dt.push_back(-xvv_value(k, i, j));
                }
        // Three components, two atoms and two site types give 12 values, and the value is half the
        // flat index, so a wrong offset is visible. The block is rectangular: O has room for two
        // atoms although mult gives it one.
        for (int c = 0; c < 3 * 2 * 2; ++c)
            coord.push_back(0.5 * c);
    }
    // The arrays as they stand now.
    void arrays(sv::Solvent_values& v) const {
        // These are views, not copies. Resizing a vector may move its storage, after which an
        // older view is stale and must be set again here.
        v.natomspecies = natomspecies;
        v.mult = mult;
        v.atomName = names;
        v.kgrid = kgrid;
        v.xvv = xvv;
        v.qv = qv;
        v.qspv = qspv;
        v.rhov = rhov;
        v.rhosp = rhosp;
        v.rmin2v = rmin2v;
        v.epsv = epsv;
        v.backgroundCorrection = background;
        v.delhv0 = delhv0;
        v.delhv0_dT = delhv0_dt;
        v.xvv_dT = xvv_dt;
        v.coord = coord;
    }
    sv::Solvent_values view() const {
        sv::Solvent_values v;
        v.dr = 0.25;
        v.dk = 7.0; // recomputed
        v.temperature = 300.0;
        v.dielectric = 78.4;
        v.inverseDebyeLength = 0.1;
        v.compressibility = 14.5;
        v.compressibility_dT = 0.05;
        v.extraThermo = 2.0;
        v.natom = 2;
        v.nspecies = 1;
        v.nr = 3;
        v.xvvVersion = 1.001f;
        arrays(v);
        return v;
    }
    // The view after `change`, which alters the buffers or the view's scalars.
    sv::Solvent_values changed(const std::function<void(Values&, sv::Solvent_values&)>& change) {
        sv::Solvent_values v = view();
        change(*this, v);
        // Set after the change has run, so a cleared or resized buffer is seen at its new size.
        // Scalars changed in v are kept; an array assigned to v directly would be overwritten
        // here.
        arrays(v);
        return v;
    }
};

TEST(SolventValues, EveryArrayIsCopiedAndTheGridRecomputed) {
    Values in;
    Rism3d_solvent s;
    sv::rism3d_solvent_new_all(s, in.view());
    in.xvv.assign(in.xvv.size(), -1.0); // the solvent holds its own copies
    in.names = "XXXXXXXX";
    EXPECT_EQ(s.natom, 2);
    EXPECT_EQ(s.nr, 3);
    EXPECT_DOUBLE_EQ(s.dk, M_PI / (3 * 0.25));
    for (int k = 1; k <= 3; ++k)
        EXPECT_DOUBLE_EQ(s.kgrid(k), (k - 1) * M_PI / (3 * 0.25));
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i)
            for (int k = 1; k <= 3; ++k) {
                EXPECT_EQ(s.xvv(k, i, j), xvv_value(k, i, j));
                EXPECT_EQ(s.xvv_dT(k, i, j), -xvv_value(k, i, j));
            }
    EXPECT_EQ(sv::site_name(s, 2), "H");
    EXPECT_EQ(s.mult(2), 2);
    EXPECT_EQ(s.natomspecies(1), 2);
    EXPECT_EQ(s.qspv(2), 4e-7) << "no rounding of small scaled charges";
    EXPECT_TRUE(s.charged);
    EXPECT_EQ(s.backgroundCorrection(2), 0.2);
    EXPECT_EQ(s.delhv0_dT(1), 0.01);
    EXPECT_EQ(s.compressibility_dT, 0.05);
    EXPECT_EQ(s.rhosp(1), 0.0334);
    EXPECT_EQ(s.extraThermo, 2.0);
    EXPECT_EQ(s.coord(1, 2, 2, 1), 0.5 * (0 + 3 * (1 + 2 * 1)));
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_dt(s));
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_molreconstruct(s));
}

// Three rules are told apart: derivatives need complete data, coordinates need a table and a
// version newer than 0.001, and the charged flag looks at the scaled charges alone.
TEST(SolventValues, DerivativesCoordinatesAndChargeFollowTheirRules) {
    struct Case {
        const char* name;
        std::function<void(Values&, sv::Solvent_values&)> change;
        bool derivatives, coordinates, charged;
    };
    const Case cases[] = {
        {"as given", [](Values&, sv::Solvent_values&) {}, true, true, true},
        {"a derivative of HUGE drops them all",
         [](Values& in, sv::Solvent_values&) { in.delhv0_dt[1] = huge; }, false, true, true},
        {"no xvv_dT", [](Values& in, sv::Solvent_values&) { in.xvv_dt.clear(); }, false, true,
         true},
        {"version 1.000 keeps its coordinates",
         [](Values&, sv::Solvent_values& v) { v.xvvVersion = 1.0f; }, true, true, true},
        {"version 0.001 takes none", [](Values&, sv::Solvent_values& v) { v.xvvVersion = 0.001f; },
         true, false, true},
        {"no coordinates", [](Values& in, sv::Solvent_values&) { in.coord.clear(); }, true, false,
         true},
        {"zero charges",
         [](Values& in, sv::Solvent_values&) {
             // Negative zero compares equal to zero, so it counts as no charge; qv keeps its
             // nonzero values and does not matter here.
             in.qspv = {0.0, -0.0};
         },
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values in;
        const sv::Solvent_values v = in.changed(c.change);
        Rism3d_solvent s;
        sv::rism3d_solvent_new_all(s, v);
        EXPECT_EQ(sv::rism3d_solvent_cancalc_dt(s), c.derivatives);
        // One HUGE entry, at site 2, also takes the good 0.01 of site 1 with it.
        EXPECT_EQ(s.delhv0_dT(2), c.derivatives ? -0.02 : huge);
        EXPECT_EQ(s.delhv0_dT(1), c.derivatives ? 0.01 : huge);
        EXPECT_EQ(s.coord.associated(), c.coordinates);
        EXPECT_EQ(s.charged, c.charged);
    }
}

// Sizes in the messages come from 3 * 2 * 2 = 12 and positions count from one: dropping the last
// susceptibility leaves 11 values, and xvv[5] is reported as value 6.
TEST(SolventValues, ValuesThatDoNotFitAreRefusedByName) {
    struct Case {
        const char* name;
        std::function<void(Values&, sv::Solvent_values&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no sites", [](Values&, sv::Solvent_values& v) { v.natom = 0; },
         "natom must be at least 1, not 0"},
        {"no k points", [](Values&, sv::Solvent_values& v) { v.nr = -2; },
         "nr must be at least 1, not -2"},
        {"more species than sites", [](Values&, sv::Solvent_values& v) { v.nspecies = 3; },
         "more species (3) than site types (2)"},
        {"a short table", [](Values& in, sv::Solvent_values&) { in.xvv.pop_back(); },
         "xvv holds 11 values, not 12"},
        {"a short derivative table", [](Values& in, sv::Solvent_values&) { in.xvv_dt.resize(4); },
         "xvv_dT holds 4 values, not 12"},
        {"one charge", [](Values& in, sv::Solvent_values&) { in.qv.pop_back(); },
         "qv holds 1 values, not 2"},
        {"short names", [](Values& in, sv::Solvent_values&) { in.names = "O   H"; },
         "atomName (4 characters a site) holds 5 values, not 8"},
        {"a name that cannot be in a file name",
         [](Values& in, sv::Solvent_values&) { in.names = "O   H/  "; },
         "site 2 has a name that cannot be part of a file name"},
        {"species that do not add up",
         [](Values& in, sv::Solvent_values&) { in.natomspecies = {1}; },
         "the species hold 1 site types, natom is 2"},
        {"a zero multiplicity",
         [](Values& in, sv::Solvent_values&) {
             in.mult = {1, 0};
         },
         "site 2 has multiplicity 0"},
        {"coordinates of another shape",
         [](Values& in, sv::Solvent_values&) { in.coord.resize(6); },
         "coord holds 6 values, not 12"},
        {"a density that is not a number",
         [](Values& in, sv::Solvent_values&) { in.rhov[1] = NAN; }, "rhov value 2 is not finite"},
        {"an infinite susceptibility",
         [](Values& in, sv::Solvent_values&) { in.xvv[5] = INFINITY; },
         "xvv value 6 is not finite"},
        {"zero temperature", [](Values&, sv::Solvent_values& v) { v.temperature = 0.0; },
         "the temperature must be above 0 K"},
        {"spacing not a number", [](Values&, sv::Solvent_values& v) { v.dr = NAN; },
         "dr value 1 is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values in;
        const sv::Solvent_values v = in.changed(c.change);
        Rism3d_solvent s;
        const auto r = fatal_report([&] { sv::rism3d_solvent_new_all(s, v); });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.text.find(std::string("ERROR> RISM3D_SOLVENT: ") + c.message),
                  std::string::npos)
            << r.text;
    }
}

TEST_F(Xvv_reader, AClonePassesThroughTheValuesAndOwnsItsArrays) {
    // The older version leaves coordinates and derivatives unassociated and natomspecies at its
    // marker, so the clone has to carry absent data as well as present data.
    for (const char* version : {"V0001.001", "V0000.001"}) {
        SCOPED_TRACE(version);
        Xvv_spec spec;
        spec.version = version;
        const std::string path = write(spec);
        Rism3d_solvent s;
        Unit_capture out(6);
        sv::rism3d_solvent_new_readxvv(s, path);
        Rism3d_solvent copy;
        sv::rism3d_solvent_clone(s, copy);
        EXPECT_NE(copy.xvv.data(), s.xvv.data());
        // Association is compared before size and size before elements, so the loop cannot run
        // past a shorter array. A failed ASSERT_EQ only leaves this lambda; the later comparisons
        // still run.
        const auto same = [](const auto& a, const auto& b) {
            ASSERT_EQ(a.associated(), b.associated());
            ASSERT_EQ(a.size(), b.size());
            for (std::int64_t k = 0; k < a.size(); ++k)
                EXPECT_EQ(a.data()[k], b.data()[k]) << "element " << k;
        };
        same(copy.xvv, s.xvv);
        same(copy.xvv_dT, s.xvv_dT);
        same(copy.kgrid, s.kgrid);
        same(copy.qspv, s.qspv);
        same(copy.delhv0_dT, s.delhv0_dT);
        same(copy.backgroundCorrection, s.backgroundCorrection);
        same(copy.coord, s.coord);
        same(copy.natomspecies, s.natomspecies);
        same(copy.rhosp, s.rhosp);
        EXPECT_EQ(copy.compressibility_dT, s.compressibility_dT);
        EXPECT_EQ(copy.dk, s.dk);
        EXPECT_EQ(copy.charged, s.charged);
        EXPECT_EQ(copy.xvvVersion, s.xvvVersion);
        EXPECT_EQ(sv::site_name(copy, 1), "O");
    }
    Rism3d_solvent empty, copy;
    // A solvent that was never filled can be cloned too, and the copy stays without arrays.
    sv::rism3d_solvent_clone(empty, copy);
    EXPECT_FALSE(copy.xvv.associated());
}

} // namespace
