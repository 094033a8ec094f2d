/*
 * Turns coordinates into a kernel-weighted energy and the matching atomic forces. Each dihedral
 * becomes a unit (sin, cos) pair, the pairs are compared with the training rows, the resulting
 * weights give the energy and a force on the pairs, and that force is then spread over four atoms.
 * The steps depend on this order because they hand x, dx, K and F on through Work. bonds() serves
 * both the first and the last step, so features and forces share one sign convention.
 */
#include "tovk/kernel.h"

#include "tovk/context.h"
#include "tovk/stop.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace tovk {
namespace {

struct Vec3f {
    float x, y, z;
};

// Subtracts in double and narrows only the result: near 10000 a float resolves about 0.001, too
// coarse for a bond vector.
Vec3f diff(const double* p, const double* q) {
    return {static_cast<float>(p[0] - q[0]), static_cast<float>(p[1] - q[1]),
            static_cast<float>(p[2] - q[2])};
}
Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(const Vec3f& a, const Vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Bond vectors of a dihedral (single precision, as the features are formed).
struct Bonds {
    Vec3f b1, b2, b3, n1, n2;
};

Bonds bonds(const double* p0, const double* p1, const double* p2, const double* p3) {
    Bonds b;
    b.b1 = diff(p1, p0);
    b.b2 = diff(p2, p1);
    b.b3 = diff(p3, p2);
    b.n1 = cross(b.b1, b.b2);
    b.n2 = cross(b.b2, b.b3);
    return b;
}

// s = |b2| (b1 . N2), c = N1 . N2.
void sin_cos_parts(const Bonds& b, double& s, double& c) {
    // The factor |b2| gives both parts the same scale, |N1||N2| times the sine and the cosine, so
    // the scale cancels when the caller normalises or takes an angle.
    const float len2 = std::sqrt(dot(b.b2, b.b2));
    s = static_cast<double>(len2) * static_cast<double>(dot(b.b1, b.n2));
    c = static_cast<double>(dot(b.n1, b.n2));
}

} // namespace

void measure_dof_host(double* features, const int* dh, const double* crd, int n) {
    for (int k = 0; k < n; ++k) {
        const double* p[4];
        for (int j = 0; j < 4; ++j)
            p[j] = crd + 3 * static_cast<std::size_t>(dh[4 * k + j]);
        double s, c;
        sin_cos_parts(bonds(p[0], p[1], p[2], p[3]), s, c);
        const double r = std::sqrt(s * s + c * c);
        features[2 * k] = s / r;
        features[2 * k + 1] = c / r;
        // Three consecutive atoms exactly on one line make a normal zero; then s, c and r are 0
        // and 0/0 is NaN, which must not reach the kernel.
        if (std::isnan(features[2 * k]) || std::isnan(features[2 * k + 1])) {
            std::fprintf(stderr, "ERROR measured a Nan angle for dihedral %i atoms %i %i %i %i\n",
                         k, 3 * dh[4 * k], 3 * dh[4 * k + 1], 3 * dh[4 * k + 2], 3 * dh[4 * k + 3]);
            for (int j = 0; j < 4; ++j)
                std::fprintf(stderr, "atom %d coords: %f %f %f\n", j, p[j][0], p[j][1], p[j][2]);
            stop(1);
        }
    }
}

// The offsets are used as given, without a factor of 3. As c is the first argument of atan2, s = 0
// with c > 0 gives pi/2, not 0.
void measure_dh(double* angles, const int* dh_offsets, const double* crd, int n) {
    for (int k = 0; k < n; ++k) {
        double s, c;
        sin_cos_parts(bonds(crd + dh_offsets[4 * k], crd + dh_offsets[4 * k + 1],
                            crd + dh_offsets[4 * k + 2], crd + dh_offsets[4 * k + 3]),
                      s, c);
        angles[k] = std::atan2(c, s);
    }
}

// Fills row i of dx and K[i] together. With sigma2 = 0.1, d2 = 0.1 gives K = w exp(-1), about
// 0.368 w, while d2 = 80 gives exp(-800), which underflows to 0; if that happens for the whole
// set, the sum is 0.
double point_dx_vecs_host(const double* train, const double* weights, const double* x, double* dx,
                          double* K, double sigma2, int n_dh, int n_train) {
    const std::size_t m = 2 * static_cast<std::size_t>(n_dh);
    double W = 0.0;
    for (int i = 0; i < n_train; ++i) {
        const double* row = train + i * m;
        double* d = dx + i * m;
        double d2 = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            d[j] = row[j] - x[j];
            d2 += d[j] * d[j];
        }
        // With no dihedral every snapshot is the test point.
        K[i] = m == 0 ? weights[i] : weights[i] * std::exp(-d2 / sigma2);
        W += K[i];
    }
    return W;
}

