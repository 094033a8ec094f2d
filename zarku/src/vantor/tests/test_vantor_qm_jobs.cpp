// Whole QM job files whose "OPT" runs the VANTOR optimiser on SCF energies and gradients: the
// minimum of each method against the built-in optimiser's of the same card, the last gradient
// against a fresh gradient job, the HF geometry against an independent program, the Molden
// record, the SCF failure code, and internal coordinates (the default) against Cartesians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"

namespace zarku {
namespace {

using Vec = std::vector<double>;
using zarku_method_module::zarku_method;

// Water stretched and bent (angstrom).
const std::string stretched_water = "O 0.0 -0.05 0.03\nH 0.93 0.58 0.0\nH -0.85 0.66 -0.03\n";

// Lines of `text` after the last line equal to `heading`, up to the first empty one.
std::vector<std::string> block_after(const std::string& text, const std::string& heading,
                                     int skip) {
    std::vector<std::string> lines;
    const auto at = text.rfind("\n" + heading + "\n");
    if (at == std::string::npos)
        return lines;
    std::istringstream in(text.substr(at + heading.size() + 2));
    std::string line;
    for (int i = 0; i < skip && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line) && !line.empty() && line[0] != '-' && line[0] != '[')
        lines.push_back(line);
    return lines;
}

// The closing geometry table (angstrom), one row per atom.
std::vector<Vec> closing_geometry(const std::string& out) {
    std::vector<Vec> atoms;
    for (const std::string& line : block_after(out, " OPTIMIZED GEOMETRY IN CARTESIAN", 1)) {
        std::istringstream fields(line);
        std::string symbol;
        Vec x(3);
        fields >> symbol >> x[0] >> x[1] >> x[2];
        atoms.push_back(x);
    }
    return atoms;
}

double minimized_energy(const std::string& out) {
    const std::string label = " MINIMIZED ENERGY = ";
    const auto at = out.rfind(label);
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + label.size(), 16));
}

// The gradient column of the last gradient table under `heading` (hartree/bohr, x y z by atom).
Vec last_gradient(const std::string& out, const std::string& heading) {
    Vec g;
    for (const std::string& line : block_after(out, heading, 1)) {
        std::istringstream fields(line.substr(6));
        double v = 0.0, last = 0.0;
        while (fields >> v)
            last = v;
        g.push_back(last);
    }
    return g;
}

// The atoms (bohr) of the Molden file the job wrote.
std::vector<Vec> molden_atoms(const std::filesystem::path& dir) {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("water.molden", 0) == 0)
            text = testing::file_text(e.path());
    std::vector<Vec> atoms;
    for (const std::string& line : block_after(text, "[Atoms] (AU)", 0)) {
        std::istringstream fields(line);
        std::string symbol;
        int index = 0, z = 0;
        Vec x(3);
        fields >> symbol >> index >> z >> x[0] >> x[1] >> x[2];
        atoms.push_back(x);
    }
    return atoms;
}

// Water atoms for a job file, each position times `scale` (to angstrom).
std::string atoms_text(const std::vector<Vec>& atoms, double scale) {
    std::string text;
    const char* symbol[3] = {"O", "H", "H"};
    for (std::size_t i = 0; i < atoms.size() && i < 3; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", symbol[i], atoms[i][0] * scale,
                      atoms[i][1] * scale, atoms[i][2] * scale);
        text += line;
    }
    return text;
}

