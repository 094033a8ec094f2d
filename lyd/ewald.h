// The QM/MM Ewald object: sizes and atom lists fixed at construction, the current cell and
// coordinates (bohr), the reciprocal-space kernel of the particle-mesh grid, the FFT grids and
// plans, and what the before-SCF step leaves for the point queries and the after-SCF step.
//
// Grid point (i, j, k) lies at fractional position (i/nfft1, j/nfft2, k/nfft3) and is stored
// at (i*nfft2 + j)*nfft3 + k; the half-complex arrays hold k < nfft3_half at
// (i*nfft2 + j)*nfft3_half + k (FFTW's row-major real transforms).
#pragma once

#include "lib/export.h"

#include <fftw3.h>

#include <cstddef>
#include <span>
#include <vector>

namespace lyd {

inline constexpr double bohr_per_angstrom = 1.8897259885789233;
// One kcal/mol in hartree, and one kcal/(mol*angstrom) in hartree/bohr.
inline constexpr double hartree_per_kcal = 0.0015936567245923236;
inline constexpr double grad_au_per_kcal_angstrom = 0.0008433268813701164;

class KESTRO_EXPORT Ewald {
public:
    // Arguments as lyd_init_ receives them; the object copies the arrays.
    Ewald(const int& natom, const int& nquant, const int& nquant_nlink, const int* qm_idxs,
          const double* atom_charges, const double* qm_charges, const double* qm_nuc_charges,
          const int& nfft1, const int& nfft2, const int& nfft3, const int& order,
          const double& beta, const double& cutoff);
    ~Ewald();
    Ewald(const Ewald&) = delete;
    Ewald& operator=(const Ewald&) = delete;

    // Cell and coordinates in angstrom; rebuilds the kernel when the cell moved, then images.
    void SetCrd(const double* coords, const double* cell);
    void UpdateKernel();
    void ImageCrdAroundQM();

    void AccDensityControlPts(int n, const double* crd, const double* q);
    void AccDensityControlPts(const double* pt, double q);
    void CptPlaneWavePotControlPts(int n, const double* crd, const double* q);
    void CptPlaneWavePotControlPts();
    double CptPlaneWavePot(const double* pt);
    void CptPlaneWaveGrd(const double* pt, double* grd);
    double CptPlaneWavePotAndGrd(const double* pt, double* grd);
    void AccTmpDensityControlPts(const double* pt, double q, double* grd);

    void prescf(const double* coords, const double* cell, double* qmcrd, int* nmm, double* mmcrd,
                double* mmcharges);
    void postscf(const double* qmgrd, const double* mmgrd, double* energy, double* forces);
    // packed_grd: hartree/bohr, 3 per QM-region entry, then 3 per near MM atom.
    double EnergyAndGradients(std::span<const double> packed_grd);

    int natom;
    int nquant_nlink;
    int nquant;
    std::vector<int> qm_idxs;
    std::vector<double> atom_charges;
    std::vector<double> qm_charges;
    std::vector<double> work_charges;
    std::vector<double> qm_nuc_charges;
    std::vector<double> crd_store;
    std::span<double> cell_moved; // 1 real
    std::span<double> ucell;      // 9 reals, bohr
    std::span<double> crd;        // 3N, bohr
    std::span<double> grd;        // 3N, hartree/bohr
    std::span<double> img_crd;    // 3N, bohr
    std::vector<double> qm_crd;
    std::vector<int> near_mm_idxs;
    std::vector<double> near_mm_crd;
    std::vector<double> near_mm_charges;
    bool correct_moduli;
    std::vector<double> recip; // a*, b*, c* without 2*pi, 1/bohr
    int nfft1, nfft2, nfft3;
    int nfft_total;
    int nfft3_half;
    int nfft_complex;
    int order;
    double beta;
    double beta2;
    double cutoff;
    double volume;
    std::vector<double> spline1, spline2, spline3;
    std::vector<double> bsp_mod1, bsp_mod2, bsp_mod3;
    std::vector<double> kernel;
    std::vector<double> corr_grd;
    double pot_shift;
    double corr_energy;
    std::vector<double> tmp_density;
    double* real_grid;
    fftw_complex* complex_grid;
    fftw_plan r2c_plan;
    fftw_plan c2r_plan;

private:
    // Stencil of a point: weights (and derivatives with respect to the fractional coordinates)
    // and grid indices of each dimension, in scratch of the object's own.
    void stencil(const double* pt, bool derivatives);
    // Gathers the potential sum and the fractional gradient over the stencil of `grid`.
    double gather(const double* grid, double* g123) const;
    // Adds q times the stencil weights to `grid`.
    void spread(double* grid, double q);
    void cartesian(const double* g123, double scale, double* out) const;
    // Model-charge correction energy and its gradient into corr_grd, then the all-charge
    // potential on the grid.
    double model_charge_term();
    // Potential of tmp_density plus nuclei; gradients of all atoms into grd.
    void density_gradients();

    std::vector<double> dspline1, dspline2, dspline3;
    std::vector<int> idx1, idx2, idx3;
};

// Images pos around the QM region and lists the MM atoms within the cut-off, ascending.
KESTRO_EXPORT void qmmm_image_backend(int natom, double* pos, const double* ucell,
                                      const double* recip, double cutoff, int nquant, int nqm_list,
                                      const int* qm_idxs, std::vector<int>& near);

} // namespace lyd
