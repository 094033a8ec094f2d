// Inputs the engine program cannot compute with, as a mutation of the shipped systems' files
// makes them: two atoms at one point, a rigid water torn apart, restart values that are not
// finite, Born radii at zero, velocities that overflow the kinetic energy. On any thread count
// each run ends by itself (no signal) with status 1, says what and where, and leaves the restart
// that was on disk before it as it was.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/cntrl_entries.h"
#include "kestro/input/tests/crd_files.h"
#include "kestro/program/tests/program_process.h"
#include "lib/tests/temp_files.h"

namespace {

namespace fs = std::filesystem;
using kestro::testing::Ended;
using kestro::testing::slurp;
using kestro::testing::spit;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const std::string water_md = "imin = 0, nstlim = 20, dt = 0.002, ntc = 2, ntf = 2, cut = 8.0, "
                             "ntb = 1, ntpr = 5, ntwr = 20, tempi = 300.0, ig = 71277";
const std::string water_min = "imin = 1, maxcyc = 5, ntmin = 2, ntc = 2, ntf = 2, cut = 8.0, "
                              "ntb = 1, ntpr = 1";
const std::string gb_md = "imin = 0, nstlim = 5, dt = 0.001, ntb = 0, igb = 5, cut = 999.0, "
                          "ntt = 3, gamma_ln = 1.0, ntpr = 1, ntwr = 5, tempi = 300.0, ig = 71277";
const std::string gb_restart = "imin = 0, nstlim = 5, dt = 0.001, ntb = 0, igb = 5, cut = 999.0, "
                               "ntt = 3, gamma_ln = 1.0, ntpr = 1, ntwr = 1, ig = 71277, "
                               "ntx = 5, irest = 1, ntxo = 2";

// A text coordinate file of the system with its positions changed by `change` (positions of
// atom i, 1-based, from 3 (i - 1)).
std::string text_coordinates(const std::string& system, const std::string& path,
                             const std::function<void(std::vector<double>&)>& change) {
    std::vector<double> x = kestro::testing::restart_coordinates(system);
    change(x);
    std::string text = system + " with a fault\n" +
                       kestro::testing::count_line(static_cast<int>(x.size() / 3), 6, 0.0) +
                       kestro::testing::crd_lines(x);
    if (system == "ala2_water") {
        const std::array<double, 6> box = kestro::testing::restart_box(system);
        text += kestro::testing::crd_lines({box.begin(), box.end()});
    }
    spit(path, text);
    return path;
}

// Atom a (1-based) put on atom b.
std::function<void(std::vector<double>&)> on_atom(int a, int b) {
    return [a, b](std::vector<double>& x) {
        for (int k = 0; k < 3; ++k)
            x[3 * (a - 1) + k] = x[3 * (b - 1) + k];
    };
}

// The topology with the first RADII entry replaced by `radius` (E16.8 columns).
std::string topology_with_radius(const std::string& system, const std::string& path,
                                 const std::string& radius) {
    std::vector<std::string> lines =
        kestro::testing::lines_of(slurp(kestro::testing::topology_of(system)));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= 2 && lines[i - 2] == "%FLAG RADII") {
            std::string field = radius;
            field.insert(0, 16 - field.size(), ' ');
            lines[i].replace(0, 16, field);
        }
        text += lines[i] + "\n";
    }
    spit(path, text);
    return path;
}

// Overwrites values of a NetCDF restart: `variable` from index `at` on.
void put_values(const std::string& path, const char* variable, std::size_t at,
                const std::vector<double>& values) {
    int id = -1, var = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR) << path;
    ASSERT_EQ(nc_inq_varid(id, variable, &var), NC_NOERR) << variable;
    int ndims = 0;
    nc_inq_varndims(id, var, &ndims);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::size_t index[2] = {(at + k) / 3, (at + k) % 3};
        ASSERT_EQ(nc_put_var1_double(id, var, ndims == 0 ? nullptr : index, &values[k]), NC_NOERR);
    }
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

class ProgramFaults : public kestro::testing::Temp_dir_test {
protected:
    struct Run {
        Ended end;
        std::string said; // standard error and the run log
        std::string restart;
    };

