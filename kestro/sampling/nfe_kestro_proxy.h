// The biasing layer's only door to engine state: run options, time, atoms, file names and the
// replica settings; also the record of the bias energies with its report, and the layer's exit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/methods/nfe_switches.h"
#include "lib/fixed_text.h"

namespace kestro::nfe_kestro_proxy {

// Bias energies of one force evaluation (kcal/mol); bbmd is a slot no method of this engine
// fills.
struct Nfe_pot_ene_rec {
    double smd = 0;
    double pmd = 0;
    double abmd = 0;
    double bbmd = 0;
    double stsm = 0;
    double total = 0;
};

inline constexpr Nfe_pot_ene_rec null_nfe_pot_ene_rec{};
// Nothing remembered yet.
inline constexpr std::int32_t rem_unset = -3212341;

inline Nfe_pot_ene_rec nfe_pot_ene;
inline std::optional<std::vector<Fixed_text<4>>> atom_names;
inline std::int32_t saved_rem = rem_unset;
inline std::int32_t saved_initremd = 0;

// The proxy's own check report (line number in three columns, no flush) and the end of the run.
[[noreturn]] void afailed(std::string_view file, std::int32_t line);
void flush_unit(int unit);

// The atom names at the atom-name view of the engine's 4-character work array `ih`.
void remember_atom_names(std::span<const Fixed_text<4>> ih);
// Name of atom n (from 1).
Fixed_text<4> kestro_atom_name(std::int32_t n);

std::int32_t kestro_natoms();
std::int32_t kestro_nsolut();
std::int32_t kestro_ntb();
std::int32_t kestro_ntp();
std::int32_t kestro_nstlim();
std::int32_t kestro_init();
std::int32_t kestro_imin();
double kestro_timestep();
double kestro_temp0();
double kestro_mdtime();
double kestro_sgft();
double kestro_sgff();
double kestro_tempsg();
double kestro_psgldg();
std::int32_t kestro_mdin_unit();
file_io_dat::File_name kestro_mdin_name();
file_io_dat::File_name kestro_mdout_name();
bool is_master();

void remember_rem(std::int32_t rem);
std::int32_t multikestro_rem();
void remember_initremd(std::int32_t v);
std::int32_t multikestro_initremd();
std::int32_t multikestro_numwatkeep();
std::int32_t multikestro_numgroup();

void proxy_finalize();
// mexit(6, 1).
[[noreturn]] void terminate();

} // namespace kestro::nfe_kestro_proxy
