// The per-quantity writers of the volumetric output and the driver's early returns, over a
// solver object filled by hand: a 4 x 3 x 2 box and a two-site solvent whose maps carry values
// that name their site and point, so every file read back shows which map went where.
#include "rism/rism_volumetric_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/process_env.h"
#include "lib/tests/unit_capture.h"
#include "rism/rism3d_kh.h"
#include "rism/rism_file_names.h"
#include "rism/rism_volumetric_names.h"
#include "rism/tests/error_capture.h"
#include "rism/velmo_rism_interface.h"

using namespace kestro;
namespace ri = kestro_rism_interface;
namespace vri = velmo_rism_interface;
namespace names = rism_volumetric_names;
namespace sm = safemem;
using kestro::testing::fatal_report;

namespace {

// The grid has 4 * 3 * 2 = 24 voxels. Its three edge lengths all differ, so a reader or writer
// that swaps two axes fails the count check in read_dx.
constexpr std::array<std::int32_t, 3> dims{4, 3, 2};
constexpr std::int64_t points = 24;
// The FFT padding lengthens the first axis from 4 to 6, which makes 36 values per site column. The
// correlation columns are therefore longer than the 24 values of a map.
constexpr std::int64_t column = 6 * 3 * 2; // a column with the FFT's padding

// Values of quantity `tag` at site s and point p (1-based): exact in the OpenDX text form.
double value(int tag, std::int32_t s, std::int64_t p) {
    // For tag 2, site 1 and point 24 this gives 200 + 10 + 6 = 216. The point term stays at or
    // below 6 and three sites add at most 30, so no two combinations of tag, site and point used
    // here share a value. Quarters are also exact in binary, which lets most checks ask for
    // equality.
    return tag * 100.0 + s * 10.0 + 0.25 * static_cast<double>(p);
}

// Fills just the solver fields the tests rely on, without running a solve. Correlations, potential
// and asymptotics get recognisable numbers instead of physical ones, so a check can tell a wrong
// site, quantity or offset from the value alone.
struct Hand_solver {
    rism3d_c::Rism3d r;
    std::vector<double> cuv, cuvdt;

