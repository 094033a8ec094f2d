/*
 * Turns an unacceptable number into one printed line, a false result and a process-wide note. The
 * position checks get a fault text from point_checks, where an empty text means accepted; the
 * file, box and option checks test the values themselves and stop at the first failure. The note
 * survives later checks that pass, until take_refusal clears it, so it tells about everything
 * since the previous take. The checks for a run also read shared state (the ntb option, the
 * current reciprocal cell and the LES tables), which has to be up to date before they are called.
 */
#include "kestro/core/value_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include <omp.h>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro_build_config.h"
#include "lib/cell_checks.h"
#include "lib/point_checks.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::value_checks {

namespace {

bool refused = false;

using point_checks::point_text;
using point_checks::Shared_points;

// LES copies whose pair factor is 0 both ways never meet in the pair sums.
bool zero_factor_both_ways(std::size_t i, std::size_t j) {
    const auto& type = les::lesi.les_type;
    const auto ntyp = static_cast<std::size_t>(les::lesi.les_ntyp);
    // An atom without a type entry counts as one that meets others, so its pair gets no exemption.
    if (i >= type.size() || j >= type.size())
        return false;
    // Types are 1-based. A type of 0 becomes -1 and then a huge unsigned value, which the range
    // test below turns away together with types above ntyp.
    const auto ti = static_cast<std::size_t>(type[i] - 1);
    const auto tj = static_cast<std::size_t>(type[j] - 1);
    if (ti >= ntyp || tj >= ntyp)
        return false;
    const auto& fac = les::lesr.les_fac;
    // The factors form a flat ntyp by ntyp table, and both orders of the pair must be 0. With ntyp
    // 3 and types 1 and 3, entries 2 and 6 are read.
    return fac[ti * ntyp + tj] == 0.0 && fac[tj * ntyp + ti] == 0.0;
}

} // namespace

bool refuse(int unit, std::string_view line) {
    units::write(unit, "(a)", {line});
    refused = true;
    return false;
}

void note_refusal() {
    refused = true;
}

bool take_refusal() {
    const bool r = refused;
    refused = false;
    // The value is saved before clearing, so a second call with no refusal in between returns
    // false.
    return r;
}

std::string number_text(double v) {
    std::array<char, 32> buf{};
    // Ten significant digits with sign, point and exponent stay well within 32 characters, so the
    // text is not cut.
    std::snprintf(buf.data(), buf.size(), "%.10g", v);
    return buf.data();
}

bool positions_usable(int unit, std::span<const double> xyz, std::int32_t natom,
                      std::span<const std::int32_t> copies) {
    const std::string why = point_checks::same_points_fault(xyz, natom, {copies});
    // The short circuit means refuse writes and sets the note only when there is a fault text.
    return why.empty() || refuse(unit, why);
}

bool positions_usable(int unit, std::span<const double> xyz, std::int32_t natom,
                      std::span<const double, 9> recip, std::span<const std::int32_t> copies) {
    const std::string why = point_checks::cell_points_fault(xyz, natom, recip, {copies});
    return why.empty() || refuse(unit, why);
}

bool run_positions_usable(int unit, std::span<const double> xyz, std::int32_t natom, bool beads) {
    const bool periodic = run_options::boxi.ntb != 0;
    Shared_points copies;
    // In a build without LES, copies stays empty, so no pair of atoms is excused for sharing a
    // point.
    if constexpr (build::les) {
        const auto& cnum = les::lesi.les_cnum;
        const auto n = static_cast<std::size_t>(std::max<std::int32_t>(natom, 0));
        // Too few copy numbers for natom means they cannot tell copies from distinct atoms yet, so
        // only finiteness is tested.
        if (cnum.size() < n) {
            // The finiteness check takes a bare pointer without a length, so a span too short for
            // n atoms goes to the check that receives the span itself.
            if (xyz.size() < 3 * n)
                return positions_usable(unit, xyz, natom);
            const std::string why = point_checks::positions_finite_fault(xyz.data(), n);
            return why.empty() || refuse(unit, why);
        }
        // The pair list of path integrals keeps different beads apart, on images too. The other
        // periodic sums meet every pair whose factor is not 0.
        copies = {{cnum.data(), n},
                  periodic && !beads ? zero_factor_both_ways : nullptr,
                  periodic && !beads};
    }
    const std::string why =
        periodic ? point_checks::cell_points_fault(xyz, natom, ewald::unitcell.recip, copies)
                 : point_checks::same_points_fault(xyz, natom, copies);
    return why.empty() || refuse(unit, why);
}

