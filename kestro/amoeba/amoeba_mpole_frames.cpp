// The evaluation side of the multipoles: local frames from positions, chirality, rotation into
// the laboratory frame, and the chain rule from the torque field back to the frame atoms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mpole_xform.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_sections.h"
#include "kestro/core/fatal.h"
#include "kestro/core/stack.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amoeba_multipoles {

namespace {

constexpr int out = units::run_log;
// A frame is refused when its first definition point, or the part of the second perpendicular
// to the first, is shorter than this (relative to the second's length): its axes would be noise.
constexpr double degenerate = 1e-10;

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const Vec& a) {
    return std::sqrt(dot(a, a));
}
Vec column(const std::array<double, 9>& m, int c) { // c 1-based
    const std::size_t k = 3 * static_cast<std::size_t>(c - 1);
    return {m[k], m[k + 1], m[k + 2]};
}
// Atoms are numbered from 1 and coordinates are packed three per atom, so atom 3 starts at crd[6].
// An atom below 1 would read before the array, so callers skip such frame entries first.
Vec position(const double* crd, std::int32_t atom) {
    const double* r = crd + 3 * static_cast<std::size_t>(atom - 1);
    return {r[0], r[1], r[2]};
}

std::string xyz(const Vec& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.6f, %.6f, %.6f)", r[0], r[1], r[2]);
    return buf;
}

// The atoms of a frame's entries with their positions.
std::string frame_atoms(const double* crd, std::int32_t atom) {
    std::string text = "atom " + std::to_string(atom) + " at " + xyz(position(crd, atom));
    std::vector<std::int32_t> seen{atom};
    // Only the entries between start_frame_def_list and end_frame_def_list are searched. Each
    // neighbour is listed once even when several entries share it, and non-positive atoms are left
    // out because they have no position to print.
    for (std::int32_t e = start_frame_def_list; e <= end_frame_def_list; ++e) {
        const Frame_def_list_entry& f = frame_def_list(e);
        if (f.frame_atom != atom)
            continue;
        for (const std::int32_t b : {f.from_atom, f.to_atom})
            if (b > 0 && std::find(seen.begin(), seen.end(), b) == seen.end()) {
                seen.push_back(b);
                text += ", atom " + std::to_string(b) + " at " + xyz(position(crd, b));
            }
    }
    return text;
}

[[noreturn]] void degenerate_stop(const double* crd, std::int32_t atom, const std::string& why) {
    fatal_line(" am_mpole_local_to_global: the local frame of atom " + std::to_string(atom) +
               " is degenerate (" + why + "): " + frame_atoms(crd, atom));
}

// The three 10 x 10 derivative matrices of rotations about the laboratory axes.
struct Rotation_generators {
    // d[k] is the derivative, taken at the identity, of the multipole matrix for a rotation about
    // laboratory axis k. Multiplying a record by it gives the record's rate of change per radian.
    std::array<std::array<double, 100>, 3> d{};
    Rotation_generators() {
        const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
        // (row, column) of the +1 and the -1 of each generator, 0-based.
        const int plus[3][2] = {{2, 1}, {0, 2}, {1, 0}};
        // For k = 2 the pair (1, 0) sets da[1] = +1 and da[3] = -1, so x turns towards y and y
        // towards -x: a right-handed rotation about z. Swapping a pair would reverse the sign of
        // that torque component.
        for (int k = 0; k < 3; ++k) {
            std::array<double, 9> da{};
            da[static_cast<std::size_t>(plus[k][0] + 3 * plus[k][1])] = 1;
            da[static_cast<std::size_t>(plus[k][1] + 3 * plus[k][0])] = -1;
            xform_mpole_deriv_matrix(identity, da, d[static_cast<std::size_t>(k)], 10);
        }
    }
};

} // namespace

