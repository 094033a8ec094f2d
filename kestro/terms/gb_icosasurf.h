// Exposed surface area of one atom at a time, from the points of a recursively subdivided
// icosahedron around it tested against its neighbours' spheres (the gbsa 2 surface).
#pragma once

#include <array>

namespace kestro::icosasurf {

struct Icosa_state {
    double srad = 0.0; // probe radius added to every neighbour's radius
    int ismin = 0, ismax = 0;
    int ipmin = 20, ipmax = 20;     // patch counts 20*4^ismin and 20*4^ismax
    std::array<double, 36> icosa{}; // the 12 vertices: all x, then all y, then all z
};
inline Icosa_state icosa;

// Levels of subdivision and the probe radius; must precede the first area.
void icosa_init(int isasmin, int isasmax, double sasrad);

// Exposed area (Angstrom^2) of atom i (1-based). crd: 3 reals per atom; rad: one radius per
// atom; env: packed neighbour lists (atom numbers, each list ended by a number below 1), pos
// the 1-based position of atom i's list, left just past its terminator. With idecomp 1 to 4 the
// area is also recorded by residue: the full sphere for atom i, every buried piece as a negative
// amount charged to the atoms that bury it (Angstrom^2).
double icosa_sphere_approx(int i, const double* crd, const double* rad, int& pos, const int* env,
                           int idecomp);

} // namespace kestro::icosasurf
