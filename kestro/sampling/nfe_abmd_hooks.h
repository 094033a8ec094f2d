// Adaptively biased MD: one to four collective variables under a gridded bias that is read
// and applied (UMBRELLA), grown by a hill at the current point on every MD step (FLOODING,
// optionally well-tempered or weighted by the work of steered MD), or absent while the
// variables are only monitored (ANALYSIS); the `&abmd` option group and its CV file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/sampling/nfe_colvar_type.h"
#include "kestro/sampling/nfe_umbrella.h"
#include "lib/fixed_text.h"
#include "lib/run_files.h"

namespace kestro::nfe_abmd_hooks {

inline constexpr std::int32_t mode_analysis = 123;
inline constexpr std::int32_t mode_umbrella = 234;
inline constexpr std::int32_t mode_flooding = 345;
// Boltzmann's constant of this method, kcal/(mol K).
inline constexpr double kB = 0.0019872041;

// 0 while the method is off.
inline std::int32_t imode = 0;
inline std::int32_t ncolvars = 0;
inline std::vector<nfe_colvar_type::Colvar_t> colvars;
inline std::array<double, 4> instantaneous{};
inline nfe_umbrella::Umbrella_t umbrella;
inline nfe_umbrella::Umbrella_t wt_umbrella;
inline std::int32_t mdstep = 0;
inline std::int32_t nhills = 0;
inline Fixed_text<256> monitor_fmt;
inline double pseudo = 0;
inline std::int32_t drivenw = 0;
inline std::int32_t drivenu = 0;

// The `&abmd` options; a setting the group does not give keeps its value.
inline Fixed_text<256> mode("NONE");
inline Fixed_text<256> monitor_file("nfe-abmd-monitor");
inline std::int32_t monitor_freq = 50;
inline double timescale = 1.0;
inline Fixed_text<256> umbrella_file("nfe-abmd-umbrella");
inline Fixed_text<256> snapshots_basename("nfe-abmd-umbrella-snapshot");
inline std::int32_t snapshots_freq = -1;
inline std::int32_t selection_freq = 0;
inline double selection_constant = 1.0;
inline double selection_epsilon = 0.0;
inline double wt_temperature = 0.0;
inline Fixed_text<256> wt_umbrella_file("nfe-abmd-wt-umbrella");
inline Fixed_text<256> cv_file("nfe-abmd-cv");
inline Fixed_text<256> driven_weight("NONE");
inline double driven_cutoff = 0.0;

// The monitor file has a unit of its own (the scaled-MD log holds 78).
inline constexpr int monitor_unit = 83;
inline constexpr int cv_unit = 93;

// Set-up from the `&abmd` group on `unit`; without the group (or with mode NONE) the method
// stays off and writes nothing.
void on_kestro_init(int unit, std::span<const double> amass);
// Bias forces added to f and the bias energy into e_abmd (UMBRELLA, FLOODING); monitor lines,
// snapshots and hills on real MD steps. wdriven and udriven: the steered-MD work and restraint
// energy, which weight the hills of driven flooding.
void on_force(std::span<const double> x, std::span<double> f, double wdriven, double udriven,
              double& e_abmd);
// The bias (and its well-tempered rescaling) saved with every restart (FLOODING).
void on_mdwrit();
void on_kestro_exit();
// The variables and the bias released; the method is off again.
void on_multikestro_exit();

// The files the option file's &abmd group on `unit` reads (its CV file) and writes (the monitor
// and umbrella files), found before any output is opened; nothing when it has none, its mode is
// NONE or it does not read.
void named_files(int unit, std::vector<run_files::Run_file>& read,
                 std::vector<run_files::Run_file>& written);

} // namespace kestro::nfe_abmd_hooks