double distance(const Vec& a, const Vec& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

double angle_degrees(const Vec& apex, const Vec& a, const Vec& b) {
    double dot = 0.0;
    for (int k = 0; k < 3; ++k)
        dot += (a[k] - apex[k]) * (b[k] - apex[k]);
    return std::acos(dot / (distance(apex, a) * distance(apex, b))) * 180.0 / std::acos(-1.0);
}

class Vantor_jobs : public testing::Job_folder {
protected:
    // The optimiser choices are kept from job to job in a process: start and end at the
    // load-time ones.
    void SetUp() override {
        Job_folder::SetUp();
        load_time_choices();
    }
    void TearDown() override {
        load_time_choices();
        Job_folder::TearDown();
    }
    static void load_time_choices() {
        const zarku_method_module::Zarku_method_type load;
        zarku_method.vantor = load.vantor;
        zarku_method.vantoriopt = load.vantoriopt;
        zarku_method.vantoricoord = load.vantoricoord;
        zarku_method.allowbadscf = load.allowbadscf;
    }
};

TEST_F(Vantor_jobs, WaterReachesTheBuiltInMinimumWithAFreshGradientAtTheEnd) {
    struct Card {
        std::string method;
        int iopt;
        double energy_tolerance;
    };
    // The density is converged past the card's default, whose SCF leaves gradients of two
    // starts apart by a few 1e-7. The DFT quadrature grid turns with the axes, not with the
    // molecule: the same B3LYP water turned by a few tenths of a radian moves by up to 3e-5 Eh,
    // and the two optimisers end in different orientations.
    const std::vector<Card> cards = {
        {"HF BASIS=STO-3G DENSERMS=1e-8", 3, 1e-6},
        {"HF BASIS=STO-3G DENSERMS=1e-8", 2, 1e-6},
        {"UHF BASIS=STO-3G CHARGE=1 MULT=2 DENSERMS=1e-8", 3, 1e-6},
        {"B3LYP BASIS=STO-3G DENSERMS=1e-8", 3, 5e-5},
        {"HF BASIS=6-31G* D3BJ DENSERMS=1e-8", 3, 1e-6},
    };
    for (const Card& c : cards) {
        const std::string common = c.method + " OPT OPTIMIZE=200 GTOL=1e-5";
        const std::string card = common + " ICOORD=0 VANTOR=" + std::to_string(c.iopt);
        SCOPED_TRACE(card);
        const Result vantor = run(card + " EXPORT=MOLDEN", stretched_water);
        ASSERT_EQ(vantor.status, 0) << vantor.output;
        ASSERT_NE(vantor.output.find("VANTOR"), std::string::npos);
        ASSERT_NE(vantor.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos)
            << vantor.output;
        const std::vector<Vec> last = molden_atoms(dir());
        ASSERT_EQ(last.size(), 3u);

        // The built-in optimiser evaluates from integral cut-offs of 1e-6, which leave it short
        // of GTOL=1e-5.
        const Result builtin = run(c.method + " OPT OPTIMIZE=200 GTOL=2e-4 LOPT", stretched_water);
        ASSERT_EQ(builtin.status, 0) << builtin.output;
        ASSERT_NE(builtin.output.find("================ OPTIMIZED GEOMETRY INFORMATION"),
                  std::string::npos)
            << builtin.output;
        const std::vector<Vec> a = closing_geometry(vantor.output);
        const std::vector<Vec> b = closing_geometry(builtin.output);
        ASSERT_EQ(a.size(), 3u);
        ASSERT_EQ(b.size(), 3u);
        // Distances fix the shape whatever orientation each path ends in.
        for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
            EXPECT_NEAR(distance(a[i], a[j]), distance(b[i], b[j]), 1e-3) << i << "-" << j;
        EXPECT_NEAR(minimized_energy(vantor.output), minimized_energy(builtin.output),
                    c.energy_tolerance);

        // A gradient job at the last geometry, written to full precision.
        const Result fresh = run(c.method + " GRADIENT",
                                 atoms_text(last, 1.0 / zarku_molspec_module::angstrom_to_bohr));
        ASSERT_EQ(fresh.status, 0) << fresh.output;
        const Vec g = last_gradient(vantor.output, " VARIBLES    NEW_GRAD");
        const Vec want = last_gradient(fresh.output, " COORDINATE    XYZ            GRADIENT");
        ASSERT_EQ(g.size(), 9u);
        ASSERT_EQ(want.size(), 9u) << fresh.output;
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(g[k], want[k], 1e-7) << k;

        if (&c == &cards.front()) {
            // The same minimum from an independent program (tests/data/qm_reference).
            std::istringstream in(testing::file_text(std::filesystem::path(KESTRO_TEST_DATA) /
                                                     "qm_reference" / "water_sto3g_freq_psi4.txt"));
            std::vector<Vec> ref;
            for (std::string line; std::getline(in, line) && ref.size() < 3;) {
                if (line.empty() || line[0] == '#')
                    continue;
                std::istringstream fields(line);
                std::string s;
                Vec x(3);
                fields >> s >> x[0] >> x[1] >> x[2];
                for (double& v : x)
                    v /= zarku_molspec_module::angstrom_to_bohr;
                ref.push_back(x);
            }
            ASSERT_EQ(ref.size(), 3u);
            EXPECT_NEAR(distance(a[0], a[1]), distance(ref[0], ref[1]), 2e-3);
            EXPECT_NEAR(distance(a[0], a[2]), distance(ref[0], ref[2]), 2e-3);
            EXPECT_NEAR(angle_degrees(a[0], a[1], a[2]), angle_degrees(ref[0], ref[1], ref[2]),
                        0.2);
        }
    }
}

TEST_F(Vantor_jobs, NewtonRaphsonOnFiniteDifferenceHessiansReachesTheLbfgsMinimum) {
    const std::string card = "HF BASIS=STO-3G DENSERMS=1e-8 OPT ICOORD=0 GTOL=1e-5";
    const Result lbfgs = run(card + " OPTIMIZE=200 VANTOR=3", stretched_water);
    ASSERT_EQ(lbfgs.status, 0) << lbfgs.output;
    // Each Hessian takes 18 displaced gradients: far more evaluations than the Molden record
    // has slots for its OPTIMIZE cycles.
    const Result newton = run(card + " OPTIMIZE=30 VANTOR=20 EXPORT=MOLDEN", stretched_water);
    ASSERT_EQ(newton.status, 0) << newton.output;
    // The engine's model Hessian stays out of the steps.
    EXPECT_NE(newton.output.find("Initial Hessian by two-point finite difference"),
              std::string::npos);
    EXPECT_EQ(newton.output.find("Analytic hessian calculated"), std::string::npos);
    EXPECT_EQ(newton.output.find("External Hessian"), std::string::npos);
    // Every cycle builds a new Hessian, and the test before it finds the minimum.
    EXPECT_NE(newton.output.find("================ OPTIMIZED GEOMETRY INFORMATION"),
              std::string::npos)
        << newton.output;
    EXPECT_NE(newton.output.find("| Normal Termination."), std::string::npos);
    EXPECT_NEAR(minimized_energy(newton.output), minimized_energy(lbfgs.output), 1e-6);
    const std::vector<Vec> a = closing_geometry(newton.output);
    const std::vector<Vec> b = closing_geometry(lbfgs.output);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
        EXPECT_NEAR(distance(a[i], a[j]), distance(b[i], b[j]), 1e-3) << i << "-" << j;
}

TEST_F(Vantor_jobs, StepTestPrintsNineAgreeingCurvatures) {
    const Result r =
        run("HF BASIS=STO-3G DENSERMS=1e-8 OPT ICOORD=0 VANTOR=9 EXPORT=MOLDEN", stretched_water);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("| Normal Termination."), std::string::npos);
    const auto table = r.output.find("Delta    First diagonal element of the Hessian\n");
    ASSERT_NE(table, std::string::npos) << r.output;
    std::istringstream lines(r.output.substr(table));
    std::string line;
    std::getline(lines, line);
    std::vector<double> estimate;
    for (int k = 0; k < 9 && std::getline(lines, line); ++k)
        estimate.push_back(std::stod(line.substr(10)));
    ASSERT_EQ(estimate.size(), 9u);
    // The oxygen's x curvature: positive, the same for steps up to 5e-3 bohr.
    EXPECT_GT(estimate[0], 0.1);
    for (std::size_t k = 1; k < 6; ++k)
        EXPECT_NEAR(estimate[k], estimate[5], 1e-3 * estimate[5]) << k;
    // The Molden file holds the start geometry, not a displaced one.
    const std::vector<Vec> atoms = molden_atoms(dir());
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_NEAR(atoms[0][0], 0.0, 1e-9);
    EXPECT_NEAR(atoms[0][1], -0.05 * zarku_molspec_module::angstrom_to_bohr, 1e-9);
}

