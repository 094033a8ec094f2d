/*
 * Moves and fits the rigid placement of maps. One path is dynamic: emap_move takes the force and
 * torque left by the restraint term, and rigid_move turns them into a step and a turn. The other
 * is a search: emapfit lays out starting placements, and fit_from runs simplex from each with
 * rigeng as the function to lower. The search works through the shared record rigmin, which must
 * hold a copy of the body before rigeng or rigengd is called, so two fits cannot run at once.
 */
#include "kestro/restraints/emap_rigid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/restraints/emap_force.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

constexpr double time_unit = 20.455; // internal time units per ps

// Indices count from 1 and storage is column-major: at(r, 2, 1) is r[1] and at(r, 1, 2) is r[3].
inline double& at(Rot& r, int i, int j) {
    return r[static_cast<std::size_t>((i - 1) + 3 * (j - 1))];
}
inline double at(const Rot& r, int i, int j) {
    return r[static_cast<std::size_t>((i - 1) + 3 * (j - 1))];
}

double norm2(const std::array<double, 3>& v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

Rot product(const Rot& a, const Rot& b) {
    Rot c{};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            double s = 0;
            for (int k = 1; k <= 3; ++k)
                s += at(a, i, k) * at(b, k, j);
            at(c, i, j) = s;
        }
    return c;
}

// Leaves rot as it was, so the caller must rebuild it from the same angles before using the body.
void set_parameters(Emaprigid& b, const double* p) {
    b.tran = {p[0], p[1], p[2]};
    b.eular = {p[3], p[4], p[5]};
}

} // namespace

void rotaxisphi(Rot& rot, const std::array<double, 3>& axis, double angle) {
    const double len = std::sqrt(norm2(axis));
    // An axis of no length names no direction, so the result is the identity whatever the angle;
    // rigid_move relies on this when the torque is zero.
    if (len < 1e-8) {
        rot = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        return;
    }
    const double ux = axis[0] / len, uy = axis[1] / len, uz = axis[2] / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    at(rot, 1, 1) = c + ux * ux * t;
    at(rot, 1, 2) = ux * uy * t - uz * s;
    at(rot, 1, 3) = ux * uz * t + uy * s;
    at(rot, 2, 1) = ux * uy * t + uz * s;
    at(rot, 2, 2) = c + uy * uy * t;
    at(rot, 2, 3) = uy * uz * t - ux * s;
    at(rot, 3, 1) = ux * uz * t - uy * s;
    at(rot, 3, 2) = uy * uz * t + ux * s;
    at(rot, 3, 3) = c + uz * uz * t;
}

// The angle order is phi, psi, theta, and entries 3 to 5 of a parameter vector follow it. At theta
// = 0 the matrix depends on phi + psi alone.
void eularrot(Rot& rot, double phi, double psi, double theta) {
    const double cf = std::cos(phi), sf = std::sin(phi), cp = std::cos(psi), sp = std::sin(psi),
                 ct = std::cos(theta), st = std::sin(theta);
    at(rot, 1, 1) = cf * cp - ct * sf * sp;
    at(rot, 1, 2) = ct * cf * sp + sf * cp;
    at(rot, 1, 3) = sp * st;
    at(rot, 2, 1) = -cf * sp - ct * sf * cp;
    at(rot, 2, 2) = ct * cf * cp - sf * sp;
    at(rot, 2, 3) = cp * st;
    at(rot, 3, 1) = sf * st;
    at(rot, 3, 2) = -cf * st;
    at(rot, 3, 3) = ct;
}

// Inverts eularrot: the third row holds sin(phi) and -cos(phi) times sin(theta), and the third
// column holds sin(psi) and cos(psi) times it. As acos returns 0 ... pi, that common factor is not
// negative and atan2 finds the right quadrant.
void rot2eular(const Rot& rot, double& phi, double& psi, double& theta) {
    phi = std::atan2(at(rot, 3, 1), -at(rot, 3, 2));
    psi = std::atan2(at(rot, 1, 3), at(rot, 2, 3));
    // Rounding may carry the cosine just past 1.
    theta = std::acos(std::clamp(at(rot, 3, 3), -1.0, 1.0));
}

