// The finite-difference Hessian and the Hessian job: RHF Hessians against psi4's analytic ones,
// symmetry and translational invariance, UHF against RHF, a DFT Hessian, an energy failure in
// the middle of the loop, and the job road with its printout, refusals and wavenumbers.
#include "zarku/src/hessian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/tests/hessian_jobs.h"

namespace zarku {
namespace {

using testing::Xyz_atom;
using Matrix = std::vector<double>;

const std::vector<Xyz_atom> water = {
    {"O", 0.05, -0.12, 0.03}, {"H", 1.60, 1.20, -0.10}, {"H", -1.70, 1.05, 0.20}};

using testing::asymmetry;
using testing::translation_sum;
using testing::wavenumbers;

// The energy the step printed on the main output (before the Hessian).
double step_energy(const std::string& out) {
    return testing::total_energy(out.substr(0, out.find("Begin Hessian calculation")));
}

class Fd_hessian : public testing::Hessian_job {};

TEST_F(Fd_hessian, RestrictedHessiansEqualPsi4AnalyticOnes) {
    struct Case {
        const char* fixture;
        const char* basis;
    };
    for (const Case& c :
         {Case{"h2_sto3g", "STO-3G"}, Case{"h2_631gs", "6-31G*"}, Case{"water_sto3g", "STO-3G"},
          Case{"water_631gs", "6-31G*"}, Case{"formaldehyde_sto3g", "STO-3G"},
          Case{"formaldehyde_631gs", "6-31G*"}}) {
        SCOPED_TRACE(c.fixture);
        const std::string name = std::string(c.fixture) + "_hessian";
        const auto atoms = testing::psi4_molecule(testing::reference_text(name + ".psi4.in"));
        const Matrix psi4 = testing::numbers(testing::reference_text(name + "_psi4.txt"));
        const int n = 3 * static_cast<int>(atoms.size());
        ASSERT_EQ(psi4.size(), static_cast<std::size_t>(n * n));

        const auto r =
            hessian_of("HF BASIS=" + std::string(c.basis) + " FREQ" + testing::tight, atoms);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.ierr, 0);
        ASSERT_EQ(r.hessian.size(), psi4.size());
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(r.hessian[i + n * j], psi4[i + n * j], 1e-6) << i << ", " << j;
        EXPECT_LT(asymmetry(r.hessian, n), 1e-7);
        EXPECT_LT(translation_sum(r.hessian, n), 1e-7);
        // Undisplaced again, bit for bit, with the SCF results of that geometry.
        ASSERT_EQ(r.xyz_after.size(), r.xyz_before.size());
        EXPECT_EQ(0, std::memcmp(r.xyz_after.data(), r.xyz_before.data(),
                                 r.xyz_before.size() * sizeof(double)));
        EXPECT_NEAR(r.total_energy, step_energy(r.output), 2e-9);
    }
}

TEST_F(Fd_hessian, UnrestrictedWaterEqualsRestricted) {
    // The SCF converged further than elsewhere: each Hessian carries its own noise.
    const std::string tighter = " DENSERMS=1.0E-13 CUTOFF=1.0E-16";
    const auto rhf = hessian_of("HF BASIS=STO-3G FREQ" + tighter, water);
    const auto uhf = hessian_of("UHF BASIS=STO-3G FREQ" + tighter, water);
    ASSERT_EQ(rhf.status, 0) << rhf.output;
    ASSERT_EQ(uhf.status, 0) << uhf.output;
    ASSERT_EQ(uhf.hessian.size(), 81u);
    for (std::size_t k = 0; k < 81; ++k)
        EXPECT_NEAR(uhf.hessian[k], rhf.hessian[k], 1e-8) << k;
}

TEST_F(Fd_hessian, DensityFunctionalHessianIsSymmetricAndTranslationInvariant) {
    // HESSIAN asks for the analytic Hessian, which DFT takes by finite differences.
    const auto r = hessian_of("B3LYP BASIS=6-31G* HESSIAN" + testing::tight, water);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.output.find("ANALYTICAL HESSIAN"), std::string::npos);
    EXPECT_LT(asymmetry(r.hessian, 9), 1e-7);
    EXPECT_LT(translation_sum(r.hessian, 9), 1e-7);
    // A bound molecule: the O-H stretches are stiff.
    EXPECT_GT(r.hessian[3 + 9 * 3], 0.1);
}