// Atoms of a job file, symbol and position in angstrom.
std::string atom_lines(const std::vector<std::string>& symbols, const std::vector<Vec>& at) {
    std::string text;
    for (std::size_t i = 0; i < at.size(); ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", symbols[i].c_str(), at[i][0],
                      at[i][1], at[i][2]);
        text += line;
    }
    return text;
}

Vec minus(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

TEST_F(Vantor_jobs, PrfoFindsTheInversionSaddleOfAmmonia) {
    // A pyramid 4 degrees from planar, with unequal bonds and angles.
    const double pi = std::acos(-1.0), tilt = 4.0 * pi / 180.0;
    const std::vector<double> r = {1.00, 1.03, 0.98}, phi = {0.0, 121.0, 238.0};
    std::vector<Vec> start = {{0.0, 0.0, 0.0}};
    for (int i = 0; i < 3; ++i)
        start.push_back({r[i] * std::cos(tilt) * std::cos(phi[i] * pi / 180.0),
                         r[i] * std::cos(tilt) * std::sin(phi[i] * pi / 180.0),
                         -r[i] * std::sin(tilt)});
    const std::vector<std::string> symbols = {"N", "H", "H", "H"};
    const std::string method = "HF BASIS=STO-3G DENSERMS=1e-8";
    const Result ts =
        run(method + " OPT OPTIMIZE=60 ICOORD=0 GTOL=1e-6 VANTOR=10", atom_lines(symbols, start));
    ASSERT_EQ(ts.status, 0) << ts.output;
    ASSERT_NE(ts.output.find("================ OPTIMIZED GEOMETRY INFORMATION"), std::string::npos)
        << ts.output;
    const std::vector<Vec> at = closing_geometry(ts.output);
    ASSERT_EQ(at.size(), 4u);
    // Planar: N on the plane of the hydrogens; three equal bonds.
    const Vec u = minus(at[2], at[1]), v = minus(at[3], at[1]), w = minus(at[0], at[1]);
    const Vec normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const double height = (normal[0] * w[0] + normal[1] * w[1] + normal[2] * w[2]) /
                          std::hypot(normal[0], normal[1], normal[2]);
    EXPECT_NEAR(height, 0.0, 1e-4);
    const double d1 = distance(at[0], at[1]), d2 = distance(at[0], at[2]),
                 d3 = distance(at[0], at[3]);
    EXPECT_NEAR(d1, d2, 1e-4);
    EXPECT_NEAR(d1, d3, 1e-4);

    // Central differences of gradient jobs there: one clearly negative curvature; the others
    // are the six rigid motions (zero up to the differences' noise) and positive ones.
    const double h = 2e-3; // angstrom
    std::vector<double> hessian(144);
    const double bohr = zarku_molspec_module::angstrom_to_bohr;
    for (int k = 0; k < 12; ++k) {
        Vec side[2];
        for (int s = 0; s < 2; ++s) {
            std::vector<Vec> p = at;
            p[static_cast<std::size_t>(k / 3)][static_cast<std::size_t>(k % 3)] += s == 0 ? h : -h;
            const Result g = run(method + " GRADIENT", atom_lines(symbols, p));
            ASSERT_EQ(g.status, 0) << g.output;
            side[s] = last_gradient(g.output, " COORDINATE    XYZ            GRADIENT");
            ASSERT_EQ(side[s].size(), 12u) << g.output;
        }
        for (int i = 0; i < 12; ++i)
            hessian[static_cast<std::size_t>(i + 12 * k)] =
                (side[0][static_cast<std::size_t>(i)] - side[1][static_cast<std::size_t>(i)]) /
                (2.0 * h * bohr);
    }
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < i; ++j) {
            const double m = 0.5 * (hessian[i + 12 * j] + hessian[j + 12 * i]);
            hessian[i + 12 * j] = hessian[j + 12 * i] = m;
        }
    std::vector<double> eigenvalues(12), vectors(144);
    vnt_matrix_diagonalise(12, hessian, eigenvalues, vectors);
    EXPECT_LT(eigenvalues[0], -0.01);
    int rigid = 0;
    for (int i = 1; i < 12; ++i) {
        EXPECT_GT(eigenvalues[i], -1e-3) << i;
        rigid += std::abs(eigenvalues[i]) < 1e-3 ? 1 : 0;
    }
    EXPECT_EQ(rigid, 6);

    // The last transition-mode frames: the geometry handed to the engine, the mode (this
    // engine takes its frames relative) and the same mode in angstrom on the trajectory.
    const std::vector<Vec> coords = testing::xyz_rows(dir() / "coords.xyz", 2);
    const std::vector<Vec> mode = testing::xyz_rows(dir() / "tsmode.xyz", 2);
    const std::vector<Vec> path = testing::xyz_rows(dir() / "path_tsmode.xyz", 0);
    ASSERT_EQ(coords.size(), 4u);
    ASSERT_EQ(mode.size(), 4u);
    ASSERT_GE(path.size(), 8u);
    ASSERT_EQ(path.size() % 4, 0u);
    double length = 0.0, out_of_plane = 0.0;
    for (std::size_t a = 0; a < 4; ++a)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mode[a][k], path[path.size() - 4 + a][k] * bohr, 2e-6) << a << " " << k;
            EXPECT_NEAR(coords[a][k] / bohr, at[a][k], 1e-3) << a << " " << k;
            length += mode[a][k] * mode[a][k];
        }
    EXPECT_NEAR(std::sqrt(length), 0.05, 1e-6);
    // The inversion: N out of the plane, mostly.
    for (int k = 0; k < 3; ++k)
        out_of_plane += mode[0][k] * normal[k];
    EXPECT_GT(std::abs(out_of_plane) / std::hypot(normal[0], normal[1], normal[2]), 0.02);
}