void eulardrot(Rot& rot, double phi, double psi, double theta, Rot& dphi, Rot& dpsi, Rot& dtheta) {
    eularrot(rot, phi, psi, theta);
    const double cf = std::cos(phi), sf = std::sin(phi), cp = std::cos(psi), sp = std::sin(psi),
                 ct = std::cos(theta), st = std::sin(theta);
    // dphi and dpsi are cleared because the third column does not depend on phi nor the third row
    // on psi, and those entries are not assigned below. dtheta gets all nine.
    dphi = {};
    at(dphi, 1, 1) = -sf * cp - ct * cf * sp;
    at(dphi, 1, 2) = -ct * sf * sp + cf * cp;
    at(dphi, 2, 1) = sf * sp - ct * cf * cp;
    at(dphi, 2, 2) = -ct * sf * cp - cf * sp;
    at(dphi, 3, 1) = cf * st;
    at(dphi, 3, 2) = sf * st;
    dpsi = {};
    at(dpsi, 1, 1) = -cf * sp - ct * sf * cp;
    at(dpsi, 1, 2) = ct * cf * cp - sf * sp;
    at(dpsi, 1, 3) = cp * st;
    at(dpsi, 2, 1) = -cf * cp + ct * sf * sp;
    at(dpsi, 2, 2) = -ct * cf * sp - sf * cp;
    at(dpsi, 2, 3) = -sp * st;
    at(dtheta, 1, 1) = st * sf * sp;
    at(dtheta, 1, 2) = -st * cf * sp;
    at(dtheta, 1, 3) = sp * ct;
    at(dtheta, 2, 1) = st * sf * cp;
    at(dtheta, 2, 2) = -st * cf * cp;
    at(dtheta, 2, 3) = cp * ct;
    at(dtheta, 3, 1) = sf * ct;
    at(dtheta, 3, 2) = -cf * ct;
    at(dtheta, 3, 3) = -st;
}

// Stores the quaternion as x, y, z, w. In each branch h is four times the largest component. A
// half turn about x has diagonal 1, -1, -1 and trace -1, so the second branch gives h = 4 and x =
// 1.
void rot2quad(std::array<double, 4>& q, const Rot& rot) {
    const double r11 = at(rot, 1, 1), r22 = at(rot, 2, 2), r33 = at(rot, 3, 3);
    const double tr = r11 + r22 + r33;
    double x, y, z, w;
    // The branch of the largest of trace and diagonal keeps the divisor away from zero, so a
    // half turn (1 + trace = 0) converts as well as any other rotation.
    if (tr >= r11 && tr >= r22 && tr >= r33) {
        const double h = 2 * std::sqrt(1 + tr);
        x = (at(rot, 3, 2) - at(rot, 2, 3)) / h;
        y = (at(rot, 1, 3) - at(rot, 3, 1)) / h;
        z = (at(rot, 2, 1) - at(rot, 1, 2)) / h;
        w = h / 4;
    } else if (r11 >= r22 && r11 >= r33) {
        const double h = 2 * std::sqrt(std::max(1 + r11 - r22 - r33, 0.0));
        x = h / 4;
        y = (at(rot, 1, 2) + at(rot, 2, 1)) / h;
        z = (at(rot, 1, 3) + at(rot, 3, 1)) / h;
        w = (at(rot, 3, 2) - at(rot, 2, 3)) / h;
    } else if (r22 >= r33) {
        const double h = 2 * std::sqrt(std::max(1 + r22 - r11 - r33, 0.0));
        x = (at(rot, 1, 2) + at(rot, 2, 1)) / h;
        y = h / 4;
        z = (at(rot, 2, 3) + at(rot, 3, 2)) / h;
        w = (at(rot, 1, 3) - at(rot, 3, 1)) / h;
    } else {
        const double h = 2 * std::sqrt(std::max(1 + r33 - r11 - r22, 0.0));
        x = (at(rot, 1, 3) + at(rot, 3, 1)) / h;
        y = (at(rot, 2, 3) + at(rot, 3, 2)) / h;
        z = h / 4;
        w = (at(rot, 2, 1) - at(rot, 1, 2)) / h;
    }
    // q and -q describe the same rotation; keeping w at or above zero picks one of them.
    if (w < 0)
        x = -x, y = -y, z = -z, w = -w;
    // Restores unit length, which quad2rot depends on for its diagonal terms.
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    q = {x / n, y / n, z / n, w / n};
}

