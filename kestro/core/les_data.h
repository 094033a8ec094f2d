// Scalars of the separate LES temperature bath, kept by the LES build's MD loop (kcal/mol).
#pragma once

namespace kestro::les_data {

inline double rndfles = 0;  // degrees of freedom of the LES region
inline double ekinles0 = 0; // target kinetic energy of the LES region
inline double ekeles = 0;   // kinetic-energy accumulators of the LES region
inline double ekphles = 0;
inline double ekmhles = 0;
inline double tempsules = 0;
inline double scaltles = 0; // weak-coupling velocity scaling of the LES bath
inline double sdfacles = 0; // Langevin random-force factor of the LES bath

} // namespace kestro::les_data
