/*
 * Writes a scalar grid as an OpenDX text file. The two public functions differ only in the value
 * format they pass to one shared template, which checks the grid, opens the unit, writes the
 * header, the values and the closing field description, and closes the unit. The checks come
 * before the open, so a refused grid leaves an existing file of that name untouched.
 */
#include "solvix/gen_dx_file.h"

#include <string>

#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::poisson_boltzmann {

namespace {

// Does not return, so the code after each check can rely on the check having passed.
[[noreturn]] void refuse(const std::string& text) {
    units::write_line(6, " gen_dx_file: " + text);
    mexit(6, 1);
}

template <class T>
void write_dx(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double gox, double goy,
              double goz, std::span<const T> values, std::string_view file, int unit,
              std::string_view title, std::string_view value_format) {
    if (xm < 1 || ym < 1 || zm < 1)
        refuse("grid dimensions must be positive, not " + std::to_string(xm) + " " +
               std::to_string(ym) + " " + std::to_string(zm));
    const std::size_t nx = static_cast<std::size_t>(xm), ny = static_cast<std::size_t>(ym),
                      nz = static_cast<std::size_t>(zm);
    std::size_t points = 0;
    // A product that wrapped round could pass the size test below while the loops read past the
    // end of values.
    if (__builtin_mul_overflow(nx, ny, &points) || __builtin_mul_overflow(points, nz, &points))
        refuse("grid of " + std::to_string(xm) + " x " + std::to_string(ym) + " x " +
               std::to_string(zm) + " points is too large");
    // Surplus values are accepted and ignored; only the first xm * ym * zm are read.
    if (values.size() < points)
        refuse(std::to_string(values.size()) + " values for a grid of " + std::to_string(points) +
               " points");
    const std::string name(trim_right(file));
    std::string error;
    if (!units::open(unit, name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind, &error))
        refuse("cannot open \"" + name + "\": " + error);

    const float hs = static_cast<float>(h);
    units::write(unit, "('object 1 class gridpositions counts',3i5)", {xm, ym, zm});
    // The first stored value belongs to point (1,1,1), one spacing in from gox: gox = -10 and h =
    // 0.5 give an origin of -9.5.
    units::write(unit, "('origin',3f9.4)", {gox + h, goy + h, goz + h});
    units::write(unit, "('delta',f10.7,2i2)", {hs, 0, 0});
    units::write(unit, "('delta',i2,f10.7,i2)", {0, hs, 0});
    units::write(unit, "('delta',2i2,f10.7)", {0, 0, hs});
    units::write(unit, "('object 2 class gridconnections counts',3i5)", {xm, ym, zm});
    units::write(unit, "('object 3 class array type double rank 0 items',i10,' data follows')",
                 {static_cast<long long>(points)});

    // The file lists k fastest; each line holds three values and ends with one more blank.
    std::string line;
    int on_line = 0;
    for (std::size_t i = 0; i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t k = 0; k < nz; ++k) {
                // Memory has i fastest but the file k fastest, so a 2 x 2 x 2 grid is read at
                // offsets 0, 4, 2, 6, 1, 5, 3, 7.
                line += ffmt::format(value_format, {values[i + nx * (j + ny * k)]});
                // The count runs on across grid rows, so lines break after three values wherever a
                // row ends.
                if (++on_line == 3) {
                    units::write_line(unit, line + " ");
                    line.clear();
                    on_line = 0;
                }
            }
    // Flushes a short last line: 8 points give lines of 3, 3 and 2 values, while 9 points leave
    // nothing here.
    if (on_line > 0)
        units::write_line(unit, line + " ");

    // The closing lines tie objects 1, 2 and 3 above together as the positions, connections and
    // data of one field.
    units::write_list(unit, {"attribute \"dep\" string \"positions\""});
    units::write_list(unit, {"object \"" + std::string(title) + "\" class field"});
    units::write_list(unit, {"component \"positions\" value 1"});
    units::write_list(unit, {"component \"connections\" value 2"});
    units::write_list(unit, {"component \"data\" value 3"});
    units::close(unit);
}

} // namespace

void gen_dx_file(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double gox,
                 double goy, double goz, std::span<const double> values, std::string_view file,
                 int unit, std::string_view title) {
    write_dx(xm, ym, zm, h, gox, goy, goz, values, file, unit, title, "(es19.10,' ')");
}

void gen_integer_dx_file(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double gox,
                         double goy, double goz, std::span<const std::int32_t> values,
                         std::string_view file, int unit, std::string_view title) {
    write_dx(xm, ym, zm, h, gox, goy, goz, values, file, unit, title, "(i12,' ')");
}

} // namespace kestro::poisson_boltzmann
