/*
 * Samples starting velocities from the quantum thermal distribution of the harmonic modes at the
 * given coordinates, and logs the sample. lsc_init opens the files and sizes the arrays, the
 * caller then fills the masses and the Hessian, lsc_xp draws one sample, and lsc_final closes and
 * frees. lsc_xp overwrites the Hessian in v2_lsc with its eigenvectors, so it must be filled
 * afresh before another draw. The count at the head of the rhoa file links the runs of a series:
 * it is read to advance the random stream and written back one higher.
 */
#include "kestro/sampling/lscivr.h"

#include <charconv>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/whole_file.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace lv = lscivr_vars;

constexpr double boltzmann = 0.0019872158728366637;
// This is the square of lv::hbar, and two_kb is twice boltzmann; a change to one constant has to
// be carried into the others.
constexpr double hbar2 = 0.09639789112811913;
constexpr double two_kb = 0.003974431745673327;
// Eigenvalues smaller than this in magnitude take the zero-frequency limit, since the formulas for
// the other two cases divide by a quantity that vanishes with the frequency.
constexpr double branch = 1.0e-48;

// The values index file_names and file_units, so their order must stay that of the names.
enum File { position, velocity, rhoa, beta_a, tmat };

int unit(File f) {
    return lv::file_units[f];
}

// One free-format record of the values (an empty record when there are none).
void record(int u, const std::vector<double>& values) {
    // The format repeats its item once per value, so it cannot be built for none. Three values
    // give "(3(1x,es24.16e3))".
    if (values.empty()) {
        units::write_line(u, "");
        return;
    }
    std::vector<ffmt::Arg> args(values.begin(), values.end());
    units::write(u, "(" + std::to_string(values.size()) + "(1x,es24.16e3))", args);
}

void ten_per_line(int u, const double* a, std::int32_t n) {
    std::vector<ffmt::Arg> args(a, a + n);
    units::write(u, "(10f8.3)", args);
}

// The trajectories already sampled in this series, from "LSC_rhoa.dat" (0 when it is missing).
std::int32_t trajectory_count() {
    std::string text;
    if (read_whole_file(lv::file_names[rhoa], text) == Whole_file::unreadable)
        fatal_line(" lsc_xp: LSC_rhoa.dat cannot be read");
    std::int32_t c = 0;
    if (!lsc_read_count(text, c))
        fatal_line(
            " lsc_xp: LSC_rhoa.dat does not start with a trajectory count that is 0 or more");
    return c;
}

} // namespace

bool lsc_read_count(std::string_view text, std::int32_t& count) {
    count = 0;
    const std::size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return true;
    // The word ends at a blank, a comma or a slash, so "12,3" reads as 12. The whole word must be
    // digits: "12.5", "+5" and a number too large for 32 bits are refused, and count then stays 0.
    std::size_t e = text.find_first_of(" \t\r\n,/", b);
    if (e == std::string_view::npos)
        e = text.size();
    const std::string_view word = text.substr(b, e - b);
    std::int32_t v = 0;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size() || v < 0)
        return false;
    count = v;
    return true;
}

void lsc_init() {
    const std::int32_t n = lv::ndof_lsc;
    if (lv::natom_lsc < 1 || n != 3 * lv::natom_lsc)
        fatal_line(" lsc_init: natom_lsc = " + std::to_string(lv::natom_lsc) +
                   " and ndof_lsc = " + std::to_string(n) + " do not describe a system");
    for (std::size_t k = 0; k < lv::file_names.size(); ++k) {
        // Each file is opened before the next search, because a unit found free but not yet open
        // could be found again.
        if (lv::file_units[k] == 0)
            lv::file_units[k] = units::first_free_unit(30);
        vxopen(lv::file_units[k], lv::file_names[k], "U", "F", "W");
    }
    lv::beta_lsc = 1.0 / (boltzmann * run_options::mdr.temp0);
    lv::dx_lsc = 1.0e-5;
    const auto un = static_cast<std::size_t>(n);
    lv::mass_lsc.assign(un, 0.0);
    lv::v2_freq.assign(un, 0.0);
    lv::x_lsc.assign(un, 0.0);
    lv::f_lsc.assign(un, 0.0);
    lv::v2_lsc.assign(un * un, 0.0);
    lv::alpha_lsc.assign(un, 0.0);
    lv::p_lsc.assign(un, 0.0);
    // The same 10 * n is passed to dsyev as lwork in lsc_xp; the two must change together. LAPACK
    // asks for at least 3 * n - 1.
    lv::work_lsc.assign(10 * un, 0.0);
}

