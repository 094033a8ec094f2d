// The molecular quadrature grid of a DFT job: every atom's standard grid (SG-1, or SG-0 with
// the keyword "SG0"), each point weighted by its atom's partition weight, pruned, binned and
// listed by the grid packer, and kept in one record bin after bin for the exchange-correlation
// integration, the gradients and the QM/MM-Ewald grid terms.
//
// Consumers walk bin b = 1..nbin, its points bin_pt_start(b)+1 .. bin_pt_start(b+1) (skipping a
// point whose pt_wt is below the job's MATRIXZERO), its function entries bin_fn_start(b)+1 ..
// bin_fn_start(b+1) (function bin_fn(e)+1) and each entry's primitives fn_prim_start(e)+1 ..
// fn_prim_start(e+1) (primitive bin_prim(k)+1). Arrays are 1-based; stored function and
// primitive numbers and offsets count from 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_frame.h"

namespace zarku::zarku_gridpoints_module {

using zarku_calculated_module::Qm_array;

struct Zarku_xc_grid_type {
    Qm_array<double> pt_x, pt_y, pt_z; // bohr
    Qm_array<double> pt_partwt;        // partition weight of the point's atom
    Qm_array<double> pt_wt;            // angular x partition x radial x R^3
    Qm_array<int> pt_atom;             // from 1
    Qm_array<int> bin_fn;              // nfn_entries: function numbers from 0
    Qm_array<int> bin_prim;            // nprim_entries: primitive numbers from 0
    Qm_array<int> bin_fn_start;        // nbin + 1 offsets, first 0
    Qm_array<int> fn_prim_start;       // nfn_entries + 1 offsets, first 0
    Qm_array<int> bin_pt_start;        // nbin + 1 offsets, first 0
    int npt = 0;
    int nbin = 0;
    int nfn_entries = 0;
    int nprim_entries = 0;
    int npt_initial = 0; // raw points before pruning
    // A number no other making or release of the arrays had: what the grid's users keep from
    // it (the exchange-correlation quadrature's basis values) belongs to the grid of this number.
    std::uint64_t build = 0;
    // The frames of the Lebedev directions and their shares (the lab axes alone with the
    // QM/MM-Ewald coupling, whose periodic terms are not unchanged by a turn). Bins
    // part_bins[k - 1] + 1 .. part_bins[k] hold the points of frame.part[k] (weights times its
    // share), part_bins[-1] being 0.
    Grid_frame frame;
    std::array<int, max_frame_parts> part_bins{};
    // For each frame image, the basis turned by it: phi_mu(T r) = sum_j coef[j] phi_fn[j](r) over
    // j = start[mu - 1] .. start[mu] - 1 (functions from 1), T the image's turn about the centre.
    struct Basis_image {
        std::vector<int> start, fn;
        std::vector<double> coef;
        double share = 0.0;
    };
    std::vector<Basis_image> basis_image;
};

// The raw grid of one build, reserved at max_rad x natom x max_ang points.
struct Zarku_xcg_tmp_type {
    Qm_array<int> raw_atom;
    Qm_array<double> raw_x, raw_y, raw_z;
    Qm_array<double> raw_angwt; // Lebedev weight times 4 pi
    Qm_array<double> raw_radwt; // rwt of the shell (unit radius)
    Qm_array<double> raw_rad3;  // R^3 of the atom's grid radius
    Qm_array<double> raw_partwt;
    Qm_array<double> raw_wt;
    int max_rad = 50;
    int max_ang = 194;
};

// A grid of the same construction with one radial and angular size for every atom, in place of
// the standard one when shells > 0: `shells` Euler-Maclaurin shells on the SG-1 radii, each with
// the Lebedev rule of `order` directions. For grid-convergence studies; no keyword sets it.
struct Uniform_grid {
    int shells = 0;
    int order = 0;
};
extern Uniform_grid uniform_grid;

// The XC operator v (nbasis x nbasis, column-major; the lower triangle is read) of the grid's
// own part made that of all the grids it stands for: own v + sum_k s_k M_k^T v M_k, M_k the
// basis turned by image k (both triangles are written).
void symmetrise_operator(const Zarku_xc_grid_type& grid, double* v);
// Makes the density matrix d (nbasis x nbasis, both triangles) one that zarku_dft_grid's images
// keep: its mean over the powers of each image's symmetry. A closed shell's SCF keeps its
// density so where the grid has images (open shells lay every grid).
void symmetrise_density(double* d);

extern Zarku_xc_grid_type zarku_dft_grid;
extern Zarku_xcg_tmp_type zarku_xcg_tmp;

// Grid regions that a restart file carries after its geometry (no grid sets any yet).
extern int iregion;

// Builds the grid of the current molecule and basis into `grid` with `tmp` as scratch, on the
// molecule's frame (gridpoints_frame.h): any grid an earlier build left is released first, the
// nearest-neighbour distances are refreshed for the partition weights, and atoms the grid choice
// cannot cover end the job.
void form_xc_quadrature(Zarku_xc_grid_type& grid, Zarku_xcg_tmp_type& tmp);
// The weights of the frame's atoms: their atomic numbers.
std::vector<double> frame_weights();
// Processor seconds the packer reports for its octree and its significance lists.
struct Packer_seconds {
    double octree = 0.0;
    double lists = 0.0;
};
// Hands the first npt_initial raw points of `tmp` (weights filled), the basis and sigrad2 to
// the packer and fills `grid` from its result.
Packer_seconds pack_xc_grid(Zarku_xc_grid_type& grid, Zarku_xcg_tmp_type& tmp);

// The six-line grid report on the job output.
void print_grid_information(const Zarku_xc_grid_type& grid);

// The eleven arrays for the record's counts (an existing array is kept).
void alloc_grid_variables(Zarku_xc_grid_type& grid);
// Frees the eleven arrays, sigrad2 and the per-point basis arrays; the counts stay.
void dealloc_grid_variables(Zarku_xc_grid_type& grid);
void alloc_xcg_tmp_variables(Zarku_xcg_tmp_type& tmp);
void dealloc_xcg_tmp_variables(Zarku_xcg_tmp_type& tmp);

} // namespace zarku::zarku_gridpoints_module
