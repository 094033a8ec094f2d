/*
 * Turns the text that names a method into flags, and flags back into a printable name, driven by
 * two constant tables that pair text with pointers to Qmtheorytype members. Reading looks for the
 * whole cleaned text among the accepted spellings and raises the one or two flags of the matching
 * row; setqmtheorytype adds the fatal stop for a failed lookup. Printing walks its own table and
 * takes the first flag that is set, so row order there decides the name. No state is kept between
 * calls: the result lives in the caller's flag record.
 */
#include "kestro/qmmm/qmtheory.h"

#include <iterator>
#include <span>
#include <string>

#include "kestro/core/input_checks.h"
#include "kestro/core/text_utils.h"
#include "lib/constants.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_qmtheorymodule {

namespace {

using Flag = std::int32_t Qmtheorytype::*;

// One row of the input table. The member pointers let a single loop set the right flag of whatever
// record it is given, with no branch per method.
struct Spelling {
    std::string_view text;
    Flag first;
    Flag second; // nullptr when the spelling sets one flag
};

constexpr Flag none = nullptr;

// Every accepted spelling, upper case, without trailing blanks.
constexpr Spelling spellings[] = {
    {"", &Qmtheorytype::PM3, none},
    {"PM3", &Qmtheorytype::PM3, none},
    {"AM1", &Qmtheorytype::AM1, none},
    {"AM1-D*", &Qmtheorytype::AM1, &Qmtheorytype::DISPERSION},
    {"AM1_D*", &Qmtheorytype::AM1, &Qmtheorytype::DISPERSION},
    {"AM1-DH+", &Qmtheorytype::AM1, &Qmtheorytype::DISPERSION_HYDROGENPLUS},
    {"AM1_DH+", &Qmtheorytype::AM1, &Qmtheorytype::DISPERSION_HYDROGENPLUS},
    {"AM1/D", &Qmtheorytype::AM1_D, none},
    {"AM1D", &Qmtheorytype::AM1_D, none},
    {"AM1_D", &Qmtheorytype::AM1_D, none},
    {"MNDO", &Qmtheorytype::MNDO, none},
    {"MNDO/D", &Qmtheorytype::MNDO_D, none},
    {"MNDOD", &Qmtheorytype::MNDO_D, none},
    {"MNDO_D", &Qmtheorytype::MNDO_D, none},
    {"PDDG-PM3", &Qmtheorytype::PDDG_PM3, none},
    {"PDDGPM3", &Qmtheorytype::PDDG_PM3, none},
    {"PDDG_PM3", &Qmtheorytype::PDDG_PM3, none},
    {"PM3-PDDG", &Qmtheorytype::PDDG_PM3, none},
    {"PM3PDDG", &Qmtheorytype::PDDG_PM3, none},
    {"PM3_PDDG", &Qmtheorytype::PDDG_PM3, none},
    {"MNDO-PDDG", &Qmtheorytype::PDDG_MNDO, none},
    {"MNDOPDDG", &Qmtheorytype::PDDG_MNDO, none},
    {"MNDO_PDDG", &Qmtheorytype::PDDG_MNDO, none},
    {"PDDG-MNDO", &Qmtheorytype::PDDG_MNDO, none},
    {"PDDGMNDO", &Qmtheorytype::PDDG_MNDO, none},
    {"PDDG_MNDO", &Qmtheorytype::PDDG_MNDO, none},
    {"PDDG-PM308", &Qmtheorytype::PDDG_PM3_08, none},
    {"PDDGPM308", &Qmtheorytype::PDDG_PM3_08, none},
    {"PDDGPM3_08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PDDG_PM308", &Qmtheorytype::PDDG_PM3_08, none},
    {"PDDG_PM3_08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3-PDDG-08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3-PDDG08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3-PDDG_08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3PDDG08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3_PDDG08", &Qmtheorytype::PDDG_PM3_08, none},
    {"PM3-CARB1", &Qmtheorytype::PM3_CARB1, none},
    {"PM3CARB1", &Qmtheorytype::PM3_CARB1, none},
    {"PM3_CARB1", &Qmtheorytype::PM3_CARB1, none},
    {"PM3-ZNB", &Qmtheorytype::PM3_ZNB, none},
    {"PM3/ZNB", &Qmtheorytype::PM3_ZNB, none},
    {"PM3ZNB", &Qmtheorytype::PM3_ZNB, none},
    {"PM3_ZNB", &Qmtheorytype::PM3_ZNB, none},
    {"ZNB", &Qmtheorytype::PM3_ZNB, none},
    {"MAIS", &Qmtheorytype::PM3_MAIS, none},
    {"PM3-MAIS", &Qmtheorytype::PM3_MAIS, none},
    {"PM3MAIS", &Qmtheorytype::PM3_MAIS, none},
    {"PM3_MAIS", &Qmtheorytype::PM3_MAIS, none},
    {"DFTB", &Qmtheorytype::DFTB, none},
    {"DFTB2", &Qmtheorytype::DFTB, none},
    {"SCC-DFTB", &Qmtheorytype::DFTB, none},
    {"SCCDFTB", &Qmtheorytype::DFTB, none},
    {"SCC_DFTB", &Qmtheorytype::DFTB, none},
    {"DFTB3", &Qmtheorytype::DFTB3, &Qmtheorytype::DFTB},
    {"RM1", &Qmtheorytype::RM1, none},
    {"PM6", &Qmtheorytype::PM6, none},
    {"PM6-D", &Qmtheorytype::PM6, &Qmtheorytype::DISPERSION},
    {"PM6_D", &Qmtheorytype::PM6, &Qmtheorytype::DISPERSION},
    {"PM6-DH+", &Qmtheorytype::PM6, &Qmtheorytype::DISPERSION_HYDROGENPLUS},
    {"PM6_DH+", &Qmtheorytype::PM6, &Qmtheorytype::DISPERSION_HYDROGENPLUS},
    {"EXTERN", &Qmtheorytype::EXTERN, none},
    {"SEBOMD", &Qmtheorytype::SEBOMD, none},
    {"ZARKU", &Qmtheorytype::ZARKU, none},
    {"TC", &Qmtheorytype::TCPB, none},
    {"TCPB", &Qmtheorytype::TCPB, none},
    {"TERACHEM", &Qmtheorytype::TCPB, none},
    {"XTB", &Qmtheorytype::XTB, none},
    {"DFTBPLUS", &Qmtheorytype::DFTBPLUS, none},
};
// Adding or dropping a spelling means changing this count too, so a row lost by accident stops the
// build.
static_assert(std::size(spellings) == 68);

// One row of the output table. These names are not all accepted as input: PDDG/PM3 is printed,
// while the spellings read are PDDG-PM3, PDDG_PM3 and the like.
struct Printed {
    Flag flag;
    std::string_view name;
};

// Report order; the two dispersion variants are never named.
constexpr Printed printed_names[] = {
    {&Qmtheorytype::PM3, "PM3"},
    {&Qmtheorytype::AM1, "AM1"},
    {&Qmtheorytype::AM1_D, "AM1/D"},
    {&Qmtheorytype::MNDO, "MNDO"},
    {&Qmtheorytype::MNDO_D, "MNDO/D"},
    {&Qmtheorytype::PDDG_PM3, "PDDG/PM3"},
    {&Qmtheorytype::PDDG_MNDO, "PDDG/MNDO"},
    {&Qmtheorytype::PM3_CARB1, "PM3/CARB1"},
    {&Qmtheorytype::PM3_ZNB, "PM3/ZNB"},
    {&Qmtheorytype::DFTB3, "DFTB3"},
    {&Qmtheorytype::DFTB, "DFTB"},
    {&Qmtheorytype::RM1, "RM1"},
    {&Qmtheorytype::PDDG_PM3_08, "PDDG/PM3(08)"},
    {&Qmtheorytype::PM6, "PM6"},
    {&Qmtheorytype::PM3_MAIS, "PM3-MAIS"},
    {&Qmtheorytype::EXTERN, "EXTERN"},
    {&Qmtheorytype::SEBOMD, "SEBOMD"},
    {&Qmtheorytype::ZARKU, "ZARKU"},
    {&Qmtheorytype::TCPB, "TCPB"},
    {&Qmtheorytype::XTB, "XTB"},
    {&Qmtheorytype::DFTBPLUS, "DFTBPLUS"},
};
// The 23 flags less the two dispersion variants. DFTB3 has to stay above DFTB, since the spelling
// DFTB3 sets both flags and would otherwise be reported as DFTB.
static_assert(std::size(printed_names) == 21);

// Works on a copy, because the upper-casing is done in place and the caller's view is read-only.
// Only the right end is trimmed, so a leading blank stays in the key and prevents a match.
std::string upper_trimmed(std::string_view text) {
    std::string s(trim_right(text));
    kestro_lib::upper(std::span<char>(s));
    return s;
}

} // namespace

