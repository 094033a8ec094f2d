/*
 * Sums the interaction between point charges and a regular grid through a tree of boxes of grid
 * points, either as potentials of the charges at the points or as forces on the charges from grid
 * values. A box far enough from a charge is handled by a Taylor expansion about its centre, with
 * factors from Coefficients, and a near leaf point by point. For potentials the charges pile up
 * coefficients in the boxes, and one closing pass turns these into grid values; for forces the
 * boxes hold moments of the grid values. The expansions carry the sign of -q/r, and each entry
 * function builds its own Tree.
 */
#include "rism/rism3d_tree_cp.h"
#include "rism/rism3d_tree_cp_kernels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "kestro/core/fatal.h"
#include "rism/rism_report.h"
#include "rism/safemem.h"

namespace kestro::treecode_procedures {

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double sqrt2 = 1.4142135623730951;

// One box of grid points; it owns its children and its coefficients.
struct Tnode {
    std::int64_t num_points = 0;
    std::array<double, 3> box_min{}, box_max{}, center{};
    // The radius is half the diagonal, the distance from the centre to a corner: sides 3, 4 and 0
    // give 2.5.
    double radius = 0.0, radius_sq = 0.0, aspect = 0.0, min_side = 0.0;
    // has_ms stays 0 until ms is allocated and zeroed, and ms may be read only once it is 1.
    std::int32_t level = 0, child_count = 0, has_ms = 0;
    // Holds Taylor coefficients summed over charges in a potential run, but moments of the grid
    // values in a force run. Both use the same order of entries, so one Tree must not serve both
    // kinds of run.
    safemem::Tracked1<double> ms;
    std::array<std::unique_ptr<Tnode>, 8> child;
    std::array<std::int32_t, 3> dims{}, low_index{}, high_index{};
};

// Both ends are inclusive: a single point has lo equal to hi, and hi below lo on one axis is
// enough to make the box empty.
struct Index_box {
    std::array<std::int32_t, 3> lo{}, hi{};
    bool empty() const { return hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]; }
};

// Recurrence tables and the coefficient cubes a, b over -2..nmax on each axis; entries with a
// negative index stay 0.
class Coefficients {
public:
    // The side nmax + 3 leaves room for the indices -2 and -1, so a recurrence can step back twice
    // on an axis without a bounds test and reads 0 there. The factors start at 1 because compute
    // sets order 0 directly.
    explicit Coefficients(std::int32_t nmax)
        : nmax_(nmax), l_(nmax + 3), cf1_(nmax + 1), cf2_(nmax + 1), cf3_(nmax + 1),
          a_(static_cast<std::size_t>(l_) * l_ * l_, 0.0), b_(a_.size(), 0.0),
          g_(3 * static_cast<std::size_t>(nmax + 1)) {
        for (std::int32_t k = 1; k <= nmax; ++k) {
            cf1_[k] = 1.0 / k;
            cf2_[k] = 1.0 - 0.5 * (1.0 / k);
            cf3_[k] = 1.0 - 1.0 / k;
        }
    }

    // k1 runs fastest. With nmax 2 the side is 5, so (0, 0, 0) lies at 2 + 5 * (2 + 5 * 2) = 62,
    // and one step in k2 adds 5.
    std::int32_t index(std::int32_t k1, std::int32_t k2, std::int32_t k3) const {
        return (k1 + 2) + l_ * ((k2 + 2) + l_ * (k3 + 2));
    }
    double a(std::int32_t k1, std::int32_t k2, std::int32_t k3) const {
        return a_[static_cast<std::size_t>(index(k1, k2, k3))];
    }
    const double* a_data() const { return a_.data(); }

