// The string method with swarms of trajectories, one image: each variable held at its anchor by
// a harmonic restraint for the equilibration part of every cycle and free for the release part,
// each cycle announced in the run log (the `&stsm` option group and its CV file).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestro/sampling/nfe_colvar_type.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::nfe_stsm_hooks {

// 0 while the method is off.
inline std::int32_t ncolvars = 0;
inline std::vector<nfe_colvar_type::Colvar_t> cv;
// Anchor of variable i at i - 1, its strength at ncolvars + i - 1.
inline std::vector<double> anchor;
inline std::vector<double> cv_inst;
inline std::vector<double> f_cv;
inline std::int32_t mdstep = 0;
inline std::int32_t eq_freq = 0;
inline std::int32_t re_freq = 1;
inline std::int32_t run_freq = 1;
inline std::int32_t num_repeats = 1;
inline std::int32_t id_image = 0;
// Nothing in the engine sets the number of images of the string.
inline std::int32_t num_images = 1;
inline double smooth = 0;
inline bool report_drift = false;
inline bool report_smooth = false;
inline bool report_reparam = false;
inline Fixed_text<256> output_file("nfe-stsm.dat");
inline Fixed_text<256> cv_file("nfe-stsm-cv");
inline Fixed_text<256> report_centers("NONE");
inline std::int32_t output_freq = 50;

inline constexpr int cv_unit = 96;
inline constexpr int output_unit = 81;

void on_kestro_init(int unit, std::span<const double> amass);
void on_force(std::span<const double> x, std::span<double> f, double& energy);
void on_kestro_exit();
void on_multikestro_exit();

// The files the option file's &stsm group on `unit` reads (its CV file) and writes (its output
// file), found before any output is opened; nothing when it has none or it does not read.
void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written);

} // namespace kestro::nfe_stsm_hooks
