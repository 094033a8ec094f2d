// What both topology roads do with the values once they are in the engine: the file reader after
// reading a section, the in-memory copy after copying an array. Each check writes one line naming
// the count, section or entry on unit 6, sets ierr to 1 and returns false; true when the values
// can be used. Checks over the engine state run after the values are in their views.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/allocatable.h"
#include "kestro/core/memory.h"

namespace kestro::topology_checks {

// NPARM 1 marks a topology prepared for locally enhanced sampling: the LES build accepts only
// those, the standard build refuses them (three lines on unit 6, ierr 1).
bool nparm_supported(std::int32_t& ierr);

// The POINTERS counts in memory, parms, boxi and fr_ptr that size the work arrays and tables:
// none negative, nres within natom, the largest block of each within 32-bit lengths.
bool pointer_counts_usable(std::int32_t& ierr);

// Which sections a topology holds that decide what POINTERS words 32 to 34 count.
struct Word_32_sections {
    bool pair_lists; // "1-2 LIST": the Gaussian-dipole pair lists
    bool les;        // "LES_NTYP": word 32 is the LES copy count
    bool c4;         // "LENNARD_JONES_DCOEF": word 33 is the count of C4 terms
};
// With the Gaussian-dipole pair lists, words 32 to 34 count their 1-2, 1-3 and 1-4 pairs: the
// copy count and the C4 count become 0. A topology with the lists and LES or C4 sections as well
// can be read neither way: refused naming both sections ("ERROR: POINTERS ...", ierr 1).
bool pair_list_words(const Word_32_sections& held, std::int32_t& ncopy, std::int32_t& c4pairwise,
                     std::int32_t& ierr);

// Each entry of a section takes at least one character of the file, so no count that sizes a
// table may exceed the file's length in bytes: a few bytes of POINTERS must not claim gigabytes
// before the short section is found. The first form judges the engine's counts, the second the
// counts a caller read (the in-memory record's, before its arrays are made).
struct Named_count {
    const char* name;
    std::int64_t value;
};
bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes);
bool counts_fit_file(std::int32_t& ierr, std::int64_t file_bytes,
                     std::span<const Named_count> counts);

// One array of an in-memory topology record with the length the engine counts give it.
struct Record_array {
    const char* flag;
    bool present;
    std::int64_t size;
    std::int64_t length;
    bool required;
};
template <class T>
Record_array wanted(const char* flag, const Allocatable<T>& a, std::int64_t length, bool required) {
    return {flag, a.allocated(), a.size(), length < 0 ? 0 : length, required};
}
// Every required array present ("ERROR: Flag "<flag>" not found in the topology record") and every
// present one of its length; false at the first that is not.
bool record_arrays_usable(std::span<const Record_array> arrays, std::int32_t& ierr);

// "ERROR: Bad topology file. " + message; always false.
bool refuse(std::int32_t& ierr, const std::string& message);

// Every value finite (and not negative when asked): "<flag> entry k = v is not a finite number";
// and of magnitude at most `largest`: "... is larger than any such parameter".
bool reals_usable(std::int32_t& ierr, std::string_view flag, std::span<const double> values,
                  bool non_negative, double largest = std::numeric_limits<double>::infinity());
// The parameter reals both roads leave in the engine before the derived tables: charges, masses
// (0 or more), bonded constants, scale factors, Lennard-Jones and 10-12 coefficients, and the GB
// radii (0 or more) and screening factors.
bool parameter_reals_usable(std::int32_t& ierr);
// MASS above 0, but for as many massless atoms as the topology has extra points.
bool masses_usable(std::int32_t& ierr, std::span<const double> mass);
// SCEE and SCNB factors above 0 for every dihedral type whose terms carry a 1-4 pair (third and
// fourth atom offsets not negative), and no negative periodicity announcing a dihedral's own
// type as a further term; after the dihedral lists are stored.
bool scale_factors_usable(std::int32_t& ierr);
// BOND_EQUIL_VALUE: no length below 0, none of 0 under an angle's arm; after the lists are stored.
bool bond_lengths_usable(std::int32_t& ierr);
// Every value within lo ... hi ("<flag> entry k = v is not <what> lo to hi").
bool in_range(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> values,
              std::int64_t lo, std::int64_t hi, const std::string& what);

// A bonded-term list of tuples of `columns.size()` entries: atom offsets 3 * (atom - 1) of atoms
// 1 ... natom (from the third on they may carry a minus sign), no atom twice in a tuple, and a
// type 1 ... ntypes last. When
// usable the tuples are spread over the columns, entry t of column c := tuples[t * width + c].
bool store_terms(std::int32_t& ierr, std::string_view flag, std::span<const std::int32_t> tuples,
                 std::initializer_list<memory_module::Int_view> columns, std::int32_t ntypes);

// RESIDUE_POINTER: residue 1 starts at atom 1, each further one after the previous and within
// natom.
bool residue_pointers_usable(std::int32_t& ierr);
// NUMBER_EXCLUDED_ATOMS: no negative count, the sum the nnb entries of the list.
bool exclusion_counts_usable(std::int32_t& ierr);
// EXCLUDED_ATOMS_LIST after the counts: atoms 0 ... natom (0 the place holder of an atom with
// no exclusions, its sole entry), no atom its own
// partner, no pair listed twice (in one atom's entries or under both atoms).
bool exclusion_list_usable(std::int32_t& ierr);
// NONBONDED_PARM_INDEX: a pair type 1 ... nttyp or a 10-12 type -1 ... -nphb.
bool pair_index_usable(std::int32_t& ierr);
// DIHEDRAL_PERIODICITY: whole periodicities of 1 or more (within 0.001), and the last type
// cannot announce a further Fourier term.
bool periodicities_usable(std::int32_t& ierr);
// nphb within the hydrogen-bond tables of boxr.
bool hbond_type_count_usable(std::int32_t& ierr);
// SOLVENT_POINTERS molecule count 1 ... natom.
bool molecule_count_usable(std::int32_t& ierr, std::int32_t nspm, std::int32_t natom);
// ATOMS_PER_MOLECULE: no negative size, the sizes adding up to natom (without pressure control;
// with it molecule_sum_matches refuses a shorter sum).
bool molecule_sizes_usable(std::int32_t& ierr, std::span<const std::int32_t> sizes,
                           std::int32_t natom);
// With ntp > 0 the molecule sizes must add up to natom exactly; the line is written, the caller
// decides between stopping and refusing.
bool molecule_sum_matches(std::span<const std::int32_t> sizes, std::int32_t natom);
// A periodic topology's box lengths: 0 for implicit solvent or a run without periodic boundaries,
// the unit cell's lengths otherwise.
void set_periodic_box_lengths();
// Mass interpolation: dmdlm holds the TI masses of the natom atoms; the masses in massinv move to
// the current lambda and dmdlm becomes dm/dlambda over the new mass (0 for a massless atom).
void interpolate_ti_masses();

} // namespace kestro::topology_checks
