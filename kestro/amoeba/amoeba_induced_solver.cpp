// The induced-dipole solve of every force call: over-relaxation of both sets from their direct
// dipoles, or a fixed number of preconditioned conjugate-gradient steps on both sets as one vector.
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_interface.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_induced {

namespace {

constexpr int out = units::run_log;

// Clamps a negative count to 0. Cast directly, -1 would wrap to a huge unsigned number and send
// the loops far past the records.
std::size_t atoms_of(std::int32_t natom) {
    return static_cast<std::size_t>(std::max(natom, 0));
}

// Records may be longer than needed; only a shorter one stops the run. The solver loops index
// without bounds checks and rely on this.
void check(const char* routine, const char* name, std::size_t have, std::size_t want) {
    if (have < want)
        fatal_line(" " + std::string(routine) + ": " + name + " holds " + std::to_string(have) +
                   " values, " + std::to_string(want) + " needed");
}

// The records a solve of natom atoms reads and writes.
void check_records(const char* routine, std::int32_t natom) {
    const std::size_t n = atoms_of(natom);
    check(routine, "polarizability", polarizability.size(), n);
    check(routine, "is_polarizable", is_polarizable.size(), n);
    for (const auto& [name, r] : {std::pair{"ind_dip_d", &ind_dip_d},
                                  {"ind_dip_p", &ind_dip_p},
                                  {"dip_field_d", &dip_field_d},
                                  {"dip_field_p", &dip_field_p},
                                  {"cart_dipole_field", &cart_dipole_field},
                                  {"dip_d_perm", &dip_d_perm},
                                  {"dip_p_perm", &dip_p_perm},
                                  {"old_dip_d", &old_dip_d},
                                  {"old_dip_p", &old_dip_p}})
        check(routine, name, r->size(), 3 * n);
}

// Lets am_induced_eval leave before am_induced_rms_diff, which treats an empty set of polarizable
// atoms as fatal.
bool any_polarizable(std::int32_t natom) {
    const std::int32_t* p = is_polarizable.data();
    return std::any_of(p, p + atoms_of(natom), [](std::int32_t v) { return v != 0; });
}

// Common start of both solvers: the permanent fields go to the dip_field records and, times
// -alpha, become the direct dipoles in ind_dip_d and ind_dip_p. Whatever dipoles an earlier force
// call left there are overwritten, so each solve starts afresh.
void permanent_pass(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                    std::span<const std::uint32_t> pairs) {
    am_nonbond_perm_fields(natom, all(is_polarizable), crd, x, pairs, all(dip_field_d),
                           all(dip_field_p), all(cart_dipole_field));
    am_induced_fields_to_ind_dips(natom, all(is_polarizable), all(dip_field_d), all(dip_field_p),
                                  all(polarizability), all(ind_dip_d), all(ind_dip_p));
}

} // namespace

// Atoms that are not polarizable are skipped because their field has no effect:
// am_induced_fields_to_ind_dips gives them a zero dipole whatever it holds.
void am_induced_add_cart_to_dip(std::int32_t natom, std::span<const std::int32_t> is_pol,
                                std::span<const double> shared, std::span<double> field_d,
                                std::span<double> field_p) {
    for (std::size_t i = 0; i < atoms_of(natom); ++i)
        if (is_pol[i] != 0)
            for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
                field_d[k] += shared[k];
                field_p[k] += shared[k];
            }
}

void am_induced_fields_to_ind_dips(std::int32_t natom, std::span<const std::int32_t> is_pol,
                                   std::span<const double> field_d, std::span<const double> field_p,
                                   std::span<const double> alpha, std::span<double> dip_d,
                                   std::span<double> dip_p) {
    for (std::size_t i = 0; i < atoms_of(natom); ++i) {
        const double a = is_pol[i] != 0 ? alpha[i] : 0.0;
        for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
            // The minus sign turns the stored potential gradient into the electric field: a
            // gradient of 0.5 with a polarizability of 2 gives a dipole of -1. The explicit 0.0
            // keeps an unpolarizable atom's field out of the product altogether.
            dip_d[k] = is_pol[i] != 0 ? -a * field_d[k] : 0.0;
            dip_p[k] = is_pol[i] != 0 ? -a * field_p[k] : 0.0;
        }
    }
}

