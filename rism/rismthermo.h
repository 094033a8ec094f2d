// One set of solvation thermodynamics of the solute: thirteen per-site arrays and six totals over
// one tracked array of 13·nsite + 6 reals. Every value starts as the sentinel (the largest finite
// real), meaning "not computed"; differences keep the sentinel where either side has it.
#pragma once

#include <cstdint>
#include <limits>

#include "lib/view.h"
#include "rism/safemem.h"

namespace kestro::rismthermo_c {

inline constexpr double sentinel = std::numeric_limits<double>::max();

struct Rismthermo_t {
    // Per solvent site (views into mem) and totals (elements of mem); units as stored: kcal/mol,
    // Å³, counts, and per kelvin for the temperature derivatives.
    View1<double> excessChemicalPotential;           // mem(1:n)
    View1<double> excessChemicalPotentialGF;         // mem(n+1:2n)
    double* excessChemicalPotentialPCPLUS = nullptr; // mem(13n+1)
    double* excessChemicalPotentialUC = nullptr;     // mem(13n+3)
    View1<double> solventPotentialEnergy;            // mem(2n+1:3n)
    View1<double> solvationEnergy;                   // mem(3n+1:4n)
    View1<double> solvationEnergyGF;                 // mem(4n+1:5n)
    double* solvationEnergyPCPLUS = nullptr;         // mem(13n+2)
    double* solvationEnergyUC = nullptr;             // mem(13n+4)
    double* partialMolarVolume = nullptr;            // mem(13n+5)
    double* partialMolarVolume_dT = nullptr;         // mem(13n+6)
    View1<double> totalParticlesBox;                 // mem(11n+1:12n)
    View1<double> excessParticlesBox;                // mem(5n+1:6n)
    View1<double> excessParticles;                   // mem(12n+1:13n)
    View1<double> excessParticles_dT;                // mem(6n+1:7n)
    View1<double> kirkwoodBuff;                      // mem(7n+1:8n)
    View1<double> DCFintegral;                       // mem(9n+1:10n)
    View1<double> kirkwoodBuff_dT;                   // mem(8n+1:9n)
    View1<double> DCFintegral_dT;                    // mem(10n+1:11n)
    std::int32_t mpirank = 0;
    std::int32_t mpisize = 1;
    std::int32_t mpicomm = 0;
    safemem::Tracked1<double> mem;

    bool created() const { return excessChemicalPotential.data() != nullptr; }
};

// (Re)creates the record for nsite solvent sites, every value the sentinel. The communicator is
// not kept: one process holds every result.
void rismthermo_new(Rismthermo_t& self, std::int32_t nsite, std::int32_t comm = 0);
// Frees the storage and detaches every view; harmless on a record never created.
void rismthermo_destroy(Rismthermo_t& self);
// Every value becomes the sentinel.
void rismthermo_reset(Rismthermo_t& self);
// self = a - b element by element, the sentinel wherever a or b holds it.
void rismthermo_sub(Rismthermo_t& self, const Rismthermo_t& a, const Rismthermo_t& b);
// Nothing to combine in a single process.
void rismthermo_mpireduce(Rismthermo_t& self);

} // namespace kestro::rismthermo_c
