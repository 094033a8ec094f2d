// The grid part of isotropic periodic sums (aIPS): the interactions between the IPS radius and a
// larger radius, as a convolution of B-spline-spread charges and dispersion weights with fixed
// kernels on an FFT grid. The kernels are built in real space from the IPS functions, transformed
// once per grid and box, and reused by every evaluation. A finite system gets a grid box twice
// its extent and an infinite radius, so the grid gives the plain Coulomb and r^-6 sums.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/ewald/ips.h"

namespace kestro::nbips {

inline std::int32_t forder = 0; // B-spline order: max(mipso, 4)
inline std::int32_t nfft1 = 0, nfft2 = 0, nfft3 = 0;
inline std::int32_t nfftdim1 = 0, nfftdim2 = 0, nfftdim3 = 0, nfftable = 0, nffwork = 0,
                    sizfftab = 0, sizffwrk = 0;
inline std::int32_t siz_q = 0;   // doubles per grid
inline std::int32_t tipsmem = 0; // a grid size changed in the last aipscell
inline std::vector<double> prefac1, prefac2, prefac3, fftable, ffwork;
// The kernels and their virial tensors, in the real grid layout and then as spectra.
inline std::vector<double> elearray, vdwarray, elexx, elexy, elexz, eleyy, eleyz, elezz, vdwxx,
    vdwxy, vdwxz, vdwyy, vdwyz, vdwzz;
inline double eipsael = 0, eipsanb = 0, viraips = 0;

// m = the smallest even number >= max(n, 2) with no prime factor other than 2, 3 and 5.
void setndim(std::int32_t n, std::int32_t& m);

// Chooses the grid sizes (and, for a finite system, the rectangular grid box, written into the
// unit cell); tipsmem when a size changed.
void aipscell(std::int32_t natom, const double* x);

// The grid arrays, prefactors, FFT tables and kernel spectra of the current grid and cell.
void aips_setup(std::int32_t natom);

// Fills the kernels for z planes first..last (1-based) in real space and sets the grid part's
// system terms.
void pbc_ips_eng(std::int32_t first_plane, std::int32_t last_plane);

// The aIPS radius: raips when positive, else max(rips + 20, the largest diagonal cell element).
double aips_radius();

// One evaluation: dispersion energy added to evdw (tvaips), electrostatic energy to eelt
// (teaips), forces to f and their sum to frcx, the virial (3 x 3) to virial.
void aipspbc(double& evdw, double& eelt, std::int32_t natom, const double* x, const double* charge,
             double* frcx, double* f, double* virial);

} // namespace kestro::nbips