    // Fills a with the Taylor coefficients, in powers of s, of minus the kernel at t - s, where t
    // runs from the box centre to the charge. t must not be zero, since every case divides by r;
    // the acceptance tests in Tree ensure that for their calls.
    void compute(const Kernel_params& kp, const std::array<double, 3>& t) {
        const double r2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
        const double r = std::sqrt(r2);
        const std::int32_t s1 = 1, s2 = l_, s3 = l_ * l_;
        const std::array<std::int32_t, 3> step{s1, s2, s3};
        double* a = a_.data();
        double* b = b_.data();
        // Coulomb part of every recurrence: sum_i [cf2(n) 2 t_i a(k - e_i) - cf3(n) a(k - 2 e_i)].
        const auto coulomb_part = [&](std::int32_t at, std::int32_t n) {
            double s = 0.0;
            for (int i = 0; i < 3; ++i)
                s += cf2_[n] * 2.0 * t[i] * a[at - step[i]] - cf3_[n] * a[at - 2 * step[i]];
            return s;
        };
        // Visits the index triples whose sum is n. Orders have to be taken upwards, because order
        // n reads orders n - 1 and n - 2; these were written earlier in the same call, so the
        // tables need no clearing between calls.
        const auto each_of_order = [&](std::int32_t n, auto&& f) {
            for (std::int32_t k3 = 0; k3 <= n; ++k3)
                for (std::int32_t k2 = 0; k2 <= n - k3; ++k2) {
                    const std::int32_t k1 = n - k3 - k2;
                    f(index(k1, k2, k3), k1, k2, k3);
                }
        };
        switch (kp.kernel) {
        case coulomb:
            // For t = (2, 0, 0) this is -0.5, and order 1 then gives a(1, 0, 0) = 0.5 * 2 * 2 *
            // (-0.5) / 4 = -0.25, the slope -t/r^3 of -1/|t - s| at s = 0.
            a[index(0, 0, 0)] = -1.0 / r;
            for (std::int32_t n = 1; n <= nmax_; ++n)
                each_of_order(n, [&](std::int32_t at, std::int32_t, std::int32_t, std::int32_t) {
                    a[at] = coulomb_part(at, n) / r2;
                });
            break;
        case dcf: {
            // b: the expansion of -(eta / sqrt pi) exp(-|t - s|^2 / eta^2), a product of one
            // Hermite-like series per axis.
            const double eta = kp.smear, e2 = 2.0 / (eta * eta);
            const double b0 = -(eta / sqrt_pi) * std::exp(-r2 / (eta * eta));
            for (int i = 0; i < 3; ++i) {
                double* g = &g_[static_cast<std::size_t>(i) * (nmax_ + 1)];
                // The part of the Gaussian that does not depend on s is already in b0 for the
                // three axes together, so each series starts at 1.
                g[0] = 1.0;
                // With nmax 0 each axis has a single slot, and g[1] on the last axis would fall
                // past the end of the table.
                if (nmax_ >= 1)
                    g[1] = e2 * t[i];
                for (std::int32_t m = 2; m <= nmax_; ++m)
                    g[m] = cf1_[m] * e2 * (t[i] * g[m - 1] - g[m - 2]);
            }
            const double* gx = g_.data();
            const double* gy = gx + (nmax_ + 1);
            const double* gz = gy + (nmax_ + 1);
            a[index(0, 0, 0)] = -std::erf(r / eta) / r;
            for (std::int32_t n = 1; n <= nmax_; ++n)
                each_of_order(
                    n, [&](std::int32_t at, std::int32_t k1, std::int32_t k2, std::int32_t k3) {
                        const double bk = b0 * gx[k1] * gy[k2] * gz[k3];
                        a[at] = (coulomb_part(at, n) - bk) / r2;
                    });
            break;
        }
        case tcf: {
            const double kappa = kp.kappa;
            // Expands -2 exp(-kappa r) / r, which is what -tcf_radial(r) / r tends to at large r,
            // where its first erfc reaches 2 and its second term dies out. It holds only well away
            // from the smeared core, which is why accepted asks for a distance of several smear
            // lengths.
            b[index(0, 0, 0)] = -2.0 * std::exp(-kappa * r);
            a[index(0, 0, 0)] = b[index(0, 0, 0)] / r;
            // a and b feed each other: order n of either needs the two lower orders of the other,
            // so they advance together and cannot be filled in separate loops.
            for (std::int32_t n = 1; n <= nmax_; ++n)
                each_of_order(n, [&](std::int32_t at, std::int32_t, std::int32_t, std::int32_t) {
                    double sb = 0.0;
                    for (int i = 0; i < 3; ++i)
                        sb += t[i] * a[at - step[i]] - a[at - 2 * step[i]];
                    b[at] = cf1_[n] * kappa * sb;
                    double sa = 0.0;
                    for (int i = 0; i < 3; ++i)
                        sa += t[i] * b[at - step[i]] - b[at - 2 * step[i]];
                    a[at] = (cf1_[n] * kappa * sa + coulomb_part(at, n)) / r2;
                });
            break;
        }
        default:
            break;
        }
    }

private:
    std::int32_t nmax_, l_;
    std::vector<double> cf1_, cf2_, cf3_, a_, b_, g_;
};