// Each entry adds the unit vector from from_atom to to_atom, divided by the divisor, to one of the
// frame's two definition points. Two entries with divisor 2 for the same point thus give the mean
// of two bond directions. The points must be zero on entry because the sums only accumulate.
// Returns the 0-based index of the first entry without a usable length, or -1.
std::int64_t am_mpole_build_frame_def_pts(const double* crd, std::int32_t first, std::int32_t last,
                                          std::span<const Frame_def_list_entry> list,
                                          std::span<Frame> frames) {
    std::int64_t coincident = -1;
    for (std::int32_t e = first; e <= last; ++e) {
        const Frame_def_list_entry& f = list[static_cast<std::size_t>(e - 1)];
        Frame& frame = frames[static_cast<std::size_t>(f.frame_atom - 1)];
        if (f.from_atom < 1 || f.to_atom < 1) {
            frame.is_valid = 0;
            continue;
        }
        frame.is_valid = 1;
        const Vec a = position(crd, f.from_atom), b = position(crd, f.to_atom);
        const Vec d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double s = norm(d) * static_cast<double>(f.divisor);
        // Written as a negated comparison so that a NaN length is caught as well as zero. The loop
        // still runs on and divides by s, so the points mean nothing once an index has been
        // returned; the caller has to stop.
        if (!(s > 0) && coincident < 0)
            coincident = e - 1;
        Vec* point = nullptr;
        if (f.def_pt_num == 1)
            point = &frame.def_pt1;
        else if (f.def_pt_num == 2)
            point = &frame.def_pt2;
        else {
            units::write_list(out, {"AM_MPOLE_build_frame_def_pts: serious problem!"});
            mexit(out, 1);
        }
        for (int c = 0; c < 3; ++c)
            (*point)[static_cast<std::size_t>(c)] += d[static_cast<std::size_t>(c)] / s;
    }
    return coincident;
}

// Orthonormalises the two definition points: u lies along the first, v along the part of the
// second perpendicular to u, and w is their cross product. Points (0, 0, 2) and (1, 0, 1) give u =
// (0, 0, 1), p = 1, v = (1, 0, 0) and w = (0, 1, 0). Returns the 1-based number of the first
// degenerate frame, or 0.
std::int32_t am_mpole_def_pts_to_axes(std::int32_t first, std::int32_t last, Axis_order order,
                                      std::span<Frame> frames) {
    std::int32_t bad = 0;
    for (std::int32_t i = first; i <= last; ++i) {
        Frame& f = frames[static_cast<std::size_t>(i - 1)];
        if (f.is_valid == 0)
            continue;
        const double l1 = norm(f.def_pt1);
        Vec u{f.def_pt1[0] / l1, f.def_pt1[1] / l1, f.def_pt1[2] / l1};
        const double p = dot(u, f.def_pt2);
        Vec v{f.def_pt2[0] - p * u[0], f.def_pt2[1] - p * u[1], f.def_pt2[2] - p * u[2]};
        const double lv = norm(v);
        // The test is negated so that NaN lengths fail it too. The bound on lv is relative to the
        // second point's length, so scaling that point does not change the verdict.
        if (bad == 0 && !(l1 > degenerate && lv > degenerate * norm(f.def_pt2)))
            bad = i;
        for (double& c : v)
            c /= lv;
        // u and v are already perpendicular unit vectors, so w needs no normalisation.
        const Vec w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
        // order holds 1-based column numbers: with {3, 1, 2}, u becomes the z column, v the x
        // column and w the y column. The later chain rule must use the same order to find u, v and
        // w again.
        for (int r = 0; r < 3; ++r) {
            const std::size_t k = static_cast<std::size_t>(r);
            f.axes[k + 3 * static_cast<std::size_t>(order[0] - 1)] = u[k];
            f.axes[k + 3 * static_cast<std::size_t>(order[1] - 1)] = v[k];
            f.axes[k + 3 * static_cast<std::size_t>(order[2] - 1)] = w[k];
        }
    }
    return bad;
}

