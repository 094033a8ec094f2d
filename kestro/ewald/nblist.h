// Pair-list module state: the exclusion masks of every atom, the atom counts per van der Waals
// type, the shift of the frozen atoms under belly pressure scaling, and the subcell grid, images,
// neighbour tables and packed pair list of the direct-space sum.
//
// Storage is 0-based (entry of atom or image i at index i-1, of subcell c at c-1); the values
// stored (atoms, images, subcells) are 1-based. Images are the atoms placed on the grid, one per
// atom, sorted by subcell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro::nblist {

// Excluded partners of atom i (1-based): lstmask entries maskptr(i)+1 .. maskptr(i)+nummask(i);
// the vectors are 0-based, so atom i is at index i-1.
inline std::vector<std::int32_t> nummask;
inline std::vector<std::int32_t> maskptr;
inline std::vector<std::int32_t> lstmask;
inline std::vector<std::int32_t> nvdwcls; // atoms of each type, index type-1

inline std::array<double, 3> bcshift{}; // Cartesian shift of the frozen atoms (A)

// Pair-list parameters. Member order is fixed.
struct Dirpars_rec {
    std::int32_t nghb_rows = 0; // neighbour rows per subcell of a periodic grid (25)
    std::int32_t nucgrd1 = 0;   // subcells along each cell vector
    std::int32_t nucgrd2 = 0;
    std::int32_t nucgrd3 = 0;
    std::int32_t nghb1 = 0; // neighbour reach in subcells; always 3
    std::int32_t nghb2 = 0;
    std::int32_t nghb3 = 0;
    std::int32_t max_cells = 0; // capacity of the per-subcell arrays; grows with the grid
    std::int32_t num_cells = 0;
    std::int32_t list_capacity = 0; // room of the packed list; grows on demand
    std::int32_t nghb = 0;          // row slots per subcell in the neighbour tables
    std::int32_t list_bound = 0;    // a list-size estimate of the layout; not read by the list
    std::int32_t mask_capacity = 0;
};
static_assert(sizeof(Dirpars_rec) == 13 * 4);
static_assert(offsetof(Dirpars_rec, list_capacity) == 9 * 4);

inline Dirpars_rec dirpars;

// Largest image index a packed entry holds (bits 0-26); the code is in bits 27-31.
inline constexpr std::uint32_t image_mask = 0x7FFFFFFu;
inline constexpr int code_shift = 27;
inline constexpr std::int32_t max_images = 134217727;

// Per atom (3 x natom reals, atom after atom).
inline std::vector<double> fraccrd;  // fractional coordinates of the last mapping
inline std::vector<double> savfrac;  // fractional coordinates followed since the last build
inline std::vector<double> dfrac;    // last fractional displacement
inline std::vector<double> savcrd;   // positions at the last build
inline std::vector<double> imagcrds; // per image: its Cartesian position
// Per atom or image.
inline std::vector<std::int32_t> atmcell;   // subcell of each atom
inline std::vector<std::int32_t> indatg;    // atoms sorted by subcell
inline std::vector<std::int32_t> bckptr;    // atom of each image
inline std::vector<std::int32_t> mygrdlist; // 1 for images the current list uses
inline std::vector<std::int32_t> exclude;   // home atom that last marked the atom excluded
inline std::vector<std::int32_t> numvdw;    // list entries of each atom by class
inline std::vector<std::int32_t> numhbnd;
inline std::vector<std::int32_t> numexc;
// Per subcell (max_cells).
inline std::vector<std::int32_t> numatg; // atoms per subcell (work counter)
inline std::vector<std::int32_t> indoff; // atoms in all earlier subcells
inline std::vector<std::int32_t> nlogrid, nhigrid, numimg;
inline std::vector<std::int32_t> my_grids;
// Neighbour tables: nghbptr (0:nghb) x max_cells, word 0 the row count, words 1.. the subcell
// of each row at the home x index; nghtran nghb x max_cells, wrap class * 256 + base code.
inline std::vector<std::int32_t> nghbptr;
inline std::vector<std::int32_t> nghtran;
// x wrap (-1, 0, +1) of position p (1..7) of a row of wrap class w (1..10) at (p-1) + 7 (w-1).
inline std::array<std::int32_t, 70> xtran{};
// Translation t (1..18) at 3 (t-1): i A + j B + l C with t = 5 + i + 3 j + 9 l.
inline std::array<double, 54> tranvec{};
// The subcells this process owns; empty until a list is built.
inline std::int32_t myindexlo = 1, myindexhi = 0;
inline std::int32_t nucgrd1_0 = -1, nucgrd2_0 = -1, nucgrd3_0 = -1;
// Candidates of the current home subcell with their translation codes, and the class sublists
// of the current home atom; all grow on demand.
inline std::vector<std::int32_t> atmlist, itran;
inline std::vector<std::uint32_t> iwa, iwh, iwe;

// The packed list: per image in grid order, numvdw then numhbnd (then numexc) entries of its
// atom, each (code << 27) | image.
inline std::vector<std::uint32_t> ipairs;
inline std::int32_t list_tot = 0;
inline std::int64_t list_builds = 0; // builds since the process started
inline std::int32_t list_short_tot = 0;
inline std::int32_t natom_allocated = 0;

// Switches of the polarizable Gaussian multipole model that the list reads: excluded partners
// go into a third class, and pairs within scf_local_cut + skinnb are counted.
inline std::int32_t ipgm = 0;
inline double scf_local_cut = 4.0;

} // namespace kestro::nblist