// The kernel of one unit charge at distance r, with the limits at r = 0 for the smeared ones.
struct Direct_kernel {
    Kernel_params kp;
    double c = 0.0, d = 0.0, limit_dcf = 0.0, limit_tcf = 0.0;

    explicit Direct_kernel(const Kernel_params& p) : kp(p) {
        const double eta = kp.smear;
        // The same shift kappa eta / 2 as in tcf_radial. limit_tcf is the limit of tcf_radial(r) /
        // r at r = 0; like that function it leaves out the factor exp(c * c), which
        // cluster_particle applies at the end.
        c = 0.5 * kp.kappa * eta;
        d = std::exp(c * c);
        limit_dcf = 2.0 / (sqrt_pi * eta);
        limit_tcf = 2.0 * (2.0 / (sqrt_pi * eta) - kp.kappa * d * std::erfc(c)) / d;
    }
};

// A tree over one grid block, meant for a single run of either cluster_particle or forces: the ms
// of its boxes are not cleared between runs, so a second run would start from the first one's
// sums.
class Tree {
public:
    Tree(const Grid_block& grid, const Tree_settings& s, const Kernel_params& kp)
        : p_(s.order), thetasq_(s.theta * s.theta), leaf_size_(s.leaf_size),
          torderflat_((s.order + 1) * (s.order + 2) * (s.order + 3) / 6), kp_(kp), direct_(kp) {
        for (int i = 0; i < 3; ++i) {
            dims_[i] = grid.dims[i];
            min_[i] = grid.bounds[2 * i];
            // The bounds are the positions of the first and last points, so n points span n - 1
            // steps and an axis needs at least two points: 5 points from 0 to 2 are 0.5 apart.
            dd_[i] = (grid.bounds[2 * i + 1] - grid.bounds[2 * i]) / (grid.dims[i] - 1);
        }
        try {
            // One order more than the expansion itself, because node_force takes derivatives and
            // reads coefficients up to p + 1.
            coeff_ = std::make_unique<Coefficients>(p_ + 1);
            // Offsets of the k3 runs of ms: k1 outer, k2 next, k3 innermost.
            run_.assign(static_cast<std::size_t>((p_ + 1) * (p_ + 1)), 0);
            // For p = 1 the order of ms is (0,0,0), (0,0,1), (0,1,0), (1,0,0), and the runs for
            // (k1, k2) = (0,0), (0,1), (1,0) start at 0, 2 and 3. aoff_ gives the place of the
            // same entries in the coefficient cube, where k1 is fastest instead.
            std::int32_t at = 0;
            for (std::int32_t k1 = 0; k1 <= p_; ++k1)
                for (std::int32_t k2 = 0; k2 <= p_ - k1; ++k2) {
                    run_[static_cast<std::size_t>(k1 * (p_ + 1) + k2)] = at;
                    for (std::int32_t k3 = 0; k3 <= p_ - k1 - k2; ++k3)
                        aoff_.push_back(coeff_->index(k1, k2, k3));
                    at += p_ - k1 - k2 + 1;
                }
            c2_.assign(static_cast<std::size_t>((p_ + 1) * (p_ + 1)), 0.0);
            c1_.assign(static_cast<std::size_t>(p_ + 1), 0.0);
            pw_.assign(3 * static_cast<std::size_t>(p_ + 2), 0.0);
        } catch (const std::bad_alloc&) {
            fatal_line(" Error allocating Taylor variables! ");
        }
        Index_box all;
        for (int i = 0; i < 3; ++i) {
            all.lo[i] = 0;
            all.hi[i] = dims_[i] - 1;
        }
        root_ = build(all, 0);
    }

