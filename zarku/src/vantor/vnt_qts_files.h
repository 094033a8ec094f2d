// The text files through which the thermal analysis, the instanton path and the rate code hand
// data from one run to the next: Hessian files of path images ("qts_hessian*.txt"), reactant
// files ("qts_reactant*.txt", "qts_ts.txt") and the path file "qts_coords.txt". Each routine
// opens its file, does its work and closes it. A value of -1 marks an absent optional section.
//
// Arrays are the caller's storage, column-major: xcoords (3 nat, nimage), hess (varperimage,
// varperimage, nimage), dtau (nimage + 1). A reader refuses a destination shorter than the
// counts it was given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarku {

// Names of the two labelled families: blank label, "ts", or any other label (trailing blanks
// ignored), at most 128 characters, "../" in front when the run has several task farms.
std::string qts_hessian_file_name(std::string_view label, bool parent = true);
std::string qts_reactant_file_name(std::string_view label, bool parent = true);

void write_qts_hessian(std::int32_t nat, std::int32_t nimage, std::int32_t varperimage,
                       double temperature, std::span<const double> ene,
                       std::span<const double> xcoords, std::span<const double> hess,
                       double etunnel, std::span<const double> dtau, std::string_view label);

// nimage: capacity on entry, the file's image count on success. Images beyond the capacity are
// not read; missing ones get zero Hessians and keep their energies and coordinates. Without the
// "Etunnel" section etunnel and dtau are -1, without the masses section the masses are -1.
// temperature is not used. tok false (nothing read) when the file is missing or its atom or
// variable count differs.
void read_qts_hessian(std::int32_t nat, std::int32_t& nimage, std::int32_t varperimage,
                      double temperature, std::span<double> ene, std::span<double> xcoords,
                      std::span<double> hess, double& etunnel, std::span<double> dtau,
                      std::span<double> mass, std::string_view label, bool& tok);

// The three counts of line 2 only.
void head_qts_hessian(std::int32_t& nat, std::int32_t& nimage, std::int32_t& varperimage,
                      std::string_view label, bool& tok);

// Energy, coordinates (3 nat), eigenvalues (nvib) and glob.mass; nothing on a process other
// than the first.
void write_qts_reactant(std::int32_t nat, std::int32_t nvib, double energy,
                        std::span<const double> coords, std::span<const double> eigvals,
                        std::string_view label);

// A file of nat atoms or fewer (one fragment of a bimolecular reaction) and varperimage
// eigenvalues or fewer; eigvals beyond the file's nvib are zero. mass_incoming is the second
// number of line 3 (amu), -1 without one. With as many atoms as the system the masses must
// agree with glob.mass. energy is the largest real until it is read. Unusable files give
// tok false after a warning; the run goes on.
void read_qts_reactant(std::int32_t nat, std::int32_t varperimage, double& energy,
                       std::int32_t& nvib, std::span<double> coords, std::span<double> eigvals,
                       double& mass_incoming, std::string_view label, std::span<double> mass,
                       bool& tok);

// The two counts of line 2 only; never in the parent folder.
void head_qts_reactant(std::int32_t& nat, std::int32_t& nvib, std::string_view label, bool& tok);

void write_qts_coords(std::int32_t nat, std::int32_t nimage, std::int32_t varperimage,
                      double temperature, double S_0, double S_pot, double S_ins,
                      std::span<const double> ene, std::span<const double> xcoords,
                      std::span<const double> dtau, double etunnel,
                      std::span<const double> path_length);

// nimage: capacity on entry, the file's image count on return. Without the "Delta Tau" section
// dtau, etunnel and path_length are -1. A missing or unreadable file ends the run.
// varperimage is not used.
void read_qts_coords(std::int32_t nat, std::int32_t& nimage, std::int32_t varperimage,
                     double& temperature, double& S_0, double& S_pot, double& S_ins,
                     std::span<double> ene, std::span<double> xcoords, std::span<double> dtau,
                     double& etunnel, std::span<double> path_length);

} // namespace zarku
