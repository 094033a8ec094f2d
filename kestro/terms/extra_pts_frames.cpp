/*
 * Places extra points from local coordinates in a frame spanned by nearby atoms, and hands the
 * forces they collect back to those atoms. Both directions build the same two frame vectors from
 * the current coordinates, so placement comes before the force evaluation and the transfer after
 * it, with no atom moved in between. The wrappers find the frame tables through shared offsets
 * into the work arrays and do nothing while frames are switched off.
 */
#include <cmath>

#include "kestro/core/ew_cntrl.h"
#include "kestro/terms/extra_pts.h"

namespace kestro {

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double s, Vec a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Needs a vector of nonzero length, as the division is not guarded.
Vec unit(Vec a) {
    return (1.0 / std::sqrt(dot(a, a))) * a;
}
Vec at(const double* v, std::int32_t atom) {
    const double* p = v + 3 * (atom - 1);
    return {p[0], p[1], p[2]};
}
void add(double* v, std::int32_t atom, Vec a) {
    double* p = v + 3 * (atom - 1);
    p[0] += a.x;
    p[1] += a.y;
    p[2] += a.z;
}
double comp(Vec a, int k) {
    return k == 0 ? a.x : k == 1 ? a.y : a.z;
}

// The centre and the two frame vectors u = p1 - c, v = p3 - c of frame k (0-based).
struct Axes {
    Vec u, v;
};
// For frame type 1 the centre is the second frame atom. Otherwise it is the parent, and the
// vectors run to the midpoints of atoms 1-2 and 2-3.
Axes frame_axes(const Frame_tables& t, std::int32_t k, const double* crd) {
    const Vec a1 = at(crd, t.frame_atom1[k]);
    const Vec a2 = at(crd, t.frame_atom2[k]);
    const Vec a3 = at(crd, t.frame_atom3[k]);
    if (t.frtype[k] == 1)
        return {a1 - a2, a3 - a2};
    const Vec c = at(crd, t.parent[k]);
    return {0.5 * (a1 + a2) - c, 0.5 * (a2 + a3) - c};
}

} // namespace

Frame_tables frame_tables(const double* x, const std::int32_t* ix) {
    const auto& f = fr_ptr;
    // The stored offsets are 1-based, hence the shift by one.
    const auto iv = [&](std::int32_t off) { return ix + (off - 1); };
    Frame_tables t;
    t.frtype = iv(f.frtype_off);
    t.parent = iv(f.parent_off);
    t.numep = iv(f.numep_off);
    t.extra_points = iv(f.extra_points_off);
    t.frame_atom1 = iv(f.frame_atom1_off);
    t.frame_atom2 = iv(f.frame_atom2_off);
    t.frame_atom3 = iv(f.frame_atom3_off);
    // The force and zeroing routines pass no x, since only placement reads the local coordinates.
    t.local = x == nullptr ? nullptr : x + (f.local_coords_off - 1);
    t.count = f.number_of_frames;
    return t;
}

void do_local_global(const Frame_tables& t, double* crd) {
    for (std::int32_t k = 0; k < t.count; ++k) {
        if (t.numep[k] <= 0)
            continue;
        const Axes ax = frame_axes(t, k, crd);
        // Scaling both vectors to unit length first makes their sum and difference perpendicular,
        // so xh and zh are orthogonal whatever the bond lengths. zh points away from the frame
        // vectors: a positive third local coordinate puts the point on the far side of the parent.
        const Vec uh = unit(ax.u), vh = unit(ax.v);
        const Vec xh = unit(0.5 * (vh - uh));
        const Vec zh = -1.0 * unit(0.5 * (uh + vh));
        const Vec yh = cross(zh, xh);
        const Vec r = at(crd, t.parent[k]);
        for (std::int32_t e = 0; e < t.numep[k]; ++e) {
            // Six reals per frame, three for each point, so a frame carries at most two extra
            // points.
            const double* l = t.local + 6 * k + 3 * e;
            const Vec p = r + l[0] * xh + l[1] * yh + l[2] * zh;
            double* q = crd + 3 * (t.extra_points[2 * k + e] - 1);
            q[0] = p.x;
            q[1] = p.y;
            q[2] = p.z;
        }
    }
}

