// MULTI_RMSD and N_OF_STRUCTURES: the current coordinates against reference structures given in
// the variable's own reals, one structure per zero-separated atom group, each group fitted on
// its own. MULTI_RMSD pools the mass-weighted deviations of all groups into one RMSD;
// N_OF_STRUCTURES sums 1/(1 + (d/r)^6) over the groups, d a group's RMSD and r its threshold.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_rmsd.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro {
namespace {

using nfe_colvar_type::Colvar_t;
using nfe_utils::i0;

// One reference structure with its atoms. The bootstrap fills the positions, masses, reference and
// threshold once; value refreshes the centred coordinates, the quaternion and the results, and
// force reads them.
struct Group_t {
    std::int32_t first = 0, last = 0, ref_start = 0; // 1-based positions in the lists
    // One mass per atom and three coordinates per atom, in the order of the group's integers.
    std::vector<double> mass, cur_centred, ref_centred;
    // ref_norm2 is the mass-weighted squared norm of the centred reference. It stays fixed, so
    // value need not sum it again.
    double mass_sum = 0, ref_norm2 = 0;
    nfe_rmsd::Quaternion quaternion{};
    double sq_dev = 0;                         // MULTI_RMSD
    double ratio = 0, term = 0, threshold = 0; // N_OF_STRUCTURES
};

// Working data of one variable, kept outside the record and found through its tag. The value and
// mass sum cover all groups.
struct Priv_t {
    double value = 0;
    double mass_sum = 0;
    std::vector<Group_t> groups;
    std::int32_t key = 0;
};

// One of the two types: its code, name and private records.
struct Kind {
    std::int32_t code;
    const char* name;
    // Selects the extra threshold real after each group's coordinates and the other formula in
    // value and force.
    bool structures; // N_OF_STRUCTURES
    std::vector<Priv_t> priv_list;
};

// Each type has its own list and numbers its keys separately, so a tag has meaning only together
// with the type.
Kind multi_rmsd{4, "MULTI_RMSD", false, {}};
Kind n_of_structures{8, "N_OF_STRUCTURES", true, {}};

// Finds the working data whose key equals the record's tag and asserts that it exists. The
// reference points into a vector, so a later bootstrap or cleanup of the same type can invalidate
// it.
Priv_t& priv_of(Kind& kind, const Colvar_t& cv) {
    NFE_ASSERT(cv.type == kind.code);
    const auto at = std::find_if(kind.priv_list.begin(), kind.priv_list.end(),
                                 [&](const Priv_t& p) { return p.key == cv.tag; });
    NFE_ASSERT(at != kind.priv_list.end());
    NFE_ASSERT(!at->groups.empty());
    return *at;
}

[[noreturn]] void refuse(const Kind& kind, std::int32_t cvno, const std::string& text) {
    nfe_utils::fatal("CV #" + i0(cvno) + " (" + kind.name + ") : " + text);
}

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// The group's checks and its centred reference; positions from 1.
Group_t group_bootstrap(const Kind& kind, const Colvar_t& cv, std::int32_t cvno,
                        std::span<const double> masses, std::int32_t first, std::int32_t last,
                        std::int32_t ref_start) {
    const auto& list = *cv.i;
    const auto& reals = *cv.r;
    NFE_ASSERT(first >= 1 && last <= static_cast<std::int32_t>(list.size()));
    NFE_ASSERT(ref_start > 0 && ref_start <= static_cast<std::int32_t>(reals.size()));
    // At least three atoms are required: positions 5 to 6 are refused, 5 to 7 accepted.
    if (last <= first + 1)
        refuse(kind, cvno, "too few integers in group (" + i0(first) + ":" + i0(last) + ")");
    const std::int32_t natoms = nfe_kestro_proxy::kestro_natoms();
    for (std::int32_t a = first; a <= last; ++a)
        if (list[at(a - 1)] < 1 || list[at(a - 1)] > natoms)
            refuse(kind, cvno,
                   "integer #" + i0(a) + " (" + i0(list[at(a - 1)]) + ") is out of range [1, " +
                       i0(natoms) + "]");
    // Repeats are looked for inside this group only, so different structures may use the same
    // atoms.
    for (std::int32_t a = first; a < last; ++a)
        for (std::int32_t b = a + 1; b <= last; ++b)
            if (list[at(a - 1)] == list[at(b - 1)])
                refuse(kind, cvno,
                       "integers #" + i0(a) + " and #" + i0(b) + " are equal (" +
                           i0(list[at(a - 1)]) + ")");
    Group_t g;
    g.first = first;
    g.last = last;
    g.ref_start = ref_start;
    const std::size_t n = at(last - first + 1);
    g.mass.resize(n);
    g.cur_centred.resize(3 * n);
    g.ref_centred.resize(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t atom = list[at(first - 1) + k];
        NFE_ASSERT(at(atom) <= masses.size());
        g.mass[k] = masses[at(atom - 1)];
        g.mass_sum += g.mass[k];
    }
    if (kind.structures)
        NFE_ASSERT(g.mass_sum > 0);
    const std::size_t r0 = at(ref_start - 1);
    // Sums mass times position; dividing by the group's mass gives the centre that is taken off
    // every reference atom. Value centres the current atoms in the same way, so only rotation is
    // left to fit.
    double c[3] = {0, 0, 0};
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t d = 0; d < 3; ++d)
            c[d] += g.mass[k] * reals[r0 + 3 * k + d];
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t d = 0; d < 3; ++d) {
            g.ref_centred[3 * k + d] = reals[r0 + 3 * k + d] - c[d] / g.mass_sum;
            g.ref_norm2 += g.mass[k] * g.ref_centred[3 * k + d] * g.ref_centred[3 * k + d];
        }
    if (kind.structures) {
        // The threshold sits directly behind the group's 3n coordinates. With ref_start 1 and four
        // atoms it is real 13, at index 12.
        const std::size_t tpos = r0 + 3 * n;
        g.threshold = reals[tpos];
        // Written as a negation so that a NaN is refused too.
        if (!(g.threshold > 0))
            refuse(kind, cvno,
                   "threshold distance (r[" + i0(static_cast<std::int32_t>(tpos + 1)) +
                       "] = " + nfe_utils::f0(g.threshold, 2) + ") must be positive");
    }
    return g;
}

