// What the check driver and the dump share: one evaluation with the list update off, the saving,
// zeroing and restoring of charges, dipoles and Lennard-Jones tables, and the reader of the dump.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/md/force_check.h"

namespace kestro::force_check {

void evaluate(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener);
double potential(const state::State_rec& ener);
// A line of n dashes on unit 6, free format.
void dashes(int n);

// Dipoles take part in saving and zeroing only when they are propagated from step to step.
bool dipoles_propagated();
void save_terms(const Term_arrays& a);
void restore_terms(const Term_arrays& a, bool dipoles);
void apply_zero_options(const Term_arrays& a);

// The content of a force dump, read for a system of `natom` atoms.
struct Force_dump {
    std::int32_t natom = 0; // as the file states
    bool atom_count_matches = false;
    std::vector<double> coordinates; // 3 natom, only when the count matches
    std::int32_t energy_section = -1;
    std::array<double, 16> energies{};
    std::array<double, 9> ewald{};
    std::int32_t virial_section = -1;
    std::array<Tensor, 7> virials{}; // by columns
    struct Section {
        std::int32_t number = 0;
        std::string title;
        std::vector<double> values; // 3 natom
    };
    std::vector<Section> sections;
};

// Parses a dump. Returns false with `error` set when the text cannot be read as one (a missing
// or malformed line, a non-finite number); stops after the count when it differs from natom.
bool read_force_dump(std::string_view text, std::int32_t natom, Force_dump& dump,
                     std::string& error);

} // namespace kestro::force_check
