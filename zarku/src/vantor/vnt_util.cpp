/*
 * Formats pieces of the optimiser's reports and provides a median and two sorts that carry
 * companion arrays along. The printing routines take their conversion factors from the constants
 * table by name and write to numbered units. The geometry table gets its element labels from the
 * symbol lookup. Both sorts share one bubble routine, which reports each exchange of neighbours
 * through a callback, so the companion rows follow the energies step by step. Nothing here keeps
 * mutable state between calls.
 */
#include "zarku/src/vantor/vnt_util.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku::vnt_util {

namespace {

// Ordered by atomic number, so element Z sits at index Z - 1. One-letter symbols are padded to two
// characters to keep table columns aligned.
constexpr std::array<std::string_view, 111> symbols = {
    "H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne", "Na", "Mg", "Al", "Si", "P ", "S ",
    "Cl", "Ar", "K ", "Ca", "Sc", "Ti", "V ", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y ", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I ", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W ", "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U ", "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg"};

} // namespace

// The result is a view into the caller's characters, so it must not outlive them. Only blanks are
// removed, not tabs; an all-blank text gives an empty view.
std::string_view trim_trailing(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string dotted_line(std::string_view label, std::string_view value) {
    std::string line(48, '.');
    line += ' ';
    const std::string text = std::string(label) + " ";
    // The replaced length is capped at the line's 49 characters, but the whole text goes in, so a
    // long label makes the line grow. The resize then cuts it back: a 60-character label gives 61
    // characters, trimmed to 49, and the value still starts in column 50.
    line.replace(0, std::min(text.size(), line.size()), text);
    line.resize(49, ' ');
    line += value;
    return line;
}

std::string_view get_atom_symbol(std::int32_t znuc) {
    if (znuc < 1 || znuc > static_cast<std::int32_t>(symbols.size()))
        return "XX";
    return symbols[static_cast<std::size_t>(znuc - 1)];
}

void write_xyz(int unit, std::int32_t nat, std::span<const std::int32_t> znuc,
               std::span<const double> coords) {
    const double ang = vnt_constants::constant("ANG_AU");
    for (std::int32_t i = 0; i < nat; ++i) {
        // Coordinates lie atom by atom: the second atom (k = 1) uses elements 3, 4 and 5.
        const std::size_t k = static_cast<std::size_t>(i);
        kestro::units::write(unit, "(2x,a2,6x,f12.6,3x,f12.6,3x,f12.6)",
                             {get_atom_symbol(znuc[k]), coords[3 * k] * ang,
                              coords[3 * k + 1] * ang, coords[3 * k + 2] * ang});
    }
    kestro::units::flush(unit);
}

void write_xyz_active(int unit, std::int32_t nat, std::span<const std::int32_t>,
                      std::span<const std::int32_t>, std::span<const double> values) {
    using kestro::units::write_line;
    const std::string_view rule = "------------------------";
    write_line(unit, "");
    write_line(unit, " ANALYTICAL GRADIENT: ");
    write_line(unit, rule);
    write_line(unit, " VARIBLES    NEW_GRAD");
    write_line(unit, rule);
    static constexpr std::array<std::string_view, 3> axes = {"X", "Y", "Z"};
    // Rows carry a 1-based atom number and an axis letter, so values[4] is printed as 2Y.
    for (std::int32_t i = 0; i < nat; ++i)
        for (std::size_t a = 0; a < 3; ++a)
            kestro::units::write(unit, "(i5,a1,3x,f14.10)",
                                 {i + 1, axes[a], values[3 * static_cast<std::size_t>(i) + a]});
    write_line(unit, rule);
    kestro::units::flush(unit);
}

void vnt_print_wavenumber(double eigval, bool tprint) {
    if (tprint) {
        double freq = std::sqrt(std::abs(eigval)) * vnt_constants::constant("CM_INV_FOR_AMU");
        if (eigval < 0.0)
            freq = -freq;
        kestro::units::write(vnt_global::stdout_unit, "(a,f10.3,a)",
                             {"Frequency of transition mode", freq,
                              " cm^-1 (negative value denotes imaginary frequency)"});
    }
    // An eigenvalue of exactly zero gets no temperature. This part ignores tprint and goes to the
    // run log, not to the standard output unit.
    if (eigval < 0.0) {
        const double t = std::sqrt(std::abs(eigval)) / vnt_constants::constant("KBOLTZ_AU") /
                         (2.0 * vnt_constants::constant("PI")) /
                         std::sqrt(vnt_constants::constant("AMU"));
        kestro::units::write(kestro::units::run_log, "(a,f15.5,a)",
                             {"Crossover temperature for tunnelling", t, " K"});
    }
}

// Works by repeated removal of the minimum: each of n / 2 rounds overwrites the smallest remaining
// value with the largest, so it cannot be picked again too early. For 4, 1, 3, 2 the rounds take 1
// and 2, the rest's minimum is 3, and the result is 2.5. For odd n that minimum alone is the
// median.
void median(std::int32_t n, std::span<const double> values, double& result) {
    if (n < 1)
        vnt_fail("median called without values (n < 1)");
    std::vector<double> copy(values.begin(), values.begin() + n);
    if (n == 1) {
        result = copy[0];
        return;
    }
    const double largest = *std::max_element(copy.begin(), copy.end());
    double candidate = 0.0;
    for (std::int32_t k = 0; k < n / 2; ++k) {
        auto smallest = std::min_element(copy.begin(), copy.end());
        candidate = *smallest;
        *smallest = largest;
    }
    const double rest = *std::min_element(copy.begin(), copy.end());
    result = n % 2 == 0 ? (candidate + rest) / 2.0 : rest;
}

void vnt_svnversion(std::string& text) {
    text.assign(text.size(), ' ');
}

} // namespace zarku::vnt_util

namespace zarku::vnt_sort_module {

namespace {

// Bubble passes until none swaps; swap_rows(j) exchanges companion rows j and j+1 (0-based).
template <class Swap> void bubble(std::span<double> energies, std::int32_t n, Swap swap_rows) {
    if (n < 2)
        return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::int32_t j = 0; j + 1 < n; ++j) {
            // The strict comparison leaves equal energies in place, which keeps the sort stable
            // and lets the passes end; with >= a tie would swap forever.
            if (energies[j] > energies[j + 1]) {
                std::swap(energies[j], energies[j + 1]);
                swap_rows(j);
                swapped = true;
            }
        }
    }
}

// Column c starts at c * n, so the companion's leading dimension must be exactly n. With n = 3, j
// = 1 and c = 2, elements 7 and 8 change places.
void swap_rows(std::span<double> a, std::int32_t n, std::int64_t columns, std::int32_t j) {
    for (std::int64_t c = 0; c < columns; ++c)
        std::swap(a[c * n + j], a[c * n + j + 1]);
}

} // namespace

void vnt_sort_1(std::span<double> companion, std::span<double> energies, std::int32_t n,
                std::int32_t m) {
    bubble(energies, n, [&](std::int32_t j) { swap_rows(companion, n, m, j); });
}

void vnt_sort_2(std::span<double> companion1, std::span<double> companion2,
                std::span<double> energies, std::int32_t n, std::int32_t m1, std::int32_t m2,
                std::int32_t m3) {
    bubble(energies, n, [&](std::int32_t j) {
        swap_rows(companion1, n, m1, j);
        // The last two dimensions are treated as m2 * m3 consecutive columns; widening before the
        // product keeps it from overflowing 32 bits.
        swap_rows(companion2, n, static_cast<std::int64_t>(m2) * m3, j);
    });
}

} // namespace zarku::vnt_sort_module