// Mirrors a multipole when its reference atom has moved to the other side of the plane of the
// frame's first two axes. Both the stored sign and the local record are changed in place, so the
// result carries over to later calls.
void am_mpole_check_chirality(const double* crd, std::int32_t first, std::int32_t last,
                              Axis_order order, std::span<Chiral_frame> chiral,
                              std::span<const Frame> frames, std::span<double> local) {
    // Per third axis: its dipole slot and the two off-diagonal quadrupole slots holding it.
    constexpr int odd[3][3] = {{2, 8, 9}, {3, 8, 10}, {4, 9, 10}};
    for (std::int32_t e = first; e <= last; ++e) {
        Chiral_frame& c = chiral[static_cast<std::size_t>(e - 1)];
        const Frame& f = frames[static_cast<std::size_t>(c.frame_atom - 1)];
        if (f.is_valid != 1) {
            units::write_list(out, {"chiral frame: serious problem in frame ", c.frame_atom});
            mexit(out, 1);
        }
        const Vec a = position(crd, c.frame_atom), b = position(crd, c.ref_atom);
        // d is the reference atom's offset along the third axis. With sign 1 and d = 0.3 the entry
        // flips and stores -1; a second call at the same positions finds -1 with d > 0 and leaves
        // it alone. An offset of exactly 0 never flips.
        const double d = dot(column(f.axes, order[2]), Vec{b[0] - a[0], b[1] - a[1], b[2] - a[2]});
        if (!((c.sign == 1 && d > 0) || (c.sign == -1 && d < 0)))
            continue;
        c.sign = -c.sign;
        double* m = local.data() + 10 * static_cast<std::size_t>(c.frame_atom - 1);
        // Reversing one axis changes the sign of components that contain it an odd number of
        // times. For axis 2 these are y, xy and yz, while yy keeps its sign.
        for (const int slot : odd[order[2] - 1])
            m[slot - 1] = -m[slot - 1];
    }
}

void am_mpole_rotate_multipole(std::int32_t first, std::int32_t last, std::span<const Frame> frames,
                               std::span<const double> local, std::span<double> global) {
    std::array<double, 100> m;
    for (std::int32_t i = first; i <= last; ++i) {
        const std::size_t k = 10 * static_cast<std::size_t>(i - 1);
        const auto in = local.subspan(k, 10);
        const auto to = global.subspan(k, 10);
        const Frame& f = frames[static_cast<std::size_t>(i - 1)];
        // A frame without usable atoms has no axes, so its record passes to the laboratory frame
        // unrotated. The force routines skip such frames likewise.
        if (f.is_valid == 0) {
            std::copy(in.begin(), in.end(), to.begin());
            continue;
        }
        // The columns of axes are the local axes in laboratory coordinates, so this map takes
        // local components to laboratory ones. The call writes all 100 elements, which is why m
        // can be reused without clearing.
        xform_mpole_matrix(f.axes, m, 10);
        xform_mpole(m, 10, in, to, 10);
    }
}

