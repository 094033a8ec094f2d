// One charge-relocation update: geometry lists, curve evaluation, the charge assembly with its
// derivative rows and correction energies; then the chain-rule force and the charge printout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/sampling/crg_reloc.h"
#include "lib/units.h"

namespace kestro::crg_reloc {

namespace {

constexpr int out = 6;

using V3 = std::array<double, 3>;

std::string i8(std::int32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%8d", n);
    return b;
}

// A zero ntb means no box. Then search_bound returns 0 and translated applies no lattice shift.
bool periodic() {
    return run_options::boxi.ntb != 0;
}

// Squared length handed to cr_measure_min_distance as p. Edges of 40, 50 and 60 give (1600 + 2500
// + 3600) / 4 = 1925. The 0 returned without a box is the signal there to skip the image search.
double search_bound() {
    if (!periodic())
        return 0.0;
    const auto& u = ewald::unitcell;
    return (u.a * u.a + u.b * u.b + u.c * u.c) / 4.0;
}

// d = xj - xi minus the lattice translation t.
V3 translated(const double* xi, const double* xj, const std::int32_t* t) {
    // ucell holds the three cell vectors one after another (elements 0-2, 3-5, 6-8), and t counts
    // whole cells along each of them.
    const auto& uc = ewald::unitcell.ucell;
    V3 d{xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
    if (periodic())
        for (int k = 0; k < 3; ++k)
            d[k] -= t[0] * uc[k] + t[1] * uc[3 + k] + t[2] * uc[6 + k];
    return d;
}

double norm(const V3& d) {
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Atom numbers start at 1 and coordinates are packed in threes, so atom 5 begins at offset 12.
// Atom 0 is not a valid argument.
const double* at(const double* x, std::int32_t atom) {
    return x + 3 * static_cast<std::size_t>(atom - 1);
}

// Any of the listed atoms moved more than half the skin since `ref` was taken.
template <class Atoms> bool moved_past_half_skin(const double* x, const double* ref, Atoms atoms) {
    // Two atoms that each move less than half the skin can change their separation by less than a
    // full skin, which is why half is the limit. Squares are compared to avoid a root per atom.
    const double lim2 = half_crskin * half_crskin;
    bool moved = false;
    atoms([&](std::int32_t a) {
        const double* p = at(x, a);
        const double* q = at(ref, a);
        const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
        moved = moved || dx * dx + dy * dy + dz * dz > lim2;
    });
    return moved;
}

// Columns 1 and 2 of cr_info_j[j] are an inclusive, 1-based range in cr_info_ptr that lists the
// definitions sharing this pair. Each definition gets its own copy in slot def[7], because
// cr_calc_charge later overwrites the record with that definition's curve result. A range whose
// start lies past its end writes nothing.
void fill_pair_records(std::size_t j, double r, const V3& d, std::vector<Dist_rec>& rec) {
    for (std::int32_t p = cr_info_j[j][1]; p <= cr_info_j[j][2]; ++p) {
        const auto& def =
            cr_info[static_cast<std::size_t>(cr_info_ptr[static_cast<std::size_t>(p - 1)] - 1)];
        rec[static_cast<std::size_t>(def[7] - 1)] = {r, d[0], d[1], d[2]};
    }
}

void fill_triple_records(std::size_t k, const std::array<V3, 3>& d, const V3& r,
                         std::vector<Angle_rec>& rec) {
    // The cosine is for the angle at atom 2, between the sides 1-2 and 2-3; r holds the lengths in
    // the order 1-2, 2-3, 1-3.
    const double cs = cr_calc_angle(r[0], r[1], r[2]);
    for (std::int32_t p = cr_info3_k[k][1]; p <= cr_info3_k[k][2]; ++p) {
        const auto& def =
            cr_info[static_cast<std::size_t>(cr_info3_ptr[static_cast<std::size_t>(p - 1)] - 1)];
        // Layout of the 13 values: cosine, then length and vector for 1->2, 2->3 and 1->3.
        // cr_calc_charge3 reads them by fixed index (r12 at 1, r23 at 5, the 1->3 vector from 10),
        // so both places must change together.
        rec[static_cast<std::size_t>(def[7] - 1)] = {cs,      r[0],    d[0][0], d[0][1], d[0][2],
                                                     r[1],    d[1][0], d[1][1], d[1][2], r[2],
                                                     d[2][0], d[2][1], d[2][2]};
    }
}

[[noreturn]] void stop_def(std::size_t def, const std::string& what) {
    fatal_line(" CRGRELOC: definition " + std::to_string(def + 1) + " " + what);
}

// One target's charge q with its rows (n rows of 3), as the rules change it.
struct Target {
    // slot and first_row both count from 1, as the cr_dcdr tables do. The rows of a target are
    // contiguous, so row i of the target, counted from 0, is element first_row - 1 + i of cr_dcdr
    // and cr_dcdr_j.
    std::int32_t slot = 0, first_row = 0, nrow = 0;
};

// The atoms a curve value depends on, two for a distance and three for an angle, with the gradient
// of that value with respect to each atom's position.
struct Geometry_atoms {
    int n = 0;
    std::array<std::int32_t, 3> atom{};
    std::array<V3, 3> grad{};
};

// Reads records that cr_calc_charge and cr_calc_charge3 have already turned from geometry into
// value and gradient, so it must run after them and only for definitions whose flag is 1.
Geometry_atoms geometry_of(const Info_row& d, const std::vector<Dist_rec>& drec,
                           const std::vector<Angle_rec>& arec, double& f) {
    Geometry_atoms g;
    if (d[3] == 0) {
        const auto& r = drec[static_cast<std::size_t>(d[7] - 1)];
        f = r[0];
        g.n = 2;
        g.atom = {d[0], d[1], 0};
        // The record stores the gradient for the second atom. A distance does not change when both
        // atoms shift together, so the first atom takes the exact opposite.
        g.grad[0] = {-r[1], -r[2], -r[3]};
        g.grad[1] = {r[1], r[2], r[3]};
    } else {
        const auto& r = arec[static_cast<std::size_t>(d[7] - 1)];
        f = r[0];
        g.n = 3;
        g.atom = {d[0], d[1], d[2]};
        for (int a = 0; a < 3; ++a)
            g.grad[a] = {r[1 + 3 * a], r[2 + 3 * a], r[3 + 3 * a]};
    }
    return g;
}

// Applies rule `rule` of definition `def` to the charge q and rows (the target's layout), with
// its correction energy into ct and correction force into frc. Every row follows the chain rule:
// rules 3 and 4 scale the rows of earlier definitions too, and rule 5 replaces them.
void apply_rule(int rule, std::size_t def, const Target& t, double& q, V3* rows, double fval,
                const Geometry_atoms& g, double* frc, double& ct, std::vector<V3>& old_rows) {
    const Info_row& d = cr_info[def];
    const double e1 = cr_cect[def][0], e2 = cr_cect[def][1];
    // The value before the rule is needed after q has changed, both for the product and quotient
    // derivatives and for the correction energy.
    const double q0 = q;
    old_rows.assign(rows, rows + t.nrow);
    std::array<int, 3> local{};
    // Turns the 1-based row number into an offset within this target's rows. Every geometry atom
    // must be among the target's row atoms: a lookup result of 0 would give a negative offset.
    for (int a = 0; a < g.n; ++a)
        local[a] = cr_get_dcdr_index_j(t.slot, g.atom[a]) - t.first_row;
    const auto each_geom = [&](auto fn) {
        for (int a = 0; a < g.n; ++a)
            for (int c = 0; c < 3; ++c)
                fn(rows[local[a]][c], g.grad[a][c]);
    };
    switch (rule) {
    case 1:
        q = q0 + cr_k * fval;
        each_geom([](double& r, double gr) { r += cr_k * gr; });
        break;
    case 2:
        q = q0 - cr_k * fval;
        each_geom([](double& r, double gr) { r -= cr_k * gr; });
        break;
    case 3:
        // Product rule: all rows are scaled first, then the geometry atoms gain q0 times the curve
        // gradient. With q0 = 2, f = 0.5, a row entry of 4 and a gradient of 3, q becomes 1 and
        // the entry 4 * 0.5 + 2 * 3 = 8.
        q = fval * q0;
        for (int i = 0; i < t.nrow; ++i)
            for (double& r : rows[i])
                r *= fval;
        each_geom([&](double& r, double gr) { r += q0 * gr; });
        break;
    case 4:
        if (fval == 0.0)
            stop_def(def, "divides its target charge by a zero curve value (rule 4)");
        // Quotient rule. With q0 = 2, f = 0.5, a row entry of 4 and a gradient of 3, q becomes 4
        // and the entry 4 / 0.5 - 2 * 3 / 0.25 = -16.
        q = q0 / fval;
        for (int i = 0; i < t.nrow; ++i)
            for (double& r : rows[i])
                r /= fval;
        each_geom([&](double& r, double gr) { r -= q0 * gr / (fval * fval); });
        break;
    case 5:
        q = cr_k * fval;
        // The old charge is discarded, so its derivatives must go too. each_geom touches the
        // geometry atoms alone and would leave stale values in the other rows.
        for (int i = 0; i < t.nrow; ++i)
            rows[i] = {0, 0, 0};
        each_geom([](double& r, double gr) { r = cr_k * gr; });
        break;
    default:
        fatal_line(" CRGRELOC: unknown cr_type" + i8(rule));
    }
    if (e1 == 0.0 && e2 == 0.0)
        return;
    const auto add_force = [&](std::int32_t atom, const V3& v, double s) {
        double* fa = frc + 3 * static_cast<std::size_t>(atom - 1);
        for (int c = 0; c < 3; ++c)
            fa[c] += s * v[c];
    };
    const auto row_atom = [&](int i) {
        return cr_dcdr_j[static_cast<std::size_t>(t.first_row - 1 + i)];
    };
    // For distance curves under rules 1 and 2 the energy is e1 * |f|^e2, and s is its derivative
    // with respect to f. With e1 = 3, e2 = 2 and f = -0.5 the energy is 0.75 and s is -3. Angle
    // definitions with these rules take the last branch instead.
    if (d[3] == 0 && (rule == 1 || rule == 2)) {
        // A zero curve value adds neither energy nor force; returning here also keeps pow from
        // raising 0 to a negative power.
        if (fval == 0.0)
            return;
        const double af = std::abs(fval);
        const double s = e1 * e2 * std::pow(af, e2 - 1.0) * (fval > 0 ? 1.0 : -1.0);
        ct += e1 * std::pow(af, e2);
        // The force is minus the energy gradient. grad[0] equals -grad[1], so the first atom gets
        // +s * grad[1] and the second the opposite.
        add_force(g.atom[0], g.grad[1], s);
        add_force(g.atom[1], g.grad[1], -s);
    } else if (d[3] == 0 && rule == 5) {
        // The energy depends on how far the curve value lies from the charge being replaced, with
        // that charge divided by K to match the curve's units.
        const double delta = fval - q0 * cr_kinv;
        // With a zero exponent the energy is the constant e1 and exerts no force.
        if (e2 == 0.0) {
            ct += e1;
            return;
        }
        const double e = e1 * std::pow(delta, e2);
        const double s = e1 * e2 * std::pow(delta, e2 - 1.0);
        // A negative difference with a fractional exponent gives NaN, and a zero difference with
        // an exponent below 1 makes the derivative infinite. Stopping here keeps such values out
        // of the energy and forces.
        if (!std::isfinite(e) || !std::isfinite(s))
            stop_def(def, "has a correction energy that is not finite (rule 5 with cect(2) = " +
                              std::to_string(e2) + " at a curve difference of " +
                              std::to_string(delta) + ")");
        ct += e;
        // dDelta/dx: the curve gradient at the geometry atoms less the old rows over K.
        for (int i = 0; i < t.nrow; ++i)
            add_force(row_atom(i), old_rows[static_cast<std::size_t>(i)], s * cr_kinv);
        for (int a = 0; a < g.n; ++a)
            add_force(g.atom[a], g.grad[a], -s);
    } else {
        // The remaining cases use a polynomial in the charge change. With e1 = 1, e2 = 2 and dq =
        // 0.5 the energy is 0.5 + 0.5 = 1 and s is -(1 + 2) = -3. The gradient of dq is the new
        // rows less the old ones, so every row atom can receive force.
        const double dq = q - q0;
        ct += e1 * dq + e2 * dq * dq;
        const double s = -(e1 + 2.0 * e2 * dq);
        for (int i = 0; i < t.nrow; ++i) {
            const V3& o = old_rows[static_cast<std::size_t>(i)];
            add_force(row_atom(i), {rows[i][0] - o[0], rows[i][1] - o[1], rows[i][2] - o[2]}, s);
        }
    }
}

// Folds a held charge h and its rows hr into the target's q and rows. Types 1 to 4 add, subtract,
// multiply and divide, mirroring rules 1 to 4 but with a derivative for every row instead of just
// the geometry atoms. No correction energy arises here.
void combine(int ctype, std::size_t def, const Target& t, double& q, V3* rows, double h,
             const std::vector<V3>& hr) {
    switch (ctype) {
    case 1:
    case 2: {
        const double s = ctype == 1 ? 1.0 : -1.0;
        q += s * h;
        for (int i = 0; i < t.nrow; ++i)
            for (int c = 0; c < 3; ++c)
                rows[i][c] += s * hr[static_cast<std::size_t>(i)][c];
        break;
    }
    case 3:
        // The rows need the old q, so they are updated before q is multiplied. With q = 2, h =
        // 0.5, a row entry of 4 and a held entry of 3, the result is 0.5 * 4 + 2 * 3 = 8.
        for (int i = 0; i < t.nrow; ++i)
            for (int c = 0; c < 3; ++c)
                rows[i][c] = h * rows[i][c] + q * hr[static_cast<std::size_t>(i)][c];
        q *= h;
        break;
    case 4: {
        if (h == 0.0)
            stop_def(def, "closes a held charge of zero into a quotient (combine type 4)");
        const double qh = q / h;
        for (int i = 0; i < t.nrow; ++i)
            for (int c = 0; c < 3; ++c)
                rows[i][c] = (rows[i][c] - qh * hr[static_cast<std::size_t>(i)][c]) / h;
        q = qh;
        break;
    }
    // Reached when a group was opened by a definition of type 10 or higher, as ctype is that type
    // less 5.
    default:
        fatal_line(" CRGRELOC: unknown cr_type" + i8(ctype));
    }
}

} // namespace

// Law of cosines for the angle opposite r13. Sides 3, 4 and 5 give (9 + 16 - 25) / 24 = 0, a right
// angle. r12 and r23 must not be zero.
double cr_calc_angle(double r12, double r23, double r13) {
    return (r12 * r12 + r23 * r23 - r13 * r13) / (2.0 * r12 * r23);
}

// Rounding in cr_calc_angle can push the cosine of a straight or folded triple just past 1 or -1,
// where std::acos would return NaN. Such values are clamped to the nearest end, 0 or pi.
double cr_acos(double c) {
    if (c > 1.0)
        return 0.0;
    if (c < -1.0)
        return std::numbers::pi;
    return std::acos(c);
}

// Returns a squared length, so callers take the root themselves. d and translation describe the
// same image, which lets translated rebuild d later from the stored translation alone.
double cr_measure_min_distance(const double* xi, const double* xj, V3& d, std::int32_t* translation,
                               double p) {
    // Without a box the plain difference is the geometry.
    if (p <= 0.0) {
        d = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
        translation[0] = translation[1] = translation[2] = 0;
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    const auto& uc = ewald::unitcell.ucell;
    const auto& rc = ewald::unitcell.recip;
    const V3 d0{xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
    std::array<int, 3> k{};
    // The reciprocal vectors turn the difference into cell fractions, and the search tries one
    // cell either side of the floor. A fraction of 0.8 gives k = 0 and tries -1, 0 and 1;
    // translation 1 leaves -0.2. floor is needed for negatives: -0.3 must give -1, while a bare
    // cast would give 0.
    for (int c = 0; c < 3; ++c)
        k[c] = static_cast<int>(
            std::floor(d0[0] * rc[3 * c] + d0[1] * rc[3 * c + 1] + d0[2] * rc[3 * c + 2]));
    double best = 4.000999927520752 * p;
    for (int t1 = k[0] - 1; t1 <= k[0] + 1; ++t1)
        for (int t2 = k[1] - 1; t2 <= k[1] + 1; ++t2)
            for (int t3 = k[2] - 1; t3 <= k[2] + 1; ++t3) {
                V3 v;
                for (int c = 0; c < 3; ++c)
                    v[c] = d0[c] - (t1 * uc[c] + t2 * uc[3 + c] + t3 * uc[6 + c]);
                const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                if (r2 < best) {
                    best = r2;
                    d = v;
                    translation[0] = t1;
                    translation[1] = t2;
                    translation[2] = t3;
                }
                if (best < p)
                    return best;
            }
    return best;
}

// Works in two modes. A rebuild measures every listed pair and stores its translation, reference
// distance and whether it is near enough to evaluate. Other calls recompute only the pairs marked
// for evaluation, using the stored translations.
void cr_fill_geom(const double* x, std::vector<Dist_rec>& rec, std::int32_t natom) {
    (void)natom;
    const double p = search_bound();
    const auto pair_atoms = [](auto fn) {
        for (const auto& i : cr_info_i) {
            fn(i[0]);
            for (std::int32_t j = i[1]; j <= i[2]; ++j)
                fn(cr_info_j[static_cast<std::size_t>(j - 1)][0]);
        }
    };
    if (cr_update_pair == 0 && moved_past_half_skin(x, cr_x_pair.data(), pair_atoms))
        cr_update_pair = 1;
    // Fixed before the loop because cr_update_pair changes inside it: the first near pair clears
    // it, yet the remaining pairs must still be rebuilt.
    const bool rebuild = cr_update_pair == 1;
    for (const auto& i : cr_info_i) {
        const double* xa = at(x, i[0]);
        for (std::int32_t jr = i[1]; jr <= i[2]; ++jr) {
            const auto j = static_cast<std::size_t>(jr - 1);
            const double* xb = at(x, cr_info_j[j][0]);
            auto& tran = cr_tranunit[j];
            V3 d{};
            if (rebuild) {
                const double r2 = cr_measure_min_distance(xa, xb, d, tran.data(), p);
                // The limit includes the skin, so pairs slightly beyond the cutoff are kept and
                // can move into range before the next rebuild. cr_calc_charge applies crcut
                // itself.
                if (r2 < crcut_skin2) {
                    cr_pair_eval[j] = 1;
                    cr_pair_distance[j] = std::sqrt(r2);
                    fill_pair_records(j, cr_pair_distance[j], d, rec);
                    // Cleared only once a pair is found in range. If none is, the request stands,
                    // and the next call rebuilds again.
                    cr_update_pair = 0;
                } else {
                    cr_pair_eval[j] = 0;
                    cr_pair_distance[j] = 0;
                }
                continue;
            }
            // The record keeps the zeros set by cr_reassign_charge, and cr_calc_charge takes a
            // zero distance as nothing to evaluate.
            if (cr_pair_eval[j] == 0)
                continue;
            d = translated(xa, xb, tran.data());
            double r = norm(d);
            // A jump larger than the whole skin suggests that the stored translation no longer
            // fits, for example after an atom was wrapped into the box. The image is searched anew
            // and its translation stored.
            if (std::abs(cr_pair_distance[j] - r) > crskin)
                r = std::sqrt(cr_measure_min_distance(xa, xb, d, tran.data(), p));
            // Requests a rebuild for the next call; this call has already settled on its mode.
            if (std::abs(cr_pair_distance[j] - r) > half_crskin)
                cr_update_pair = 1;
            fill_pair_records(j, r, d, rec);
        }
    }
    // The reference positions must belong to the stored list, so they are replaced only when a
    // rebuild has completed with at least one pair in range.
    if (rebuild && cr_update_pair == 0)
        std::copy(x, x + cr_x_pair.size(), cr_x_pair.begin());
}

// The three-atom counterpart of cr_fill_geom, with its own update flag, reference positions and
// distances. Each triple stores three translations, nine integers in all, one set of three per
// side.
void cr_fill_geom3(const double* x, std::vector<Angle_rec>& rec, std::int32_t natom) {
    (void)natom;
    const double p = search_bound();
    const auto triple_atoms = [](auto fn) {
        for (const auto& i : cr_info3_i)
            for (std::int32_t j = i[1]; j <= i[2]; ++j) {
                const auto& jr = cr_info3_j[static_cast<std::size_t>(j - 1)];
                for (std::int32_t k = jr[1]; k <= jr[2]; ++k) {
                    fn(i[0]);
                    fn(jr[0]);
                    fn(cr_info3_k[static_cast<std::size_t>(k - 1)][0]);
                }
            }
    };
    if (cr_update_tb == 0 && moved_past_half_skin(x, cr_x_tb.data(), triple_atoms))
        cr_update_tb = 1;
    const bool rebuild = cr_update_tb == 1;
    for (const auto& i : cr_info3_i)
        for (std::int32_t jn = i[1]; jn <= i[2]; ++jn) {
            const auto& jr = cr_info3_j[static_cast<std::size_t>(jn - 1)];
            for (std::int32_t kn = jr[1]; kn <= jr[2]; ++kn) {
                const auto k = static_cast<std::size_t>(kn - 1);
                const std::array<const double*, 3> xs{at(x, i[0]), at(x, jr[0]),
                                                      at(x, cr_info3_k[k][0])};
                // Vectors 1->2, 2->3, 1->3.
                const std::array<std::array<int, 2>, 3> ends{{{0, 1}, {1, 2}, {0, 2}}};
                auto& tran = cr_tb_tranunit[k];
                auto& ref = cr_tb_distance[k];
                std::array<V3, 3> d{};
                V3 r{};
                if (rebuild) {
                    // A triple is evaluated only if all three sides are within the cutoff plus
                    // skin.
                    bool in = true;
                    for (int v = 0; v < 3; ++v) {
                        const double r2 = cr_measure_min_distance(xs[ends[v][0]], xs[ends[v][1]],
                                                                  d[v], tran.data() + 3 * v, p);
                        r[v] = std::sqrt(r2);
                        in = in && r2 < crcut_skin2;
                    }
                    if (in) {
                        cr_tb_eval[k] = 1;
                        ref = r;
                        fill_triple_records(k, d, r, rec);
                        cr_update_tb = 0;
                    } else {
                        cr_tb_eval[k] = 0;
                        ref = {0, 0, 0};
                    }
                    continue;
                }
                if (cr_tb_eval[k] == 0)
                    continue;
                for (int v = 0; v < 3; ++v) {
                    const double* xa = xs[ends[v][0]];
                    const double* xb = xs[ends[v][1]];
                    d[v] = translated(xa, xb, tran.data() + 3 * v);
                    r[v] = norm(d[v]);
                    if (std::abs(ref[v] - r[v]) > crskin) {
                        r[v] = std::sqrt(
                            cr_measure_min_distance(xa, xb, d[v], tran.data() + 3 * v, p));
                        // The 1->2 reference is left alone so that the next test still compares
                        // against the distance from the last rebuild. The other two sides take no
                        // part in that test and simply adopt the new length.
                        if (v > 0)
                            ref[v] = r[v];
                    }
                    if (v == 0 && std::abs(ref[0] - r[0]) > half_crskin)
                        cr_update_tb = 1;
                }
                fill_triple_records(k, d, r, rec);
            }
        }
    if (rebuild && cr_update_tb == 0)
        std::copy(x, x + cr_x_tb.size(), cr_x_tb.begin());
}

// Evaluates a piecewise cubic over rows first to last of cr_cub, counted from 1 and inclusive; at
// least two rows are needed. The third result is 0 inside the table, 1 below it and 2 above it.
Spline_value cr_cspline(double x, std::int32_t first, std::int32_t last) {
    const auto row = [](std::int32_t i) -> const std::array<double, 5>& {
        return cr_cub[static_cast<std::size_t>(i - 1)];
    };
    // A row holds the knot position, then the value and its first three derivatives there, summed
    // as a Taylor series in nested form. With 1, 2, 4, 6 and h = 1 the value is 1 + 2 + 2 + 1 = 6
    // and the slope 2 + 4 + 3 = 9.
    const auto poly = [&](std::int32_t i, double h) {
        const auto& c = row(i);
        return Spline_value{c[1] + h * (c[2] + h * (c[3] + h * c[4] / 3.0) / 2.0),
                            c[2] + h * (c[3] + h * c[4] / 2.0), 0};
    };
    // Outside the table the curve continues as a straight line with the slope at the end knot, so
    // value and slope stay continuous.
    if (x < row(first)[0]) {
        const auto& c = row(first);
        return {c[1] + (x - c[0]) * c[2], c[2], 1};
    }
    if (x > row(last)[0]) {
        // The last interval belongs to row last - 1, so its cubic evaluated at the final knot
        // supplies the end value and slope.
        const Spline_value e = poly(last - 1, row(last)[0] - row(last - 1)[0]);
        return {e.f + (x - row(last)[0]) * e.df, e.df, 2};
    }
    std::int32_t i = first;
    // Stops at last - 1 at the latest. A value exactly on an inner knot stays in the interval
    // below it: with knots 0, 1, 2 and x = 1 the first row is used with h = 1.
    while (i + 1 < last && row(i + 1)[0] < x)
        ++i;
    return poly(i, x - row(i)[0]);
}

// Overwrites each pair record in place: distance and vector become curve value and gradient at the
// second atom. It must therefore run once per fill, and each pair definition needs a slot of its
// own.
void cr_calc_charge(std::vector<Dist_rec>& rec, std::vector<std::int32_t>& flags) {
    for (const auto& d : cr_info) {
        if (d[3] != 0)
            continue;
        const auto s = static_cast<std::size_t>(d[7] - 1);
        auto& r = rec[s];
        if (r[0] == 0.0 || r[0] >= crcut) {
            flags[s] = 0;
            continue;
        }
        flags[s] = 1;
        const Spline_value v = cr_cspline(r[0], d[5], d[6]);
        // Dividing by the distance makes the vector a unit vector. For r = 2, vector (2, 0, 0) and
        // slope 3, k is 1.5 and the gradient (3, 0, 0).
        const double k = v.df / r[0];
        r = {v.f, r[1] * k, r[2] * k, r[3] * k};
    }
}

// Does for angle records what cr_calc_charge does for pairs, with the curve taken over the angle
// in radians. The cutoff test here looks at the 1->2 distance.
void cr_calc_charge3(std::vector<Angle_rec>& rec, std::vector<std::int32_t>& flags) {
    for (const auto& d : cr_info) {
        if (d[3] == 0)
            continue;
        const auto s = static_cast<std::size_t>(d[7] - 1);
        auto& r = rec[s];
        const double r12 = r[1], r23 = r[5];
        if (r12 == 0.0 || r12 >= crcut) {
            flags[s] = 0;
            continue;
        }
        flags[s] = 1;
        const double cs = r[0];
        const double theta = cr_acos(cs);
        const Spline_value v = cr_cspline(theta, d[5], d[6]);
        // sin from cos, so that a straight angle gives exactly 0.
        const double sn = std::sqrt(std::max(0.0, 1.0 - std::min(1.0, cs * cs)));
        // At a sine of exactly 0 the factor 1/sin has no finite value, so a large fixed one takes
        // its place and the gradient does not become infinite or NaN through this division.
        const double m = sn == 0.0 ? 1.0e10 * v.df : v.df / sn;
        // c, dd and e are the derivatives of the curve value with respect to the 1->3, 1->2 and
        // 2->3 lengths, each divided by that length so it can multiply the raw vector. They follow
        // from differentiating the law of cosines. For a right angle with unit sides and slope 1
        // they are 1, -1 and -1.
        const double c = m / (r12 * r23);
        const double dd = -m * (1.0 / r23 - cs / r12) / r12;
        const double e = -m * (1.0 / r12 - cs / r23) / r23;
        const V3 d12{r[2], r[3], r[4]}, d23{r[6], r[7], r[8]}, d13{r[10], r[11], r[12]};
        Angle_rec o{};
        o[0] = v.f;
        for (int k = 0; k < 3; ++k) {
            // Gradients for atoms 1, 2 and 3 in turn. Each term appears once with either sign, so
            // the three sum to zero and moving the whole triple changes nothing.
            o[1 + k] = -c * d13[k] - dd * d12[k];
            o[4 + k] = dd * d12[k] - e * d23[k];
            o[7 + k] = c * d13[k] + e * d23[k];
            o[10 + k] = d13[k];
        }
        r = o;
    }
}

// Returns the 1-based position in cr_dcdr_j, or 0 if the atom has no row. The atoms of a slot must
// be in ascending order, because the scan gives up at the first larger one: looking for 5 in 3, 7,
// 9 ends at 7.
std::int32_t cr_get_dcdr_index_j(std::int32_t slot, std::int32_t atom) {
    const auto& range = cr_dcdr_i[static_cast<std::size_t>(slot - 1)];
    for (std::int32_t i = range[0]; i <= range[1]; ++i) {
        const std::int32_t a = cr_dcdr_j[static_cast<std::size_t>(i - 1)];
        if (a == atom)
            return i;
        if (a > atom)
            break;
    }
    return 0;
}

// Starts a new evaluation: the charge array is overwritten, rows and factors are reset, and f
// receives only the correction forces. Factors must therefore be added with cr_add_dcdr_factor
// after this call and before cr_calc_force and cr_calc_virial.
void cr_reassign_charge(const double* x, double* f, double& ct, double* charge,
                        std::int32_t natom) {
    ct = 0;
    std::fill(cr_dcdr_fac.begin(), cr_dcdr_fac.end(), 0.0);
    // Static so that the buffers keep their capacity between calls; concurrent calls would share
    // and corrupt them.
    static std::vector<Dist_rec> drec;
    static std::vector<Angle_rec> arec;
    static std::vector<std::int32_t> dflag, aflag;
    static std::vector<V3> held, old_rows;
    drec.assign(static_cast<std::size_t>(cr_max_geom), {});
    arec.assign(static_cast<std::size_t>(cr_max_geom3), {});
    dflag.assign(drec.size(), 0);
    aflag.assign(arec.size(), 0);
    cr_fill_geom(x, drec, natom);
    cr_calc_charge(drec, dflag);
    cr_fill_geom3(x, arec, natom);
    cr_calc_charge3(arec, aflag);
    // Every update starts from the reference charges, so changes do not build up from one step to
    // the next.
    std::copy(cr_charge.begin(), cr_charge.end(), charge);
    std::fill(cr_dcdr.begin(), cr_dcdr.end(), V3{0, 0, 0});
    cr_ct_force.assign(cr_dcdr.size(), V3{0, 0, 0});
    // A target's correction forces land on its row atoms: their change over the target.
    const auto row_forces = [&](const Target& t, double sign) {
        for (std::int32_t i = 0; i < t.nrow; ++i) {
            const auto row = static_cast<std::size_t>(t.first_row - 1 + i);
            const double* fa = f + 3 * static_cast<std::size_t>(cr_dcdr_j[row] - 1);
            for (int c = 0; c < 3; ++c)
                cr_ct_force[row][c] += sign * fa[c];
        }
    };

    for (std::size_t k = 0; k < cr_order.size(); ++k) {
        const std::int32_t atom = cr_order[k][0];
        Target t;
        t.slot = static_cast<std::int32_t>(k) + 1;
        t.first_row = cr_dcdr_i[k][0];
        t.nrow = cr_dcdr_i[k][1] - cr_dcdr_i[k][0] + 1;
        V3* rows = cr_dcdr.data() + (t.first_row - 1);
        // Subtracting the force before the rules and adding it after them leaves just this
        // target's share. A component going from 5 to 7 records -5 + 7 = 2, which cr_calc_virial
        // uses later.
        row_forces(t, -1.0);
        double q = charge[atom - 1];
        bool open = false, any = false;
        int ctype = 0;
        double h = 0;
        std::size_t last_def = 0;
        // Definitions form a linked chain: column 8 holds the 1-based number of the next one, and
        // 0 ends it. The order matters, since rules 3 to 5 act on the result of those before.
        for (std::int32_t dn = cr_order[k][1]; dn != 0;
             dn = cr_info[static_cast<std::size_t>(dn - 1)][8]) {
            const auto def = static_cast<std::size_t>(dn - 1);
            const Info_row& d = cr_info[def];
            const std::int32_t flag = d[3] == 0 ? dflag[static_cast<std::size_t>(d[7] - 1)]
                                                : aflag[static_cast<std::size_t>(d[7] - 1)];
            if (flag == 0)
                continue;
            any = true;
            last_def = def;
            double fval = 0;
            const Geometry_atoms g = geometry_of(d, drec, arec, fval);
            const int type = d[4];
            if (type <= 5) {
                if (!open) {
                    apply_rule(type, def, t, q, rows, fval, g, f, ct, old_rows);
                } else {
                    // A plain type while a group is open is the group's last member: it acts on
                    // the held charge, which is then combined into q. Types 8, 6, 2 with curve
                    // values f1, f2, f3 multiply q by K * (f1 + f2 - f3).
                    apply_rule(type, def, t, h, held.data(), fval, g, f, ct, old_rows);
                    combine(ctype, def, t, q, rows, h, held);
                    open = false;
                }
            } else if (!open) {
                // A type above 5 opens a group. Its number less 5 is kept as the way to combine at
                // the end, and rule 5 starts the held charge from its curve value.
                open = true;
                ctype = type - 5;
                h = 0;
                held.assign(static_cast<std::size_t>(t.nrow), V3{0, 0, 0});
                apply_rule(5, def, t, h, held.data(), fval, g, f, ct, old_rows);
            } else {
                apply_rule(type - 5, def, t, h, held.data(), fval, g, f, ct, old_rows);
            }
        }
        // The closing definition may be out of range and skipped, or the chain may have none, so a
        // group still open is combined here.
        if (open)
            combine(ctype, last_def, t, q, rows, h, held);
        row_forces(t, 1.0);
        charge[atom - 1] = q;
        cr_upcharge[k] = any ? 1 : 0;
    }
}

// Accumulates the energy derivative with respect to an atom's charge. Atoms with slot 0 have no
// derivative rows and are ignored, so callers may pass any valid atom.
void cr_add_dcdr_factor(int atom, double value) {
    const std::int32_t slot = cr_dcdr_tbl[static_cast<std::size_t>(atom - 1)];
    if (slot != 0)
        cr_dcdr_fac[static_cast<std::size_t>(slot - 1)] += value;
}

// Force is minus dE/dq times dq/dx. With a factor of 2 and a row entry of 0.5, that force
// component drops by 1.
void cr_calc_force(double* f) {
    for (std::size_t k = 0; k < cr_dcdr_i.size(); ++k) {
        const double fac = cr_dcdr_fac[k];
        if (fac == 0.0)
            continue;
        for (std::int32_t i = cr_dcdr_i[k][0]; i <= cr_dcdr_i[k][1]; ++i) {
            const V3& row = cr_dcdr[static_cast<std::size_t>(i - 1)];
            double* fa =
                f + 3 * static_cast<std::size_t>(cr_dcdr_j[static_cast<std::size_t>(i - 1)] - 1);
            for (int c = 0; c < 3; ++c)
                fa[c] -= fac * row[c];
        }
    }
}

// Adds to vir without clearing it. Factors of zero are not skipped, unlike in cr_calc_force,
// because a row may still carry a correction force.
void cr_calc_virial(const double* x, const double* relative, double* vir) {
    const double p = search_bound();
    for (std::size_t k = 0; k < cr_order.size() && k < cr_dcdr_i.size(); ++k) {
        const std::int32_t target = cr_order[k][0];
        const double* xt = x + 3 * static_cast<std::size_t>(target - 1);
        const double fac = cr_dcdr_fac[k];
        for (std::int32_t i = cr_dcdr_i[k][0]; i <= cr_dcdr_i[k][1]; ++i) {
            const auto row = static_cast<std::size_t>(i - 1);
            const std::int32_t atom = cr_dcdr_j[row];
            // The target's own row has zero separation from itself and would add nothing.
            if (atom == target)
                continue;
            V3 d{};
            std::int32_t translation[3];
            cr_measure_min_distance(xt, x + 3 * static_cast<std::size_t>(atom - 1), d, translation,
                                    p);
            // Replaces each position by position less its relative vector, so d becomes the
            // separation of those shifted points; a null pointer keeps plain atom separations.
            if (relative != nullptr)
                for (int c = 0; c < 3; ++c)
                    d[c] -= relative[3 * static_cast<std::size_t>(atom - 1) + c] -
                            relative[3 * static_cast<std::size_t>(target - 1) + c];
            V3 fa{};
            for (int c = 0; c < 3; ++c)
                fa[c] = cr_ct_force[row][c] - fac * cr_dcdr[row][c];
            // vir is a 3 by 3 matrix with the separation index running fastest.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    vir[a + 3 * b] -= d[a] * fa[b];
        }
    }
}

void cr_print_charge(const double* charge, std::int32_t step) {
    units::write_line(out, " CRGRELOC: Modified Atomic Charges for Step: " + i8(step));
    units::write_line(out, "  ATOM  CHARGE");
    for (std::size_t k = 0; k < cr_order.size(); ++k) {
        // Lists just the targets for which the last cr_reassign_charge evaluated at least one
        // definition.
        if (cr_upcharge[k] == 0)
            continue;
        const std::int32_t atom = cr_order[k][0];
        char b[48];
        // Multiplying by cr_kinv undoes the factor K carried by the stored charges.
        std::snprintf(b, sizeof b, " %5d %7.4f", atom, charge[atom - 1] * cr_kinv);
        units::write_line(out, b);
    }
    units::write_line(out, " -------------");
}

} // namespace kestro::crg_reloc
