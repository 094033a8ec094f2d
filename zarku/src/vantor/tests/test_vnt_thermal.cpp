// Harmonic analysis at stationary points of model molecules with exact Hessians: wavenumbers
// against closed forms, the projection of rigid motions (linear molecules, frozen atoms, one
// atom), saddle points with their crossover temperature and mode movie, the thermal terms per
// mode against an independent program, and the Hessian read back from its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_thermal.h"

namespace zarku {
namespace {

using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;

// Constants of the optimiser's table (CODATA 2006), spelt out for the closed forms.
const double cm_inv_for_amu = std::sqrt(4.3597439428956295e-18 / 1.660538782e-27) /
                              (2.0 * std::acos(-1.0) * 5.2917720810086394e-11 * 299792458.0) /
                              100.0;
// Electron masses per atomic mass unit. An eigenvalue weighted with electron masses times this
// factor is the eigenvalue in amu.
constexpr double amu_me = 1822.888484264545;
// Boltzmann constant in hartree per kelvin.
constexpr double kboltz_au = 1.3806504e-23 / 4.3597439428956295e-18;

// A molecule's energy with its exact Cartesian Hessian (column-major, 3 nat).
struct Model {
    // Returns the energy and adds to g and h instead of setting them, so the caller passes both
    // zeroed, with n and n * n entries.
    std::function<double(const Vec&, Vec& g, Vec& h)> f;
};

// k/2 (r - r0)^2 between atoms i and j, added to e, g and h.
void spring(const Vec& x, std::size_t i, std::size_t j, double k, double r0, double& e, Vec& g,
            Vec& h) {
    const std::size_t n = x.size();
    double d[3], r = 0.0;
    for (int c = 0; c < 3; ++c) {
        d[c] = x[3 * i + c] - x[3 * j + c];
        r += d[c] * d[c];
    }
    r = std::sqrt(r);
    e += 0.5 * k * (r - r0) * (r - r0);
    for (int a = 0; a < 3; ++a) {
        // Atom j gets the opposite of atom i's gradient, so the total force is zero. The division
        // needs two atoms at different places.
        const double ga = k * (r - r0) * d[a] / r;
        g[3 * i + a] += ga;
        g[3 * j + a] -= ga;
        for (int b = 0; b < 3; ++b) {
            const double uu = d[a] * d[b] / (r * r);
            // Second derivative along and across the bond. At r = r0 the second part vanishes and
            // only k times uu is left, so a bond at its rest length resists stretching but not
            // turning.
            const double v = k * (uu + (1.0 - r0 / r) * ((a == b ? 1.0 : 0.0) - uu));
            // The blocks on the diagonal take +v and the mixed ones -v. Each row therefore sums to
            // zero over the two atoms, and a shift of the whole pair costs nothing.
            for (const auto& [p, q, s] : {std::tuple{i, i, 1.0}, std::tuple{j, j, 1.0},
                                          std::tuple{i, j, -1.0}, std::tuple{j, i, -1.0}})
                h[(3 * p + a) + (3 * q + b) * n] += s * v;
        }
    }
}

// kb/2 |x0 - 2 x1 + x2|^2: bends a linear triatomic, blind to rigid motions.
void bend(const Vec& x, double kb, double& e, Vec& g, Vec& h) {
    const std::size_t n = x.size();
    // These weights sum to zero, so a common shift cancels out. For a straight chain with equal
    // bonds w itself is zero, and it stays zero under rotation.
    const double c[3] = {1.0, -2.0, 1.0};
    for (int a = 0; a < 3; ++a) {
        const double w = x[a] - 2.0 * x[3 + a] + x[6 + a];
        e += 0.5 * kb * w * w;
        for (int p = 0; p < 3; ++p) {
            g[3 * p + a] += kb * c[p] * w;
            // Only equal axes couple, with the product of two weights as the factor: the middle
            // atom gets 4 kb on its diagonal, an end atom kb, and the two ends kb with each other.
            for (int q = 0; q < 3; ++q)
                h[(3 * p + a) + (3 * q + a) * n] += kb * c[p] * c[q];
        }
    }
}

// sum over axes k_c x_c^2 / 2 of atom i: a trap that also fixes the rigid motions.
void trap(const Vec& x, std::size_t i, const double k[3], double& e, Vec& g, Vec& h) {
    const std::size_t n = x.size();
    for (int c = 0; c < 3; ++c) {
        const double v = x[3 * i + c];
        e += 0.5 * k[c] * v * v;
        g[3 * i + c] += k[c] * v;
        // In column-major storage the diagonal entries lie n + 1 apart. With n = 3 and i = 0, axis
        // 1 lands at index 4, which is row 1, column 1.
        h[(3 * i + c) * (n + 1)] += k[c];
    }
}

// Serves one model in two ways: the base class gets a function for energy and gradient, and
// get_hessian evaluates the same model for second derivatives. The base is initialised before
// model_, so the function has copied m before it is moved from.
class Hessian_engine : public testing::Model_engine {
public:
    Hessian_engine(Vec start, Model m)
        : Model_engine(
              start,
              [m](std::span<const double> x, std::span<double> g) {
                  // The model adds to its outputs, so each call starts from zeroed arrays. The
                  // Hessian computed here is dropped, as the base class asks only for energy and
                  // gradient.
                  Vec xv(x.begin(), x.end()), gv(x.size(), 0.0), h(x.size() * x.size(), 0.0);
                  const double e = m.f(xv, gv, h);
                  std::copy(gv.begin(), gv.end(), g.begin());
                  return e;
              },
              true),
          model_(std::move(m)) {
        // Room for one mass per atom.
        const auto n = static_cast<std::int32_t>(start.size());
        // Six coordinates give the sizes 6, 2 and 6. The job options copy the masses into
        // p.coords2 without a bounds check, so the arrays have to be large enough.
        given_sizes = Sizes{n, n / 3, n};
    }
    // Evaluates the model at the coordinates passed in, not at the start geometry. The caller's
    // span must hold nvar * nvar entries; the call reports success in every case.
    void get_hessian(std::int32_t nvar, std::span<const double> coords, std::span<double> hessian,
                     std::int32_t& status) override {
        Vec x(coords.begin(), coords.begin() + nvar), g(x.size(), 0.0), h(x.size() * x.size(), 0.0);
        model_.f(x, g, h);
        std::copy(h.begin(), h.end(), hessian.begin());
        status = 0;
    }