void bootstrap(Kind& kind, Colvar_t& cv, std::int32_t cvno, std::span<const double> masses) {
    NFE_ASSERT(cv.type == kind.code);
    if (!cv.i.has_value())
        refuse(kind, cvno, "no integers found");
    if (!cv.r.has_value()) {
        units::write(6, "(/a,a/)",
                     {nfe_utils::info_prefix, "CV #" + i0(cvno) + " (" + kind.name +
                                                  ") : no reals (reference coordinates) found"});
        nfe_kestro_proxy::terminate();
    }
    const auto& list = *cv.i;
    const auto n = static_cast<std::int32_t>(list.size());
    std::int32_t atoms = 0, groups = 0;
    // First pass: it only counts atoms and groups, so the number of reals can be tested before any
    // are read. s is the position where the current group starts.
    for (std::int32_t k = 1, s = 1; k <= n; ++k) {
        const std::int32_t v = list[at(k - 1)];
        if (v < 0)
            refuse(kind, cvno, "negative integer");
        if (v == 0) {
            // A zero at a group's first position means an empty group, as with a leading zero or
            // two zeros in a row.
            if (k == s)
                refuse(kind, cvno, "unexpected zero (integer #" + i0(k) + ")");
            s = k + 1;
            ++groups;
        } else {
            ++atoms;
        }
    }
    // The last group may end without a zero; 5 6 7 and 5 6 7 0 describe the same group.
    if (n > 0 && list.back() != 0)
        ++groups;
    // Groups of 4 and 3 atoms need 21 reals for MULTI_RMSD and 23 for N_OF_STRUCTURES, which adds
    // a threshold for each.
    const std::size_t reals = 3 * at(atoms) + (kind.structures ? at(groups) : 0);
    // The empty list is refused here through groups == 0, which is why the second pass can call
    // list.back().
    if (cv.r->size() != reals || groups == 0)
        refuse(kind, cvno, "wrong number of reals");

    Priv_t p;
    // Keys grow along the list and the last is the largest, so one more is unused even after
    // entries in the middle were removed.
    p.key = kind.priv_list.empty() ? 0 : kind.priv_list.back().key + 1;
    // Second pass: k runs one past the end to close a group that has no final zero. c is the
    // 1-based start of the group's reals.
    for (std::int32_t k = 1, s = 1, c = 1; k <= n + 1; ++k) {
        const bool ends = k == n + 1 ? list.back() != 0 : list[at(k - 1)] == 0;
        if (!ends)
            continue;
        p.groups.push_back(group_bootstrap(kind, cv, cvno, masses, s, k - 1, c));
        p.mass_sum += p.groups.back().mass_sum;
        // Steps over this group's coordinates and its threshold. After a first group of four atoms
        // c is 13 or, with thresholds, 14.
        c += 3 * (k - s) + (kind.structures ? 1 : 0);
        s = k + 1;
    }
    // The pooled mass divides the summed deviations in value.
    if (!kind.structures)
        NFE_ASSERT(p.mass_sum > 0);
    // The tag is set only after every check has passed, and connects the record to the entry
    // stored next.
    cv.tag = p.key;
    kind.priv_list.push_back(std::move(p));
}

