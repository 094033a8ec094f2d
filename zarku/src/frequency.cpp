/*
 * Turns the Hessian kept in the shared calculation record into harmonic wavenumbers and thermal
 * energies, and prints both. The matrix is mass-weighted in place and copied; its eigenvalues
 * become signed wavenumbers, while the eigenvectors of the copy separate the vibrations from the
 * rigid motions. Only real vibrations enter the thermodynamic sums. The Hessian must have been
 * computed beforehand, and afterwards the shared array no longer holds the plain second
 * derivatives.
 */
#include "zarku/src/frequency.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "lib/lapack.h"
#include "lib/units.h"
#include "lib/view.h"
#include "zarku/src/hessian.h"
#include "zarku/src/hessian_eigen.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/output.h"

namespace zarku {

namespace {

namespace mol = zarku_molspec_module;

constexpr double planck = 6.6260755e-34;                 // J s
// Centimetres, so that a wavenumber in 1/cm times this is a frequency in 1/s.
constexpr double light = 2.99792458e10;                  // cm/s
constexpr double hartree = 4.3597482e-18;                // J
constexpr double boltzmann = 1.380658e-23;               // J/K
constexpr double temperature = 298.15;                   // K
// Multiplies an eigenvalue of the mass-weighted Hessian to give a squared wavenumber; an
// eigenvalue of 1 corresponds to about 5140.5 cm^-1.
constexpr double wavenumber_factor = 26424994.800433535; // cm^-2 per hartree/(bohr^2 amu)
// This value and rt_15 are worked out for 298.15 K and do not follow the temperature constant; a
// change of temperature has to change all three.
constexpr double rt = 0.0009441902692912404;             // k_B T / E_h
constexpr double rt_15 = 0.0014162854039368605;          // 1.5 k_B T / E_h
constexpr double pi = 3.141592653589793;

// Mass (amu) of every QM atom; an element without a tabulated mass stops the job.
std::vector<double> atom_masses(int natom) {
    namespace c = zarku_constants_module;
    const auto& z = mol::zarku_molspec.atomicno;
    // Tested before the loop, which would otherwise read past the end of the atomic numbers.
    if (static_cast<int>(z.size()) < natom)
        zarku_exception_module::stop_with_error(
            "frequency: the molecule record holds fewer atomic numbers than atoms.");
    std::vector<double> m(static_cast<std::size_t>(natom));
    for (int a = 0; a < natom; ++a) {
        // The mass table is indexed directly by atomic number, so the range test has to come
        // before the lookup; the message counts atoms from 1.
        const int za = z[static_cast<std::size_t>(a)];
        if (za < 1 || za > c::max_mass_atomic_number)
            zarku_exception_module::stop_with_error(
                "frequency: atom " + std::to_string(a + 1) + " has atomic number " +
                std::to_string(za) + ", which has no mass in the table (1 to " +
                std::to_string(c::max_mass_atomic_number) + ").");
        m[static_cast<std::size_t>(a)] = c::emass[static_cast<std::size_t>(za)];
    }
    return m;
}

// The wavenumbers again as a table: the vibrations numbered, then the translations and rotations
// apart (near zero at a stationary point; at any other geometry they carry its forces).
void mode_table(int unit, const std::vector<double>& wavenumber,
                const std::vector<bool>& vibration) {
    namespace u = kestro::units;
    u::write(unit, "(/a)", {" NORMAL MODES"});
    u::write(unit, "(a)", {"   MODE   WAVENUMBER (CM-1)"});
    // Numbers the vibrations only, so mode 1 is the first vibration and not the lowest eigenvalue.
    int mode = 0;
    for (std::size_t k = 0; k < wavenumber.size(); ++k)
        if (vibration[k])
            u::write(unit, "(i7,f20.5)", {++mode, wavenumber[k]});
    // Reached, for example, by a single atom, whose three modes are all rigid.
    if (mode == 0)
        u::write(unit, "(a)", {"   (none: no vibration)"});
    u::write(unit, "(a)", {" TRANSLATIONS AND ROTATIONS (CM-1)"});
    for (std::size_t k = 0; k < wavenumber.size(); ++k)
        if (!vibration[k])
            u::write(unit, "(7x,f20.5)", {wavenumber[k]});
    u::write(unit, "(a)", {" IR INTENSITIES: NOT COMPUTED (NO DIPOLE DERIVATIVES)"});
}

} // namespace

// Measures the angle that each further atom makes with atoms 1 and 2. Within 5 degrees of 0 or 180
// the atom counts as lying on their line, so 176 passes and 170 does not, and one atom off the
// line settles the answer. With two atoms or fewer the loop does not run and the result is true.
bool molecule_is_linear(int natom) {
    for (int i = 3; i <= natom; ++i) {
        double angle = 0.0;
        bndang(1, 2, i, angle);
        const double degrees = angle * 180.0 / pi;
        if (degrees > 5.0 && degrees < 175.0)
            return false;
    }
    return true;
}

// The plain rule for callers without eigenvectors: the lowest five or six values are taken as
// rigid motions, so nu must be in ascending order. A list no longer than that has no vibrations.
Thermochemistry thermochemistry(std::span<const double> nu, bool linear, double etot) {
    const std::size_t first = linear ? 5 : 6; // 0-based first vibration
    std::vector<bool> vibration(nu.size());
    for (std::size_t k = first; k < nu.size(); ++k)
        vibration[k] = true;
    return thermochemistry(nu, vibration, linear, etot);
}

// Returns one flag per mode, in the ascending order of eigenvalues that dsyev delivers; the
// caller's wavenumbers must be in that same order for the flags to fit. The number of modes to
// mark as rigid comes from the caller, and the eigenvectors only decide which ones.
std::vector<bool> vibration_modes(std::span<const double> mw, std::span<const double> xyz,
                                  std::span<const double> masses, int rigid) {
    const int n = static_cast<int>(3 * masses.size());
    std::vector<bool> vibration(static_cast<std::size_t>(n), true);
    std::vector<double> weights(masses.size());
    // In mass-weighted coordinates a displacement is scaled by the square root of the mass, so the
    // rigid motions need the same scaling to be comparable with the eigenvectors.
    for (std::size_t a = 0; a < masses.size(); ++a)
        weights[a] = std::sqrt(masses[a]);
    const auto basis = rigid_motions(xyz, weights);
    // A copy, because dsyev replaces the matrix with its eigenvectors.
    std::vector<double> a(mw.begin(), mw.begin() + static_cast<std::ptrdiff_t>(n) * n);
    for (int j = 0; j < n; ++j) // the lower triangle is the matrix
        for (int i = 0; i < j; ++i)
            a[static_cast<std::size_t>(i + n * j)] = a[static_cast<std::size_t>(j + n * i)];
    std::vector<double> w(static_cast<std::size_t>(n));
    int lwork = -1, info = 0;
    double query = 0.0;
    // With lwork = -1 dsyev only reports the workspace it wants and leaves the matrix alone; the
    // second call does the work.
    dsyev_("V", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("V", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) { // no eigenvectors: the lowest modes as the plain rule takes them
        for (int k = 0; k < std::min(rigid, n); ++k)
            vibration[static_cast<std::size_t>(k)] = false;
        return vibration;
    }
    // Most rigid first; among equally rigid ones (a near-linear molecule counted as linear has a
    // sixth) the flattest.
    std::vector<std::tuple<double, double, int>> weight(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Sums the squared projections of eigenvector k (column k of a) on the rigid motions. With
        // an orthonormal basis this is 1 for a purely rigid mode and 0 for a pure vibration.
        double in_rigid = 0.0;
        for (const auto& b : basis) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i)
                dot += b[static_cast<std::size_t>(i)] * a[static_cast<std::size_t>(i + n * k)];
            in_rigid += dot * dot;
        }
        // The minus sign puts the most rigid modes first in an ascending sort. Rounding to
        // millionths keeps numerical noise from deciding the order: 0.9999999 and 1.0 both become
        // -1000000, and then the smaller absolute eigenvalue wins. The index settles what is still
        // tied.
        weight[static_cast<std::size_t>(k)] = {-std::round(in_rigid * 1e6),
                                               std::abs(w[static_cast<std::size_t>(k)]), k};
    }
    std::stable_sort(weight.begin(), weight.end());
    // The minimum protects a molecule with fewer modes than rigid motions asked for.
    for (int r = 0; r < std::min(rigid, n); ++r)
        vibration[static_cast<std::size_t>(std::get<2>(weight[static_cast<std::size_t>(r)]))] =
            false;
    return vibration;
}