    // Sends each charge down the tree, where it either adds to the coefficients of a box or goes
    // straight into the grid values. values is overwritten and must cover the whole grid;
    // positions holds three numbers per charge.
    void cluster_particle(std::span<const double> positions, std::span<const double> charges,
                          std::span<double> values) {
        std::fill(values.begin(), values.end(), 0.0);
        for (std::size_t j = 0; j < charges.size(); ++j) {
            tarpos_ = {positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]};
            tarposq_ = charges[j];
            // A root with children is not tested as a box itself, so the descent starts one level
            // down; a root that is a leaf is the only box there is.
            if (root_->child_count == 0)
                visit(*root_, values);
            else
                for (std::int32_t c = 0; c < root_->child_count; ++c)
                    visit(*root_->child[c], values);
        }
        // Run once after the last charge: the coefficients are sums over charges, so a box costs
        // one polynomial evaluation however many charges it accepted.
        evaluate(*root_, values);
        if (kp_.kernel == tcf) {
            const double ke = kp_.kappa * kp_.smear;
            // Both the direct rows and the expansions leave out exp((kappa eta)^2 / 4) / (2
            // dielectric), so it is applied here, once, to their sum.
            const double scale = std::exp(ke * ke / 4.0) / (2.0 * kp_.dielectric);
            for (double& v : values)
                v *= scale;
        }
    }

    // node_force returns the sum of v (x - r) / |x - r|^3 over grid points x, with r the charge's
    // position; the factor -q turns this into a push away from grid values of the same sign as the
    // charge.
    void forces(std::span<const double> positions, std::span<const double> charges,
                std::span<const double> values, std::span<double> out) {
        std::fill(out.begin(), out.end(), 0.0);
        for (std::size_t j = 0; j < charges.size(); ++j) {
            tarpos_ = {positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]};
            std::array<double, 3> f{};
            node_force(*root_, values, f);
            for (int i = 0; i < 3; ++i)
                out[3 * j + i] = -charges[j] * f[i];
        }
    }

