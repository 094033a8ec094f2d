// The AMOEBA sections of the topology file: each reader appends its suffix to a prefix
// ("AMOEBA_REGULAR_BOND_" + "NUM_LIST"), finds the section with the topology locator and reads it
// with the layout the section declares (the default layout only in a file without a version
// line). Counts may be missing (they are then 0) when what they count is missing too; every other
// section is required, and a missing one ends the run with the locator's "ERROR: Flag" line. The
// checks below refuse entries that would index outside the system or its parameter tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/allocatable.h"

namespace kestro {

// prefix + suffix cut to 80 characters or padded with blanks to 80.
std::string amoeba_section_name(std::string_view prefix, std::string_view suffix);

// prefix + "NUM_LIST" and prefix + "NUM_PARAMS": 0 when the section is missing. A count that is
// negative, or missing or 0 while a section it counts holds entries (prefix + "LIST"; prefix +
// "FORCE_CONSTANT" and the other parameter sections), ends the run naming both sections.
// `dim` > 0: the values per entry of prefix + "LIST", for the messages.
std::int32_t amoeba_get_numlist(std::string_view prefix, int unit, int dim = 0);
std::int32_t am_val_get_num_params(std::string_view prefix, int unit);
// prefix + "FTAB_DEGREE" (0 in a file without a version line).
std::int32_t am_val_get_ftab_degree(std::string_view prefix, int unit);

// prefix + "LIST": dim x count values, entry after entry.
void amoeba_read_list_data(std::string_view prefix, int unit, int dim, std::int32_t count,
                           std::span<std::int32_t> list);
void amoeba_read_real_list_data(std::string_view prefix, int unit, int dim, std::int32_t count,
                                std::span<double> list);
// The section named exactly `name`: one real.
double amoeba_read_real_scalar(std::string_view name, int unit);
// A force-field marker section (one integer, default layout "(I5)"): true when the topology
// holds it (a file without a version line holds none); its value is read and not used.
bool read_marker_section(std::string_view name, int unit);

// The required section prefix + suffix: values.size() integers or reals.
void amoeba_read_ints(std::string_view prefix, std::string_view suffix, int unit,
                      std::span<std::int32_t> values);
void amoeba_read_reals(std::string_view prefix, std::string_view suffix, int unit,
                       std::span<double> values);

// prefix + "FORCE_CONSTANT", "EQUIL_VALUE", "PERIODICITY", "PHASE": values.size() reals.
void am_val_read_force_constant(std::string_view prefix, int unit, std::span<double> values);
void am_val_read_equil_value(std::string_view prefix, int unit, std::span<double> values);
void am_val_read_periodicity(std::string_view prefix, int unit, std::span<double> values);
void am_val_read_phase(std::string_view prefix, int unit, std::span<double> values);
// prefix + "FTAB_COEFFS": coefficients 0 .. coeffs.size() - 1.
void am_val_read_ftable_coeffs(std::string_view prefix, int unit, std::span<double> coeffs);

// The entries this process evaluates: the whole list.
struct List_range {
    std::int32_t start = 1, end = 0, count = 0;
};
List_range amoeba_get_startlist_endlist(std::int32_t num_list);

// Refusals, each naming the section, the entry and the value, then the end of the run (unit 6,
// status 1). A count of `count` entries of `dim` values must fit the topology file (every value
// takes at least one character of it).
void amoeba_check_count(std::string_view section, std::int64_t count, std::int64_t dim, int unit);
// Entries of `dim` integers: the first `atoms` of each in 1..natom, the last in 1..num_params.
void amoeba_check_list(std::string_view section, std::span<const std::int32_t> list, int dim,
                       int atoms, std::int32_t natom, std::int32_t num_params);
void amoeba_check_finite(std::string_view section, std::span<const double> values);
// Force constants: finite and at most amoeba_max_force_constant in size, so that no energy of a
// geometry the run can reach overflows.
inline constexpr double amoeba_max_force_constant = 1.0e6;
void amoeba_check_force_constants(std::string_view section, std::span<const double> values);
// Multipole components (e, e bohr, e bohr^2 as the topology holds them): finite and at most
// amoeba_max_multipole in size; an atom's are of order one, and a hostile number would only
// show up later as induced dipoles that never converge.
inline constexpr double amoeba_max_multipole = 1.0e3;
void amoeba_check_multipoles(std::string_view section, std::span<const double> values);

// A term's whole array as a span.
template <class T> std::span<const T> all(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}
template <class T> std::span<T> all(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// The message and the number on the run log, then the end of the run (status 1).
[[noreturn]] void amoeba_stop_value(std::string_view what, std::int64_t value);
[[noreturn]] inline void amoeba_allocation_failed(std::string_view what, std::int64_t count) {
    amoeba_stop_value(what, count);
}

// The opening every term's readparm shares: prefix + "NUM_LIST", the list of `dim` integers per
// entry (atoms, then the parameter index), prefix + "NUM_PARAMS", each count checked against the
// file (`param_reals` values per parameter set) and the entries against natom and num_params.
// False, with bit 1 of do_flag cleared, when the topology holds no entries or no parameter sets.
struct Term_list {
    std::int32_t& do_flag;
    std::int32_t& num_list;
    Allocatable<std::int32_t>& list;
    std::int32_t& num_params;
};
bool amoeba_read_term_list(std::string_view prefix, int unit, int dim, std::int64_t param_reals,
                           std::int32_t natom, Term_list term);

// prefix + "FTAB_DEGREE" and prefix + "FTAB_COEFFS" into a term's polynomial table: the degree
// is refused when negative or larger than the file could hold, the coefficients when not finite.
void am_val_read_ftable(std::string_view prefix, int unit, std::int32_t& degree,
                        Allocatable<double>& coeffs);

// The entries this process evaluates, startlist..endlist, of a list of dim integers per entry.
std::span<const std::int32_t> amoeba_entries(const Allocatable<std::int32_t>& list, int dim,
                                             std::int32_t startlist, std::int32_t endlist);
// The stop of an evaluation whose geometry is undefined at entry bad (0-based in entries):
// " <eval_name>: entry N, atoms a, b and c: <reason>", then the end of the run (status 1).
[[noreturn]] void amoeba_geometry_stop(std::string_view eval_name,
                                       std::span<const std::int32_t> entries, int dim,
                                       std::int32_t startlist, std::int64_t bad,
                                       std::string_view reason);
// A term's energy into the caller's, its virial added to the caller's (column-major 3 x 3).
inline void amoeba_hand_over(double energy, const std::array<double, 9>& virial, double& e,
                             double* vir) {
    e = energy;
    for (std::size_t t = 0; t < 9; ++t)
        vir[t] += virial[t];
}

// The user switch of a term: value 1 sets bit value 2 of its do_flag, any other value clears it.
inline void amoeba_user_bit(std::int32_t& do_flag, int value) {
    if (value == 1)
        do_flag |= 2;
    else
        do_flag &= ~2;
}

} // namespace kestro
