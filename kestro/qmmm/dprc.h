// The dprc option group of the deep-potential correction and what a model library would be given:
// the atom selection and model file lists once per run, the selected atoms' input each step. No
// model library is built in: switching the correction on stops the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::dprcmod {

inline constexpr std::size_t dprc_text = 2560;
inline constexpr int dprc_slots = 4;

struct Dprc_type {
    Fixed_text<dprc_text> mask;
    std::array<Fixed_text<dprc_text>, dprc_slots> interfile;
    std::array<Fixed_text<dprc_text>, dprc_slots> intrafile;
    double rcut = 0.0;
    std::int32_t idprc = 0;
    std::vector<std::int32_t> selection; // per atom, 1 for the atoms of mask
    std::int32_t frame_interval = 0;
    std::int32_t frame_countdown = 0;
    std::int32_t write_frame = 0;
    std::int32_t several_models = 0;
    std::int32_t avg = 0;
};
inline Dprc_type dprc_nml;

// Reads the dprc group from `unit` into dprc_nml.
void dprc_read_mdin(int unit);
void dprc_type_read_mdin(int unit, Dprc_type& record);

// The element symbol of atomic number z into `symbol`, blank-filled; "XX" outside 1..86.
void get_atomic_symbol_from_number(std::int32_t z, std::span<char> symbol);

// NUL-terminated texts and the list of their addresses, the form a model library takes.
struct C_texts {
    std::vector<std::vector<char>> texts;
    std::vector<const char*> pointers;
    void add(std::string_view text);
};

// The model file lists of new_dprc_iface: one entry per slot, left-justified and trimmed.
struct Dprc_models {
    std::int32_t ninter = 0; // non-blank interfile slots
    std::int32_t nintra = 0; // non-blank intrafile slots
    C_texts inter, intra;
};
inline Dprc_models dprc_models;

// One step's input of the selected atoms.
struct Dprc_step {
    std::vector<std::int32_t> idxs;           // selected atoms minus 1, ascending
    std::vector<double> crd;                  // 3 per atom, every atom (Å)
    std::vector<std::int32_t> residues;       // residue number of every atom
    std::vector<std::int32_t> atomic_numbers; // per selected atom
    C_texts names;                            // element symbols of the selected atoms
};

// With idprc > 0: the selection from mask over the system's atoms and the model file lists.
void new_dprc_iface();
// With idprc > 0: the step's input of the selected atoms and the active-learning bookkeeping;
// energy and forces are left as they are, since no model is evaluated.
void cpt_dprc_iface(std::span<const double> crd, double& energy, std::span<double> forces);
// The step's input as cpt_dprc_iface assembles it (crd: 3 per atom).
Dprc_step assemble_dprc_step(std::span<const double> crd);

} // namespace kestro::dprcmod
