/*
 * Solves for the induced dipoles of a force call and keeps the state this needs. The reader stores
 * the polarizabilities; an evaluation then turns the permanent field into the right-hand side bv,
 * puts a guess into xv, hands both to the chosen iterative solver and copies the answer to
 * ind_dip. The work vectors live at namespace scope between calls, so xv can serve as the next
 * guess and the record arrays can feed a least-squares extrapolation. Reading must come first; the
 * work arrays are sized on demand by the evaluation.
 */
#include "kestro/pgm/pol_gauss_induced.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/pgm/pgm_report.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_sections.h"
#include "lib/mexit.h"
#include "lib/topology_rules.h"
#include "lib/units.h"

namespace kestro::pol_gauss_induced {

std::int32_t pgm_induced_readparm(int unit, std::int32_t natom) {
    const auto n = static_cast<std::size_t>(std::max(natom, 0));
    polarizability.assign(n, 0.0);
    is_polarizable.assign(n, 0);
    pol_gauss_sections::pgm_read_real_list_data("POL_GAUSS_POLARIZABILITY_", unit, 1, natom,
                                                polarizability);
    if (pgm_ctrl_int.pol_gauss_verbose == 3)
        pgm_report::write_table(pgm_report::tables(), "Finding polarizability",
                                std::span<const double>(polarizability), "(5E16.8)");
    // This check has to precede the flags: a NaN compares false with 1e-6 and would otherwise pass
    // silently as an atom that is not polarizable.
    if (const std::string why = topology_rules::pgm_polarizabilities(polarizability);
        !why.empty()) {
        units::write_line(pgm_report::out, " " + why);
        return 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        is_polarizable[i] = polarizability[i] > 1.0e-6 ? 1 : 0;
    // Tells the next evaluation that xv holds no solution for these polarizabilities yet, which
    // matters when the guess comes from the last step.
    initial = true;
    return 1;
}

namespace {

constexpr int out = pgm_report::out;

void say(std::string_view line) {
    if (pgm_ctrl_int.pol_gauss_verbose == 2)
        units::write(out, "(a)", {line});
}

[[noreturn]] void stop(std::string_view line) {
    units::write(out, "(a)", {line});
    mexit(out, 1);
}

void refuse(std::string_view name, std::int32_t value, std::string_view range) {
    fatal_line(std::string(" pGM_Induced_eval: ") + std::string(name) + " = " +
               std::to_string(value) + " is not " + std::string(range));
}

// Values the call cannot work with end the run before anything is computed.
void check_options() {
    const Pgm_ctrl_int_rec& c = pgm_ctrl_int;
    if (c.dipole_scf_init < 1 || c.dipole_scf_init > 3)
        refuse("dipole_scf_init", c.dipole_scf_init, "1, 2 or 3");
    // The value minus one indexes the announcement and solver tables in pgm_induced_eval, so
    // anything outside 1 to 5 would read beyond them.
    if (c.scf_solv_opt < 1 || c.scf_solv_opt > 5)
        refuse("scf_solv_opt", c.scf_solv_opt, "1 to 5");
    if (c.dipole_scf_init_order < 1)
        refuse("dipole_scf_init_order", c.dipole_scf_init_order, "1 or more");
    if (c.dipole_scf_init_step < 1)
        refuse("dipole_scf_init_step", c.dipole_scf_init_step, "1 or more");
    if (c.dipole_scf_init == 3) {
        if (c.dipole_scf_init_order > 3)
            stop(" pGM_Induced_eval: dipole_scf_init_order too high");
        if (c.dipole_scf_init_step > 8)
            stop(" pGM_Induced_eval: dipole_scf_init_step too high");
    }
}

std::span<double> column(std::vector<double>& record, std::size_t n3, std::int32_t j) {
    return {record.data() + n3 * static_cast<std::size_t>(j - 1), n3};
}

// A column that is exactly zero throughout counts as missing, which is how size_history leaves it.
bool filled(std::vector<double>& record, std::size_t n3, std::int32_t j) {
    for (const double v : column(record, n3, j))
        if (v != 0.0)
            return true;
    return false;
}

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

// The history the extrapolation needs is sized by the step; a new step starts it afresh.
void size_history(std::size_t n3, std::int32_t step) {
    if (record_columns == step + 1)
        return;
    record_columns = step + 1;
    const std::size_t size = n3 * static_cast<std::size_t>(record_columns);
    for (auto* r : {&record1, &record2, &record3, &record4})
        r->assign(size, 0.0);
}

// c solves M c = q by at most s conjugate-gradient steps from zero; the steps stop early when the
// residual vanishes against q or the curvature is not positive (a singular M). Returns the
// number of steps taken.
int solve_least_square(std::int32_t s, const std::vector<double>& m, const std::vector<double>& q,
                       std::vector<double>& c) {
    // Starting from c = 0 makes the residual equal q. With s = 1, M = 4 and q = 2: rr = 4, pw =
    // 16, a = 0.25, so c = 0.5 = q / M and the residual is 0 after one step.
    std::vector<double> r = q, p = q, w(static_cast<std::size_t>(s));
    const double qq = dot(q, q);
    double rr = qq;
    int steps = 0;
    for (std::int32_t it = 0; it < s; ++it) {
        // The negated test also leaves the loop for q = 0 and for a NaN, with zero steps if that
        // happens at the start, and it keeps rr positive for the division by it below.
        if (!(rr > 1.0e-24 * qq))
            break;
        for (std::int32_t i = 0; i < s; ++i) {
            w[i] = 0.0;
            for (std::int32_t j = 0; j < s; ++j)
                w[i] += m[i * s + j] * p[j];
        }
        const double pw = dot(p, w);
        if (!(pw > 0.0))
            break;
        const double a = rr / pw;
        for (std::int32_t i = 0; i < s; ++i) {
            c[i] += a * p[i];
            r[i] -= a * w[i];
        }
        ++steps;
        const double rr_new = dot(r, r);
        for (std::int32_t i = 0; i < s; ++i)
            p[i] = r[i] + (rr_new / rr) * p[i];
        rr = rr_new;
    }
    return steps;
}

void add_weighted(std::span<double> to, std::vector<double>& record, std::size_t n3,
                  const std::vector<double>& c) {
    for (std::size_t j = 1; j <= c.size(); ++j) {
        const auto col = column(record, n3, static_cast<std::int32_t>(j));
        for (std::size_t k = 0; k < n3; ++k)
            to[k] += c[j - 1] * col[k];
    }
}

} // namespace

void pgm_induced_deallocate() {
    // Swapping with an empty vector gives the memory back, which clear() would not. The empty ap
    // then makes the next evaluation call scf_solv_init; the polarizabilities and flags stay.
    for (auto* v : {&ind_dip, &ap, &ip, &bv, &xv, &zv, &rv, &pv, &zu, &ru, &pu, &record1, &record2,
                    &record3, &record4, &oldrec})
        std::vector<double>().swap(*v);
    frozen.clear();
    record_columns = 0;
}

void scf_solv_init(std::int32_t natom) {
    if (pgm_ctrl_int.pol_gauss_verbose != 0)
        units::write(out, "(/a)", {" pGM_induced_eval: Allocating working arrays"});
    const auto n = static_cast<std::size_t>(natom), n3 = 3 * n;
    ind_dip.assign(n3, 0.0);
    for (auto* v : {&ap, &ip, &bv, &xv, &zv, &rv, &pv, &zu, &ru, &pu})
        v->assign(n3, 0.0);
    oldrec.assign(2 * n3, 0.0);
    // Resetting the count forces size_history to rebuild the records even when the step is
    // unchanged; columns kept from another natom would have the wrong length.
    record_columns = 0;
    size_history(n3, std::max(pgm_ctrl_int.dipole_scf_init_step, 1));
    frozen.clear();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            // The per-atom value is repeated for x, y and z so that products run over plain 3N
            // indices. If atom index 2 is not polarizable, its ap becomes 0 and frozen gains 6, 7
            // and 8.
            ap[3 * i + k] = polarizability[i];
            // Atoms that are not polarizable stay out of the system: 1/alpha is never formed.
            if (is_polarizable[i] != 0) {
                ip[3 * i + k] = 1.0 / polarizability[i];
            } else {
                ap[3 * i + k] = 0.0;
                frozen.push_back(static_cast<std::int32_t>(3 * i + k));
            }
        }
}

void update_record(std::int32_t natom, std::int32_t step, std::vector<double>& record) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    // Runs from the last column down so that none is overwritten before it is copied: with step 2,
    // column 2 goes to 3, then 1 to 2. Column 1 keeps its old content until the caller replaces
    // it.
    for (std::int32_t i = step; i >= 1; --i) {
        const auto from = column(record, n3, i);
        std::copy(from.begin(), from.end(), column(record, n3, i + 1).begin());
    }
}

