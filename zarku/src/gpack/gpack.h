// The DFT grid packer: takes the unpacked quadrature grid (points with partition and total
// weights and owning atoms) and the basis, drops points of negligible weight, bins the rest with
// an octree and lists for every bin the basis functions and primitives significant at its points:
// a function where a point lies strictly inside its radius (the quadrature tapers it to zero
// there), every function everywhere when the significance cut-off is negative, and a primitive
// where its exponent times r^2 stays at most 36 at a point inside the radius.
// Reached through four flat entry points; one record per process between gpack_initialize_ and
// gpack_finalize_. Coordinates in bohr; lists count functions, primitives and offsets from 0,
// atoms from 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/export.h"

namespace zarku {

struct gpack_type;
// The packer record of the current packing cycle (null outside one).
extern gpack_type* gps;

// An owned, zero-filled rows x cols array, optionally filled from a caller's array in memory
// order. Its bytes are counted in the current record's allocated_bytes.
template <class T> class gpack_buffer_type {
public:
    gpack_buffer_type(std::uint32_t rows, std::uint32_t cols, const T* host);
    virtual ~gpack_buffer_type();
    gpack_buffer_type(const gpack_buffer_type&) = delete;
    gpack_buffer_type& operator=(const gpack_buffer_type&) = delete;

    std::uint32_t rows;
    std::uint32_t cols;
    T* data;
    const T* host; // not owned

    std::size_t size() const { return static_cast<std::size_t>(rows) * cols; }
};

template <class T> using Gpack_buffer = std::unique_ptr<gpack_buffer_type<T>>;

// A one-column buffer holding v (no caller's array behind it).
template <class T> Gpack_buffer<T> gpack_column(const std::vector<T>& v) {
    auto b =
        std::make_unique<gpack_buffer_type<T>>(static_cast<std::uint32_t>(v.size()), 1u, nullptr);
    std::copy(v.begin(), v.end(), b->data);
    return b;
}

struct gpack_type {
    std::uint64_t allocated_bytes = 0;
    Gpack_buffer<double> grid_x, grid_y, grid_z, grid_partition_weight, grid_weight;
    Gpack_buffer<int> grid_atom;
    int point_count = 0;
    int atom_count = 0;
    int basis_count = 0;
    int max_contraction = 0;
    double weight_threshold = 0.0;
    double xc_cutoff = 0.0;
    Gpack_buffer<double> basis_radius_sq;
    Gpack_buffer<int> basis_primitive_count;
    Gpack_buffer<double> basis_exponent;
    Gpack_buffer<double> basis_coefficient;
    Gpack_buffer<double> atom_xyz;
    Gpack_buffer<int> basis_atom;
    Gpack_buffer<int> basis_lxyz;
    Gpack_buffer<double> packed_x, packed_y, packed_z, packed_partition_weight, packed_weight;
    Gpack_buffer<int> packed_atom;
    Gpack_buffer<int> bin_basis;
    Gpack_buffer<int> bin_primitive;
    Gpack_buffer<int> bin_basis_start;
    Gpack_buffer<int> basis_primitive_start;
    Gpack_buffer<int> bin_point_start;
    int packed_point_count = 0;
    int bin_count = 0;
    int bin_basis_total = 0;
    int bin_primitive_total = 0;
    double octree_seconds = 0.0;
    double prescreen_seconds = 0.0;
};

// Drops the points whose total weight is not above the threshold in size (keeping their order).
void get_ssw_pruned_grid();

// Called before the packer makes a large working array, with what it is and its bytes; the
// caller's check ends the job when they do not fit. None by default.
using Gpack_memory_check = void (*)(const char* what, double bytes);
KESTRO_EXPORT void gpack_set_memory_check(Gpack_memory_check check);
void gpack_check_memory(const char* what, double bytes);

} // namespace zarku

extern "C" {

KESTRO_EXPORT void gpack_initialize_();
KESTRO_EXPORT void gpack_finalize_();

// Packs the grid: arguments 1-6 the unpacked points (x, y, z, atom, partition weight, weight),
// 7-12 point count, atom count, basis count, largest contraction, weight threshold and
// significance cut-off, 13-19 the basis (squared significance radii, primitive counts,
// exponents and coefficients (max contraction x basis count), 1-based atom of each function,
// Cartesian exponents (3 x basis count)) and the atom positions (3 x atom count); out 20-25
// the packed point count, bin count, function entries, primitive entries, and the processor
// seconds of the octree and of the significance lists. Counts, atoms and primitive counts are
// checked before they size or index anything.
KESTRO_EXPORT void
gpack_pack_pts_(const double* x, const double* y, const double* z, const int* atom,
                const double* partition_weight, const double* weight, const int* point_count,
                const int* atom_count, const int* basis_count, const int* max_contraction,
                const double* weight_threshold, const double* xc_cutoff, const double* radius_sq,
                const int* primitive_count, const double* exponent, const double* coefficient,
                const int* basis_atom, const int* lxyz, const double* atom_xyz,
                int* packed_point_count, int* bin_count, int* bin_basis_total,
                int* bin_primitive_total, double* octree_seconds, double* prescreen_seconds);

// Copies the packed result into the caller's arrays, sized from the counts of gpack_pack_pts_.
KESTRO_EXPORT void get_cpu_grid_info_(double* x, double* y, double* z, double* partition_weight,
                                      double* weight, int* atom, int* bin_basis, int* bin_primitive,
                                      int* bin_basis_start, int* basis_primitive_start,
                                      int* bin_point_start);

// The octree and the per-bin lists of the current record (part of gpack_pack_pts_).
KESTRO_EXPORT void pack_grid_pts();

} // extern "C"
