/*
 * Keeps one set of per-atom, per-pair and torsion arrays for the process, reached through free
 * functions. init_sebomd_arrays sizes them and must come before an element is read or written;
 * cleanup_sebomd_arrays empties them so that they can be sized again. Atom, entry and slot numbers
 * count from 1, and numbers out of range are refused before they become vector positions.
 */
#include "kestro/core/sebomd_arrays.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"

namespace kestro::sebomd_arrays {
namespace {

struct Arrays {
    // Tells a set made for 0 atoms from none at all, which the counts alone cannot.
    bool allocated = false;
    std::int32_t natoms = 0, npep = 0;
    std::vector<std::int32_t> zatms;
    std::vector<double> zatms_eff;
    std::vector<std::array<std::int32_t, 4>> peplist;
    std::vector<std::int32_t> interactions; // natoms x natoms, symmetric
};
Arrays& arrays() {
    static Arrays a;
    return a;
}

std::size_t atom(std::int32_t i) {
    const Arrays& a = arrays();
    if (i < 1 || i > a.natoms)
        fatal_line(" SEBOMD ERROR: correction arrays have no atom " + std::to_string(i));
    return static_cast<std::size_t>(i - 1);
}
// Row i, column j: with 5 atoms, (2, 4) is element 1 * 5 + 3 = 8 and its mirror (4, 2) is 3 * 5 +
// 1 = 16.
std::size_t pair(std::int32_t i, std::int32_t j) {
    return atom(i) * static_cast<std::size_t>(arrays().natoms) + atom(j);
}
std::size_t pep(std::int32_t p) {
    if (p < 1 || p > arrays().npep)
        fatal_line(" SEBOMD ERROR: the amide torsion list has no entry " + std::to_string(p));
    return static_cast<std::size_t>(p - 1);
}

} // namespace

void init_sebomd_arrays(std::int32_t natoms) {
    Arrays& a = arrays();
    if (a.allocated)
        fatal_line(" SEBOMD ERROR: the correction arrays are already allocated");
    if (natoms < 0)
        fatal_line(" SEBOMD ERROR: correction arrays for " + std::to_string(natoms) + " atoms");
    try {
        const auto n = static_cast<std::size_t>(natoms);
        a.zatms.assign(n, 0);
        a.zatms_eff.assign(n, 0.0);
        // One entry of four zeros per three atoms, rounded down: 10 atoms give 3 entries.
        a.peplist.assign(n / 3, {0, 0, 0, 0});
        a.interactions.assign(n * n, 0);
    } catch (const std::bad_alloc&) {
        // Some vectors may already have their new size; this drops them before the error is
        // reported.
        a = Arrays{};
        fatal_line(" SEBOMD ERROR: no memory for the correction arrays of " +
                   std::to_string(natoms) + " atoms");
    }
    // Set last, so the index helpers accept no number until all four vectors have their size.
    a.allocated = true;
    a.natoms = natoms;
    a.npep = natoms / 3;
}

void cleanup_sebomd_arrays() {
    arrays() = Arrays{};
}
bool allocated() {
    return arrays().allocated;
}
std::int32_t natoms() {
    return arrays().natoms;
}
std::int32_t max_pep() {
    return arrays().npep;
}

std::int32_t get_z(std::int32_t i) {
    return arrays().zatms[atom(i)];
}
void put_z(std::int32_t i, std::int32_t z) {
    arrays().zatms[atom(i)] = z;
}
double get_zeff(std::int32_t i) {
    return arrays().zatms_eff[atom(i)];
}
void put_zeff(std::int32_t i, double zeff) {
    arrays().zatms_eff[atom(i)] = zeff;
}

std::int32_t get_interaction(std::int32_t i, std::int32_t j) {
    return arrays().interactions[pair(i, j)];
}
void put_interaction(std::int32_t i, std::int32_t j, std::int32_t cls) {
    arrays().interactions[pair(i, j)] = cls;
    // The mirrored element is written too, so get_interaction gives the same class for either
    // order of the atoms.
    if (i != j)
        arrays().interactions[pair(j, i)] = cls;
}
// Fills the diagonal as well; before set-up the matrix is empty and nothing happens.
void put_all_interactions(std::int32_t cls) {
    std::fill(arrays().interactions.begin(), arrays().interactions.end(), cls);
}

std::array<std::int32_t, 4> get_pep(std::int32_t p) {
    return arrays().peplist[pep(p)];
}
// put_pep(2, 3, 17) stores 17 at peplist[1][2] and leaves the other three slots of that entry
// alone.
void put_pep(std::int32_t p, std::int32_t slot, std::int32_t atom_number) {
    if (slot < 1 || slot > 4)
        fatal_line(" SEBOMD ERROR: torsion slot " + std::to_string(slot));
    arrays().peplist[pep(p)][static_cast<std::size_t>(slot - 1)] = atom_number;
}

} // namespace kestro::sebomd_arrays