    // One run in the folder on `threads` threads, with a restart on disk from before.
    Run run(const std::string& options, const std::string& system, const std::string& coords,
            const std::string& top = "", int threads = 1) {
        spit(path("md.in"),
             "faults\n &cntrl\n " + kestro::testing::last_of_each(options) + ",\n /\n");
        spit(path("md.rst"), "the restart of an earlier run\n");
        const std::vector<std::string> args = {"-O",
                                               "-i",
                                               "md.in",
                                               "-o",
                                               "md.out",
                                               "-p",
                                               top.empty() ? kestro::testing::topology_of(system)
                                                           : top,
                                               "-c",
                                               coords,
                                               "-r",
                                               "md.rst"};
        const pid_t pid = kestro::testing::start_program(dir.string(), args, [threads] {
            return setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1) == 0;
        });
        Run r{kestro::testing::wait_for(pid), {}, {}};
        r.said = slurp(path("stderr")) + slurp(path("md.out"));
        r.restart = slurp(path("md.rst"));
        return r;
    }

    // A NetCDF restart of one villin step (coordinates and velocities).
    std::string villin_netcdf_restart(const std::string& name) {
        spit(path("first.in"),
             "first\n &cntrl\n " +
                 kestro::testing::last_of_each(gb_md + ", nstlim = 1, ntwr = 1, ntxo = 2") +
                 ",\n /\n");
        const pid_t pid = kestro::testing::start_program(
            dir.string(), {"-O", "-i", "first.in", "-o", "first.out", "-p",
                           kestro::testing::topology_of("villin_gas"), "-c",
                           kestro::testing::system_dir("villin_gas") + "/system.crd", "-r", name});
        const Ended end = kestro::testing::wait_for(pid);
        EXPECT_TRUE(end.exited && end.status == 0) << slurp(path("stderr"));
        return path(name);
    }

    void expect_refused(const std::string& name, const Run& r,
                        const std::vector<std::string>& texts) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(r.end.exited) << "ended by signal " << r.end.status << "\n" << r.said;
        EXPECT_EQ(r.end.status, 1) << r.said;
        for (const std::string& t : texts)
            EXPECT_NE(r.said.find(t), std::string::npos) << "no \"" << t << "\" in\n" << r.said;
        EXPECT_EQ(r.restart, "the restart of an earlier run\n");
    }
};

TEST_F(ProgramFaults, TwoAtomsAtOnePointAreRefusedBeforeTheFirstForceCall) {
    const std::string water =
        text_coordinates("ala2_water", path("water.crd"), on_atom(2113, 1676));
    const std::string villin =
        text_coordinates("villin_gas", path("villin.crd"), on_atom(100, 200));
    struct Case {
        const char* name;
        std::string options, system, coords;
        int threads;
        std::string message;
    };
    const std::string in_water = "Error: atoms 1676 and 2113 are at the same point (";
    const std::vector<Case> cases = {
        {"PME dynamics, 1 thread", water_md, "ala2_water", water, 1, in_water},
        {"PME dynamics, 3 threads", water_md, "ala2_water", water, 3, in_water},
        {"PME minimisation, 1 thread", water_min, "ala2_water", water, 1, in_water},
        {"GB dynamics", gb_md, "villin_gas", villin, 1,
         "Error: atoms 100 and 200 are at the same point ("},
    };
    for (const Case& c : cases)
        expect_refused(c.name, run(c.options, c.system, c.coords, "", c.threads), {c.message});
}

