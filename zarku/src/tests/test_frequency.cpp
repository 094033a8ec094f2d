// Wavenumbers, linearity and the thermochemistry lines of the frequency report against the
// formulas worked out here, for Hessians with chosen eigenvalues.
#include "zarku/src/frequency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/rigid_complement.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;

// Each test fills the global molecule and calculation records through set_up, runs the report with
// its output captured, and reads the numbers back from the printed text. The report takes its
// input from those records, so set_up has to run before it in every case. The first test
// recomputes the expected values from the same eigenvalues that built the Hessian. The second
// spoils one entry after set_up and expects exit status 1 with no wavenumbers printed.
constexpr double h_mass = 1.0079; // every atom here is hydrogen

// Positions (bohr) of atoms 1 and 2 on the x axis and atom 3 at `degrees` from atom 1 about
// atom 2.
std::vector<double> angle_at_atom2(double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    // Atom 2 is the origin, with atom 1 at +1.8 and atom 3 at distance 1.5. So 180 degrees puts
    // atom 3 at x = -1.5, on the far side, and 0 degrees puts it at +1.5, only 0.3 bohr from atom
    // 1.
    return {1.8, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5 * std::cos(t), 1.5 * std::sin(t), 0.0};
}

// The molecule record and a Cartesian Hessian whose mass-weighted eigenvalues are `rigid` along
// the molecule's translations and rotations (in the order of rigid_motions) and `vib` along an
// orthonormal completion of them.
void set_up(const std::vector<double>& xyz, const std::vector<double>& rigid,
            const std::vector<double>& vib, double etot) {
    const int natom = static_cast<int>(xyz.size() / 3);
    const int n = 3 * natom;
    mol::natom = natom;
    mol::xyz = xyz;
    mol::zarku_molspec.atomicno.assign(static_cast<std::size_t>(natom), 1);
    std::vector<std::vector<double>> basis =
        rigid_motions(xyz, std::vector<double>(static_cast<std::size_t>(natom), std::sqrt(h_mass)));
    // One eigenvalue per Cartesian coordinate: three atoms need nine, given as 5 + 4 or 6 + 3. The
    // sum below pairs lambda[k] with basis[k], so the counts must agree.
    ASSERT_EQ(rigid.size() + vib.size(), static_cast<std::size_t>(n));
    testing::complete_basis(basis, static_cast<std::size_t>(n));
    // A near-linear molecule counted as linear has one more rotation than rigid values: it
    // carries the first vibration.
    std::vector<double> lambda = rigid;
    lambda.insert(lambda.end(), vib.begin(), vib.end());
    auto& h = zarku_qm_struct.hessian;
    // The record outlives a case while n changes between 3, 6 and 9, so the old matrix is dropped
    // before the new size is allocated.
    h.release();
    h.allocate(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            double x = 0.0;
            // Sum of lambda_k v_k v_k^T over orthonormal vectors, which is symmetric and has
            // exactly the chosen eigenvalues.
            for (std::size_t k = 0; k < lambda.size(); ++k)
                x += lambda[k] * basis[k][static_cast<std::size_t>(i - 1)] *
                     basis[k][static_cast<std::size_t>(j - 1)];
            // Mass weighting divides by sqrt(m_i m_j), which is h_mass for equal atoms;
            // multiplying here makes the report's weighting give back lambda.
            h(i, j) = x * h_mass;
        }
    zarku_qm_struct.total_energy = etot;
    zarku_method_module::zarku_method.matrixzero = 1e-10;
}

// Reads the 15 characters after the label, so the label must include the blank behind its equals
// sign. A missing label is recorded as a failure and gives 0, which lets the remaining labels
// still be checked.
double printed_value(const std::string& out, const std::string& label) {
    const auto at = out.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line " << label << "\n" << out;
        return 0.0;
    }
    return std::stod(out.substr(at + label.size(), 15));
}

