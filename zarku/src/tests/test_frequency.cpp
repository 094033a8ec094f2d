// Wavenumbers, linearity and the thermochemistry lines of the frequency report against the
// formulas worked out here, for Hessians with chosen eigenvalues.
#include "zarku/src/frequency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;

constexpr double h_mass = 1.0079; // every atom here is hydrogen

// Positions (bohr) of atoms 1 and 2 on the x axis and atom 3 at `degrees` from atom 1 about
// atom 2.
std::vector<double> angle_at_atom2(double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    return {1.8, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5 * std::cos(t), 1.5 * std::sin(t), 0.0};
}

// The molecule record and a Cartesian Hessian whose mass-weighted eigenvalues are `lambda`.
void set_up(const std::vector<double>& xyz, const std::vector<double>& lambda, double etot) {
    const int natom = static_cast<int>(xyz.size() / 3);
    const int n = 3 * natom;
    mol::natom = natom;
    mol::xyz = xyz;
    mol::zarku_molspec.atomicno.assign(static_cast<std::size_t>(natom), 1);
    auto& h = zarku_qm_struct.hessian;
    h.release();
    h.allocate(n, n);
    for (int k = 1; k <= n; ++k)
        h(k, k) = lambda[static_cast<std::size_t>(k - 1)] * h_mass;
    zarku_qm_struct.total_energy = etot;
    zarku_method_module::zarku_method.matrixzero = 1e-10;
}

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
        std::vector<double> lambda; // hartree/(bohr^2 amu), in any order
        bool linear;
    };
    const std::vector<double> nine = {0.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0.05, 0.4, 0.1};
    const Case cases[] = {
        {"one atom", {0.1, 0.2, 0.3}, {0.3, 0.1, 0.2}, true},
        {"diatomic", {0.0, 0.0, 0.0, 0.0, 0.0, 1.4}, {0.0, 0.0, 0.5, 0.0, 0.0, 0.0}, true},
        {"180 degrees", angle_at_atom2(180.0), nine, true},
        {"0 degrees: atom 3 beside atom 1", angle_at_atom2(0.0), nine, true},
        {"5 degrees", angle_at_atom2(4.9999999), nine, true},
        {"175 degrees", angle_at_atom2(175.0000001), nine, true},
        {"5.01 degrees", angle_at_atom2(5.01), nine, false},
        {"104 degrees",
         angle_at_atom2(104.0),
         {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.35, 0.1, 0.3},
         false},
        {"104 degrees, a negative mode among the lowest six, a zero vibration",
         angle_at_atom2(104.0),
         {1e-6, -1e-6, 0.0, 0.0, -0.02, 0.0, 0.0, 0.1, 0.3},
         false},
        {"104 degrees, a negative vibration",
         angle_at_atom2(104.0),
         {-0.05, -0.05, -0.05, -0.02, -0.05, -0.05, -0.05, 0.1, 0.3},
         false},
    };
    // The constants of the report.
    const double hp = 6.6260755e-34, c = 2.99792458e10, eh = 4.3597482e-18, kb = 1.380658e-23,
                 T = 298.15, F = 26424994.800433535;
    const double rt = kb * T / eh;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double etot = -76.25;
        set_up(k.xyz, k.lambda, etot);
        testing::Captured_unit out(zarku_files_module::ioutfile, "frequency");
        ASSERT_TRUE(frequency_report());
        const std::string text = out.text();

        std::vector<double> sorted = k.lambda;
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> nu;
        for (double x : sorted)
            nu.push_back(x > 0 ? std::sqrt(F * x) : -std::sqrt(-F * x));
        std::string lines;
        for (double v : nu) {
            char line[40];
            std::snprintf(line, sizeof line, "      %15.5f\n", v);
            lines += line;
        }
        EXPECT_NE(text.find(" THE HARMONIC FREQUENCIES (1/cm): \n\n" + lines + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("\n\n MOLECULE IS LINEAR!! \n") != std::string::npos, k.linear);

        double zpe = 0.0, evib = 0.0;
        for (std::size_t m = k.linear ? 5 : 6; m < nu.size(); ++m) {
            zpe += 0.5 * hp * c * nu[m] / eh;
            const double theta = hp * c * nu[m] / kb; // K
            evib += kb / eh * (theta == 0.0 ? T : theta / std::expm1(theta / T)) +
                    0.5 * kb / eh * theta;
        }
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
        for (const auto& e : energies)
            EXPECT_NEAR(printed_value(text, e.label), e.value, 6e-8) << e.label;
        EXPECT_NE(text.find(k.linear ? "ROTATIONAL ENERGY    =       0.0009442\n"
                                     : "ROTATIONAL ENERGY    =       0.0014163\n"),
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
    const Case cases[] = {
        {"ghost atom", 0, 0.1, "atom 2 has atomic number 0, which has no mass"},
        {"beyond the mass table", 84, 0.1, "atom 2 has atomic number 84"},
        {"non-finite element", 1, std::nan(""), "Hessian element (5, 4) is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up({0.0, 0.0, 0.0, 0.0, 0.0, 1.4}, {0, 0, 0, 0, 0, 0.5}, 0.0);
        mol::zarku_molspec.atomicno[1] = c.atomic_number;
        zarku_qm_struct.hessian(5, 4) = c.element;
        const testing::Failure f = testing::failure_of([] { frequency(); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find(c.message), std::string::npos) << f.output;
        EXPECT_EQ(f.output.find("THE HARMONIC FREQUENCIES"), std::string::npos);
    }
}

} // namespace
} // namespace zarku
