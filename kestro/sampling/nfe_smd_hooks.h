// Steered MD: collective variables pulled along paths by harmonic restraints whose centres and
// spring constants move with the fraction of the run, with the work the moving restraints do
// (the `&smd` option group and its CV file of `&colvar` groups).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestro/sampling/nfe_colvar_type.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::nfe_smd_hooks {

enum class Mode : std::int32_t { lines = 1, spline = 2 };

struct Steered_colvar_t {
    nfe_colvar_type::Colvar_t colvar;
    std::vector<double> path; // handle positions, evenly spaced over the run
    std::vector<double> harm; // spring constants, evenly spaced over the run
    double cv_value = 0;
    double handle_position = 0;
    double spring_constant = 0;
    Mode harm_mode = Mode::spline;
    Mode path_mode = Mode::spline;
};

// Kept between set-ups unless the group sets them.
inline Fixed_text<256> output_file("nfe-smd.txt");
inline std::int32_t output_freq = 50;
inline Fixed_text<256> cv_file("nfe-smd-cv");

// 0 while steered MD is off.
inline std::int32_t ncolvars = 0;
inline std::vector<Steered_colvar_t> cv;
inline std::vector<double> fcv_curr;
inline double work = 0;
inline std::int32_t mdstep = 0;

inline constexpr int cv_unit = 92;
inline constexpr int output_unit = 79;

// The values v interpolated at the fraction t of the run (v_1 for t <= 0, v_n for t >= 1).
double mode_eval(Mode mode, std::span<const double> v, double t);

void on_kestro_init(int unit, std::span<const double> amass, std::span<const double> x);
// Adds the restraint forces to f and its energy to e; wdriven is the work so far with this
// call's increment, udriven the restraint energy with the plain differences.
void on_force(std::span<const double> x, std::span<double> f, double& wdriven, double& udriven,
              double& e);
// The total work, the close of the work file and the release of the variables.
void on_kestro_exit();

// The files the option file's &smd group on `unit` reads (its CV file) and writes (its output
// file), found before any output is opened; nothing when it has none or it does not read.
void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written);

} // namespace kestro::nfe_smd_hooks
