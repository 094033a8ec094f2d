/*
 * Checks the LES counts and values held in lesi and lesr, then turns them into the list of atom
 * pairs whose electrostatics need a correction by their factor. The limit and type-count checks
 * come first, before the per-atom arrays are sized and the factor table is filled. The value
 * checks must then pass before the list is built, because the build uses types as table indices
 * without testing them.
 */
#include "kestro_les/les_topology.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/value_checks.h"
#include "kestro/input/topology_checks.h"
#include "lib/topology_rules.h"
#include "lib/units.h"

namespace kestro::les {
namespace {

constexpr int out = units::run_log;
// The single-precision value of 0.01, compared in double precision.
constexpr double unit_factor_tolerance = static_cast<double>(0.01f);

// The constant false lets a caller return the refusal directly.
bool refuse_limit(std::int32_t& ierr, const char* text, std::int32_t count) {
    units::write_list(out, {text, count});
    ierr = 1;
    return false;
}

} // namespace

bool les_limits_usable(std::int32_t les_ntyp, std::int32_t natom, std::int32_t& ierr) {
    if (les_ntyp > max_les_types)
        return refuse_limit(ierr, "Exceeded MAXLESTYP", les_ntyp);
    if (natom > max_les_atoms)
        return refuse_limit(ierr, "Exceeded MAXLES", natom);
    return true;
}

bool les_type_count_usable(std::int32_t les_ntyp, std::int32_t& ierr) {
    if (les_ntyp >= 1)
        return true;
    return topology_checks::refuse(ierr, "LES_NTYP entry 1 = " + std::to_string(les_ntyp) +
                                             " is not a type count 1 to " +
                                             std::to_string(max_les_types));
}

bool les_values_usable(std::int32_t natom, std::int32_t ncopy, std::int32_t& ierr) {
    namespace tc = topology_checks;
    // The type count is tested again first, since it bounds the types and sizes the factor view
    // below.
    const std::int32_t ntyp = lesi.les_ntyp;
    if (!les_type_count_usable(ntyp, ierr))
        return false;
    if (ncopy < 1)
        return tc::refuse(ierr, topology_rules::les_copies({}, ncopy));
    const auto n = static_cast<std::size_t>(natom);
    if (!tc::in_range(ierr, "LES_TYPE", std::span(lesi.les_type).first(n), 1, ntyp, "a type") ||
        !tc::in_range(ierr, "LES_CNUM", std::span(lesi.les_cnum).first(n), 0, ncopy,
                      "a copy number"))
        return false;
    if (const std::string why =
            topology_rules::les_copies(std::span(lesi.les_cnum).first(n), ncopy);
        !why.empty())
        return tc::refuse(ierr, why);
    // The table is packed by the current type count: with 3 types, 9 values are checked, and row
    // 2, column 3 is element 5.
    const std::span<const double> fac(lesr.les_fac.data(), static_cast<std::size_t>(ntyp) * ntyp);
    if (!tc::reals_usable(ierr, "LES_FAC", fac, true))
        return false;
    const std::string why = topology_rules::les_factors(fac, ntyp);
    return why.empty() || tc::refuse(ierr, why);
}

bool build_les_adjust_list(std::int32_t natom, std::span<const std::int32_t> excluded_counts,
                           std::span<const std::int32_t> excluded_list, bool path_integral,
                           std::int32_t& ierr) {
    // Cleared first, so a path-integral run keeps no pairs from an earlier topology.
    lesi.les_nadj = 0;
    if (path_integral)
        return true;
    const std::int32_t ntyp = lesi.les_ntyp;
    const std::int32_t* type = lesi.les_type.data();
    const double* fac = lesr.les_fac.data();
    std::size_t e = 0;
    std::int32_t nadj = 0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        // The lower-numbered atom picks the row, which matters when the table is not symmetric.
        const std::size_t row = static_cast<std::size_t>(type[i - 1] - 1) * ntyp;
        const auto n = static_cast<std::size_t>(excluded_counts[static_cast<std::size_t>(i - 1)]);
        const std::int32_t* excl = excluded_list.data() + e;
        for (std::int32_t j = i + 1; j <= natom; ++j) {
            const double lfac = fac[row + static_cast<std::size_t>(type[j - 1] - 1)];
            // A factor that is not a number fails this test and is never listed.
            if (!(std::abs(lfac - 1.0) > unit_factor_tolerance))
                continue;
            // An excluded count of 0 gives an empty search, and a filler 0 matches nothing because
            // j starts at 2.
            if (std::find(excl, excl + n, j) != excl + n)
                continue;
            // Tested before storing, so a list of exactly the limit is accepted and only one more
            // pair is refused.
            if (nadj == max_les_adjust) {
                lesi.les_nadj = nadj;
                units::write_list(out, {"EXCEEDED MAXLESADJ!"});
                ierr = 1;
                return false;
            }
            // Both arrays grow together, 1024, 2048 and so on up to the limit, and may be longer
            // than the list; les_nadj tells how many entries count.
            if (static_cast<std::size_t>(nadj) == lesi.les_adj_i.size()) {
                const std::size_t grown = std::min<std::size_t>(
                    std::max<std::size_t>(1024, lesi.les_adj_i.size() * 2), max_les_adjust);
                lesi.les_adj_i.resize(grown);
                lesi.les_adj_j.resize(grown);
            }
            lesi.les_adj_i[static_cast<std::size_t>(nadj)] = i;
            lesi.les_adj_j[static_cast<std::size_t>(nadj)] = j;
            ++nadj;
        }
        // Moves on to the next atom's partners: counts 2, 1 put atom 3's at offset 3.
        e += n;
    }
    lesi.les_nadj = nadj;
    return true;
}

} // namespace kestro::les
