// ICCG on a periodic box: the modified incomplete Cholesky factor with the couplings across the
// periodic faces (their fill compensated by a second factor), in Eisenstat's split form as in
// the non-periodic solver. Without salt the operator is singular: the right-hand side is made
// neutral first and the potential is returned with zero mean.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_lsolver_checks.h"

namespace kestro::pb_lsolver {

namespace {

constexpr const char* routine = "pb_piccg";

// The three-dimensional arrays as flat blocks from point (1, 1, 1): every array has xm + 1
// entries per line and ym + 1 lines per plane, so one offset serves all of them; the padding
// lies at offset -1 (index 0) on the lower side, and at +1 beyond the last point (index xm + 1)
// for tv only.
struct Box {
    std::int64_t xm, ym, zm, sy, sz;
    double *ad, *am1, *am2, *am3, *am4, *am5, *am6, *rd, *bv, *zv, *pv, *tv;
    std::int64_t at(std::int64_t x, std::int64_t y, std::int64_t z) const {
        return (x - 1) + sy * (y - 1) + sz * (z - 1);
    }

    // Couplings times v at the neighbours that come before point o = (x, y, z) in index order,
    // the wrap partners through am4..am6 included.
    double lower(const double* v, std::int64_t o, std::int64_t x, std::int64_t y,
                 std::int64_t z) const {
        double s = am1[o - 1] * v[o - 1] + am2[o - sy] * v[o - sy] + am3[o - sz] * v[o - sz];
        if (x == xm)
            s += am4[o - (xm - 1)] * v[o - (xm - 1)];
        if (y == ym)
            s += am5[o - sy * (ym - 1)] * v[o - sy * (ym - 1)];
        if (z == zm)
            s += am6[o - sz * (zm - 1)] * v[o - sz * (zm - 1)];
        return s;
    }
    // Couplings at o times v at the neighbours that come after it.
    double upper(const double* v, std::int64_t o, std::int64_t x, std::int64_t y,
                 std::int64_t z) const {
        double s = am1[o] * v[o + 1] + am2[o] * v[o + sy] + am3[o] * v[o + sz];
        if (x == 1)
            s += am4[o] * v[o + (xm - 1)];
        if (y == 1)
            s += am5[o] * v[o + sy * (ym - 1)];
        if (z == 1)
            s += am6[o] * v[o + sz * (zm - 1)];
        return s;
    }
    template <class F> void forward(F&& f) const {
        for (std::int64_t z = 1; z <= zm; ++z)
            for (std::int64_t y = 1; y <= ym; ++y)
                for (std::int64_t x = 1; x <= xm; ++x)
                    f(at(x, y, z), x, y, z);
    }
    template <class F> void backward(F&& f) const {
        for (std::int64_t z = zm; z >= 1; --z)
            for (std::int64_t y = ym; y >= 1; --y)
                for (std::int64_t x = xm; x >= 1; --x)
                    f(at(x, y, z), x, y, z);
    }
    template <class F> void plane(std::int64_t z, F&& f) const {
        for (std::int64_t y = 1; y <= ym; ++y)
            for (std::int64_t x = 1; x <= xm; ++x)
                f(at(x, y, z));
    }
};

Box periodic_box() {
    const std::int64_t xm = l_xm, ym = l_ym, zm = l_zm;
    return Box{xm,
               ym,
               zm,
               xm + 1,
               (xm + 1) * (ym + 1),
               pl_ad.at(1, 1, 1),
               pl_am1.at(1, 1, 1),
               pl_am2.at(1, 1, 1),
               pl_am3.at(1, 1, 1),
               pl_am4.at(1, 1, 1),
               pl_am5.at(1, 1, 1),
               pl_am6.at(1, 1, 1),
               pl_rd.at(1, 1, 1),
               pl_bv.at(1, 1, 1),
               pl_zv.at(1, 1, 1),
               pl_pv.at(1, 1, 1),
               pl_tv.at(1, 1, 1)};
}

std::string point_name(std::int64_t x, std::int64_t y, std::int64_t z) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) + ")";
}

} // namespace