    // qv needs at least one charge per site, since the loop indexes it by site without a check. An
    // empty site list is allowed and gives n = 0, with arrays of no columns.
    Hand_solver(std::vector<std::string> sites, std::vector<double> qv, bool charged_solute,
                bool derivatives = false) {
        auto& g = r.grid;
        g.globalDimsR = dims;
        g.localDimsR = dims;
        g.spacing = {0.5, 0.5, 0.5};
        // Half-unit spacing gives box edges of 2, 1.5 and 1. The unit cell repeats them in its
        // first three places and holds right angles, in radians, in the last three.
        for (int i = 0; i < 3; ++i) {
            g.boxLength[i] = 0.5 * dims[i];
            g.unitCellDimensions[i] = g.boxLength[i];
            g.unitCellDimensions[3 + i] = 3.141592653589793 / 2;
        }
        // The voxel volume has to agree with the spacing: 0.5 * 0.5 * 0.5 = 0.125.
        g.voxelVolume = 0.125;
        g.totalLocalPointsR = points;
        const auto n = static_cast<std::int32_t>(sites.size());
        auto& v = r.solvent;
        v.natom = n;
        v.atomName = sm::safemem_realloc_1d_character(v.atomName, 4, n, false);
        v.qv = sm::safemem_realloc_1d_real(v.qv, n, false);
        v.rhov = sm::safemem_realloc_1d_real(v.rhov, n, false);
        for (std::int32_t s = 1; s <= n; ++s) {
            // Site names take exactly four characters, so short ones are blank-padded: "H1"
            // becomes "H1" and two blanks. The file names expected below have those blanks removed
            // again.
            const std::string name = (sites[s - 1] + "    ").substr(0, 4);
            std::copy(name.begin(), name.end(), v.atomName(s).begin());
            v.qv(s) = qv[s - 1];
            v.rhov(s) = 0.03 * s; // differs by site
        }
        // One non-zero charge is enough. The charges 1, -1, 0 sum to zero, yet that solvent counts
        // as charged, and the ionic case of the asymptotics test depends on this.
        v.charged = std::any_of(qv.begin(), qv.end(), [](double q) { return q != 0.0; });
        r.solute.natom = 1;
        r.solute.hasCharge = charged_solute;
        // The three correlations get padded columns of 36, while Uuv below has the plain 4 x 3 x 2
        // grid per site. A writer has to respect both layouts.
        r.guv = sm::safemem_realloc_2d_real(r.guv, column, n, false);
        r.huv = sm::safemem_realloc_2d_real(r.huv, column, n, false);
        r.guvdt = sm::safemem_realloc_2d_real(r.guvdt, column, n, false);
        r.potential.Uuv = sm::safemem_realloc_4d_real(r.potential.Uuv, 4, 3, 2, n, false);
        cuv.resize(static_cast<std::size_t>(points * n));
        cuvdt.resize(cuv.size());
        for (std::int32_t s = 1; s <= n; ++s) {
            for (std::int64_t p = 1; p <= column; ++p) { // past the map: padding never written
                // A writer that took the whole column, or read on past point 24 for the next site,
                // would bring -7 into a map, a number that value() never gives.
                r.guv(p, s) = p <= points ? value(1, s, p) : -7.0;
                r.huv(p, s) = p <= points ? value(2, s, p) : -7.0;
                r.guvdt(p, s) = p <= points ? value(3, s, p) : -7.0;
            }
            for (std::int64_t p = 1; p <= points; ++p) {
                // These vectors are counted from 0 and hold the sites one after another without
                // padding. Site 2, point 1 lands at index 24, directly after the last point of
                // site 1. The flat view of Uuv is filled in the same order.
                cuv[(s - 1) * points + p - 1] = value(4, s, p);
                cuvdt[(s - 1) * points + p - 1] = value(5, s, p);
                r.potential.Uuv.flat()[(s - 1) * points + p - 1] = value(6, s, p);
            }
        }
        r.cuv = cuv;
        r.cuvdt = cuvdt;
        // The asymptotic maps are set up for a charged solute only. In the uncharged case the
        // writers have none to read.
        if (charged_solute) {
            r.potential.asympcr = sm::safemem_realloc_1d_real(r.potential.asympcr, points, false);
            r.potential.tcfLongRangeAsympR =
                sm::safemem_realloc_1d_real(r.potential.tcfLongRangeAsympR, points, false);
            for (std::int64_t p = 1; p <= points; ++p) {
                // The two maps differ in sign and scale, 0.5 to 12 against -0.25 to -6, so one
                // written in place of the other fails at the first point.
                r.potential.asympcr(p) = 0.5 * static_cast<double>(p);
                r.potential.tcfLongRangeAsympR(p) = -0.25 * static_cast<double>(p);
            }
        }
        // Derivative output needs both the solvent's xvv_dT and a closure, so the two are provided
        // together. No values are put into xvv_dT, as the tests look only at the maps stored
        // above.
        if (derivatives) {
            v.xvv_dT = sm::safemem_realloc_3d_real(v.xvv_dT, 1, n, n, false);
            r.closure.kh = std::make_unique<rism3d_kh_c::Rism3d_kh>();
        }
    }
};

// Gives paths relative to dir, subfolders included, in a set, so comparisons don't depend on
// directory order. Folders without files don't show up. Comparing the whole set catches surplus
// files as well as absent ones.
std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.insert(std::filesystem::relative(e.path(), dir).string());
    return out;
}

// Reads one map back as a plain vector in which index p - 1 holds point p. The grid check is
// non-fatal, so a map of the wrong shape is reported under its file name and the caller's loop
// still runs.
std::vector<double> read_dx(const std::string& file) {
    sm::Tracked1<double> v;
    rism3d_opendx::Vec3 origin{}, delta{};
    std::array<std::int32_t, 3> counts{};
    rism3d_opendx::readdx_1d_p(v, file, origin, delta, counts);
    EXPECT_EQ(counts, dims) << file;
    return {v.flat().begin(), v.flat().end()};
}

// VELMOHOME as `home` gives it (unset when empty); every other variable unset.
void pin_velmohome(std::optional<std::string> home) {
    // The lambda holds its own copy of home, because it is called long after this function has
    // returned. The replacement stays in force until the reset in TearDown or the next call.
    process_env::Sources s;
    s.environment = [home](std::string_view name) {
        return name == "VELMOHOME" ? home : std::nullopt;
    };
    process_env::install(std::move(s));
}

