// LCOD: a linear combination of plain distances of atom pairs, one coefficient per pair.
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_lcod {
namespace {

namespace m = nfe_colvar_math;
namespace u = nfe_colvar_utils;
namespace proxy = nfe_kestro_proxy;
using m::Vec3;
using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;
constexpr std::int32_t code = 9;

// Asserted before each evaluation. Integers 2k and 2k + 1, counted from 0, form pair k and real k
// is its coefficient, so the reals must number exactly half the integers; the loops index both
// lists without further tests.
void check(const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value());
    NFE_ASSERT(!cv.i->empty() && cv.i->size() % 2 == 0 && cv.r->size() == cv.i->size() / 2);
    const std::vector<std::int32_t>& list = *cv.i;
    for (std::size_t p = 0; p < list.size(); p += 2) {
        for (const std::int32_t a : {list[p], list[p + 1]})
            NFE_ASSERT(a >= 1 && a <= proxy::kestro_natoms() &&
                       3 * static_cast<std::size_t>(a) <= x.size());
        NFE_ASSERT(list[p] != list[p + 1]);
    }
}

} // namespace

void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    // The order of the checks matters: both lists must exist before their sizes are read, and the
    // sizes must agree before the loop indexes one list from the other.
    NFE_ASSERT(cv.type == code);
    const std::string named = "CV #" + i0(cvno) + " (LCOD) : ";
    if (!cv.i.has_value())
        nfe_utils::fatal(named + "no integers found");
    if (!cv.r.has_value())
        nfe_utils::fatal(named + "no reals found");
    const std::vector<std::int32_t>& list = *cv.i;
    const auto n = static_cast<std::int32_t>(list.size());
    // A single integer is reported as an odd number, so the next test catches only the empty list.
    if (n % 2 != 0)
        nfe_utils::fatal(named + "odd number of integers");
    if (n < 2)
        nfe_utils::fatal(named + "too few integers");
    // Three pairs are six integers and need three reals.
    if (static_cast<std::int32_t>(cv.r->size()) != n / 2)
        nfe_utils::fatal(named + "size(cv%r).ne.size(cv%i)/2");
    const std::int32_t natom = proxy::kestro_natoms();
    // Pairs, and the positions in the messages, count from 1: pair 2 holds integers #3 and #4.
    for (std::int32_t k = 1; k <= n / 2; ++k) {
        // The magnitude is tested, so negative coefficients are allowed, while a pair whose
        // coefficient is practically zero is refused.
        if (std::fabs((*cv.r)[static_cast<std::size_t>(k - 1)]) < 1.0e-8)
            nfe_utils::fatal(named + "real number #" + i0(k) + " is too small");
        // The second atom of a pair is checked first, so if both are out of range the message
        // names the higher position.
        for (const std::int32_t j : {2 * k, 2 * k - 1}) {
            const std::int32_t a = list[static_cast<std::size_t>(j - 1)];
            if (a < 1 || a > natom)
                nfe_utils::fatal(named + "integer #" + i0(j) + " (" + i0(a) +
                                 ") is out of range [1, " + i0(natom) + "]");
        }
        const std::int32_t a = list[static_cast<std::size_t>(2 * k - 2)];
        // A distance from an atom to itself would be constantly 0. Only equality within a pair is
        // refused; different pairs may share atoms.
        if (a == list[static_cast<std::size_t>(2 * k - 1)])
            nfe_utils::fatal(named + "integers #" + i0(2 * k - 1) + " and #" + i0(2 * k) +
                             " are equal (" + i0(a) + ")");
    }
}

double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    check(cv, x);
    const std::vector<std::int32_t>& list = *cv.i;
    double v = 0;
    for (std::size_t p = 0; p < list.size(); p += 2)
        v += (*cv.r)[p / 2] * m::distance(u::atom(x, list[p]), u::atom(x, list[p + 1]));
    return v;
}

void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    check(cv, x);
    const std::vector<std::int32_t>& list = *cv.i;
    for (std::size_t p = 0; p < list.size(); p += 2) {
        Vec3 d1{}, d2{};
        // Coincident atoms give no direction and so no force.
        m::distance_d(u::atom(x, list[p]), u::atom(x, list[p + 1]), d1, d2);
        // The derivative of the weighted sum is the coefficient times the distance gradient.
        // Adding into f lets an atom that occurs in several pairs collect every contribution.
        const double s = fcv * (*cv.r)[p / 2];
        u::add_to_atom(f, list[p], s, d1);
        u::add_to_atom(f, list[p + 1], s, d2);
    }
}

void print_details(const Colvar_t& cv, int lun) {
    NFE_ASSERT(proxy::is_master());
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && cv.r->size() == cv.i->size() / 2);
    const std::vector<std::int32_t>& list = *cv.i;
    // Gives an atom's number with its trimmed name; the range is asserted before the name is
    // looked up.
    const auto label = [](std::int32_t a) {
        NFE_ASSERT(a >= 1 && a <= proxy::kestro_natoms());
        return i0(a) + " [" + std::string(proxy::kestro_atom_name(a).trimmed()) + "]";
    };
    // One line per pair in list order, the coefficient first, so the printed lines read as the
    // terms of the sum.
    for (std::size_t p = 0; p + 1 < list.size(); p += 2)
        units::write(lun, "(a,4x,f8.3,a)",
                     {nfe_utils::info_prefix, (*cv.r)[p / 2],
                      " * (" + label(list[p]) + " <=> " + label(list[p + 1]) + ")"});
}

} // namespace kestro::nfe_cv_lcod
