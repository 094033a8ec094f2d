/*
 * Scans and edits character text for input reading, and writes two diagnostics about coordinate
 * files. Fetching and counting tokens share one scanner, which passes views into the caller's text
 * to a callback that decides whether to go on. The in-place edits work only up to the last
 * non-blank, so the padding of a fixed-length text never counts as content.
 */
#include "kestro/core/text_utils.h"

#include <algorithm>
#include <string>

#include "lib/fixed_text.h"
#include "lib/units.h"

namespace kestro::kestro_lib {

namespace {

bool is_separator(char c) {
    // Without the cast, a platform with signed char would see bytes from 128 up as negative and
    // treat them as separators.
    return static_cast<unsigned char>(c) <= 32;
}

std::size_t trimmed_length(std::string_view s) {
    return trim_right(s).size();
}

// Calls f(token) for every token in order until f returns false.
template <class F> void for_each_token(std::string_view string, F f) {
    const std::string_view s = trim_right(string);
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_separator(s[i])) {
            ++i;
            continue;
        }
        // In " ab c" the first token starts at 1 and the scan stops at 3, giving "ab"; the view
        // stays valid only as long as the caller's text.
        const std::size_t start = i;
        while (i < s.size() && !is_separator(s[i]))
            ++i;
        if (!f(s.substr(start, i - start)))
            return;
    }
}

} // namespace

void get_token(std::string_view string, int num, std::span<char> token) {
    std::fill(token.begin(), token.end(), ' ');
    int count = 0;
    for_each_token(string, [&](std::string_view t) {
        // Counting starts at 1, so a num of 0 or less matches nothing and the blanks filled in
        // above remain.
        if (++count != num)
            return true;
        std::copy_n(t.begin(), std::min(t.size(), token.size()), token.begin());
        return false;
    });
}

int get_num_tokens(std::string_view string) {
    int count = 0;
    for_each_token(string, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

void strip(std::span<char> string) {
    const std::size_t n = trimmed_length(std::string_view(string.data(), string.size()));
    std::size_t first = 0;
    while (first < n && is_separator(string[first]))
        ++first;
    // Equality with n covers both an empty text and one of separators only.
    if (first == 0 || first == n)
        return;
    // The ranges may overlap, which a forward copy allows because the destination starts first.
    // For "  ab  ", n is 4 and first is 2: "ab" moves to the front and the fill from index 2
    // clears its old place.
    std::copy(string.begin() + first, string.begin() + n, string.begin());
    std::fill(string.begin() + (n - first), string.end(), ' ');
}

void upper(std::span<char> string) {
    const std::size_t n = trimmed_length(std::string_view(string.data(), string.size()));
    for (std::size_t i = 0; i < n; ++i)
        if (string[i] >= 'a' && string[i] <= 'z')
            string[i] = static_cast<char>(string[i] - 32);
}

void write_natom_counts(int unit, long file_atoms, std::string_view file, long topology_atoms,
                        std::string_view topology) {
    const std::string_view top = trim_right(topology);
    // The 3a takes the text around the file name; an empty topology name still supplies an item
    // for the last a.
    units::write(unit, "(2x,a,i0,3a,i0,a)",
                 {"the coordinate file holds ", file_atoms, " atoms ('", trim_right(file),
                  "'), the topology ", topology_atoms,
                  top.empty() ? std::string() : " ('" + std::string(top) + "')"});
}

void check_inpcrd_overflow(std::string_view line, bool periodic) {
    if (trim_right(line).find('*') == std::string_view::npos)
        return;
    units::write(6, "(a)",
                 {"*s in the inpcrd file often indicate an overflow of the F12.7 number format "
                  "used"});
    units::write(6, "(a)",
                 {"to store coordinates in the inpcrd/restart files. This often happens when"});
    static constexpr const char* periodic_tail[] = {
        "coordinates are not wrapped into the center cell (when iwrap = 0) and some",
        "particles diffuse too far away. Try restarting from your last good restart",
        "file and setting iwrap=1 or using a NetCDF restart file format. See the",
        "Velmo manual for details"};
    static constexpr const char* isolated_tail[] = {
        "particles diffuse very far away from each other. Make sure you are removing",
        "center-of-mass translation (nscm /= 0) or check if you have multiple, mobile",
        "molecules that have diffused very far away from each other. This condition is",
        "highly unusual for non-periodic simulations."};
    // The box type selects only the ending, which continues the sentence begun by the two common
    // lines.
    for (const char* l : periodic ? periodic_tail : isolated_tail)
        units::write(6, "(a)", {l});
}

} // namespace kestro::kestro_lib