// The engine's step, failing (as an SCF without work storage does) at the fifth call.
int calls = 0;
void fail_at_fifth(int& ierr) {
    if (++calls == 5) {
        ierr = 5020;
        return;
    }
    fdhessian_energy_gradient(ierr);
}

TEST_F(Fd_hessian, EnergyFailureKeepsFinishedColumnsAndRestoresEverything) {
    const auto full = hessian_of("HF BASIS=STO-3G FREQ" + testing::tight, water);
    calls = 0;
    const auto r = hessian_of("HF BASIS=STO-3G FREQ" + testing::tight, water, fail_at_fifth);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.ierr, 5020);
    EXPECT_EQ(calls, 5);
    ASSERT_EQ(r.hessian.size(), 81u);
    // Columns x and y of atom 1 finished; the z column never got its forward gradient.
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) {
            if (j < 2)
                EXPECT_EQ(r.hessian[i + 9 * j], full.hessian[i + 9 * j]) << i << ", " << j;
            else
                EXPECT_EQ(r.hessian[i + 9 * j], 0.0) << i << ", " << j;
        }
    EXPECT_EQ(0, std::memcmp(r.xyz_after.data(), r.xyz_before.data(),
                             r.xyz_before.size() * sizeof(double)));
    EXPECT_EQ(zarku_files_module::ioutfile, zarku_files_module::main_outfile);
    // The partial Hessian reached the main output, after the step and before the end marker.
    const auto at = r.output.find("HESSIAN MATRIX ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_LT(at, r.output.find(" @ Finish Hessian calculation"));
    EXPECT_EQ(r.output.find("ANALYTICAL GRADIENT"), std::string::npos); // went to the CPHF file
    EXPECT_NE(testing::file_text(dir() / "mol.cphf").find("ANALYTICAL GRADIENT"),
              std::string::npos);
}

// ---- the stand-alone job

class Hessian_job_road : public testing::Hessian_job {
protected:
    Result job(const std::string& keywords, const std::vector<Xyz_atom>& atoms) {
        return run(keywords, testing::atom_lines(atoms));
    }
};

