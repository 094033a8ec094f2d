#include "zarku/src/vantor/vnt_coords.h"

#include <algorithm>
#include <string>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku {

namespace {

using vnt_global::glob;

enum class System { cartesian, internal, unknown };

System coordinate_system() {
    const std::int32_t digit = glob.icoord % 10;
    if (digit == 0)
        return System::cartesian;
    if (digit >= 1 && digit <= 4)
        return System::internal;
    return System::unknown;
}

[[noreturn]] void unknown_system(std::string_view message) {
    kestro::units::write_line(
        vnt_global::stderr_unit,
        kestro::ffmt::list_directed({"Coordinate type", glob.icoord, "not implemented"}));
    vnt_fail(message);
}

[[noreturn]] void internal_not_built(std::string_view routine) {
    vnt_fail(std::string(routine) + ": not implemented yet: delocalised internal coordinates");
}

// Input without atoms: the variables are the values themselves.
void copy(std::string_view routine, std::int32_t n, std::span<const double> from,
          std::span<double> to) {
    if (n < 0 || from.size() < static_cast<std::size_t>(n) ||
        to.size() < static_cast<std::size_t>(n))
        vnt_fail(std::string(routine) + ": arrays shorter than the values to copy");
    std::copy_n(from.begin(), n, to.begin());
}

} // namespace

void vnt_direct_xtoi(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> xcoords, std::span<const double> xgradient,
                     std::span<double> icoords, std::span<double> igradient) {
    switch (coordinate_system()) {
    case System::cartesian:
        if (glob.atom_input) {
            vnt_cartesian_xtoi(nvar / 3, nivar, nicore, glob.mass_weight, xcoords, xgradient,
                               icoords, igradient);
        } else {
            copy("vnt_direct_xtoi", nvar, xcoords, icoords);
            copy("vnt_direct_xtoi", nvar, xgradient, igradient);
        }
        return;
    case System::internal:
        internal_not_built("vnt_direct_xtoi");
    case System::unknown:
        unknown_system("Coordinate type error (direct)");
    }
}

void vnt_direct_itox(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> icoords, std::span<double> xcoords, bool& ok) {
    switch (coordinate_system()) {
    case System::cartesian:
        if (glob.atom_input)
            vnt_cartesian_itox(nvar / 3, nivar, nicore, glob.mass_weight, icoords, xcoords);
        else
            copy("vnt_direct_itox", nivar, icoords, xcoords);
        ok = true;
        return;
    case System::internal:
        internal_not_built("vnt_direct_itox");
    case System::unknown:
        unknown_system("Coordinate type error (direct)");
    }
}

void vnt_direct_get_nivar(std::int32_t region, std::int32_t& n) {
    switch (coordinate_system()) {
    case System::cartesian:
        vnt_cartesian_get_nivar(region, n);
        return;
    case System::internal:
        internal_not_built("vnt_direct_get_nivar");
    case System::unknown:
        unknown_system("Coordinate type error (direct_get_nivar)");
    }
}

} // namespace zarku
