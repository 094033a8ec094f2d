/*
 * Reads the AMOEBA sections of the topology file and checks them before they are used. A section
 * name is built from prefix and suffix, located, and its data parsed into a span whose length is
 * the number of values expected. Counts come first, because they size the lists and parameter
 * tables and decide whether a term is active. A count of zero or a missing count is accepted only
 * if the sections it governs are empty or absent. The checks stop the run on bad indices, sizes
 * and numbers, naming the section and the entry.
 */
#include "kestro/amoeba/amoeba_sections.h"

#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/topology_read.h"
#include "kestro/core/value_checks.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr int out = units::run_log;
// With `optional` an absent section is reported through the status, which the caller must test.
// The readers that use `required` do not handle absence themselves.
constexpr int optional = 1, required = 0;

// The result of one search, kept together because reading needs all three: the format to parse
// with, the status to choose the reading path, and the name for messages.
struct Found {
    Section_format format;
    int status = 0;
    std::string name;
};

Found locate(std::string_view name80, int unit, int mode, std::string_view default_format) {
    Found f;
    nxtsec(unit, out, mode, default_format, name80, f.format, f.status);
    f.name = name80;
    return f;
}

// The whole section into `values`: it must hold exactly as many; `source` names where the count
// comes from.
template <class T>
void read_values(int unit, const Found& f, std::span<T> values, std::string_view source = {}) {
    // One body serves both reading paths below; the element type picks the real or integer parser
    // at compile time.
    auto body = [&](ffmt::Line_source& s) {
        if constexpr (std::is_same_v<T, double>)
            ffmt::read_reals(f.format.trimmed(), s, values);
        else
            ffmt::read_ints(f.format.trimmed(), s, values);
    };
    // A located section is read with its expected length, name and count source. Any other status
    // has no named section to measure, so the values are taken from where the unit stands. An
    // empty span therefore demands an empty section, which read_count uses.
    if (f.status == Section_locator::found)
        topology_read::read_section(unit, f.format.trimmed(), f.name, std::ssize(values), source,
                                    body);
    else
        topology_read::read_from(unit, body);
}

std::string trimmed(std::string_view s) {
    // For a string of blanks alone find_last_not_of returns npos, and adding 1 wraps to 0, which
    // gives an empty string.
    return std::string(s.substr(0, s.find_last_not_of(' ') + 1));
}

// What a list's length comes from: "3*AMOEBA_REGULAR_BOND_NUM_LIST".
std::string list_count_source(std::string_view prefix, int dim) {
    return std::to_string(dim) + "*" + trimmed(amoeba_section_name(prefix, "NUM_LIST"));
}

// Sections a count counts besides prefix + "LIST" (a NUM_LIST) or prefix + FORCE_CONSTANT,
// EQUIL_VALUE, PERIODICITY and PHASE (a NUM_PARAMS). The mixed van der Waals tables are not here:
// without their type count the reader refuses the topology ("No VDW parameters present!").
struct Counted_elsewhere {
    // `count` is the full section name, without padding. Unused places in `sections` are empty
    // views, which counted_by skips.
    std::string_view count;
    std::array<std::string_view, 3> sections;
};
constexpr std::array<Counted_elsewhere, 4> counted_elsewhere = {{
    {"AMOEBA_VDW_ATOM_TYPES_NUM_LIST",
     {"AMOEBA_VDW_ATOM_PARENT_LIST", "AMOEBA_VDW_PARENT_COORD_WEIGHT_LIST"}},
    {"AMOEBA_STRETCH_BEND_NUM_PARAMS",
     {"AMOEBA_STRETCH_BEND_ANGLE_EQUIL_VALUE", "AMOEBA_STRETCH_BEND_BOND1_EQUIL_VALUE",
      "AMOEBA_STRETCH_BEND_BOND2_EQUIL_VALUE"}},
    {"AMOEBA_STRETCH_TORSION_NUM_PARAMS", {"AMOEBA_STRETCH_TORSION_BOND_EQUIL_VALUE"}},
    {"AMOEBA_TORSION_TORSION_NUM_PARAMS", {"AMOEBA_TORSION_TORSION_TORTOR_TABLE_01_DIMS"}},
}};

