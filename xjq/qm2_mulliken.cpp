/*
 * Turns the SCF density and charges into per-atom charges, a dipole line and a charge table on
 * unit 6. The charge routine sums the density matrix itself, whereas the dipole reads the charges
 * stored in scf_mchg and the closed-shell MO coefficients, so these must belong to the same step
 * before it is called. The shared parameter and state records are read, not changed; results go to
 * the output argument or the log.
 */
#include "xjq/qm2_mulliken.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_dftb_cm3.h"

namespace kestro {

namespace {

// Electron charge in esu-cm scaled, per A of separation; and the s-p term's factor per bohr.
constexpr double charge_term = 4.80320586986292e-11;
// The final division by 1e-21 leaves 5.0835, twice 2.5417 D per electron-bohr: the 2 counts the
// s-p and p-s density elements together.
constexpr double polarisation_term = 5.0834945371894236e-21;

// Numbers outside 1 to 86 give two blanks, which keeps the A2 column at its width and the table
// index in range.
std::string_view symbol(std::int32_t z) {
    if (z < 1 || z > 86)
        return "  ";
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

// atom_orb_range is a flat (2, atoms) array of first and last orbitals: atom 3 has its pair at 5
// and 6.
int first_orbital(std::int32_t i) {
    return qmmm_module::qm2_params.atom_orb_range(2 * std::int64_t{i - 1} + 1);
}
int last_orbital(std::int32_t i) {
    return qmmm_module::qm2_params.atom_orb_range(2 * std::int64_t{i - 1} + 2);
}

} // namespace

void qm2_calc_mulliken(std::int32_t i, double& charge) {
    const auto& p = qmmm_module::qm2_params;
    const auto& q = qmmm_module::qm2_struct;
    if (i < 1 || i > p.atom_core_chg.size())
        aass("QM entry within the parameter record", __FILE__, __LINE__);
    double population = 0;
    // tri_diag(k) is the place of diagonal element k in the packed triangle.
    for (int k = first_orbital(i); k <= last_orbital(i); ++k)
        population += q.density_matrix(p.tri_diag(k));
    charge = p.atom_core_chg(i) - population;
}

// The charge part is a sum of charge times position, so for a region with a net charge the result
// depends on the coordinate origin. DFTB uses this part alone.
void qm2_calc_dipole(std::span<const double> coords) {
    const auto& p = qmmm_module::qm2_params;
    const auto& q = qmmm_module::qm2_struct;
    const bool dftb = qmmm_module::qmmm_nml.qmtheory.DFTB != 0;
    const int n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    // The scan runs before any output, so a region refused here leaves no header line behind.
    if (!dftb)
        for (int i = 1; i <= n; ++i)
            if (p.atom_norbs(i) > 5)
                return;
    double mu[3] = {0, 0, 0};
    const std::int64_t norbs = q.norbs;
    for (int i = 1; i <= n; ++i) {
        if (!dftb && p.atom_norbs(i) > 1) {
            const int s = first_orbital(i);
            const double d = p.atom_multipole(6 * std::int64_t{i - 1} + 1);
            for (int c = 1; c <= 3; ++c) {
                // Orbitals s+1 to s+3 are the p functions along x, y and z, and each MO is a
                // column of norbs coefficients. With norbs 6, m 2, s 1 and c 3 the factors are
                // elements 7 and 10. Occupation 2 makes t the s-p density element.
                double t = 0;
                for (std::int64_t m = 1; m <= q.closed_count; ++m)
                    t += 2 * q.mo_coefficients((m - 1) * norbs + s) *
                         q.mo_coefficients((m - 1) * norbs + s + c);
                mu[c - 1] -= d * polarisation_term * t;
            }
        }
        const double qi = q.scf_mchg(i);
        for (int c = 0; c < 3; ++c)
            mu[c] += coords[static_cast<std::size_t>(3 * (i - 1) + c)] * charge_term * qi * 1e-10;
    }
    // A unit charge at 1 A gives 4.8032e-11 * 1e-10 / 1e-21 = 4.803 D.
    for (double& m : mu)
        m /= 1e-21;
    const double total = std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
    units::write(6, "(a,a,a,a,a,a)",
                 {" ", "          ", "       X    ", "    Y    ", "    Z    ", " TOTAL  "});
    units::write(6, "(a,a,4f9.3)", {" ", " QM DIPOLE ", mu[0], mu[1], mu[2], total});
}

void qm2_print_charges(std::int32_t nstep, std::int32_t dftb_chg, std::int32_t n,
                       std::span<const double> charges,
                       std::span<const std::int32_t> atomic_numbers) {
    if (n < 0 || static_cast<std::size_t>(n) > charges.size() ||
        static_cast<std::size_t>(n) > atomic_numbers.size())
        aass("charge table within its arrays", __FILE__, __LINE__);
    units::write(6, "(a,i8,a)", {"    Atomic Charges for Step", nstep, " :"});
    if (dftb_chg == 1) {
        // The CM3 routine gets just the first n charges and a buffer of that same length, even
        // when the caller's span is longer.
        std::vector<double> cm3(static_cast<std::size_t>(n));
        qm2_dftb_cm3::qm2_dftb_cm3(charges.first(static_cast<std::size_t>(n)), cm3);
        units::write_line(6, "  Atom    Element       Mulliken Charge       CM3 Charge");
        double total = 0, total_cm3 = 0;
        for (int i = 1; i <= n; ++i) {
            const auto k = static_cast<std::size_t>(i - 1);
            units::write(6, "(\" \",i5,\"      \",A2,\"        \",F14.3,\"    \",F14.3)",
                         {i, symbol(atomic_numbers[k]), charges[k], cm3[k]});
            total += charges[k];
            total_cm3 += cm3[k];
        }
        units::write(6, "(\" Total Charges: \",8X,F12.3,6X,F12.3)", {total, total_cm3});
        return;
    }
    units::write_line(6, "  Atom    Element       Mulliken Charge");
    double total = 0;
    for (int i = 1; i <= n; ++i) {
        const double qi = charges[static_cast<std::size_t>(i - 1)];
        units::write(6, "(a,i5,a,a2,a,f14.3)",
                     {" ", i, "      ", symbol(atomic_numbers[static_cast<std::size_t>(i - 1)]),
                      "        ", qi});
        total += qi;
    }
    units::write(6, "(a,f12.3)", {" Total Mulliken Charge =", total});
}

} // namespace kestro
