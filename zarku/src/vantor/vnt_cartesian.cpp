/*
 * Maps between full Cartesian arrays, three entries per atom, and the shorter vector of components
 * that may move, scaled by the root of the mass on request. Coordinates and gradients go through
 * walk, which reads codes, regions and masses from the shared record glob, checks the counts and
 * hands index pairs to a lambda. Hessians go through a matrix built by transformation from codes
 * and masses the caller passes, in plain atom order without regions. Both routes take their
 * components from active; vnt_cartesian_get_nivar counts by its own expression, so a new code must
 * be added in both places.
 */
#include "zarku/src/vantor/vnt_cartesian.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"

namespace zarku {

namespace {

using vnt_global::glob;
namespace units = kestro::units;

// The components of an atom that are variables, in their order (0 x, 1 y, 2 z).
struct Active {
    // Only the first n entries of k have a meaning; the rest stay 0, which would otherwise read as
    // component x.
    int n = 0;
    std::array<int, 3> k{};
    bool valid = true;
};

// The digits of a negative code name the components held: 2 is x, 3 is y, 4 is z. So -2 leaves y
// and z free, -34 leaves only x, and -1 holds the whole atom. An unknown code returns valid =
// false instead of failing here, which lets checked name the atom in its message.
Active active(std::int32_t code) {
    if (code >= 0)
        return {3, {0, 1, 2}};
    switch (code) {
    case -1:
        return {0, {}};
    case -2:
        return {2, {1, 2}};
    case -3:
        return {2, {0, 2}};
    case -4:
        return {2, {0, 1}};
    case -23:
        return {1, {2}};
    case -24:
        return {1, {1}};
    case -34:
        return {1, {0}};
    default:
        return {0, {}, false};
    }
}

// The counting loops call this for each atom, so the loops that follow over the same codes can use
// active directly.
Active checked(std::int32_t atom, std::int32_t code) {
    const Active a = active(code);
    if (!a.valid) {
        units::write(vnt_global::stderr_unit, "(a,i5,a,i5)",
                     {"Spec setting of atom", atom, " is wrong:", code});
        vnt_fail("Wrong spec setting");
    }
    return a;
}

// The run log gets the count found first and the expected one second; the message itself goes to
// vnt_fail.
void count_mismatch(std::int32_t got, std::int32_t want, const std::string& message) {
    units::write_line(units::run_log, kestro::ffmt::list_directed({got, want}));
    vnt_fail(message);
}

void require(bool ok, std::string_view routine, std::string_view what) {
    if (!ok)
        vnt_fail(std::string(routine) + ": " + std::string(what));
}

// The factor is 1 without weighting, so callers multiply or divide by it in both cases. With
// weighting, zero, negative, infinite and NaN masses are refused. The callers ask for the root
// before looping over components, so even a fully frozen atom needs a positive mass then.
double root_mass(std::string_view routine, bool massweighted, std::int32_t atom, double mass) {
    if (!massweighted)
        return 1.0;
    require(std::isfinite(mass) && mass > 0.0, routine,
            "atom " + std::to_string(atom) + " has no positive mass to weight by");
    return std::sqrt(mass);
}

// Visits every variable of the run record's atoms as (Cartesian index, variable index, root of
// the mass), inner region from 1, outer from nicore+1, after checking the codes and the counts.
template <class Visit>
void walk(std::string_view routine, std::string_view name, std::int32_t nivar, std::int32_t nicore,
          bool massweighted, std::size_t cartesian_size, std::size_t variable_size, Visit&& visit) {
    const std::int32_t nat = glob.nat;
    require(nat >= 0 && glob.spec.size() >= nat && glob.micspec.size() >= nat &&
                (!massweighted || glob.mass.size() >= nat),
            routine, "the run record holds fewer atom codes, regions or masses than atoms");
    // First pass: codes and counts are settled before the second pass calls visit, so a wrong
    // count is reported before visit has touched any array.
    std::int32_t inner = 0, outer = 0;
    for (std::int32_t i = 1; i <= nat; ++i)
        (glob.micspec(i) == 1 ? inner : outer) += checked(i, glob.spec(i)).n;
    if (inner != nicore)
        count_mismatch(inner, nicore,
                       "Error in the transformation " + std::string(name) + " (inner)");
    if (nicore + outer != nivar)
        count_mismatch(nicore + outer, nivar,
                       "Error in the transformation " + std::string(name) + " (outer)");
    // The counts have matched by now, so nicore and nivar are sums of non-negative numbers and the
    // casts to size_t cannot wrap.
    require(cartesian_size >= 3u * static_cast<std::size_t>(nat), routine,
            "Cartesian array shorter than 3 per atom");
    require(variable_size >= static_cast<std::size_t>(nivar), routine,
            "variable array shorter than nivar");
    // Two running positions fill the vector in one sweep over the atoms. Take atom 1 outer with
    // code 0 and atom 2 inner with code -4: nicore is 2 and nivar 5, atom 1 gets variables 2, 3, 4
    // for Cartesian 0, 1, 2, and atom 2 gets variables 0, 1 for Cartesian 3, 4.
    std::size_t p = 0, q = static_cast<std::size_t>(nicore);
    for (std::int32_t i = 1; i <= nat; ++i) {
        const Active a = active(glob.spec(i));
        const double s = root_mass(routine, massweighted, i, massweighted ? glob.mass(i) : 1.0);
        // A reference, so that pos++ below advances the counter of this atom's region and leaves
        // the other alone.
        std::size_t& pos = glob.micspec(i) == 1 ? p : q;
        for (int c = 0; c < a.n; ++c)
            visit(3u * static_cast<std::size_t>(i - 1) + a.k[c], pos++, s);
    }
}

// T (nvar rows, nivar columns, column-major): T(r+k, e) = s, or 1/s when `inverse`.
std::vector<double> transformation(std::string_view routine, std::string_view name,
                                   std::int32_t nat, std::int32_t nvar, std::int32_t nivar,
                                   bool massweighted, std::span<const std::int32_t> spec,
                                   std::span<const double> mass, bool inverse) {
    // Rows beyond 3 nat are allowed and stay zero in the result, as do the rows of held
    // components. Each column has exactly one nonzero entry.
    require(nat >= 0 && spec.size() >= static_cast<std::size_t>(nat) &&
                (!massweighted || mass.size() >= static_cast<std::size_t>(nat)),
            routine, "fewer atom codes or masses than atoms");
    require(nvar >= 3 * nat && nivar >= 0, routine, "nvar smaller than 3 per atom");
    std::int32_t e = 0;
    for (std::int32_t i = 1; i <= nat; ++i)
        e += checked(i, spec[i - 1]).n;
    if (e != nivar)
        count_mismatch(e, nivar, "Error in the transformation " + std::string(name));
    std::vector<double> t(static_cast<std::size_t>(nvar) * nivar, 0.0);
    std::size_t col = 0;
    for (std::int32_t i = 1; i <= nat; ++i) {
        const Active a = active(spec[i - 1]);
        const double s = root_mass(routine, massweighted, i, massweighted ? mass[i - 1] : 1.0);
        for (int c = 0; c < a.n; ++c, ++col)
            t[col * nvar + 3u * static_cast<std::size_t>(i - 1) + a.k[c]] = inverse ? 1.0 / s : s;
    }
    return t;
}

// Input and result are both column-major. With 3 rows and 2 columns, element (2,0) moves from
// index 2 to index 2 * 2 + 0 = 4.
std::vector<double> transposed(const std::vector<double>& a, std::int32_t rows, std::int32_t cols) {
    std::vector<double> t(a.size());
    for (std::int32_t j = 0; j < cols; ++j)
        for (std::int32_t i = 0; i < rows; ++i)
            t[static_cast<std::size_t>(i) * cols + j] = a[static_cast<std::size_t>(j) * rows + i];
    return t;
}

// Widened before multiplying: 50000 squared is 2500000000, beyond a 32-bit int. n must not be
// negative.
std::size_t square(std::int32_t n) {
    return static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
}

} // namespace

// Without atom input the region is ignored and the answer is nvar.
void vnt_cartesian_get_nivar(std::int32_t region, std::int32_t& n) {
    if (!glob.atom_input) {
        n = glob.nvar;
        return;
    }
    require(glob.nat >= 0 && glob.spec.size() >= glob.nat && glob.micspec.size() >= glob.nat,
            "vnt_cartesian_get_nivar",
            "the run record holds fewer atom codes or regions than atoms");
    n = 0;
    for (std::int32_t i = 1; i <= glob.nat; ++i) {
        if ((region == 1 && glob.micspec(i) == 0) || (region == 2 && glob.micspec(i) == 1))
            continue;
        // This count does not validate codes: anything below -4 counts as one component. For the
        // codes active knows, the results agree with its n.
        const std::int32_t code = glob.spec(i);
        n += code >= 0 ? 3 : code == -1 ? 0 : code >= -4 ? 2 : 1;
    }
}

void vnt_cartesian_xtoi(std::int32_t, std::int32_t nivar, std::int32_t nicore, bool massweighted,
                        std::span<const double> xcoords, std::span<const double> xgradient,
                        std::span<double> icoords, std::span<double> igradient) {
    constexpr std::string_view routine = "vnt_cartesian_xtoi";
    if (!glob.atom_input)
        vnt_fail("vnt_cartesian_xtoi can only be used for atom input");
    // The smaller of each pair of lengths is passed, so one check in walk covers both arrays. The
    // gradient is divided where the coordinate is multiplied, by the chain rule: for mass 4 the
    // root is 2, a coordinate 1.5 becomes 3.0 and a gradient 0.8 becomes 0.4.
    walk(routine, "cartesian_xtoi", nivar, nicore, massweighted,
         std::min(xcoords.size(), xgradient.size()), std::min(icoords.size(), igradient.size()),
         [&](std::size_t x, std::size_t v, double s) {
             icoords[v] = xcoords[x] * s;
             igradient[v] = xgradient[x] / s;
         });
}

void vnt_cartesian_itox(std::int32_t, std::int32_t nivar, std::int32_t nicore, bool massweighted,
                        std::span<const double> icoords, std::span<double> xcoords) {
    if (!glob.atom_input)
        vnt_fail("vnt_cartesian_itox can only be used for atom input");
    walk("vnt_cartesian_itox", "cartesian_itox", nivar, nicore, massweighted, xcoords.size(),
         icoords.size(),
         [&](std::size_t x, std::size_t v, double s) { xcoords[x] = icoords[v] / s; });
}

void vnt_cartesian_gradient_itox(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                                 bool massweighted, std::span<const double> igradient,
                                 std::span<double> xgradient) {
    constexpr std::string_view routine = "vnt_cartesian_gradient_itox";
    if (!glob.atom_input)
        vnt_fail("vnt_cartesian_gradient_itox can only be used for atom input");
    // Only values of icoord whose last decimal digit is 0 are accepted, for example 0 or 10.
    if (glob.icoord % 10 != 0)
        vnt_fail("vnt_cartesian_gradient_itox can only be used for cartesian coordinates");
    require(nat >= 0 && xgradient.size() >= 3u * static_cast<std::size_t>(nat), routine,
            "Cartesian gradient shorter than 3 per atom");
    // The argument nat sizes this clearing only; walk goes by the record's own count.
    std::fill_n(xgradient.begin(), 3u * static_cast<std::size_t>(nat), 0.0);
    walk(routine, "cartesian_gradient_itox", nivar, nicore, massweighted, xgradient.size(),
         igradient.size(),
         [&](std::size_t x, std::size_t v, double s) { xgradient[x] = igradient[v] * s; });
}

void vnt_cartesian_hessian_xtoi(std::int32_t nat, std::int32_t nvar, std::int32_t nivar,
                                bool massweighted, std::span<const double> xhessian,
                                std::span<const std::int32_t> spec, std::span<const double> mass,
                                std::span<double> ihessian) {
    constexpr std::string_view routine = "vnt_cartesian_hessian_xtoi";
    if (!glob.atom_input) {
        // Without atom input there is no selection or weighting, so the Hessian is copied
        // unchanged and both sizes must be equal.
        if (nivar != nvar)
            vnt_fail("Wrong number of DOF in vnt_cartesian_hessian_xtoi");
        require(nvar >= 0 && xhessian.size() >= square(nvar) && ihessian.size() >= square(nvar),
                routine, "Hessian arrays shorter than nvar x nvar");
        std::copy_n(xhessian.begin(), square(nvar), ihessian.begin());
        return;
    }
    const auto t =
        transformation(routine, "cartesian_xtoi", nat, nvar, nivar, massweighted, spec, mass, true);
    require(xhessian.size() >= square(nvar) && ihessian.size() >= square(nivar), routine,
            "Hessian arrays shorter than their sizes");
    if (nivar == 0)
        return;
    // Forms T^T H T in two products, with 1/s in T. An element 12 coupling atoms of mass 4 and 9
    // becomes 12 / (2 * 3) = 2.
    std::vector<double> w(static_cast<std::size_t>(nvar) * nivar);
    vnt_matrix_multiply(nvar, nivar, nvar, 1.0, xhessian, t, 0.0, w);
    vnt_matrix_multiply(nivar, nivar, nvar, 1.0, transposed(t, nvar, nivar), w, 0.0, ihessian);
}

void vnt_cartesian_hessian_itox(std::int32_t nat, std::int32_t nvar, std::int32_t nivar,
                                bool massweighted, std::span<const double> ihessian,
                                std::span<const std::int32_t> spec, std::span<const double> mass,
                                std::span<double> xhessian) {
    constexpr std::string_view routine = "vnt_cartesian_hessian_itox";
    const auto t = transformation(routine, "cartesian_itox", nat, nvar, nivar, massweighted, spec,
                                  mass, false);
    require(xhessian.size() >= square(nvar) && ihessian.size() >= square(nivar), routine,
            "Hessian arrays shorter than their sizes");
    // With no free component the product is the zero matrix, so it is written out directly.
    if (nivar == 0) {
        std::fill_n(xhessian.begin(), square(nvar), 0.0);
        return;
    }
    // The reverse product T H T^T, with s in T. Rows and columns of held components come out zero,
    // because their rows in T are zero.
    std::vector<double> w(static_cast<std::size_t>(nivar) * nvar);
    vnt_matrix_multiply(nivar, nvar, nivar, 1.0, ihessian, transposed(t, nvar, nivar), 0.0, w);
    vnt_matrix_multiply(nvar, nvar, nivar, 1.0, t, w, 0.0, xhessian);
}

} // namespace zarku