private:
    // Makes the box and, while it has more than leaf_size_ points, its children. leaf_size_ must
    // be at least 1: a single point cannot be divided and would be passed down unchanged without
    // end.
    std::unique_ptr<Tnode> build(const Index_box& box, std::int32_t level) {
        std::unique_ptr<Tnode> node;
        try {
            node = std::make_unique<Tnode>();
        } catch (const std::bad_alloc&) {
            fatal_line(" Error allocating pointer! ");
        }
        std::array<double, 3> side{};
        node->num_points = 1;
        for (int i = 0; i < 3; ++i) {
            node->low_index[i] = box.lo[i];
            node->high_index[i] = box.hi[i];
            node->dims[i] = box.hi[i] - box.lo[i] + 1;
            node->num_points *= node->dims[i];
            // A box reaches from its first to its last point, so neighbouring boxes are one grid
            // step apart and a box one point thick has side 0 on that axis.
            node->box_min[i] = min_[i] + box.lo[i] * dd_[i];
            node->box_max[i] = min_[i] + box.hi[i] * dd_[i];
            node->center[i] = 0.5 * (node->box_min[i] + node->box_max[i]);
            side[i] = node->box_max[i] - node->box_min[i];
        }
        node->radius_sq = (side[0] * side[0] + side[1] * side[1] + side[2] * side[2]) / 4.0;
        node->radius = std::sqrt(node->radius_sq);
        node->min_side = std::min({side[0], side[1], side[2]});
        const double longest = std::max({side[0], side[1], side[2]});
        node->aspect = node->min_side > 0.0 ? longest / node->min_side : 0.0;
        node->level = level;
        if (node->num_points <= leaf_size_)
            return node;
        // Halve every axis whose side is at least the longest over sqrt 2; an odd count gives the
        // extra point to the upper half.
        std::array<Index_box, 8> parts{};
        std::int32_t count = 1;
        parts[0] = box;
        // Keeps the boxes near to cubes: sides 4, 3 and 2 give a limit of about 2.83, so the first
        // two axes are halved and the third is kept, which makes four children.
        const double crit = longest / sqrt2;
        for (int i = 0; i < 3; ++i) {
            if (side[i] < crit)
                continue;
            // Each halved axis splits the parts made so far and puts the upper halves behind them,
            // so three axes give at most the eight entries of parts.
            for (std::int32_t b = 0; b < count; ++b) {
                Index_box& low = parts[static_cast<std::size_t>(b)];
                Index_box high = low;
                const std::int32_t n = low.hi[i] - low.lo[i] + 1;
                // The upper part has to be set from the old end before low.hi changes. Points 0 to
                // 4 give n = 5, so the upper part starts at 4 - 2 = 2 and the lower one ends at 1.
                high.lo[i] = low.hi[i] - (n - n / 2 - 1);
                low.hi[i] = low.lo[i] + n / 2 - 1;
                parts[static_cast<std::size_t>(count + b)] = high;
            }
            count *= 2;
        }
        for (std::int32_t b = 0; b < count; ++b) {
            const Index_box& part = parts[static_cast<std::size_t>(b)];
            if (part.empty())
                continue;
            node->child[static_cast<std::size_t>(node->child_count++)] = build(part, level + 1);
        }
        return node;
    }

    // Decides whether a box may be expanded for a charge at squared distance d2. The radius must
    // be below theta times the distance: with theta 0.5, a radius of 2 needs more than 4. A box of
    // radius 0 is refused, which leaves single points to the direct sum.
    bool accepted(const Tnode& node, double d2) const {
        if (!(node.radius_sq < thetasq_ * d2) || !(node.radius_sq > 0.0))
            return false;
        const double dist = std::sqrt(d2);
        switch (kp_.kernel) {
        case dcf:
            // Below this point count the expansion has more terms than the box has points, so the
            // charge goes on to the children or the direct sum. Order 3 has 20 terms and asks for
            // 20 points here, but only 5 in the tcf case.
            return dist - node.min_side >= 5.0 * kp_.smear && node.num_points >= torderflat_;
        case tcf:
            return dist - node.min_side >= 5.0 * kp_.smear && 4 * node.num_points >= torderflat_;
        default:
            return true;
        }
    }

    // Handles the current charge for this box and everything under it: expansion if accepted,
    // point by point in a refused leaf, otherwise on to the children. Each grid point is thus
    // reached exactly once per charge.
    void visit(Tnode& node, std::span<double> values) {
        const std::array<double, 3> t{tarpos_[0] - node.center[0], tarpos_[1] - node.center[1],
                                      tarpos_[2] - node.center[2]};
        const double d2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
        if (accepted(node, d2)) {
            coeff_->compute(kp_, t);
            // Storage is made at the first accepted charge, so boxes that accept none carry no
            // coefficients; it is zeroed because charges add to it.
            if (node.has_ms == 0) {
                node.ms = safemem::safemem_realloc_1d_real(node.ms, torderflat_, false);
                std::fill_n(node.ms.data(), torderflat_, 0.0);
                node.has_ms = 1;
            }
            double* ms = node.ms.data();
            const double* a = coeff_->a_data();
            for (std::size_t j = 0; j < aoff_.size(); ++j)
                ms[j] += tarposq_ * a[aoff_[j]];
        } else if (node.child_count == 0) {
            direct(node, values);
        } else {
            for (std::int32_t c = 0; c < node.child_count; ++c)
                visit(*node.child[static_cast<std::size_t>(c)], values);
        }
    }

    // x runs fastest: on a grid 10 wide and 20 deep, (1, 2, 3) is 1 + 10 * (2 + 20 * 3) = 621. The
    // products are 64-bit because a large grid can exceed the 32-bit range.
    std::int64_t flat(std::int32_t i, std::int32_t j, std::int32_t k) const {
        return i +
               static_cast<std::int64_t>(dims_[0]) * (j + static_cast<std::int64_t>(dims_[1]) * k);
    }

    // Calls f once per x row of the box with the flat index of the row's first point; the callback
    // walks the row itself.
    template <class F> void each_row(const Tnode& node, F&& f) const {
        for (std::int32_t k = node.low_index[2]; k <= node.high_index[2]; ++k)
            for (std::int32_t j = node.low_index[1]; j <= node.high_index[1]; ++j)
                f(j, k, flat(node.low_index[0], j, k));
    }

    // Subtracts the current charge's potential at each point of a leaf, matching the negative sign
    // of the expansions, so that evaluate can add to the same values.
    void direct(const Tnode& node, std::span<double> values) const {
        const double q = tarposq_;
        const std::int32_t i0 = node.low_index[0], nx = node.dims[0];
        const double eta = kp_.smear, kappa = kp_.kappa;
        each_row(node, [&](std::int32_t j, std::int32_t k, std::int64_t at) {
            const double dy = min_[1] + j * dd_[1] - tarpos_[1];
            const double dz = min_[2] + k * dd_[2] - tarpos_[2];
            const double dyz2 = dy * dy + dz * dz;
            double* row = values.data() + at;
            switch (kp_.kernel) {
            case coulomb:
                coulomb_row({row, static_cast<std::size_t>(nx)}, min_[0] + i0 * dd_[0] - tarpos_[0],
                            dd_[0], dyz2, q);
                break;
            case dcf:
                for (std::int32_t i = 0; i < nx; ++i) {
                    const double dx = min_[0] + (i0 + i) * dd_[0] - tarpos_[0];
                    const double r = std::sqrt(dx * dx + dyz2);
                    // A grid point can coincide with the charge, where the quotient would be 0/0;
                    // the limit at r = 0 takes its place.
                    row[i] -= r > 0.0 ? q * std::erf(r / eta) / r : q * direct_.limit_dcf;
                }
                break;
            case tcf:
                for (std::int32_t i = 0; i < nx; ++i) {
                    const double dx = min_[0] + (i0 + i) * dd_[0] - tarpos_[0];
                    const double r = std::sqrt(dx * dx + dyz2);
                    row[i] -= r > 0.0 ? q * tcf_radial(r, kappa, eta) / r : q * direct_.limit_tcf;
                }
                break;
            default:
                break;
            }
        });
    }

    // Adds every node's polynomial at its points: the k3 runs folded per plane, k2 per row, k1
    // per point (Horner each time).
    void evaluate(const Tnode& node, std::span<double> values) {
        if (node.has_ms == 1) {
            const double* ms = node.ms.data();
            const std::int32_t p = p_, i0 = node.low_index[0], nx = node.dims[0];
            for (std::int32_t k = node.low_index[2]; k <= node.high_index[2]; ++k) {
                const double s3 = min_[2] + k * dd_[2] - node.center[2];
                // s3 is the same over a whole plane, so the k3 sums are done once here and shared
                // by its rows; the k2 sums are likewise shared by the points of a row.
                for (std::int32_t k1 = 0; k1 <= p; ++k1)
                    for (std::int32_t k2 = 0; k2 <= p - k1; ++k2) {
                        const double* run = ms + run_[static_cast<std::size_t>(k1 * (p + 1) + k2)];
                        double h = 0.0;
                        for (std::int32_t k3 = p - k1 - k2; k3 >= 0; --k3)
                            h = h * s3 + run[k3];
                        c2_[static_cast<std::size_t>(k1 * (p + 1) + k2)] = h;
                    }
                for (std::int32_t j = node.low_index[1]; j <= node.high_index[1]; ++j) {
                    const double s2 = min_[1] + j * dd_[1] - node.center[1];
                    for (std::int32_t k1 = 0; k1 <= p; ++k1) {
                        double h = 0.0;
                        for (std::int32_t k2 = p - k1; k2 >= 0; --k2)
                            h = h * s2 + c2_[static_cast<std::size_t>(k1 * (p + 1) + k2)];
                        c1_[static_cast<std::size_t>(k1)] = h;
                    }
                    polynomial_row({values.data() + flat(i0, j, k), static_cast<std::size_t>(nx)},
                                   min_[0] + i0 * dd_[0] - node.center[0], dd_[0], c1_);
                }
            }
        }
        // Goes on even when this box has coefficients: other charges may have been accepted
        // further down, and a point needs the contributions of all its enclosing boxes.
        for (std::int32_t c = 0; c < node.child_count; ++c)
            evaluate(*node.child[static_cast<std::size_t>(c)], values);
    }

    // Moments sum_x v(x) s^k of the node's grid values, in the order of ms.
    void moments(Tnode& node, std::span<const double> values) {
        node.ms = safemem::safemem_realloc_1d_real(node.ms, torderflat_, false);
        double* ms = node.ms.data();
        std::fill_n(ms, torderflat_, 0.0);
        node.has_ms = 1;
        const std::int32_t p = p_;
        double* px = pw_.data();
        double* py = px + (p + 2);
        double* pz = py + (p + 2);
        for (std::int32_t k = node.low_index[2]; k <= node.high_index[2]; ++k) {
            const double s3 = min_[2] + k * dd_[2] - node.center[2];
            for (std::int32_t j = node.low_index[1]; j <= node.high_index[1]; ++j) {
                const double s2 = min_[1] + j * dd_[1] - node.center[1];
                for (std::int32_t i = node.low_index[0]; i <= node.high_index[0]; ++i) {
                    const double v = values[static_cast<std::size_t>(flat(i, j, k))];
                    const double s1 = min_[0] + i * dd_[0] - node.center[0];
                    // The tables restart at power 0 for each point, so that the first moment is
                    // the plain sum of the values.
                    px[0] = py[0] = pz[0] = 1.0;
                    for (std::int32_t m = 1; m <= p; ++m) {
                        px[m] = px[m - 1] * s1;
                        py[m] = py[m - 1] * s2;
                        pz[m] = pz[m - 1] * s3;
                    }
                    // Counts through ms with k1 outer and k3 innermost; node_force reads the
                    // entries back in the same order, so the loops must change together.
                    std::int32_t at = 0;
                    for (std::int32_t k1 = 0; k1 <= p; ++k1)
                        for (std::int32_t k2 = 0; k2 <= p - k1; ++k2) {
                            const double w = v * px[k1] * py[k2];
                            for (std::int32_t k3 = 0; k3 <= p - k1 - k2; ++k3)
                                ms[at++] += w * pz[k3];
                        }
                }
            }
        }
    }

    // Adds to f the part of the current charge's sum that comes from this box. It starts at the
    // root, and unlike visit it tests only the opening angle, with no minimum point count.
    void node_force(Tnode& node, std::span<const double> values, std::array<double, 3>& f) {
        const std::array<double, 3> t{tarpos_[0] - node.center[0], tarpos_[1] - node.center[1],
                                      tarpos_[2] - node.center[2]};
        const double d2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
        if (node.radius_sq < thetasq_ * d2 && node.radius_sq != 0.0) {
            // Computed at the first charge that accepts the box and reused for later ones, which
            // relies on the grid values staying fixed during the run.
            if (node.has_ms == 0)
                moments(node, values);
            coeff_->compute(Kernel_params{coulomb}, t);
            const double* ms = node.ms.data();
            std::int32_t at = 0;
            for (std::int32_t k1 = 0; k1 <= p_; ++k1)
                for (std::int32_t k2 = 0; k2 <= p_ - k1; ++k2)
                    for (std::int32_t k3 = 0; k3 <= p_ - k1 - k2; ++k3) {
                        const double m = ms[at++];
                        // The derivative of s^(k1+1) brings down the factor k1 + 1, so each moment
                        // meets the coefficient one order higher on that axis. With order 0 this
                        // is M * a(1, 0, 0) = -M t_x / r^3, the whole box acting from its centre.
                        f[0] += m * (k1 + 1) * coeff_->a(k1 + 1, k2, k3);
                        f[1] += m * (k2 + 1) * coeff_->a(k1, k2 + 1, k3);
                        f[2] += m * (k3 + 1) * coeff_->a(k1, k2, k3 + 1);
                    }
            return;
        }
        if (node.child_count == 0) {
            each_row(node, [&](std::int32_t j, std::int32_t k, std::int64_t at) {
                const double dy = min_[1] + j * dd_[1] - tarpos_[1];
                const double dz = min_[2] + k * dd_[2] - tarpos_[2];
                for (std::int32_t i = 0; i < node.dims[0]; ++i) {
                    const double dx = min_[0] + (node.low_index[0] + i) * dd_[0] - tarpos_[0];
                    const double r2 = dx * dx + dy * dy + dz * dz;
                    const double w = values[static_cast<std::size_t>(at + i)] / std::pow(r2, 1.5);
                    f[0] += w * dx;
                    f[1] += w * dy;
                    f[2] += w * dz;
                }
            });
            return;
        }
        for (std::int32_t c = 0; c < node.child_count; ++c)
            node_force(*node.child[static_cast<std::size_t>(c)], values, f);
    }

    std::int32_t p_;
    double thetasq_;
    std::int32_t leaf_size_;
    std::int32_t torderflat_;
    Kernel_params kp_;
    Direct_kernel direct_;
    std::array<std::int32_t, 3> dims_{};
    std::array<double, 3> min_{}, dd_{};
    // The charge being handled, set before each descent and read by the recursive methods;
    // together with the scratch tables below it ties a Tree to one thread at a time.
    std::array<double, 3> tarpos_{};
    double tarposq_ = 0.0;
    std::unique_ptr<Coefficients> coeff_;
    std::vector<std::int32_t> aoff_, run_;
    std::vector<double> c2_, c1_, pw_;
    std::unique_ptr<Tnode> root_;
};

} // namespace

