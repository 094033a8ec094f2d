// Values of keyword=value pairs in the job's keyword line. The keyword is found by its first
// occurrence anywhere in the line, also inside a longer word ("SCF" inside "ALLOW_BAD_SCF").
// A missing value (unless optional) or an unreadable one ends the job with a message naming
// the keyword.
#pragma once

#include <string>
#include <string_view>

namespace zarku::zarku_input_parser_module {

// Longest string value kept.
inline constexpr std::size_t max_string_value = 50;

// Locates the value after "keyword =" (blanks and tabs allowed around "="). When has_value,
// the value text is line(istart : istart + iend - 2): iend counts from istart (istart counts as
// 1) to the first blank after it, or to one past the end of the trimmed line.
void trimspace(std::string_view line, std::string_view keyword, int& istart, int& iend,
               bool& has_value);

// Reads the value as a free-form item (it also ends at a comma or a slash; a string may be
// quoted). With required == 0 a keyword without a value leaves `value` unchanged; otherwise
// the job ends. `value` changes only when a value is read.
void read_string_keyword(std::string_view line, std::string_view keyword, std::string& value,
                         int required = 1);
void read_integer_keyword(std::string_view line, std::string_view keyword, int& value,
                          int required = 1);
void read_float_keyword(std::string_view line, std::string_view keyword, double& value,
                        int required = 1);

} // namespace zarku::zarku_input_parser_module
