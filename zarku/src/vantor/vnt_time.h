// Six named stopwatches of the optimiser, accumulating processor and wall-clock time of its
// main activities, and their report.
#pragma once

#include <array>
#include <functional>
#include <string_view>

namespace zarku::vnt_time {

struct Time_type {
    bool running = false;
    double cpu_total = 0.0;
    double wall_total = 0.0;
    double cpu_start = 0.0;
    double wall_start = 0.0;
};

// Indexed by map_clock - 1: "TOTAL", "EANDG", "FORMSTEP", "COORDS", "CHECKPOINT", "XYZ".
extern std::array<Time_type, 6> clock;
// Set by every stopwatch warning; only time_reset clears it.
extern bool warning;

// Stops all stopwatches and clears their totals (start readings and warning stay).
void time_init();
// Table index 1..6 of `name` (trailing blanks ignored, case kept), or -1 after a warning on
// standard output.
int map_clock(std::string_view name);
void clock_start(std::string_view name);
void clock_stop(std::string_view name);

// Process CPU time and wall-clock reading in seconds.
double get_cpu_time();
double get_wall_time();

// Timing report on the report stream.
void time_report();

// Where the readings come from; an empty function keeps the default source (the process CPU
// clock, kestro::wallclock()).
struct Clock_source {
    std::function<double()> cpu;
    std::function<double()> wall;
};
void set_clock_source(Clock_source source);

// Load values: stopwatches zero-filled, warning cleared, default clock source.
void time_reset();

// The named stopwatch runs while this lives.
class Scoped_clock {
public:
    explicit Scoped_clock(std::string_view name) : name_(name) { clock_start(name_); }
    ~Scoped_clock() { clock_stop(name_); }
    Scoped_clock(const Scoped_clock&) = delete;
    Scoped_clock& operator=(const Scoped_clock&) = delete;

private:
    std::string_view name_;
};

} // namespace zarku::vnt_time
