// Small shared services of the optimiser: element symbols, the geometry and gradient tables,
// the transition-mode frequency report, the median of a list, and the dotted report line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarku::vnt_util {

std::string_view trim_trailing(std::string_view text);

// A report line: dots in columns 1-48, the label and one blank over them from column 1, and
// `value` from column 50 (a longer label is cut there).
std::string dotted_line(std::string_view label, std::string_view value);

// Two-character symbol of atomic number znuc ("H ", "He", ... "Rg"), "XX" outside 1..111.
std::string_view get_atom_symbol(std::int32_t znuc);

// One line per atom: symbol and x, y, z converted from bohr to Angstrom; flushes `unit`.
void write_xyz(int unit, std::int32_t nat, std::span<const std::int32_t> znuc,
               std::span<const double> coords);
// The gradient table of the report, values (3 per atom) as given. znuc and spec are not used.
void write_xyz_active(int unit, std::int32_t nat, std::span<const std::int32_t> znuc,
                      std::span<const std::int32_t> spec, std::span<const double> values);

// Frequency of a mass-weighted Hessian eigenvalue (hartree/bohr^2/amu) when tprint, and the
// crossover temperature whenever it is negative.
void vnt_print_wavenumber(double eigval, bool tprint);

// Median of values(1..n), values unchanged; n < 1 ends the run.
void median(std::int32_t n, std::span<const double> values, double& result);

// Fills the text with blanks, keeping its length.
void vnt_svnversion(std::string& text);

// Keeps a variable's value for the scope (optionally setting another) and puts the old one
// back when the scope ends, also on a fatal exit.
template <class T> class Kept {
public:
    explicit Kept(T& at) : at_(at), old_(at) {}
    Kept(T& at, T value) : at_(at), old_(at) { at_ = value; }
    ~Kept() { at_ = old_; }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    T& at_;
    T old_;
};

} // namespace zarku::vnt_util

namespace zarku::vnt_sort_module {

// Stable ascending bubble sorts of energies(1..n); row j of each companion (first index over
// the sorted elements, column-major) moves with energies(j).
void vnt_sort_1(std::span<double> companion, std::span<double> energies, std::int32_t n,
                std::int32_t m);
void vnt_sort_2(std::span<double> companion1, std::span<double> companion2,
                std::span<double> energies, std::int32_t n, std::int32_t m1, std::int32_t m2,
                std::int32_t m3);

} // namespace zarku::vnt_sort_module
