/*
 * Accumulates processor and wall clock time for six named clocks and prints them as a table.
 * clock_start notes the current times, clock_stop adds the elapsed difference to the totals, and
 * time_report sets each total against the largest. Unknown names and unpaired calls produce a
 * warning and leave the clocks unchanged. The readings come from the system unless
 * set_clock_source has supplied replacements.
 */
#include "zarku/src/vantor/vnt_time.h"

#include <algorithm>
#include <string>

#include "lib/process_env.h"
#include "lib/units.h"
#include "lib/wallclock.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku::vnt_time {

std::array<Time_type, 6> clock{};
// Raised by warn and cleared by time_reset; time_init leaves it as it is.
bool warning = false;

namespace {

// One index serves names, labels and clock, so an entry must be added or moved in all three alike.
constexpr std::array<std::string_view, 6> names = {"TOTAL",  "EANDG",      "FORMSTEP",
                                                   "COORDS", "CHECKPOINT", "XYZ"};
constexpr std::array<std::string_view, 6> labels = {"Total",
                                                    "Energy and Gradient",
                                                    "Step direction",
                                                    "Coordinate transformation",
                                                    "Checkpoint file I/O",
                                                    "XYZ-file I/O"};

// An empty member means the system's own clock is read.
Clock_source source;

void warn(const std::string& text) {
    kestro::units::write_line(kestro::units::run_log, " " + text);
    warning = true;
}

// Dots to column 39 with the label and one blank written over them.
std::string dotted_label(std::string_view label) {
    std::string line(39, '.');
    const std::string text = std::string(label) + " ";
    // "Total" gives the word, a blank and 33 dots; longer text is cut at 39 characters.
    line.replace(0, std::min(text.size(), line.size()), text.substr(0, line.size()));
    return line;
}

} // namespace

// The start times can stay, because clock_start overwrites them before they are used.
void time_init() {
    for (Time_type& c : clock) {
        c.running = false;
        c.cpu_total = 0.0;
        c.wall_total = 0.0;
    }
}

// Returns a position counted from 1, so callers subtract 1: "EANDG" with trailing blanks gives 2.
// An unknown name gives -1 after a warning.
int map_clock(std::string_view name) {
    std::string_view trimmed = name;
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.remove_suffix(1);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (trimmed == names[i])
            return static_cast<int>(i) + 1;
    warn("Warning: clock not recognised" + std::string(name));
    return -1;
}

void clock_start(std::string_view name) {
    const int index = map_clock(name);
    if (index < 0)
        return;
    Time_type& c = clock[index - 1];
    // A second start keeps the first start time, so the running interval is not cut short.
    if (c.running) {
        warn("Warning: clock" + std::string(name) + " already running");
        return;
    }
    c.running = true;
    c.cpu_start = get_cpu_time();
    c.wall_start = get_wall_time();
}

void clock_stop(std::string_view name) {
    // Both times are read before the name lookup, which keeps the lookup out of the measured
    // interval.
    const double cpu = get_cpu_time();
    const double wall = get_wall_time();
    const int index = map_clock(name);
    if (index < 0)
        return;
    Time_type& c = clock[index - 1];
    if (!c.running) {
        warn("Warning: clock" + std::string(name) + " not running");
        return;
    }
    c.running = false;
    c.cpu_total += cpu - c.cpu_start;
    c.wall_total += wall - c.wall_start;
}

double get_cpu_time() {
    return source.cpu ? source.cpu() : kestro::process_env::processor_time();
}

double get_wall_time() {
    return source.wall ? source.wall() : kestro::wallclock();
}

void time_report() {
    using namespace vnt_global;
    const int unit = stdout_unit;
    if (printl > 0) {
        kestro::units::write_line(unit, "");
        kestro::units::write_line(unit, "Timing report");
        kestro::units::write_line(unit, "=============");
        kestro::units::write_line(
            unit,
            "Module                                      CPU time            Wall clock time");
        double cpu_max = 0.0;
        double wall_max = 0.0;
        // The reference is the largest total, not the sum, since clocks may overlap. With a
        // largest total of 200 s, 50 s is shown as 25%.
        for (const Time_type& c : clock) {
            cpu_max = std::max(cpu_max, c.cpu_total);
            wall_max = std::max(wall_max, c.wall_total);
        }
        const auto percent = [](double total, double largest) {
            return largest > 0.0 ? 100.0 * total / largest : 0.0;
        };
        for (std::size_t i = 0; i < clock.size(); ++i) {
            const Time_type& c = clock[i];
            // The total of a running clock lacks its current interval, so no figures are printed
            // for it.
            if (c.running) {
                kestro::units::write_line(unit, std::string(labels[i]) + " is still running");
                continue;
            }
            kestro::units::write(unit, "(a,f10.3,a,f6.2,a,f10.3,a,f6.2,a)",
                                 {dotted_label(labels[i]), c.cpu_total, " (",
                                  percent(c.cpu_total, cpu_max), "%)", c.wall_total, " (",
                                  percent(c.wall_total, wall_max), "%) seconds"});
        }
    }
    // Task farms exist only with several processes; the statistics across them need the
    // parallel build, so only the frame of the block is written.
    if (glob.nprocs > 1 && glob.ntasks > 1 && glob.rank == 0 && printl > 0) {
        kestro::units::write_line(unit, "");
        kestro::units::write_line(unit, "Task-farming statistics:");
        kestro::units::write_line(unit, "Module                                      Total     "
                                        "Mean      St.dev.   Max       Min");
        kestro::units::write_line(unit, "");
        kestro::units::write_line(unit, "Task-farming statistics: end");
    }
}

void set_clock_source(Clock_source s) {
    source = std::move(s);
}

// Unlike time_init, this also drops the replacement time sources and the warning flag.
void time_reset() {
    clock = {};
    warning = false;
    source = Clock_source{};
}

} // namespace zarku::vnt_time