// Fits each group on its own and combines the results. It also leaves the state that force works
// from.
double value(Kind& kind, const Colvar_t& cv, std::span<const double> x) {
    Priv_t& p = priv_of(kind, cv);
    const auto& list = *cv.i;
    double sum = 0;
    for (Group_t& g : p.groups) {
        const std::size_t n = g.mass.size();
        double c[3] = {0, 0, 0};
        for (std::size_t k = 0; k < n; ++k) {
            // Turns a 1-based atom number into the offset of its first coordinate: atom 7 starts
            // at 18.
            const std::size_t o = 3 * at(list[at(g.first - 1) + k] - 1);
            NFE_ASSERT(o + 3 <= x.size());
            for (std::size_t d = 0; d < 3; ++d)
                c[d] += g.mass[k] * x[o + d];
        }
        double cur_norm2 = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t o = 3 * at(list[at(g.first - 1) + k] - 1);
            for (std::size_t d = 0; d < 3; ++d) {
                const double u = x[o + d] - c[d] / g.mass_sum;
                g.cur_centred[3 * k + d] = u;
                cur_norm2 += g.mass[k] * u * u;
            }
        }
        double lambda = 0;
        nfe_rmsd::rmsd_q(static_cast<std::int32_t>(n), g.mass, g.cur_centred, g.ref_centred, lambda,
                         g.quaternion);
        // The least mass-weighted squared deviation over all rotations, obtained from the two
        // norms and lambda without rotating any atom.
        const double D = cur_norm2 + g.ref_norm2 - 2 * lambda;
        if (kind.structures) {
            // This is (d/r)^2, so its cube is the sixth power and no square root is needed. With d
            // = 1 and r = 2 it is 0.25, and the term is 64/65, about 0.985; at d = r the term is
            // 0.5.
            g.ratio = D / g.mass_sum / (g.threshold * g.threshold);
            g.term = 1 / (1 + g.ratio * g.ratio * g.ratio);
            sum += g.term;
        } else {
            // Rounding can leave D slightly below zero for a perfect fit, which would put a
            // negative number under the square root.
            g.sq_dev = std::max(D, 0.0);
            sum += g.sq_dev;
        }
    }
    p.value = kind.structures ? sum : std::sqrt(sum / p.mass_sum);
    return p.value;
}

