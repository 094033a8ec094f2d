/*
 * Mixes input and output populations into the next SCC input. Each broyden call forms the residual
 * vout - vin, compares it with the one kept from the previous call, and adds a normalised pair of
 * difference vectors to a history in the shared brd_struct record. The weighted overlaps of that
 * history are inverted by inverse, and the result corrects a simple-mixing step. The state lives
 * in ilastit and brd_struct between calls, so the iterations of one SCC call have to come in
 * order, beginning with niter = 1, which resets the history.
 */
#include "xjq/qm2_dftb_broyden.h"

#include <cmath>
#include <string>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_dftb_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qm2_dftb_broyden {

namespace {

namespace m = qm2_dftb_module;

constexpr double w0_squared = 1e-4;
constexpr double rounding_level = 1e-14;
constexpr const char* routine = "inverse <qm2_dftb_broyden> : ";

// Kept between calls: one more than the number of stored iterations.
std::int32_t ilastit = 1;

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_broyden", __LINE__);
}

double* at(Allocatable<double>& a) {
    return a.data();
}

} // namespace

// Small residuals weigh more, but the weight stays between 1 and 100000: fnorm = 0.5 gives 1,
// 0.001 gives 10. At 1e-7 the quotient reaches 100000, so the fixed value below that joins without
// a jump, and zero is not divided by.
double history_weight(double fnorm) {
    if (fnorm > 1e-7)
        return std::max(0.01 / fnorm, 1.0);
    return 100000.0;
}

std::int32_t stored_iterations() {
    return ilastit - 1;
}

void inverse(std::span<double> a, std::span<double> ainv, std::int32_t m_) {
    const std::int64_t ld = m::imatsz;
    if (ld < m_)
        kestro_bomb(routine, "Matrix is too large.", "Exiting");
    need(m_ >= 1 && a.size() >= static_cast<std::size_t>(ld * m_) &&
             ainv.size() >= static_cast<std::size_t>(ld * m_) && m::brd_struct.brd_i.size() >= m_,
         "inverse matrices hold m x m within imatsz");
    const auto A = [&](std::int64_t i, std::int64_t j) -> double& {
        return a[static_cast<std::size_t>((i - 1) + ld * (j - 1))];
    };
    const auto B = [&](std::int64_t i, std::int64_t j) -> double& {
        return ainv[static_cast<std::size_t>((i - 1) + ld * (j - 1))];
    };
    for (std::int32_t i = 1; i <= m_; ++i)
        if (std::abs(A(i, i)) < 1e-8) {
            units::write(
                6, "(a,i4,a)",
                {" inverse: matrix to be inverted has zero diagonal element in the ", i, " row"});
            kestro_bomb(routine, "Zero diagonal element.", "Exiting");
        }
    if (m_ == 1) {
        B(1, 1) = 1 / A(1, 1);
        return;
    }
    // The pointers are shifted by one so that the work vectors take the same 1-based indices as A
    // and B.
    double* td = at(m::brd_struct.brd_i) - 1;
    double* ad = at(m::brd_struct.brd_j) - 1;
    double* bd = at(m::brd_struct.brd_k) - 1;
    for (std::int64_t k = 1; k <= m_; ++k) {
        // The factors are saved first because the update below clears column k of A, where they
        // come from. Setting td[k] to zero leaves the pivot row itself unchanged.
        for (std::int64_t i = 1; i <= m_; ++i)
            td[i] = A(i, k) / A(k, k);
        td[k] = 0;
        for (std::int64_t j = 1; j <= m_; ++j) {
            bd[j] = B(k, j);
            ad[j] = A(k, j);
        }
        for (std::int64_t j = 1; j <= m_; ++j)
            for (std::int64_t i = 1; i <= m_; ++i) {
                B(i, j) -= bd[j] * td[i];
                A(i, j) -= td[i] * ad[j];
            }
    }
    // A is diagonal by now, so dividing each row by its pivot finishes the inverse. For rows (2,
    // 1) and (1, 1), A ends with diagonal 2 and 0.5, B with rows (2, -2) and (-0.5, 1), giving (1,
    // -1) and (-1, 2).
    for (std::int64_t j = 1; j <= m_; ++j)
        for (std::int64_t i = 1; i <= m_; ++i)
            B(i, j) /= A(i, i);
}

