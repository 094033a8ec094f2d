// What the NMR observable terms (chemical shifts, pseudocontact shifts, dipolar couplings,
// shielding anisotropies) share: opening their redirected input, echoing its leading comments,
// their scratch report units, atom labels and the checks of their input tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestro::nmr_obs {

// Redirection slots of file_io_dat::redir.
inline constexpr int shifts_slot = 4, pcshift_slot = 6, dipole_slot = 7, csa_slot = 8;

// The file of redirection `slot` opened old and formatted on `unit`; `heading` (a format with
// one a edit) written with its name on unit 6.
void open_input(int unit, int slot, std::string_view heading);

// Echoes the lines beginning with '#' of `unit` as free-format lines, then steps back onto the
// first other line. False when the file ends first.
bool echo_comments(int unit);

// A scratch report unit, opened when nothing opened it yet (a term called outside a run).
void ensure_scratch(int unit);

// The first 13 characters of the label of atom a (1-based); blanks outside the label table.
std::string label13(std::int32_t a);

// " <term>: <message>" on unit 6, then the run ends (status 1).
[[noreturn]] void refuse(std::string_view term, std::string_view message);

// Atom numbers of entries 1..n within 1..natom; reals finite. The refusal names the key and entry.
void check_atoms(std::string_view term, std::string_view key, std::span<const std::int32_t> v,
                 std::int32_t n, std::int32_t natom);
void check_finite(std::string_view term, std::string_view key, std::span<const double> v,
                  std::int32_t n);

} // namespace kestro::nmr_obs