void am_induced_sor_update(std::int32_t natom, std::span<const std::int32_t> is_pol, double omega,
                           std::span<double> dip_d, std::span<double> dip_p,
                           std::span<const double> old_d, std::span<const double> old_p) {
    for (std::size_t i = 0; i < atoms_of(natom); ++i)
        if (is_pol[i] != 0)
            for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
                // With omega 0.7, a fresh value of 1.0 and a previous one of 0.5 give 0.7 + 0.15 =
                // 0.85. An omega of 1 takes the fresh value unmixed.
                dip_d[k] = omega * dip_d[k] + (1.0 - omega) * old_d[k];
                dip_p[k] = omega * dip_p[k] + (1.0 - omega) * old_p[k];
            }
}

void am_induced_rms_diff(std::int32_t natom, std::span<const std::int32_t> is_pol, double& change_d,
                         double& change_p, std::span<const double> dip_d,
                         std::span<const double> dip_p, std::span<const double> old_d,
                         std::span<const double> old_p) {
    double sd = 0, sp = 0;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < atoms_of(natom); ++i) {
        if (is_pol[i] == 0)
            continue;
        ++count;
        for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
            sd += (dip_d[k] - old_d[k]) * (dip_d[k] - old_d[k]);
            sp += (dip_p[k] - old_p[k]) * (dip_p[k] - old_p[k]);
        }
    }
    if (count == 0) {
        units::write_list(out, {"AM_INDUCED_rms_diff: num polarizable = 0!!"});
        mexit(out, 1);
    }
    // The squares of all three components are summed but divided by the number of atoms, so this
    // is the rms length of the change vector. One atom moving by (0.003, 0.004, 0) e·A gives 0.005
    // * 4.803 = 0.024 D; with a second polarizable atom at rest it is smaller by sqrt(2).
    change_d = debye_per_eA * std::sqrt(sd / static_cast<double>(count));
    change_p = debye_per_eA * std::sqrt(sp / static_cast<double>(count));
}

void am_induced_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                     std::span<const std::uint32_t> pairs, double& measure, double& iterations) {
    if (do_flag != 3)
        return;
    // Has to come before any_polarizable, which reads is_polarizable through a bare pointer.
    check_records("am_induced_eval", natom);
    // Nothing to polarize: the dipoles keep their zeros.
    if (!any_polarizable(natom))
        return;
    if (amoeba_mdin::dipole_scf_use_cg != 0)
        return cg_eval(natom, crd, x, pairs, measure, iterations);

    const std::size_t n3 = 3 * atoms_of(natom);
    permanent_pass(natom, crd, x, pairs);
    // Keeps the direct dipoles, since ind_dip_d and ind_dip_p are overwritten in every pass and
    // the permanent part has to be added back each time.
    std::copy_n(ind_dip_d.data(), n3, dip_d_perm.data());
    std::copy_n(ind_dip_p.data(), n3, dip_p_perm.data());
    const auto pol = all(is_polarizable);
    // previous takes the 1.0 of current on the first pass, which makes 1 D the ceiling for the
    // first change. Changes of 0.4, 0.1 and 0.12 D would stop the run on the third pass unless
    // 0.12 is below the tolerance.
    double previous = 1.0, current = 1.0;
    for (std::int32_t pass = 1;; ++pass) {
        // Saved before the new dipoles replace them; both the mixing and the rms change below
        // compare against these copies.
        std::copy_n(ind_dip_d.data(), n3, old_dip_d.data());
        std::copy_n(ind_dip_p.data(), n3, old_dip_p.data());
        am_nonbond_dip_dip_fields(natom, x, all(ind_dip_d), all(ind_dip_p), all(dip_field_d),
                                  all(dip_field_p));
        // Here the dip_field records stand for the field of the induced dipoles alone. This step
        // writes -alpha times that field, and the two additions after it complete the fresh
        // estimate with the direct dipoles.
        am_induced_fields_to_ind_dips(natom, pol, all(dip_field_d), all(dip_field_p),
                                      all(polarizability), all(ind_dip_d), all(ind_dip_p));
        array_add(all(ind_dip_d).first(n3), all(dip_d_perm));
        array_add(all(ind_dip_p).first(n3), all(dip_p_perm));
        am_induced_sor_update(natom, pol, amoeba_mdin::sor_coefficient, all(ind_dip_d),
                              all(ind_dip_p), all(old_dip_d), all(old_dip_p));
        double change_d = 0, change_p = 0;
        // Measured after the mixing, so the change is omega times the unmixed one: going from 0.5
        // towards 1.0 with omega 0.7 counts as 0.35, not 0.5. A smaller sor_coefficient therefore
        // also makes the tolerance easier to meet.
        am_induced_rms_diff(natom, pol, change_d, change_p, all(ind_dip_d), all(ind_dip_p),
                            all(old_dip_d), all(old_dip_p));
        previous = current;
        current = std::max(change_d, change_p);
        // Tested ahead of both failure checks, so a change below the tolerance is accepted even if
        // it grew since the last pass or the pass limit has been reached.
        if (current < amoeba_mdin::dipole_scf_tol) {
            if (amoeba_mdin::amoeba_verbose > 0)
                units::write(out, "(a,i5,1x,e12.4)", {"out of loop, iter,rms = ", pass, current});
            measure = current;
            iterations = pass;
            return;
        }
        if (current > previous) {
            units::write_list(out, {"dipoles failed to converge: rms increasing!"});
            // Growing dipoles come from the inputs, not from the iteration count: say which.
            units::write_line(out, " the induced dipoles grow from pass to pass: check the "
                                   "topology's AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST and "
                                   "AMOEBA_POLARIZABILITY_LIST and the &amoeba sor_coefficient");
            mexit(out, 1);
        }
        // With a limit of 50, pass 50 still continues and pass 51 gets its convergence test before
        // the run stops.
        if (pass > amoeba_mdin::dipole_scf_iter_max) {
            units::write_list(out, {"dipoles failed to converge: iter max exceeded!"});
            mexit(out, 1);
        }
    }
}

