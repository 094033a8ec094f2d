// Reading helpers shared by the coordinate and reference readers: numbered lines of a formatted
// unit, the width of the atom-count field, blocks of "(6f12.7)" values and unformatted records.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestro::crd_text {

// The next line of a formatted unit, numbered from 1; a '\r' before the line end is dropped.
struct Line_reader {
    int unit;
    long line = 0;
    std::string text;
    bool next();
};

// Digits of the atom count on the second line: 5 when column 6 is blank, else 6 when column 7
// is, else 7 when column 8 is, else 8.
int count_width(std::string_view line);

enum class Values_status { ok, short_file, bad_value };

// Reads values six to a line of 12 columns each. A field that is not wholly on its line is
// missing (short_file, as the end of the file), so a cut line is never read as zeros. On
// bad_value, reader.line and reader.text are the line that does not parse. `found`, when given,
// is set to the count of values read whole.
Values_status read_values(Line_reader& reader, std::span<double> values,
                          std::size_t* found = nullptr);

// Unformatted units: the next record as the title (its first 80 characters), and the next record
// into `values` (false when it is missing or too short).
bool read_title_record(int unit, std::string& title);
bool read_real_record(int unit, std::span<double> values);

} // namespace kestro::crd_text
