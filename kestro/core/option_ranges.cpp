#include "kestro/core/option_ranges.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/option_group.h"

namespace kestro::option_ranges {

namespace {

constexpr double inf = unbounded;
constexpr double none = std::numeric_limits<double>::quiet_NaN();
// Far beyond any temperature a molecular system is run at, far inside what the velocity draws
// and the kinetic-energy sums can hold.
constexpr double max_temperature = 1.0e5;
// Force constants of restraints and biases (kcal/mol per square unit).
constexpr double max_force_constant = 1.0e6;

constexpr Range at_least(std::string_view g, std::string_view k, double lo, double hi = inf) {
    return {g, k, lo, false, hi, false, none};
}
constexpr Range above(std::string_view g, std::string_view k, double lo, double hi = inf) {
    return {g, k, lo, true, hi, false, none};
}
constexpr Range off_or_above(std::string_view g, std::string_view k, double off, double lo,
                             bool open, double hi = inf) {
    return {g, k, lo, open, hi, false, off};
}

// clang-format off
constexpr Range rows[] = {
    // &cntrl: temperatures (K)
    at_least("cntrl", "tempi", 0, max_temperature),
    at_least("cntrl", "temp0", 0, max_temperature),
    at_least("cntrl", "tempsg", 0, max_temperature),
    off_or_above("cntrl", "temp0les", -1, 0, false, max_temperature),
    // times (ps) and rates (1/ps)
    above("cntrl", "dt", 0), above("cntrl", "tautp", 0), above("cntrl", "taup", 0),
    above("cntrl", "tsgavg", 0), above("cntrl", "tsgavp", 0), above("cntrl", "tausw", 0),
    above("cntrl", "sinrtau", 0),
    at_least("cntrl", "gamma_ln", 0), at_least("cntrl", "therm_par", 0),
    at_least("cntrl", "gammamap", 0),
    // pressure control
    above("cntrl", "comp", 0),
    // cut-offs, lengths and radii (Angstrom)
    above("cntrl", "cut", 0), above("cntrl", "cut_inner", 0), above("cntrl", "rgbmax", 0),
    above("cntrl", "arad", 0), above("cntrl", "gridips", 0), above("cntrl", "sgsize", 0),
    above("cntrl", "crcut", 0), at_least("cntrl", "crskin", 0), at_least("cntrl", "rdt", 0),
    off_or_above("cntrl", "raips", -1, 0, true),
    off_or_above("cntrl", "xlorth", -1, 0, true), off_or_above("cntrl", "ylorth", -1, 0, true),
    off_or_above("cntrl", "zlorth", -1, 0, true),
    at_least("cntrl", "tgtrmsd", 0),
    // dielectrics, salt and surface terms; dielc 0 stands for 1
    at_least("cntrl", "dielc", 0), above("cntrl", "extdiel", 0), above("cntrl", "intdiel", 0),
    at_least("cntrl", "saltcon", 0), at_least("cntrl", "surften", 0),
    // force constants
    at_least("cntrl", "fcap", 0), at_least("cntrl", "forth", 0),
    at_least("cntrl", "restraint_wt", 0), at_least("cntrl", "tgtmdfrc", 0),
    // minimiser, SHAKE, velocities
    above("cntrl", "tol", 0), at_least("cntrl", "drms", 0), above("cntrl", "dx0", 0),
    at_least("cntrl", "pencut", 0), at_least("cntrl", "vlimit", 0), at_least("cntrl", "vfac", 0),
    above("cntrl", "scalm", 0), above("cntrl", "dvbips", 0),
    // method factors
    at_least("cntrl", "alphad_w", 0), at_least("cntrl", "alphap_w", 0),
    at_least("cntrl", "scaledmd_lambda", 0), at_least("cntrl", "clambda", 0, 1),
    {"cntrl", "adiab_param", 0, true, 1, false, none}, above("cntrl", "vdwscale", 0),

    // &ewald: a grid axis of 0 is sized from the box
    at_least("ewald", "skinnb", 0),
    off_or_above("ewald", "nfft1", 0, 6, false, ewald::max_nfft),
    off_or_above("ewald", "nfft2", 0, 6, false, ewald::max_nfft),
    off_or_above("ewald", "nfft3", 0, 6, false, ewald::max_nfft),

    // &pb
    above("pb", "epsin", 0, 1.0e4), above("pb", "epsout", 0, 1.0e4),
    at_least("pb", "cutnb", 0), at_least("pb", "cavity_surften", 0),
    // a switch: the boundary forces read a reentrant point as a trimer only at 1
    at_least("pb", "triopt", 0, 1),

    // &rism: grid spacing (Angstrom)
    above("rism", "grdspc", 0, 10),

    // &sebomd
    at_least("sebomd", "method", 0, 3),
    at_least("sebomd", "dbuff1", 0, 1.0e3), at_least("sebomd", "dbuff2", 0, 1.0e3),
    at_least("sebomd", "peptk", -1.0e3, 1.0e3),

    // &qmmm
    at_least("qmmm", "qmcut", 0, 1.0e6),

    // restraint (&rst) and collective-variable (&colvar) inputs
    at_least("rst", "rk2", -max_force_constant, max_force_constant),
    at_least("rst", "rk3", -max_force_constant, max_force_constant),
    at_least("colvar", "anchor_strength", -max_force_constant, max_force_constant),
};

// Text keys whose blank stands for the default only when the key is left out.
constexpr std::pair<std::string_view, std::string_view> texts[] = {{"qmmm", "qm_theory"}};
// clang-format on

bool inside(const Range& r, double v) {
    if (v == r.also)
        return true;
    const bool lo_ok = r.lo_open ? v > r.lo : v >= r.lo;
    const bool hi_ok = r.hi_open ? v < r.hi : v <= r.hi;
    return lo_ok && hi_ok;
}

} // namespace

std::span<const Range> table() {
    return rows;
}

const Range* find(std::string_view group, std::string_view key) {
    for (const Range& r : rows)
        if (option_group::same_name(r.group, group) && option_group::same_name(r.key, key))
            return &r;
    return nullptr;
}

bool needs_text(std::string_view group, std::string_view key) {
    for (const auto& [g, k] : texts)
        if (option_group::same_name(g, group) && option_group::same_name(k, key))
            return true;
    return false;
}

std::string number_text(double v) {
    std::array<char, 32> buf{};
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    std::snprintf(buf.data(), buf.size(), "%.10g", v);
    return buf.data();
}

std::string allowed_text(const Range& r) {
    std::string t;
    const bool low = r.lo > -inf, high = r.hi < inf;
    if (low && high && !r.lo_open && !r.hi_open)
        t = "between " + number_text(r.lo) + " and " + number_text(r.hi);
    else {
        if (low)
            t = (r.lo_open ? "above " : "at least ") + number_text(r.lo);
        if (high)
            t += (low ? " and " : "") + std::string(r.hi_open ? "below " : "at most ") +
                 number_text(r.hi);
    }
    if (!std::isnan(r.also))
        t = number_text(r.also) + ", or " + t;
    return t;
}

std::string refusal(std::string_view group, std::string_view key, double value, bool real) {
    const std::string head = std::string(key) + " = " + number_text(value);
    if (real && !std::isfinite(value))
        return head + " is not a finite number";
    // A value below the smallest normal double (1e-320) is a mistyped exponent, never a setting.
    if (real && std::fpclassify(value) == FP_SUBNORMAL)
        return head + " is too small to be a setting (below 2.2e-308 in size)";
    const Range* r = find(group, key);
    if (r == nullptr || inside(*r, value))
        return {};
    return head + " must be " + allowed_text(*r);
}

} // namespace kestro::option_ranges
