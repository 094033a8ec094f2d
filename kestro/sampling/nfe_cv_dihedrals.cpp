// The variables on lists of dihedrals, four atoms each: COS_OF_DIHEDRAL (sum of cosines),
// SIN_OF_DIHEDRAL (sum of sines), PAIR_DIHEDRAL (cosines of the sums of consecutive dihedrals)
// and PATTERN_DIHEDRAL (dihedral g near 0 sets binary digit g).
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace m = nfe_colvar_math;
namespace u = nfe_colvar_utils;
namespace proxy = nfe_kestro_proxy;
using m::Vec3;
using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;

// Ties a record's type number to the key shown in messages. The four constants below are passed to
// the shared bootstrap, quads and print, so one set of checks serves the whole family.
struct Dihedral_type {
    std::int32_t code;
    const char* key;
};

constexpr Dihedral_type cos_type{10, "COS_OF_DIHEDRAL"};
constexpr Dihedral_type sin_type{15, "SIN_OF_DIHEDRAL"};
constexpr Dihedral_type pair_type{16, "PAIR_DIHEDRAL"};
constexpr Dihedral_type pattern_type{17, "PATTERN_DIHEDRAL"};

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 plus(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Each quadruple's positions from the last to the first; at each, the range and then the
// other three positions of the quadruple, again from the last.
void bootstrap(const Dihedral_type& t, Colvar_t& cv, std::int32_t cvno) {
    // The type is asserted first, so a record handed to the wrong namespace stops before its
    // integers are read.
    NFE_ASSERT(cv.type == t.code);
    const std::string named = "CV #" + i0(cvno) + " (" + t.key + ") : ";
    if (!cv.i.has_value())
        nfe_utils::fatal(named + "no integers found");
    const std::vector<std::int32_t>& list = *cv.i;
    const auto n = static_cast<std::int32_t>(list.size());
    // An empty list passes this test, since 0 is a multiple of 4, and so needs its own refusal
    // just after. A list of 6 stops here.
    if (n % 4 != 0)
        nfe_utils::fatal(named + "number of integers is not a multiple of 4");
    if (n == 0)
        nfe_utils::fatal(named + "too few integers");
    const std::int32_t natom = proxy::kestro_natoms();
    // Positions count from 1, as the messages number them: at(5) is the first atom of the second
    // dihedral.
    const auto at = [&](std::int32_t p) { return list[static_cast<std::size_t>(p - 1)]; };
    for (std::int32_t q = 1; 4 * q <= n; ++q)
        for (std::int32_t p = 4 * q; p > 4 * q - 4; --p) {
            if (at(p) < 1 || at(p) > natom)
                nfe_utils::fatal(named + "integer #" + i0(p) + " (" + i0(at(p)) +
                                 ") is out of range [1, " + i0(natom) + "]");
            // Repeats are refused within one quadruple only; consecutive dihedrals may share
            // atoms. Equal first and third atoms would make b2 = -b1 and the first plane normal
            // zero, while equal first and fourth atoms would pin the angle at 0.
            for (std::int32_t o = 4 * q; o > 4 * q - 4; --o)
                if (o != p && at(o) == at(p))
                    nfe_utils::fatal(named + "integers #" + i0(o) + " and #" + i0(p) +
                                     " are equal (" + i0(at(p)) + ")");
        }
}

// The four atoms of every dihedral, checked as the set-up checks them.
std::vector<std::array<std::int32_t, 4>> quads(const Dihedral_type& t, const Colvar_t& cv,
                                               std::span<const double> x) {
    // These conditions are asserted on every value and force call, because the record and x come
    // in anew each time. The list must be non-empty and a multiple of 4 before its size is divided
    // to give the number of dihedrals.
    NFE_ASSERT(cv.type == t.code);
    NFE_ASSERT(cv.i.has_value() && !cv.i->empty() && cv.i->size() % 4 == 0);
    const std::int32_t natom = proxy::kestro_natoms();
    std::vector<std::array<std::int32_t, 4>> q(cv.i->size() / 4);
    for (std::size_t g = 0; g < q.size(); ++g)
        for (std::size_t k = 0; k < 4; ++k) {
            // Integers 4g to 4g + 3, counted from 0, belong to dihedral g, so with 8 integers q[1]
            // takes the last four.
            q[g][k] = (*cv.i)[4 * g + k];
            NFE_ASSERT(q[g][k] >= 1 && q[g][k] <= natom);
            // Atom a needs 3a coordinates in x: atom 7 requires at least 21 numbers.
            NFE_ASSERT(3 * static_cast<std::size_t>(q[g][k]) <= x.size());
            for (std::size_t j = 0; j < k; ++j)
                NFE_ASSERT(q[g][j] != q[g][k]);
        }
    return q;
}

// Positions of one dihedral's atoms in list order; the order fixes the bonds and so the angle.
struct Points {
    std::array<Vec3, 4> p;
};
Points points(const std::array<std::int32_t, 4>& a, std::span<const double> x) {
    return {{u::atom(x, a[0]), u::atom(x, a[1]), u::atom(x, a[2]), u::atom(x, a[3])}};
}

// cos phi of one dihedral from its plane normals.
double cos_phi(const Points& s) {
    // The bonds run head to tail along the chain and b2 enters both normals. Reversing just one
    // bond would flip one normal and with it the sign of the cosine.
    const Vec3 b1 = minus(s.p[1], s.p[0]), b2 = minus(s.p[2], s.p[1]), b3 = minus(s.p[3], s.p[2]);
    return m::cosine(m::cross3(b1, b2), m::cross3(b2, b3));
}

// cos phi and its gradient with respect to the four atoms.
double cos_phi_d(const Points& s, std::array<Vec3, 4>& d) {
    const Vec3 b1 = minus(s.p[1], s.p[0]), b2 = minus(s.p[2], s.p[1]), b3 = minus(s.p[3], s.p[2]);
    Vec3 g1{}, g2{};
    const double c = m::cosine_d(m::cross3(b1, b2), m::cross3(b2, b3), g1, g2);
    // From g1 . (db1 x b2) = db1 . (b2 x g1), this is the derivative with respect to b1. The
    // middle bond appears in both normals and therefore gets two terms in t23.
    const Vec3 t1 = m::cross3(b2, g1);
    const Vec3 t23 = plus(m::cross3(g1, b1), m::cross3(b3, g2));
    const Vec3 t4 = m::cross3(g2, b2);
    // Each bond is the later atom minus the earlier one, so an atom gains the derivative of the
    // bond that ends at it and loses that of the bond that starts at it. The four gradients sum to
    // zero, so no net force arises.
    d[0] = {-t1[0], -t1[1], -t1[2]};
    d[1] = minus(t1, t23);
    d[2] = minus(t23, t4);
    d[3] = t4;
    return c;
}

double phi(const Points& s) {
    return m::torsion(s.p[0], s.p[1], s.p[2], s.p[3]);
}
void phi_d(const Points& s, std::array<Vec3, 4>& d) {
    m::torsion_d(s.p[0], s.p[1], s.p[2], s.p[3], d[0], d[1], d[2], d[3]);
}

// Adds s times the gradient to what f already holds, so an atom shared by several dihedrals
// accumulates all its contributions.
void add(const std::array<std::int32_t, 4>& a, double s, const std::array<Vec3, 4>& d,
         std::span<double> f) {
    for (std::size_t k = 0; k < 4; ++k)
        u::add_to_atom(f, a[k], s, d[k]);
}

std::string atom_label(std::int32_t a) {
    return i0(a) + " [" + std::string(proxy::kestro_atom_name(a).trimmed()) + "]";
}

// Writes one line per dihedral, its atoms joined by arrows. It asserts that the caller is the
// master.
void print(const Dihedral_type& t, const Colvar_t& cv, int lun) {
    NFE_ASSERT(proxy::is_master());
    NFE_ASSERT(cv.type == t.code);
    NFE_ASSERT(cv.i.has_value() && !cv.i->empty() && cv.i->size() % 4 == 0);
    const std::vector<std::int32_t>& list = *cv.i;
    for (std::size_t g = 0; g < list.size(); g += 4)
        units::write_line(lun, std::string(nfe_utils::info_prefix) + std::string(8, ' ') +
                                   atom_label(list[g]) + " ==> " + atom_label(list[g + 1]) +
                                   " ==> " + atom_label(list[g + 2]) + " ==> " +
                                   atom_label(list[g + 3]));
}

} // namespace