// Recomputes the laboratory multipoles from the current positions. It has to run before
// am_mpole_torque_to_force at the same positions, since that routine reads the frames and
// global_multipole left here.
void am_mpole_local_to_global(const double* crd) {
    if ((do_flag & 1) == 0)
        return;
    const std::span<Frame> frames = all(frame_list);
    // The definition points are sums over entries, so values from an earlier call have to be
    // cleared before they are built again.
    for (std::int32_t i = start_multipoles; i <= end_multipoles; ++i) {
        Frame& f = frame_list(i);
        f.def_pt1.fill(0);
        f.def_pt2.fill(0);
        f.axes.fill(0);
    }
    const std::int64_t coincident = am_mpole_build_frame_def_pts(
        crd, start_frame_def_list, end_frame_def_list, all(frame_def_list), frames);
    if (coincident >= 0) {
        const Frame_def_list_entry& f = frame_def_list(coincident + 1);
        // A NaN or infinite position also gives no direction, but it is no pair of coinciding
        // atoms.
        for (const std::int32_t a : {f.from_atom, f.to_atom})
            for (int c = 0; c < 3; ++c)
                if (!std::isfinite(crd[3 * static_cast<std::int64_t>(a - 1) + c]))
                    fatal_line(" am_mpole_local_to_global: atom " + std::to_string(a) +
                               " has a coordinate that is not a finite number: " +
                               frame_atoms(crd, f.frame_atom));
        degenerate_stop(crd, f.frame_atom,
                        "atoms " + std::to_string(f.from_atom) + " and " +
                            std::to_string(f.to_atom) + " of entry " +
                            std::to_string(coincident + 1) + " coincide");
    }
    const std::int32_t bad =
        am_mpole_def_pts_to_axes(start_multipoles, end_multipoles, frame_axis_order, frames);
    if (bad > 0)
        degenerate_stop(crd, bad,
                        norm(frame_list(bad).def_pt1) > degenerate
                            ? "its second definition point is parallel to the first"
                            : "its first definition point has no length");
    // This has to come after the axes are built, because it measures along the third one, and
    // before the rotation, because it may change the signs in local_multipole.
    am_mpole_check_chirality(crd, start_chiral_frame_list, end_chiral_frame_list, frame_axis_order,
                             all(chiral_frame_list), frames, all(local_multipole));
    am_mpole_rotate_multipole(start_multipoles, end_multipoles, frames, all(local_multipole),
                              all(global_multipole));
}

// For each atom and laboratory axis, gives the energy change per radian when the multipole alone
// turns: the field record dotted with the generator applied to the multipole, in kcal/mol. A unit
// dipole along x turned about z gives dm[2] = 1, so the result is t[2] times the Coulomb constant.
// The charge contributes nothing, as its derivative is zero.
void am_mpole_get_de_drot_mpoles(std::int32_t natom, std::span<const double> global,
                                 std::span<const double> torque, std::span<double> de_drot) {
    const Rotation_generators gen;
    std::array<double, 10> dm;
    for (std::size_t i = 0; i < static_cast<std::size_t>(natom); ++i) {
        const auto g = global.subspan(10 * i, 10);
        const double* t = torque.data() + 10 * i;
        for (std::size_t k = 0; k < 3; ++k) {
            xform_mpole(gen.d[k], 10, g, dm, 10);
            double sum = 0;
            for (std::size_t j = 0; j < 10; ++j)
                sum += t[j] * (dm[j] * coulomb_const_kcal_per_mole);
            de_drot[3 * i + k] = sum;
        }
    }
}

// Projects the torque on three rotation axes: u, the direction p of the second definition point,
// and w. The slot of order[1] holds the value about p, not about v, so the three numbers are not
// components in an orthogonal basis. am_mpole_accum_de_ddefpts relies on exactly this choice.
void am_mpole_accum_de_dframe_rot(std::int32_t natom, Axis_order order,
                                  std::span<const double> de_drot, std::span<const Frame> frames,
                                  std::span<double> de_dframe_rot) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(natom); ++i) {
        double* out_i = de_dframe_rot.data() + 3 * i;
        out_i[0] = out_i[1] = out_i[2] = 0;
        const Frame& f = frames[i];
        if (f.is_valid == 0)
            continue;
        const Vec tau{de_drot[3 * i], de_drot[3 * i + 1], de_drot[3 * i + 2]};
        const double l2 = norm(f.def_pt2);
        const Vec p{f.def_pt2[0] / l2, f.def_pt2[1] / l2, f.def_pt2[2] / l2};
        out_i[order[0] - 1] = dot(column(f.axes, order[0]), tau);
        out_i[order[1] - 1] = dot(p, tau);
        out_i[order[2] - 1] = dot(column(f.axes, order[2]), tau);
    }
}