// Solves (1/alpha - T) mu = E with alpha as preconditioner. The d and p sets form one vector: rho,
// sigma, lambda and beta are sums over both, so neither set can be stepped or stopped alone.
// Called directly with no polarizable atom, it finds rho zero and does no step.
void cg_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
             std::span<const std::uint32_t> pairs, double& measure, double& iterations) {
    check_records("cg_eval", natom);
    const std::size_t n = atoms_of(natom);
    for (const auto& [name, r] : {std::pair{"cg_r_d", &cg_r_d},
                                  {"cg_r_p", &cg_r_p},
                                  {"cg_d_d", &cg_d_d},
                                  {"cg_d_p", &cg_d_p}})
        if (r->size() < static_cast<std::int64_t>(3 * n))
            fatal_line(std::string(" cg_eval: the conjugate-gradient record ") + name +
                       " was not created for the system (dipole_scf_use_cg was 0 at set-up)");
    const bool verbose = amoeba_mdin::amoeba_verbose != 0;
    if (verbose)
        units::write_line(out, ">> entering amoeba_induced%cg_eval() >>");
    permanent_pass(natom, crd, x, pairs);
    am_nonbond_dip_dip_fields(natom, x, all(ind_dip_d), all(ind_dip_p), all(dip_field_d),
                              all(dip_field_p));

    // Index 0 is the d set and 1 the p set throughout. work points into the dip_field records, so
    // each call of am_nonbond_dip_dip_fields below refills it, and its contents must be used
    // before the next call.
    double* const mu[2] = {ind_dip_d.data(), ind_dip_p.data()};
    double* const res[2] = {cg_r_d.data(), cg_r_p.data()};
    double* const dir[2] = {cg_d_d.data(), cg_d_p.data()};
    double* const work[2] = {dip_field_d.data(), dip_field_p.data()};
    const std::int32_t* pol = is_polarizable.data();
    // Not polarizable: no dipole, whatever tiny polarizability the topology gives.
    const auto alpha = [&](std::size_t i) { return pol[i] != 0 ? polarizability.data()[i] : 0.0; };

    // r = E - (1/alpha - T) mu = -work field for the direct dipoles; d = alpha r.
    double rho = 0, norm[2] = {0, 0};
    for (int s = 0; s < 2; ++s)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
                // The direct dipoles are alpha E, so E - mu/alpha cancels and only T mu is left,
                // which is minus the gradient the field driver has just put in work.
                res[s][k] = -work[s][k];
                // A zero alpha gives a zero direction, which keeps the dipoles of unpolarizable
                // atoms at zero through all steps.
                dir[s][k] = alpha(i) * res[s][k];
                rho += dir[s][k] * res[s][k];
                // alpha times the residue is a dipole, so the norm can be given in Debye. It is
                // the largest single component of a set, not an rms value.
                norm[s] = std::max(norm[s], alpha(i) * std::abs(res[s][k]));
            }
    for (double& v : norm)
        v *= debye_per_eA;

    std::int32_t done = 0;
    // Runs a set number of steps and does not consult dipole_scf_tol; only a vanishing rho or
    // sigma ends it sooner.
    for (std::int32_t step = 1; step <= amoeba_mdin::dipole_scf_cg_niter; ++step) {
        // An exact start or step leaves nothing to search along.
        if (rho == 0.0)
            break;
        // Applies the matrix to the search direction rather than to the dipoles: this call
        // supplies the -T d part and the loop below adds d/alpha. It is the only field evaluation
        // in a step.
        am_nonbond_dip_dip_fields(natom, x, all(cg_d_d), all(cg_d_p), all(dip_field_d),
                                  all(dip_field_p));
        double sigma = 0;
        for (int s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < n; ++i)
                if (pol[i] != 0)
                    for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
                        // Unpolarizable atoms are left out because their polarizability may be
                        // zero. What the driver left in work for them still enters their residue,
                        // but alpha masks it wherever the residue is used.
                        work[s][k] += dir[s][k] / polarizability.data()[i];
                        sigma += dir[s][k] * work[s][k];
                    }
        // Guards the division below. Leaving here, before the norms are reset, keeps them matching
        // the dipoles of the last finished step.
        if (sigma == 0.0)
            break;
        // For a single component with alpha 2 and residue 0.5, d is 1 and rho 0.5. If the driver
        // gives 0.1, work is 0.1 + 0.5 = 0.6, lambda is 0.5/0.6 = 0.833, and the residue falls to
        // 0.5 - 0.833 * 0.6 = 0.
        const double lambda = rho / sigma;
        norm[0] = norm[1] = 0;
        for (int s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 3 * i; k < 3 * i + 3; ++k) {
                    mu[s][k] += lambda * dir[s][k];
                    // The residue is carried along with the same lambda and work as the dipoles
                    // instead of being rebuilt from them, which would take a second field
                    // evaluation.
                    res[s][k] -= lambda * work[s][k];
                    norm[s] = std::max(norm[s], alpha(i) * std::abs(res[s][k]));
                }
        for (double& v : norm)
            v *= debye_per_eA;
        if (verbose)
            units::write(
                out, "(a,i3,a,f14.10,a,f14.10)",
                {"CG : iter = ", step, ", residue norms: _d = ", norm[0], ", _p = ", norm[1]});
        double rho_new = 0;
        for (int s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 3 * i; k < 3 * i + 3; ++k)
                    rho_new += alpha(i) * res[s][k] * res[s][k];
        // Needs the rho of the step before, so it is formed before rho is replaced; the test at
        // the top of the loop has ruled out a zero divisor. A fall from 0.5 to 0.02 gives 0.04.
        const double beta = rho_new / rho;
        rho = rho_new;
        for (int s = 0; s < 2; ++s)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 3 * i; k < 3 * i + 3; ++k)
                    dir[s][k] = alpha(i) * res[s][k] + beta * dir[s][k];
        // Set at the end of the step, so one abandoned by either break is not counted.
        done = step;
    }
    // Norms of 0.002 and 0.003 D are reported as -0.003, whereas the over-relaxation reports a
    // change that is not negative.
    measure = -std::max(norm[0], norm[1]);
    iterations = done;
    if (verbose)
        units::write_line(out, "<< leaving amoeba_induced%cg_eval() <<");
}

} // namespace kestro::amoeba_induced
