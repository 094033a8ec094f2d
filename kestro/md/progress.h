// The engine program's sign of life on long runs: while standard error is a terminal, one line
// rewritten in place (dynamics: step, simulated time, ns/day and time left; minimisation: cycle
// and energy); otherwise (a batch job) one line at an energy report at most once a minute, so a
// queue's output file shows where the run is; and at the end of the run one summary line on
// standard error whatever it is (a periodic run's dynamics add a line of its pair-list builds and
// prunes). Those lines are off unless the program turns them on, so library callers see nothing
// on standard error. The run's clock runs on every road: the run log's closing lines and the
// progress file's rate come from it.
#pragma once

#include <cstdint>
#include <string>

namespace kestro::progress {

// The engine program has started: the run log gives the set-up's wall time, from here to the
// first step, apart from the steps'.
void program_start();

// The name the lines start with: the program of this build of the engine.
const char* program_name();

// The program's run reports its progress from here on (a terminal is looked for now; a batch
// job's interval is KESTRO_PROGRESS_SECONDS where the environment sets it).
void enable();

// Dynamics from step `first` (steps done before this call), at simulated time `time` ps (a
// restart's), to `last`, `dt` ps a step.
void dynamics_start(std::int32_t first, std::int32_t last, double dt, double time = 0);
// After step `step` is done; `report` when the step wrote an energy report.
void dynamics_step(std::int32_t step, bool report = false);
// Minimisation starts now (its first cycle's energy evaluation included in its time).
void minimisation_start();
// After cycle `cycle` of at most `maxcyc`, at total energy `energy` (kcal/mol); `report` when the
// cycle wrote its report.
void minimisation_cycle(std::int32_t cycle, std::int32_t maxcyc, double energy,
                        bool report = false);

// How far the dynamics started last has come: steps done, simulated ps, wall seconds, and the
// steps still to run.
struct Rate {
    std::int32_t done = 0, left = 0;
    double ps = 0, wall = 0;
    double ns_per_day() const;
    double hours_per_ns() const;
    double seconds_left() const; // from the rate so far (0 before the first step)
};
Rate dynamics_rate();

// The run log's closing lines of the dynamics or minimisation run that ended (nothing when none
// ran): the steps' (or cycles') wall time, for dynamics ns/day and hours per ns, and after the
// program's start the set-up's wall time apart.
void write_log_summary(int unit);
// The progress file's line of the dynamics at step `step`: ns/day so far and the time left.
void write_rate_line(int unit, std::int32_t step);

// Batch lines at most this often (seconds; 60 unless the environment or a caller sets it).
void set_batch_interval(double seconds);

// Clears the progress line, writes the summary line of the run (nothing when none was run or
// the reports are off) and turns the reports off.
void finish();

// The text of a batch progress line: "kestro: step S of N | T ps | R ns/day | D left", T the
// simulated time at step S.
std::string batch_line(std::int32_t step, std::int32_t last, double time, const Rate& rate);

// The texts of the two lines, for their tests: a duration ("3.2 s", "4m 05s", "2h 03m").
std::string duration_text(double seconds);
// Simulated nanoseconds per day of wall time.
double ns_per_day(double simulated_ps, double wall_seconds);

} // namespace kestro::progress
