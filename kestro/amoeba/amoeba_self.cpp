/*
 * Adds up what each atom's multipoles and induced dipoles contribute to energy, torque field and
 * dipole fields by meeting themselves. The Ewald and isotropic-periodic-sum forms differ only in
 * the constants k0 to k2 and a sign, so one potential routine and one loop serve both. The
 * module's entries test do_flag and the array lengths first, because the inner loops index without
 * checking. An energy caller picks the form by the entry it calls, while the two field entries
 * pick it at run time through field_factor.
 */
#include "kestro/amoeba/amoeba_self.h"

#include <algorithm>
#include <string>

#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/ewald/ips.h"

namespace kestro::amoeba_self {

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double three_sqrt_pi = 5.317361552716548;
// Each atom meets itself once: half the Coulomb constant.
constexpr double half_coulomb = 166.02691;

// Every requested bit must be set: on(9) needs both 1 and 8, so a do_flag of 8 without the valid
// bit gives false.
bool on(std::int32_t bits) {
    return (do_flag & bits) == bits;
}

// An array that must hold `per` reals for each of natom atoms (or, when `may_be_empty`, none).
void check_size(const char* what, std::span<const double> a, std::int32_t natom, int per,
                bool may_be_empty) {
    // The callers return first when natom is not positive, so the cast cannot wrap. For 100 atoms
    // at 10 reals, need is 1000; a longer array passes too.
    const std::size_t need = static_cast<std::size_t>(per) * static_cast<std::size_t>(natom);
    if (a.size() >= need || (may_be_empty && a.empty()))
        return;
    fatal_line(" amoeba_self: " + std::string(what) + " holds " + std::to_string(a.size()) +
               " reals, " + std::to_string(need) + " needed for " + std::to_string(natom) +
               " atoms");
}

void ene_torque(const Self_constants& c, std::int32_t num_atoms, std::span<const double> d,
                std::span<const double> p, double& ene_perm, double& ene_ind) {
    ene_perm = 0;
    ene_ind = 0;
    namespace mp = amoeba_multipoles;
    if (!on(9) || num_atoms <= 0 || mp::global_multipole.size() == 0)
        return;
    check_size("global_multipole", all(mp::global_multipole), num_atoms, 10, false);
    check_size("torque_field", all(mp::torque_field), num_atoms, 10, false);
    // Empty dipole spans pass because self_ene_torque reads them as zeros; a partly filled one is
    // refused.
    check_size("ind_dip_d", d, num_atoms, 3, true);
    check_size("ind_dip_p", p, num_atoms, 3, true);
    self_ene_torque(c, num_atoms, all(mp::global_multipole), d, p, all(mp::torque_field), ene_perm,
                    ene_ind);
}

// The self-field factor: minus the k1 of the run's form.
double field_factor() {
    // Either way the result equals sigma times k1, so subtracting it times a dipole gives the same
    // -sigma k1 m that self_potential puts in slots 1 to 3. For Ewald, sigma is -1 and k1 is -4
    // beta^3 / (3 sqrt(pi)), hence the positive value below.
    if (nbips::do_ele_ips == 1)
        return ips_self_constants().k1;
    const double beta = ewald::pme_pars_real.ew_coeff;
    return 4.0 * beta * beta * beta / three_sqrt_pi;
}

} // namespace

Self_constants ewald_self_constants(double beta) {
    std::array<double, 5> b{};
    double f = 2.0 * beta / sqrt_pi;
    // Each pass divides by 2n + 1 only on output and carries the bare power on in f. With beta =
    // 1, f runs 1.1284, -2.2568, 4.5135, giving k0 = 1.1284, k1 = -0.7523 and k2 = 0.9027.
    for (int n = 0; n < 5; ++n) {
        b[n] = f / (2 * n + 1);
        f *= -2.0 * beta * beta;
    }
    return {b[0], b[1], b[2], -1.0};
}

Self_constants ips_self_constants() {
    Self_constants c;
    nbips::fipsmdq0(c.k0, c.k1, c.k2);
    c.sigma = 1.0;
    return c;
}

