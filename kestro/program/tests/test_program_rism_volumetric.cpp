// Volumetric output of the engine program: a zero-step run of the gas-phase dipeptide in the
// fixtures' water writes, for step 0, exactly the maps its output names ask for, on the grid the
// run log reports. With KESTRO_RISM_VOLUMETRIC_RUN set the run's folder is kept there for the
// independent readers of tests/rism_volumetric. The excess chemical potential map sums to the
// total of the run's thermodynamics block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/rism_program_test.h"
#include "lib/process_runner.h"
#include "rism/rism3d_volumetric.h"
#include "rism/safemem.h"

namespace {

using namespace kestro;
namespace kt = kestro::testing;

struct Map {
    std::array<std::int32_t, 3> counts{};
    rism3d_opendx::Vec3 origin{}, delta{};
    std::vector<double> v; // x fastest
    double at(int i, int j, int k) const {
        return v[static_cast<std::size_t>(i + counts[0] * (j + counts[1] * k))];
    }
};

Map read_map(const std::string& file) {
    Map m;
    safemem::Tracked1<double> v;
    rism3d_opendx::readdx_1d_p(v, file, m.origin, m.delta, m.counts);
    m.v.assign(v.flat().begin(), v.flat().end());
    return m;
}

std::set<std::string> maps_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".dx")
            out.insert(e.path().filename().string());
    return out;
}

// The three numbers of the run log's line that starts with `label`, after it.
std::array<double, 3> box_line(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    std::array<double, 3> v{};
    if (at == std::string::npos)
        return v;
    std::string line = log.substr(at + label.size(), log.find('\n', at) - at - label.size());
    for (char& c : line)
        if (c == 'X')
            c = ' ';
    std::istringstream in(line);
    in >> v[0] >> v[1] >> v[2];
    return v;
}

// The total (first number, columns 41 to 66) of the report block's line labelled `label`.
double block_total(const std::string& log, const std::string& label) {
    const std::size_t at = log.find("\n" + label + " ");
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? 0.0 : std::stod(log.substr(at + 41, 26));
}

TEST(Rism_volumetric_program, ZeroStepRunWritesTheNamedMapsOfStepZero) {
    namespace pr = process_runner;
    const char* keep = std::getenv("KESTRO_RISM_VOLUMETRIC_RUN");
    std::optional<kt::Scratch_folder> scratch;
    std::string dir;
    if (keep) {
        dir = keep;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    } else {
        scratch.emplace("rism_volumetric_run");
        dir = scratch->path();
    }
    std::ofstream(dir + "/md.in")
        << "3D-RISM maps\n &cntrl imin=0, nstlim=0, ntb=0, cut=999.0, irism=1, ntpr=1 /\n"
           " &rism buffer=8, grdspc=0.6,0.6,0.6, tolerance=1e-8, progress=0, write_thermo=1,"
           " ntwrism=1, volfmt='dx', asympcorr=.false., verbose=1,"
           " ljtolerance=0 /\n";
    pr::Command c;
    c.argv = {KESTRO_PROGRAM, "-O",
              "-i",           "md.in",
              "-o",           "md.out",
              "-p",           kt::topology_of("ala2_gas"),
              "-c",           kt::system_dir("ala2_gas") + "/system.crd",
              "-xvv",         kt::rism_solvent_file("water_kh.xvv"),
              "-guv",         "g",
              "-huv",         "h",
              "-uuv",         "u",
              "-asymp",       "asy",
              "-exchem",      "mu"};
    c.working_directory = dir;
    c.stdout_path = "stdout";
    c.stderr_path = "stderr";
    const pr::Result r = pr::run(c);
    ASSERT_TRUE(r.started) << r.error;
    std::ifstream in(dir + "/md.out");
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(r.exit_status, 0) << log;

    // A charged solute in a non-ionic solvent: the asymptotic c(r) only, and the warning.
    EXPECT_EQ(maps_in(dir), (std::set<std::string>{"g.O.0.dx", "g.H.0.dx", "h.O.0.dx", "h.H.0.dx",
                                                   "u.O.0.dx", "u.H.0.dx", "asycr.0.dx", "mu.0.dx",
                                                   "mu.O.0.dx", "mu.H.0.dx"}));
    EXPECT_NE(log.find("WARNING> Not writing long-range asymptotics of h(r); not used for "
                       "non-ionic solvent."),
              std::string::npos)
        << log;

    // The excess chemical potential density summed over the box is the block's total, within the
    // rounding of the six digits each value is written with. Without Lennard-Jones cut-offs
    // (ljtolerance 0) the total holds no analytic tail from beyond the grid.
    const Map mu = read_map(dir + "/mu.0.dx");
    const double voxel = mu.delta[0] * mu.delta[1] * mu.delta[2];
    double sum = 0.0, bound = 0.0;
    for (const double v : mu.v) {
        sum += v * voxel;
        bound += 5e-6 * std::abs(v) * voxel;
    }
    const double total = block_total(log, "rism_excessChemicalPotential");
    EXPECT_NEAR(sum, total, bound + 1e-12 * std::abs(total));
    double sites = 0.0;
    for (const char* site : {"O", "H"})
        for (const double v : read_map(dir + "/mu." + std::string(site) + ".0.dx").v)
            sites += v * voxel;
    EXPECT_NEAR(sites, total, 2 * bound + 1e-12 * std::abs(total));

    const std::array<double, 3> counts = box_line(log, "|grid size: ");
    const std::array<double, 3> spacing = box_line(log, "|grid spacing [A]: ");
    for (const char* site : {"O", "H"}) {
        SCOPED_TRACE(site);
        const Map g = read_map(dir + "/g." + site + ".0.dx");
        const Map h = read_map(dir + "/h." + site + ".0.dx");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.counts[i], counts[i]);
            EXPECT_NEAR(g.delta[i], spacing[i], 5e-4);
            EXPECT_EQ(h.counts[i], g.counts[i]);
            EXPECT_EQ(h.origin[i], g.origin[i]);
        }
        // h = g - 1 at every point; g is never negative, vanishes inside the solute and is
        // near its bulk value 1 on the faces of the box, 8 Å and more from any atom.
        std::size_t inside = 0;
        for (std::size_t p = 0; p < g.v.size(); ++p) {
            ASSERT_GE(g.v[p], 0.0) << p;
            // Both are written with six significant digits.
            const double digits = 5e-5 * std::max(std::abs(g.v[p]), std::abs(h.v[p]));
            ASSERT_NEAR(h.v[p], g.v[p] - 1.0, digits) << p;
            inside += g.v[p] < 1e-6;
        }
        EXPECT_GT(inside, 0u);
        double face = 0.0;
        std::size_t n = 0;
        for (int j = 0; j < g.counts[1]; ++j)
            for (int k = 0; k < g.counts[2]; ++k, n += 2)
                face += g.at(0, j, k) + g.at(g.counts[0] - 1, j, k);
        EXPECT_NEAR(face / static_cast<double>(n), 1.0, 0.05);
    }
}

} // namespace