TEST_F(Hessian_job_road, FreqJobPrintsTheHessianTheWavenumbersAndTheThermochemistry) {
    const auto atoms =
        testing::psi4_molecule(testing::reference_text("water_sto3g_hessian.psi4.in"));
    const Matrix psi4 = testing::numbers(testing::reference_text("water_sto3g_hessian_psi4.txt"));
    const Result r = job("HF BASIS=STO-3G FREQ" + testing::tight, atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string& out = r.output;
    std::size_t at = 0;
    for (const char* step :
         {" TOTAL ENERGY         =", " @ Begin Hessian calculation",
          "\n\n WARNING !! FREQUENCIES ONLY VALID AT OPTIMIZED GEOMETRY!!!\n",
          "\n\nHESSIAN MATRIX (HARTREE/BOHR**2)\n", " @ Finish Hessian calculation",
          " @ Begin Frequency calculation",
          "\n\n MASS WEIGHT THE HESSIAN. (HARTREE/(BOHR**2 AMU))\n",
          " THE HARMONIC FREQUENCIES (1/cm): ",
          "  ------------------------\n     Thermodynamic Data\n"
          "  ------------------------\n"
          "TEMPERATURE          =     298.1500000K\n",
          "ZERO POINT ENERGY    = ", " HARTREE\n",
          "TRANSLATIONAL ENERGY =       0.0014163 HARTREE\n",
          "ROTATIONAL ENERGY    =       0.0014163 HARTREE\n",
          "INTERNAL ENTHALPY    = ", " HARTREE\n", " @ Finish Frequency calculation",
          "| Normal Termination. Task Finished on:"}) {
        const auto next = out.find(step, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step << "\n" << out;
        at = next;
    }
    EXPECT_EQ(out.find("MOLECULE IS LINEAR"), std::string::npos);
    EXPECT_EQ(out.find("SCF DID NOT CONVERGE"), std::string::npos);
    // The printed lower triangle, rounded to six decimals, is psi4's.
    const std::string head = "HESSIAN MATRIX (HARTREE/BOHR**2)\n";
    const auto first = out.find(head) + head.size();
    std::istringstream in(out.substr(first, out.find(" @ Finish Hessian") - first));
    const auto index = [](const std::string& label) {
        return 3 * (std::stoi(label.substr(0, 4)) - 1) + (label[4] - 'X');
    };
    int rows = 0, c0 = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 13 || line.find("@") != std::string::npos)
            continue;
        if (line.find('.') == std::string::npos) { // a header: its first label starts at 9
            c0 = index(line.substr(8, 5));
            continue;
        }
        const int i = index(line.substr(0, 5));
        const std::vector<double> v = testing::numbers(line.substr(5));
        EXPECT_EQ(v.size(), static_cast<std::size_t>(std::min(i - c0 + 1, 5))) << line;
        for (std::size_t k = 0; k < v.size(); ++k)
            EXPECT_NEAR(v[k], psi4[i + 9 * (c0 + static_cast<int>(k))], 1.5e-6) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 9 + 4);
    // The job does not move the molecule: the wavenumbers are the job's, three of them bound.
    EXPECT_EQ(wavenumbers(out).size(), 9u);
}

// A psi4 frequency fixture: its geometry (bohr; `scale` turns the file's unit into bohr) and the
// wavenumbers of its column `column` (from 0).
struct Freq_fixture {
    std::vector<Xyz_atom> atoms;
    std::vector<double> wavenumbers;
};
Freq_fixture freq_fixture(const std::string& name, int column = 0, double scale = 1.0) {
    Freq_fixture r;
    std::istringstream in(testing::reference_text(name));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            Xyz_atom a{};
            f >> a.symbol >> a.x >> a.y >> a.z;
            r.atoms.push_back({a.symbol, a.x * scale, a.y * scale, a.z * scale});
        } else {
            double v = 0;
            for (int c = 0; c <= column; ++c)
                f >> v;
            EXPECT_TRUE(f) << name << ": " << line;
            r.wavenumbers.push_back(v);
        }
    }
    return r;
}

TEST_F(Hessian_job_road, WavenumbersAtPsi4GeometriesEqualPsi4s) {
    struct Case {
        const char* fixture;
        const char* basis;
    };
    for (const Case& c :
         {Case{"water_sto3g", "STO-3G"}, Case{"water_631gs", "6-31G*"},
          Case{"formaldehyde_sto3g", "STO-3G"}, Case{"formaldehyde_631gs", "6-31G*"}}) {
        SCOPED_TRACE(c.fixture);
        const auto [atoms, psi4] = freq_fixture(std::string(c.fixture) + "_freq_psi4.txt");
        const std::size_t nvib = 3 * atoms.size() - 6;
        ASSERT_EQ(psi4.size(), nvib);
        const Result r = job("HF BASIS=" + std::string(c.basis) + " FREQ" + testing::tight, atoms);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<double> nu = wavenumbers(r.output);
        ASSERT_EQ(nu.size(), 3 * atoms.size());
        for (std::size_t k = 0; k < nvib; ++k)
            EXPECT_NEAR(nu[6 + k], psi4[k], 0.1) << "vibration " << k + 1;
        // Translations and rotations stay near zero at a stationary point.
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_LT(std::abs(nu[k]), 30.0) << "mode " << k + 1;
    }
}