namespace nfe_cv_cos_of_dihedral {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    bootstrap(cos_type, cv, cvno);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    double v = 0;
    for (const auto& a : quads(cos_type, cv, x))
        v += cos_phi(points(a, x));
    return v;
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    std::array<Vec3, 4> d{};
    for (const auto& a : quads(cos_type, cv, x)) {
        // Every component of d is overwritten for each dihedral, so one array serves the whole
        // loop.
        cos_phi_d(points(a, x), d);
        add(a, fcv, d, f);
    }
}
void print_details(const Colvar_t& cv, int lun) {
    print(cos_type, cv, lun);
}
} // namespace nfe_cv_cos_of_dihedral

namespace nfe_cv_sin_of_dihedral {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    bootstrap(sin_type, cv, cvno);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    double v = 0;
    for (const auto& a : quads(sin_type, cv, x))
        v += std::sin(phi(points(a, x)));
    return v;
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    std::array<Vec3, 4> d{};
    for (const auto& a : quads(sin_type, cv, x)) {
        const Points s = points(a, x);
        phi_d(s, d);
        // d sin(phi) = cos(phi) dphi. The factor comes from the plane normals through cos_phi,
        // without computing the angle itself.
        add(a, fcv * cos_phi(s), d, f);
    }
}
void print_details(const Colvar_t& cv, int lun) {
    print(sin_type, cv, lun);
}
} // namespace nfe_cv_sin_of_dihedral

