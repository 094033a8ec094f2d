// The bulk solvent of a 3D-RISM run, read from a solvent susceptibility ("Xvv") file: the
// thermodynamic state, the site types (charges, Lennard-Jones parameters, densities,
// multiplicities), the molecular species, the site-site susceptibility on a radial k-grid and,
// where the file has them, its temperature derivative and the site coordinates.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "rism/safemem.h"

namespace kestro::rism3d_solvent_c {

inline constexpr double huge = std::numeric_limits<double>::max();

struct Rism3d_solvent {
    double temperature = 0.0; // K
    double dielectric = 0.0;
    double inverseDebyeLength = 0.0; // 1/Å
    double compressibility = 0.0;
    double extraThermo = 0.0;
    double compressibility_dT = 0.0; // HUGE when the file has none
    std::int32_t natom = 0;          // site types
    std::int32_t nspecies = 0;
    std::int32_t nr = 0; // k points
    safemem::Tracked1<std::int32_t> mult;
    safemem::Tracked1<std::int32_t> natomspecies; // 2147483647 in files of version 0.001
    safemem::Tracked_text<1> atomName;            // 4 characters per site
    double dr = 0.0;                              // Å
    double dk = 0.0;                              // π / (nr dr), 1/Å
    safemem::Tracked1<double> kgrid;
    safemem::Tracked3<double> xvv;    // (nr, natom, natom)
    safemem::Tracked3<double> xvv_dT; // allocated exactly when derivatives are available
    safemem::Tracked1<double> qv;     // charges scaled so that q q / r is in kT
    safemem::Tracked1<double> qspv;
    safemem::Tracked1<double> rhov;   // 1/Å³
    safemem::Tracked1<double> rhosp;  // per species, 1/Å³
    safemem::Tracked1<double> rmin2v; // Å
    safemem::Tracked1<double> epsv;   // kT
    safemem::Tracked4<double> coord;  // (3, max mult, max natomspecies, nspecies), Å
    safemem::Tracked1<double> backgroundCorrection;
    safemem::Tracked1<double> delhv0;
    safemem::Tracked1<double> delhv0_dT;
    bool charged = false;
    float xvvVersion = 0.0f;
};

// A solvent given by its values, as rism3d_solvent_new_all takes it. Arrays are flat with the
// first index fastest: xvv and xvv_dT (nr, natom, natom), coord (3, max mult, max natomspecies,
// nspecies); atomName holds 4 blank-padded characters per site. dk and kgrid are recomputed from
// nr and dr; coord is read only for version 1.0 and later; xvv_dT and coord may be empty.
struct Solvent_values {
    double dr = 0.0, dk = 0.0;
    double temperature = 0.0, dielectric = 0.0, inverseDebyeLength = 0.0;
    double compressibility = 0.0, compressibility_dT = huge, extraThermo = 0.0;
    std::int32_t natom = 0, nspecies = 0;
    std::span<const std::int32_t> natomspecies;
    std::int32_t nr = 0;
    std::span<const std::int32_t> mult;
    std::span<const char> atomName;
    std::span<const double> kgrid, xvv, qv, qspv, rhov, rhosp, rmin2v, epsv, backgroundCorrection,
        delhv0, delhv0_dT, xvv_dT, coord;
    float xvvVersion = 1.001f;
};

// Builds `solvent` from explicit values, every array copied; refuses counts, lengths and
// numbers that do not fit with a message naming them.
void rism3d_solvent_new_all(Rism3d_solvent& solvent, const Solvent_values& values);
// Reads the named file into `solvent`; every failure ends the run with a message.
void rism3d_solvent_new_readxvv(Rism3d_solvent& solvent, std::string_view filename,
                                std::int32_t comm = 0);
// A copy owning its own arrays, built by rism3d_solvent_new_all; an empty source gives an empty
// copy.
void rism3d_solvent_clone(const Rism3d_solvent& source, Rism3d_solvent& copy);
void rism3d_solvent_destroy(Rism3d_solvent& solvent);
bool rism3d_solvent_cancalc_dt(const Rism3d_solvent& solvent);
// A water-like solvent: coordinates, first site "O", one species, fewer than four sites.
bool rism3d_solvent_cancalc_molreconstruct(const Rism3d_solvent& solvent);
// The site name without trailing blanks.
std::string_view site_name(const Rism3d_solvent& solvent, std::int32_t site);

} // namespace kestro::rism3d_solvent_c
