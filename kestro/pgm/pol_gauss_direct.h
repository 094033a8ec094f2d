// The direct (real-space) sums of the pGM model over the engine's pair list. Two atoms interact
// as two Gaussian multipoles, so no pair is excluded and close pairs stay finite. Field arrays
// hold the gradient of the potential (3 per atom, e/A^2); potential arrays hold per atom the
// potential, its gradient and its second derivatives xx yy zz xy xz yz (10 per atom); no
// Coulomb constant is applied here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestro::pol_gauss_direct {

// The cubic erfc table of the Ewald set-up: value and three derivatives at knots k / dens.
struct Erfc_table {
    const double* cubic = nullptr;
    double dens = 0;
};

// The radial functions B0 = erf(beta r)/r and B1..B3, its successive radial derivative functions
// (B(n+1) = -(1/r) dBn/dr), for the table argument x = scale r growing with r by `slope`.
struct Radial {
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0;
};
Radial gauss_radial(const Erfc_table& t, double beta, double x, double slope, double r,
                    double rinv2);

// What the sweeps compute with.
struct Direct_params {
    std::int32_t eedmeth = 4; // 4: Gaussian kernel alone; 1: minus the Ewald kernel
    double ew_coeff = 0;      // beta of the Ewald kernel
    double erfc_scale = 0;    // the table argument of the Ewald kernel per A
    Erfc_table table;
    double ee_dsum_cut = 9.0;   // electrostatics, A
    double scf_local_cut = 4.0; // short dipole tensors, A
    double vdw_cut = 8.0;       // Lennard-Jones, A
    std::int32_t ntb = 0;       // > 0: virials
};
// From the run's records and the work array holding the table.
Direct_params current_params(std::span<const double> x);

// Per-atom inputs: global multipoles (10 per atom) and r_gauss (A^2).
struct Multipoles {
    std::span<const double> global;
    std::span<const double> r_gauss;
};
Multipoles current_multipoles();

// The Lennard-Jones tables of the topology.
struct Lj_tables {
    std::int32_t ntypes = 0;
    std::span<const std::int32_t> iac; // type of each atom, 1-based
    std::span<const std::int32_t> ico; // ntypes x ntypes, index into the coefficients
    std::span<const double> cn1, cn2;  // r^-12 and r^-6 coefficients
};

// Recorded dipole pair tensors of the last permanent-field sweep: per pair the atoms (i, j) and
// xx xy xz yy yz zz.
inline std::vector<double> dipole_dipole_tensor, dipole_dipole_tensor_short;
inline std::vector<std::int32_t> dipole_dipole_list, dipole_dipole_list_short;
inline std::int32_t num_tensor = 0, num_tensor_short = 0;
inline std::int32_t size_dipole_dipole_list = -1, size_dipole_dipole_list_short = -1;

// Releases the four arrays and creates them for `total` and `short_total` pairs.
void pgm_alloc_dip_dip_tensors(std::int32_t total, std::int32_t short_total);

// Adds the direct permanent field and records the pair tensors within ee_dsum_cut (and the
// Gaussian tensors within scf_local_cut).
void pgm_direct_perm_field(std::span<const std::uint32_t> ipairs, std::span<const double> x,
                           std::span<double> field);
void perm_field_sweep(const Direct_params& p, const Multipoles& mp,
                      std::span<const std::uint32_t> ipairs, std::span<double> field);

// field_i -= T mu_j, field_j -= T mu_i over the recorded pairs (short: the Gaussian tensors).
void pgm_direct_dip_dip_field(std::span<const double> dipoles, std::span<double> field);
void pgm_direct_dip_dip_field_short(std::span<const double> dipoles, std::span<double> field);
void pgm_direct_calc_dipdip_field(std::int32_t count, std::span<const std::int32_t> list,
                                  std::span<const double> tensors, std::span<const double> dipoles,
                                  std::span<double> field);

// List entries with r < cutoff.
std::int32_t pgm_direct_count_num_ee_pairs(std::span<const std::uint32_t> ipairs, double cutoff);

// The direct energy step: the Lennard-Jones energy (returned, kcal/mol) and forces (added to
// frc), and the direct potential arrays of the total dipoles (permanent plus `induced`); with
// ntb > 0 the electrostatic and Lennard-Jones virials (3 x 3 by columns) from the separations of
// the molecules' centres (`relative`, each atom's position minus its molecule's centre).
struct Direct_outputs {
    std::span<double> frc;
    std::span<double> vir_elec, vir_vdw;
    std::span<double> potential;
};
double pgm_direct_ene_frc(std::span<const std::uint32_t> ipairs, const Lj_tables& lj,
                          std::span<const double> x, std::span<const double> induced,
                          std::span<const double> relative, const Direct_outputs& out);
double ene_frc_sweep(const Direct_params& p, const Multipoles& mp,
                     std::span<const std::uint32_t> ipairs, const Lj_tables& lj,
                     std::span<const double> induced, std::span<const double> relative,
                     const Direct_outputs& out);

} // namespace kestro::pol_gauss_direct