// Fits the current direct dipoles (alpha times field) as a combination of those of the s previous
// calls, then applies the same weights to the stored solutions. Order 2 adds the weighted errors
// of earlier first predictions, order 3 the errors left after the second. With s = 3 and
// successful fits throughout, extrapolation starts at call 4 for order 1, call 7 for order 2 and
// call 10 for order 3; until then the guess is the direct dipoles.
void interp_ind_dipole(std::int32_t natom, std::int32_t order, std::int32_t s,
                       std::span<const double> ap_, std::span<const double> bv_,
                       std::span<double> xv_) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
    // Only record1 is shifted before the fit; the others move after the solve. The direct dipoles
    // of j calls ago are therefore in column j + 1 of record1 while the matching solution is in
    // column j of record2, and c[j - 1] weights both.
    update_record(natom, s, record1);
    const auto d0 = column(record1, n3, 1);
    for (std::size_t k = 0; k < n3; ++k)
        d0[k] = ap_[k] * bv_[k];
    std::vector<double> c(static_cast<std::size_t>(s), 0.0);
    bool fitted = false;
    if (filled(record1, n3, s + 1)) {
        std::vector<double> m(static_cast<std::size_t>(s * s)), q(static_cast<std::size_t>(s));
        for (std::int32_t i = 1; i <= s; ++i) {
            const auto di = column(record1, n3, i + 1);
            q[i - 1] = dot(d0, di);
            for (std::int32_t j = i; j <= s; ++j)
                m[(i - 1) * s + (j - 1)] = m[(j - 1) * s + (i - 1)] =
                    dot(di, column(record1, n3, j + 1));
        }
        fitted = solve_least_square(s, m, q, c) > 0;
    }
    const auto set = [&](std::span<double> to, std::span<const double> from) {
        std::copy(from.begin(), from.end(), to.begin());
    };
    const auto p1 = std::span<double>(oldrec.data(), n3),
               p2 = std::span<double>(oldrec.data() + n3, n3);
    if (!fitted) {
        // No fit (too little history, or earlier direct dipoles orthogonal to these): the direct
        // dipoles stand for every prediction.
        set(xv_, d0);
        set(p1, d0);
        set(p2, d0);
        return;
    }
    // The first prediction goes into oldrec even when a higher order still falls back to the
    // direct dipoles, because pgm_induced_eval subtracts it from the solution to build record3.
    if (filled(record2, n3, s)) {
        std::fill(xv_.begin(), xv_.end(), 0.0);
        add_weighted(xv_, record2, n3, c);
        set(p1, xv_);
    } else if (order == 1) {
        set(xv_, d0);
    }
    if (order >= 2) {
        // xv still holds the first prediction here, so the corrections add to it; the sum is kept
        // as the second prediction, from which record4 is formed.
        if (filled(record3, n3, s)) {
            add_weighted(xv_, record3, n3, c);
            set(p2, xv_);
        } else if (order == 2) {
            set(xv_, d0);
        }
    }
    if (order == 3) {
        if (filled(record4, n3, s))
            add_weighted(xv_, record4, n3, c);
        else
            set(xv_, d0);
    }
}