// Moves on by one character after each hit, so overlapping matches count too. For the two warnings
// searched below the result is simply how often each was issued.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Gives each test a scratch folder and catches report output on a unit of its own. Tests set
// relative stems such as "g" and look for the results under folder_, so they count on relative
// names landing there.
class VolumetricOutput : public ::testing::Test {
protected:
    void SetUp() override { rism_report_c::rism_report_setwunit(warnings_unit); }
    // File names, format, parameters, environment and report unit are all process-wide. A name
    // left set would make the next test write additional files, so everything a test may have
    // touched is put back here.
    void TearDown() override {
        for (const auto& o : vri::output_names)
            *o.name = "";
        vri::volfmt = "mrc";
        vri::rismprm = {};
        process_env::reset();
        rism_report_c::rism_report_setwunit(6);
    }
    // The writers as the driver calls them for format `fmt`.
    void write_all(rism3d_c::Rism3d& r, std::int32_t step, std::string_view fmt = "dx") {
        const auto f = names::volumetric_format(fmt);
        // The assertion must come before f is dereferenced. It leaves only this helper, so after
        // an unknown format the calling test would go on and fail at its own file checks.
        ASSERT_TRUE(f);
        ri::rism_writepdftcfdcf(r, f->writer, step, f->extension);
        ri::rism_writepotentialasymptotics(r, f->writer, step, f->extension);
        ri::rism_writesmearelectronmap(r, f->writer, step, f->extension);
    }
    std::string here(const std::string& name) const { return folder_.path() + "/" + name; }

    static constexpr int warnings_unit = 41;
    kestro::testing::Scratch_folder folder_{"volumetric_output"};
    kestro::testing::Unit_capture warnings_{warnings_unit};
};

// Checks how a name is put together: stem, infix, then a suffix made of site, step and extension.
// Trailing blanks are dropped from each piece, so "guv   " with site "O   " and step 7 gives
// guv.O.7.dx.
TEST(VolumetricNames, NameTable) {
    struct Case {
        const char* what;
        const char* fmt;
        const char* stem;
        const char* infix;
        const char* site; // nullptr: a whole-solute file
        std::int32_t step;
        const char* name;
    };
    // Steps cover the whole 32-bit range, sign included. The smallest one is written as a
    // difference because 2147483648 by itself doesn't fit a 32-bit integer.
    const Case cases[] = {
        {"step 0", "dx", "guv", "", "O", 0, "guv.O.0.dx"},
        {"negative step", "dx", "guv", "", "O", -5, "guv.O.-5.dx"},
        {"stem in a folder", "xyzv", "out/g", "", "H1", 0, "out/g.H1.0.xyzv"},
        {"ccp4", "ccp4", "guv", "", "O", 100, "guv.O.100.ccp4"},
        {"mrc", "mrc   ", "guv", "", "O", 100, "guv.O.100.mrc"},
        {"blank-padded stem and site", "dx", "guv   ", "", "O   ", 7, "guv.O.7.dx"},
        {"derivative", "dx", "guv", "_dT", "O", 2, "guv_dT.O.2.dx"},
        {"total", "dx", "quv", "", nullptr, 100, "quv.100.dx"},
        {"asymptotic h", "dx", "asy", "hr", nullptr, 3, "asyhr.3.dx"},
        {"largest step", "mrc", "g", "", "Cl-", 2147483647, "g.Cl-.2147483647.mrc"},
        {"smallest step", "mrc", "g", "", nullptr, -2147483647 - 1, "g.-2147483648.mrc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = names::volumetric_format(c.fmt);
        ASSERT_TRUE(f);
        // The extension keeps a fixed width of six, blank-padded as in ".dx   ". The suffix
        // functions take it in that form and the blanks must not reach the file name.
        EXPECT_EQ(f->extension.size(), 6u);
        // Maps that belong to the whole solute carry no site part, so they take the suffix built
        // from step and extension alone.
        const std::string suffix = c.site ? names::site_suffix(c.site, c.step, f->extension)
                                          : names::total_suffix(c.step, f->extension);
        EXPECT_EQ(names::file_name(c.stem, c.infix, suffix), c.name);
    }
    EXPECT_EQ(names::volumetric_format("mrc")->writer, names::volumetric_format("ccp4")->writer);
    EXPECT_EQ(names::volumetric_format("dx")->writer, &rism3d_opendx::rism3d_opendx_write);
    EXPECT_EQ(names::volumetric_format("xyzv")->writer, &rism3d_xyzv::rism3d_xyzv_write);
    // Matching is exact apart from trailing blanks: "mrc   " was accepted above, while upper case,
    // a leading blank, an empty name and a longer word are all refused.
    for (const char* other : {"MRC", " dx", "cube", "", "dxx"})
        EXPECT_FALSE(names::volumetric_format(other)) << other;
}

TEST(VolumetricNames, RefusesNamesThatLeaveTheirFolderOrHoldControlCharacters) {
    // The lengths are spelled out so that the zero byte survives. Built from the bare literal, the
    // last stem would end at that byte and become "g", a perfectly good name. A slash is refused
    // in a site only; the name table accepts the stem "out/g".
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"a/b", "g"}, {std::string("O\n", 2), "g"}, {"O", std::string("g\0x", 3)}}) {
        const std::string& site = c.first;
        const std::string& stem = c.second;
        // Both naming calls sit inside the captured lambda, so the refusal may come from either
        // one. fatal_report hands back the exit status and text, which lets the loop go on to the
        // next name.
        const auto r = fatal_report(
            [&] { names::file_name(stem, "", names::site_suffix(site, 0, ".dx   ")); });
        EXPECT_EQ(r.status, 1) << site;
        EXPECT_NE(r.text.find("ERROR> volumetric output: "), std::string::npos) << r.text;
    }
}

