// N_OF_BONDS: a smooth count of the listed atom pairs closer than d0, each pair adding
// 1 / (1 + (d/d0)^6) with d its periodic image distance (smoothing length 1).
#include <array>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_n_of_bonds {
namespace {

namespace u = nfe_colvar_utils;
namespace proxy = nfe_kestro_proxy;
using nfe_colvar_math::Vec3;
using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;
// Type number that check, colvar_bootstrap and print_details require in cv.type, so a variable of
// another type stops at an assertion.
constexpr std::int32_t code = 7;
constexpr std::string_view warning_prefix = " ** NFE-Warning ** : ";

// Guards both colvar_value and colvar_force before they index anything: one real, a non-empty list
// of whole pairs, and atom numbers from 1 whose three coordinates all lie inside x. Atom 5, for
// example, needs x to hold at least 15 values.
void check(const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && cv.r->size() == 1);
    NFE_ASSERT(!cv.i->empty() && cv.i->size() % 2 == 0);
    const std::int32_t natom = proxy::kestro_natoms();
    for (const std::int32_t a : *cv.i)
        NFE_ASSERT(a >= 1 && a <= natom && 3 * static_cast<std::size_t>(a) <= x.size());
}

} // namespace

// Checks the user's input and stores nothing; the variable needs no private record. The order
// matters: the list must exist before it is measured, and its length must be even before the loop
// takes it pair by pair. The dereferences after each test rely on fatal not returning.
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    NFE_ASSERT(cv.type == code);
    const std::string named = "CV #" + i0(cvno) + " (N_OF_BONDS) : ";
    if (!cv.i.has_value())
        nfe_utils::fatal(named + "no integers");
    const std::vector<std::int32_t>& list = *cv.i;
    const auto n = static_cast<std::int32_t>(list.size());
    if (n < 2)
        nfe_utils::fatal(named + "too few integers");
    if (n % 2 != 0)
        nfe_utils::fatal(named + "number of integers is odd");
    const std::int32_t natom = proxy::kestro_natoms();
    // p is the position, counted from 1, of a pair's second atom, so p = 4 checks integers #3 and
    // #4 and the messages can quote these positions directly.
    for (std::int32_t p = 2; p <= n; p += 2) {
        for (const std::int32_t j : {p - 1, p}) {
            const std::int32_t a = list[static_cast<std::size_t>(j - 1)];
            if (a < 1 || a > natom)
                nfe_utils::fatal(named + "integer #" + i0(j) + " (" + i0(a) +
                                 ") is out of range [1, " + i0(natom) + "]");
        }
        // Equal atoms draw a warning and the run goes on: their distance is 0, so the pair adds a
        // constant 1 / (0 + 1) = 1 to the count.
        const std::int32_t a = list[static_cast<std::size_t>(p - 2)];
        if (a == list[static_cast<std::size_t>(p - 1)])
            units::write(6, "(/a,a/)",
                         {warning_prefix, named + "integers #" + i0(p - 1) + " and " + i0(p) +
                                              " are equal (" + i0(a) + ")"});
    }
    if (!cv.r.has_value())
        nfe_utils::fatal(named + "no reals found");
    if (cv.r->size() != 1)
        nfe_utils::fatal(named + "number of reals is not 1");
    // d0 is a divisor in both the value and the force, so zero cannot be accepted.
    if ((*cv.r)[0] <= 0)
        nfe_utils::fatal(named + "r(1).le.0.0D0 is .true.");
}

double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    check(cv, x);
    const std::vector<std::int32_t>& list = *cv.i;
    const double d0 = (*cv.r)[0];
    double v = 0;
    for (std::size_t p = 0; p < list.size(); p += 2) {
        const double d =
            nfe_cv_distance::pbc_distance(u::atom(x, list[p]), u::atom(x, list[p + 1]), 1.0);
        // t is (d/d0)^2, and its cube gives the sixth power. A pair at d = d0 adds 1/2; at d = 2
        // d0, t = 4 and it adds 1/65.
        const double t = d * d / (d0 * d0);
        v += 1 / (t * t * t + 1);
    }
    return v;
}

void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    check(cv, x);
    const std::vector<std::int32_t>& list = *cv.i;
    const double d0 = (*cv.r)[0];
    for (std::size_t p = 0; p < list.size(); p += 2) {
        const Vec3 r1 = u::atom(x, list[p]), r2 = u::atom(x, list[p + 1]);
        const double d = nfe_cv_distance::pbc_distance(r1, r2, 1.0);
        Vec3 g1{}, g2{};
        // Gradients of the same smoothed distance with respect to each atom; the smoothing length
        // must equal the one used for d, or the force would not match the value.
        nfe_cv_distance::pbc_distance_d(r1, r2, 1.0, g1, g2);
        const double t = d * d / (d0 * d0);
        const double s = t * t * t + 1;
        // Chain rule without its factor d, which the calls below supply: dv/dt = -3 t^2 / s^2 and
        // dt/dd = 2 d / d0^2. At d = d0, t = 1 and s = 2, so c * d = -1.5 fcv / d0.
        const double c = fcv * 2 / (d0 * d0) * (-3 * t * t / (s * s));
        u::add_to_atom(f, list[p], c * d, g1);
        u::add_to_atom(f, list[p + 1], c * d, g2);
    }
}

void print_details(const Colvar_t& cv, int lun) {
    NFE_ASSERT(proxy::is_master());
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && !cv.r->empty());
    NFE_ASSERT(!cv.i->empty() && cv.i->size() % 2 == 0);
    units::write(lun, "(a,a,a)",
                 {nfe_utils::info_prefix, "    d0 = ", nfe_utils::f0((*cv.r)[0], 3)});
    const std::vector<std::int32_t>& list = *cv.i;
    std::string line = std::string(nfe_utils::info_prefix) + " pairs = (";
    for (std::size_t j = 1; j <= list.size(); ++j) {
        const std::int32_t a = list[j - 1];
        NFE_ASSERT(a >= 1 && a <= proxy::kestro_natoms());
        line += i0(a) + " [" + std::string(proxy::kestro_atom_name(a).trimmed()) + "]";
        // The end of the list is tested first, so a list of exactly four atoms closes with a
        // parenthesis and not with a comma and an empty continuation line. With six atoms, two
        // pairs go on the first line and the third pair on the next.
        if (j == list.size()) {
            line += ")";
        } else if (j % 4 == 0) {
            line += ",";
            units::write_line(lun, line);
            line = std::string(nfe_utils::info_prefix) + std::string(10, ' ');
        } else {
            // An odd position is the first atom of a pair and is joined to its partner; an even
            // one ends the pair.
            line += j % 2 == 1 ? " <=> " : ", ";
        }
    }
    units::write_line(lun, line);
}

} // namespace kestro::nfe_cv_n_of_bonds