// Atom 1676 on an image of atom 2113 (one cell vector or a sum of them away, as written to the
// 7 decimals of a coordinate file), as a lattice with atoms on two opposite faces gives: refused
// before the first force call in the cubic box of the file, a truncated octahedron, a monoclinic
// and a triclinic cell of the same edge, along every cell vector.
TEST_F(ProgramFaults, AnAtomOnAPeriodicImageOfAnotherIsRefusedBeforeTheFirstForceCall) {
    const double edge = kestro::testing::restart_box("ala2_water")[0];
    const double angle = 109.4712206;
    using Box = std::array<double, 6>;
    const auto on_image = [&](const std::array<int, 3>& n, const std::string& file,
                              const Box& box) {
        // The cell vectors: a along x, b in the xy plane.
        const double d = std::acos(-1.0) / 180;
        const double ca = std::cos(box[3] * d), cb = std::cos(box[4] * d),
                     cg = std::cos(box[5] * d), sg = std::sin(box[5] * d);
        const double cy = (ca - cb * cg) / sg;
        const double v[3][3] = {
            {box[0], 0, 0},
            {box[1] * cg, box[1] * sg, 0},
            {box[2] * cb, box[2] * cy, box[2] * std::sqrt(1 - cb * cb - cy * cy)}};
        std::vector<double> x = kestro::testing::restart_coordinates("ala2_water");
        for (int k = 0; k < 3; ++k)
            x[3 * 1675 + k] = x[3 * 2112 + k] + n[0] * v[0][k] + n[1] * v[1][k] + n[2] * v[2][k];
        spit(path(file), "ala2_water with an atom on an image\n" +
                             kestro::testing::count_line(static_cast<int>(x.size() / 3), 6, 0.0) +
                             kestro::testing::crd_lines(x) +
                             kestro::testing::crd_lines({box.begin(), box.end()}));
        return path(file);
    };
    const Box cube{edge, edge, edge, 90.0, 90.0, 90.0};
    const Box octahedron{edge, edge, edge, angle, angle, angle};
    const Box monoclinic{edge, edge, edge, 90.0, 105.0, 90.0};
    const Box triclinic{edge, edge, edge, 80.0, 100.0, 70.0};
    struct Case {
        const char* name;
        std::string options;
        std::array<int, 3> image;
        Box box;
        int threads;
    };
    const std::vector<Case> cases = {
        {"cube, dynamics, 1 thread", water_md, {1, 0, 0}, cube, 1},
        {"cube, dynamics, 3 threads", water_md, {1, 0, 0}, cube, 3},
        {"cube, minimisation", water_min, {1, 0, 0}, cube, 1},
        {"truncated octahedron along a, dynamics", water_md, {1, 0, 0}, octahedron, 1},
        {"truncated octahedron along a, minimisation, 2 threads",
         water_min,
         {1, 0, 0},
         octahedron,
         2},
        {"truncated octahedron along b, dynamics", water_md, {0, 1, 0}, octahedron, 1},
        {"truncated octahedron along c, minimisation", water_min, {0, 0, -1}, octahedron, 1},
        {"truncated octahedron along a + b - c, dynamics", water_md, {1, 1, -1}, octahedron, 1},
        {"monoclinic along c, dynamics", water_md, {0, 0, 1}, monoclinic, 1},
        {"monoclinic along a + c, minimisation", water_min, {1, 0, 1}, monoclinic, 1},
        {"triclinic along b + c, dynamics", water_md, {0, 1, 1}, triclinic, 1},
        {"triclinic along b, minimisation", water_min, {0, -1, 0}, triclinic, 1},
    };
    for (const Case& c : cases)
        expect_refused(
            c.name,
            run(c.options, "ala2_water", on_image(c.image, "image.crd", c.box), "", c.threads),
            {"Error: atoms 1676 and 2113 are at the same point of the periodic cell: ("});
}

// The oxygen-hydrogen distance of a water 13 A: SETTLE stops at the first step naming the water;
// the pair list never sees the positions it could not make.
TEST_F(ProgramFaults, ARigidWaterItCannotPlaceStopsTheRunNamingTheWater) {
    const std::string coords = text_coordinates(
        "ala2_water", path("torn.crd"), [](std::vector<double>& x) { x[3 * 2112 + 1] = 0.0; });
    for (const int threads : {1, 2, 3})
        expect_refused("threads " + std::to_string(threads),
                       run(water_md, "ala2_water", coords, "", threads),
                       {"Rigid water (SETTLE) cannot correct its positions at step 1",
                        "water residue 700 (atoms 2111 to 2113): its O-H, O-H and H-H distances "
                        "are 0.97"});
}

TEST_F(ProgramFaults, RestartValuesThatAreNotFiniteAreRefusedNamingTheFileAndVariable) {
    const std::string base = villin_netcdf_restart("base.rst");
    struct Case {
        const char* name;
        const char* variable;
        std::size_t at;
        std::vector<double> values;
        std::string message;
    };
    const std::string head = "FATAL: NetCDF restart ";
    const std::vector<Case> cases = {
        {"NaN velocity",
         "velocities",
         3 * 6 + 1,
         {nan},
         "variable 'velocities' of atom 7 is not "
         "finite: ("},
        {"infinite velocity",
         "velocities",
         0,
         {inf},
         "variable 'velocities' of atom 1 is not "
         "finite: (inf, "},
        {"NaN time", "time", 0, {nan}, "variable 'time' is not finite: nan"},
        {"every coordinate 0", "coordinates", 0, std::vector<double>(3 * 582, 0.0),
         "Error: atoms 1 and 2 are at the same point (0, 0, 0)"},
        {"denormal coordinates", "coordinates", 0, std::vector<double>(3 * 582, 4.9e-324),
         "Error: atoms 1 and 2 are at the same point ("},
    };
    for (const Case& c : cases) {
        const std::string file = path("bad.rst");
        fs::copy_file(base, file, fs::copy_options::overwrite_existing);
        put_values(file, c.variable, c.at, c.values);
        expect_refused(c.name, run(gb_restart, "villin_gas", file), {c.message});
    }

    // A text restart's velocity of inf: refused by name before SHAKE or the thermostat meet it.
    spit(path("text.in"),
         "text\n &cntrl\n " +
             kestro::testing::last_of_each(gb_md + ", nstlim = 1, ntwr = 1, ntxo = 1") + ",\n /\n");
    const pid_t pid = kestro::testing::start_program(
        dir.string(),
        {"-O", "-i", "text.in", "-o", "text.out", "-p", kestro::testing::topology_of("villin_gas"),
         "-c", kestro::testing::system_dir("villin_gas") + "/system.crd", "-r", "text.rst"});
    ASSERT_EQ(kestro::testing::wait_for(pid).status, 0);
    std::vector<std::string> lines = kestro::testing::lines_of(slurp(path("text.rst")));
    const std::size_t first_velocity_line = 2 + 582 / 2;
    lines[first_velocity_line].replace(12, 12, "         inf");
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    spit(path("text_inf.rst"), text);
    std::string options = gb_restart;
    options.replace(options.find("ntxo = 2"), 8, "ntxo = 1");
    expect_refused(
        "text restart", run(options, "villin_gas", path("text_inf.rst")),
        {"Error: atom 1 in '" + path("text_inf.rst") + "' has a velocity that is not finite: (",
         ", inf, "});
}