bool given_positions_usable(int unit, std::span<const double> xyz, std::int32_t natom, bool beads,
                            std::span<double> to) {
    // Counts the whole atoms that fit both spans: 30 input values and room for 27 give 9.
    const std::size_t n = std::min(xyz.size(), to.size()) / 3;
    // A negative natom becomes a huge unsigned value here and so also takes this general path.
    if (run_options::boxi.ntb == 0 || build::les || n < static_cast<std::size_t>(natom)) {
        if (!run_positions_usable(unit, xyz, natom, beads))
            return false;
        // Copying only after the check leaves the target untouched on a refusal. The count is n,
        // not natom, so further atoms present in both spans are copied too.
        point_checks::copy_positions(xyz.data(), n, to.data());
        return true;
    }
    // Static because the check compares with positions from earlier calls; all callers in the
    // process share that one history.
    static point_checks::Moved_points_check check;
    const std::string why = check.fault(xyz, natom, ewald::unitcell.recip, to.data());
    return why.empty() || refuse(unit, why);
}

bool positions_readable(int unit, std::span<const double> xyz, std::int32_t natom,
                        std::string_view file) {
    // A negative natom gives no atoms and an incomplete last triple is ignored; with nothing to
    // test the result is true.
    const auto n =
        std::min(static_cast<std::size_t>(std::max<std::int32_t>(natom, 0)), xyz.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = xyz.data() + 3 * i;
        // Built on demand, so atoms that pass cost no string work.
        const auto head = [&] {
            return "Error: atom " + std::to_string(i + 1) + " in '" + std::string(file) +
                   "' has a position ";
        };
        for (int k = 0; k < 3; ++k) {
            // This has to come before the limit test: a NaN compares false with any limit and
            // would pass it.
            if (!std::isfinite(p[k]))
                return refuse(unit, head() + "that is not finite: " + point_text(p));
            if (std::abs(p[k]) > coordinate_limit)
                return refuse(unit, head() + "beyond " + number_text(coordinate_limit) +
                                        " Angstrom: " + point_text(p));
        }
    }
    return true;
}

bool velocities_readable(int unit, std::span<const double> v, std::int32_t natom,
                         std::string_view file) {
    const auto n =
        std::min(static_cast<std::size_t>(std::max<std::int32_t>(natom, 0)), v.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
        const double* p = v.data() + 3 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return refuse(unit, "Error: atom " + std::to_string(i + 1) + " in '" +
                                    std::string(file) +
                                    "' has a velocity that is not finite: " + point_text(p));
        // Squares are compared, so no root is needed. A finite component such as 1e200 squares to
        // infinity and is refused as well; a speed exactly equal to the limit passes.
        if (!(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <=
              light_speed_internal * light_speed_internal))
            return refuse(unit, "Error: atom " + std::to_string(i + 1) + " in '" +
                                    std::string(file) + "' has a velocity above the speed of " +
                                    "light (" + number_text(light_speed_internal) +
                                    " A per 1/20.455 ps): " + point_text(p));
    }
    return true;
}

// Without a periodic box, zero lengths and any finite angles pass. For a periodic one, cell_fault
// judges the six values together, but only after each has passed alone, so it receives finite
// positive lengths and angles inside the open range.
bool box_usable(int unit, std::span<const double, 6> box, bool periodic) {
    static constexpr std::array<const char*, 6> names{"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t k = 0; k < 6; ++k) {
        const double v = box[k];
        const std::string head = "Error: box " + std::string(names[k]) + " = " + number_text(v);
        // Tested first because a NaN would fail every comparison below and slip through.
        if (!std::isfinite(v))
            return refuse(unit, head + " is not a finite number");
        if (k < 3 && v < 0)
            return refuse(unit, head + "; a box length cannot be negative");
        if (periodic && k < 3 && v == 0)
            return refuse(unit, head + "; a periodic box needs positive lengths");
        if (periodic && k >= 3 && (v <= 0 || v >= 180))
            return refuse(unit, head + "; a periodic box needs angles between 0 and 180 degrees");
    }
    // The program's rule for the cells of its files, on every road.
    if (const std::string why =
            periodic ? cell_fault(box[0], box[1], box[2], box[3], box[4], box[5]) : std::string();
        !why.empty())
        return refuse(unit, "Error: the box (a = " + number_text(box[0]) +
                                ", b = " + number_text(box[1]) + ", c = " + number_text(box[2]) +
                                ", alpha = " + number_text(box[3]) +
                                ", beta = " + number_text(box[4]) +
                                ", gamma = " + number_text(box[5]) + ") " + why);
    return true;
}

bool option_usable(int unit, std::string_view name, double value, double lo, bool lo_excluded) {
    const std::string head = "Error: " + std::string(name) + " = " + number_text(value);
    // A NaN is neither below nor equal to lo, so the bound test alone would accept it.
    if (!std::isfinite(value))
        return refuse(unit, head + " is not a finite number");
    // The wording follows the bound: with lo 0 excluded, a value of 0 is told it must be above 0;
    // with lo 0 allowed, -5 is told at least 0.
    if (value < lo || (lo_excluded && value == lo))
        return refuse(unit, head + " must be " + (lo_excluded ? "above " : "at least ") +
                                number_text(lo));
    return true;
}

} // namespace kestro::value_checks