void lsc_xp(const double* x, double* v) {
    const std::int32_t n = lv::ndof_lsc;
    const auto un = static_cast<std::size_t>(n);
    if (n < 3 || lv::v2_lsc.size() != un * un || lv::mass_lsc.size() != un)
        fatal_line(" lsc_xp: the LSC arrays are not set up (lsc_init)");
    for (std::size_t i = 0; i < un; ++i)
        if (!(std::isfinite(lv::mass_lsc[i]) && lv::mass_lsc[i] > 0.0))
            fatal_line(" lsc_xp: degree of freedom " + std::to_string(i + 1) +
                       " has no positive mass");
    for (const double h : lv::v2_lsc)
        if (!std::isfinite(h))
            fatal_line(" lsc_xp: the Hessian holds a value that is not a finite number");

    // 1. A fresh stretch of the normal stream for each trajectory of the series.
    std::int32_t c = trajectory_count();
    random::gauss(0.0, 1.0);
    // Each earlier trajectory used one draw per degree of freedom, so that many are thrown away:
    // count 2 with 9 degrees of freedom skips 18. The product is formed in 64 bits because it can
    // pass the 32-bit range. Once the count reaches max_trajectories nothing is skipped and the
    // series restarts from 0.
    if (c > 0 && c < lv::max_trajectories)
        for (std::int64_t k = 0; k < std::int64_t{c} * n; ++k)
            random::gauss(0.0, 1.0);
    if (c >= lv::max_trajectories)
        c = 0;

    // 2, 3. The mass-weighted Hessian's modes.
    auto h = [&](std::size_t i, std::size_t j) -> double& { return lv::v2_lsc[j * un + i]; };
    // Row i and column i are both divided by the root of mass i, so element (i, j) ends up divided
    // by sqrt(m_i * m_j). Masses 4 and 9 turn 12 into 12 / (2 * 3) = 2; a diagonal element is
    // divided twice by its own root.
    for (std::size_t i = 0; i < un; ++i) {
        const double s = std::sqrt(lv::mass_lsc[i]);
        for (std::size_t j = 0; j < un; ++j)
            h(i, j) /= s;
        for (std::size_t j = 0; j < un; ++j)
            h(j, i) /= s;
    }
    const int lwork = 10 * n;
    int info = 0;
    // On success column k of v2_lsc holds mode k, and v2_freq its squared frequency in ascending
    // order. The last two arguments are the hidden Fortran lengths of the two strings.
    dsyev_("V", "L", &n, lv::v2_lsc.data(), &n, lv::v2_freq.data(), lv::work_lsc.data(), &lwork,
           &info, 1, 1);
    if (info != 0)
        fatal_line(" lsc_xp: the eigensolver dsyev failed on the mass-weighted Hessian (info = " +
                   std::to_string(info) + ")");

    // 4, 5. Wigner widths and momenta of the modes.
    const double beta = lv::beta_lsc, hb = lv::hbar;
    std::vector<double> q(un);
    for (std::size_t k = 0; k < un; ++k) {
        const double lambda = lv::v2_freq[k];
        double alpha = 0;
        // The three cases join smoothly: as u goes to 0 both outer ones tend to alpha = 2 / (beta
        // * hbar2), the classical width. q is alpha relative to that width. At u = 1 it is 1.313
        // for a stable mode and 0.762 for an unstable one, whose tanh(u) / u stays positive and
        // bounded.
        if (lambda >= branch) {
            const double w = std::sqrt(lambda), u = beta * hb * w / 2.0;
            alpha = (w / hb) * std::cosh(u) / std::sinh(u);
            q[k] = u * std::cosh(u) / std::sinh(u);
        } else if (std::abs(lambda) < branch) {
            const double w = std::sqrt(std::abs(lambda)), u = beta * hb * w / 2.0;
            alpha = std::cosh(u) / (beta * hbar2 / 2.0);
            q[k] = std::cosh(u) / (1.0 + u * u / 6.0);
        } else {
            const double w = std::sqrt(-lambda), u = beta * hb * w / 2.0;
            alpha = (2.0 / (beta * hbar2)) / u * std::sinh(u) / std::cosh(u);
            q[k] = std::sinh(u) / (u * std::cosh(u));
        }
        lv::omega_lsc = std::sqrt(std::abs(lambda));
        lv::alpha_lsc[k] = alpha;
    }
    for (std::size_t k = 0; k < un; ++k) {
        lv::p_lsc[k] = 0.0;
        if (lv::alpha_lsc[k] > 0.0) {
            // In the classical limit this variance, alpha * hbar2 / 2, becomes 1 / beta, the
            // thermal value for a mass-weighted momentum.
            lv::sigma_lsc = std::sqrt(lv::alpha_lsc[k] * hbar2 / 2.0);
            random::gauss(0.0, lv::sigma_lsc, lv::p_lsc[k]);
        }
    }

    // 6, 7.
    ++c;
    double psum = 0;
    for (std::size_t k = 0; k < un; ++k)
        if (lv::alpha_lsc[k] > 0.0)
            psum += lv::p_lsc[k] * lv::p_lsc[k] / (hbar2 * lv::alpha_lsc[k]);
    // n / 3 is the number of atoms. Each term averages 1/2, so psum should scatter around 1.5
    // whatever the frequencies.
    psum /= n / 3;
    for (std::size_t i = 0; i < un; ++i) {
        double s = 0;
        for (std::size_t k = 0; k < un; ++k)
            s += h(i, k) * lv::p_lsc[k];
        // s is the mass-weighted momentum; the root of the mass makes it a Cartesian momentum and
        // the division by the mass a velocity.
        v[i] = s * std::sqrt(lv::mass_lsc[i]) / lv::mass_lsc[i];
    }

    // 8. The sample replaces the earlier content of the count file.
    const int r = unit(rhoa);
    // Reopening puts the count first in the file, where trajectory_count looks for it in the next
    // run.
    units::close(r);
    vxopen(r, lv::file_names[rhoa], "R", "F", "W");
    units::write_list(r, {c});
    ten_per_line(r, x, n);
    ten_per_line(r, v, n);
    record(r, lv::mass_lsc);
    for (std::size_t k = 0; k < un; ++k) {
        const double lambda = lv::v2_freq[k];
        const double w = std::sqrt(std::abs(lambda)) * beta * hb;
        // An unstable mode is marked by a minus sign, since the root of the magnitude alone would
        // lose it.
        record(r, {lambda <= 0.0 ? -w : w});
    }

    // 9. The time-zero operator.
    switch (lscivr_vars::icorf_lsc) {
    case 1:
        lv::rho_a.assign(x, x + n);
        break;
    case 2:
        lv::rho_a.assign(v, v + n);
        break;
    case 3:
        record(unit(tmat), q);
        record(unit(tmat), lv::v2_lsc);
        break;
    case 4: {
        std::vector<double> a(un, 0.0);
        for (std::size_t i = 0; i < un; ++i) {
            double s = 0;
            for (std::size_t k = 0; k < un; ++k)
                if (lv::alpha_lsc[k] > 0.0)
                    s += h(i, k) * lv::p_lsc[k] / lv::alpha_lsc[k];
            s *= std::sqrt(lv::mass_lsc[i]);
            // With classical widths the factor 2 / (beta * hbar2) cancels alpha, and a[i] is the
            // Cartesian momentum divided by two_kb.
            a[i] = (2.0 * s / (beta * hbar2)) / two_kb;
        }
        lv::rho_a = a;
        for (std::size_t i = 0; i < un; ++i)
            for (const File f : {rhoa, position, beta_a})
                units::write(unit(f), "(f10.3,I6)", {a[i], static_cast<std::int32_t>(i + 1)});
        record(r, lv::rho_a);
        record(unit(position), lv::rho_a);
        record(unit(beta_a), {psum});
        units::write(r, "(a,es24.16e3)", {"psum=", psum});
        break;
    }
    default:
        // No operator stored: an empty record.
        record(unit(position), {});
        break;
    }
    for (const int u : lv::file_units)
        units::flush(u);
}

void lsc_final() {
    for (auto* a : {&lv::mass_lsc, &lv::x_lsc, &lv::f_lsc, &lv::v2_lsc, &lv::alpha_lsc, &lv::p_lsc,
                    &lv::work_lsc, &lv::rho_a, &lv::v2_freq})
        std::vector<double>().swap(*a);
    for (int& u : lv::file_units) {
        if (u != 0 && units::is_open(u))
            units::close(u);
        // A zero makes a later lsc_init look for a free unit again.
        u = 0;
    }
}

} // namespace kestro