double TOVK_point_dx_vecs_host(const double* train, const double* weights, const double* x,
                               double* dx, double* K, double sigma2, int n_dh, int n_train) {
    return point_dx_vecs_host(train, weights, x, dx, K, sigma2, n_dh, n_train);
}

// Differentiating S / W gives the force as a sum of f * d over the snapshots. Example: K = 1 and
// 1, deltaene = 0 and 2, sigma2 = 0.5 give S = 2, W = 2, E = 1, scale = 1 and f = 2 and -2, so the
// point is drawn to the lower snapshot and pushed from the higher. W must not be 0.
double reduce_dof_forces_host(const double* dx, const double* K, const double* wgrads, double* dvdl,
                              const double* x, double* F, double sigma2, double W,
                              const double* deltaene, int n_dh, int n_train) {
    const std::size_t m = 2 * static_cast<std::size_t>(n_dh);
    double S = 0.0;
    for (int i = 0; i < n_train; ++i)
        S += deltaene[i] * K[i];
    const double E = S / W;
    // Without weight gradients *dvdl keeps its old value, so the caller has to initialise it.
    if (wgrads) {
        double t = 0.0;
        for (int i = 0; i < n_train; ++i)
            t += deltaene[i] * K[i] * wgrads[i];
        *dvdl = t / W;
    }
    const double scale = 2.0 / (sigma2 * W * W);
    for (int i = 0; i < n_train; ++i) {
        const double f = (S - deltaene[i] * W) * K[i] * scale;
        const double* d = dx + i * m;
        for (std::size_t j = 0; j < m; ++j)
            F[j] += f * d[j];
    }
    // Only the component along each dihedral's circle moves the angle.
    for (int k = 0; k < n_dh; ++k) {
        const double u0 = x[2 * k], u1 = x[2 * k + 1];
        // h is the radial part of F, valid because (u0, u1) has length 1: u = (0, 1) and F = (3,
        // 5) give h = 5 and leave (3, 0). Whatever F held on entry is projected too.
        const double h = F[2 * k] * u0 + F[2 * k + 1] * u1;
        F[2 * k] -= h * u0;
        F[2 * k + 1] -= h * u1;
    }
    return E;
}

void map_dh_forces_host(const int* dh, const double* x, const double* F, const double* crd,
                        double* frc, int n_dh) {
    for (int k = 0; k < n_dh; ++k) {
        const std::size_t a[4] = {3 * static_cast<std::size_t>(dh[4 * k]),
                                  3 * static_cast<std::size_t>(dh[4 * k + 1]),
                                  3 * static_cast<std::size_t>(dh[4 * k + 2]),
                                  3 * static_cast<std::size_t>(dh[4 * k + 3])};
        // Chain rule with F as minus the gradient, dsin = cos and dcos = -sin: F = (3, 0) at x =
        // (0, 1) gives T = -3.
        const double T = F[2 * k + 1] * x[2 * k] - x[2 * k + 1] * F[2 * k]; // dE/dphi
        const Bonds b = bonds(crd + a[0], crd + a[1], crd + a[2], crd + a[3]);
        const float l1 = std::sqrt(dot(b.b1, b.b1));
        const float l2 = std::sqrt(dot(b.b2, b.b2));
        const float l3 = std::sqrt(dot(b.b3, b.b3));
        const float c1 = -dot(b.b1, b.b2) / (l1 * l2);
        const float c2 = -dot(b.b2, b.b3) / (l2 * l3);
        // Near-linear bond angles drop their term: 1/sin^2 would blow up.
        const double g1 = c1 * c1 < 0.9999f ? T / (c1 * c1 - 1.0) : 0.0;
        const double g2 = c2 * c2 < 0.9999f ? T / (c2 * c2 - 1.0) : 0.0;
        const float f12 = l1 * l2, f23 = l2 * l3;
        const Vec3f e1 = {b.n1.x / f12, b.n1.y / f12, b.n1.z / f12};
        const Vec3f e2 = {b.n2.x / f23, b.n2.y / f23, b.n2.z / f23};
        // Weights of the two plane normals on the four atoms. Those on e1 (w0, w1a, w2a) add up to
        // zero, and so do those on e2 (w1b, w2b, w3), so apart from rounding a dihedral exerts no
        // net force. A change to one weight has to keep both sums.
        const double w0 = -(g1 / l1);
        const double w1a = g1 * (l2 - l1 * c1) / (static_cast<double>(l1) * l2);
        const double w1b = -(c2 * g2 / l2);
        const double w2a = c1 * g1 / l2;
        const double w2b = g2 * (l3 * c2 - l2) / (static_cast<double>(l2) * l3);
        const double w3 = g2 / l3;
        const float e1v[3] = {e1.x, e1.y, e1.z}, e2v[3] = {e2.x, e2.y, e2.z};
        for (int d = 0; d < 3; ++d) {
            frc[a[0] + d] += w0 * e1v[d];
            frc[a[1] + d] += w1a * e1v[d] + w1b * e2v[d];
            frc[a[2] + d] += w2a * e1v[d] + w2b * e2v[d];
            frc[a[3] + d] += w3 * e2v[d];
        }
    }
}