// Every optimiser road hands the Hessian the geometry whose SCF it holds: the built-in one used
// to leave the coordinates one step past the last SCF, and the analytic Hessian of that density
// at the moved atoms was off by up to 25 1/cm (finite differences, which run SCFs of their own,
// were not). From psi4's start (default cards) each road and each Hessian give psi4's
// wavenumbers at its own minimum, and so does psi4's minimum with no optimisation.
TEST_F(Hessian_job_road, EveryOptimiserRoadAndHessianGivePsi4sWavenumbers) {
    struct Road {
        const char* name;
        const char* keywords;
        bool from_minimum;
    };
    const Road roads[] = {
        {"built-in", " OPT LOPT", false}, {"vantor", " OPT", false}, {"none", "", true}};
    for (const char* molecule : {"water", "formaldehyde"}) {
        const std::string fixture = std::string(molecule) + "_631gs_freq";
        const auto start = testing::psi4_molecule(testing::reference_text(fixture + ".psi4.in"));
        const auto [minimum, psi4] = freq_fixture(fixture + "_psi4.txt");
        const std::size_t nvib = 3 * start.size() - 6;
        ASSERT_EQ(psi4.size(), nvib) << molecule;
        std::vector<double> first; // the first road's vibrations
        for (const Road& road : roads)
            for (const char* hessian : {" FREQ", " FREQ HESSIAN"}) {
                SCOPED_TRACE(std::string(molecule) + ", " + road.name + hessian);
                const Result r = job(std::string("HF BASIS=6-31G*") + road.keywords + hessian,
                                     road.from_minimum ? minimum : start);
                ASSERT_EQ(r.status, 0) << r.output;
                const std::vector<double> nu = wavenumbers(r.output);
                ASSERT_EQ(nu.size(), 3 * start.size());
                if (first.empty())
                    first.assign(nu.begin() + 6, nu.end());
                for (std::size_t k = 0; k < nvib; ++k) {
                    EXPECT_NEAR(nu[6 + k], psi4[k], 0.5) << "vibration " << k + 1;
                    EXPECT_NEAR(nu[6 + k], first[k], 0.5) << "vibration " << k + 1;
                }
                for (std::size_t k = 0; k < 6; ++k)
                    EXPECT_LT(std::abs(nu[k]), 30.0) << "rigid motion " << k + 1;
            }
    }
}

// A uniform grid for the jobs of one scope; the standard grid again at its end.
struct Uniform_grid_scope {
    explicit Uniform_grid_scope(zarku_gridpoints_module::Uniform_grid g) {
        zarku_gridpoints_module::uniform_grid = g;
    }
    ~Uniform_grid_scope() { zarku_gridpoints_module::uniform_grid = {}; }
};

// B3LYP wavenumbers by central differences of the analytic gradients are the curvature of the
// grid's energy. On a fine grid that is the exact integral's, which psi4 gives on its own fine
// grid (another radial scheme and partition); SG-1's own error moves the antisymmetric stretch
// of this water by 86 1/cm.
TEST_F(Hessian_job_road, DensityFunctionalWavenumbersOnAFineGridArePsi4sGridConvergedOnes) {
    const auto [atoms, psi4] = freq_fixture("water_sto3g_b3lyp_freq_psi4.txt");
    ASSERT_EQ(psi4.size(), 3u);
    const Uniform_grid_scope fine({99, 590});
    const Result r = job("B3LYP BASIS=STO-3G FREQ DENSERMS=1.0E-10 CUTOFF=1.0E-12", atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("INITIAL GRID POINTS  =      175230"), std::string::npos) << r.output;
    const std::vector<double> nu = wavenumbers(r.output);
    ASSERT_EQ(nu.size(), 9u);
    // The grid's remaining error: 1.9 1/cm on the antisymmetric stretch.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(nu[6 + k], psi4[k], 3.0) << "vibration " << k + 1;
}