TEST_F(Vantor_jobs, MoldenExportKeepsEveryOptimisationGeometry) {
    const Result r =
        run("HF BASIS=STO-3G OPT OPTIMIZE=3 ICOORD=0 VANTOR=3 EXPORT=MOLDEN", stretched_water);
    // Three cycles do not converge, which fails the job once the Molden file is written.
    ASSERT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("WARNING: REACHED MAX OPT CYCLES."), std::string::npos);
    EXPECT_NE(r.output.find("| Error: The geometry optimisation ended without converging"),
              std::string::npos);
    std::string molden;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        if (e.path().filename().string().rfind("water.molden", 0) == 0)
            molden = testing::file_text(e.path());
    const auto geometries = molden.find("[GEOMETRIES] (XYZ)\n");
    ASSERT_NE(geometries, std::string::npos) << molden;
    int frames = 0;
    std::istringstream in(molden.substr(geometries));
    for (std::string line; std::getline(in, line);)
        frames += line == "      3" ? 1 : 0;
    EXPECT_EQ(frames, 3) << molden;
}

// Every interatomic distance of a against b (angstrom), whatever the orientation.
void expect_same_shape(const std::vector<Vec>& a, const std::vector<Vec>& b, double tolerance) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j)
            EXPECT_NEAR(distance(a[i], a[j]), distance(b[i], b[j]), tolerance) << i << "-" << j;
}

