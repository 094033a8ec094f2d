/*
 * Keeps one record of the current run and turns it into progress lines on standard error, log
 * lines and speed figures. enable wipes the record, so it comes before dynamics_start or
 * minimisation_start, which set the kind of run and start its clock. The step and cycle calls then
 * update the count and print when a line is due. write_log_summary stops the clock and finish
 * wipes the record again, so the log summary has to be written first. The clock and the counts
 * work without enable; only the lines on standard error depend on it.
 */
#include "kestro/md/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "kestro_build_config.h"
#include "lib/units.h"

namespace kestro::progress {

namespace {

using Clock = std::chrono::steady_clock;

// Redrawn at most this often: a step costs no more than a clock read.
constexpr double redraw_seconds = 0.25;
// A batch job's lines at most this often.
double batch_seconds = 60.0;

enum class Kind { none, dynamics, minimisation };

// Assigning State{} is the reset that enable and finish use, so a new field needs a default that
// means "no run". The record has no lock, so its callers must not run at the same time.
struct State {
    bool on = false;
    bool terminal = false;
    bool drawn = false; // a progress line stands on the terminal
    Kind kind = Kind::none;
    Clock::time_point start, last_draw, last_batch, end;
    bool ended = false; // the run's clock stopped (its summary is written from end - start)
    std::int32_t first = 0, last = 0, done = 0;
    double dt = 0;
    double time = 0; // simulated ps at step `first`
    std::int32_t maxcyc = 0;
    double energy = 0;
    // Pair-list builds and passes that prune it when the reports were turned on: the run's own
    // count includes the list of its first force evaluation.
    std::int64_t builds = 0, prunes = 0;
} s;

// Outside the run's state, which each run starts afresh.
bool program_started = false;
Clock::time_point program_start_time;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Draws `text` over the line the terminal shows, the rest of the line cleared.
void draw(const std::string& text) {
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter text leaves no tail of the longer one before it. No newline is
    // sent, which keeps the cursor on the line for the next redraw.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    // Tells the units layer that an unfinished line stands on the terminal; finish takes this
    // back.
    units::set_open_terminal_line(true);
    s.drawn = true;
    s.last_draw = Clock::now();
}

bool due(bool first) {
    return s.on && s.terminal && (first || seconds_since(s.last_draw) >= redraw_seconds);
}

// Every argument travels as a double, so step counts are printed with %.0f, which is exact for
// 32-bit integers. Formats that use fewer than three values ignore the rest, and text beyond 159
// characters is cut.
std::string format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

void batch_print(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    s.last_batch = Clock::now();
}

// At an energy report of a batch job, once the interval has passed since the last line.
bool batch_due(bool report) {
    // The start calls set last_batch too, so the first line waits a full interval after the run
    // begins. An interval of 0 lets every report through.
    return s.on && !s.terminal && report && seconds_since(s.last_batch) >= batch_seconds;
}

// Once the clock has been stopped this gives the same value on each call; before that it grows
// with each call.
double wall_of_run() {
    return std::chrono::duration<double>((s.ended ? s.end : Clock::now()) - s.start).count();
}

// Counts from the run's first step, not from step 0: with first = 1000, time = 2 ps and dt =
// 0.002, step 1500 is at 3 ps.
double time_at(std::int32_t step) {
    return s.time + (step - s.first) * s.dt;
}

} // namespace

// From one minute on, the time is rounded to whole seconds before it is split, so 3599.6 becomes
// 3600 and reads "1h 00m", never "59m 60s". 245 gives "4m 05s", and 7380 gives "2h 03m". Negative
// or non-finite input gives "?".
std::string duration_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        return "?";
    if (seconds < 60)
        return format("%.1f s", seconds);
    const auto whole = static_cast<long long>(seconds + 0.5);
    char buf[48];
    if (whole < 3600)
        std::snprintf(buf, sizeof buf, "%lldm %02llds", whole / 60, whole % 60);
    else
        std::snprintf(buf, sizeof buf, "%lldh %02lldm", whole / 3600, whole % 3600 / 60);
    return buf;
}

