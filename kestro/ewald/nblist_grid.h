// The geometric half of the pair list: fractional coordinates (wrapped into the primary cell, or
// placed in the virtual box of a non-periodic run), the subcell counts, the sort of the atoms by
// subcell, the images, the 18 translation vectors, the half-shell neighbourhood of every subcell
// and the tracking of images between list builds. State lives in kestro/ewald/nblist.h.
//
// Coordinates are 3 reals per atom, atom after atom.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/ewald/unitcell.h"

namespace kestro::nblist {

// Stops the run when the cell's inscribed sphere (half its smallest face width) is smaller than
// cutlist: the list would then miss pairs or hold one pair twice. Only for periodic runs.
void check_cell_fits();
// The 18 translation vectors of the current cell; call after every change of the cell. Refuses a
// periodic cell that no longer holds the list cut-off.
void fill_tranvec();
void fill_xtran();

void map_coords(std::span<const double> crd, int natom, const ewald::Mat3& recip);
void save_frac_crds(int natom);
void save_crds(int natom, std::span<const double> crd);

// Subcells of the list grid are at most this many (each holds about 230 bytes of tables), so
// that a huge box is refused before its tables are sized.
inline constexpr std::int64_t max_list_cells = std::int64_t{1} << 22;
// Subcells of a cell of these face widths for the list cut-off cutlist (computed in 64 bits,
// saturating above max_list_cells).
std::int64_t list_cells(const ewald::Vec3& face_widths, double cutlist);

// Subcell counts of the current cell, the no-grid-pointer decision and the report. A cell that
// needs more than max_list_cells subcells is refused with a message.
void setup_grids(int periodic, int& nogrdptrs, int verbose);
// setup_grids with subcells of (cutlist + 1.34) / 3 and the non-periodic test on the first axis.
void setup_grid_sizes(int periodic, int& nogrdptrs, int verbose);
// Splits subcells 1..ncells among ntasks tasks by atom counts: each task's range ends where its
// running count reaches total / ntasks, the last task takes the rest; task `mytask` (from 0) gets
// myindexlo..myindexhi. size becomes max(target / 10, 1000) (1000 without subcells).
void fix_grid_balance(std::span<const int> counts, int ncells, int ntasks, int mytask, int& size);
// The no-grid-pointer decision of a non-periodic grid from the chosen counts: subcells of about
// 3 A when the grid is too coarse for neighbour tables. `heading` names the counts in the report.
void nogrdptrs_decision(int& nogrdptrs, int verbose, const char* heading,
                        bool first_axis_only = false);
// Grows the per-subcell arrays and neighbour tables to hold `cells` subcells.
void ensure_cells(int cells);

void grid_ucell(int natom, int periodic);
void grid_pointers(int periodic, int nogrdptrs);
void grid_image(int natom, int verbose, int periodic);
void adjust_imagcrds(std::span<const double> crd, int natom);
// map_coords then adjust_imagcrds, in one pass over the atoms in a periodic cell. In that pass,
// where on_grid is given, it tells whether every atom is ew_bspline::on_grid with this recip
// (false where the pass does not look).
void map_and_adjust_imagcrds(std::span<const double> crd, int natom, const ewald::Mat3& recip,
                             bool* on_grid = nullptr);

void nblist_allocate(int natom, int ntypes);
void nblist_deallocate();
bool nblist_allocated();

} // namespace kestro::nblist
