// PM6's geometric heat-of-formation terms: the stabilisation of nearly planar three-coordinate
// nitrogen atoms and the penalty of carbons in C-C triple bonds, found from the coordinates at
// every call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::qm2_pm6_hof_module {

// One term's summary of the last energy call.
struct Corinfotype {
    std::int32_t inuse = 0; // logical: an atom qualified
    std::int32_t natoms = 0;
    double energy = 0; // kcal/mol
};

inline Corinfotype cct;  // triple bonds
inline Corinfotype nsp2; // planar nitrogens

// Covalent radii (A) by atomic number 1..107; 999 marks an element without one.
double covalentatomradius(int atomic_number);

// The sum of both terms (kcal/mol) for the QM region's atoms; refills cct and nsp2.
double hofcorrection();

// Adds the nitrogen term's gradient (kcal/(mol A)) of the region's n atoms to gradient (3 x n).
void hofcorrectiongradient(std::int32_t n, std::span<double> gradient);

// The kernels over n atoms: coordinates 3 x n (A), atomic numbers, the neighbour counts (n) and
// table (n x n, column i the 1-based neighbours of atom i in the order found).
void setupdentate(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                  std::span<std::int32_t> counts, std::span<std::int32_t> table);
void cctriplebond(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                  std::span<const std::int32_t> counts, std::span<const std::int32_t> table,
                  Corinfotype& record);
void nsp2correction(std::int32_t n, std::span<const double> xyz, std::span<const std::int32_t> z,
                    std::span<const std::int32_t> counts, std::span<const std::int32_t> table,
                    Corinfotype& record);
// E_N of nitrogen i (1-based) with neighbours j1..j3.
double nsp2atomcorrection(std::span<const double> xyz, int i, int j1, int j2, int j3);
void nsp2correctiongrad(std::int32_t n, std::span<const double> xyz,
                        std::span<const std::int32_t> z, std::span<const std::int32_t> counts,
                        std::span<const std::int32_t> table, std::span<double> gradient);
void nsp2atomcorrectiongradnum(std::span<const double> xyz, int i, int j1, int j2, int j3,
                               std::span<double> gradient);

void init(Corinfotype& record);
// Three lines on the run log when the record is in use, nothing otherwise.
void printcorinfotype(const Corinfotype& record, std::string_view name);

} // namespace kestro::qm2_pm6_hof_module