// Turns the three rotational derivatives into gradients on the two definition points. With p as
// the second rotation axis, each rotation can be produced by moving one point only, which is what
// makes the split unique.
void am_mpole_accum_de_ddefpts(std::int32_t natom, Axis_order order,
                               std::span<const double> de_dframe_rot, std::span<const Frame> frames,
                               std::span<double> de_ddefpts) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(natom); ++i) {
        double* g = de_ddefpts.data() + 6 * i;
        const Frame& f = frames[i];
        if (f.is_valid == 0) {
            std::fill(g, g + 6, 0.0);
            continue;
        }
        const Vec& d1 = f.def_pt1;
        const Vec& d2 = f.def_pt2;
        const Vec u = column(f.axes, order[0]), v = column(f.axes, order[1]),
                  w = column(f.axes, order[2]);
        const double* rot = de_dframe_rot.data() + 3 * i;
        const double tu = rot[order[0] - 1], tp = rot[order[1] - 1], tw = rot[order[2] - 1];
        const double l2 = norm(d2);
        const Vec p{d2[0] / l2, d2[1] / l2, d2[2] / l2};
        const double ud2 = dot(u, d2), d1p = dot(d1, p);
        // a is the part of point 2 perpendicular to u, and b the part of point 1 perpendicular to
        // p. Their lengths are the lever arms for turning about u and p; both vanish when the
        // points are parallel, so the divisions below need a non-degenerate frame.
        const Vec a{d2[0] - ud2 * u[0], d2[1] - ud2 * u[1], d2[2] - ud2 * u[2]};
        const Vec b{d1[0] - d1p * p[0], d1[1] - d1p * p[1], d1[2] - d1p * p[2]};
        const double cw = tw / norm(d1), cp = tp / norm(b), cu = tu / norm(a);
        // Point 1 moving along v turns the frame about w, and moving along w turns it backwards
        // about p, hence the minus sign. Point 2 acts only through w, turning the frame about u;
        // its motion within the plane leaves the axes unchanged. For points (0, 0, 1) and (1, 0,
        // 0) the gradients are (tw, -tp, 0) and (0, tu, 0).
        for (std::size_t c = 0; c < 3; ++c) {
            g[c] = cw * v[c] - cp * w[c];
            g[3 + c] = cu * w[c];
        }
    }
}

// Carries the gradients on the definition points back through the normalised bond vectors to the
// two atoms of each entry. Forces and virial are added to what frc and vir already hold.
void am_mpole_de_ddefpts_to_atoms(std::span<const Frame_def_list_entry> list,
                                  std::span<const double> de_ddefpts, const double* crd,
                                  double* frc, double* vir) {
    double s[3][3] = {};
    for (const Frame_def_list_entry& e : list) {
        if (e.from_atom < 1 || e.to_atom < 1)
            continue;
        const Vec rf = position(crd, e.from_atom), rt = position(crd, e.to_atom);
        const Vec d{rt[0] - rf[0], rt[1] - rf[1], rt[2] - rf[2]};
        const double l = norm(d), inv = 1 / l, inv3 = inv * inv * inv;
        // Each atom has six reals, the first three for point 1 and the last three for point 2. The
        // divisor used to build the point enters again here because it scales the derivative.
        const double* q0 = de_ddefpts.data() + 6 * static_cast<std::size_t>(e.frame_atom - 1) +
                           (e.def_pt_num == 2 ? 3 : 0);
        const double m = static_cast<double>(e.divisor);
        const Vec q{q0[0] / m, q0[1] / m, q0[2] / m};
        // g = J q with J = I / L - d d^T / L^3.
        const double dq = dot(d, q);
        // The second term removes the part of q along the bond, since stretching a bond does not
        // change its direction. For d = (2, 0, 0) and q = (1, 1, 0), g is (0, 0.5, 0).
        const Vec g{q[0] * inv - d[0] * dq * inv3, q[1] * inv - d[1] * dq * inv3,
                    q[2] * inv - d[2] * dq * inv3};
        double* ff = frc + 3 * static_cast<std::size_t>(e.from_atom - 1);
        double* ft = frc + 3 * static_cast<std::size_t>(e.to_atom - 1);
        // g is the energy gradient at to_atom, so that atom gets -g and from_atom the opposite.
        // Each entry therefore adds no net force.
        for (std::size_t c = 0; c < 3; ++c) {
            ff[c] += g[c];
            ft[c] -= g[c];
        }
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                s[a][b] += g[a] * d[b];
    }
    vir[0] += s[0][0];
    vir[4] += s[1][1];
    vir[8] += s[2][2];
    // g is perpendicular to d, so a single entry's product is not symmetric; the two off-diagonal
    // halves are averaged. s[0][1] = 2 with s[1][0] = 0 adds 1 to both vir[1] and vir[3].
    const double xy = 0.5 * (s[0][1] + s[1][0]), xz = 0.5 * (s[0][2] + s[2][0]),
                 yz = 0.5 * (s[1][2] + s[2][1]);
    vir[3] += xy;
    vir[1] += xy;
    vir[6] += xz;
    vir[2] += xz;
    vir[7] += yz;
    vir[5] += yz;
}