// On SG-1 itself the wavenumbers are the curvature of SG-1's energy: psi4's central differences
// of its own SG1 energies with the same partition weights give acetaldehyde's 15 vibrations
// within 0.1 1/cm, though SG-1's error moves some of them by 5 1/cm from the grid-converged ones.
TEST_F(Hessian_job_road, DensityFunctionalWavenumbersOnSg1AreTheCurvatureOfItsEnergy) {
    // The column of SG1 energies with the same partition weights; the geometry in angstrom.
    const auto [atoms, psi4] = freq_fixture("acetaldehyde_631gs_b3lyp_freq_psi4.txt", 3,
                                            zarku_molspec_module::angstrom_to_bohr);
    ASSERT_EQ(atoms.size(), 7u);
    ASSERT_EQ(psi4.size(), 15u);
    const Result r = job("B3LYP BASIS=6-31G* FREQ DENSERMS=1.0E-10 CUTOFF=1.0E-12 "
                         "GRADCUTOFF=1.0E-12",
                         atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> nu = wavenumbers(r.output);
    ASSERT_EQ(nu.size(), 21u);
    for (std::size_t k = 0; k < 15; ++k)
        EXPECT_NEAR(nu[6 + k], psi4[k], 1.0) << "vibration " << k + 1;
}

// The default card's displaced SCFs are converged tightly enough for the 1e-4 bohr step: the
// wavenumbers are those of the analytic Hessian (a bent water and a twisted formaldehyde, away
// from their minima, so that every mode has its own curvature).
TEST_F(Hessian_job_road, DefaultCardFiniteDifferencesGiveTheAnalyticWavenumbers) {
    const std::vector<Xyz_atom> formaldehyde = {{"C", 0.02, -0.03, 0.01},
                                                {"O", 0.05, 0.04, 2.29},
                                                {"H", 1.78, 0.06, -1.08},
                                                {"H", -1.74, -0.10, -1.13}};
    struct Case {
        const char* name;
        const std::vector<Xyz_atom>& atoms;
    };
    for (const Case& c : {Case{"water", water}, Case{"formaldehyde", formaldehyde}}) {
        SCOPED_TRACE(c.name);
        const Result fd = job("HF BASIS=STO-3G FREQ", c.atoms);
        const Result analytic = job("HF BASIS=STO-3G FREQ HESSIAN", c.atoms);
        ASSERT_EQ(fd.status, 0) << fd.output;
        ASSERT_EQ(analytic.status, 0) << analytic.output;
        const std::vector<double> a = wavenumbers(fd.output), b = wavenumbers(analytic.output);
        ASSERT_EQ(a.size(), 3 * c.atoms.size());
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t k = 6; k < a.size(); ++k)
            EXPECT_NEAR(a[k], b[k], 0.1) << "mode " << k + 1;
    }
}

// At HCN's isomerisation saddle (psi4's) the imaginary mode is the lowest value: the rigid
// motions are told by their eigenvectors, and the two real vibrations alone make E_vib.
TEST_F(Hessian_job_road, SaddleThermochemistryLeavesOutRigidMotionsAndTheImaginaryMode) {
    std::istringstream in(testing::reference_text("hcn_sto3g_ts_psi4.txt"));
    std::vector<Xyz_atom> atoms;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0])))
            continue;
        std::istringstream f(line);
        Xyz_atom a{};
        f >> a.symbol >> a.x >> a.y >> a.z;
        atoms.push_back(a);
    }
    ASSERT_EQ(atoms.size(), 3u);
    const Result r = job("HF BASIS=STO-3G FREQ HESSIAN" + testing::tight, atoms);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<double> nu = wavenumbers(r.output);
    ASSERT_EQ(nu.size(), 9u);
    EXPECT_NEAR(nu[0], -1248.538435, 0.5);
    // Six rigid motions near zero, then two real vibrations.
    const double hc_over_k = 6.6260755e-34 * 2.99792458e10 / 1.380658e-23; // K cm
    const double k_over_eh = 1.380658e-23 / 4.3597482e-18;
    double e_vib = 0.0;
    for (std::size_t k = 7; k < 9; ++k) {
        const double theta = hc_over_k * nu[k];
        e_vib += k_over_eh * theta * (1.0 / std::expm1(theta / 298.15) + 0.5);
    }
    const auto value = [&](const std::string& label) {
        const auto at = r.output.find(label);
        return at == std::string::npos ? std::nan("") : std::stod(r.output.substr(at + 23, 15));
    };
    EXPECT_NEAR(value("VIBRATIONAL ENERGY   = "), e_vib, 2e-7);
    EXPECT_NEAR(value("INTERNAL ENERGY      = "),
                step_energy(r.output) + 2 * 0.0014162854039368605 + e_vib, 2e-6);
    EXPECT_NE(r.output.find(" 1 IMAGINARY VIBRATION(S), PRINTED NEGATIVE ABOVE, LEFT OUT OF THE "
                            "THERMODYNAMIC SUMS."),
              std::string::npos);
}

