// Consistency checks of the run options made by the second option pass, as one table of rows in
// two halves (the implicit-solvent, integrator and output rows first; the thermostat through
// belly rows second). The option-file road runs every row, so one run lists every inconsistency,
// and stops once at the end; the library road runs the rows it can meet and returns at the first
// failure of a row that is not counted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestro::option_checks {

enum class Kind {
    error,   // message, then the input-error flag is raised
    warning, // message, the run goes on
    change,  // a value is changed (with its message on the option-file road)
    range,   // an Ewald range check: a value outside its bounds ends the run at once
};

struct Check_row {
    int number; // the row's number within its half; 0 for a row of the LES build only, which
                // stands beside the numbered row before it
    Kind kind;
    bool library; // the library road makes this check too
    bool (*applies)();
    void (*message)(); // may be null (a silent change)
    void (*change)() = nullptr;
    // On the library road: the message is written and checking goes on; after the last row one
    // " *** input error(s)" refuses the options. Other error rows refuse at once.
    bool counted = false;
};

std::span<const Check_row> first_half();
std::span<const Check_row> second_half();

// The option-file road: every row of both halves in order; true when any error row failed. Range
// rows end the run at once.
bool run_all();
// The input-error stop after the second half: " *** input error(s)" and the end of the run
// (status 1) when `failed`.
void input_error_stop(bool failed);

// The library road: its rows in order; false after the first failing row's message.
bool run_library();

// The file-kind checks of the constant-pH and constant-redox input: a file made for the other
// kind of solvent writes its message and ends the run (status 1).
void constant_ph_file_checks();

// The stops and notes before the checks: ievb ends the run, iyammp and a large NMR run write
// their notes.
void early_stops_and_notes();

// The LES build with iwrap 1: the refusal naming the first adjust pair whose atoms lie in two
// molecules (wrapping would pull it apart between a restart and the next run); empty when no
// pair does, and always in the standard build.
std::string les_wrap_refusal();

// Self-guided dynamics (isgld > 0): the guided range isgsta ... isgend (0 the last atom) must lie
// within the natom atoms and not end before it starts; empty when it does or isgld is 0.
std::string sgld_range_refusal(std::int32_t natom);

} // namespace kestro::option_checks