void pb_piccg(std::span<double> phi, std::span<double> xs_block) {
    const Box b = periodic_box();
    const std::int64_t N = l_xmymzm, P = l_xmym, xm = b.xm, ym = b.ym, zm = b.zm;
    // The transformed variable w is kept in the linear layout of every other solver: the grid
    // from element P, x fastest.
    double* const xs = xs_block.data() + P;
    auto lin = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return (x - 1) + xm * (y - 1) + P * (z - 1);
    };
    const double f = l_fmiccg, f2 = l_fmiccg2;
    const bool salt = l_pbkappa != 0;

    // Neutrality, or a copy of the right-hand side for the net-charge report.
    std::vector<double> bv0;
    if (!salt) {
        double s = 0;
        b.forward([&](std::int64_t o, auto...) { s += b.bv[o]; });
        const double m = s / static_cast<double>(N);
        if (std::abs(m) > 1e-9) {
            units::write_line(6, " PB Info: System net charge detected and removed for bcopt=10");
            b.forward([&](std::int64_t o, auto...) { b.bv[o] -= m; });
        }
    } else {
        bv0.reserve(static_cast<std::size_t>(N));
        b.forward([&](std::int64_t o, auto...) { bv0.push_back(b.bv[o]); });
    }
    b.forward([&](std::int64_t o, auto...) { b.rd[o] = 1; });

    // Pivots: each lower neighbour k takes its coupling c squared, plus the dropped fill of c
    // with k's other upward couplings (fmiccg for the ones inside the box, fmiccg2 across it).
    b.forward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        auto others = [&](std::int64_t k) {
            return std::array<double, 6>{b.am1[k], b.am2[k], b.am3[k],
                                         b.am4[k], b.am5[k], b.am6[k]};
        };
        auto term = [&](std::int64_t k, int own) {
            const auto c = others(k);
            double reg = 0, wrap = 0;
            for (int a = 0; a < 3; ++a)
                if (a != own)
                    reg += c[static_cast<std::size_t>(a)];
            for (int a = 3; a < 6; ++a)
                if (a != own)
                    wrap += c[static_cast<std::size_t>(a)];
            const double cc = c[static_cast<std::size_t>(own)];
            return b.rd[k] * cc * (cc + f * reg + f2 * wrap);
        };
        double d = b.ad[o] - term(o - 1, 0) - term(o - b.sy, 1) - term(o - b.sz, 2);
        if (x == xm)
            d -= term(o - (xm - 1), 3);
        if (y == ym)
            d -= term(o - b.sy * (ym - 1), 4);
        if (z == zm)
            d -= term(o - b.sz * (zm - 1), 5);
        if (!(d > 0) || !std::isfinite(d))
            solver_bomb(routine, "non-positive pivot at grid point " + point_name(x, y, z));
        b.rd[o] = 1.0 / d;
    });
    // Symmetric scaling; rd becomes 1/sqrt(d).
    b.forward([&](std::int64_t o, auto...) {
        b.ad[o] *= b.rd[o];
        b.rd[o] = std::sqrt(b.rd[o]);
        b.bv[o] *= b.rd[o];
        b.am1[o - 1] = b.rd[o - 1] * b.am1[o - 1] * b.rd[o];
        b.am2[o - b.sy] = b.rd[o - b.sy] * b.am2[o - b.sy] * b.rd[o];
        b.am3[o - b.sz] = b.rd[o - b.sz] * b.am3[o - b.sz] * b.rd[o];
    });
    for (std::int64_t z = 1; z <= zm; ++z)
        for (std::int64_t y = 1; y <= ym; ++y) {
            const std::int64_t o = b.at(1, y, z);
            b.am4[o] = b.rd[o + xm - 1] * b.am4[o] * b.rd[o];
        }
    for (std::int64_t z = 1; z <= zm; ++z)
        for (std::int64_t x = 1; x <= xm; ++x) {
            const std::int64_t o = b.at(x, 1, z);
            b.am5[o] = b.rd[o + b.sy * (ym - 1)] * b.am5[o] * b.rd[o];
        }
    for (std::int64_t y = 1; y <= ym; ++y)
        for (std::int64_t x = 1; x <= xm; ++x) {
            const std::int64_t o = b.at(x, y, 1);
            b.am6[o] = b.rd[o + b.sz * (zm - 1)] * b.am6[o] * b.rd[o];
        }
    // Split form: c = (I - L)^-1 D^-1/2 b.
    double inorm = 0;
    b.forward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        b.ad[o] -= 2.0;
        b.bv[o] += b.lower(b.bv, o, x, y, z);
        inorm += std::abs(b.bv[o]);
    });
    l_inorm = inorm;
    if (zero_right_hand_side(routine, phi, xs))
        return;

    // Residual of the start and the first search direction.
    b.backward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        b.tv[o] = xs[lin(x, y, z)] + b.upper(b.tv, o, x, y, z);
    });
    b.forward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        b.zv[o] = xs[lin(x, y, z)] + b.ad[o] * b.tv[o] + b.lower(b.zv, o, x, y, z);
    });
    double rho = 0;
    b.backward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        b.zv[o] += b.tv[o];
        b.bv[o] -= b.zv[o];
        rho += b.bv[o] * b.bv[o];
        b.pv[o] = b.bv[o];
        b.tv[o] = b.pv[o] + b.upper(b.tv, o, x, y, z);
    });

    for (;;) {
        // zv = B pv. A plane is completed (zv += tv) once no later forward step reads it: plane
        // z after plane z + 1 is swept, plane 1 only after the last plane, which reaches it
        // across the periodic face.
        double pz = 0;
        auto complete = [&](std::int64_t z) {
            b.plane(z, [&](std::int64_t o) {
                b.zv[o] += b.tv[o];
                pz += b.zv[o] * b.pv[o];
            });
        };
        for (std::int64_t z = 1; z <= zm; ++z) {
            for (std::int64_t y = 1; y <= ym; ++y)
                for (std::int64_t x = 1; x <= xm; ++x) {
                    const std::int64_t o = b.at(x, y, z);
                    b.zv[o] = b.pv[o] + b.ad[o] * b.tv[o] + b.lower(b.zv, o, x, y, z);
                }
            if (z >= 3)
                complete(z - 1);
        }
        complete(1);
        if (zm >= 2)
            complete(zm);
        ++l_itn;
        double alpha = 0;
        if (rho > 0) {
            if (!(pz > 0) || !std::isfinite(pz))
                solver_bomb(routine,
                            "non-positive curvature at iteration " + std::to_string(l_itn));
            alpha = rho / pz;
        }
        double norm = 0, rho_new = 0;
        b.forward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
            xs[lin(x, y, z)] += alpha * b.pv[o];
            b.bv[o] -= alpha * b.zv[o];
            norm += std::abs(b.bv[o]);
            rho_new += b.bv[o] * b.bv[o];
        });
        l_norm = norm;
        need_finite_norm(routine, norm, "residual norm");
        if (l_itn >= l_maxitn || norm <= l_accept * l_inorm)
            break;
        const double beta = rho_new / rho;
        rho = rho_new;
        b.forward([&](std::int64_t o, auto...) { b.pv[o] = b.bv[o] + beta * b.pv[o]; });
        b.backward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
            b.tv[o] = b.pv[o] + b.upper(b.tv, o, x, y, z);
        });
    }
    if (l_itn >= l_maxitn)
        units::write_line(6, " SOLVIX Warning in pb_piccg(): maxitn exceeded!");

    b.backward([&](std::int64_t o, std::int64_t x, std::int64_t y, std::int64_t z) {
        b.tv[o] = xs[lin(x, y, z)] + b.upper(b.tv, o, x, y, z);
        phi[static_cast<std::size_t>(lin(x, y, z))] = b.rd[o] * b.tv[o];
    });
    if (!salt) {
        double s = 0;
        for (std::int64_t n = 0; n < N; ++n)
            s += phi[static_cast<std::size_t>(n)];
        const double m = s / static_cast<double>(N);
        for (std::int64_t n = 0; n < N; ++n)
            phi[static_cast<std::size_t>(n)] -= m;
    } else {
        double q = 0, ion = 0;
        for (const double v : bv0)
            q += v;
        for (std::int64_t z = 1; z <= zm; ++z)
            for (std::int64_t y = 1; y <= ym; ++y)
                for (std::int64_t x = 1; x <= xm; ++x)
                    ion += pl_iv(x, y, z) * phi[static_cast<std::size_t>(lin(x, y, z))];
        units::write_line(
            6,
            ffmt::format("(a,es15.6)", {" PB Info: Net Charge Achieved for bcopt=10: ", q - ion}));
    }
}

} // namespace kestro::pb_lsolver
