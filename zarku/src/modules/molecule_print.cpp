// The molecule block of the job output.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/output.h"

namespace zarku::zarku_molspec_module {

namespace {

// Above this many atoms the distance matrix is left out of the block.
constexpr int max_printed_distance_atoms = 30;

// Digits before the point of the largest magnitude among values, rounded to `decimals`.
int integer_digits(std::span<const double> values, double scale, int decimals) {
    // Starting at 0 makes an empty or all-zero span come out as one digit.
    double largest = 0.0;
    for (const double v : values)
        largest = std::max(largest, std::abs(v * scale));
    // Adding half a unit of the last printed decimal catches values that round up to a power of
    // ten: at 4 decimals 9.99996 prints as 10.0000, and 9.99996 + 0.00005 passes 10, so the result
    // is 2. The limit of 30 ends the loop for an infinite value.
    int digits = 1;
    for (double v = 10.0; v <= largest + 0.5 * std::pow(10.0, -decimals) && digits < 30; v *= 10.0)
        ++digits;
    return digits;
}

// The geometry lines, their fields wide enough for the largest coordinate read (f10.4 below
// 10000 Angstrom).
std::string geometry_format(const kestro::View2<double>& r, int n) {
    const int digits =
        integer_digits({r.data(), 3 * static_cast<std::size_t>(n)}, bohr_to_angstrom, 4);
    // Six columns go to the sign, the point and the 4 decimals. Four digits before the point thus
    // give the usual 10, while 12345.6 has five and widens all three fields to 11.
    const std::string f = "f" + std::to_string(std::max(10, digits + 6)) + ".4";
    return "(4x,a2,6x," + f + ",3x," + f + ",3x," + f + ")";
}

// The distance matrix's fields likewise (f12.5 below 100000).
std::string distance_format(std::span<const double> d) {
    // The scale of 1.0 leaves the distances in bohr, unlike the geometry, which is printed in Å.
    return "f" + std::to_string(std::max(12, integer_digits(d, 1.0, 5) + 7)) + ".5";
}

} // namespace

void print_zarku_molspec(const Zarku_molspec_type& rec, int iunit, int& /*ierr*/) {
    if (iunit == 0)
        return;
    namespace u = kestro::units;
    // The count comes through the pointer that read_zarku_molspec_2 sets; while it is null n is 0,
    // and the atom loop never touches the positions.
    const int n = rec.atoms();
    u::write_line(iunit, "");
    u::write_line(iunit, " =========== Molecule Input ==========");
    constexpr std::string_view pair = "(a,i4,4x,a,i4)";
    u::write(
        iunit, pair,
        {" TOTAL MOLECULAR CHARGE  = ", rec.charge, "MULTIPLICITY                = ", rec.mult});
    u::write(iunit, pair,
             {" TOTAL ATOM NUMBER       = ", n, "NUMBER OF ATOM TYPES        = ", rec.natomtype});
    u::write(iunit, pair,
             {" NUMBER OF HYDROGEN ATOM = ", rec.nhatom,
              "NUMBER OF NON-HYDROGEN ATOM = ", rec.nnonhatom});
    if (rec.nextatom > 0)
        u::write(iunit, "(a,i4)", {" NUMBER OF EXTERNAL POINT CHARGES = ", rec.nextatom});
    // A job without beta electrons takes the single-count branch even when it is unrestricted,
    // such as a lone hydrogen atom; nelec is then the total as well.
    if (rec.nelecb != 0) {
        u::write(iunit, "(a,i4)", {" NUMBER OF ALPHA ELECTRONS = ", rec.nelec});
        u::write(iunit, "(a,i4)", {" NUMBER OF BETA ELECTRONS  = ", rec.nelecb});
    } else {
        u::write(iunit, "(a,i4)", {" NUMBER OF ELECTRONS     = ", rec.nelec});
    }

    u::write_line(iunit, "");
    u::write_line(iunit, " -- INPUT GEOMETRY -- :");
    const kestro::View2<double> r = rec.positions();
    const std::string geometry = geometry_format(r, n);
    for (int i = 1; i <= n; ++i) {
        const int z = rec.atomicno[static_cast<std::size_t>(i - 1)];
        const auto& sym = zarku_constants_module::symbol;
        const std::string_view s = z >= 0 && z < static_cast<int>(sym.size())
                                       ? sym[static_cast<std::size_t>(z)].view()
                                       : std::string_view("??");
        u::write(iunit, geometry,
                 {s, r(1, i) * bohr_to_angstrom, r(2, i) * bohr_to_angstrom,
                  r(3, i) * bohr_to_angstrom});
    }

    if (rec.nextatom > 0) {
        u::write_line(iunit, "");
        u::write_line(iunit, " -- EXTERNAL POINT CHARGES: (X,Y,Z,Q) -- ");
        for (int k = 0; k < rec.nextatom; ++k) {
            // Unlike r above, this array is indexed from 0: the second charge (k = 1) starts at
            // element 3.
            const double* p = rec.extxyz.data() + 3 * k;
            u::write(iunit, "(4x,3(f10.4,1x),3x,f7.4)",
                     {p[0] * bohr_to_angstrom, p[1] * bohr_to_angstrom, p[2] * bohr_to_angstrom,
                      rec.extchg[static_cast<std::size_t>(k)]});
        }
    }

    // The matrix grows with the square of n, 900 values at 30 atoms; from 31 on its heading is
    // dropped too.
    if (n <= max_printed_distance_atoms) {
        u::write_line(iunit, "");
        u::write_line(iunit, " -- DISTANCE MATRIX -- :");
        prisym(iunit, n, rec.distance, distance_format(rec.distance));
    }
}

} // namespace zarku::zarku_molspec_module
