// The lmod option group: the settings of the XMIN minimiser and the low-mode search, its reader,
// its settings echo and the splitters of its ligand list options.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::lmod_driver {

// The group's options in the reader's registration order, then the derived method codes. The
// defaults are the values at load; the reader never resets them.
struct Lmod_settings {
    std::int32_t arnoldi_dimension = 0;
    std::int32_t conflib_size = 3;
    double conf_separation_rms = 2.0;
    double energy_window = 0.0;
    std::int32_t explored_low_modes = 3;
    std::int32_t frequency_eigenvector_recalc = 3;
    std::int32_t frequency_ligand_rotrans = 1;
    std::int32_t lbfgs_memory_depth = 3;
    double lmod_minimize_grms = static_cast<double>(0.1f);
    double lmod_relax_grms = 1.0;
    std::int32_t lmod_restart_frequency = 5;
    double lmod_step_size_max = 5.0;
    double lmod_step_size_min = 2.0;
    std::int32_t lmod_verbosity = 0;
    Fixed_text<7> matrix_vector_product_method = "forward";
    Fixed_text<12> monte_carlo_method = "Metropolis";
    std::int32_t number_free_rotrans_modes = 6;
    std::int32_t number_ligand_rotrans = 0;
    std::int32_t number_ligands = 0;
    std::int32_t number_lmod_iterations = 10;
    std::int32_t number_lmod_moves = 0;
    std::int32_t random_seed = 314159;
    std::int32_t restart_pool_size = 3;
    double rtemperature = 1.5;
    std::int32_t total_low_modes = 10;
    Fixed_text<5> xmin_method = "LBFGS";
    std::int32_t xmin_verbosity = 0;
    Fixed_text<80> conflib_filename = "conflib";
    Fixed_text<80> lmod_trajectory_filename = "lmod_trajectory";
    Fixed_text<80> lmod_job_title = "job_title_goes_here";
    Fixed_text<80> ligcent_list;
    Fixed_text<80> ligend_list;
    Fixed_text<80> ligstart_list;
    Fixed_text<80> rotmax_list;
    Fixed_text<80> rotmin_list;
    Fixed_text<80> trmax_list;
    Fixed_text<80> trmin_list;

    // "PRCG" 1, "LBFGS" 2, "TNCG" 3.
    std::int32_t xmin_method_code = 2;
    // "forward" 1, "central" 2.
    std::int32_t mvpm_code = 1;
    // "Metropolis" 1, "Total_Quench" 2, "Quick_Quench" 3.
    std::int32_t monte_carlo_method_code = 1;
};

// The process's settings (the module variables).
extern Lmod_settings lmod;

// Reads the lmod group from unit 5 at its current position into the current values, keeps the
// verbosities in range and sets the method codes. A read error or an unknown method text ends
// the run through mexit(6, 1); no group leaves everything as it is.
void read_lmod_namelist();

// The settings block of the minimiser (ntmin 3) and the low-mode search (ntmin 4) on unit 6.
void write_lmod_namelist();

// Split a list option such as "[1, 25, 50]" into out.size() values; fewer values than asked for
// end the run through mexit(6, 1).
void split_list_real(std::string_view text, std::span<double> out);
void split_list_int(std::string_view text, std::span<std::int32_t> out);

} // namespace kestro::lmod_driver
