// Positional restraints, the solvent-cap wall, targeted MD (mass-weighted RMS restraint after a
// least-squares superposition) and the belly force mask. Coordinates, forces and reference
// coordinates are 3N reals (atom a at [3a - 3 .. 3a - 1]); atom lists hold 1-based atom numbers.
// Forces are added, never cleared.
#pragma once

#include <cstdint>

namespace kestro {

namespace restraint_terms {

// sum w |x_a - xref_a|^2 over the list, force -2 w (x_a - xref_a).
double posres_energy(std::int32_t count, const std::int32_t* atoms, const double* x, double* f,
                     const double* xref, const double* weights);

struct Cap {
    double centre[3] = {0, 0, 0};
    double radius = 0;
    double fcap = 0;
    const std::int32_t* outside = nullptr; // per atom: 1 = no wall (null: none flagged)
};

// Half-harmonic wall 1/2 fcap (r - radius)^2 outside the sphere, for atoms first..natom.
double cap_energy(std::int32_t first, std::int32_t natom, const Cap& cap, const double* x,
                  double* f);

// n 1/2 k (rmsd - target)^2 (when `add_energy`), and its forces when rmsd >= 0.001, using the
// reference as superposed by the fit.
double tmd_energy(std::int32_t nrms, const std::int32_t* rms_list, const double* x, double* f,
                  const double* xref, const double* mass, double target, double k, double rmsd,
                  bool add_energy);

} // namespace restraint_terms

// Positional restraints; energy written unless the term is switched off.
void xconst(std::int32_t count, double& energy, const std::int32_t* atoms, const double* x,
            double* f, const double* xref, const double* weights);

// Water-cap wall; energy is set to 0 first.
void capwat(std::int32_t natom, const double* x, double* f, double& energy);

// Superposes xref onto x over the fit list (mass-weighted, proper rotations only) and writes the
// mass-weighted RMS deviation over the RMS list. With ntr != 0 no superposition is made. On
// failure ok is false and rmsd -99; x and xref are then left shifted by their centres.
void rmsfit(double* xref, double* x, const double* mass, const std::int32_t* fit_list,
            const std::int32_t* rms_list, double& rmsd, std::int32_t nrms, std::int32_t nfit,
            bool& ok);

// Targeted-MD restraint; energy set (ntr = 0) or added to (ntr != 0).
void xtgtmd(double& energy, const std::int32_t* rms_list, const double* x, double* f,
            const double* xref, const double* mass, double tgtrmsd, double tgtmdfrc, double rmsd,
            std::int32_t nrms);

// Zeroes the forces of every atom whose belly flag is 0.
void bellyf(std::int32_t natom, const std::int32_t* belly, double* f);

} // namespace kestro