// Every per-site map of step 0 read back: g and h from the leading values of their columns, c
// less the site charge times the asymptotic c, the potential as held.
TEST_F(VolumetricOutput, PerSiteMapsHoldTheirSitesValues) {
    Hand_solver h({"O", "H1"}, {-0.8, 0.4}, true);
    vri::guvfile = "g";
    vri::huvfile = "h";
    vri::cuvfile = "c";
    vri::uuvfile = "u";
    write_all(h.r, 0);
    // Four stems are set and there are two sites, hence eight files. The set comparison also shows
    // that quantities without a stem wrote nothing.
    EXPECT_EQ(files_in(folder_.path()),
              (std::set<std::string>{"g.O.0.dx", "g.H1.0.dx", "h.O.0.dx", "h.H1.0.dx", "c.O.0.dx",
                                     "c.H1.0.dx", "u.O.0.dx", "u.H1.0.dx"}));
    const std::array<std::string, 2> site{"O", "H1"};
    for (std::int32_t s = 1; s <= 2; ++s) {
        SCOPED_TRACE(site[s - 1]);
        const auto g = read_dx(here("g." + site[s - 1] + ".0.dx"));
        const auto hr = read_dx(here("h." + site[s - 1] + ".0.dx"));
        const auto c = read_dx(here("c." + site[s - 1] + ".0.dx"));
        const auto u = read_dx(here("u." + site[s - 1] + ".0.dx"));
        for (std::int64_t p = 1; p <= points; ++p) {
            const auto i = static_cast<std::size_t>(p - 1);
            EXPECT_DOUBLE_EQ(g[i], value(1, s, p)) << p;
            EXPECT_DOUBLE_EQ(hr[i], value(2, s, p)) << p;
            // For site 1 and point 4 the stored value is 411 and the correction is -0.8 * 0.5 * 4
            // = -1.6, so the file should hold 412.6.
            const double short_range = value(4, s, p) - h.r.solvent.qv(s) * 0.5 * p;
            // The corrected value is no longer a multiple of a quarter, so it is compared with a
            // relative tolerance, unlike the three maps written unchanged.
            EXPECT_NEAR(c[i], short_range, 1e-5 * std::abs(short_range)) << p;
            EXPECT_DOUBLE_EQ(u[i], value(6, s, p)) << p;
        }
    }
    // The scratch map of c(r) is gone after the call.
    const std::int64_t before = sm::memstatus_global()[1];
    write_all(h.r, 0);
    EXPECT_EQ(sm::memstatus_global()[1], before);
}

