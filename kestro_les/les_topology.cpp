#include "kestro_les/les_topology.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/value_checks.h"
#include "kestro/input/topology_checks.h"
#include "lib/units.h"

namespace kestro::les {
namespace {

constexpr int out = units::run_log;
// The single-precision value of 0.01, compared in double precision.
constexpr double unit_factor_tolerance = static_cast<double>(0.01f);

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
    const std::int32_t ntyp = lesi.les_ntyp;
    if (!les_type_count_usable(ntyp, ierr))
        return false;
    if (ncopy < 1)
        return tc::refuse(ierr, "POINTERS count ncopy = " + std::to_string(ncopy) +
                                    " is not a copy count of 1 or more");
    const auto n = static_cast<std::size_t>(natom);
    if (!tc::in_range(ierr, "LES_TYPE", std::span(lesi.les_type).first(n), 1, ntyp, "a type") ||
        !tc::in_range(ierr, "LES_CNUM", std::span(lesi.les_cnum).first(n), 0, ncopy,
                      "a copy number"))
        return false;
    // Copy charges and masses are scaled by ncopy: a count other than the copies the atoms are
    // in changes every energy of the copies.
    const std::int32_t highest =
        n == 0 ? 0 : *std::max_element(lesi.les_cnum.begin(), lesi.les_cnum.begin() + n);
    if (highest != ncopy && !(highest == 0 && ncopy == 1))
        return tc::refuse(ierr, "POINTERS count ncopy = " + std::to_string(ncopy) +
                                    " but the copy numbers of LES_CNUM run to " +
                                    std::to_string(highest));
    const std::span<const double> fac(lesr.les_fac.data(), static_cast<std::size_t>(ntyp) * ntyp);
    if (!tc::reals_usable(ierr, "LES_FAC", fac, true))
        return false;
    // A pair's factor scales its energy whichever atom the pair loops take first.
    const auto types = static_cast<std::size_t>(ntyp);
    for (std::size_t a = 0; a < types; ++a) {
        for (std::size_t b = a + 1; b < types; ++b) {
            const double ab = fac[a * types + b];
            const double ba = fac[b * types + a];
            if (std::abs(ab - ba) <= 1e-6 * std::max(std::abs(ab), std::abs(ba)))
                continue;
            const auto entry = [&](std::size_t i, std::size_t j, double v) {
                return "entry " + std::to_string(i * types + j + 1) + " (types " +
                       std::to_string(i + 1) + ", " + std::to_string(j + 1) +
                       ") = " + value_checks::number_text(v);
            };
            return tc::refuse(ierr, "LES_FAC is not symmetric: " + entry(a, b, ab) + " but " +
                                        entry(b, a, ba));
        }
    }
    return true;
}

bool build_les_adjust_list(std::int32_t natom, std::span<const std::int32_t> excluded_counts,
                           std::span<const std::int32_t> excluded_list, bool path_integral,
                           std::int32_t& ierr) {
    lesi.les_nadj = 0;
    if (path_integral)
        return true;
    const std::int32_t ntyp = lesi.les_ntyp;
    const std::int32_t* type = lesi.les_type.data();
    const double* fac = lesr.les_fac.data();
    std::size_t e = 0;
    std::int32_t nadj = 0;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const std::size_t row = static_cast<std::size_t>(type[i - 1] - 1) * ntyp;
        const auto n = static_cast<std::size_t>(excluded_counts[static_cast<std::size_t>(i - 1)]);
        const std::int32_t* excl = excluded_list.data() + e;
        for (std::int32_t j = i + 1; j <= natom; ++j) {
            const double lfac = fac[row + static_cast<std::size_t>(type[j - 1] - 1)];
            // A factor that is not a number fails this test and is never listed.
            if (!(std::abs(lfac - 1.0) > unit_factor_tolerance))
                continue;
            if (std::find(excl, excl + n, j) != excl + n)
                continue;
            if (nadj == max_les_adjust) {
                lesi.les_nadj = nadj;
                units::write_list(out, {"EXCEEDED MAXLESADJ!"});
                ierr = 1;
                return false;
            }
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
        e += n;
    }
    lesi.les_nadj = nadj;
    return true;
}

} // namespace kestro::les
