// Small services of the string-method support for outside programs: a free unit, the fatal
// message, line counters, reading a path, writing a coordinate file, and inverting a packed
// symmetric positive-definite matrix (element i(i-1)/2 + j holds A(i, j), j <= i, 1-based).
#pragma once

#include "lib/export.h"

#include <span>
#include <string>
#include <string_view>

namespace kestro::asm_utilities {

// The first unit from 20 to 100 not open now, else -1; the caller opens it at once.
KESTRO_EXPORT int next_unit();
// Writes the message on unit 6 and ends the run with status 1.
[[noreturn]] KESTRO_EXPORT void write_error(std::string_view message);
// The same, followed by a status code on the same line.
[[noreturn]] void write_error_info(std::string_view message, int info);
// Records of the file (a last line without a line end counts).
KESTRO_EXPORT int lines(std::string_view file);
// Newline bytes of the file; the count is also written on unit 6.
KESTRO_EXPORT int lines2(std::string_view file);
// Fills path (rows x cols, column-major) with the file's free-format numbers in column order.
KESTRO_EXPORT void read_string(std::string_view file, std::span<double> path);
// The coordinate file: title, natom, 3 natom coordinates six per line, the cell line.
KESTRO_EXPORT void coordinates_write(std::span<const double> x, std::string_view file);
// ainv = a^-1 for packed symmetric positive-definite a.
KESTRO_EXPORT void matinv(std::span<const double> a, std::span<double> ainv);

// The name without its leading and trailing blanks.
std::string trimmed(std::string_view s);

// An existing text file opened on a free unit for the life of the object (closed also when the
// run ends through a guard); a file that cannot be opened ends the run naming the routine.
class Text_input {
public:
    Text_input(std::string_view file, std::string_view routine);
    ~Text_input();
    Text_input(const Text_input&) = delete;
    Text_input& operator=(const Text_input&) = delete;
    int unit() const { return unit_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    int unit_ = -1;
};

} // namespace kestro::asm_utilities