// Returns candidates, not sections known to exist: a term without phases still gets its PHASE name
// here, and read_count passes over what it does not find. The prefix carries its trailing
// underscore.
std::vector<std::string> counted_by(std::string_view prefix, std::string_view suffix) {
    std::vector<std::string> names;
    const std::string count = std::string(prefix) + std::string(suffix);
    // Any suffix other than NUM_LIST is treated as a parameter count.
    if (suffix == "NUM_LIST")
        names.push_back(std::string(prefix) + "LIST");
    else
        for (const char* s : {"FORCE_CONSTANT", "EQUIL_VALUE", "PERIODICITY", "PHASE"})
            names.push_back(std::string(prefix) + s);
    for (const Counted_elsewhere& c : counted_elsewhere)
        if (c.count == count)
            for (const std::string_view n : c.sections)
                if (!n.empty())
                    names.emplace_back(n);
    return names;
}

// Compares without regard to case. The casts matter because toupper is undefined for negative char
// values.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) !=
            std::toupper(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// A count that is missing, negative or 0 would leave out the entries of the sections it counts
// without a word: those sections must then be absent (a missing count) or empty (a count of 0).
// `dim` > 0: the values per entry of prefix + "LIST", for its messages.
std::int32_t read_count(std::string_view prefix, std::string_view suffix, int unit, int dim = 0) {
    // Two forms of the name are kept: padded to 80 characters for the locator, trimmed for
    // messages and for comparing with the names in the file.
    const std::string count_name = amoeba_section_name(prefix, suffix);
    const std::string count = trimmed(count_name);
    const Found f = locate(count_name, unit, optional, "(10I8)");
    // An old-style file gives a count of 0 at once, without the checks on related sections below.
    if (f.status == Section_locator::old_style_file)
        return 0;
    std::int32_t value = 0;
    if (f.status == Section_locator::found) {
        read_values(unit, f, std::span(&value, 1));
        if (value < 0)
            fatal_line(" " + count + ": count " + std::to_string(value) + " is negative");
        // A positive count returns directly; the sections it governs are measured when their own
        // readers take them.
        if (value > 0)
            return value;
    } else {
        // The count was not found, so a name that differs in case alone, such as
        // "Amoeba_regular_bond_num_list", is reported here. Otherwise it would pass as an absent
        // term.
        for (const auto& s : topology_locator().sections())
            if (s.name != count && same_letters(s.name, count))
                fatal_line(" " + count + ": the topology names it \"" + s.name + "\" (%FLAG line " +
                           std::to_string(s.line) + "); section names are upper case");
    }
    // Reached with a count that is 0 or missing. Both end in a return of 0 if no governed section
    // contradicts it, so callers cannot tell the two apart.
    for (const std::string& name : counted_by(prefix, suffix)) {
        const Found listed = locate(amoeba_section_name(name, ""), unit, optional, "(10I8)");
        if (listed.status != Section_locator::found)
            continue;
        if (f.status != Section_locator::found)
            fatal_line(" " + name + ": the topology holds this section but not its count " + count +
                       "; a section is read only with its count");
        const bool list = dim > 0 && name == std::string(prefix) + "LIST";
        // The count is 0 here, so the section is read into an empty span and must hold no values.
        // The element type does not matter for sections of reals, as nothing is stored.
        read_values(unit, listed, std::span<std::int32_t>(),
                    list ? list_count_source(prefix, dim) : count);
    }
    return 0;
}

} // namespace

// The caller sizes `values` beforehand; its length is the exact number the section must hold.
void amoeba_read_ints(std::string_view prefix, std::string_view suffix, int unit,
                      std::span<std::int32_t> values) {
    const Found f = locate(amoeba_section_name(prefix, suffix), unit, required, "(10I8)");
    read_values(unit, f, values);
}

void amoeba_read_reals(std::string_view prefix, std::string_view suffix, int unit,
                       std::span<double> values) {
    const Found f = locate(amoeba_section_name(prefix, suffix), unit, required, "(5E16.8)");
    read_values(unit, f, values);
}

std::string amoeba_section_name(std::string_view prefix, std::string_view suffix) {
    std::string name = std::string(prefix) + std::string(suffix);
    // Pads a shorter name with blanks to 80 characters. A longer one would be cut, so prefix and
    // suffix together must fit in 80.
    name.resize(80, ' ');
    return name;
}

