// Words and values of the job's keyword line. A keyword is a whole word ("SCF" is not found
// inside "ALLOW_BAD_SCF"): a plain word, or the key of "key=value" (blanks and tabs allowed
// around "="). A missing value (unless optional) or an unreadable one ends the job with a
// message naming the keyword and what is wrong with the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarku::zarku_input_parser_module {

// Longest string value kept.
inline constexpr std::size_t max_string_value = 50;

// One word of the keyword line: its key, and whether "=" follows it with the value text (up to
// the next blank or tab; empty when nothing follows the "=").
struct Keyword_word {
    std::string_view key;
    bool has_value = false;
    std::string_view value;
    std::size_t column = 0; // of the key, 0-based
};

// A word of the line for a message: printable characters only, at most 40 of them.
std::string shown(std::string_view word);

// The words of `line` in order; "KEY = VALUE", "KEY= VALUE" and "KEY =VALUE" are one word.
std::vector<Keyword_word> keyword_words(std::string_view line);

// Column (0-based) of the first word whose key is `keyword` (trailing blanks and one trailing
// "=" of `keyword` ignored); npos when no word has it.
std::size_t find_keyword(std::string_view line, std::string_view keyword);

// Locates the value after the word "keyword =" (blanks and tabs allowed around "="). When
// has_value, the value text is line(istart : istart + iend - 2): iend counts from istart (istart
// counts as 1) to the first blank after it, or to one past the end of the trimmed line.
void trimspace(std::string_view line, std::string_view keyword, int& istart, int& iend,
               bool& has_value);

// A character item of a value text: quoted ('...' or "...", a doubled quote standing for one) or
// up to the next blank, comma or slash; empty for a blank text. nullopt for an unclosed quote.
std::optional<std::string> parse_string(std::string_view t);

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
