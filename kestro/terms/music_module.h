// MuSiC: water on a flat metal surface in a periodic run. The 1989 metal-water surface potential,
// or a Gaussian dispersion term between water oxygens and metal sites with an optional
// short-range Coulomb correction, plus orientation terms on each water by its height above the
// surface. Options come from the option group `music`, read for the outside driver.
#pragma once

#include <array>
#include <cstdint>

#include "kestro/core/pair_list_view.h"
#include "lib/fixed_text.h"

namespace kestro::music_module {

struct Music_options {
    bool debug = false;
    bool do_spohr89 = false;
    Fixed_text<2> pt_atom_type{"Pt"};
    Fixed_text<2> o_atom_type{"OW"};
    Fixed_text<2> h_atom_type{"HW"};
    Fixed_text<2> vs_atom_type{"Pt"};
    bool do_coulomb_correction = false;
    bool do_angle = true;
    bool do_theta = true;
    bool do_propeller = true;
    Fixed_text<2> pt_plane{"xy"};
    double s_ang = 11.135;
    double r_ang = 2.441;
    double a1 = 15.768, a2 = 1.594, a3 = 1.922, a4 = 2.838;
    double b_h_surf = 304.081;
    std::int32_t n_h_surf = 5;
    double radius = 3.0;
    double slope = 10.0;
    bool do_gauss = true;
    double eps_gauss = -8.901;
    double bxy_gauss = 9.331;
    double bz_gauss = 0.102;
};

inline Music_options options;
inline std::int32_t init = 0;       // 1 once the group was found
inline std::int32_t init_plane = 0; // 1 once the surface was located
inline std::int32_t surface_index = 3;
inline std::array<double, 3> surface_normal{0, 0, 1};
inline double surface_position = 0;
inline std::array<double, 3> b_gauss{};

// Defaults, then the `music` group of the option file on unit 5 when it has one (init 1). A group
// that does not read stops the run with the reader's line.
void read_music_nml();
// The settings report on unit 6; nothing before the group was read.
void print_music_settings();

// What the terms act on. Atoms are 1-based in the list, arrays 0-based (3 reals per atom).
struct Music_system {
    std::int32_t natom = 0;
    const double* coordinate = nullptr;
    const double* charge = nullptr;               // scaled charges
    const Fixed_text<4>* atom_type = nullptr;     // per atom
    const std::array<double, 9>* ucell = nullptr; // (1:3, j) cell vector j
    double cutoffnb = 0;
    double filter_cut = 0;
    std::array<double, 3> bcshift{};
    ewald::Pair_list_view list;
    double* force = nullptr; // added to
};

// The four energies (e0 always 0) of the selected terms, after locating the surface on the first
// call. Stops the run, naming the cause, for a plane other than xy, xz, yz, a system without
// metal atoms, or the Coulomb correction in a cell it cannot image.
void music_energy(const Music_system& sys, double& e0, double& eang, double& egauss,
                  double& espohr);

// The force routine's call: zeroes the four energies and, once the group was read, evaluates the
// terms on the engine's pair list, coordinates and forces (kestro/md/music_force.cpp).
void music_force(std::int32_t* ipairs, double& e0, double& eang, double& egauss, double& espohr);

} // namespace kestro::music_module