void do_orient_frc(const Frame_tables& t, const double* crd, double* frc, double* vir_frame) {
    if (t.count == 0)
        return;
    std::fill(vir_frame, vir_frame + 9, 0.0);
    for (std::int32_t k = 0; k < t.count; ++k) {
        const Vec r = at(crd, t.parent[k]);
        // Net force and torque about the parent, summed over the frame's points; both start at
        // zero through the member defaults.
        Vec F, tau;
        for (std::int32_t e = 0; e < t.numep[k]; ++e) {
            const std::int32_t ep = t.extra_points[2 * k + e];
            const Vec fe = at(frc, ep);
            const Vec rho = at(crd, ep) - r;
            F = F + fe;
            tau = tau + cross(rho, fe);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    vir_frame[a + 3 * b] += comp(fe, a) * comp(rho, b);
            // Cleared once its force has been read, so that the same force is not counted again on
            // the point itself.
            double* p = frc + 3 * (ep - 1);
            p[0] = p[1] = p[2] = 0.0;
        }
        const Axes ax = frame_axes(t, k, crd);
        const double ulen = std::sqrt(dot(ax.u, ax.u)), vlen = std::sqrt(dot(ax.v, ax.v));
        const Vec uh = (1.0 / ulen) * ax.u, vh = (1.0 / vlen) * ax.v;
        // The transfer divides by the sine of the angle between u and v and normalises their cross
        // product, so the two must not be parallel.
        const Vec n = unit(cross(ax.u, ax.v));
        const double cosine = dot(uh, vh);
        const double sine = std::sqrt(1.0 - cosine * cosine);
        const Vec w = vh - uh;
        // q1 and q3 lie in the frame plane, perpendicular to u and v respectively. As n is also
        // perpendicular to both, f1 and f3 have no part along their own frame vector.
        const Vec q1 = unit(w - dot(uh, w) * uh);
        const Vec q3 = unit(w - dot(vh, w) * vh);
        // The torque is split into turns about the plane normal, u and v. The normal part is
        // shared equally by both arms; a turn about u is carried by f3, and one about v by f1.
        const double tn = -dot(n, tau), tu = -dot(uh, tau), tv = -dot(vh, tau);
        const Vec f1 = (tn / (2.0 * ulen)) * q1 - (tv / (ulen * sine)) * n;
        const Vec f3 = (tu / (vlen * sine)) * n + (tn / (2.0 * vlen)) * q3;
        if (t.frtype[k] == 1) {
            // The terms in f1 and f3 cancel in the sum over the atoms, leaving exactly F.
            add(frc, t.frame_atom1[k], -1.0 * f1);
            add(frc, t.frame_atom3[k], -1.0 * f3);
            add(frc, t.frame_atom2[k], f1 + f3 + F);
        } else {
            // A midpoint's force is split evenly between its two atoms. Atom 2 belongs to both
            // midpoints and so receives half of each.
            add(frc, t.frame_atom1[k], -0.5 * f1);
            add(frc, t.frame_atom3[k], -0.5 * f3);
            add(frc, t.frame_atom2[k], -0.5 * (f1 + f3));
            add(frc, t.parent[k], f1 + f3 + F);
        }
        // Completes the virial with the forces at the ends of the frame vectors, stored column by
        // column like the point contributions above.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                vir_frame[a + 3 * b] += comp(f1, a) * comp(ax.u, b) + comp(f3, a) * comp(ax.v, b);
    }
}

void do_zero_extra_pnts_vec(const Frame_tables& t, double* vec) {
    for (std::int32_t k = 0; k < t.count; ++k)
        for (std::int32_t e = 0; e < t.numep[k]; ++e) {
            double* p = vec + 3 * (t.extra_points[2 * k + e] - 1);
            p[0] = p[1] = p[2] = 0.0;
        }
}

void local_to_global(double* crd, const double* x, const std::int32_t* ix) {
    if (ewald::ewcntrl.frameon == 0 || fr_ptr.number_of_frames == 0)
        return;
    do_local_global(frame_tables(x, ix), crd);
}

// With frames off, vir_frame is left as the caller set it, not zeroed.
void orient_frc(const double* crd, double* frc, double* vir_frame, const std::int32_t* ix) {
    if (ewald::ewcntrl.frameon == 0)
        return;
    do_orient_frc(frame_tables(nullptr, ix), crd, frc, vir_frame);
}

void zero_extra_pnts_vec(double* vec, const std::int32_t* ix) {
    if (ewald::ewcntrl.frameon == 0)
        return;
    do_zero_extra_pnts_vec(frame_tables(nullptr, ix), vec);
}

} // namespace kestro