TEST_F(ProgramFaults, BornRadiiAtOrBelowTheOffsetAreRefusedNamingTheAtom) {
    const std::string coords = kestro::testing::system_dir("villin_gas") + "/system.crd";
    for (const char* radius : {"1.00000000E-320", "0.00000000E+00", "5.00000000E-02"}) {
        const std::string top = topology_with_radius("villin_gas", path("radii.top"), radius);
        expect_refused(radius, run(gb_md, "villin_gas", coords, top),
                       {"Error: RADII of atom 1 (N) = ", " A is not above the Born radius offset "
                                                         "0.09 A"});
    }
}

// Velocities above the speed of light (146,562 in the engine's unit, 2.998e6 A/ps) are finite but
// no molecule moves so: a NetCDF or text restart holding one is refused where it is read, naming
// the file and the atom, and no restart replaces the one on disk. Just below the limit is read.
TEST_F(ProgramFaults, RestartVelocitiesAboveTheSpeedOfLightAreRefusedNamingTheFileAndAtom) {
    const std::string light = "' has a velocity above the speed of light (";
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<double> values;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"every velocity 1e200", 0, std::vector<double>(3 * 582, 1e200), "atom 1 in '"},
        {"every velocity 2^31", 0, std::vector<double>(3 * 582, 2147483648.0), "atom 1 in '"},
        {"atom 9 just above the limit", 3 * 8, {1.2e5, -1.0e5, 0.2e5}, "atom 9 in '"},
    };
    for (const Case& c : cases) {
        const std::string file = villin_netcdf_restart("fast.rst");
        put_values(file, "velocities", c.at, c.values);
        expect_refused(c.name, run(gb_restart, "villin_gas", file), {c.message + file + light});
    }
    // A text restart: one component of 200000 in the 12 columns of its first velocity.
    spit(path("text.in"),
         "text\n &cntrl\n " +
             kestro::testing::last_of_each(gb_md + ", nstlim = 1, ntwr = 1, ntxo = 1") + ",\n /\n");
    const pid_t pid = kestro::testing::start_program(
        dir.string(),
        {"-O", "-i", "text.in", "-o", "text.out", "-p", kestro::testing::topology_of("villin_gas"),
         "-c", kestro::testing::system_dir("villin_gas") + "/system.crd", "-r", "text.rst"});
    ASSERT_EQ(kestro::testing::wait_for(pid).status, 0);
    std::vector<std::string> lines = kestro::testing::lines_of(slurp(path("text.rst")));
    lines[2 + 582 / 2].replace(12, 12, "200000.00000");
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    spit(path("text_fast.rst"), text);
    std::string options = gb_restart;
    options.replace(options.find("ntxo = 2"), 8, "ntxo = 1");
    expect_refused("text restart", run(options, "villin_gas", path("text_fast.rst")),
                   {"Error: atom 1 in '" + path("text_fast.rst") + light});
    // Below the limit the restart is read and the run reaches its steps.
    const std::string file = villin_netcdf_restart("slow.rst");
    put_values(file, "velocities", 3 * 8, {1.0e5, -1.0e5, 0.0});
    const Run r = run(gb_restart, "villin_gas", file);
    EXPECT_EQ(r.said.find(light), std::string::npos) << r.said;
    EXPECT_TRUE(r.said.find(" NSTEP =") != std::string::npos ||
                r.said.find(" Error: step 1 of the dynamics: ") != std::string::npos)
        << r.said;
}

} // namespace