void broyden(std::int32_t niter, std::int32_t n, std::span<double> vin,
             std::span<const double> vout) {
    if (niter == 0)
        return;
    auto& b = m::brd_struct;
    const std::int64_t ms = m::maxsiz;
    need(n >= 0 && n <= ms && vin.size() >= static_cast<std::size_t>(n) &&
             vout.size() >= static_cast<std::size_t>(n) && b.brd_a.size() >= n,
         "broyden vectors hold n entries within maxsiz");
    const auto un = static_cast<std::size_t>(n);
    double* f = at(b.brd_a);
    double* ui = at(b.brd_b);
    double* vti = at(b.brd_c);
    double* t1 = at(b.brd_d);
    double* dumvi = at(b.brd_e);
    double* df = at(b.brd_f);
    double* last_f = at(b.brd_last);
    double* last_in = last_f + ms;
    // Saves the residual and the input it belongs to, for the differences of the next call. It has
    // to run before vin is overwritten. The inputs occupy the second maxsiz entries of brd_last.
    const auto keep = [&] {
        for (std::size_t k = 0; k < un; ++k) {
            last_f[k] = f[k];
            last_in[k] = vin[k];
        }
    };
    // Moves a fifth of the way to the output: vin = 1.0 and vout = 1.5 give 1.1.
    const auto simple = [&] {
        for (std::size_t k = 0; k < un; ++k)
            vin[k] += mixing * f[k];
    };
    if (niter == 1) {
        ilastit = 1;
        for (std::size_t k = 0; k < un; ++k)
            f[k] = vout[k] - vin[k];
        keep();
        simple();
        return;
    }
    // The slot the new history entry will take; entries 1 to lastm1 - 1 are already stored.
    const std::int32_t lastm1 = ilastit;
    for (std::size_t k = 0; k < un; ++k) {
        dumvi[k] = vin[k] - last_in[k];
        df[k] = vout[k] - vin[k] - last_f[k];
        f[k] = vout[k] - vin[k];
    }
    double dfnorm = 0, fnorm = 0;
    for (std::size_t k = 0; k < un; ++k) {
        dfnorm += df[k] * df[k];
        fnorm += f[k] * f[k];
    }
    dfnorm = std::sqrt(dfnorm);
    fnorm = std::sqrt(fnorm);
    // A residual change at the rounding level of the populations (zero included) gives no
    // Broyden direction, and a history past its capacity no room: a simple-mixing step without
    // a history entry.
    double vnorm = 0;
    for (std::size_t k = 0; k < un; ++k)
        vnorm += vin[k] * vin[k];
    // The negated comparison also sends a NaN norm this way. ilastit stays as it is, but keep
    // still runs, so the next differences are taken against this iteration.
    if (!(dfnorm > rounding_level * std::max(std::sqrt(vnorm), 1.0)) || lastm1 > m::max_brd_iter ||
        lastm1 > m::imatsz) {
        keep();
        simple();
        return;
    }
    const std::int64_t ld = m::imatsz;
    double* cm = at(b.brd_g) - 1;
    double* w = at(b.brd_h) - 1;
    const auto A = [&](std::int64_t i, std::int64_t j) -> double& {
        return b.brd_m1.data()[(i - 1) + ld * (j - 1)];
    };
    const auto beta = [&](std::int64_t i, std::int64_t j) -> double& {
        return b.brd_m2.data()[(i - 1) + ld * (j - 1)];
    };
    const auto D = [&](std::int64_t i, std::int64_t j) -> double& {
        return b.brd_m3.data()[(i - 1) + ld * (j - 1)];
    };
    // Each history entry holds two columns of maxsiz values, ui and then vti, so entry 2 starts at
    // offset 2 * ms.
    const auto hist = [&](int col, std::int64_t j) {
        return b.brd_hist.data() + ms * ((col - 1) + 2 * (j - 1));
    };
    const double fac2 = 1 / dfnorm, fac1 = mixing * fac2;
    for (std::size_t k = 0; k < un; ++k) {
        ui[k] = fac2 * dumvi[k] + fac1 * df[k];
        vti[k] = fac2 * df[k];
    }
    // Overlaps among older entries are still in brd_m1, so only the new row and column are
    // computed. The projections cm depend on the current residual and are all formed again.
    for (std::int32_t j = 1; j < lastm1; ++j) {
        const double* vj = hist(2, j);
        double av = 0, fv = 0;
        for (std::size_t k = 0; k < un; ++k) {
            t1[k] = vj[k];
            av += t1[k] * vti[k];
            fv += f[k] * t1[k];
        }
        A(lastm1, j) = A(j, lastm1) = av;
        cm[j] = fv;
    }
    double vv = 0, fv = 0;
    for (std::size_t k = 0; k < un; ++k) {
        vv += vti[k] * vti[k];
        fv += f[k] * vti[k];
    }
    A(lastm1, lastm1) = vv;
    cm[lastm1] = fv;
    for (std::size_t k = 0; k < un; ++k) {
        hist(1, lastm1)[k] = ui[k];
        hist(2, lastm1)[k] = vti[k];
    }
    w[lastm1] = history_weight(fnorm);
    ilastit = lastm1 + 1;
    keep();
    // D is rebuilt from A on each call because inverse destroys it, and beta starts as the
    // identity that inverse expects. vti has unit length and the weights are at least 1, so the
    // diagonal is about 1.0001 or more, well above the zero test in inverse.
    for (std::int32_t i = 1; i <= lastm1; ++i) {
        for (std::int32_t j = 1; j <= lastm1; ++j) {
            D(j, i) = A(j, i) * w[j] * w[i];
            beta(j, i) = 0;
        }
        beta(i, i) = 1;
        D(i, i) = A(i, i) * w[i] * w[i] + w0_squared;
    }
    inverse({b.brd_m3.data(), static_cast<std::size_t>(b.brd_m3.size())},
            {b.brd_m2.data(), static_cast<std::size_t>(b.brd_m2.size())}, lastm1);
    for (std::size_t k = 0; k < un; ++k)
        dumvi[k] = vin[k] + mixing * f[k];
    // Takes the history's share out of the simple step. With one population, inputs 1.0 and 1.1
    // and output 1.5 both times, vti = -1, ui = 0.8 and gamma is about -0.4, so 1.18 becomes about
    // 1.5, where input and output agree.
    for (std::int32_t i = 1; i <= lastm1; ++i) {
        double gamma = 0;
        for (std::int32_t p = 1; p <= lastm1; ++p)
            gamma += cm[p] * beta(p, i) * w[p];
        const double* u = hist(1, i);
        for (std::size_t k = 0; k < un; ++k)
            dumvi[k] -= gamma * w[i] * u[k];
    }
    for (std::size_t k = 0; k < un; ++k)
        vin[k] = dumvi[k];
}

} // namespace kestro::qm2_dftb_broyden
