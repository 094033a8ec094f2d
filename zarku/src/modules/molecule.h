// The molecule of a QM job: atoms (element and position), charge and multiplicity, electron
// counts, interatomic distances and the external point charges, with the input-file reader and
// the molecule block of the output.
//
// Input file: line 1 the keyword line; after the first blank line one atom per line (element
// symbol, then x, y, z in Å); with "EXTCHARGES", after the second blank line one point charge
// per line (x, y, z in Å, charge in e). Inside the engine lengths are in bohr.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"
#include "lib/view.h"
#include "zarku/src/modules/zarku_constants.h"

namespace zarku::zarku_molspec_module {

inline constexpr double angstrom_to_bohr = 1.8897261328856432;
inline constexpr double bohr_to_angstrom = 0.52917720859;

// Number of QM atoms.
extern int natom;
// QM atom positions, bohr, 3 x natom column-major (moved by the optimisers).
extern std::vector<double> xyz;
// Set once a keyword line held "EXTCHARGES"; never cleared.
extern bool is_extcharge;
// Atom lines (element, x, y, z in Å) that stand in for the input file's atom list: the geometry
// a PDB file gave the job. Unset, the atoms are read from the input file.
extern std::optional<std::vector<std::string>> given_atoms;

// Copying copies the arrays and keeps the two references.
struct Zarku_molspec_type {
    int* natom = nullptr; // the module's atom count
    int nelec = 0;        // electrons; alpha electrons of an unrestricted job after the check
    int nelecb = 0;       // beta electrons
    int nextatom = 0;     // external point charges
    int mult = 1;
    int charge = 0;
    int nnonhatom = 0;
    int nhatom = 0;
    int natomtype = 0;
    // Distinct element symbols in order of first appearance (room for every symbol).
    std::array<kestro::Fixed_text<2>, zarku_constants_module::max_atomic_number + 1> atomtypesym{};
    // The first atom (1-based) of each of those elements, for messages about the element.
    std::array<int, zarku_constants_module::max_atomic_number + 1> atomtypefirst{};
    std::vector<double> nearestdist;    // natom, bohr (1e30 for a single atom)
    std::vector<double> distance;       // natom x natom, bohr
    std::vector<double>* xyz = nullptr; // the module's positions
    std::vector<double> extxyz;         // 3 x nextatom, bohr
    std::vector<int> atomicno;          // natom; 0 for "XX"
    std::vector<double> nuccharge;      // natom
    std::vector<double> extchg;         // nextatom, e
    int* nbasis = nullptr;              // the basis size, pointed there by the job set-up

    int atoms() const { return natom ? *natom : 0; }
    kestro::View2<double> positions() const {
        return {xyz ? xyz->data() : nullptr, 3,
                xyz ? static_cast<std::int64_t>(xyz->size() / 3) : 0};
    }
    kestro::View2<double> distances() { return {distance.data(), atoms(), atoms()}; }
};

// The molecule of the process.
extern Zarku_molspec_type zarku_molspec;

// Header defaults of a new job; atomtypesym and is_extcharge are kept. ierr is not touched.
void init_zarku_molspec(Zarku_molspec_type& rec, int& ierr);

// Charge, multiplicity and "EXTCHARGES" from the keyword line (keywd when haskeywd, else line 1
// of unit iunit); off the template road also counts the atoms (of given_atoms when set),
// distinct elements and external charges of the input file. An atom line after the blank line
// that ends the atom list ends the job, naming that line.
void read_zarku_molspec(Zarku_molspec_type& rec, int iunit, bool istemplate, bool haskeywd,
                        std::string_view keywd, int& ierr);
// Reads the atoms and, when nextatom > 0, the external charges into the allocated arrays.
void read_zarku_molspec_2(Zarku_molspec_type& rec, int iunit, int& ierr);
void read_zarku_molespec_extcharges(Zarku_molspec_type& rec, int iunit, int& ierr);

// Arrays for the current natom and nextatom, zeroed.
void allocate_zarku_molspec(Zarku_molspec_type& rec, int& ierr);
// External-charge arrays for the current nextatom: kept when the count is unchanged, else
// zeroed anew. ierr ends as 0.
void reallocate_zarku_molspec(Zarku_molspec_type& rec, int& ierr);
void deallocate_zarku_molspec(Zarku_molspec_type& rec, int& ierr);

// Nuclear charges, electron count, distances, nearest distances, hydrogen counts; two atoms
// closer than 0.1 Å end the job naming both.
void set_zarku_molspec(Zarku_molspec_type& rec, int& ierr);
// Interatomic and nearest-neighbour distances of the current positions. The optimisers and a
// step that reuses its density move the atoms without setting the record, so the grid build
// runs this before it weights points.
void set_distances(Zarku_molspec_type& rec);

// The molecule block on iunit (nothing when iunit is 0).
void print_zarku_molspec(const Zarku_molspec_type& rec, int iunit, int& ierr);

// ierr 11 when the multiplicity is not 1.
void check_zarku_molspec(const Zarku_molspec_type& rec, int& ierr);

// Atomic number of a blank-padded symbol (0 for "XX"); -1 when it is no symbol.
int atomic_number(std::string_view word);

} // namespace zarku::zarku_molspec_module