namespace {

// Work arrays of one evaluation, zeroed.
struct Work {
    // F has to start at zero because reduce_dof_forces_host adds to it. dx is the large one: 2
    // dihedrals and 1000 snapshots take 4000 doubles.
    std::vector<double> x, dx, K, F;
    Work(int n_dh, int n_train) {
        try {
            const std::size_t m = 2 * static_cast<std::size_t>(n_dh);
            x.assign(m, 0.0);
            dx.assign(m * static_cast<std::size_t>(n_train), 0.0);
            K.assign(n_train, 0.0);
            F.assign(m, 0.0);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "some problems allocating memory. Your system is too big or you "
                                 "have too many training pts.\n");
            stop(1);
        }
    }
};

} // namespace

double point_ene_host(const double* train, const double* weights, const double* wgrads,
                      double* dvdl, const double* deltaene, const int* dh, double sigma2,
                      const double* crd, double* frc, int n_dh, int n_train, const char* tag) {
    Work w(n_dh, n_train);
    measure_dof_host(w.x.data(), dh, crd, n_dh);
    const double W = point_dx_vecs_host(train, weights, w.x.data(), w.dx.data(), w.K.data(), sigma2,
                                        n_dh, n_train);
    const double E = reduce_dof_forces_host(w.dx.data(), w.K.data(), wgrads, dvdl, w.x.data(),
                                            w.F.data(), sigma2, W, deltaene, n_dh, n_train);
    // A point too far from the whole training set has W = 0 and E = 0/0. Checking before the
    // mapping keeps frc untouched when the run stops.
    if (std::isnan(W) || std::isnan(E)) {
        std::fprintf(stderr, "Error! nans.  Stopping in func point_ene_host().\n");
        std::fprintf(stderr, "point ene:  %e\n", E);
        std::fprintf(stderr, "sum weight: %e\n", W);
        stop(1);
    }
    map_dh_forces_host(dh, w.x.data(), w.F.data(), crd, frc, n_dh);
    return E;
}

double TOVK_point_ene_host(const tovkHostContext& ctx, const double* crd, double* frc) {
    Work w(ctx.n_dh, ctx.n_train);
    measure_dof_host(w.x.data(), ctx.dh_atoms.data(), crd, ctx.n_dh);
    const double W = point_dx_vecs_host(ctx.train_dof.data(), ctx.train_weights.data(), w.x.data(),
                                        w.dx.data(), w.K.data(), ctx.sigma2, ctx.n_dh, ctx.n_train);
    double dvdl = 0.0;
    const double E = reduce_dof_forces_host(
        w.dx.data(), w.K.data(), ctx.train_wgrads ? ctx.train_wgrads->data() : nullptr, &dvdl,
        w.x.data(), w.F.data(), ctx.sigma2, W, ctx.train_deltaene.data(), ctx.n_dh, ctx.n_train);
    map_dh_forces_host(ctx.dh_atoms.data(), w.x.data(), w.F.data(), crd, frc, ctx.n_dh);
    return E;
}

void saveVec_host(const float* values, int n, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "couldn't create output file %s\n", path);
        stop(1);
    }
    for (int i = 0; i < n; ++i)
        std::fprintf(f, "%i %.6f\n", i, values[i]);
    std::fclose(f);
}

} // namespace tovk