const std::string ethanol = "C 1.1879 -0.3829 0.0000\nC 0.0000 0.5526 0.0000\n"
                            "O -1.1867 -0.2472 0.0000\nH -1.9237 0.3850 0.0000\n"
                            "H 2.1188 0.1900 0.0000\nH 1.1707 -1.0240 0.8801\n"
                            "H 1.1707 -1.0240 -0.8801\nH 0.0721 1.2053 0.8773\n"
                            "H 0.0721 1.2053 -0.8773\n";

TEST_F(Vantor_jobs, InternalCoordinatesReachTheCartesianMinimum) {
    struct Case {
        const char* name;
        const std::string* atoms;
        std::string coordinates; // appended to the card; empty: the default
    };
    const std::string card = "HF BASIS=STO-3G DENSERMS=1e-8 OPT OPTIMIZE=200 GTOL=1e-5";
    const std::vector<Case> cases = {
        {"water, default", &stretched_water, ""},
        {"water, HDLC", &stretched_water, " ICOORD=1"},
        {"water, HDLC with total connection", &stretched_water, " ICOORD=2"},
        {"ethanol, default", &ethanol, ""},
    };
    std::map<const std::string*, Result> cartesian;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!cartesian.count(c.atoms))
            cartesian[c.atoms] = run(card + " ICOORD=0", *c.atoms);
        const Result& want = cartesian[c.atoms];
        ASSERT_EQ(want.status, 0) << want.output;
        load_time_choices(); // a job keeps the coordinate choice of the one before
        const Result got = run(card + c.coordinates, *c.atoms);
        ASSERT_EQ(got.status, 0) << got.output;
        ASSERT_NE(got.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << got.output;
        EXPECT_NE(got.output.find("Generating new HDLC for"), std::string::npos);
        EXPECT_NEAR(minimized_energy(got.output), minimized_energy(want.output), 1e-6);
        expect_same_shape(closing_geometry(got.output), closing_geometry(want.output), 2e-3);
    }
}

TEST_F(Vantor_jobs, DiatomicOfTheDefaultCardRunsInCartesians) {
    const std::string card = "HF BASIS=STO-3G DENSERMS=1e-8 OPT OPTIMIZE=200 GTOL=1e-5";
    const std::string h2 = "H 0.0 0.0 0.0\nH 0.0 0.1 0.8\n";
    const Result got = run(card, h2);
    ASSERT_EQ(got.status, 0) << got.output;
    EXPECT_NE(got.output.find("\nFewer than three atoms: optimising in Cartesian coordinates "
                              "(ICOORD=0) instead of ICOORD=3\n"),
              std::string::npos)
        << got.output;
    const Result want = run(card + " ICOORD=0", h2);
    ASSERT_EQ(want.status, 0) << want.output;
    EXPECT_NEAR(minimized_energy(got.output), minimized_energy(want.output), 1e-8);
    const std::vector<Vec> a = closing_geometry(got.output);
    ASSERT_EQ(a.size(), 2u);
    // The H2 bond of HF/STO-3G: 0.712 angstrom.
    EXPECT_NEAR(distance(a[0], a[1]), 0.712, 2e-3);
}