// Without asymptotics (uncharged solute, free box) c(r) is written as the solver holds it.
TEST_F(VolumetricOutput, UnchargedSoluteWritesTheWorkingDirectCorrelation) {
    // The site still has charge -0.8, so it is the uncharged solute alone that keeps the
    // correction out. With no correction the values stay exact and can be compared for equality.
    Hand_solver h({"O"}, {-0.8}, false);
    vri::cuvfile = "c";
    write_all(h.r, 4);
    EXPECT_EQ(files_in(folder_.path()), std::set<std::string>{"c.O.4.dx"});
    const auto c = read_dx(here("c.O.4.dx"));
    for (std::int64_t p = 1; p <= points; ++p)
        EXPECT_DOUBLE_EQ(c[static_cast<std::size_t>(p - 1)], value(4, 1, p));
}

TEST_F(VolumetricOutput, AsymptoticFilesAndWarnings) {
    // Neither of the two texts contains the other, as they part after the word "asymptotics", so
    // counting one never picks up the other.
    const std::string no_h =
        "WARNING> Not writing long-range asymptotics of h(r); not used for non-ionic solvent.";
    const std::string uncharged =
        "WARNING> Not writing long-range asymptotics; not used for uncharged solute.";
    struct Case {
        const char* what;
        std::vector<double> qv;
        bool charged_solute;
        const char* asymp;
        std::set<std::string> files;
        std::size_t no_h_warnings, uncharged_warnings;
    };
    // The solute's charge is looked at first: an uncharged one gives its warning even when no
    // asymptotics were asked for, and no second warning if the solvent is non-ionic too. With a
    // charged solute, a non-ionic solvent loses only the h(r) file, and without a request nothing
    // is said.
    const Case cases[] = {
        {"non-ionic solvent", {0.0, 0.0, 0.0}, true, "asy", {"asycr.3.dx"}, 1, 0},
        {"ionic solvent", {1.0, -1.0, 0.0}, true, "asy", {"asycr.3.dx", "asyhr.3.dx"}, 0, 0},
        {"uncharged solute", {1.0, -1.0, 0.0}, false, "asy", {}, 0, 1},
        {"uncharged solute, no request", {0.0, 0.0, 0.0}, false, "", {}, 0, 1},
        {"charged solute, no request", {1.0, -1.0, 0.0}, true, "", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hand_solver h({"O", "H1", "H2"}, c.qv, c.charged_solute);
        vri::asympfile = c.asymp;
        // The capture keeps the text of earlier cases, so only what is added after this length
        // belongs to the current one.
        const std::size_t before = warnings_.text().size();
        write_all(h.r, 3);
        const std::string said = warnings_.text().substr(before);
        EXPECT_EQ(occurrences(said, no_h), c.no_h_warnings) << said;
        EXPECT_EQ(occurrences(said, uncharged), c.uncharged_warnings) << said;
        EXPECT_EQ(files_in(folder_.path()), c.files);
        if (c.files.contains("asycr.3.dx")) {
            const auto cr = read_dx(here("asycr.3.dx"));
            for (std::int64_t p = 1; p <= points; ++p)
                EXPECT_DOUBLE_EQ(cr[static_cast<std::size_t>(p - 1)], 0.5 * p);
        }
        if (c.files.contains("asyhr.3.dx")) {
            const auto hr = read_dx(here("asyhr.3.dx"));
            for (std::int64_t p = 1; p <= points; ++p)
                EXPECT_DOUBLE_EQ(hr[static_cast<std::size_t>(p - 1)], -0.25 * p);
        }
        // All cases use step 3 and the same stem. Files left from one case would be counted in the
        // next.
        for (const auto& f : files_in(folder_.path()))
            std::filesystem::remove(here(f));
    }
}

TEST_F(VolumetricOutput, DerivativeFilesOnlyWithDerivatives) {
    struct Case {
        const char* what;
        bool derivatives;
        std::int32_t entropicdecomp;
        std::set<std::string> files;
    };
    // The plain set stays the expectation whenever one of the two conditions is missing. With both
    // met, g and c gain a _dT file while h does not.
    const std::set<std::string> plain{"g.O.1.xyzv", "h.O.1.xyzv", "c.O.1.xyzv"};
    std::set<std::string> with_dt = plain;
    with_dt.insert({"g_dT.O.1.xyzv", "c_dT.O.1.xyzv"});
    const Case cases[] = {{"solvent and closure give them, asked for", true, 1, with_dt},
                          {"not asked for", true, 0, plain},
                          {"solvent without derivatives", false, 1, plain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hand_solver h({"O"}, {0.0}, false, c.derivatives);
        // The request and the solver's ability are separate switches. The cases turn off one at a
        // time, so neither can bring out the derivative files on its own.
        vri::rismprm.entropicdecomp = c.entropicdecomp;
        vri::guvfile = "g";
        vri::huvfile = "h";
        vri::cuvfile = "c";
        write_all(h.r, 1, "xyzv");
        EXPECT_EQ(files_in(folder_.path()), c.files);
        if (c.files.contains("c_dT.O.1.xyzv")) {
            // The derivative of c goes out as held: the last column of each line.
            const auto lines =
                kestro::testing::lines_of(kestro::testing::slurp(here("c_dT.O.1.xyzv")));
            // There is one line per voxel and no header. A fatal check is used because the loop
            // below indexes the lines by point.
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(points));
            // The coordinates take up the first 51 characters and the value follows. Point 1
            // should read 500 + 10 + 0.25 = 510.25. A line shorter than 51 characters would make
            // substr throw.
            for (std::int64_t p = 1; p <= points; ++p)
                EXPECT_DOUBLE_EQ(std::stod(lines[p - 1].substr(51)), value(5, 1, p));
        }
        for (const auto& f : files_in(folder_.path()))
            std::filesystem::remove(here(f));
    }
}

TEST_F(VolumetricOutput, CcpFourAndMrcWriteTheSameBytes) {
    Hand_solver h({"O"}, {0.0}, false);
    vri::guvfile = "g";
    write_all(h.r, 2, "mrc");
    write_all(h.r, 2, "ccp4");
    EXPECT_EQ(files_in(folder_.path()), (std::set<std::string>{"g.O.2.mrc", "g.O.2.ccp4"}));
    const std::string mrc = kestro::testing::slurp(here("g.O.2.mrc"));
    // The MRC header takes 1024 bytes and each voxel a 4-byte real: 1024 + 4 * 24 = 1120. The
    // padded column would give 1168 instead.
    EXPECT_EQ(mrc.size(), 1024u + 4u * points);
    // Equal bytes mean the header, too, holds nothing that depends on the extension or differs
    // from one call to the next.
    EXPECT_EQ(mrc, kestro::testing::slurp(here("g.O.2.ccp4")));
}

TEST_F(VolumetricOutput, NoSolventSitesWriteNothingAndWarnNothing) {
    // The solute is uncharged, which brings a warning as soon as there are sites. The empty text
    // expected below shows that having no sites is settled before that check.
    Hand_solver h({}, {}, false);
    for (const auto& o : vri::output_names)
        *o.name = "x";
    write_all(h.r, 0);
    EXPECT_TRUE(files_in(folder_.path()).empty());
    EXPECT_EQ(warnings_.text(), "");
}

// After a failed solve the warning is all there is: no file, the output timer untouched.
TEST_F(VolumetricOutput, DriverSkipsAFailedSolveAndAnUnknownFormat) {
    Hand_solver h({"O"}, {0.0}, false);
    for (const auto& o : vri::output_names)
        *o.name = "x";
    // Every output has a name at this point, so it is the failure flag alone that holds the files
    // back.
    h.r.solutionFailed = true;
    // Both times are noted beforehand and compared exactly, since a timer started and stopped
    // within the call would change at least its start.
    const double total = vri::timer_write.total_time;
    const double started = vri::timer_write.start_time;
    ri::rism_writevolumetricdata(h.r, 0);
    EXPECT_EQ(warnings_.text(),
              "WARNING> SKIPPING VOLUMETRIC OUTPUT DUE TO CONVERGENCE FAILURE.\n");
    EXPECT_EQ(vri::timer_write.total_time, total);
    EXPECT_EQ(vri::timer_write.start_time, started);
    EXPECT_FALSE(vri::timer_write.running);

    // The failure check comes before the format check, so the flag has to be cleared for the
    // unknown format to be reached.
    h.r.solutionFailed = false;
    vri::volfmt = "cube";
    const std::size_t before = warnings_.text().size();
    ri::rism_writevolumetricdata(h.r, 0);
    EXPECT_EQ(warnings_.text().substr(before),
              "WARNING> Volume format cube is not one of the currently handled volumetric data "
              "formats. No volume data will be written.\n");
    // The format is refused before the timer starts, so no early return leaves it running. The
    // file check after it covers both driver calls, as nothing was removed in between.
    EXPECT_FALSE(vri::timer_write.running);
    EXPECT_TRUE(files_in(folder_.path()).empty());
}

// Electron maps come from $VELMOHOME/dat/rism3d/electron_rdf/<site>.rdf, for sites whose name
// does not begin with H.
TEST_F(VolumetricOutput, ElectronMapsNeedVelmoHomeAndSkipHydrogens) {
    vri::electronmapfile = "e";
    {
        Hand_solver water({"O", "H1"}, {-0.8, 0.4}, false);
        pin_velmohome(std::nullopt);
        // The oxygen is what needs the variable here; the hydrogen alone would not, as the last
        // part of this test shows.
        const auto unset = fatal_report([&] { write_all(water.r, 0); });
        EXPECT_EQ(unset.status, 1);
        EXPECT_NE(unset.text.find("ERROR> rism_writeSmearElectronMap: VELMOHOME is not set"),
                  std::string::npos)
            << unset.text;
        // The path is built under the variable's folder: the oxygen's file is the one looked for.
        const std::string home = folder_.path() + "/home";
        pin_velmohome(home);
        const auto absent = fatal_report([&] { write_all(water.r, 0); });
        EXPECT_EQ(absent.status, 1);
        EXPECT_NE(absent.text.find("Could not open " + home + "/dat/rism3d/electron_rdf/O.rdf:"),
                  std::string::npos)
            << absent.text;
    }
    // With an electron distribution that is all zero beyond the site's own voxel every point
    // keeps the whole electron count: the map is Ne rho g of the oxygen. No H1.rdf exists, and
    // none is looked for.
    {
        Hand_solver water({"O", "H1"}, {-0.8, 0.4}, false);
        const std::string home = folder_.path() + "/home";
        std::filesystem::create_directories(home + "/dat/rism3d/electron_rdf");
        // The first line is the electron count, 8. Forty rows of distance and zero density follow,
        // from 0.1 to 4.0, which reaches beyond the box diagonal of about 2.7.
        std::string rdf = "8\n";
        for (int i = 1; i <= 40; ++i)
            rdf += std::to_string(0.1 * i) + " 0.0\n";
        kestro::testing::spit(home + "/dat/rism3d/electron_rdf/O.rdf", rdf);
        pin_velmohome(home);
        write_all(water.r, 0);
        // The home folder lies inside the scratch folder and files_in descends into subfolders, so
        // O.rdf would be listed among the outputs if it stayed.
        std::filesystem::remove_all(home);
        EXPECT_EQ(files_in(folder_.path()), std::set<std::string>{"e.O.0.dx"});
        const auto e = read_dx(here("e.O.0.dx"));
        for (std::int64_t p = 1; p <= points; ++p) {
            // At point 4 this is 8 * 0.03 * 111 = 26.64. The hydrogen's density is 0.06, so using
            // the wrong site's density would double the result.
            const double want = 8 * water.r.solvent.rhov(1) * value(1, 1, p);
            EXPECT_NEAR(e[static_cast<std::size_t>(p - 1)], want, 1e-5 * want) << p;
        }
        // The last check expects an empty folder, so this map has to go first.
        std::filesystem::remove(here("e.O.0.dx"));
    }
    // Hydrogens only: nothing is read, so the variable is not needed.
    pin_velmohome(std::nullopt);
    // The electron map is still requested under the stem "e". A lookup of the unset variable would
    // end in the fatal error seen above, so returning normally already shows that both sites were
    // skipped.
    Hand_solver hydrogens({"H1", "H2"}, {0.4, 0.4}, false);
    write_all(hydrogens.r, 0);
    EXPECT_TRUE(files_in(folder_.path()).empty());
}

} // namespace