// Takes no coordinates: it uses the centred positions, rotations and results stored by the last
// value call on this record. Value must therefore run first, and for the same coordinates, or the
// force belongs to an older configuration.
void force(Kind& kind, const Colvar_t& cv, double fcv, std::span<double> f) {
    Priv_t& p = priv_of(kind, cv);
    NFE_ASSERT(cv.i.has_value());
    const auto& list = *cv.i;
    // The single-precision floor of the RMSD.
    constexpr double floor = static_cast<double>(1.0e-6f);
    for (const Group_t& g : p.groups) {
        // The part of the derivative common to the group's atoms. For structures, ratio^2 term^2
        // comes from differentiating 1/(1 + ratio^3), and it vanishes at a perfect fit, so no
        // floor is needed there. For MULTI_RMSD the 2 of the square cancels the 1/2 of the root.
        const double K = kind.structures ? -6 * (g.ratio * g.term) * (g.ratio * g.term) * fcv /
                                               (g.threshold * g.threshold) / g.mass_sum
                                         : fcv / std::max(p.value, floor) / p.mass_sum;
        nfe_rmsd::Mat3 U;
        nfe_rmsd::rmsd_q2u(g.quaternion, U);
        for (std::size_t k = 0; k < g.mass.size(); ++k) {
            const std::size_t o = 3 * at(list[at(g.first - 1) + k] - 1);
            NFE_ASSERT(o + 3 <= f.size());
            const double* r = &g.ref_centred[3 * k];
            for (std::size_t d = 0; d < 3; ++d) {
                // Rotates the reference atom onto the current orientation; U is stored by columns,
                // hence the steps of 3.
                const double ur = U[d] * r[0] + U[d + 3] * r[1] + U[d + 6] * r[2];
                // Neither the fitted rotation nor the centre needs a derivative of its own: the
                // rotation is at its optimum, and the mass-weighted differences sum to zero over
                // the group.
                f[o + d] += g.mass[k] * K * (g.cur_centred[3 * k + d] - ur);
            }
        }
    }
}

void print(Kind& kind, const Colvar_t& cv, int lun) {
    NFE_ASSERT(nfe_kestro_proxy::is_master());
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value());
    const Priv_t& p = priv_of(kind, cv);
    const std::string pfx(nfe_utils::info_prefix);
    for (std::size_t gi = 0; gi < p.groups.size(); ++gi) {
        const Group_t& g = p.groups[gi];
        units::write_line(lun, pfx + "<> group <> #" + i0(static_cast<std::int32_t>(gi + 1)) + ":");
        if (kind.structures)
            units::write_line(lun, pfx + "threshold = " + nfe_utils::f0(g.threshold, 3) + " A");
        // Positions are 1-based and inclusive, so first 6 and last 8 give three integers from
        // index 5.
        const std::span<const std::int32_t> atoms(cv.i->data() + (g.first - 1),
                                                  at(g.last - g.first + 1));
        nfe_colvar_utils::print_atoms(atoms, lun, "atoms = (", 3);
        // The span starts at this group's coordinates but runs to the end of all reals; the atoms
        // tell how many belong to the group.
        nfe_colvar_utils::print_reference(atoms, std::span(*cv.r).subspan(at(g.ref_start - 1)),
                                          lun);
    }
}

void cleanup(Kind& kind, Colvar_t& cv) {
    NFE_ASSERT(cv.i.has_value() && !cv.i->empty());
    const Priv_t& p = priv_of(kind, cv);
    // The address difference gives the entry's index. After the erase p no longer refers to this
    // record's data and must not be used.
    kind.priv_list.erase(kind.priv_list.begin() + (&p - kind.priv_list.data()));
    // Keys start at 0, so -1 matches no entry and a later value or force call on this record fails
    // the assertion in priv_of.
    cv.tag = -1;
}

} // namespace

// Generates the five entry points of one type as thin calls that pass its Kind. The coordinates
// given to colvar_force stay unnamed because force relies on the state left by value.
#define KESTRO_NFE_REFERENCE_TYPE(ns, kind)                                                        \
    namespace ns {                                                                                 \
    void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {        \
        bootstrap(kind, cv, cvno, amass);                                                          \
    }                                                                                              \
    double colvar_value(const Colvar_t& cv, std::span<const double> x) {                           \
        return value(kind, cv, x);                                                                 \
    }                                                                                              \
    void colvar_force(const Colvar_t& cv, std::span<const double>, double fcv,                     \
                      std::span<double> f) {                                                       \
        force(kind, cv, fcv, f);                                                                   \
    }                                                                                              \
    void print_details(const Colvar_t& cv, int lun) {                                              \
        print(kind, cv, lun);                                                                      \
    }                                                                                              \
    void colvar_cleanup(Colvar_t& cv) {                                                            \
        cleanup(kind, cv);                                                                         \
    }                                                                                              \
    }

// The two namespaces differ only in the Kind they hand over, so a change to the shared functions
// affects both variables.
KESTRO_NFE_REFERENCE_TYPE(nfe_cv_multi_rmsd, multi_rmsd)
KESTRO_NFE_REFERENCE_TYPE(nfe_cv_n_of_structures, n_of_structures)

#undef KESTRO_NFE_REFERENCE_TYPE

} // namespace kestro
