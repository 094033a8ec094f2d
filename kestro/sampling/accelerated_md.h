// Accelerated MD (a boost energy below, or in the windowed variant above, a threshold of the total
// potential, the dihedral energy or both, with force weights) and scaled MD (the potential and
// forces times one factor), with the logs from which a run is reweighted. The switches `iamd`,
// `scaledmd`, `scaledmd_lambda` and the option values live in kestro/methods.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/methods/method_options.h"
#include "kestro/methods/method_switches.h"

namespace kestro::amd_mod {

inline constexpr int amd_unit = 77;

inline double w_sign = 1.0;      // -1 in the windowed variant
inline double fwgt = 1.0;        // total-potential force weight of this call
inline double fwgtd = 1.0;       // dihedral force weight of this call
inline double e_total_boost = 0; // kcal/mol
inline double e_dih_boost = 0;   // kcal/mol
inline std::int32_t num_amd_lag = 0;
inline std::int32_t num_amd_recs = 1;
inline std::int32_t amd_ntwx = 0;
// Unboosted total and dihedral energies, total and dihedral weights, the two boost energies;
// empty until amd_setup.
inline std::vector<double> amd_weights_and_energy;

// Before the first force call of a run: `ntwx` must be the coordinate-frame interval.
void amd_setup(std::int32_t ntwx);
void calculate_amd_dih_weights(double e_dih);
// `v` is the unboosted total; `f` (3 natom) is scaled in place; `boost` gets both boosts.
void calculate_amd_total_weights(std::int32_t natom, double v, double e_dih, double& boost,
                                 double* f);
void write_amd_weights(std::int32_t ntwx, std::int32_t total_nstep);
void amd_cleanup();

} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {

inline constexpr int scaledmd_unit = 78;

inline double scaledmd_unscaled_energy = 0;
inline double scaledmd_energy = 0;
inline double scaledmd_weight = 0;
inline std::int32_t scaledmd_ntwx = 0;

void scaledmd_setup(std::int32_t ntwx);
void scaledmd_scale_frc(std::int32_t natom, double v, double* f);
void write_scaledmd_log(std::int32_t ntwx, std::int32_t total_nstep);
void scaledmd_cleanup();

} // namespace kestro::scaledmd_mod

namespace kestro {

// Mixing of the two end states' forces: this engine has no second group, so a call always stops.
[[noreturn]] void mix_frcti();

} // namespace kestro
