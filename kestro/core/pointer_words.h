// What POINTERS words 32 to 34 count: the Gaussian-dipole 1-2, 1-3 and 1-4 pair counts when the
// topology holds the "1-2 LIST" section, else the LES copy count (32) and the C4 count (33). A
// topology with the pair lists and a LES or C4 section as well can be read neither way; the
// topology reader and the Gaussian-dipole set-up refuse it in the same words.
#pragma once

#include <cstddef>
#include <string>

namespace kestro::pointer_words {

// POINTERS holds at least the counts through IFCAP (older files end there); the words after it
// are 0 when absent.
inline constexpr std::size_t least_pointers = 30;

inline constexpr const char* pair_list_section = "1-2 LIST";
inline constexpr const char* les_section = "LES_NTYP";
inline constexpr const char* c4_section = "LENNARD_JONES_DCOEF";

// The refusal of a topology with the pair lists and the LES (`les`) or the C4 section.
inline std::string read_two_ways(bool les) {
    return std::string("words 32 to 34 are read two ways: the ") + pair_list_section +
           " section makes them pair counts, the " + (les ? les_section : c4_section) +
           " section makes word " + (les ? "32 the LES copy count" : "33 the C4 count");
}

} // namespace kestro::pointer_words