void am_mpole_torque_to_force(std::int32_t natom, const double* crd, double* frc, double* vir) {
    // Without frames every contribution is zero: no multipole work at all.
    if ((do_flag & 1) == 0)
        return;
    // The work arrays are sized by natom while the records and frames are indexed by the same atom
    // number, so the two counts have to agree.
    if (natom != num_multipoles)
        fatal_line(" am_mpole_torque_to_force: " + std::to_string(natom) + " atoms, " +
                   std::to_string(num_multipoles) + " multipole records");
    constexpr const char* name = "AM_MPOLE_torque_to_force";
    const std::int32_t n = natom;
    std::int32_t p_drot = 0, p_frame = 0, p_defpts = 0;
    // All three blocks are requested before rstack_ok is tested, so a single regrow covers them
    // together.
    stack::get_stack(p_drot, 3 * n, name);
    stack::get_stack(p_frame, 3 * n, name);
    stack::get_stack(p_defpts, 6 * n, name);
    if (stack::rstack_ok == 0)
        stack::regrow_rstack(name);
    if (stack::rstack_ok != 1)
        aass("rstack_ok", "amoeba_mpole_frames.cpp", __LINE__);
    // Offsets into r_stack are 1-based. The spans are formed only after the possible regrow, so
    // they refer to the storage as it stands afterwards.
    const auto block = [](std::int32_t offset, std::int32_t size) {
        return std::span<double>(stack::r_stack.data() + (offset - 1),
                                 static_cast<std::size_t>(size));
    };
    const std::span<double> de_drot = block(p_drot, 3 * n), de_dframe_rot = block(p_frame, 3 * n),
                            de_ddefpts = block(p_defpts, 6 * n);
    const std::span<const Frame> frames = all(frame_list);
    am_mpole_get_de_drot_mpoles(n, all(global_multipole), all(torque_field), de_drot);
    am_mpole_accum_de_dframe_rot(n, frame_axis_order, de_drot, frames, de_dframe_rot);
    am_mpole_accum_de_ddefpts(n, frame_axis_order, de_dframe_rot, frames, de_ddefpts);
    // The whole list is passed here, not just the start to end range. The max keeps a negative
    // count from turning into a huge size.
    am_mpole_de_ddefpts_to_atoms(
        all(frame_def_list).first(static_cast<std::size_t>(std::max(num_frame_def_list, 0))),
        de_ddefpts, crd, frc, vir);
    // The blocks are released in the reverse of the order in which they were obtained.
    stack::free_stack(p_defpts, name);
    stack::free_stack(p_frame, name);
    stack::free_stack(p_drot, name);
}

} // namespace kestro::amoeba_multipoles