void quad2rot(Rot& rot, const std::array<double, 4>& q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    at(rot, 1, 1) = 2 * (x * x + w * w) - 1;
    at(rot, 1, 2) = 2 * (x * y - w * z);
    at(rot, 1, 3) = 2 * (x * z + w * y);
    at(rot, 2, 1) = 2 * (x * y + w * z);
    at(rot, 2, 2) = 2 * (y * y + w * w) - 1;
    at(rot, 2, 3) = 2 * (y * z - w * x);
    at(rot, 3, 1) = 2 * (x * z - w * y);
    at(rot, 3, 2) = 2 * (y * z + w * x);
    at(rot, 3, 3) = 2 * (z * z + w * w) - 1;
}

// Hands out pointers into the engine's own arrays, not copies, so a result should not be kept
// across a change of their size.
Fit_system engine_system() {
    namespace mm = memory_module;
    return {mm::memory.natom, mm::mass.data(), mm::coordinate.data(), mm::frc.data()};
}

// The centre is the plain mean of the positions, while the inertia is the mass-weighted sum of
// squared distances from it. Atom numbers are used without a range check and must be valid. Call
// it after rigid_init, which would set the centre back to zero.
void rigid_prop(const double* mass, const double* x, Emaprigid& body) {
    std::array<double, 3> c{};
    double m = 0;
    for (const std::int32_t a : body.idxatom)
        for (int i = 0; i < 3; ++i)
            c[static_cast<std::size_t>(i)] += x[3 * (a - 1) + i];
    // A body without atoms keeps a zero centre; the set-up refuses such a body.
    if (!body.idxatom.empty())
        for (double& v : c)
            v /= static_cast<double>(body.idxatom.size());
    double inertia = 0;
    for (const std::int32_t a : body.idxatom) {
        const double ma = mass[a - 1];
        m += ma;
        const double* r = x + 3 * (a - 1);
        const std::array<double, 3> d{r[0] - c[0], r[1] - c[1], r[2] - c[2]};
        inertia += ma * norm2(d);
    }
    body.center = c;
    body.mass = m;
    body.inertia = inertia;
}

void rigid_init(Emaprigid& body) {
    reset_transform(body);
}

void rigid_move(Emaprigid& body) {
    const double g = gammamap, dt = mapdt, M = body.mass, I = body.inertia;
    // With ekmap or natc at zero this is zero, and the body then neither shifts nor turns.
    const double ek = 2 * ekmap * body.natc;
    const double f2 = norm2(body.frc), t2 = norm2(body.trq);
    // A massless body, or no force, does not move; one atom (no inertia) does not turn.
    const double lambda = M > 0 && f2 > 0 && ek > 0
                              ? dt / std::sqrt((g * g * M / time_unit / time_unit + f2 / ek) * M)
                              : 0.0;
    // The same balance for the turn, with torque and inertia in place of force and mass; alpha is
    // an angle, since rotaxisphi normalises the axis itself.
    const double alpha =
        I > 0 && t2 > 0 && ek > 0
            ? dt * std::sqrt(t2 / ((g * g * I / time_unit / time_unit + t2 / ek) * I))
            : 0.0;
    Rot rd;
    rotaxisphi(rd, body.trq, alpha);
    // The new turn multiplies from the left because the torque is given in the atoms' frame, not
    // in the map's.
    const Rot n = product(rd, body.rot);
    // Going through a unit quaternion and back removes the rounding that repeated products would
    // build up in rot, and keeps quad, rot and eular in step.
    rot2quad(body.quad, n);
    quad2rot(body.rot, body.quad);
    rot2eular(body.rot, body.eular[0], body.eular[1], body.eular[2]);
    for (int i = 0; i < 3; ++i)
        body.tran[static_cast<std::size_t>(i)] += lambda * body.frc[static_cast<std::size_t>(i)];
}