// Needs one flag for each wavenumber; the order of the modes does not matter here.
Thermochemistry thermochemistry(std::span<const double> nu, const std::vector<bool>& vibration,
                                bool linear, double etot) {
    Thermochemistry t;
    double sum_nu = 0.0, sum_vib = 0.0;
    for (std::size_t k = 0; k < nu.size(); ++k) {
        // A negative number stands for an imaginary mode, which has no bound vibrational levels to
        // sum over. An exact zero is kept and adds the classical limit.
        if (!vibration[k] || nu[k] < 0.0)
            continue;
        sum_nu += nu[k];
        // The energy of one quantum expressed as a temperature. A mode at 1000 cm^-1 has theta of
        // about 1438.8 K and adds roughly 11.6 K of thermal and 719.4 K of zero-point energy to
        // the sum.
        const double theta = planck * nu[k] / boltzmann * light;
        // theta / (exp(theta / T) - 1) tends to T as theta goes to 0.
        const double occupied =
            theta == 0.0 ? temperature : theta / (std::exp(theta / temperature) - 1.0);
        sum_vib += occupied + 0.5 * theta;
    }
    t.zpe = 0.5 * sum_nu * planck * light / hartree;
    t.e_vib = boltzmann / hartree * sum_vib;
    t.e_trans = rt_15;
    // A linear molecule turns about two axes, worth kT in total, and any other about three, worth
    // 1.5 kT.
    t.e_rot = linear ? rt : rt_15;
    // E_vib holds the zero-point term already.
    t.internal = etot + t.e_trans + t.e_rot + t.e_vib;
    // Enthalpy adds pV, which is kT per molecule for an ideal gas.
    t.enthalpy = t.internal + rt;
    return t;
}