// `dim` does not change the count returned; it lets a message describe the list length as a
// multiple of the count.
std::int32_t amoeba_get_numlist(std::string_view prefix, int unit, int dim) {
    return read_count(prefix, "NUM_LIST", unit, dim);
}

std::int32_t am_val_get_num_params(std::string_view prefix, int unit) {
    return read_count(prefix, "NUM_PARAMS", unit);
}

// A status other than found gives degree 0, which still stands for one coefficient. A negative
// degree is passed on, and am_val_read_ftable refuses it.
std::int32_t am_val_get_ftab_degree(std::string_view prefix, int unit) {
    const Found f = locate(amoeba_section_name(prefix, "FTAB_DEGREE"), unit, required, "(10I8)");
    if (f.status != Section_locator::found)
        return 0;
    std::int32_t degree = 0;
    read_values(unit, f, std::span(&degree, 1));
    return degree;
}

void amoeba_read_list_data(std::string_view prefix, int unit, int dim, std::int32_t count,
                           std::span<std::int32_t> list) {
    const Found f = locate(amoeba_section_name(prefix, "LIST"), unit, required, "(10I8)");
    // Reads dim * count values: dim = 3 and count = 100 take 300. The span must be at least that
    // long and count must not be negative, since it is converted to an unsigned size. Converting
    // dim first also makes the product a size_t.
    read_values(unit, f, list.first(static_cast<std::size_t>(dim) * count),
                list_count_source(prefix, dim));
}

void amoeba_read_real_list_data(std::string_view prefix, int unit, int dim, std::int32_t count,
                                std::span<double> list) {
    const Found f = locate(amoeba_section_name(prefix, "LIST"), unit, required, "(5E16.8)");
    read_values(unit, f, list.first(static_cast<std::size_t>(dim) * count),
                list_count_source(prefix, dim));
}

double amoeba_read_real_scalar(std::string_view name, int unit) {
    double value = 0;
    // The name is complete already, so the empty suffix just adds the padding.
    const Found f = locate(amoeba_section_name(name, ""), unit, required, "(E16.8)");
    read_values(unit, f, std::span(&value, 1));
    return value;
}

// Presence alone decides the result. The integer is still read, so that a section with the wrong
// number of values is noticed, and is then dropped.
bool read_marker_section(std::string_view name, int unit) {
    const Found f = locate(name, unit, optional, "(I5)");
    if (f.status != Section_locator::found)
        return false;
    std::int32_t marker = 0;
    read_values(unit, f, std::span(&marker, 1));
    return true;
}

void am_val_read_force_constant(std::string_view prefix, int unit, std::span<double> values) {
    amoeba_read_reals(prefix, "FORCE_CONSTANT", unit, values);
}
void am_val_read_equil_value(std::string_view prefix, int unit, std::span<double> values) {
    amoeba_read_reals(prefix, "EQUIL_VALUE", unit, values);
}
void am_val_read_periodicity(std::string_view prefix, int unit, std::span<double> values) {
    amoeba_read_reals(prefix, "PERIODICITY", unit, values);
}
void am_val_read_phase(std::string_view prefix, int unit, std::span<double> values) {
    amoeba_read_reals(prefix, "PHASE", unit, values);
}
// The span must hold degree + 1 coefficients, as am_val_read_ftable allocates them.
void am_val_read_ftable_coeffs(std::string_view prefix, int unit, std::span<double> coeffs) {
    amoeba_read_reals(prefix, "FTAB_COEFFS", unit, coeffs);
}

// The range covers the whole list, counted from 1 with both ends included. An empty list gives
// 1..0, for which amoeba_entries returns an empty view.
List_range amoeba_get_startlist_endlist(std::int32_t num_list) {
    return {1, num_list, num_list};
}

