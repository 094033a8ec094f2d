// The tree of named processor-time timers of the 3D-RISM code. Starting a timer starts its stopped
// ancestors; two sibling branches never run at once; stopping a timer that started its parent
// stops the parent too. A destroyed timer leaves in its parent a snapshot: copies of its name and
// times and of its whole subtree, so later summaries still account for it whatever is destroyed
// afterwards, in any order.
//
// Timers are neither copied nor moved (the tree refers to them by address); a timer that goes
// while still in a tree is destroyed as rism_timer_destroy does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::rism_timer_c {

using Timer_name = Fixed_text<32>;

// What live timers and snapshots share.
struct Timer_record {
    Timer_name name;
    bool running = false;
    bool started_parent = false; // this start started the parent, so this stop stops it
    bool destroyed = false;
    std::int32_t height = 0;   // generations of children below; raised on attach, never lowered
    double total_time = 0.0;   // seconds
    double start_time = 0.0;   // processor time at the last start or reading
    std::int32_t position = 0; // index in the parent's list (1-based), 0 for a root
};

// A destroyed timer as its parent keeps it: copies only, owned by the list holding them.
struct Timer_snapshot : Timer_record {
    std::vector<std::unique_ptr<Timer_snapshot>> children; // the live children when destroyed
    std::vector<std::unique_ptr<Timer_snapshot>> destroyed_children;
};

struct Rism_timer : Timer_record {
    Rism_timer() = default;
    Rism_timer(const Rism_timer&) = delete;
    Rism_timer& operator=(const Rism_timer&) = delete;
    ~Rism_timer();

    Rism_timer* parent = nullptr;
    std::vector<Rism_timer*> children; // live children in the order attached
    std::vector<std::unique_ptr<Timer_snapshot>> destroyed_children; // in the order destroyed
};

// Initialises the timer (name cut to 32 characters), attached below `parent` when given.
void rism_timer_new(Rism_timer& timer, std::string_view name, Rism_timer* parent = nullptr);
// Attaches the timer below `parent` (out of any earlier parent's list).
void rism_timer_setparent(Rism_timer& timer, Rism_timer& parent);
void rism_timer_start(Rism_timer& timer);
void rism_timer_stop(Rism_timer& timer);
// Accumulated time, the current run included.
double rism_timer_gettotaltime(Rism_timer& timer);
// The live children's times in list order, then the timer's own time less their sum.
std::vector<double> rism_timer_gettime(Rism_timer& timer);
// Writes the summary of the subtree: the prefix's first four characters lead every line; the unit
// defaults to the message unit of the 3D-RISM report.
void rism_timer_summary(Rism_timer& timer, std::optional<std::string_view> prefix = std::nullopt,
                        std::optional<std::int32_t> unit = std::nullopt, std::int32_t comm = 0);
// Destroys the timer, leaving its snapshot in its parent; the record is blank afterwards and may
// be made again with rism_timer_new.
void rism_timer_destroy(Rism_timer& timer);

} // namespace kestro::rism_timer_c