void emap_move() {
    const std::size_t n = std::min(emrigs.size(), static_cast<std::size_t>(std::max(nrigid, 0)));
    for (std::size_t b = 0; b < n; ++b) {
        Emaprigid& body = emrigs[b];
        if (body.tmove)
            rigid_move(body);
        // Cleared after the move, which needs them, and for fixed bodies as well.
        body.frc = {};
        body.trq = {};
        body.energy = 0;
    }
}

// Overwrites the placement and energy of rigmin, so after a call rigmin describes the last point
// tried, not the best one.
double rigeng(const double* p, const Fit_system& sys) {
    set_parameters(rigmin, p);
    eularrot(rigmin.rot, p[3], p[4], p[5]);
    double e = 0, s = 0;
    rigideng(sys.natom, e, s, sys.mass, sys.x, rigmin);
    return rigmin.energy;
}

double rigeng(const double* p) {
    return rigeng(p, engine_system());
}

void rigengd(const double* p, double* g, const Fit_system& sys) {
    set_parameters(rigmin, p);
    std::array<Rot, 3> d;
    eulardrot(rigmin.rot, p[3], p[4], p[5], d[0], d[1], d[2]);
    double e = 0, s = 0;
    // This also adds the restraint forces to sys.f, so the array changes with every gradient call.
    rigidforce(sys.natom, e, s, sys.mass, sys.x, sys.f, rigmin);
    // frc is the force on the map, hence its negative is the slope of the energy along the
    // translation.
    for (int k = 0; k < 3; ++k)
        g[k] = -rigmin.frc[static_cast<std::size_t>(k)];
    // Turning the map by dR costs -T . w, w the axial vector of dR rot^T.
    for (int k = 0; k < 3; ++k) {
        Rot omega{};
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
                double v = 0;
                for (int l = 1; l <= 3; ++l)
                    v += at(d[static_cast<std::size_t>(k)], i, l) * at(rigmin.rot, j, l);
                at(omega, i, j) = v;
            }
        // dR rot^T is antisymmetric, and these three entries are its rotation vector; a turn about
        // z alone gives (0, 0, 1).
        const std::array<double, 3> w{at(omega, 3, 2), at(omega, 1, 3), at(omega, 2, 1)};
        g[3 + k] = -(rigmin.trq[0] * w[0] + rigmin.trq[1] * w[1] + rigmin.trq[2] * w[2]);
    }
}

void rigengd(const double* p, double* g) {
    rigengd(p, g, engine_system());
}

// Moves vertex h along the line through the centroid of the others, to kappa times its present
// distance: -1 reflects, 2 stretches, 0.5 contracts. With n = 2 and kappa = -1, a1 = 1 and a2 = 2,
// so the trial is the sum of the two other vertices minus vertex h.
double amotry(double* p, double* y, double* psum, std::int32_t ld, std::int32_t ncol,
              std::int32_t n, const Simplex_function& f, std::int32_t h, double kappa) {
    (void)ncol;
    const double a1 = (1 - kappa) / n, a2 = a1 - kappa;
    std::vector<double> q(static_cast<std::size_t>(n));
    auto P = [&](int i, int j) -> double& { return p[(i - 1) + ld * (j - 1)]; };
    for (int j = 1; j <= n; ++j)
        q[static_cast<std::size_t>(j - 1)] = psum[j - 1] * a1 - P(h, j) * a2;
    const double t = f(q.data());
    // Only a lower value replaces the vertex. psum is adjusted by the difference, so it stays the
    // sum over all vertices without being rebuilt.
    if (t < y[h - 1]) {
        y[h - 1] = t;
        for (int j = 1; j <= n; ++j) {
            psum[j - 1] += q[static_cast<std::size_t>(j - 1)] - P(h, j);
            P(h, j) = q[static_cast<std::size_t>(j - 1)];
        }
    }
    return t;
}