namespace nfe_cv_pair_dihedral {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    bootstrap(pair_type, cv, cvno);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    const auto q = quads(pair_type, cv, x);
    // The sum runs over neighbours in the list: three dihedrals give cos(phi1 + phi2) + cos(phi2 +
    // phi3), and a single dihedral gives 0.
    double v = 0, before = 0;
    for (std::size_t g = 0; g < q.size(); ++g) {
        const double now = phi(points(q[g], x));
        if (g > 0)
            v += std::cos(before + now);
        before = now;
    }
    return v;
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    const auto q = quads(pair_type, cv, x);
    // The previous dihedral's angle and gradient are kept, so each is computed once although an
    // inner dihedral takes part in two terms.
    std::array<Vec3, 4> d_before{}, d_now{};
    double before = 0;
    for (std::size_t g = 0; g < q.size(); ++g) {
        const Points s = points(q[g], x);
        const double now = phi(s);
        phi_d(s, d_now);
        if (g > 0) {
            // Both angles enter the sum with weight 1, so the derivative of the cosine is the same
            // for the two dihedrals and one factor e serves both.
            const double e = -std::sin(before + now);
            add(q[g], fcv * e, d_now, f);
            add(q[g - 1], fcv * e, d_before, f);
        }
        // The carry must come after the pair is handled; done earlier, the term would combine a
        // dihedral with itself.
        before = now;
        d_before = d_now;
    }
}
void print_details(const Colvar_t& cv, int lun) {
    print(pair_type, cv, lun);
}
} // namespace nfe_cv_pair_dihedral

namespace nfe_cv_pattern_dihedral {
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    bootstrap(pattern_type, cv, cvno);
}
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    double v = 0, w = 1;
    for (const auto& a : quads(pattern_type, cv, x)) {
        // Maps the cosine from [-1, 1] to [0, 1] and weights it by 2^g, the first dihedral being
        // the lowest digit. Cosines 1, -1, 1 give 1 + 0 + 4 = 5; intermediate angles give
        // fractions, so the value stays smooth.
        v += w * (cos_phi(points(a, x)) + 1) * 0.5;
        w *= 2;
    }
    return v;
}
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    std::array<Vec3, 4> d{};
    double w = 1;
    for (const auto& a : quads(pattern_type, cv, x)) {
        cos_phi_d(points(a, x), d);
        // The added 1 drops out of the derivative, leaving half the digit's weight. For the third
        // dihedral w = 4 and the cosine gradient is scaled by 2 fcv.
        add(a, fcv * 0.5 * w, d, f);
        w *= 2;
    }
}
void print_details(const Colvar_t& cv, int lun) {
    print(pattern_type, cv, lun);
}
} // namespace nfe_cv_pattern_dihedral

} // namespace kestro