// 20 ps in 10 s of wall time is 0.02 * 86400 / 10 = 172.8 ns/day. Zero wall time gives 0 instead
// of a division by zero.
double ns_per_day(double simulated_ps, double wall_seconds) {
    return wall_seconds > 0 ? simulated_ps * 1e-3 * 86400.0 / wall_seconds : 0.0;
}

double Rate::ns_per_day() const {
    return progress::ns_per_day(ps, wall);
}

// The same 20 ps in 10 s gives 10 / 3600 / 0.02 = 0.139 hours per ns; 0 when nothing has been
// simulated.
double Rate::hours_per_ns() const {
    return ps > 0 ? wall / 3600.0 / (ps * 1e-3) : 0.0;
}

// Assumes the remaining steps cost the average so far: 100 steps in 20 s with 400 left gives 80 s.
double Rate::seconds_left() const {
    return done > 0 ? wall / done * left : 0.0;
}

// Returns an all-zero rate unless the current run is dynamics. The steps left are held at 0 or
// more, in case the count passes the planned last step.
Rate dynamics_rate() {
    Rate r;
    if (s.kind != Kind::dynamics)
        return r;
    r.done = s.done;
    r.left = std::max(s.last - s.first - s.done, 0);
    r.ps = s.done * s.dt;
    r.wall = wall_of_run();
    return r;
}

void program_start() {
    program_started = true;
    program_start_time = Clock::now();
}

const char* program_name() {
    return build::les ? "kestro-les" : "kestro";
}

std::string batch_line(std::int32_t step, std::int32_t last, double time, const Rate& rate) {
    return std::string(program_name()) + format(": step %.0f of %.0f", step, last) +
           format(" | %.3f ps | %.1f ns/day | ", time, rate.ns_per_day()) +
           duration_text(rate.seconds_left()) + " left";
}

// enable sets the interval afresh, so a value set before that call is lost.
void set_batch_interval(double seconds) {
    batch_seconds = seconds;
}

void write_log_summary(int unit) {
    if (s.kind == Kind::none)
        return;
    // The first call stops the clock, so a repeated call and the summary line of finish report the
    // same wall time, without the time spent on output in between.
    if (!s.ended) {
        s.end = Clock::now();
        s.ended = true;
    }
    const double wall = wall_of_run();
    if (s.kind == Kind::dynamics) {
        const Rate r = dynamics_rate();
        units::write(unit, "(/,a,i0,a,f0.3,a,f0.2,a)",
                     {"| Run time: ", r.done, " steps (", r.ps, " ps) in ", wall, " s wall time"});
        if (r.done > 0 && wall > 0)
            units::write(unit, "(a,f0.3,a,f0.4,a)",
                         {"| Speed: ", r.ns_per_day(), " ns/day, ", r.hours_per_ns(), " hours/ns"});
    } else {
        units::write(unit, "(/,a,i0,a,f0.2,a)",
                     {"| Run time: ", s.done, " minimisation cycles in ", wall, " s wall time"});
    }
    // Set-up time is given only when program_start was called and the run began after it;
    // otherwise the difference would have no meaning.
    if (program_started && s.start >= program_start_time) {
        const double setup = std::chrono::duration<double>(s.start - program_start_time).count();
        units::write(unit, "(a,f0.2,a,a,a,f0.2,a)",
                     {"| Set-up time: ", setup, " s wall time before the first ",
                      s.kind == Kind::dynamics ? "step" : "cycle", ", ", setup + wall,
                      " s in all"});
    }
}

void write_rate_line(int unit, std::int32_t step) {
    if (s.kind != Kind::dynamics)
        return;
    // The count is set here as well, so the rate is right even if dynamics_step has not yet been
    // called for this step.
    s.done = step - s.first;
    const Rate r = dynamics_rate();
    if (r.done < 1 || r.wall <= 0)
        return;
    units::write(unit, "(a,i0,a,i0,a,f0.3,a,a,a)",
                 {"| Step ", step, " of ", s.last, ": ", r.ns_per_day(), " ns/day so far, ",
                  duration_text(r.seconds_left()), " left"});
}