// Gives exp(-kappa r) erfc(c - x) - exp(kappa r) erfc(c + x), not yet divided by r. The second
// term is written with exp(z^2) erfc(z), because exp(kappa r) could overflow while its erfc
// underflows.
double tcf_radial(double r, double kappa, double eta) {
    const double c = 0.5 * kappa * eta, x = r / eta, z = x + c;
    double erfcx;
    // At z = 26 the exponent is 676 and both factors still fit a double; from about 26.6 exp(z *
    // z) would overflow.
    if (z < 26.0) {
        erfcx = std::exp(z * z) * std::erfc(z);
    } else {
        // Asymptotic series; its first omitted term is below 1e-15 here.
        const double u = 1.0 / (2.0 * z * z);
        erfcx = (1.0 -
                 u * (1.0 -
                      3.0 * u *
                          (1.0 - 5.0 * u * (1.0 - 7.0 * u * (1.0 - 9.0 * u * (1.0 - 11.0 * u)))))) /
                (z * sqrt_pi);
    }
    return std::exp(-kappa * r) * std::erfc(c - x) - std::exp(-x * x - c * c) * erfcx;
}

// Overwrites values with the negative potentials of the charges on the grid. A kernel outside the
// range from tcf to coulomb leaves values untouched.
void treecode(std::span<const double> positions, std::span<const double> charges,
              const Grid_block& grid, std::span<double> values, const Tree_settings& settings,
              const Kernel_params& kernel) {
    Tree tree(grid, settings, kernel);
    if (kernel.kernel < tcf || kernel.kernel > coulomb)
        return;
    tree.cluster_particle(positions, charges, values);
}

