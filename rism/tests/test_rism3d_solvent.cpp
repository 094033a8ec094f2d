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

constexpr double huge = sv::huge;

// A solvent as a file states it; sections are written from it in the file's layout.
struct Xvv_spec {
    std::string version = "V0001.001";
    int nr = 4;
    std::vector<int> mult{1, 2};
    std::vector<int> natomspecies{2};
    std::vector<std::string> names{"O", "H"};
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

double xvv_value(int k, int i, int j) {
    return 0.1 * k + i + 10.0 * j;
}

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
        if (std::find(s.drop.begin(), s.drop.end(), flag) != s.drop.end())
            return;
        const auto r = s.replace.find(flag);
        out += "%FLAG " + flag + "\n%FORMAT(" + format + ")\n" +
               (r != s.replace.end() ? r->second : body);
    };
    const bool old = s.version < "V0001.000";
    section("POINTERS", "10I8", ints_text({s.nr, s.natom(), s.nspecies()}));
    section("THERMO", "5E16.8", reals_text(s.thermo));
    section("MTV", "10I8", ints_text(s.mult));
    if (!old)
        section("NVSP", "10I8", ints_text(s.natomspecies));
    std::string names;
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
        for (int site = 0; site < s.natom(); ++site)
            for (int k = 0; k < s.mult[site]; ++k)
                coord += reals_text({site + 0.5, k + 0.25, -1.0});
        section("COORD", "5E16.8", coord);
    }
    std::vector<double> xvv, xvv_dt;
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
        if (s.version >= "V0001.001") {
            section("THERMO_DT", "5E16.8", reals_text({s.thermo_dt}));
            section("RHOSP", "5E16.8", reals_text(s.rhosp));
        }
    }
    return out;
}

class Xvv_reader : public ::testing::Test {
protected:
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
    EXPECT_DOUBLE_EQ(s.coord(1, 2, 2, 1), 1.5);
    EXPECT_DOUBLE_EQ(s.coord(2, 2, 2, 1), 1.25);
    EXPECT_DOUBLE_EQ(s.coord(3, 1, 1, 1), -1.0);
    EXPECT_DOUBLE_EQ(s.compressibility_dT, 0.05);
    EXPECT_DOUBLE_EQ(s.rhosp(1), 0.0334);
    EXPECT_EQ(s.backgroundCorrection(1), huge);
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_dt(s));
    EXPECT_TRUE(sv::rism3d_solvent_cancalc_molreconstruct(s));
    EXPECT_DOUBLE_EQ(s.kgrid(1), 0.0);
    EXPECT_DOUBLE_EQ(s.kgrid(4), 3.0 * M_PI / (4 * 0.5));

    Rism3d_solvent copy;
    sv::rism3d_solvent_clone(s, copy);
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
    EXPECT_NEAR(s.qspv(1), -0.8476 * std::sqrt(332.0637790571078 / (0.0019872158728366637 * t)),
                1e-12);
    EXPECT_NEAR(s.epsv(1), 0.26 / (8.3145112119486 * t), 1e-15);
    EXPECT_NEAR(s.delhv0(1), -1.5 / std::sqrt(167100.00337462145 / t), 1e-15);
    EXPECT_DOUBLE_EQ(s.rhosp(1), 0.0334);
    EXPECT_EQ(s.natomspecies(1), 2147483647);
    EXPECT_FALSE(s.coord.associated());
    EXPECT_FALSE(sv::rism3d_solvent_cancalc_molreconstruct(s));
    EXPECT_FALSE(sv::rism3d_solvent_cancalc_dt(s));
}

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
         "section XVV: "},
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
         "site 1 has a name that cannot be part of a file name: \"O\t\""},
        {"zero temperature", [](Xvv_spec& s) { s.thermo = {0.0, 78.4, 0.0, 14.5, 0.5, 0.0}; },
         "section THERMO: the temperature must be above 0 K"},
        {"species and sites disagree", [](Xvv_spec& s) { s.natomspecies = {3}; },
         "section NVSP: the species hold 3 site types, POINTERS 2"},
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

} // namespace