void enable() {
    s = State{};
    s.on = true;
    // A batch job's interval: KESTRO_PROGRESS_SECONDS where set (seconds, 0 for every report).
    batch_seconds = 60.0;
    if (const char* v = std::getenv("KESTRO_PROGRESS_SECONDS"); v != nullptr && *v != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(v, &end);
        // The whole text has to be a number: "30" is taken, "30s" is refused because characters
        // remain after it. strtod also accepts "inf" and "nan", hence the test for a finite value.
        // A refused value leaves the interval at 60.
        if (end != v && *end == '\0' && std::isfinite(seconds) && seconds >= 0)
            batch_seconds = seconds;
        else
            std::fprintf(stderr,
                         "%s: KESTRO_PROGRESS_SECONDS = \"%s\" is not a number of seconds "
                         "(0 or more); progress lines come at most once a minute\n",
                         program_name(), v);
    }
    s.terminal = isatty(STDERR_FILENO) == 1;
    // The two counters are global and keep running across runs, so their present values are stored
    // and finish reports only the differences.
    s.builds = nblist::list_builds;
    s.prunes = ewald::prune_passes;
}

void dynamics_start(std::int32_t first, std::int32_t last, double dt, double time) {
    s.kind = Kind::dynamics;
    s.first = first;
    s.last = last;
    s.done = 0;
    s.dt = dt;
    s.time = time;
    s.ended = false;
    // One clock reading serves all three, so both print intervals are measured from the start of
    // the run.
    s.start = s.last_draw = s.last_batch = Clock::now();
}

void dynamics_step(std::int32_t step, bool report) {
    if (s.kind != Kind::dynamics)
        return;
    s.done = step - s.first;
    if (batch_due(report))
        batch_print(batch_line(step, s.last, time_at(step), dynamics_rate()));
    // The first step is drawn at once so the line appears early; later ones wait for the redraw
    // interval.
    if (!due(s.done == 1))
        return;
    const Rate r = dynamics_rate();
    draw(format(" step %.0f of %.0f", step, s.last) +
         format(" | %.3f ps | %.1f ns/day | ", time_at(step), r.ns_per_day()) +
         duration_text(r.seconds_left()) + " left");
}

void minimisation_start() {
    s.kind = Kind::minimisation;
    s.done = 0;
    s.ended = false;
    s.start = s.last_draw = s.last_batch = Clock::now();
}

void minimisation_cycle(std::int32_t cycle, std::int32_t maxcyc, double energy, bool report) {
    // A caller that skipped minimisation_start still gets a clock, but it starts here, after the
    // first cycle's work, which is then not counted.
    if (s.kind != Kind::minimisation)
        minimisation_start();
    s.done = cycle;
    s.maxcyc = maxcyc;
    s.energy = energy;
    if (batch_due(report))
        batch_print(
            program_name() +
            format(": cycle %.0f of %.0f | energy %.4f kcal/mol | ", cycle, maxcyc, energy) +
            duration_text(seconds_since(s.start)) + " so far");
    if (due(cycle == 1))
        draw(format(" cycle %.0f of %.0f | energy %.4f kcal/mol", cycle, maxcyc, energy));
}

void finish() {
    if (!s.on)
        return;
    // The progress line is erased before anything else is printed, so the summary does not land on
    // top of its remains.
    if (s.drawn)
        std::fputs("\r\x1b[K", stderr);
    units::set_open_terminal_line(false);
    const double wall = wall_of_run();
    if (s.kind == Kind::dynamics) {
        std::fprintf(stderr, "%s: %d steps (%.3f ps) in %s wall time, %.1f ns/day\n",
                     program_name(), s.done, s.done * s.dt, duration_text(wall).c_str(),
                     ns_per_day(s.done * s.dt, wall));
        // A periodic run's pair-list work: how often the list was built and pruned, its first
        // list included.
        if (nblist::list_builds > s.builds)
            std::fprintf(stderr, "%s: pair list built %lld times, pruned %lld times\n",
                         program_name(), static_cast<long long>(nblist::list_builds - s.builds),
                         static_cast<long long>(ewald::prune_passes - s.prunes));
    } else if (s.kind == Kind::minimisation) {
        std::fprintf(stderr, "%s: %d minimisation cycles in %s wall time, energy %.4f kcal/mol\n",
                     program_name(), s.done, duration_text(wall).c_str(), s.energy);
    }
    std::fflush(stderr);
    // Also switches the reports off, so a second call returns at once and prints nothing.
    s = State{};
}

} // namespace kestro::progress