// Writes three components per charge into forces. values is only read here, and scale multiplies
// the finished sums, so it can carry the units.
void treecode_forces(std::span<const double> positions, std::span<const double> charges,
                     std::span<const double> values, const Grid_block& grid,
                     const Tree_settings& settings, double scale, std::span<double> forces) {
    Tree tree(grid, settings, Kernel_params{coulomb});
    tree.forces(positions, charges, values, forces);
    for (double& f : forces)
        f *= scale;
}

// Copies the coefficients up to the given total order into a cube of side order + 1 with k1
// fastest; out needs (order + 1)^3 entries. For order 2, (1, 1, 0) goes to 1 + 3 * 1 = 4, while
// (2, 1, 0) exceeds the total order and stays 0.
void taylor_coefficients(const Kernel_params& kernel, const std::array<double, 3>& t,
                         std::int32_t order, std::span<double> out) {
    Coefficients c(order);
    c.compute(kernel, t);
    std::fill(out.begin(), out.end(), 0.0);
    const std::int32_t m = order + 1;
    for (std::int32_t k3 = 0; k3 <= order; ++k3)
        for (std::int32_t k2 = 0; k2 <= order - k3; ++k2)
            for (std::int32_t k1 = 0; k1 <= order - k3 - k2; ++k1)
                out[static_cast<std::size_t>(k1 + m * (k2 + m * k3))] = c.a(k1, k2, k3);
}

} // namespace kestro::treecode_procedures