// Meant to run before an allocation sized by `count`. Every value takes at least one character, so
// a file of 1000 bytes has room for 333 entries of 3 values, and a count of 334 ends the run.
void amoeba_check_count(std::string_view section, std::int64_t count, std::int64_t dim, int unit) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(units::name_of(unit), ec);
    // If the size cannot be found, 2^31 bytes is assumed, so the count still has an upper limit.
    const std::int64_t room = ec ? std::int64_t{1} << 31 : static_cast<std::int64_t>(size);
    // Dividing the room avoids the overflow that count * dim could cause, and the maximum prevents
    // a division by zero.
    if (count > room / std::max<std::int64_t>(dim, 1))
        fatal_line(" " + trimmed(section) + ": count " + std::to_string(count) +
                   " is more than the topology file can hold");
}

// Each entry is `dim` integers: atom numbers first, the parameter index last, all counted from 1.
// With dim = 3, the second entry has its atoms in list[3] and list[4] and its parameter in
// list[5]. `dim` must be positive, as it divides the list size.
void amoeba_check_list(std::string_view section, std::span<const std::int32_t> list, int dim,
                       int atoms, std::int32_t natom, std::int32_t num_params) {
    const std::size_t d = static_cast<std::size_t>(dim);
    for (std::size_t e = 0; e < list.size() / d; ++e) {
        const auto entry = std::to_string(e + 1);
        for (int k = 0; k < atoms; ++k) {
            const std::int32_t a = list[e * d + static_cast<std::size_t>(k)];
            if (a < 1 || a > natom)
                fatal_line(" " + trimmed(section) + ": entry " + entry + ": atom " +
                           std::to_string(a) + " is outside 1.." + std::to_string(natom));
        }
        // The last place of the entry, whatever the value of `atoms`. An index of 0 is refused as
        // well, because parameters start at 1.
        const std::int32_t p = list[e * d + d - 1];
        if (p < 1 || p > num_params)
            fatal_line(" " + trimmed(section) + ": entry " + entry + ": parameter index " +
                       std::to_string(p) + " is outside 1.." + std::to_string(num_params));
    }
}

void amoeba_check_finite(std::string_view section, std::span<const double> values) {
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!std::isfinite(values[k]))
            fatal_line(" " + trimmed(section) + ": entry " + std::to_string(k + 1) +
                       ": the value is not a finite number");
}

void amoeba_check_force_constants(std::string_view section, std::span<const double> values) {
    // Has to come first: a NaN compares false with the limit, so the size test below would let it
    // through. The limit applies to the magnitude, and a value equal to it is accepted.
    amoeba_check_finite(section, values);
    for (std::size_t k = 0; k < values.size(); ++k)
        if (std::abs(values[k]) > amoeba_max_force_constant)
            fatal_line(" " + trimmed(section) + ": entry " + std::to_string(k + 1) + ": " +
                       value_checks::number_text(values[k]) + " is beyond " +
                       value_checks::number_text(amoeba_max_force_constant) + " in size");
}

void amoeba_check_multipoles(std::string_view section, std::span<const double> values) {
    // As with the force constants, NaN must be excluded before sizes are compared.
    amoeba_check_finite(section, values);
    for (std::size_t k = 0; k < values.size(); ++k)
        if (std::abs(values[k]) > amoeba_max_multipole)
            fatal_line(" " + trimmed(section) + ": entry " + std::to_string(k + 1) + ": " +
                       value_checks::number_text(values[k]) + " is beyond " +
                       value_checks::number_text(amoeba_max_multipole) +
                       " in size, larger than any atom's multipole");
}

// `what` needs its own trailing space or sign, as the number follows it directly. The run ends
// with status 1.
void amoeba_stop_value(std::string_view what, std::int64_t value) {
    units::write(out, "(a,i0)", {std::string(what), value});
    mexit(out, 1);
}

// Gives a view, not a copy, so it must not outlive a reallocation of the list. With dim = 4,
// entries 11 to 20 skip 40 integers and cover the next 40. The range must lie inside the list, as
// subspan does not check it.
std::span<const std::int32_t> amoeba_entries(const Allocatable<std::int32_t>& list, int dim,
                                             std::int32_t startlist, std::int32_t endlist) {
    const std::size_t d = static_cast<std::size_t>(dim);
    return std::span<const std::int32_t>(list.data(), static_cast<std::size_t>(list.size()))
        .subspan(d * static_cast<std::size_t>(startlist - 1),
                 d * static_cast<std::size_t>(endlist - startlist + 1));
}