TEST(Frequency, LinearityWavenumbersAndThermochemistry) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        std::vector<double> rigid, vib; // hartree/(bohr^2 amu)
        bool linear;
    };
    const std::vector<double> five(5, 0.0), six(6, 0.0), four = {0.2, 0.05, 0.4, 0.1};
    // The angles bracket the linearity limit: just inside 5 and 175 degrees counts as linear, 5.01
    // does not. Several rows place rigid eigenvalues among or beyond the vibrations, so picking
    // vibrations by their sorted position would give wrong energy sums.
    const Case cases[] = {
        {"one atom", {0.1, 0.2, 0.3}, {0.3, 0.1, 0.2}, {}, true},
        {"diatomic", {0.0, 0.0, 0.0, 0.0, 0.0, 1.4}, five, {0.5}, true},
        {"180 degrees", angle_at_atom2(180.0), five, four, true},
        {"0 degrees: atom 3 beside atom 1", angle_at_atom2(0.0), five, four, true},
        {"5 degrees", angle_at_atom2(4.9999999), five, four, true},
        {"175 degrees", angle_at_atom2(175.0000001), five, four, true},
        {"5.01 degrees",
         angle_at_atom2(5.01),
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.05},
         {0.2, 0.4, 0.1},
         false},
        {"104 degrees", angle_at_atom2(104.0), six, {0.35, 0.1, 0.3}, false},
        {"104 degrees, a negative rigid value, a near-zero vibration",
         angle_at_atom2(104.0),
         {1e-6, -1e-6, 2e-6, -2e-6, -0.02, 3e-6},
         {1e-9, 0.1, 0.3},
         false},
        {"104 degrees, a negative vibration above negative rigid values",
         angle_at_atom2(104.0),
         std::vector<double>(6, -0.05),
         {-0.02, 0.1, 0.3},
         false},
        {"saddle: the imaginary vibration below the rigid values",
         angle_at_atom2(104.0),
         {1e-7, -1e-7, 0.0, 2e-7, 0.0, -2e-7},
         {-0.2, 0.1, 0.3},
         false},
    };
    // The constants of the report.
    const double hp = 6.6260755e-34, c = 2.99792458e10, eh = 4.3597482e-18, kb = 1.380658e-23,
                 T = 298.15, F = 26424994.800433535;
    const double rt = kb * T / eh;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double etot = -76.25;
        set_up(k.xyz, k.rigid, k.vib, etot);
        testing::Captured_unit out(zarku_files_module::ioutfile, "frequency");
        ASSERT_TRUE(frequency_report());
        const std::string text = out.text();

        // The report lists rigid motions and vibrations together in ascending order. An eigenvalue
        // of 0.5 gives sqrt(F * 0.5), about 3634.9 1/cm; -0.02 is printed as about -727.0.
        std::vector<double> sorted = k.rigid;
        sorted.insert(sorted.end(), k.vib.begin(), k.vib.end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> nu;
        for (double x : sorted)
            nu.push_back(x > 0 ? std::sqrt(F * x) : -std::sqrt(-F * x));
        // One line each in (6x,f15.5), to the rounding of a Hessian that is not diagonal.
        const std::string head = " THE HARMONIC FREQUENCIES (1/cm): \n\n";
        const auto at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        std::istringstream in(text.substr(at + head.size()));
        std::size_t m = 0;
        for (std::string line; std::getline(in, line) && !line.empty(); ++m) {
            ASSERT_LT(m, nu.size()) << text;
            EXPECT_EQ(line.size(), 21u) << line;
            EXPECT_NEAR(std::stod(line), nu[m], 2e-3) << line;
        }
        // The loop stops at the first blank line, so a list cut short would pass the checks inside
        // it; this count catches that.
        EXPECT_EQ(m, nu.size());
        EXPECT_EQ(text.find("\n\n MOLECULE IS LINEAR!! \n") != std::string::npos, k.linear);

        // The vibrations' sums, imaginary ones left out.
        double zpe = 0.0, evib = 0.0;
        for (double x : k.vib) {
            if (x < 0.0)
                continue;
            const double nu_m = std::sqrt(F * x);
            zpe += 0.5 * hp * c * nu_m / eh;
            const double theta = hp * c * nu_m / kb; // K
            // The thermal term tends to T as theta goes to 0, where the quotient would be 0/0. The
            // 1e-9 vibration has theta near 0.23 K and contributes about 298.03 K; expm1 keeps its
            // digits at such small arguments.
            evib += kb / eh * (theta == 0.0 ? T : theta / std::expm1(theta / T)) +
                    0.5 * kb / eh * theta;
        }
        // Two rotational degrees of freedom for a linear molecule, three otherwise. The single
        // atom is reported as linear too and so also gets rt.
        const double erot = k.linear ? rt : 1.5 * rt;
        const struct {
            const char* label;
            double value;
        } energies[] = {
            {"ZERO POINT ENERGY    = ", zpe},
            {"VIBRATIONAL ENERGY   = ", evib},
            {"TRANSLATIONAL ENERGY = ", 1.5 * rt},
            {"ROTATIONAL ENERGY    = ", erot},
            {"INTERNAL ENERGY      = ", etot + 1.5 * rt + erot + evib},
            {"INTERNAL ENTHALPY    = ", etot + 2.5 * rt + erot + evib},
        };
        // The energies are printed to seven decimals, so rounding alone can account for 5e-8 of
        // the tolerance.
        for (const auto& e : energies)
            EXPECT_NEAR(printed_value(text, e.label), e.value, 6e-8) << e.label;
        EXPECT_NE(text.find(k.linear ? "ROTATIONAL ENERGY    =       0.0009442 HARTREE\n"
                                     : "ROTATIONAL ENERGY    =       0.0014163 HARTREE\n"),
                  std::string::npos);
        EXPECT_NE(text.find("TEMPERATURE          =     298.1500000K\n"), std::string::npos);
    }
}

TEST(Frequency, RefusesWhatItCannotWeight) {
    struct Case {
        const char* name;
        int atomic_number;
        double element;
        const char* message;
    };
    // Each row spoils one thing and keeps the other harmless: atomic number 1 or element 0.1.
    const Case cases[] = {
        {"ghost atom", 0, 0.1, "atom 2 has atomic number 0, which has no mass"},
        {"beyond the mass table", 84, 0.1, "atom 2 has atomic number 84"},
        {"non-finite element", 1, std::nan(""), "Hessian element (5, 4) is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up({0.0, 0.0, 0.0, 0.0, 0.0, 1.4}, {0, 0, 0, 0, 0}, {0.5}, 0.0);
        // Must follow set_up, which rewrites both records. The atomic numbers count from 0, so
        // index 1 is atom 2, while the Hessian counts from 1, as the message's (5, 4) does.
        mol::zarku_molspec.atomicno[1] = c.atomic_number;
        zarku_qm_struct.hessian(5, 4) = c.element;
        const testing::Failure f = testing::failure_of([] { frequency(); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find(c.message), std::string::npos) << f.output;
        // The refusal has to come before any wavenumber is printed, not after a partial report.
        EXPECT_EQ(f.output.find("THE HARMONIC FREQUENCIES"), std::string::npos);
    }
}

} // namespace
} // namespace zarku