// Water with O at the origin, the bisector along z and the molecule in the xz plane.
std::vector<Vec> standard_orientation(const std::vector<Vec>& w) {
    const auto minus = [](const Vec& a, const Vec& b) {
        return Vec{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto dot = [](const Vec& a, const Vec& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto unit = [&](Vec a) {
        const double n = std::sqrt(dot(a, a));
        for (double& v : a)
            v /= n;
        return a;
    };
    const Vec r1 = minus(w[1], w[0]), r2 = minus(w[2], w[0]);
    const Vec u1 = unit(r1), u2 = unit(r2);
    const Vec ez = unit(Vec{u1[0] + u2[0], u1[1] + u2[1], u1[2] + u2[2]});
    const double along = dot(r1, ez);
    const Vec ex = unit(Vec{r1[0] - along * ez[0], r1[1] - along * ez[1], r1[2] - along * ez[2]});
    const Vec ey = {ez[1] * ex[2] - ez[2] * ex[1], ez[2] * ex[0] - ez[0] * ex[2],
                    ez[0] * ex[1] - ez[1] * ex[0]};
    std::vector<Vec> out = {Vec{0, 0, 0}};
    for (const Vec& r : {r1, r2})
        out.push_back(Vec{dot(r, ex), dot(r, ey), dot(r, ez)});
    return out;
}

TEST_F(Vantor_jobs, DensityFunctionalWaterReachesTheBuiltInMinimum) {
    const std::string card = "B3LYP BASIS=STO-3G DENSERMS=1e-8";
    const Result got = run(card + " OPT OPTIMIZE=200 GTOL=1e-5", stretched_water);
    ASSERT_EQ(got.status, 0) << got.output;
    ASSERT_NE(got.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos) << got.output;
    const Result want = run(card + " OPT OPTIMIZE=200 GTOL=2e-4 LOPT", stretched_water);
    ASSERT_EQ(want.status, 0) << want.output;
    // The quadrature grid turns with the axes, not with the molecule, and the two optimisers end
    // in different orientations: both minima are compared in one orientation.
    double energy[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        const std::vector<Vec> w = closing_geometry((k == 0 ? got : want).output);
        ASSERT_EQ(w.size(), 3u);
        const Result single = run(card, atoms_text(standard_orientation(w), 1.0));
        ASSERT_EQ(single.status, 0) << single.output;
        energy[k] = testing::total_energy(single.output);
    }
    EXPECT_NE(energy[0], 0.0);
    EXPECT_NEAR(energy[0], energy[1], 1e-6);
}

TEST_F(Vantor_jobs, UnconvergedScfEndsWithCode33UnlessAllowed) {
    const std::string card = "HF BASIS=STO-3G OPT ICOORD=0 VANTOR=3 SCF=3";
    const Result refused = run(card, stretched_water);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("| Error: SCF failed to converge. ALLOW_BAD_SCF keyword must "
                                  "be specified to proceed with geometry optimization."),
              std::string::npos)
        << refused.output;
    // The optimiser's state went with the job, and the next job of the process goes on.
    EXPECT_FALSE(vnt_global::glob.allocated);
    EXPECT_FALSE(vnt_global::glob.icoords.allocated());
    // Allowed, the bad SCFs go on through both cycles; two cycles do not converge.
    const Result allowed = run(card + " OPTIMIZE=2 ALLOW_BAD_SCF", stretched_water);
    EXPECT_EQ(allowed.status, 1) << allowed.output;
    EXPECT_NE(allowed.output.find("GEOMETRY FOR OPTIMIZATION STEP   2"), std::string::npos);
    EXPECT_EQ(allowed.output.find("SCF failed to converge"), std::string::npos);
    EXPECT_NE(allowed.output.find("| Error: The geometry optimisation ended without converging"),
              std::string::npos);
}

// The HCN isomerisation saddle of an independent program (tests/data/qm_reference): its
// energy, symbols and geometry (angstrom).
struct Reference_saddle {
    double energy = 0.0;
    std::vector<std::string> symbols;
    std::vector<Vec> atoms;
};
Reference_saddle hcn_saddle() {
    std::istringstream in(testing::file_text(std::filesystem::path(KESTRO_TEST_DATA) /
                                             "qm_reference" / "hcn_sto3g_ts_psi4.txt"));
    Reference_saddle r;
    for (std::string line; std::getline(in, line) && r.atoms.size() < 3;) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        if (r.energy == 0.0) {
            fields >> r.energy;
            continue;
        }
        std::string symbol;
        Vec x(3);
        fields >> symbol >> x[0] >> x[1] >> x[2];
        for (double& v : x)
            v /= zarku_molspec_module::angstrom_to_bohr;
        r.symbols.push_back(symbol);
        r.atoms.push_back(x);
    }
    return r;
}

// The values of the last "Eigenvalues of the Hessian:" block of a P-RFO run.
std::vector<double> last_prfo_eigenvalues(const std::string& out) {
    const std::string label = "Eigenvalues of the Hessian:\n";
    const auto at = out.rfind(label);
    std::vector<double> values;
    if (at == std::string::npos)
        return values;
    std::istringstream lines(out.substr(at + label.size()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v = 0.0; fields >> v;)
            row.push_back(v);
        if (row.empty() || !fields.eof())
            break;
        values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

TEST_F(Vantor_jobs, CartesianPrfoFindsTheHcnSaddleAsTheInternalRoadDoes) {
    // Far enough from the saddle that the Cartesian Hessian curves along the rotations more
    // steeply downhill than along the isomerisation.
    const Reference_saddle ref = hcn_saddle();
    ASSERT_EQ(ref.atoms.size(), 3u);
    const std::vector<Vec> start = {{0.0, 0.0, 0.0}, {0.0, 0.0, 1.2}, {1.0, 0.0, 0.5}};
    struct Road {
        const char* name;
        const char* keywords;
        std::size_t variables;
    };
    for (const Road& road :
         {Road{"Cartesians", " ICOORD=0", 9}, Road{"delocalised internals", " ICOORD=3", 3}}) {
        SCOPED_TRACE(road.name);
        const Result r =
            run(std::string("HF BASIS=STO-3G DENSERMS=1e-8 CUTOFF=1.0E-12 OPT VANTOR=10 "
                            "OPTIMIZE=30 GTOL=1e-5") +
                    road.keywords,
                atom_lines(ref.symbols, start));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NE(r.output.find("================ OPTIMIZED GEOMETRY INFORMATION"),
                  std::string::npos);
        EXPECT_NEAR(minimized_energy(r.output), ref.energy, 1e-8);
        const std::vector<Vec> at = closing_geometry(r.output);
        ASSERT_EQ(at.size(), 3u);
        for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
            EXPECT_NEAR(distance(at[i], at[j]), distance(ref.atoms[i], ref.atoms[j]), 1e-4)
                << i << "-" << j;
        // One negative curvature; in Cartesians the six rigid motions are projected to zero.
        const std::vector<double> b = last_prfo_eigenvalues(r.output);
        ASSERT_EQ(b.size(), road.variables) << r.output;
        EXPECT_LT(b[0], -0.05);
        for (std::size_t i = 1; i < b.size(); ++i) {
            if (i + 2 < b.size())
                EXPECT_EQ(b[i], 0.0) << i; // printed to four places
            else
                EXPECT_GT(b[i], 0.1) << i;
        }
    }
}

// The value after the last `label` of a run; NaN when there is none.
double last_value(const std::string& out, const std::string& label) {
    const auto at = out.rfind(label);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + label.size(), 40));
}

// Cartesian roads that left the stationary point of the internal road (or of the default
// optimiser) from the same start: Newton-Raphson on a straight molecule, whose five rigid
// motions have a curvature of noise; P-RFO on the H2O2 trans-torsion saddle and the dimer on
// the methanol methyl-rotation saddle, where the gradient across the stretches and bends makes
// the torsion curve upwards along straight Cartesian lines, and where a dimer axis that turns
// into a rigid rotation of the molecule stays there.
TEST_F(Vantor_jobs, CartesianRoadsReachTheStationaryPointOfTheInternalRoad) {
    const std::string acetylene = "C 0 0 0\nC 0 0 1.22\nH 0 0 -1.08\nH 0 0 2.30\n";
    const std::string peroxide = "O 0 0 0\nO 0 0 1.4\nH 0 0.9325458 -0.1812685\n"
                                 "H -0.1315764 -0.9362147 1.5667023\n";
    const std::string methanol = "C 0 0 0\nO 0 0 1.42\nH 0 0.8982426 1.7292897\n"
                                 "H 0.0363783 1.0417372 -0.3186852\n"
                                 "H 0.8682546 -0.5217000 -0.3888292\n"
                                 "H -0.8964270 -0.4766387 -0.4101942\n";
    enum class Kind { minimum, prfo_saddle, dimer_saddle };
    struct Case {
        const char* name;
        const char* basis;
        const std::string& atoms;
        const char* road;
        const char* reference;
        Kind kind;
    };
    for (const Case& c :
         {Case{"Newton-Raphson, acetylene", "STO-3G", acetylene, " OPTIMIZE=30 VANTOR=20",
               " OPTIMIZE=30", Kind::minimum},
          Case{"P-RFO in Cartesians, H2O2 trans torsion", "STO-3G", peroxide,
               " OPTIMIZE=30 VANTOR=10 ICOORD=0", " OPTIMIZE=60 VANTOR=10", Kind::prfo_saddle},
          Case{"dimer in Cartesians, methanol methyl rotation", "3-21G", methanol,
               " OPTIMIZE=60 ICOORD=220", " OPTIMIZE=30 VANTOR=10", Kind::dimer_saddle}}) {
        SCOPED_TRACE(c.name);
        const std::string card =
            std::string("HF BASIS=") + c.basis + " DENSERMS=1e-8 CUTOFF=1.0E-12 GTOL=1e-5 OPT";
        // Each job starts from the load-time optimiser choices, not from the last job's.
        load_time_choices();
        const Result ref = run(card + c.reference, c.atoms);
        ASSERT_EQ(ref.status, 0) << ref.output;
        load_time_choices();
        const Result r = run(card + c.road, c.atoms);
        EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() -
                                                  std::min<std::size_t>(r.output.size(), 2000));
        if (r.status != 0)
            continue;
        EXPECT_NE(r.output.find(" GEOMETRY OPTIMIZED AFTER"), std::string::npos);
        EXPECT_NEAR(minimized_energy(r.output), minimized_energy(ref.output), 1e-7);
        // A saddle has one negative curvature: in the last Hessian of each P-RFO road (the
        // rigid motions projected to zero), along the converged dimer axis.
        const auto negative = [](const std::vector<double>& b) {
            return std::count_if(b.begin(), b.end(), [](double v) { return v < 0.0; });
        };
        if (c.kind == Kind::prfo_saddle)
            EXPECT_EQ(negative(last_prfo_eigenvalues(r.output)), 1) << r.output;
        if (c.kind != Kind::minimum)
            EXPECT_EQ(negative(last_prfo_eigenvalues(ref.output)), 1) << ref.output;
        if (c.kind == Kind::dimer_saddle)
            EXPECT_LT(last_value(r.output, "Curvature after dimer rotation:"), 0.0);
    }
}

