// The solvated molecule of a 3D-RISM run: per-atom masses, charges (scaled so that q q / r with r
// in Å is in kT), Lennard-Jones Rmin/2 (Å) and well depths (kT), coordinates (3 x natom, Å), the
// total charge and the centre of mass. Built from the engine's topology arrays or from a topology
// file; coordinates from an array, a formatted coordinate file or a PDB file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "rism/safemem.h"

namespace kestro::rism3d_solute_c {

struct Rism3d_solute {
    std::int32_t natom = 0;
    safemem::Tracked1<double> mass;       // amu
    safemem::Tracked1<double> charge;     // scaled
    safemem::Tracked1<double> origCharge; // held only while the charges are off
    safemem::Tracked2<double> ratu;       // (3, natom), Å
    safemem::Tracked1<double> sig_s;      // Rmin/2, Å
    safemem::Tracked1<double> eps;        // kT
    bool hasCharge = false;
    double totalCharge = 0.0;
    std::array<double, 3> centerOfMass{};
    std::array<double, 3> translation{};
};

// The engine's arrays: charges in engine units (e x 18.2223), the 1-based type of each atom, the
// type-pair index into the A/r^12 - B/r^6 tables at ntypes (t - 1) + u, masses in amu.
// Coordinates are left zero.
void rism3d_solute_new_kestro(Rism3d_solute& solute, std::int32_t natom, std::int32_t ntypes,
                              std::span<const std::int32_t> atomTypeIndex,
                              std::span<const std::int32_t> nonbondedParmIndex,
                              std::span<const double> charge, std::span<const double> ljA,
                              std::span<const double> ljB, std::span<const double> mass,
                              double temperature, std::int32_t comm = 0);
// The same arrays read from a sectioned topology file.
void rism3d_solute_new_parm7(Rism3d_solute& solute, std::string_view filename, double temperature,
                             std::int32_t comm = 0);
// A solute of source's atom count from arrays already in solute units.
void rism3d_solute_new_internal(Rism3d_solute& solute, const Rism3d_solute& source,
                                std::span<const double> mass, std::span<const double> charge,
                                std::span<const double> ratu, std::span<const double> sig_s,
                                std::span<const double> eps);
// The saved charges of source are not copied.
void rism3d_solute_clone(const Rism3d_solute& source, Rism3d_solute& copy);
void rism3d_solute_destroy(Rism3d_solute& solute);

void rism3d_solute_setcoord_ratu(Rism3d_solute& solute, std::span<const double> ratu);
// A formatted coordinate file when its second line starts with the atom count, else a PDB file
// (ATOM and HETATM lines).
void rism3d_solute_setcoord_crd(Rism3d_solute& solute, std::string_view filename);
// Moves every atom by t and remembers t; the centre of mass is left as it was.
void rism3d_solute_translate(Rism3d_solute& solute, const std::array<double, 3>& t);

void rism3d_solute_unsetcharges(Rism3d_solute& solute);
void rism3d_solute_resetcharges(Rism3d_solute& solute);
// True while the charges are on.
bool rism3d_solute_charged(const Rism3d_solute& solute);

} // namespace kestro::rism3d_solute_c