// For example, "pm6-d  " becomes the key PM6-D and sets PM6 and DISPERSION, which qmtheorystring
// then reports as PM6.
bool qmtheory_from_text(Qmtheorytype& flags, std::string_view text) {
    // Cleared before the lookup, so a record used earlier keeps no flag of its former method,
    // whether or not the new text matches.
    flags = Qmtheorytype{};
    const std::string key = upper_trimmed(text);
    for (const Spelling& s : spellings) {
        // The whole key must be equal, not just its start: AM1-D* sets AM1 with DISPERSION, while
        // AM1/D sets the separate flag AM1_D.
        if (s.text != key)
            continue;
        flags.*(s.first) = 1;
        if (s.second != none)
            flags.*(s.second) = 1;
        return true;
    }
    return false;
}

// The longest name, PDDG/PM3(08), fills the 12 characters exactly; a longer one would need a wider
// return type here and in the header.
Fixed_text<12> qmtheorystring(const Qmtheorytype& flags) {
    for (const Printed& p : printed_names)
        if (flags.*(p.flag) != 0)
            return Fixed_text<12>(p.name);
    // Also reached when a dispersion flag is the only one set, as neither has a row in the table.
    return Fixed_text<12>();
}

// The flags are already cleared when the fatal branch is reached. The list of valid options in the
// message is written by hand and does not follow the spellings table, so a new method has to be
// added to both.
void setqmtheorytype(Qmtheorytype& flags, std::string_view text) {
    if (qmtheory_from_text(flags, text))
        return;
    kestro_bomb("qmtheorymodule:SetQmTheoryType", "Unknown method specified for qm_theory",
                "Valid options are: PM3, AM1, RM1, MNDO, PM3-PDDG, PM3-PDDG_08, MNDO-PDDG, "
                "PM3-CARB1, PM3-ZNB, PM3-MAIS, AM1-D*, AM1-DH+, MNDO/D, AM1/D, PM6, PM6-D, "
                "PM6-DH+, DFTB, DFTB2, DFTB3 ZARKU, TCPB (or TC, or TERACHEM), SEBOMD (full QM), "
                "XTB, DFTBPLUS, and EXTERN (external)");
}

// Only the unset marker passes. A plain 0 counts as given and ends the run like any other number.
void checkretiredqmtheoryinputoption(int value) {
    if (value == constants::unset_ipol)
        return;
    kestro_bomb("read_qmmm_nm_and_alloc", "qmtheory is specified in the qmmm namelist.",
                "It is deprecated, please use qm_theory.");
}

} // namespace kestro::qmmm_qmtheorymodule