void pgm_induced_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                      std::span<const std::uint32_t> ipairs, double& conv, double& iters) {
    check_options();
    const Pgm_ctrl_int_rec& c = pgm_ctrl_int;
    const auto n = static_cast<std::size_t>(natom), n3 = 3 * n;
    if (polarizability.size() != n || is_polarizable.size() != n)
        fatal_line(" pGM_Induced_eval: polarizabilities of " +
                   std::to_string(polarizability.size()) + " atoms for " + std::to_string(natom) +
                   " atoms");
    if (ap.size() != n3)
        scf_solv_init(natom);
    if (c.dipole_scf_init == 3)
        size_history(n3, c.dipole_scf_init_step);
    if (c.pol_gauss_verbose == 2) {
        say(c.use_average == 1 ? " pGM_Induced_eval: Use average error to check convergence"
                               : " pGM_Induced_eval: Use maximum error to check convergence");
        say(" pGM_Induced_eval: Setting up rhs of the linear system");
    }
    // Besides filling zv with the potential gradient, this call records the dipole pair tensors
    // that the dipole field sums reuse, so it has to run before the solver.
    pol_gauss_interface::pgm_nonbond_perm_fields(natom, is_polarizable, crd, x, ipairs, zv);
    double total = 0.0;
    for (std::size_t k = 0; k < n3; ++k)
        bv[k] = -zv[k];
    // The field sum ignores the polarizability flags, so these components must be cleared here;
    // the total below then measures the field at polarizable atoms only.
    for (const std::int32_t k : frozen)
        bv[k] = 0.0;
    for (const double v : bv)
        total += std::abs(v);
    // With almost no field the dipoles are set to zero. This return leaves conv, iters, `initial`,
    // xv and the stored history alone, so the next guess builds on the last real solve.
    if (total < 1.0e-6) {
        std::fill(ind_dip.begin(), ind_dip.end(), 0.0);
        return;
    }
    switch (c.dipole_scf_init) {
    case 1:
        say(" pGM Induced_eval: initial dipole set as pol*E_perm");
        for (std::size_t k = 0; k < n3; ++k)
            xv[k] = ap[k] * bv[k];
        break;
    case 2:
        say(" pGM Induced_eval: initial dipole set from last step");
        if (initial)
            for (std::size_t k = 0; k < n3; ++k)
                xv[k] = ap[k] * bv[k];
        break;
    default:
        say(" pGM Induced_eval: initial dipole extropolated from multiple steps");
        interp_ind_dipole(natom, c.dipole_scf_init_order, c.dipole_scf_init_step, ap, bv, xv);
        break;
    }
    static constexpr std::string_view announce[] = {
        " pGM CG selected for induced dipole solution ",
        " pGM PCG selected for induced dipole solution ",
        " pGM PCG with Peek selected for induced dipole solution ",
        " pGM SOR selected for induced dipole solution ",
        " pGM Ehanced SOR selected for induced dipole solution "};
    if (c.pol_gauss_verbose != 0)
        units::write(out, "(a,/)", {announce[c.scf_solv_opt - 1]});
    using Solver = void (*)(std::int32_t, std::span<const double>, double&, double&,
                            std::span<const double>, std::span<double>);
    static constexpr Solver solvers[] = {pgm_cg, pgm_pcg, pgm_pkcg, pgm_sor, pgm_esor};
    solvers[c.scf_solv_opt - 1](natom, x, conv, iters, bv, xv);
    if (c.dipole_scf_init == 3) {
        const std::int32_t s = c.dipole_scf_init_step, o = c.dipole_scf_init_order;
        update_record(natom, s, record2);
        std::copy(xv.begin(), xv.end(), column(record2, n3, 1).begin());
        // Column s + 1 is filled after the shift only if column s was filled when the guess was
        // made, so oldrec holds the first prediction of this very call.
        if (o > 1 && filled(record2, n3, s + 1)) {
            update_record(natom, s, record3);
            const auto col = column(record3, n3, 1);
            for (std::size_t k = 0; k < n3; ++k)
                col[k] = xv[k] - oldrec[k];
        }
        if (o == 3 && filled(record3, n3, s + 1)) {
            update_record(natom, s, record4);
            const auto col = column(record4, n3, 1);
            for (std::size_t k = 0; k < n3; ++k)
                col[k] = xv[k] - oldrec[n3 + k];
        }
    }
    std::copy(xv.begin(), xv.end(), ind_dip.begin());
    initial = false;
}

} // namespace kestro::pol_gauss_induced
