// R_OF_GYRATION: the mass-weighted radius of gyration of an atom set. Each variable keeps a
// private record (its weights, and the centre and radius of the last value for the force).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_r_of_gyration {
namespace {

namespace u = nfe_colvar_utils;
using nfe_colvar_math::Vec3;
using nfe_colvar_type::Colvar_t;
constexpr std::int32_t code = 5;

// The weights are fixed at set-up and sum to 1 within rounding. value and centre belong to the
// latest colvar_value call and are what colvar_force works from.
struct Priv_t {
    double value = 0;
    Vec3 centre{};
    std::vector<double> weights; // mass / total mass, in list order
    std::int32_t key = 0;
};

// The private records of this type's variables, in the order they were set up.
std::vector<Priv_t> priv_list;

Priv_t& priv_of(const Colvar_t& cv) {
    const auto at = std::find_if(priv_list.begin(), priv_list.end(),
                                 [&](const Priv_t& p) { return p.key == cv.tag; });
    NFE_ASSERT(at != priv_list.end());
    return *at;
}

// Common entry check of value and force: one weight per listed atom, and each atom inside the
// coordinate array. Atoms count from 1, so atom 5 needs at least 15 coordinates.
Priv_t& checked(const Colvar_t& cv, std::span<const double> x) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value() && cv.i->size() > 2);
    Priv_t& p = priv_of(cv);
    NFE_ASSERT(p.weights.size() == cv.i->size());
    for (const std::int32_t a : *cv.i)
        NFE_ASSERT(a >= 1 && 3 * static_cast<std::size_t>(a) <= x.size());
    return p;
}

} // namespace

// Sums the masses first, because each weight is a share of the total, then files the record under
// a new key that the variable carries as its tag.
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    NFE_ASSERT(cv.type == code);
    u::check_i(cv.i, cvno, "R_OF_GYRATION");
    if (cv.i->size() < 3) {
        units::write(6, "(a,a)",
                     {nfe_utils::error_prefix,
                      "CV #" + nfe_utils::i0(cvno) + " (R_OF_GYRATION) : too few integers"});
        nfe_kestro_proxy::terminate();
    }
    double total = 0;
    for (const std::int32_t a : *cv.i) {
        NFE_ASSERT(static_cast<std::size_t>(a) <= amass.size());
        total += amass[static_cast<std::size_t>(a - 1)];
    }
    NFE_ASSERT(total > 0);
    Priv_t p;
    // One more than the last key, so keys stay unique among the live records even after one in the
    // middle has been erased.
    p.key = priv_list.empty() ? 0 : priv_list.back().key + 1;
    for (const std::int32_t a : *cv.i)
        p.weights.push_back(amass[static_cast<std::size_t>(a - 1)] / total);
    cv.tag = p.key;
    priv_list.push_back(std::move(p));
}

// One pass gathers the weighted centre and the weighted mean of r squared; the squared radius is
// that mean minus the centre's squared length. Two atoms of equal mass at x = 0 and x = 2 give
// centre 1, mean 2 and radius sqrt(2 - 1) = 1.
double colvar_value(const Colvar_t& cv, std::span<const double> x) {
    Priv_t& p = checked(cv, x);
    p.centre = {0, 0, 0};
    double s = 0;
    for (std::size_t k = 0; k < cv.i->size(); ++k) {
        const Vec3 r = u::atom(x, (*cv.i)[k]);
        const double w = p.weights[k];
        for (std::size_t c = 0; c < 3; ++c)
            p.centre[c] += w * r[c];
        s += w * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    // Rounding can leave a set of nearly coincident atoms a tiny negative radicand.
    p.value = std::sqrt(std::max(s - nfe_colvar_math::dot3(p.centre, p.centre), 0.0));
    return p.value;
}

// The derivative for atom j is weight * (r - centre) / radius. In the two-atom case above, the
// atom at x = 2 receives 0.5 * fcv along x and the other -0.5 * fcv. colvar_value must have run on
// the same coordinates, or centre and radius would not match x.
void colvar_force(const Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    Priv_t& p = checked(cv, x);
    // The radius is a divisor; coincident atoms give zero, where the gradient is undefined, and
    // stop the run here.
    NFE_ASSERT(p.value > 0);
    const double k = fcv / p.value;
    for (std::size_t j = 0; j < cv.i->size(); ++j) {
        const std::int32_t a = (*cv.i)[j];
        const Vec3 r = u::atom(x, a);
        u::add_to_atom(f, a, p.weights[j] * k,
                       {r[0] - p.centre[0], r[1] - p.centre[1], r[2] - p.centre[2]});
    }
}

void print_details(const Colvar_t& cv, int lun) {
    NFE_ASSERT(cv.type == code);
    NFE_ASSERT(cv.i.has_value());
    u::print_i(cv.i, lun);
}

void colvar_cleanup(Colvar_t& cv) {
    NFE_ASSERT(cv.type == code);
    const Priv_t& p = priv_of(cv);
    // The index is recovered from the reference into the vector. The tag is then set to -1, which
    // set-up does not hand out, so a later lookup fails its assertion.
    priv_list.erase(priv_list.begin() + (&p - priv_list.data()));
    cv.tag = -1;
}

} // namespace kestro::nfe_cv_r_of_gyration
