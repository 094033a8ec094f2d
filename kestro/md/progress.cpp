#include "kestro/md/progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "kestro/ewald/nblist.h"
#include "kestro/ewald/short_ene.h"
#include "lib/units.h"

namespace kestro::progress {

namespace {

using Clock = std::chrono::steady_clock;

// Redrawn at most this often: a step costs no more than a clock read.
constexpr double redraw_seconds = 0.25;

enum class Kind { none, dynamics, minimisation };

struct State {
    bool on = false;
    bool terminal = false;
    bool drawn = false; // a progress line stands on the terminal
    Kind kind = Kind::none;
    Clock::time_point start, last_draw;
    std::int32_t first = 0, last = 0, done = 0;
    double dt = 0;
    std::int32_t maxcyc = 0;
    double energy = 0;
    // Pair-list builds and passes that prune it when the reports were turned on: the run's own
    // count includes the list of its first force evaluation.
    std::int64_t builds = 0, prunes = 0;
} s;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Draws `text` over the line the terminal shows, the rest of the line cleared.
void draw(const std::string& text) {
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    units::set_open_terminal_line(true);
    s.drawn = true;
    s.last_draw = Clock::now();
}

bool due(bool first) {
    return s.on && s.terminal && (first || seconds_since(s.last_draw) >= redraw_seconds);
}

std::string format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

} // namespace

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

double ns_per_day(double simulated_ps, double wall_seconds) {
    return wall_seconds > 0 ? simulated_ps * 1e-3 * 86400.0 / wall_seconds : 0.0;
}

void enable() {
    s = State{};
    s.on = true;
    s.terminal = isatty(STDERR_FILENO) == 1;
    s.builds = nblist::list_builds;
    s.prunes = ewald::prune_passes;
}

void dynamics_start(std::int32_t first, std::int32_t last, double dt) {
    if (!s.on)
        return;
    s.kind = Kind::dynamics;
    s.first = first;
    s.last = last;
    s.done = 0;
    s.dt = dt;
    s.start = s.last_draw = Clock::now();
}

void dynamics_step(std::int32_t step) {
    if (!s.on || s.kind != Kind::dynamics)
        return;
    s.done = step - s.first;
    if (!due(s.done == 1))
        return;
    const double wall = seconds_since(s.start);
    const double left = s.done > 0 ? wall / s.done * (s.last - step) : 0.0;
    draw(format(" step %.0f of %.0f", step, s.last) +
         format(" | %.3f ps | %.1f ns/day | ", step * s.dt, ns_per_day(s.done * s.dt, wall)) +
         duration_text(left) + " left");
}

void minimisation_cycle(std::int32_t cycle, std::int32_t maxcyc, double energy) {
    if (!s.on)
        return;
    if (s.kind != Kind::minimisation) {
        s.kind = Kind::minimisation;
        s.start = s.last_draw = Clock::now();
    }
    s.done = cycle;
    s.maxcyc = maxcyc;
    s.energy = energy;
    if (due(cycle == 1))
        draw(format(" cycle %.0f of %.0f | energy %.4f kcal/mol", cycle, maxcyc, energy));
}

void finish() {
    if (!s.on)
        return;
    if (s.drawn)
        std::fputs("\r\x1b[K", stderr);
    units::set_open_terminal_line(false);
    const double wall = seconds_since(s.start);
    if (s.kind == Kind::dynamics) {
        std::fprintf(stderr, "kestro: %d steps (%.3f ps) in %s wall time, %.1f ns/day\n", s.done,
                     s.done * s.dt, duration_text(wall).c_str(), ns_per_day(s.done * s.dt, wall));
        // A periodic run's pair-list work: how often the list was built and pruned, its first
        // list included.
        if (nblist::list_builds > s.builds)
            std::fprintf(stderr, "kestro: pair list built %lld times, pruned %lld times\n",
                         static_cast<long long>(nblist::list_builds - s.builds),
                         static_cast<long long>(ewald::prune_passes - s.prunes));
    } else if (s.kind == Kind::minimisation) {
        std::fprintf(stderr,
                     "kestro: %d minimisation cycles in %s wall time, energy %.4f kcal/mol\n",
                     s.done, duration_text(wall).c_str(), s.energy);
    }
    std::fflush(stderr);
    s = State{};
}

} // namespace kestro::progress