    // Geometries of other modes are ignored, so transition_mode stays empty until a transition
    // mode is handed out.
    void put_coords(std::int32_t nvar, std::int32_t mode, double, std::span<const double> coords,
                    std::int32_t) override {
        if (mode == 2)
            transition_mode.assign(coords.begin(), coords.begin() + nvar);
    }
    Vec transition_mode; // the last geometry handed out as a transition mode

private:
    Model model_;
};

// Settings that differ between the thermal tests. Atom numbers in frozen count from zero, because
// they index p.spec directly.
struct Job_setup {
    Vec masses = {};
    std::int32_t nzero = 0;
    std::vector<std::int32_t> frozen = {}; // atoms with freeze code -1
    std::int32_t inithessian = 0;
    std::int32_t file_level = 2;
};

// Runs the harmonic analysis at 298.15 K. The options function holds its own copy of the setup,
// since it stays in the caller's engine after this function has returned.
testing::Job thermal_job(const std::string& name, Hessian_engine& engine, const Job_setup& s) {
    engine.options = [s](Vnt_params& p) {
        glob.iopt = 11;
        glob.icoord = 0;
        glob.inithessian = s.inithessian;
        glob.nzero = s.nzero;
        glob.temperature = 298.15;
        glob.delta = 1e-3;
        vnt_global::printf = s.file_level;
        // The number of masses and the masses themselves travel separately: the count in nmass,
        // the values at the front of coords2.
        p.nmass = static_cast<std::int32_t>(s.masses.size());
        std::copy(s.masses.begin(), s.masses.end(), p.coords2.begin());
        for (const std::int32_t a : s.frozen)
            p.spec[static_cast<std::size_t>(a)] = -1;
    };
    return testing::run_job(name, engine);
}

// One row of the mode table. An imaginary mode keeps a positive wavenumber and sets the flag;
// thermal stays empty for a mode that is left out of the thermal sums.
struct Mode_line {
    int index = 0;
    double eigenvalue = 0.0, wavenumber = 0.0;
    bool imaginary = false;
    std::vector<double> thermal; // theta, ZPE, U, -TS of a counted mode
};

// The table under the header line.
std::vector<Mode_line> mode_lines(const std::string& report) {
    std::vector<Mode_line> lines;
    // A report without the table gives an empty list, so the callers check the number of modes
    // before they index it.
    const auto at = report.find(" Mode     Eigenvalue");
    if (at == std::string::npos)
        return lines;
    std::istringstream in(report.substr(at));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Mode_line m;
        // The table has no end mark of its own: the first line that does not begin with an integer
        // and a number closes it.
        if (!(f >> m.index >> m.eigenvalue))
            break;
        std::string w;
        // Read as a word because an imaginary wavenumber carries a trailing i. "512.3i" sets the
        // flag and leaves "512.3" for the conversion.
        f >> w;
        m.imaginary = !w.empty() && w.back() == 'i';
        if (m.imaginary)
            w.pop_back();
        m.wavenumber = std::stod(w);
        double v = 0.0;
        // Reads as many columns as there are, so a row that ends after the wavenumber leaves
        // thermal empty.
        while (f >> v)
            m.thermal.push_back(v);
        lines.push_back(m);
    }
    return lines;
}

// Eigenvalues of the mass-weighted Cartesian Hessian (amu), ascending.
Vec mass_weighted_eigenvalues(const Model& m, const Vec& x, const Vec& masses) {
    const std::size_t n = x.size();
    Vec g(n, 0.0), h(n * n, 0.0);
    m.f(x, g, h);
    // Dividing by i / 3 and j / 3 maps a coordinate to its atom: coordinates 3, 4 and 5 all take
    // the mass of the second atom.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            h[i + j * n] /= std::sqrt(masses[i / 3] * masses[j / 3]);
    Vec w(n);
    const int order = static_cast<int>(n);
    // The workspace of 10 n exceeds the minimum of 3 n - 1 that dsyev asks for. With "N" only
    // eigenvalues are computed, and h is overwritten.
    int lwork = 10 * order, info = 0;
    Vec work(static_cast<std::size_t>(lwork));
    dsyev_("N", "U", &order, h.data(), &order, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
}

// The spring adds nothing at its rest length, so the energy at the start is exactly -76.4, a value
// the tests can recognise when it comes back from a file.
const Model diatomic{[](const Vec& x, Vec& g, Vec& h) {
    double e = -76.4;
    spring(x, 0, 1, 0.52, 2.1, e, g, h);
    return e;
}};
// The bond vector is 2.1 times (0.6, 0.8, 0), a unit vector, so the bond has its rest length and
// the gradient vanishes. The analysis thus starts at a stationary point, and so does the saddle
// test, which reuses this geometry.
const Vec diatomic_start = {0.3, -0.2, 0.1, 0.3 + 2.1 * 0.6, -0.2 + 2.1 * 0.8, 0.1};

TEST(Thermal, DiatomicHasOneModeAtTheHarmonicWavenumber) {
    const Vec masses = {12.0, 15.9994};
    Hessian_engine engine(diatomic_start, diatomic);
    const auto job = thermal_job("thermal_diatomic", engine, {.masses = masses});
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    // Three translations and two rotations, as turning about the molecular axis moves nothing. Of
    // the six coordinates one vibration remains.
    EXPECT_TRUE(contains(job.outcome.report, "Number of translational/rotational modes:   5"));
    const auto modes = mode_lines(job.outcome.report);
    ASSERT_EQ(modes.size(), 1u) << job.outcome.report;
    // The reduced mass is about 6.857 amu, which makes the expected eigenvalue 0.52 / 6.857, or
    // about 0.0758.
    const double mu = masses[0] * masses[1] / (masses[0] + masses[1]);
    const double want = std::sqrt(0.52 / mu) * cm_inv_for_amu;
    // The eigenvalue is tested to a relative 1e-6, while the printed wavenumber below is only held
    // to half a unit in its third decimal.
    EXPECT_NEAR(std::sqrt(modes[0].eigenvalue) * cm_inv_for_amu, want, 1e-6 * want);
    EXPECT_NEAR(modes[0].wavenumber, want, 5e-4);
    ASSERT_EQ(modes[0].thermal.size(), 4u);
    // ZPE = h c w / 2 in hartree.
    const double zpe =
        0.5 * 100.0 * want * 299792458.0 * 6.6260689584180565e-34 / 4.3597439428956295e-18;
    EXPECT_NEAR(modes[0].thermal[1], zpe, 1e-10);
    EXPECT_FALSE(modes[0].imaginary);

    // A minimum: the reactant records, which read back with the run's masses.
    EXPECT_TRUE(std::filesystem::exists(job.folder / "qts_reactant.txt"));
    EXPECT_TRUE(std::filesystem::exists(job.folder / "qts_hessian_rs.txt"));
    EXPECT_FALSE(std::filesystem::exists(job.folder / "qts_ts.txt"));
    // The record is looked up in the current directory, so the test steps into the job folder for
    // the read and returns before it checks the results.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(job.folder);
    // Clears the state the finished run left behind. The masses are then set again by hand, in an
    // array that counts from one.
    testing::reset_optimiser();
    vnt_allocate::allocate_r1(glob.mass, 2);
    glob.mass(1) = masses[0];
    glob.mass(2) = masses[1];
    Vec coords(6), eig(6), mass(2);
    double energy = 0.0, incoming = 0.0;
    std::int32_t nvib = 0;
    bool tok = false;
    read_qts_reactant(2, 6, energy, nvib, coords, eig, incoming, "", mass, tok);
    std::filesystem::current_path(here);
    EXPECT_TRUE(tok);
    // The record holds all six eigenvalues of the Hessian, not just the one vibration listed in
    // the table.
    EXPECT_EQ(nvib, 6);
    EXPECT_DOUBLE_EQ(energy, -76.4);
    // The largest of all Hessian eigenvalues, in electron masses.
    EXPECT_NEAR(eig[5] * amu_me, 0.52 / mu, 1e-12);
    EXPECT_DOUBLE_EQ(incoming, -1.0);
    // Comparison within a few units in the last place means that the file must keep the
    // coordinates at full double precision.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(coords[k], diatomic_start[k]);
    // The masses set above live in global state and would otherwise reach the next test.
    testing::reset_optimiser();
}

TEST(Thermal, LinearTriatomicProjectsFiveModes) {
    const Model linear{[](const Vec& x, Vec& g, Vec& h) {
        double e = 0.0;
        spring(x, 0, 1, 0.8, 2.2, e, g, h);
        spring(x, 1, 2, 0.8, 2.2, e, g, h);
        bend(x, 0.05, e, g, h);
        return e;
    }};
    // Along a tilted axis through the origin.
    const double u[3] = {0.48, 0.6, 0.64};
    // The factors -1, 0 and 1 place the atoms 2.2 apart along the unit vector u, with the middle
    // one at (0.1, 0.1, 0.1). Both bonds are at rest and the chain is straight, so the gradient is
    // zero.
    Vec start;
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            start.push_back((a - 1) * 2.2 * u[c] + 0.1);
    const Vec masses = {15.9994, 12.0107, 15.9994};
    Hessian_engine engine(start, linear);
    const auto job = thermal_job("thermal_linear", engine, {.masses = masses});
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(contains(job.outcome.report, "Number of translational/rotational modes:   5"));
    const auto modes = mode_lines(job.outcome.report);
    // Nine coordinates less five rigid motions leave two stretches and two bends.
    ASSERT_EQ(modes.size(), 4u) << job.outcome.report;
    // The four largest eigenvalues of the whole Hessian; the other five vanish.
    const Vec all = mass_weighted_eigenvalues(linear, start, masses);
    // At an exact stationary point the rigid motions have zero eigenvalues up to rounding, which
    // justifies comparing only the remaining four.
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(all[k], 0.0, 1e-12);
    // Both lists ascend, so mode k of the table belongs to eigenvalue 5 + k of the full Hessian.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(modes[k].eigenvalue, all[5 + k], 1e-9) << k;
        EXPECT_EQ(modes[k].thermal.size(), 4u) << k;
    }
}

TEST(Thermal, WithoutProjectionTheSmallestModesAreZeroModes) {
    struct Case {
        const char* name;
        Model model;
        Vec start, masses;
        std::vector<std::int32_t> frozen;
        std::int32_t nzero;
        std::size_t counted; // of the listed modes
        std::size_t listed;
    };
    // Static storage lets the lambdas below use the array without capturing it.
    static constexpr double k1[3] = {0.3, 0.5, 0.9};
    const Model one_atom{[](const Vec& x, Vec& g, Vec& h) {
        double e = 0.0;
        trap(x, 0, k1, e, g, h);
        return e;
    }};
    // The trap holds atom 0 at the origin and the spring sits at its rest length of 2.0, so the
    // start is stationary. With atom 1 frozen only the three coordinates of atom 0 remain.
    const Model tethered{[](const Vec& x, Vec& g, Vec& h) {
        double e = 0.0;
        spring(x, 0, 1, 0.4, 2.0, e, g, h);
        trap(x, 0, k1, e, g, h);
        return e;
    }};
    // Each case lists three modes, and the number counted is three less nzero: with nzero 2 just
    // one mode contributes.
    const std::vector<Case> cases = {
        {"one atom, nzero 0", one_atom, {0, 0, 0}, {4.0}, {}, 0, 3, 3},
        {"one atom, nzero 2", one_atom, {0, 0, 0}, {4.0}, {}, 2, 1, 3},
        {"a frozen atom, nzero 0", tethered, {0, 0, 0, 2.0, 0, 0}, {4.0, 9.0}, {1}, 0, 3, 3},
        {"a frozen atom, nzero 1", tethered, {0, 0, 0, 2.0, 0, 0}, {4.0, 9.0}, {1}, 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hessian_engine engine(c.start, c.model);
        const Job_setup s{.masses = c.masses, .nzero = c.nzero, .frozen = c.frozen};
        const auto job = thermal_job("thermal_zero_modes", engine, s);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        // The message is expected in the one-atom cases as well, although their list of frozen
        // atoms is empty.
        EXPECT_TRUE(
            contains(job.outcome.report, "Frozen atoms found: no modes will be projected out"));
        EXPECT_TRUE(
            contains(job.outcome.report, "Modes assumed to have zero vibrational frequency:" +
                                             kestro::ffmt::format("(i3)", {c.nzero})));
        const auto modes = mode_lines(job.outcome.report);
        ASSERT_EQ(modes.size(), c.listed) << job.outcome.report;
        std::size_t counted = 0;
        for (std::size_t k = 0; k < modes.size(); ++k) {
            // With nzero 2 the rows 0 and 1 must be without thermal columns and row 2 must have
            // them.
            counted += modes[k].thermal.empty() ? 0 : 1;
            // Skipped modes are the smallest ones.
            EXPECT_EQ(modes[k].thermal.empty(), k < c.listed - c.counted) << k;
        }
        EXPECT_EQ(counted, c.counted);
    }
}

TEST(Thermal, SaddleGivesTransitionStateRecordsCrossoverTemperatureAndMovie) {
    // The negative force constant turns the bond's rest length into a maximum along the bond, so
    // the same geometry is now a saddle with one negative eigenvalue.
    const Model inverted{[](const Vec& x, Vec& g, Vec& h) {
        double e = 0.0;
        spring(x, 0, 1, -0.3, 2.1, e, g, h);
        return e;
    }};
    const Vec masses = {1.0079, 2.014};
    Hessian_engine engine(diatomic_start, inverted);
    // Level 4 instead of the default 2, because this test also reads the mode movie.
    const Job_setup s{.masses = masses, .file_level = 4};
    const auto job = thermal_job("thermal_saddle", engine, s);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const auto modes = mode_lines(job.outcome.report);
    // After the five rigid motions only the unstable mode is left. It must be marked imaginary and
    // adds nothing to the thermal sums.
    ASSERT_EQ(modes.size(), 1u) << job.outcome.report;
    EXPECT_TRUE(modes[0].imaginary);
    EXPECT_TRUE(modes[0].thermal.empty());
    EXPECT_TRUE(std::filesystem::exists(job.folder / "qts_ts.txt"));
    EXPECT_TRUE(std::filesystem::exists(job.folder / "qts_hessian_ts.txt"));
    EXPECT_FALSE(std::filesystem::exists(job.folder / "qts_reactant.txt"));
    EXPECT_FALSE(std::filesystem::exists(job.folder / "qts_hessian_rs.txt"));

    // hbar omega_b / (2 pi k_B) with omega_b in atomic units (masses in electron masses).
    const double mu = masses[0] * masses[1] / (masses[0] + masses[1]) * amu_me;
    // The reduced mass of about 0.672 amu is some 1224 electron masses, which gives a frequency
    // near 0.01565 and a temperature of about 787 K.
    const double crossover = std::sqrt(0.3 / mu) / (2.0 * std::acos(-1.0) * kboltz_au);
    const std::string label = "Crossover temperature for tunnelling";
    const auto at = job.outcome.log.find(label);
    ASSERT_NE(at, std::string::npos) << job.outcome.log;
    // Only the 15 characters after the label are converted, and stod skips the leading blanks.
    // This value is searched in the log, not in the report that holds the mode table.
    EXPECT_NEAR(std::stod(job.outcome.log.substr(at + label.size(), 15)), crossover,
                1e-6 * crossover);

    // Two frames; the mode's largest mass-weighted component moves by 0.5.
    std::ifstream movie(job.folder / "tsmode_mov.xyz");
    std::vector<Vec> frames;
    std::string line;
    // Each frame is a count line, a comment line and one line per atom. The coordinates go into
    // one flat vector in the order x, y, z, so they can be compared index by index with the start
    // geometry.
    while (std::getline(movie, line)) {
        const int nat = std::stoi(line);
        std::getline(movie, line);
        Vec f;
        for (int a = 0; a < nat && std::getline(movie, line); ++a) {
            std::istringstream fields(line);
            std::string symbol;
            double v[3];
            fields >> symbol >> v[0] >> v[1] >> v[2];
            f.insert(f.end(), v, v + 3);
        }
        frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 2u);
    const double ang = 0.52917720810086394;
    double largest = 0.0;
    // The first frame must be the saddle itself. Multiplying a displacement by the root of the
    // mass undoes the mass weighting: the lighter atom moves most, about 0.498 bohr in y, and
    // times the root of 1.0079 that is 0.5.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(frames[0][i], diatomic_start[i] * ang, 1e-6);
        largest = std::max(largest,
                           std::abs(frames[1][i] - frames[0][i]) / ang * std::sqrt(masses[i / 3]));
    }
    EXPECT_NEAR(largest, 0.5, 1e-5);
    // The engine gets the displaced geometry.
    ASSERT_EQ(engine.transition_mode.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(engine.transition_mode[i] * ang, frames[1][i], 1e-6);
}

TEST(Thermal, ThermalTermsAgreeWithAnIndependentProgram) {
    // tests/data/qm_reference/harmonic_thermo_ase.txt: temperature, wavenumber, ZPE, U, -TS.
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/qm_reference/harmonic_thermo_ase.txt");
    // One line of the reference file; its columns are read in the order of these fields.
    struct Row {
        double t, w, zpe, u, ts;
    };
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        Row r{};
        f >> r.t >> r.w >> r.zpe >> r.u >> r.ts;
        rows.push_back(r);
    }
    // Two temperatures with six wavenumbers each; a different count means the data file no longer
    // fits the grouping below.
    ASSERT_EQ(rows.size(), 12u);
    // One free atom in a trap per group of three modes, so that nothing is projected.
    for (const double t : {192.593107, 298.15}) {
        SCOPED_TRACE(t);
        std::vector<Row> group;
        // The exact comparison works because the file's text and the literal in the loop are the
        // same decimal number and give the same double.
        for (const Row& r : rows)
            if (r.t == t)
                group.push_back(r);
        ASSERT_EQ(group.size(), 6u);
        // One atom offers three modes, so the six wavenumbers of a temperature take two runs.
        for (std::size_t first = 0; first < 6; first += 3) {
            double k[3];
            // Inverts the wavenumber formula. With mass 1 the eigenvalue equals the force
            // constant, so the analysis has to return exactly the wavenumber of the reference row.
            for (int c = 0; c < 3; ++c) {
                const double w = group[first + static_cast<std::size_t>(c)].w;
                k[c] = std::pow(w / cm_inv_for_amu, 2); // mass 1
            }
            const Model m{[k](const Vec& x, Vec& g, Vec& h) {
                double e = 0.0;
                trap(x, 0, k, e, g, h);
                return e;
            }};
            Hessian_engine engine({0.0, 0.0, 0.0}, m);
            // The options are set here and not through thermal_job, which fixes the temperature at
            // 298.15 K.
            engine.options = [t](Vnt_params& p) {
                glob.iopt = 11;
                glob.icoord = 0;
                glob.inithessian = 0;
                glob.nzero = 0;
                glob.temperature = t;
                p.nmass = 1;
                p.coords2[0] = 1.0;
            };
            const auto job = testing::run_job("thermal_ase", engine);
            ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
            const auto modes = mode_lines(job.outcome.report);
            ASSERT_EQ(modes.size(), 3u) << job.outcome.report;
            double totals[3] = {0.0, 0.0, 0.0};
            // Row c is compared with mode c, so each group of three in the data file must be in
            // the order of the table, by ascending eigenvalue.
            for (std::size_t c = 0; c < 3; ++c) {
                const Row& r = group[first + c];
                ASSERT_EQ(modes[c].thermal.size(), 4u);
                EXPECT_NEAR(modes[c].thermal[1], r.zpe, 1e-10) << r.w;
                EXPECT_NEAR(modes[c].thermal[2], r.u, 1e-10) << r.w;
                EXPECT_NEAR(modes[c].thermal[3], r.ts, 1e-10) << r.w;
                totals[0] += r.zpe;
                totals[1] += r.u;
                totals[2] += r.ts;
            }
            const std::string label = "total";
            // The label and 35 blanks make 40 characters, which tells the sum line from other uses
            // of the word. Reading resumes right behind them, with the sums of ZPE, U and -TS in
            // that order.
            const auto at = job.outcome.log.find(label + std::string(35, ' '));
            ASSERT_NE(at, std::string::npos) << job.outcome.log;
            std::istringstream f(job.outcome.log.substr(at + 40));
            for (const double want : totals) {
                double got = 0.0;
                f >> got;
                EXPECT_NEAR(got, want, 1e-10);
            }
        }
    }
}

// The limit needs its own test because the thermal formulas divide by the temperature.
TEST(Thermal, AtZeroKelvinOnlyTheZeroPointEnergyRemains) {
    const double k[3] = {0.1, 0.2, 0.4};
    const Model m{[k](const Vec& x, Vec& g, Vec& h) {
        double e = 0.0;
        trap(x, 0, k, e, g, h);
        return e;
    }};
    Hessian_engine engine({0.0, 0.0, 0.0}, m);
    engine.options = [](Vnt_params& p) {
        glob.iopt = 11;
        glob.icoord = 0;
        glob.inithessian = 0;
        glob.temperature = 0.0;
        glob.nzero = 0;
        p.nmass = 1;
        p.coords2[0] = 2.0;
    };
    const auto job = testing::run_job("thermal_zero_kelvin", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const auto modes = mode_lines(job.outcome.report);
    ASSERT_EQ(modes.size(), 3u);
    for (const Mode_line& l : modes) {
        ASSERT_EQ(l.thermal.size(), 4u);
        EXPECT_GT(l.thermal[1], 0.0);
        // Exact zeros are required, not small numbers. They also show that the U column is listed
        // without the zero-point energy, which is positive in the line above.
        EXPECT_EQ(l.thermal[2], 0.0);
        EXPECT_EQ(l.thermal[3], 0.0);
    }
    EXPECT_FALSE(contains(job.outcome.log, "NaN"));
}

TEST(Thermal, HessianFileGivesTheSameModesWithoutFurtherEnergies) {
    const Vec masses = {12.0, 15.9994};
    // The first run serves as the source: its Hessian record is the input of the second run, and
    // its mode is the reference.
    Hessian_engine first(diatomic_start, diatomic);
    const auto job = thermal_job("thermal_file_write", first, {.masses = masses});
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const auto want = mode_lines(job.outcome.report);
    ASSERT_EQ(want.size(), 1u);

    // The file's geometry replaces the start (here the molecule moved as a whole, which the
    // projection does not see).
    Vec moved = diatomic_start;
    // Adds 0.9 to y of each atom, a pure translation, so the bond stays at its rest length.
    for (std::size_t i = 0; i < moved.size(); ++i)
        moved[i] += i % 3 == 1 ? 0.9 : 0.0;
    Hessian_engine second(moved, diatomic);
    const auto source = job.folder / "qts_hessian_rs.txt";
    // Path and masses are captured by value. Reading from a file is selected by inithessian 5.
    second.options = [masses, source](Vnt_params& p) {
        glob.iopt = 11;
        glob.icoord = 0;
        glob.inithessian = 5;
        glob.nzero = 0;
        p.nmass = 2;
        std::copy(masses.begin(), masses.end(), p.coords2.begin());
        // The target is a relative path, so the options have to run inside the job's own folder
        // for the analysis to find the copy. copy_file throws if the target already exists.
        std::filesystem::copy_file(source, "qts_hessian.txt");
    };
    const auto again = testing::run_job("thermal_file_read", second);
    ASSERT_EQ(again.outcome.status, 0) << again.outcome.report;
    // Zero shows that the energy in the records also comes from the file. get_hessian does not
    // touch this counter.
    EXPECT_EQ(second.evaluations, 0);
    const auto got = mode_lines(again.outcome.report);
    ASSERT_EQ(got.size(), 1u) << again.outcome.report;
    EXPECT_NEAR(got[0].eigenvalue, want[0].eigenvalue, 1e-10);
    std::ifstream reactant(again.folder / "qts_reactant.txt");
    std::string line;
    // Two lines are skipped and the energy opens the third. The next getline only finishes that
    // line, and the one after it skips the heading in front of the coordinates.
    for (int k = 0; k < 2; ++k)
        std::getline(reactant, line);
    double energy = 0.0;
    reactant >> energy;
    EXPECT_DOUBLE_EQ(energy, -76.4);
    std::getline(reactant, line);
    std::getline(reactant, line);
    Vec written(6);
    for (double& v : written)
        reactant >> v;
    // The coordinates must be those of the first run; the shifted y values would differ by 0.9.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(written[k], diatomic_start[k]) << k;

    // Without the file the run stops.
    Hessian_engine third(diatomic_start, diatomic);
    // Same selection as before but with no file put in the folder. The masses are set so that the
    // absent file is what stops the run.
    third.options = [](Vnt_params& p) {
        glob.iopt = 11;
        glob.icoord = 0;
        glob.inithessian = 5;
        p.nmass = 2;
        p.coords2[0] = p.coords2[1] = 1.0;
    };
    const auto missing = testing::run_job("thermal_file_missing", third);
    EXPECT_NE(missing.outcome.status, 0);
    EXPECT_TRUE(contains(missing.outcome.report, "Reading Hessian from file failed"));
}

// Calls the analysis directly, without an engine. run_guarded turns the stop into a status and a
// report that can be checked.
TEST(Thermal, RefusesOtherCoordinatesAndAMissingHessian) {
    testing::reset_optimiser();
    const auto o = testing::run_guarded("thermal_refused", [] {
        glob.mass_weight = false;
        glob.icoord = 0;
        vnt_thermal();
    });
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(contains(o.report,
                         "Thermal analysis only possible in mass-weighted cartesian coordinates"));
    // The first call was stopped midway, so the global state is cleared before the second is set
    // up.
    testing::reset_optimiser();
    const auto p = testing::run_guarded("thermal_no_hessian", [] {
        // Mass-weighted Cartesian coordinates get past the check tested above, so the run reaches
        // the one for a valid Hessian.
        glob.mass_weight = true;
        glob.icoord = 0;
        glob.hessian_valid = false;
        vnt_thermal();
    });
    EXPECT_NE(p.status, 0);
    EXPECT_TRUE(contains(p.report, "No hessian present for thermal analysis"));
    testing::reset_optimiser();
}

} // namespace
} // namespace zarku