// `bad` counts from 0 within `entries`, which starts at entry `startlist` of the full list. With
// startlist = 11 and bad = 2, the message names entry 13 and the atoms are read from entries[2 *
// dim].
void amoeba_geometry_stop(std::string_view eval_name, std::span<const std::int32_t> entries,
                          int dim, std::int32_t startlist, std::int64_t bad,
                          std::string_view reason) {
    const std::size_t d = static_cast<std::size_t>(dim), s = static_cast<std::size_t>(bad);
    std::string atoms;
    // The last integer of an entry is its parameter index and is left out. With dim = 4 the text
    // reads like "5, 6 and 7", with dim = 3 like "5 and 6".
    for (std::size_t k = 0; k + 1 < d; ++k)
        atoms += (k == 0 ? "" : (k + 2 == d ? " and " : ", ")) + std::to_string(entries[d * s + k]);
    fatal_line(" " + std::string(eval_name) + ": entry " + std::to_string(startlist + bad) +
               ", atoms " + atoms + ": " + std::string(reason));
}

// Reads the list and the parameter count of a term, but not the parameters: on true the caller has
// num_params of them still to read. The entries are then known to refer to existing atoms and
// parameters.
bool amoeba_read_term_list(std::string_view prefix, int unit, int dim, std::int64_t param_reals,
                           std::int32_t natom, Term_list t) {
    t.num_list = amoeba_get_numlist(prefix, unit, dim);
    // Without entries the term is off; the count's reader refused a list it does not count.
    if (t.num_list < 1) {
        // Clears the lowest bit and keeps the others, so a flag of 3 becomes 2.
        t.do_flag &= ~1;
        return false;
    }
    amoeba_check_count(amoeba_section_name(prefix, "NUM_LIST"), t.num_list, dim, unit);
    // The product is taken in 64 bits, so a large count cannot overflow it. The count check above
    // has already tied it to the size of the file.
    if (!t.list.allocate(dim * std::int64_t{t.num_list}))
        amoeba_allocation_failed("failed to allocate list; num_list = ", t.num_list);
    amoeba_read_list_data(prefix, unit, dim, t.num_list, all(t.list));
    t.num_params = am_val_get_num_params(prefix, unit);
    // Listed terms with no parameters would leave every index in the list pointing at nothing, so
    // this is an error and does not switch the term off.
    if (t.num_params < 1)
        fatal_line(" " + trimmed(amoeba_section_name(prefix, "NUM_PARAMS")) + ": " +
                   std::to_string(t.num_list) + " terms are listed in " +
                   trimmed(amoeba_section_name(prefix, "LIST")) +
                   ", but there are no parameters for them");
    amoeba_check_count(amoeba_section_name(prefix, "NUM_PARAMS"), t.num_params, param_reals, unit);
    // Waits until num_params is known, since that is the upper limit for the parameter index. The
    // atom count dim - 1 leaves the last place of each entry for it.
    amoeba_check_list(amoeba_section_name(prefix, "LIST"), all(t.list), dim, dim - 1, natom,
                      t.num_params);
    return true;
}

// A polynomial of degree n has n + 1 coefficients, so degree 6 allocates and reads 7. The degree
// is tested for sign and against the file size before it sizes the array.
void am_val_read_ftable(std::string_view prefix, int unit, std::int32_t& degree,
                        Allocatable<double>& coeffs) {
    degree = am_val_get_ftab_degree(prefix, unit);
    const std::string degree_name = amoeba_section_name(prefix, "FTAB_DEGREE");
    if (degree < 0)
        fatal_line(" " + trimmed(degree_name) + ": degree " + std::to_string(degree) +
                   " is negative");
    // Widening before the addition keeps the largest 32-bit degree from wrapping to a negative
    // count.
    amoeba_check_count(degree_name, std::int64_t{degree} + 1, 1, unit);
    if (!coeffs.allocate(std::int64_t{degree} + 1))
        amoeba_allocation_failed("failed to allocate ftable_coeff; ftable_degree = ", degree);
    am_val_read_ftable_coeffs(prefix, unit, all(coeffs));
    amoeba_check_finite(amoeba_section_name(prefix, "FTAB_COEFFS"), all(coeffs));
}

} // namespace kestro