TEST_F(Hessian_job_road, OptimisedGeometryGetsNoWarning) {
    const Result r = job("HF BASIS=STO-3G OPT LOPT FREQ", water);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING !! FREQUENCIES"), std::string::npos);
    EXPECT_LT(r.output.find("OPTIMIZATION"), r.output.find("Begin Hessian calculation"));
    // psi4's STO-3G water wavenumbers, within what the optimiser's criteria leave.
    const std::vector<double> nu = wavenumbers(r.output);
    ASSERT_EQ(nu.size(), 9u);
    const double psi4[3] = {2169.949611, 4139.830060, 4390.872192};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(nu[6 + k], psi4[k], 5.0) << k;
}

// SCF=3 never converges (the test needs more than three cycles).
TEST_F(Hessian_job_road, UnconvergedScfStopsBeforeTheHessianUnlessAllowed) {
    const Result stopped = job("HF BASIS=STO-3G SCF=3 FREQ", water);
    EXPECT_EQ(stopped.status, 1);
    // The message is the frequency job's, not the optimiser's.
    EXPECT_NE(stopped.output.find("| Error: SCF failed to converge in 3 cycles (SCF=); a frequency "
                                  "job (FREQ or HESSIAN) forms no Hessian from it unless "
                                  "ALLOW_BAD_SCF is given."),
              std::string::npos)
        << stopped.output;
    EXPECT_EQ(stopped.output.find("geometry optimization"), std::string::npos);
    EXPECT_EQ(stopped.output.find("Begin Hessian calculation"), std::string::npos);
    EXPECT_EQ(stopped.output.find("Normal Termination"), std::string::npos);

    const Result allowed = job("HF BASIS=STO-3G SCF=3 ALLOW_BAD_SCF FREQ", water);
    ASSERT_EQ(allowed.status, 0) << allowed.output;
    const std::string& out = allowed.output;
    const auto block = out.find(" @ Begin Frequency calculation");
    const auto warning = out.find(" WARNING: THE SCF DID NOT CONVERGE (ALLOW_BAD_SCF)");
    ASSERT_NE(block, std::string::npos) << out;
    ASSERT_NE(warning, std::string::npos) << out;
    EXPECT_GT(warning, block);
    EXPECT_LT(warning, out.find(" THE HARMONIC FREQUENCIES (1/cm): "));
}

TEST_F(Hessian_job_road, FailuresEndTheJobWithTheirMessages) {
    struct Case {
        const char* name;
        std::string keywords;
        Hessian_step step;
        const char* message;
    };
    const Case cases[] = {
        {"energy failure in the loop", "HF BASIS=STO-3G FREQ", fail_at_fifth,
         "The Hessian printed above is incomplete"},
        {"MP2 Hessian", "HF MP2 BASIS=STO-3G FREQ", nullptr,
         "FREQ and HESSIAN need the SCF gradient, which MP2 jobs do not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        const Hessian_step old = set_fdhessian_step(c.step);
        const Result r = job(c.keywords, water);
        set_fdhessian_step(old);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Normal Termination"), std::string::npos);
        EXPECT_EQ(r.output.find("Begin Frequency calculation"), std::string::npos);
    }
}

} // namespace
} // namespace zarku
