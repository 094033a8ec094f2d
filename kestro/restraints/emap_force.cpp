/*
 * Scores constrained atoms against a density map and turns the slope of that density into forces
 * on the atoms and a reaction on the map. map_view first checks the body's map and settles the
 * energy scale; then map_frame carries an atom into the map's frame and sample interpolates there,
 * with one stencil per axis from axis_weights. rigidforce and rigideng share this path and differ
 * in whether derivatives are taken. emapforce runs rigidforce over the bodies in emrigs, whose
 * masses must be set before its mean score means anything.
 */
#include "kestro/restraints/emap_force.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kestro/core/bspline_columns.h"
#include "kestro/core/fatal.h"

namespace kestro::emap {

namespace {

// Size of the weight arrays in Axis, so map_view refuses a larger border before a weight is
// computed.
constexpr int max_order = 16;

// Weights of one axis for grid coordinate u: theta[m] belongs to map index first + m (from 0);
// only m in [lo, hi) lies inside the map.
struct Axis {
    std::array<double, max_order> th, dth;
    std::int64_t first;
    int lo, hi;
};

// A positive N fixes the spline order at compile time, so the loops have a known length; N = 0
// takes the order from the argument instead.
template <int N>
[[gnu::always_inline]] inline bool axis_weights(double u, int order, std::int32_t mfirst,
                                                std::int32_t len, Axis& a) {
    const int n = N > 0 ? N : order;
    // Far away (or not a number): outside every map, and no overflow in the index below.
    if (!(std::abs(u) < 1e15))
        return false;
    // For u = 10.3 this gives i0 = 10 and leaves 0.3 as the offset handed to fill1.
    const double i0 = std::round(u - 0.5); // halves away from zero
    ew_bspline::columns::fill1(u - i0, n, a.th.data(), a.dth.data());
    // With order 6 and i0 = 10 the stencil covers grid points 8 to 13; subtracting mfirst turns
    // that into an index into the stored data, which may be negative near the lower edge.
    a.first = static_cast<std::int64_t>(i0) - n / 2 + 1 - mfirst;
    // Clips the stencil to the stored points: first = -2 gives lo = 2, and first = 17 on an axis
    // of 20 points gives hi = 3 for order 6. When nothing overlaps, lo equals hi and the caller
    // skips the atom.
    a.lo = static_cast<int>(std::clamp<std::int64_t>(-a.first, 0, n));
    a.hi = static_cast<int>(std::clamp<std::int64_t>(len - a.first, 0, n));
    return a.lo < a.hi;
}

// Interpolated (rdata - rho0) at map-frame position p in s; with Grad, its derivatives with
// respect to the grid coordinates u, v, w in du. False when the stencil misses the map.
template <int N, bool Grad>
bool sample(const Emapobject& m, int order, double rho0, const double p[3], double& s,
            double du[3]) {
    Axis ax, ay, az;
    if (!axis_weights<N>(p[0] / m.dx, order, m.mx, m.lx, ax) ||
        !axis_weights<N>(p[1] / m.dy, order, m.my, m.ly, ay) ||
        !axis_weights<N>(p[2] / m.dz, order, m.mz, m.lz, az))
        return false;
    const float* data = m.rdata.data();
    const std::int64_t lx = m.lx, ly = m.ly;
    double sum = 0, gx = 0, gy = 0, gz = 0;
    // The three-dimensional sum is nested by axis: each x row is reduced first, then weighted by
    // y, then by z. A derivative along one axis uses dth on that axis and th on the other two,
    // which is why xs and zs serve several components.
    for (int kz = az.lo; kz < az.hi; ++kz) {
        double zs = 0, zdx = 0, zdy = 0;
        for (int ky = ay.lo; ky < ay.hi; ++ky) {
            const float* row = data + lx * ((ay.first + ky) + ly * (az.first + kz)) + ax.first;
            double xs = 0, xd = 0;
            for (int kx = ax.lo; kx < ax.hi; ++kx) {
                // Stencil points clipped away add nothing, so outside the map the density counts
                // as equal to rho0, not as zero.
                const double delta = static_cast<double>(row[kx]) - rho0;
                xs += ax.th[kx] * delta;
                if constexpr (Grad)
                    xd += ax.dth[kx] * delta;
            }
            zs += ay.th[ky] * xs;
            if constexpr (Grad) {
                zdx += ay.th[ky] * xd;
                zdy += ay.dth[ky] * xs;
            }
        }
        sum += az.th[kz] * zs;
        if constexpr (Grad) {
            gx += az.th[kz] * zdx;
            gy += az.th[kz] * zdy;
            gz += az.dth[kz] * zs;
        }
    }
    s = sum;
    if constexpr (Grad) {
        du[0] = gx;
        du[1] = gy;
        du[2] = gz;
    }
    return true;
}

// The body's map, its force-constant scale fcons / dstd and reference density, checked.
struct Map_view {
    const Emapobject* map;
    double k, rho0;
};

// Must run before sampling, because sample indexes rdata and divides by the spacings with no
// checks of its own.
Map_view map_view(const char* routine, const Emaprigid& b) {
    const std::string who = " " + std::string(routine) + ": body " + std::to_string(b.id);
    if (b.mapid < 1 || static_cast<std::size_t>(b.mapid) > emaps.size())
        fatal_line(who + " names map " + std::to_string(b.mapid) + " of " +
                   std::to_string(emaps.size()));
    const Emapobject& m = emaps[static_cast<std::size_t>(b.mapid - 1)];
    if (m.rdata.size() != static_cast<std::size_t>(m.lx) * static_cast<std::size_t>(m.ly) *
                              static_cast<std::size_t>(m.lz) ||
        m.lx < 0 || m.ly < 0 || m.lz < 0)
        fatal_line(who + ": map " + std::to_string(b.mapid) + " holds no grid of its size");
    if (!(m.dx > 0 && m.dy > 0 && m.dz > 0))
        fatal_line(who + ": map " + std::to_string(b.mapid) +
                   " has a grid spacing that is not "
                   "positive");
    // The energy is scaled by the map's spread: a flat map cannot be used.
    if (!(m.dstd > 0 && std::isfinite(m.dstd)))
        fatal_line(who + ": map " + std::to_string(b.mapid) +
                   " has no spread of its values (dstd = 0)");
    if (border < 3 || border > max_order)
        fatal_line(" " + std::string(routine) + ": B-spline order " + std::to_string(border) +
                   " is outside 3 ... " + std::to_string(max_order));
    // With a positive resolution the density is measured from the map's mean, otherwise from zero.
    // The returned pointer refers into emaps, so emaps must not be resized while the view is in
    // use.
    return {&m, b.fcons / m.dstd, b.resolution > 0 ? m.dmean : 0.0};
}

// Position of atom r in the map's frame: rot^T (r - c - tran) + c; d = r - c - tran.
inline void map_frame(const Emaprigid& b, const Emapobject& m, const double* r, double d[3],
                      double p[3]) {
    for (int i = 0; i < 3; ++i)
        d[i] = r[i] - m.center[i] - b.tran[i];
    // rot is column-major, so summing down column k applies the transpose. For a quarter turn
    // about z, rot is {0,1,0, -1,0,0, 0,0,1}, and d = (0,1,0) lands at (1,0,0) from the centre.
    for (int k = 0; k < 3; ++k)
        p[k] =
            b.rot[3 * k] * d[0] + b.rot[3 * k + 1] * d[1] + b.rot[3 * k + 2] * d[2] + m.center[k];
}

template <int N>
void force_loop(std::int32_t natom, const double* mass, const double* x, double* f, Emaprigid& b,
                const Map_view& v, double& s_out, std::array<double, 3>& sbar) {
    const Emapobject& m = *v.map;
    double S = 0;
    std::array<double, 3> F{}, T{}, P{};
    std::int64_t counted = 0;
    // Numbers outside 1 ... natom are passed over here, in rigideng and in the correction alike,
    // so the three work on the same atoms.
    for (const std::int32_t a : b.idxatom) {
        if (a < 1 || a > natom)
            continue;
        const double* r = x + 3 * (a - 1);
        // Positions are summed before the map test, so sbar is the plain, unweighted centre of the
        // listed atoms, including those that miss the map.
        for (int i = 0; i < 3; ++i)
            P[i] += r[i];
        ++counted;
        double d[3], p[3], s = 0, du[3];
        map_frame(b, m, r, d, p);
        if (!sample<N, true>(m, border, v.rho0, p, s, du))
            continue;
        const double ma = mass[a - 1];
        S += ma * s;
        // Gradient of the energy in the map's frame; dividing by the spacing turns a derivative
        // per grid step into one per length. With k = 2, mass 12, du = 0.5 and dx = 2 it is -6, so
        // the atom is pushed by +6 toward higher density.
        const double g[3] = {-v.k * ma * du[0] / m.dx, -v.k * ma * du[1] / m.dy,
                             -v.k * ma * du[2] / m.dz};
        double q[3];
        // Multiplies by rot itself, undoing the transpose in map_frame, so q is the energy
        // gradient in the atoms' frame.
        for (int i = 0; i < 3; ++i)
            q[i] = b.rot[i] * g[0] + b.rot[i + 3] * g[1] + b.rot[i + 6] * g[2];
        double* fa = f + 3 * (a - 1);
        for (int i = 0; i < 3; ++i) {
            // The atom gets -q and the map +q, so the two cancel. The torque uses the arm d from
            // the map's shifted centre, the point the map turns about.
            fa[i] -= q[i];
            F[i] += q[i];
        }
        T[0] += d[1] * q[2] - d[2] * q[1];
        T[1] += d[2] * q[0] - d[0] * q[2];
        T[2] += d[0] * q[1] - d[1] * q[0];
    }
    b.frc = F;
    b.trq = T;
    s_out = S;
    sbar = {};
    if (counted > 0)
        for (int i = 0; i < 3; ++i)
            sbar[i] = P[i] / static_cast<double>(counted);
}

inline std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A map that follows its atoms takes up xgamma of the reaction: the atoms get a uniform
// acceleration along frc and a rigid rotation about their centre sbar against the torque there.
void moving_map_correction(std::int32_t natom, const double* mass, const double* x, double* f,
                           const Emaprigid& b, const Emapobject& m,
                           const std::array<double, 3>& sbar) {
    const std::array<double, 3>& F = b.frc;
    std::array<double, 3> D;
    for (int i = 0; i < 3; ++i)
        D[i] = sbar[i] - m.center[i] - b.tran[i];
    // Moves the torque from the map's centre to sbar: each arm d is (r - sbar) + D, so the D part
    // sums to D x F and is taken off.
    const std::array<double, 3> DxF = cross(D, F);
    std::array<double, 3> Tc;
    for (int i = 0; i < 3; ++i)
        Tc[i] = b.trq[i] - DxF[i];
    const double t2 = Tc[0] * Tc[0] + Tc[1] * Tc[1] + Tc[2] * Tc[2];
    std::array<double, 3> w{};
    // A torque or inertia near zero gives no axis to turn about; w then stays zero and the
    // division by J is never reached.
    if (t2 > 1e-6) {
        double J = 0;
        for (const std::int32_t a : b.idxatom) {
            if (a < 1 || a > natom)
                continue;
            const double* r = x + 3 * (a - 1);
            const auto c = cross({r[0] - sbar[0], r[1] - sbar[1], r[2] - sbar[2]}, Tc);
            // J is the moment of inertia about the axis of Tc times t2, because the axis is not
            // normalised. The factor t2 in w cancels this, leaving -xgamma * Tc over that moment.
            J += mass[a - 1] * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        }
        if (J > 1e-6)
            for (int i = 0; i < 3; ++i)
                w[i] = -xgamma * t2 * Tc[i] / J;
    }
    std::array<double, 3> A{};
    if (b.mass > 0)
        for (int i = 0; i < 3; ++i)
            A[i] = xgamma * F[i] / b.mass;
    for (const std::int32_t a : b.idxatom) {
        if (a < 1 || a > natom)
            continue;
        const double* r = x + 3 * (a - 1);
        const auto wr = cross(w, {r[0] - sbar[0], r[1] - sbar[1], r[2] - sbar[2]});
        const double ma = mass[a - 1];
        double* fa = f + 3 * (a - 1);
        // Summed over atoms whose masses add up to b.mass, the A part gives xgamma * F, so the net
        // pull on them falls from F to (1 - xgamma) * F.
        for (int i = 0; i < 3; ++i)
            fa[i] += ma * (A[i] - wr[i]);
    }
}

} // namespace

void rigidforce(std::int32_t natom, double& e, double& s, const double* mass, const double* x,
                double* f, Emaprigid& body) {
    const Map_view v = map_view("rigidforce", body);
    std::array<double, 3> sbar;
    if (border == 6)
        force_loop<6>(natom, mass, x, f, body, v, s, sbar);
    else
        force_loop<0>(natom, mass, x, f, body, v, s, sbar);
    e = -v.k * s;
    body.energy = e;
    // Runs after force_loop because it reads the frc and trq just stored. It changes f alone; the
    // energy and the stored reaction stay as they were.
    if (body.tmove)
        moving_map_correction(natom, mass, x, f, body, *v.map, sbar);
}

void rigideng(std::int32_t natom, double& e, double& s, const double* mass, const double* x,
              Emaprigid& body) {
    const Map_view v = map_view("rigideng", body);
    const Emapobject& m = *v.map;
    double S = 0;
    for (const std::int32_t a : body.idxatom) {
        if (a < 1 || a > natom)
            continue;
        double d[3], p[3], sa = 0;
        map_frame(body, m, x + 3 * (a - 1), d, p);
        // Without Grad, sample does not touch du, so a null pointer is enough.
        const bool inside = border == 6 ? sample<6, false>(m, border, v.rho0, p, sa, nullptr)
                                        : sample<0, false>(m, border, v.rho0, p, sa, nullptr);
        if (inside)
            S += mass[a - 1] * sa;
    }
    s = S;
    e = -v.k * S;
    body.energy = e;
}

void emapforce(std::int32_t natom, double& e, const double* mass, const double* x, double* f) {
    e = 0;
    double score = 0, mtot = 0;
    // nrigid is clamped at zero before the cast, since a negative count would become a huge
    // unsigned one.
    const std::size_t n = std::min(emrigs.size(), static_cast<std::size_t>(std::max(nrigid, 0)));
    for (std::size_t b = 0; b < n; ++b) {
        double eb = 0, sb = 0;
        rigidforce(natom, eb, sb, mass, x, f, emrigs[b]);
        e += eb;
        score += sb;
        mtot += emrigs[b].mass;
    }
    // Atoms outside the map add no score, yet their mass still counts in mtot and lowers the mean.
    scemap = mtot > 0 ? score / mtot : 0.0;
}

void emapguid() {}

} // namespace kestro::emap