TEST_F(Vantor_jobs, DimerFindsTheHcnIsomerisationSaddleOfAnIndependentProgram) {
    const Reference_saddle saddle = hcn_saddle();
    const double reference_energy = saddle.energy;
    const std::vector<std::string>& symbols = saddle.symbols;
    const std::vector<Vec>& reference = saddle.atoms;
    ASSERT_EQ(reference.size(), 3u);
    // Started off the saddle: H moved by 0.05 angstrom in two directions, C-N stretched.
    std::vector<Vec> start = reference;
    start[2][0] += 0.05;
    start[2][2] -= 0.05;
    start[1][2] += 0.02;
    const std::string card = "HF BASIS=STO-3G OPT ICOORD=220 GTOL=1e-5";
    std::vector<std::string> outputs;
    for (int run_number = 0; run_number < 2; ++run_number) {
        const Result r = run(card + " DENSERMS=1e-8", atom_lines(symbols, start));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NE(r.output.find("================ OPTIMIZED GEOMETRY INFORMATION"),
                  std::string::npos)
            << r.output;
        outputs.push_back(r.output);
    }
    const std::string& out = outputs[0];
    EXPECT_NEAR(minimized_energy(out), reference_energy, 1e-6);
    const std::vector<Vec> at = closing_geometry(out);
    ASSERT_EQ(at.size(), 3u);
    for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}})
        EXPECT_NEAR(distance(at[i], at[j]), distance(reference[i], reference[j]), 2e-3)
            << i << "-" << j;
    // A saddle: the curvature along the converged axis is negative.
    const std::string label = "Curvature after dimer rotation:";
    const auto last = out.rfind(label);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(std::stod(out.substr(last + label.size())), 0.0);
    // The random start axis comes from a fixed seed: both runs take the same steps.
    auto steps = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream f(text);
        for (std::string line; std::getline(f, line);)
            if (line.find("Curvature") != std::string::npos ||
                line.find("TOTAL ENERGY") != std::string::npos)
                lines.push_back(line);
        return lines;
    };
    EXPECT_FALSE(steps(outputs[0]).empty());
    EXPECT_EQ(steps(outputs[0]), steps(outputs[1]));
}

TEST_F(Vantor_jobs, ElasticBandOfAQmJobWantsASecondGeometry) {
    // The QM engine hands the optimiser one geometry only.
    const Result r = run("HF BASIS=STO-3G OPT ICOORD=100", stretched_water);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("VANTOR ERROR:\nSecond set of coordinates required for NEB!\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("| Error Termination. Task Failed on:"), std::string::npos);
    EXPECT_FALSE(vnt_global::glob.allocated);
}

TEST_F(Vantor_jobs, InstantonSearchOfAQmJobWantsASecondGeometry) {
    const Result r = run("HF BASIS=STO-3G OPT ICOORD=190", stretched_water);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("VANTOR ERROR:\nSecond set of coordinates required for NEB!\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(vnt_global::glob.allocated);
}

} // namespace
} // namespace zarku
