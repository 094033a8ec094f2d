// Harmonic transition-state rates over a temperature grid from stored reactant and
// transition-state data ("qts_reactant.txt", "qts_ts.txt" or their Hessian files): classical,
// with quantised vibrations, and with the simple Wigner, Eckart, series and full Wigner
// tunnelling factors; a free-energy barrier per temperature and, against the rates of another
// isotopologue in "rate_H", kinetic isotope effects. Atomic units inside; rates are written as
// decimal logarithms in 1/s (cm^3/s for a bimolecular reaction).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/ffmt_read.h"

namespace zarku {

// The rate input "class.in": zero modes of the reactant and of the transition state, the
// temperature grid (kelvin) and whether the reaction is bimolecular (a capital T first on
// line 4).
struct Htst_input {
    std::int32_t nzero_rs = 0;
    std::int32_t nzero_ts = 0;
    double t_start = 0.0;
    double t_end = 0.0;
    std::int32_t nsteps = 0;
    bool bimolecular = false;
};

// Lines 1 to 4 of a rate input. A line 2 or 3 that is missing or not the numbers it must hold,
// a negative zero-mode count and a temperature that is not a positive finite number end the
// run naming the file and the line.
Htst_input read_htst_input(kestro::ffmt::Line_source& src);

// The reference rates "rate_H" (the "arrhenius" file of another isotopologue): comment lines
// (any line holding "#") are skipped up to the first data line, then one data line per
// temperature of five numbers: 1000/T and the four decimal logarithms of the rates.
class Htst_reference {
public:
    explicit Htst_reference(kestro::ffmt::Line_source& src) : src_(src) {}
    // False when the file holds no data line.
    bool start();
    // The current data line; a line that is not five finite numbers ends the run naming the
    // file and the line.
    std::array<double, 5> values() const;
    // The next data line; false when the data end (end of the file or a blank line).
    bool advance();

private:
    kestro::ffmt::Line_source& src_;
    std::string line_;
    long number_ = 0;
};

// The whole rate calculation of one run (first process only): reads "class.in", the species
// files and "rate_H" and replaces "arrhenius", "arrhenius_polywigner", "free_energy_barrier"
// and "kie". Fatal conditions end the run through vnt_fail.
void vnt_htst_rate();

} // namespace zarku