void simplex(double* p, double* y, std::int32_t ld, std::int32_t ncol, std::int32_t n, double tol,
             const Simplex_function& f, std::int32_t& k) {
    auto P = [&](int i, int j) -> double& { return p[(i - 1) + ld * (j - 1)]; };
    std::vector<double> psum(static_cast<std::size_t>(n)), row(static_cast<std::size_t>(n));
    auto sums = [&] {
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            for (int i = 1; i <= n + 1; ++i)
                s += P(i, j);
            psum[static_cast<std::size_t>(j - 1)] = s;
        }
    };
    auto best_to_first = [&](int b) {
        std::swap(y[0], y[b - 1]);
        for (int j = 1; j <= n; ++j)
            std::swap(P(1, j), P(b, j));
    };
    k = 0;
    sums();
    for (;;) {
        int b = 1, w, w2;
        // Finds the best vertex b, the worst w and the second worst w2. Values 3, 1, 2 give b = 2,
        // w = 1 and w2 = 3.
        if (y[0] > y[1])
            w = 1, w2 = 2;
        else
            w = 2, w2 = 1;
        for (int i = 1; i <= n + 1; ++i) {
            if (y[i - 1] <= y[b - 1])
                b = i;
            if (y[i - 1] > y[w - 1]) {
                w2 = w;
                w = i;
            } else if (y[i - 1] > y[w2 - 1] && i != w) {
                w2 = i;
            }
        }
        const double eps =
            2 * std::abs(y[w - 1] - y[b - 1]) / (std::abs(y[w - 1]) + std::abs(y[b - 1]));
        // A search stopped by its count also hands back its best vertex.
        if (eps < tol || k > 9999) {
            best_to_first(b);
            return;
        }
        // Charges two evaluations in advance, for the reflection and a second trial; the last
        // branch gives one back when the reflection was enough.
        k += 2;
        double t = amotry(p, y, psum.data(), ld, ncol, n, f, w, -1.0);
        if (t <= y[b - 1]) {
            // Vertex w already holds the reflected point, so this tries twice as far in the same
            // direction and keeps it only if it is lower still.
            amotry(p, y, psum.data(), ld, ncol, n, f, w, 2.0);
        } else if (t >= y[w2 - 1]) {
            // Read after the reflection, so it is the reflected value if that was accepted. If
            // contracting does not beat it, the whole simplex shrinks halfway toward the best
            // vertex.
            const double ys = y[w - 1];
            t = amotry(p, y, psum.data(), ld, ncol, n, f, w, 0.5);
            if (t >= ys) {
                for (int i = 1; i <= n + 1; ++i) {
                    if (i == b)
                        continue;
                    for (int j = 1; j <= n; ++j) {
                        P(i, j) = 0.5 * (P(i, j) + P(b, j));
                        row[static_cast<std::size_t>(j - 1)] = P(i, j);
                    }
                    y[i - 1] = f(row.data());
                }
                k += n;
                // The shrink moved n vertices without touching psum, so the sums must be rebuilt
                // before the next trial.
                sums();
            }
        } else {
            k -= 1;
        }
    }
}

