// The periodic-electrostatics blocks of the work-array layout: induced-dipole arrays, the FFT
// table, the B-spline moduli, the erfc tables and the exclusion-adjustment lists, with the sizes
// the reciprocal sum and the pair list need.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::ewald {

// Offsets (in x) of the induced-dipole arrays, 3 natom reals each; 1 when not reserved.
struct Multpole_rec {
    std::int32_t dipole_off = 1;
    std::int32_t field_off = 1;
    std::int32_t work1_off = 1; // further iteration arrays, by indmeth
    std::int32_t work2_off = 1;
    std::int32_t work3_off = 1;
    std::int32_t dipvel_off = 1; // dipole velocities (indmeth 3)
};

inline Multpole_rec multpole;

// Whether the layout holds the dipole and field views and the further arrays of method indmeth
// (history fields for 0 to 2, velocities for 3). A method changed after the layout finds its
// offsets at 1, the start of the work array.
bool induced_views_reserved(std::int32_t indmeth);

// Reserves the Ewald blocks after x_start (reals) and ix_start (integers) and returns the first
// free slots in x_new_end and ix_new_end; sets the sizes of pme_size, eedctab, memory and the
// pair-list parameters, and allocates the pair-list arrays. maxpr is the pair-list capacity.
void ewald_mem(std::int32_t maxpr, std::int32_t natom, std::int32_t nnb, std::int32_t& x_start,
               std::int32_t& x_new_end, std::int32_t& ix_start, std::int32_t& ix_new_end);

// The pieces of ewald_mem.
void pmesh_kspace_get_sizes(std::int32_t natom);
void local_nb_get_sizes(std::int32_t nnb, std::int32_t periodic, std::int32_t& nogrdptrs,
                        std::int32_t verbose, std::int32_t natom);
void mpole_mem(std::int32_t natom, std::int32_t& x_running);
void eed_table_mem(std::int32_t& x_running);
// Reserves four arrays of `sizes` one after another from `running`: offsets[k] is where array k
// starts; running and end become the first free slot.
void pme_mem(std::int32_t& running, std::int32_t& end, const std::array<std::int64_t, 4>& sizes,
             std::array<std::int32_t, 4>& offsets);
// FFT dimensions, the B-spline moduli (with the lambda factor when opt_infl is set) and the FFT
// tables of one grid in one call; the eighth argument of the original interface is not used.
void pmesh_kspace_setup(double* bsp_mod1, double* bsp_mod2, double* bsp_mod3, double* fftable,
                        std::int32_t nfft1, std::int32_t nfft2, std::int32_t nfft3,
                        std::int32_t order, std::int32_t unused, std::int32_t opt_infl);
// dst = src.
void loc_nb_mem(std::int32_t src, std::int32_t& dst);
// out = counter, then counter advances by one.
void assign_ind(std::int32_t& out, std::int32_t& counter);

// Reals of the linear and the cubic erfc table of m knots for the erfc method of eedctab.
void eed_table_sizes(std::int32_t m, std::int64_t& linear, std::int64_t& cubic);

} // namespace kestro::ewald
