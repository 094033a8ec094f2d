// The force-term switches that every force term tests, the options of the numerical force
// checks, and the layout of the checks' scratch arrays in the real work array.
#pragma once

#include <array>

namespace kestro {

// Check options of the force checks. No option group reads them: an outside driver that runs
// the checks sets them after load_debug.
struct Debug_rec {
    int check_on = 0;
    int step_exponent = 5; // finite-difference step 10^-n
    int zero_charges = 0;
    int zero_vdw = 0;
    std::array<int, 25> check_atoms{}; // ends at its first 0
    int zero_dipoles = 0;
    int n_random_atoms = 0; // at most 25
    int random_seed = 71277;
    int check_virial_on = 0;
    int dump_forces = 0;
    int compare_forces = 0;
};

// One switch per force term; a term whose switch is 0 contributes nothing.
struct Flocntrl_rec {
    int term_direct = 1;
    int term_recip = 1;
    int term_adjust = 1;
    int term_self = 1;
    int term_bond = 1;
    int term_angle = 1;
    int term_dihedral = 1;
    int term_posres = 1;
    int term_cap = 1;
    int term_14 = 1;
    int term_tmd = 1;
    int term_pb_direct = 1;
    int term_np = 1;
    int term_pb_fd = 1;
};

// 1-based offsets of the checks' scratch arrays in the real work array.
struct Deb_heap_rec {
    int saved_charges = 0;                // natom
    int compare_scratch = 0;              // natom
    int reserved_1 = 0;                   // 3 natom, unused
    int saved_dipoles = 0;                // 3 natom
    int saved_cn1 = 0;                    // nttyp
    int saved_cn2 = 0;                    // nttyp
    int reserved_2 = 0;                   // 3 natom, unused
    std::array<int, 5> compare_buffers{}; // 3 natom each
};

// What save_flow copies out and restore_flow copies back.
struct Saved_flow {
    std::array<int, 7> switches{}; // term_direct .. term_dihedral
    int zero_charges = 0;
    int zero_dipoles = 0;
    int zero_vdw = 0;
};

extern Debug_rec debug;
extern Flocntrl_rec flocntrl;
extern Deb_heap_rec deb_heap;

// Every switch on, every check option at its default.
void load_debug();

// Reserves the scratch arrays one after the other from offset `start`; `end` receives the next
// free offset. `nttyp` is the size of one Lennard-Jones coefficient table.
void debug_mem(int natom, int nttyp, int start, int& end);

void save_flow(Saved_flow& saved);
void restore_flow(const Saved_flow& saved);
// Switches the first seven terms off.
void zero_flow();
// One line on unit 6: switches 5, 6, 7, 1, 2, 3, 4, then zero_vdw and zero_charges.
void dump_flow();

} // namespace kestro
