/*
 * Builds the exposed surface of a set of atomic spheres: points on the spheres, points on the
 * circles where two spheres cross and points where three meet. It then derives one adjusted radius
 * per atom from the exposed fraction. sa_driver checks the arrays and picks the stages; Surface
 * only refers to the input, while results go to the namespace's shared arrays. The sphere points
 * must be counted before the radii are adjusted. The arc stage passes points between two local
 * buffers, dropping those buried by one group of neighbours at a time. Atom numbers and published
 * ranges are 1-based, local buffers 0-based.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::solvent_accessibility {

namespace {

namespace pb = poisson_boltzmann;
constexpr int out = 6;
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Allocation statuses: 0 done, 5014 already allocated, 5020 no memory.
template <class T> std::int32_t allocate(Allocatable<T>& a, std::int64_t n) {
    // An array still held from an earlier build is refused, not resized, so a rebuild needs its
    // arrays released first.
    if (a.allocated())
        return 5014;
    return a.allocate(n) ? 0 : 5020;
}

// The caller's list is evaluated whole before this runs, so the message shows the status of each
// allocation in the group and not just the first failure. The format needs one integer field per
// status: three statuses go with "(a,3i6)".
void check_statuses(std::string_view text, std::string_view format,
                    std::initializer_list<std::int32_t> statuses) {
    bool failed = false;
    for (std::int32_t s : statuses)
        failed = failed || s != 0;
    if (!failed)
        return;
    std::vector<ffmt::Arg> args{text};
    for (std::int32_t s : statuses)
        args.emplace_back(s);
    units::write(out, format, args);
    mexit(out, 1);
}

double dist2(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// A point buffer with per-atom ranges (0-based, first > last when empty).
struct Points {
    std::vector<double> crd; // 3 per point
    std::vector<std::int32_t> arc;
    std::vector<std::int64_t> first, last;
    std::int64_t count() const { return static_cast<std::int64_t>(arc.size()); }
    // The extra entry lets first and last be indexed by the atom number itself, with entry 0
    // unused. Starting from 0 and -1 leaves a range empty until it is filled.
    void reset(std::int64_t natom) {
        crd.clear();
        arc.clear();
        first.assign(at(natom + 1), 0);
        last.assign(at(natom + 1), -1);
    }
};

// Points where three spheres meet, stored under the first atom of the triple. For a point of atoms
// i, j, k the arcs are those of i-j, i-k and j-k in that order, 0 where none has been found.
struct Trimers {
    std::vector<double> crd;               // 3 per point
    std::vector<std::int32_t> atoms, arcs; // 3 per point
    std::vector<std::int64_t> first, last;
    std::int64_t count() const { return static_cast<std::int64_t>(crd.size() / 3); }
    void reset(std::int64_t natom) {
        crd.clear();
        atoms.clear();
        arcs.clear();
        first.assign(at(natom + 1), 0);
        last.assign(at(natom + 1), -1);
    }
};

// Works on the input of one call, which it holds by reference, so the input must outlive it. Loops
// run over atoms 1 to n_, while buffers and capacities are sized for N_.
class Surface {
public:
    explicit Surface(const Sa_driver_input& in) : in_(in), n_(in.natom_processed), N_(in.natom) {}

    void exposed_points();
    void arc_stage();
    void buried_radii() const;

private:
    const double* c(std::int64_t i) const { return &in_.acrd[at(3 * (i - 1))]; }
    double r(std::int64_t i) const { return radip(i); }
    double r2(std::int64_t i) const { return radip2(i); }
    // 1-based positions in iprshrt of atom i's sections s..t.
    std::int64_t first_of(std::int64_t i, int s) const {
        // iar1pb holds four section ends per atom, after a leading row for atom 0. Section 1
        // therefore starts after section 4 of the atom before, and a later section starts after
        // its predecessor in the same row. If atom i's row reads 10, 14, 20, 25, its sections 2 to
        // 3 are positions 11 to 20.
        return (s == 1 ? in_.iar1pb[at(4 * (i - 1) + 3)] : in_.iar1pb[at(4 * i + s - 2)]) + 1;
    }
    std::int64_t last_of(std::int64_t i, int t) const { return in_.iar1pb[at(4 * i + t - 1)]; }
    std::int32_t partner(std::int64_t p) const { return in_.iprshrt[at(p - 1)]; }
    // b among a's partners of sections 1 to 3.
    bool listed(std::int64_t a, std::int64_t b) const {
        // Valid only after sort_partners, since the search needs sorted lists; circle builds them
        // just when trimer points are wanted.
        const std::vector<std::int32_t>& p = sorted_partners_[at(a)];
        return std::binary_search(p.begin(), p.end(), static_cast<std::int32_t>(b));
    }
    void sort_partners() {
        sorted_partners_.assign(at(N_ + 1), {});
        for (std::int64_t a = 1; a <= n_; ++a) {
            std::vector<std::int32_t>& p = sorted_partners_[at(a)];
            for (std::int64_t q = first_of(a, 1); q <= last_of(a, 3); ++q)
                p.push_back(partner(q));
            std::sort(p.begin(), p.end());
        }
    }
    // True when the two spheres cross in a real circle: the distance lies strictly between the
    // difference and the sum of the radii. Radii 2.0 and 1.5 cross between 0.5 and 3.5. Touching,
    // nested and coincident spheres fail, which also keeps the distance that circle divides by
    // above zero.
    bool intersect(std::int64_t a, std::int64_t b) const {
        const double d2 = dist2(c(a), c(b));
        return d2 < (r(a) + r(b)) * (r(a) + r(b)) && (r(a) - r(b)) * (r(a) - r(b)) < d2;
    }
    void trimers_of(std::int64_t i, std::int64_t jpos, std::int32_t arc, Trimers& tri) const;
    void circle(Points& points, Trimers& tri);
    void exclude(int s, int t, Points& pin, Trimers& tin, Points& pout, Trimers& tout) const;

    const Sa_driver_input& in_;
    std::int64_t n_, N_;
    std::vector<std::vector<std::int32_t>> sorted_partners_;
};

// Places maxsph scaled unit points on each sphere and removes the buried ones in two passes. The
// first drops points inside excluded neighbours before they count as candidates; the second marks
// points inside other partners. nmax thus counts what the first pass left and nexp what survived
// both: of 400 points, 300 may be candidates and 90 exposed.
void Surface::exposed_points() {
    const std::int64_t M = maxsph;
    std::vector<double> rel;
    std::vector<std::int64_t> first(at(N_ + 1), 0), last(at(N_ + 1), -1);
    for (std::int64_t i = 1; i <= n_; ++i) {
        if (r(i) == 0.0)
            continue;
        first[at(i)] = static_cast<std::int64_t>(rel.size() / 3);
        for (std::int64_t s = 0; s < M; ++s) {
            const double* t = scrd.data() + 3 * s;
            const double p[3] = {c(i)[0] + r(i) * t[0], c(i)[1] + r(i) * t[1],
                                 c(i)[2] + r(i) * t[2]};
            bool covered = false;
            if (in_.pqr == 0)
                for (std::int32_t e = 1; e <= pb::nex(i) && !covered; ++e) {
                    const std::int32_t k = pb::iex((i - 1) * pb::max_exclusions + e);
                    // The margin on the squared distance keeps a point that lies on the
                    // neighbour's surface, or within rounding of it, from counting as buried.
                    covered = r(k) != 0.0 && r2(k) > dist2(p, c(k)) + 0.0001;
                }
            if (!covered)
                for (int k = 0; k < 3; ++k)
                    rel.push_back(p[k] - c(i)[k]);
        }
        last[at(i)] = static_cast<std::int64_t>(rel.size() / 3) - 1;
    }
    const std::int64_t m = static_cast<std::int64_t>(rel.size() / 3);
    std::vector<char> knocked(at(m), 0);
    check_statuses("SA Bomb in sa_srf(): Allocation aborted", "(a,3i6)",
                   {allocate(fstsdot, N_), allocate(lstsdot, N_), allocate(srfcrd, 3 * m)});

    for (std::int64_t i = 1; i <= n_; ++i) {
        if (r(i) == 0.0)
            continue;
        // Section 1 is left out of this pass. Both atoms of a pair are tested in one visit, so a
        // pair needs to appear in the list of only one of them.
        for (std::int64_t p = first_of(i, 2); p <= last_of(i, 3); ++p) {
            const std::int32_t L = partner(p);
            if (r(L) == 0.0 || dist2(c(i), c(L)) > (r(i) + r(L)) * (r(i) + r(L)))
                continue;
            // The vector from L to i moves an offset from one centre to the other: a point of i
            // seen from L is d + s, a point of L seen from i is s - d.
            const double d[3] = {c(i)[0] - c(L)[0], c(i)[1] - c(L)[1], c(i)[2] - c(L)[2]};
            for (std::int64_t q = first[at(i)]; q <= last[at(i)]; ++q) {
                // Needed for the result as well as for speed: the assignment below would clear a
                // mark set by an earlier partner.
                if (knocked[at(q)])
                    continue;
                const double* s = &rel[at(3 * q)];
                const double v[3] = {d[0] + s[0], d[1] + s[1], d[2] + s[2]};
                knocked[at(q)] = r2(L) > v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + 0.0001;
            }
            for (std::int64_t q = first[at(L)]; q <= last[at(L)]; ++q) {
                if (knocked[at(q)])
                    continue;
                const double* s = &rel[at(3 * q)];
                const double v[3] = {s[0] - d[0], s[1] - d[1], s[2] - d[2]};
                knocked[at(q)] = r2(i) > v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + 0.0001;
            }
        }
    }

    std::fill(lstsdot.begin(), lstsdot.end(), 0);
    std::fill(nmax.begin(), nmax.end(), 0.0);
    std::fill(nexp.begin(), nexp.end(), 0.0);
    std::int64_t I = 0;
    for (std::int64_t J = 1; J <= n_; ++J) {
        // Set before the zero-radius test, so a skipped atom gets a start of at least 1 with the
        // end left at 0, an empty range. An atom whose points are all buried has an end one below
        // its start.
        fstsdot(J) = static_cast<std::int32_t>(I + 1);
        if (r(J) == 0.0)
            continue;
        std::int64_t copied = 0;
        for (std::int64_t q = first[at(J)]; q <= last[at(J)]; ++q) {
            if (knocked[at(q)])
                continue;
            std::copy_n(&rel[at(3 * q)], 3, srfcrd.data() + 3 * I);
            ++I;
            ++copied;
        }
        lstsdot(J) = static_cast<std::int32_t>(I);
        nexp(J) = static_cast<double>(copied);
        const std::int64_t candidates = last[at(J)] - first[at(J)] + 1;
        // A single candidate is recorded as none, which makes buried_radii treat the atom as fully
        // exposed instead of dividing by so small a count.
        nmax(J) = candidates >= 2 ? static_cast<double>(candidates) : 0.0;
    }
    nsrfdot = static_cast<std::int32_t>(I);
    if (in_.verbose && in_.print)
        units::write(out, "(a,i6)", {"Number of SA srf points exposed", nsrfdot});
}

// Solves the 3 x 3 system m x = b by elimination with partial pivoting; false when a pivot is not
// above 1e-5 in magnitude.
bool solve3(double m[3][3], double b[3], double x[3]) {
    // Works in place: m and b are overwritten, so a caller must pass copies it no longer needs.
    for (int col = 0; col < 3; ++col) {
        int piv = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::abs(m[row][col]) > std::abs(m[piv][col]))
                piv = row;
        // Written as a negated comparison so that a NaN pivot is rejected too.
        if (!(std::abs(m[piv][col]) > 1e-5))
            return false;
        std::swap(m[piv], m[col]);
        std::swap(b[piv], b[col]);
        for (int row = col + 1; row < 3; ++row) {
            const double f = m[row][col] / m[col][col];
            for (int k = col; k < 3; ++k)
                m[row][k] -= f * m[col][k];
            b[row] -= f * b[col];
        }
    }
    for (int row = 2; row >= 0; --row) {
        double s = b[row];
        for (int k = row + 1; k < 3; ++k)
            s -= m[row][k] * x[k];
        x[row] = s / m[row][row];
    }
    return true;
}

// Finds the points shared by the spheres of i, j and a later partner k. The planes of the circles
// i-j and i-k and the plane through the three centres meet in one point x; the shared points lie
// at equal heights above and below it. Starting k after jpos takes each pair of partners once.
void Surface::trimers_of(std::int64_t i, std::int64_t jpos, std::int32_t arc, Trimers& tri) const {
    const std::int32_t j = partner(jpos);
    const std::int64_t capacity = maxtri * N_;
    for (std::int64_t kpos = jpos + 1; kpos <= last_of(i, 3); ++kpos) {
        const std::int32_t k = partner(kpos);
        if (r(k) == 0.0)
            continue;
        // The pair j-k is looked up only under the lower atom number. Without a listed, crossing
        // pair there would be no arc j-k to attach the point to.
        if (!(j < k ? listed(j, k) : listed(k, j)))
            continue;
        if (!intersect(j, k) || !intersect(i, k))
            continue;
        const double a[3] = {c(j)[0] - c(i)[0], c(j)[1] - c(i)[1], c(j)[2] - c(i)[2]};
        const double b[3] = {c(k)[0] - c(i)[0], c(k)[1] - c(i)[1], c(k)[2] - c(i)[2]};
        const double w[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]};
        const double w2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        // The cross product vanishes when the three centres are in line, and then they span no
        // plane to solve in.
        if (std::abs(w2) < 1e-5)
            continue;
        auto norm2 = [](const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
        double m[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {w[0], w[1], w[2]}};
        double rhs[3] = {(norm2(c(j)) - norm2(c(i)) + r2(i) - r2(j)) / 2,
                         (norm2(c(k)) - norm2(c(i)) + r2(i) - r2(k)) / 2,
                         w[0] * c(i)[0] + w[1] * c(i)[1] + w[2] * c(i)[2]};
        double x[3];
        if (!solve3(m, rhs, x))
            continue;
        // Squared height of the shared points above the plane of the centres. Zero or less means
        // the spheres have no pair of common points.
        const double h2 = r2(i) - dist2(x, c(i));
        if (h2 <= 0)
            continue;
        // w is not a unit vector, so the height is divided by its length here: a height of 3 with
        // a w of length 6 gives 0.5.
        const double lambda = std::sqrt(h2 / w2);
        for (double sign : {1.0, -1.0}) {
            const double p[3] = {x[0] + sign * lambda * w[0], x[1] + sign * lambda * w[1],
                                 x[2] + sign * lambda * w[2]};
            bool covered = false;
            for (std::int64_t q = first_of(i, 1); q <= last_of(i, 3) && !covered; ++q) {
                const std::int32_t mm = partner(q);
                // j and k are passed over because the point lies on their spheres. This covers i's
                // own partners of sections 1 to 3; atoms that list i as their partner are tested
                // later by exclude.
                covered = mm != j && mm != k && r2(mm) != 0.0 && r2(mm) > dist2(p, c(mm)) + 1e-9;
            }
            if (covered)
                continue;
            if (tri.count() + 1 > capacity) {
                units::write(out, "(a,2i6)",
                             {"SA Bomb in circle(): Stored trimer points over limit",
                              static_cast<int>(i), static_cast<long long>(tri.count() + 1)});
                mexit(out, 1);
            }
            tri.crd.insert(tri.crd.end(), p, p + 3);
            tri.atoms.insert(tri.atoms.end(),
                             {static_cast<std::int32_t>(i), j, static_cast<std::int32_t>(k)});
            // Only the arc i-j is certain to exist yet. The other two numbers are filled in by
            // circle once every atom has its arcs.
            tri.arcs.insert(tri.arcs.end(), {arc, 0, 0});
        }
    }
}

// Creates one arc per crossing pair, spreads points evenly around its circle and stores them under
// atom i, whose list named the pair. The arc is also entered in both atoms' lists, so that it can
// be found from either side.
void Surface::circle(Points& points, Trimers& tri) {
    if (triopt >= 1)
        sort_partners();
    points.reset(N_);
    tri.reset(N_);
    narc = 0;
    const std::int64_t arc_capacity = maxarc * N_, point_capacity = maxarcdot * N_;
    for (std::int64_t i = 1; i <= n_; ++i) {
        if (r(i) == 0.0) {
            // A skipped atom gets an empty range at the current end of the buffers, so that
            // exclude can loop over it without a special case.
            points.first[at(i)] = points.count();
            points.last[at(i)] = points.count() - 1;
            tri.first[at(i)] = tri.count();
            tri.last[at(i)] = tri.count() - 1;
            continue;
        }
        fstarc(i) = narc + 1;
        points.first[at(i)] = points.count();
        tri.first[at(i)] = tri.count();
        for (std::int64_t jpos = first_of(i, 1); jpos <= last_of(i, 3); ++jpos) {
            const std::int32_t j = partner(jpos);
            if (r(j) == 0.0 || !intersect(i, j))
                continue;
            if (narc + 1 > arc_capacity) {
                units::write(out, "(a,2i6)",
                             {"SA Bomb in circle(): Stored surface arcs over limit",
                              static_cast<int>(i), narc + 1});
                mexit(out, 1);
            }
            // m2narc has maxarc slots per atom, so both ends are checked. Atom j can fill up
            // through other atoms' pairs before its own turn comes.
            for (std::int64_t a : {i, std::int64_t{j}})
                if (marc(a) + 1 > maxarc) {
                    units::write(out, "(a,2i6)",
                                 {"SA Bomb in circle(): Stored surface arcs over limit",
                                  static_cast<int>(a), marc(a) + 1});
                    mexit(out, 1);
                }
            const std::int32_t a = ++narc;
            m2narc((i - 1) * maxarc + ++marc(i)) = a;
            m2narc((j - 1) * maxarc + ++marc(j)) = a;
            // arcatm names j first, while savarc holds the cosine at i first and the one at j
            // second. Code that pairs the two must swap the order.
            arcatm(2 * (a - 1) + 1) = j;
            arcatm(2 * (a - 1) + 2) = static_cast<std::int32_t>(i);
            const double D[3] = {c(j)[0] - c(i)[0], c(j)[1] - c(i)[1], c(j)[2] - c(i)[2]};
            const double d2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2], d = std::sqrt(d2);
            // Cosine rule in the triangle of the two radii and the distance. With both radii 2 and
            // a distance of 2 it gives 0.5, so the circle's centre lies 1 from atom i and its
            // radius rho is 2 * sqrt(0.75), about 1.73.
            const double cos_i = (d2 + r2(i) - r2(j)) / (2 * d * r(i));
            savarc(3 * (a - 1) + 1) = cos_i;
            savarc(3 * (a - 1) + 2) = (d2 + r2(j) - r2(i)) / (2 * d * r(j));
            savarc(3 * (a - 1) + 3) = 1 / d;
            double C[3];
            for (int k = 0; k < 3; ++k) {
                C[k] = c(i)[k] + r(i) * cos_i / d * D[k];
                savactr(3 * (a - 1) + 1 + k) = C[k];
            }
            const double rho = r(i) * std::sqrt(1 - cos_i * cos_i);
            double Y = 0, Z = 1;
            // Y and Z become the sine and cosine of the axis direction in the xy plane, measured
            // from y. A tiny y component would spoil the quotient, so the sign of x decides
            // instead; an axis along z keeps the defaults 0 and 1.
            if (std::abs(D[1]) >= 1e-6) {
                const double phi0 = std::atan(D[0] / D[1]) + (D[1] <= 0 ? pi : 0.0);
                Y = std::sin(phi0);
                Z = std::cos(phi0);
            } else if (std::abs(D[0]) >= 1e-6) {
                Y = D[0] > 0 ? 1.0 : -1.0;
                Z = 0.0;
            }
            const double cos_t = D[2] / d, sin_t = std::sqrt(1 - cos_t * cos_t);
            // Two unit vectors at right angles to each other and to the line of centres, so they
            // span the plane of the circle.
            const double u[3] = {Z, -Y, 0.0}, v[3] = {Y * cos_t, Z * cos_t, -sin_t};
            // The count is rounded down to a multiple of 8. With rho 1.73 and an arcres of 0.25
            // the circumference holds about 43.5 steps, so q is 5 and 40 points are placed. A
            // circle shorter than 8 steps gets no points, but its arc stays registered and is
            // still searched for trimer points.
            const std::int64_t q = static_cast<std::int64_t>(rho * two_pi / arcres * 0.125);
            const std::int64_t count = q >= 1 ? 8 * q : 0;
            if (points.count() + count > point_capacity) {
                units::write(out, "(a,i6)",
                             {"SA Bomb in circle(): Stored surface points over limit",
                              points.count() + count});
                // The dots are stored per atom: name the key that holds them.
                const std::int64_t needed = (points.count() + count + N_ - 1) / N_;
                units::write_line(
                    out, " &pb: maxarcdot = " + std::to_string(maxarcdot) +
                             " holds too few arc dots for this surface (" +
                             std::to_string(points.count() + count) + " for " + std::to_string(N_) +
                             " atoms so far); give maxarcdot of at least " +
                             std::to_string(needed) + ", or leave it out (sized from arcres)");
                mexit(out, 1);
            }
            for (std::int64_t p = 0; p < count; ++p) {
                const double psi = p * (two_pi / static_cast<double>(count));
                for (int k = 0; k < 3; ++k)
                    points.crd.push_back(C[k] +
                                         rho * (std::cos(psi) * u[k] + std::sin(psi) * v[k]));
                points.arc.push_back(a);
            }
            // Comes after the arc is registered, because its number is stored with the trimer
            // points.
            if (triopt >= 1)
                trimers_of(i, jpos, a, tri);
        }
        lstarc(i) = narc;
        points.last[at(i)] = points.count() - 1;
        tri.last[at(i)] = tri.count() - 1;
    }
    // The other two arcs of each trimer point.
    for (std::int64_t t = 0; t < tri.count() && triopt >= 1; ++t) {
        // This waits until all atoms are done because the arc j-k may be created in a later atom's
        // turn. Each arc in k's list has k at one end, so finding i or j at the other identifies
        // it.
        const std::int32_t i = tri.atoms[at(3 * t)], j = tri.atoms[at(3 * t + 1)],
                           k = tri.atoms[at(3 * t + 2)];
        for (std::int32_t e = 1; e <= marc(k); ++e) {
            const std::int32_t b = m2narc((k - 1) * maxarc + e);
            const std::int32_t x1 = arcatm(2 * (b - 1) + 1), x2 = arcatm(2 * (b - 1) + 2);
            if (x1 == i || x2 == i)
                tri.arcs[at(3 * t + 1)] = b;
            else if (x1 == j || x2 == j)
                tri.arcs[at(3 * t + 2)] = b;
        }
    }
}

// Copies from pin to pout the points not buried by partners in sections s to t, and likewise the
// trimer points. Input and output must be different buffers, since the output is cleared before
// the input is read. The ranges are rebuilt for the shortened lists.
void Surface::exclude(int s, int t, Points& pin, Trimers& tin, Points& pout, Trimers& tout) const {
    std::vector<char> flag(at(pin.count()), 0), tflag(at(tin.count()), 0);
    for (std::int64_t i = 1; i <= n_; ++i) {
        if (r2(i) == 0.0)
            continue;
        for (std::int64_t p = first_of(i, s); p <= last_of(i, t); ++p) {
            const std::int32_t j = partner(p);
            if (r2(j) == 0.0)
                continue;
            for (std::int64_t q = pin.first[at(i)]; q <= pin.last[at(i)]; ++q)
                if (!flag[at(q)])
                    flag[at(q)] = dist2(&pin.crd[at(3 * q)], c(j)) + 1e-9 < r2(j);
            for (std::int64_t q = pin.first[at(j)]; q <= pin.last[at(j)]; ++q)
                if (!flag[at(q)])
                    flag[at(q)] = dist2(&pin.crd[at(3 * q)], c(i)) + 1e-9 < r2(i);
            // Only j's trimer points are tested, against i. Those of i were already compared with
            // all of its partners of these sections in trimers_of.
            if (triopt >= 1)
                for (std::int64_t q = tin.first[at(j)]; q <= tin.last[at(j)]; ++q)
                    if (!tflag[at(q)])
                        tflag[at(q)] = dist2(&tin.crd[at(3 * q)], c(i)) + 1e-9 < r2(i);
        }
    }
    pout.reset(N_);
    tout.reset(N_);
    for (std::int64_t i = 1; i <= n_; ++i) {
        pout.first[at(i)] = pout.count();
        tout.first[at(i)] = tout.count();
        if (r2(i) != 0.0) {
            for (std::int64_t q = pin.first[at(i)]; q <= pin.last[at(i)]; ++q)
                if (!flag[at(q)]) {
                    pout.crd.insert(pout.crd.end(), &pin.crd[at(3 * q)], &pin.crd[at(3 * q)] + 3);
                    pout.arc.push_back(pin.arc[at(q)]);
                }
            if (triopt >= 1)
                for (std::int64_t q = tin.first[at(i)]; q <= tin.last[at(i)]; ++q)
                    if (!tflag[at(q)]) {
                        for (int k = 0; k < 3; ++k) {
                            tout.crd.push_back(tin.crd[at(3 * q + k)]);
                            tout.atoms.push_back(tin.atoms[at(3 * q + k)]);
                            tout.arcs.push_back(tin.arcs[at(3 * q + k)]);
                        }
                    }
        }
        pout.last[at(i)] = pout.count() - 1;
        tout.last[at(i)] = tout.count() - 1;
    }
}

void Surface::arc_stage() {
    // Without trimers the arrays still get room for one, so they exist in either case.
    const std::int64_t tri_cap = triopt < 1 ? 1 : maxtri * N_;
    check_statuses("SA Bomb in sa_arc(): Allocate aborted 1", "(a,7i6)",
                   {allocate(fstadot, N_), allocate(lstadot, N_), allocate(fstarc, N_),
                    allocate(lstarc, N_), allocate(marc, N_), allocate(triatm, 3 * tri_cap),
                    allocate(triarc, 3 * tri_cap)});
    ntri = 0;
    check_statuses("SA Bomb in sa_arc(): Allocates aborted 2", "(a,4i6)",
                   {allocate(m2narc, maxarc * N_), allocate(arcatm, 2 * maxarc * N_),
                    allocate(savarc, 3 * maxarc * N_), allocate(savactr, 3 * maxarc * N_)});
    Points A, B;
    Trimers TA, TB;
    pbtimer_module::pbtimer_start(27);
    // Each filter swaps the roles of A and B. Two filters follow when pqr is 0 and one otherwise,
    // so the starting buffer is chosen to leave the points in B here and in A after the last
    // filter.
    if (in_.pqr == 0)
        circle(B, TB);
    else
        circle(A, TA);
    pbtimer_module::pbtimer_stop(27);
    pbtimer_module::pbtimer_start(28);
    if (in_.pqr == 0) {
        exclude(1, 1, B, TB, A, TA);
        exclude(2, 2, A, TA, B, TB);
    } else {
        exclude(1, 2, A, TA, B, TB);
    }
    pbtimer_module::pbtimer_stop(28);
    pbtimer_module::pbtimer_start(28);
    exclude(3, 3, B, TB, A, TA);
    pbtimer_module::pbtimer_stop(28);
    check_statuses("SA Bomb in sa_arc(): Allocation aborted", "(a,2i6)",
                   {allocate(dotarc, A.count()), allocate(arccrd, 3 * (A.count() + TA.count()))});
    for (std::int64_t i = 1; i <= N_; ++i) {
        // Moves from 0-based to 1-based ranges. An empty range stays empty: 0 and -1 become 1 and
        // 0, which also serves atoms beyond the processed ones.
        fstadot(i) = static_cast<std::int32_t>(A.first[at(i)] + 1);
        lstadot(i) = static_cast<std::int32_t>(A.last[at(i)] + 1);
    }
    std::copy(A.crd.begin(), A.crd.end(), arccrd.begin());
    std::copy(A.arc.begin(), A.arc.end(), dotarc.begin());
    narcdot = static_cast<std::int32_t>(A.count());
    ntri = static_cast<std::int32_t>(TA.count());
    std::copy(TA.atoms.begin(), TA.atoms.end(), triatm.begin());
    std::copy(TA.arcs.begin(), TA.arcs.end(), triarc.begin());
    if (triopt >= 1 && ntri >= 1) {
        // Trimer points go behind the arc points, so the offset must be taken before narcdot
        // grows. With 500 arc points and 20 trimer points narcdot ends at 520; the last 20 have no
        // entry in dotarc or in the per-atom ranges.
        std::copy(TA.crd.begin(), TA.crd.end(), arccrd.begin() + 3 * narcdot);
        narcdot += ntri;
    }
    if (in_.verbose && in_.print) {
        units::write(out, "(a,i6)", {" Number of SA arcs generated", narc});
        units::write(out, "(2(a,i12),/a,e11.6)",
                     {" Number of SA arc points exposed", narcdot,
                      " Number of trimer arc points exposed", ntri,
                      " with resolution (A) = ", arcres});
    }
}

// Turns the exposed share f of each atom's candidates into a radius: a fully buried atom gets the
// whole of radinc, one above expthresh gets none, and a cosine joins the two smoothly. At f equal
// to half of expthresh the weight g is 0.5.
void Surface::buried_radii() const {
    const double v = 0.05 * maxsph;
    std::copy(nmax.begin(), nmax.end(), avnmax.begin());
    std::copy(nexp.begin(), nexp.end(), avnexp.begin());
    const bool report = in_.verbose && in_.print;
    if (report) {
        units::write_line(out, "");
        units::write(out, "(a)", {"Atomic solvent accessible surface area:"});
    }
    std::fill(radip3.begin(), radip3.end(), 0.0);
    for (std::int64_t i = 1; i <= N_; ++i) {
        if (radip(i) == 0.0)
            continue;
        double f = 1.0;
        // With few candidates the share is unreliable, so f stays 1, which also avoids dividing by
        // zero.
        if (avnmax(i) > v) {
            f = avnexp(i) / avnmax(i);
            // Raises f just above the cut-off so that the switch to the real share is gradual. If
            // maxsph were 1000, v would be 50 and an atom with 60 candidates would get exp(-1),
            // about 0.37, added.
            if (avnmax(i) <= 2 * v)
                f += std::exp(-(avnmax(i) - v) * (avnmax(i) - v) / (2 * v));
        }
        const double g = f > expthresh ? 0.0 : (1 + std::cos(pi * f / expthresh)) / 2;
        radip3(i) = radi(i) + g * radinc;
        // The share here is of all maxsph points, not of the candidates, because each stands for
        // an equal part of the sphere: 90 exposed of 400 give 0.225 of its area.
        const double area = 12.566370614359172 * radip2(i) * nexp(i) / maxsph;
        prtsas += area;
        if (report)
            units::write(out, "(i12,f19.13)", {static_cast<int>(i), area});
    }
}

} // namespace

void sa_driver(const Sa_driver_input& in, std::int32_t& sas_counter) {
    const std::int64_t N = in.natom;
    // The test on iprshrt comes last because it reads the final section end from iar1pb, whose
    // length an earlier test has established.
    if (N < 0 || in.natom_processed < 0 || in.natom_processed > N || radip.size() < N ||
        radip2.size() < N || radi.size() < N || radip3.size() < N || nmax.size() < N ||
        nexp.size() < N || avnmax.size() < N || avnexp.size() < N || in.acrd.size() < at(3 * N) ||
        in.iar1pb.size() < at(4 * (N + 1)) || scrd.size() < 3 * std::int64_t{maxsph} ||
        pb::nex.size() < N || pb::iex.size() < pb::max_exclusions * N ||
        (N > 0 && in.iprshrt.size() < at(in.iar1pb[at(4 * N + 3)]))) {
        units::write_line(out, " SA Bomb in sa_driver(): atom arrays shorter than the atoms");
        mexit(out, 1);
    }
    // Must be cleared before buried_radii, which adds each atom's area to it.
    prtsas = 0;
    prtsav = 0;
    // A surface released after the last call (every force call releases its own) is rebuilt
    // whatever the counter says: there is nothing left to reuse.
    const bool due = sas_counter == in.ndosas;
    const bool rebuild_points = due || !fstsdot.allocated();
    const bool rebuild_arcs = due || !fstadot.allocated();
    Surface s(in);
    // sa_vol depends only on inp, so it also runs when the arcs are left out.
    auto arc_phase = [&] {
        pbtimer_module::pbtimer_start(26);
        if (in.no_arcs == 0 && in.sasopt == 0)
            s.arc_stage();
        pbtimer_module::pbtimer_stop(26);
        if (in.inp == 2)
            sa_vol(in.verbose, in.print, in.natom_processed, in.acrd);
    };
    auto points = [&] {
        pbtimer_module::pbtimer_start(25);
        s.exposed_points();
        pbtimer_module::pbtimer_stop(25);
    };
    // With ligand 0 one call does everything. Otherwise the first call makes the points and radii
    // and a later one the arcs, with done_sa_driver telling them apart.
    if (in.ligand == 0) {
        if (done_sa_driver == 1) {
            units::write(out, "(a)",
                         {"sa_driver() is not allowed to be called twice without ligand/mb."});
            mexit(out, 1);
        }
        if (rebuild_points) {
            sas_counter = 1;
            points();
            arc_phase();
        }
        // Runs even when the points are reused, since nmax and nexp still hold their counts.
        s.buried_radii();
    } else if (done_sa_driver == 0) {
        if (rebuild_points) {
            sas_counter = 1;
            points();
        }
        s.buried_radii();
    } else if (rebuild_arcs) {
        sas_counter = 1;
        arc_phase();
    }
    done_sa_driver = 1;
}

} // namespace kestro::solvent_accessibility