// Returns false only when the diagonalisation fails; unusable input stops the job, and an
// unconverged SCF or an imaginary vibration just leaves a warning.
bool frequency_report() {
    namespace u = kestro::units;
    auto& q = zarku_calculated_module::zarku_qm_struct;
    const int unit = zarku_files_module::ioutfile;
    const int natom = mol::natom;
    const int n = 3 * natom;
    prtact(unit, "Begin Frequency calculation");
    u::write(unit, "(/' MASS WEIGHT THE HESSIAN. (HARTREE/(BOHR**2 AMU))')", {});
    // Besides a missing Hessian this catches one whose size does not fit the current number of
    // atoms, which the loops below would index wrongly.
    if (natom < 1 || !q.hessian.allocated() || q.hessian.extent1() != n || q.hessian.extent2() != n)
        zarku_exception_module::stop_with_error(
            "frequency: there is no Hessian of the molecule; run calchessian first.");
    const std::vector<double> mass = atom_masses(natom);
    auto h = q.hessian.view();
    // Only the lower triangle is tested, and vibration_modes takes its matrix from that triangle
    // as well.
    for (int j = 1; j <= n; ++j)
        for (int i = j; i <= n; ++i)
            if (!std::isfinite(h(i, j)))
                zarku_exception_module::stop_with_error(
                    "frequency: Hessian element (" + std::to_string(i) + ", " + std::to_string(j) +
                    ") is not a finite number.");
    // Integer division maps coordinates 1 to 3 to atom 0 and 4 to 6 to atom 1. Dividing by the
    // root of both masses keeps the matrix symmetric.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            h(i, j) /= std::sqrt(mass[static_cast<std::size_t>((j - 1) / 3)] *
                                 mass[static_cast<std::size_t>((i - 1) / 3)]);
    prihessian(unit, n, q.hessian.data(), "f12.6");
    // Copied before hessdiag is handed the array itself, because vibration_modes needs the
    // weighted matrix later.
    const std::vector<double> weighted(q.hessian.begin(), q.hessian.end());

    std::vector<double> work(3 * static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n));
    std::vector<double> vectors(static_cast<std::size_t>(n));
    std::vector<int> groups(static_cast<std::size_t>(n));
    int status = 0;
    hessdiag(n, q.hessian.data(), 0, zarku_method_module::zarku_method.matrixzero, work.data(),
             d.data(), groups.data(), vectors.data(), status);
    // The closing line of the section is still printed, so the report stays well formed without
    // any frequencies.
    if (status != 0) {
        u::write(unit,
                 "(/' THE EIGENVALUES OF THE MASS-WEIGHTED HESSIAN DID NOT CONVERGE ',"
                 "'(hessdiag): NO FREQUENCIES.')",
                 {});
        prtact(unit, "Finish Frequency calculation");
        return false;
    }

    if (!hessian_scf_converged()) {
        note_job_warning("the SCF did not converge (ALLOW_BAD_SCF): the Hessian and the "
                         "frequencies are not reliable");
        u::write(unit,
                 "(/' WARNING: THE SCF DID NOT CONVERGE (ALLOW_BAD_SCF); THE HESSIAN AND ',"
                 "'THESE FREQUENCIES ARE NOT RELIABLE.')",
                 {});
    }
    u::write(unit, "(/' THE HARMONIC FREQUENCIES (1/cm): ')", {});
    u::write_line(unit, "");
    for (double& x : d) {
        // From here on d holds wavenumbers instead of eigenvalues. The sign survives the root: an
        // eigenvalue of 0.1 gives about 1625.6 and -0.1 gives about -1625.6, so a negative entry
        // marks an imaginary mode.
        const double f = wavenumber_factor * x;
        x = f > 0.0 ? std::sqrt(f) : (f < 0.0 ? -std::sqrt(-f) : 0.0);
        u::write(unit, "(6x,f15.5)", {x});
    }
    u::write_line(unit, "");

    const bool linear = natom <= 2 || molecule_is_linear(natom);
    if (linear)
        u::write(unit, "(/' MOLECULE IS LINEAR!! ')", {});
    // Translations and rotations are told by their eigenvectors: at a saddle the imaginary mode
    // is among the lowest values.
    const std::vector<bool> vibration =
        vibration_modes(weighted, mol::xyz, mass, std::min(linear ? 5 : 6, n));
    int imaginary = 0;
    // A negative value among the translations and rotations is not counted, so residual forces
    // alone do not make the geometry a saddle point.
    for (int k = 0; k < n; ++k)
        imaginary += vibration[static_cast<std::size_t>(k)] && d[static_cast<std::size_t>(k)] < 0.0;
    if (imaginary > 0) {
        u::write(unit, "(/1x,i0,a)",
                 {imaginary, " IMAGINARY VIBRATION(S), PRINTED NEGATIVE ABOVE, LEFT OUT OF THE "
                             "THERMODYNAMIC SUMS."});
        note_job_warning(std::to_string(imaginary) +
                         (imaginary == 1 ? " imaginary vibration" : " imaginary vibrations") +
                         " (negative in the report): the geometry is a saddle point, not a "
                         "minimum, and the thermodynamic sums leave it out");
    }
    // The wavenumbers, the flags and the linear choice must come from the same geometry; the total
    // energy is added only to the internal energy and the enthalpy.
    const Thermochemistry t = thermochemistry(d, vibration, linear, q.total_energy);
    const std::string dashes = "  " + std::string(24, '-');
    u::write_line(unit, dashes);
    u::write_line(unit, "     Thermodynamic Data");
    u::write_line(unit, dashes);
    u::write(unit, "('TEMPERATURE          = ',f15.7,'K')", {temperature});
    u::write(unit, "('ZERO POINT ENERGY    = ',f15.7,' HARTREE')", {t.zpe});
    u::write(unit, "('VIBRATIONAL ENERGY   = ',f15.7,' HARTREE')", {t.e_vib});
    u::write(unit, "('TRANSLATIONAL ENERGY = ',f15.7,' HARTREE')", {t.e_trans});
    u::write(unit, "('ROTATIONAL ENERGY    = ',f15.7,' HARTREE')", {t.e_rot});
    u::write(unit, "('INTERNAL ENERGY      = ',f15.7,' HARTREE')", {t.internal});
    u::write(unit, "('INTERNAL ENTHALPY    = ',f15.7,' HARTREE')", {t.enthalpy});
    mode_table(unit, d, vibration);
    prtact(unit, "Finish Frequency calculation");
    return true;
}

// Drops the result of frequency_report, so a failed diagonalisation shows up only in the printed
// report.
void frequency() {
    frequency_report();
}

} // namespace zarku
