// What every outside-program interface shares: trace lines, the point-charge file, the per-step
// QM-charge and dipole files, the installation check and the results report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/option_group.h"
#include "kestro/qmmm/disabled_engines.h"
#include "lib/process_runner.h"

namespace kestro::qm2_extern_util_module {

inline constexpr int file_unit = 351;

// ">>>>> Entered funcname (modname)" / "<<<<< Left funcname (modname)" on the run log, flushed,
// when debug > 0.
void debug_enter_function(std::string_view funcname, std::string_view modname, int debug);
void debug_exit_function(std::string_view funcname, std::string_view modname, int debug);

bool is_empty_string(std::string_view string);

// The point-charge file (count, empty line, one "charge x y z" line per charge); nothing is
// written or touched when nclatoms <= 0. clcoords holds x, y, z, charge per point charge.
void write_chgfile(std::string_view filename, std::int32_t nclatoms,
                   std::span<const double> clcoords, int debug);

// One line per call (step, then the charges), the file emptied and headed on the first call of
// the process.
void write_charges(std::string_view filename, std::int32_t nstep, std::span<const double> charges,
                   int debug);

// One line per call (x, y, z, |D| in Debye), the file emptied and headed on the first call.
void write_dipole(std::string_view filename, const std::array<double, 3>& dipxyz, double dipole,
                  int debug);

// Looks the program up on PATH and reports it; stops when it is missing and do_stop is set.
// `path` receives the directory holding the executable. A name that is not plain (letters,
// digits, "._+-/") stops the run.
void check_installation(std::string_view program, std::string_view id, bool do_stop, int debug,
                        bool* found = nullptr, std::string* path = nullptr);

// A line framed by empty lines: the interface's banner before its first step.
void print_banner(std::string_view line);

// The results heading the interfaces print once their options are echoed.
void print_results_heading();

// Stops a step whose file operation or program run failed: the failure's own text when there
// is one, then "Error with system call (<what>)".
[[noreturn]] void system_call_stop(std::string_view routine, const std::string& error,
                                   std::string_view what);

// The final energy and gradients when debug > 1.
void print_results(std::string_view routine, double escf, std::int32_t nqmatoms,
                   std::span<const double> dxyzqm, int debug, std::int32_t nclatoms = 0,
                   std::optional<std::span<const double>> dxyzcl = std::nullopt);

// What the program interfaces share beyond the utilities above.

// Reads the program's option group `g` from the option file on unit 5 over the values its
// bindings hold: a read error stops, a missing group (or no open option file, the library road)
// is reported and keeps them. The group's charge and spin keys (`spin_key`) are read only to stop
// the run when either is given.
void read_program_group(std::string_view routine, option_group::Group& g,
                        std::string_view spin_key = "spinmult");

// Stops unless every QM atom's atomic number is in the element table (1 to 86).
void check_atomic_numbers(std::string_view routine, const Qm_engine_call& call);

// A file name in the 14-character field that the command texts show untrimmed.
std::string padded_name(const std::string& name);

// "T" or "F" for the option echoes.
const char* logical(bool v);

// The 0/1 switch `key` of group `group` as true/false; any other value stops the run.
bool switch_option(std::string_view routine, std::string_view group, std::string_view key,
                   std::int32_t value);

// Stops when the program option of group `group` is not a plain program name (it is run as
// one program argument).
void check_program_option(std::string_view routine, std::string_view group,
                          std::string_view executable);

// Stops when a real option is not finite or needs a three-digit exponent in its field.
void check_exponent_option(std::string_view routine, std::string_view group, std::string_view key,
                           double value);

// Stops when an option does not fit the field the program's input gives it.
void check_option_range(std::string_view routine, std::string_view group, std::string_view key,
                        std::int32_t value, std::int32_t lo, std::int32_t hi);

// One record of numbers on file_unit; a value too wide for its field (asterisks) closes the
// file and stops the run.
void write_numbers(std::string_view routine, std::string_view filename, const std::string& record);

// One record per QM atom on file_unit: its element symbol in 2 columns, a blank, x, y, z (Å) as
// 3f25.16; one per point charge: x, y, z and the charge in the edit descriptors of `format`
// (such as "(4f21.16)"). A value too wide for its field stops as in write_numbers.
void write_qm_atoms(std::string_view routine, std::string_view filename,
                    const Qm_engine_call& call);
void write_point_charges(std::string_view routine, std::string_view filename,
                         const Qm_engine_call& call, std::string_view format);

// Runs the program and waits; false with `error` naming the program and how it ended.
bool run_program(const process_runner::Command& command, std::string& error);

// The lines of a result file, each cut to 256 characters; false when it cannot be opened.
bool read_result_lines(const std::string& path, std::vector<std::string>& lines);

// Free-form numbers from `text` into every element of `values`; false when fewer are there or
// one is not a finite number.
bool read_free_numbers(std::string_view text, std::span<double> values);
// The same over several lines, as a list read that goes on to the next line.
bool read_free_numbers(const std::vector<std::string>& lines, std::span<double> values);
// `values.size()` fields of `width` columns from column `from` (0-based) of `line`, `gap`
// columns between two fields, each of which must hold a finite number (a blank field is
// refused, not read as zero); a field without a decimal point has `decimals` implied decimals.
bool read_fixed_numbers(const std::string& line, std::size_t from, std::size_t width,
                        std::span<double> values, std::size_t gap = 0, int decimals = 0);

// Energy from hartree to kcal/mol; gradients from hartree/bohr to kcal/(mol·Å), or zero when
// no gradient was asked for.
void convert_results(bool do_gradient, const Qm_engine_call& call);

// A new run in this process: the QM-charge and dipole files start afresh again.
void reset();

} // namespace kestro::qm2_extern_util_module
