// The numbered timer table: labels and the tree of timed phases (whole run, set-up, MD loop,
// force evaluation, force terms and their sub-steps). Timing itself is switched off: the
// start/stop calls keep their signatures so every phase stays bracketed, and do nothing.
#pragma once

#include <array>
#include <string_view>

#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro {

inline constexpr int MAXTIME = 200;
inline constexpr int T_MAXTREE = 10;

using Timer_label = Fixed_text<20>;

// Timer i lives at index i-1 of every array (use a View1 for 1-based access).
struct Time_ptr_rec {
    std::array<int, MAXTIME> parent{}; // -1 a root, 0 a free slot
    std::array<int, MAXTIME> first_child{};
    std::array<int, MAXTIME> next_sibling{};
    std::array<int, MAXTIME> level{}; // 1 for a root
    std::array<int, MAXTIME> in_use{};
    std::array<int, MAXTIME> post_next{}; // 0 for the root, which ends the walk
    std::array<int, MAXTIME> post_prev{}; // 0 for the first timer of the walk
};

struct Time_val_rec {
    std::array<std::array<double, 3>, MAXTIME> acc{};
};

struct Timeglob_rec {
    int ntree = 0;
    std::array<int, T_MAXTREE> tree_first{}; // first timer of each tree's post-order walk
    std::array<int, T_MAXTREE> tree_root{};
};

extern std::array<Timer_label, MAXTIME> time_lab;
extern Time_ptr_rec time_ptr;
extern Time_val_rec time_val;
extern Timeglob_rec timeglob;

// Clears the tables and builds the whole timer tree.
KESTRO_EXPORT void init_timers();
// Adds the engine's timers in table order.
void fill_timer_array();
// Adds one timer under `parent` (-1: a new root); ends the run on a bad number or parent.
void add_timer(int number, int parent, std::string_view name);
// One level-assignment pass; done = 1 when every timer in use has a level.
void get_level(int& done);
// Post-order links and the tree record from the parent, child and sibling links.
void build_lists();

// Timing is off: these take their arguments and return.
inline void timer_start(int /*number*/) {}
inline void timer_stop(int /*number*/) {}
inline void timer_stop_start(int /*stop_number*/, int /*start_number*/) {}
inline void finish_timers(int /*arg*/) {}

} // namespace kestro