// Charge (slot 0) and quadrupoles (4 to 9) couple through k1 and the trace, while dipoles couple
// only to themselves, since odd derivatives of the kernel vanish at zero distance.
std::array<double, 10> self_potential(const Self_constants& c, const double* m) {
    const double s = c.sigma, trace = m[4] + m[5] + m[6];
    std::array<double, 10> phi;
    phi[0] = s * (c.k0 * m[0] + c.k1 * trace);
    for (int a = 1; a < 4; ++a)
        phi[a] = -s * c.k1 * m[a];
    // A diagonal slot sees the whole trace plus twice itself: m[4] = 1 alone gives 3 s k2 in slot
    // 4 and s k2 in slots 5 and 6.
    for (int a = 4; a < 7; ++a)
        phi[a] = s * (c.k1 * m[0] + c.k2 * (trace + 2.0 * m[a]));
    for (int a = 7; a < 10; ++a)
        phi[a] = s * c.k2 * m[a];
    return phi;
}

void self_ene_torque(const Self_constants& c, std::int32_t natom, std::span<const double> global,
                     std::span<const double> dip_d, std::span<const double> dip_p,
                     std::span<double> torque, double& e_perm, double& e_ind) {
    double ep = 0, ei = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(natom, 0)); ++i) {
        const double* m = &global[10 * i];
        double* t = &torque[10 * i];
        const std::array<double, 10> phi = self_potential(c, m);
        for (int k = 0; k < 10; ++k) {
            // The torque field receives the bare potential; the Coulomb constant enters only the
            // two energies after the loop.
            ep += m[k] * phi[k];
            t[k] += phi[k];
        }
        for (int a = 0; a < 3; ++a) {
            const double d = dip_d.empty() ? 0.0 : dip_d[3 * i + a];
            const double p = dip_p.empty() ? 0.0 : dip_p[3 * i + a];
            ei += d * phi[1 + a];
            // Averaging d and p gives the induced share of the potential, with the same -sigma k1
            // factor as a permanent dipole. It goes into the torque field only, not into phi, so
            // it does not change either energy.
            t[1 + a] += 0.5 * (-c.sigma * c.k1 * (d + p));
        }
    }
    e_perm = half_coulomb * ep;
    e_ind = half_coulomb * ei;
}

void self_dipole_field(double c, std::int32_t natom, std::span<const double> dipoles,
                       std::span<double> field) {
    // A negative natom is clamped to 0 before the cast; otherwise it would become a huge unsigned
    // bound.
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(std::max(natom, 0)); ++k)
        field[k] -= c * dipoles[k];
}

void am_self_ene_torque(std::int32_t num_atoms, std::span<const double> ind_dip_d,
                        std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind) {
    ene_torque(ewald_self_constants(ewald::pme_pars_real.ew_coeff), num_atoms, ind_dip_d, ind_dip_p,
               ene_perm, ene_ind);
}

void am_self_ips_ene_torque(std::int32_t num_atoms, std::span<const double> ind_dip_d,
                            std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind) {
    ene_torque(ips_self_constants(), num_atoms, ind_dip_d, ind_dip_p, ene_perm, ene_ind);
}

void am_self_permfield(std::int32_t num_atoms, std::span<double> dip_field_d,
                       std::span<double> dip_field_p) {
    namespace mp = amoeba_multipoles;
    if (!on(5) || num_atoms <= 0 || mp::global_multipole.size() == 0)
        return;
    const std::span<const double> g = all(mp::global_multipole);
    check_size("global_multipole", g, num_atoms, 10, false);
    check_size("dip_field_d", dip_field_d, num_atoms, 3, false);
    check_size("dip_field_p", dip_field_p, num_atoms, 3, false);
    const double c = field_factor();
    for (std::size_t i = 0; i < static_cast<std::size_t>(num_atoms); ++i)
        for (int a = 0; a < 3; ++a) {
            // Both arrays get the same amount, as the permanent dipole in slots 1 to 3 of the
            // record is common to the d and p fields.
            dip_field_d[3 * i + a] -= c * g[10 * i + 1 + a];
            dip_field_p[3 * i + a] -= c * g[10 * i + 1 + a];
        }
}

void am_self_dipole_field(std::int32_t num_atoms, std::span<const double> dipole_d,
                          std::span<const double> dipole_p, std::span<double> field_d,
                          std::span<double> field_p) {
    // Multipole records are not needed here, as the dipoles come from the caller; unlike in the
    // energy entries, empty dipole spans are refused.
    if (!on(5) || num_atoms <= 0)
        return;
    check_size("dipole_d", dipole_d, num_atoms, 3, false);
    check_size("dipole_p", dipole_p, num_atoms, 3, false);
    check_size("field_d", field_d, num_atoms, 3, false);
    check_size("field_p", field_p, num_atoms, 3, false);
    const double c = field_factor();
    self_dipole_field(c, num_atoms, dipole_d, field_d);
    self_dipole_field(c, num_atoms, dipole_p, field_p);
}

} // namespace kestro::amoeba_self
