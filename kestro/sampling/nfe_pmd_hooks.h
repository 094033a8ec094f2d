// Pinned MD: flat-bottomed restraints with harmonic and then linear walls that hold collective
// variables inside their windows (the `&pmd` option group and its CV file of `&colvar` groups).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/sampling/nfe_colvar_type.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::nfe_pmd_hooks {

// 0 while pinned MD is off.
inline std::int32_t ncolvars = 0;
inline std::vector<nfe_colvar_type::Colvar_t> cv;
// Positions r1..r4 of variable i at 4(i-1)..4(i-1)+3, then strengths k1, k2 of variable i at
// 4 ncolvars + 2(i-1) and the next.
inline std::vector<double> anchor;
inline std::vector<double> cv_inst;
inline std::vector<double> f_cv;
inline std::int32_t mdstep = 0;
inline std::int32_t output_freq = 50;
inline Fixed_text<256> output_file("nfe-pmd.dat");
inline Fixed_text<256> cv_file("nfe-pmd-cv");

inline constexpr int cv_unit = 94;
inline constexpr int output_unit = 80;

// The restraint of one variable at value v (h the value after the periodic shift, v itself for
// other types): adds its energy to `energy` and returns the force on the variable.
struct Restraint {
    double force;
    double energy;
};
Restraint flat_bottom(const nfe_colvar_type::Colvar_t& cv, double v, double h,
                      const std::array<double, 4>& r, double k1, double k2);

void on_kestro_init(int unit, std::span<const double> amass);
void on_force(std::span<const double> x, std::span<double> f, double& energy);
void on_kestro_exit();
void on_multikestro_exit();

// The files the option file's &pmd group on `unit` reads (its CV file) and writes (its output
// file), found before any output is opened; nothing when it has none or it does not read.
void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written);

} // namespace kestro::nfe_pmd_hooks