namespace {

constexpr int fit_ld = 7, fit_np = 6;

// One simplex search from `start`, vertex v (1 ... 6) moved by half its step along parameter v,
// vertex 7 the start; the body takes the best vertex when it lowers its energy.
void fit_from(Emaprigid& body, const std::array<double, 6>& start,
              const std::array<double, 6>& step, int unit, const Simplex_function& f) {
    std::array<double, fit_ld * fit_np> P{};
    std::array<double, fit_ld> y{};
    // A vertex is a row of a column-major table, so its six values lie seven apart and are copied
    // out before a call.
    auto vertex = [&](int v) {
        std::array<double, fit_np> q{};
        for (int j = 0; j < fit_np; ++j)
            q[static_cast<std::size_t>(j)] = P[static_cast<std::size_t>((v - 1) + fit_ld * j)];
        return q;
    };
    for (int v = 1; v <= 7; ++v)
        for (int j = 1; j <= fit_np; ++j)
            P[static_cast<std::size_t>((v - 1) + fit_ld * (j - 1))] =
                start[static_cast<std::size_t>(j - 1)] +
                (v == j ? step[static_cast<std::size_t>(j - 1)] / 2 : 0.0);
    for (int v = 1; v <= 7; ++v)
        y[static_cast<std::size_t>(v - 1)] = f(vertex(v).data());
    auto line = [&](const char* label, int v) {
        const auto q = vertex(v);
        units::write(unit, std::string("('") + label + "',6F8.2,E14.6)",
                     {q[0], q[1], q[2], q[3], q[4], q[5], y[static_cast<std::size_t>(v - 1)]});
    };
    if (unit > 0)
        line("initial:", 7);
    std::int32_t k = 0;
    // Unequal doubles differ by far more than 1e-20 relative to their size, so the search ends
    // when best and worst are equal or when the count runs out.
    simplex(P.data(), y.data(), fit_ld, fit_np, fit_np, 1e-20, f, k);
    if (unit > 0)
        line("result: ", 1);
    // The work record takes the best vertex, not the last trial point.
    f(vertex(1).data());
    // Keeping a result only when it is lower lets body carry the best placement across all starts;
    // the 1e9 from reset_transform lets a first search win easily.
    if (body.energy > rigmin.energy)
        body = rigmin;
}

} // namespace

void emapfit(Emaprigid& body, const Emapobject& map, int unit, const Fit_system& sys) {
    rigmin = body;
    // A grid count below 1 turns the fit off, but rigmin has already been replaced by the body.
    for (const std::int32_t g : body.grids)
        if (g < 1)
            return;
    const auto& gr = body.grids;
    const double two_pi = 6.283185307179586, pi = 3.141592653589793;
    // Splits the map's extent on each axis, and the full range of each angle, into the requested
    // number of parts; theta spans only pi.
    const std::array<double, 6> step{map.lx * map.dx / gr[0], map.ly * map.dy / gr[1],
                                     map.lz * map.dz / gr[2], two_pi / gr[3],
                                     two_pi / gr[4],          pi / gr[5]};
    const std::array<double, 3> spacing{map.dx, map.dy, map.dz};
    const std::array<std::int32_t, 3> first{map.mx, map.my, map.mz};
    std::array<double, 6> p0{};
    for (std::size_t a = 0; a < 3; ++a) {
        // Number, from 0, of the cell holding the atoms' centre as the map now stands. With the
        // centre at 50, no translation, map origin 0 and a step of 30, n = 1 and p0 = 30; four
        // starts of 30, 0, -30 and -60 then put the centre at 20, 50, 80 and 110 of a 120-long
        // map.
        const double n =
            std::round((body.center[a] - body.tran[a] - first[a] * spacing[a]) / step[a] - 0.5);
        p0[a] = body.tran[a] + step[a] * n;
        p0[3 + a] = body.eular[a];
    }
    const Simplex_function f = [&sys](const double* q) { return rigeng(q, sys); };
    // Start points: translations step down from p0, angles up, x outermost.
    std::int64_t starts = 1;
    for (const std::int32_t g : gr)
        starts *= g;
    for (std::int64_t s = 0; s < starts; ++s) {
        std::array<double, 6> start{};
        std::int64_t rest = s;
        // Reads s as a number with mixed digits, the last angle changing fastest. For grids 2, 1,
        // 1, 1, 1, 3 and s = 4 the theta index is 1 and the x index is 1.
        for (int a = 5; a >= 0; --a) {
            const auto ua = static_cast<std::size_t>(a);
            const auto ia = static_cast<double>(rest % gr[ua]);
            rest /= gr[ua];
            start[ua] = a < 3 ? p0[ua] - ia * step[ua] : p0[ua] + ia * step[ua];
        }
        fit_from(body, start, step, unit, f);
    }
}

void emapfit(Emaprigid& body, const Emapobject& map, int unit) {
    emapfit(body, map, unit, engine_system());
}

} // namespace kestro::emap
