/*
 * Measures processor time in a tree of named timers and prints it as nested percentages. Control
 * runs up the tree: a start may start the parent, and the matching stop then stops it, by way of
 * started_parent. Reading a running timer folds the time so far into its total, so reports need no
 * stop. Destroying a timer that has a parent leaves owned copies there, which the summary walks
 * beside the live children. Live timers refer to each other by plain address, so a link has to be
 * cleared from both ends.
 */
#include "rism/rism_timer.h"

#include <algorithm>
#include <string>

#include "lib/process_env.h"
#include "lib/units.h"
#include "rism/rism_report.h"

namespace kestro::rism_timer_c {

namespace {

std::string trimmed(const Timer_record& t) {
    return t.name.str();
}

// A reading: a running record takes the time since its last start or reading.
double read(Timer_record& t) {
    if (t.running) {
        const double now = process_env::processor_time();
        t.total_time += now - t.start_time;
        // Moving the start forward keeps an interval from being counted twice: with total 2, start
        // 10 and now 13 the total becomes 5 and the start 13, so a stop at 14 adds 1 and gives 6.
        t.start_time = now;
    }
    return t.total_time;
}

// Appends the child to the parent's list and raises the heights above it; returns the position.
std::int32_t setchild(Rism_timer& parent, Rism_timer& child) {
    parent.children.push_back(&child);
    std::int32_t h = child.height;
    // The climb ends at the first ancestor already taller than the branch. A leaf hung under a
    // childless root makes the root 1; a leaf under that leaf makes them 1 and 2, and a sibling
    // added beside it changes nothing.
    for (Rism_timer* p = &parent; p != nullptr && p->height <= h; p = p->parent) {
        p->height = h + 1;
        h = p->height;
    }
    return static_cast<std::int32_t>(parent.children.size());
}

// Takes the timer out of its parent's list of live children, renumbering those after it.
void detach(Rism_timer& t) {
    if (t.parent == nullptr)
        return;
    auto& list = t.parent->children;
    const auto at = std::find(list.begin(), list.end(), &t);
    if (at != list.end()) {
        const auto next = list.erase(at);
        for (auto it = next; it != list.end(); ++it)
            (*it)->position = static_cast<std::int32_t>(it - list.begin()) + 1;
    }
    t.parent = nullptr;
}

std::unique_ptr<Timer_snapshot> copy_record(const Timer_record& t) {
    auto s = std::make_unique<Timer_snapshot>();
    // Assigning through the base type copies the shared fields alone and leaves both child lists
    // empty for the caller to fill.
    static_cast<Timer_record&>(*s) = t;
    return s;
}

// Snapshots own their children, so a copy has to rebuild the whole tree below it.
std::unique_ptr<Timer_snapshot> clone(const Timer_snapshot& t) {
    auto s = copy_record(t);
    for (const auto& c : t.children)
        s->children.push_back(clone(*c));
    for (const auto& d : t.destroyed_children)
        s->destroyed_children.push_back(clone(*d));
    return s;
}

// A copy of a live timer's subtree as it stands.
std::unique_ptr<Timer_snapshot> copy_subtree(const Rism_timer& t) {
    auto s = copy_record(t);
    for (const Rism_timer* c : t.children)
        s->children.push_back(copy_subtree(*c));
    // The live timer keeps its own snapshots here, so they are cloned, whereas rism_timer_destroy
    // moves those of the timer being destroyed.
    for (const auto& d : t.destroyed_children)
        s->destroyed_children.push_back(clone(*d));
    return s;
}

// Resets a destroyed record: its live children lose their parent, its snapshots go.
void destroy(Rism_timer& t) {
    // The flag is set by rism_timer_destroy, which must first have copied what this reset wipes
    // out.
    if (!t.destroyed)
        rism_report_c::error("TIMER: attempting to destroy active timer: " + trimmed(t));
    // The children live on as roots; without a pointer back to this record they can still be
    // stopped or destroyed after it has gone.
    for (Rism_timer* c : t.children) {
        c->parent = nullptr;
        c->started_parent = false;
    }
    t.children.clear();
    t.destroyed_children.clear();
    t.running = false;
    t.name = Timer_name();
    t.total_time = 0.0;
    t.start_time = 0.0;
    t.height = 0;
    t.parent = nullptr;
}

struct Summary_layout {
    std::string prefix;
    std::string time_gap; // W blanks
    std::int32_t unit;
};

void line(const Summary_layout& s, int level, std::string_view name, double time, double percent) {
    std::string lead = s.prefix;
    lead.append(static_cast<std::size_t>(2 * level), ' ');
    lead.append(Timer_name(name).view());
    lead.append(s.time_gap);
    units::write(s.unit, "(a,f10.3,3x,a,f6.2,a)", {lead, time, "(", percent, "%)"});
    units::flush(s.unit);
}

// The two overloads hide that live timers hold plain pointers and snapshots owning ones, so one
// summary template serves both.
template <class F> void for_each_live(Rism_timer& t, F&& f) {
    for (Rism_timer* c : t.children)
        f(*c);
}
template <class F> void for_each_live(Timer_snapshot& t, F&& f) {
    for (const auto& c : t.children)
        f(*c);
}

// Post-order: the subtree's lines, the "Other" line, then the record's own line.
template <class Node>
void summary(const Summary_layout& s, Node& t, Timer_record* parent, int level) {
    const double total = read(t);
    const double parent_total = parent != nullptr ? read(*parent) : total;
    // Starts as the whole and loses each child's share: a total of 10 with a live child of 6 and a
    // destroyed one of 1 leaves 3, printed as 30%.
    double other = total;
    for_each_live(t, [&](auto& c) {
        other -= read(c);
        summary(s, c, &t, level + 1);
    });
    for (const auto& d : t.destroyed_children) {
        other -= read(*d);
        summary(s, *d, &t, level + 1);
    }
    // A quotient that is not a number compares false, so 0 of 0 prints nothing.
    if (!t.children.empty() && 100.0 * other / total >= 0.01)
        line(s, level + 1, "Other", other, 100.0 * other / total);
    // Shares are of the direct parent, not of the top timer, and a line below 0.01% is left out.
    if (100.0 * total / parent_total >= 0.01)
        line(s, level, t.name.view(), total, 100.0 * total / parent_total);
}

} // namespace

// A timer whose parent went first has had its parent pointer cleared by destroy, so parent and
// child may go out of scope in either order.
Rism_timer::~Rism_timer() {
    if (parent != nullptr || !children.empty() || !destroyed_children.empty())
        rism_timer_destroy(*this);
}

void rism_timer_new(Rism_timer& timer, std::string_view name, Rism_timer* parent) {
    // A record still in a tree leaves it first, so no list keeps its address.
    detach(timer);
    for (Rism_timer* c : timer.children)
        c->parent = nullptr;
    timer.children.clear();
    timer.destroyed_children.clear();
    timer.name = Timer_name(name);
    timer.running = false;
    timer.started_parent = false;
    timer.destroyed = false;
    timer.height = 0;
    timer.total_time = 0.0;
    timer.start_time = 0.0;
    timer.position = 0;
    // Attached only after the reset, since setchild raises the ancestors by this record's height,
    // which must be 0 by then.
    if (parent != nullptr)
        rism_timer_setparent(timer, *parent);
}

// The parent must not be the timer itself or lie below it: the climbs towards the root rely on the
// chain ending at null.
void rism_timer_setparent(Rism_timer& timer, Rism_timer& parent) {
    detach(timer);
    timer.parent = &parent;
    timer.position = setchild(parent, timer);
}

void rism_timer_start(Rism_timer& timer) {
    if (timer.running)
        rism_report_c::error("timer already running. Cannot start: " + trimmed(timer));
    if (Rism_timer* p = timer.parent) {
        if (p->running) {
            for (const Rism_timer* c : p->children) {
                if (c->running)
                    rism_report_c::error("another timer branch (" + trimmed(*c) +
                                         ") already running. Cannot start: " + trimmed(timer) +
                                         ". Common parent: " + trimmed(*p) + ".");
            }
        } else {
            // The parent starts first, so its interval encloses the child's. In a stopped tree,
            // starting a grandchild starts root, child and grandchild in that order, and stopping
            // the grandchild unwinds all three.
            rism_timer_start(*p);
            timer.started_parent = true;
        }
    }
    timer.start_time = process_env::processor_time();
    timer.running = true;
}

void rism_timer_stop(Rism_timer& timer) {
    if (!timer.running)
        rism_report_c::error("timer not running. Cannot stop: " + trimmed(timer));
    for (const Rism_timer* c : timer.children) {
        if (c->running)
            rism_report_c::error("Cannot stop timer '" + trimmed(timer) +
                                 "'. Child still running: " + trimmed(*c));
    }
    // Cleared before the parent is stopped, because the parent's own stop refuses while a child is
    // marked running.
    timer.running = false;
    timer.total_time += process_env::processor_time() - timer.start_time;
    if (timer.started_parent) {
        if (timer.parent != nullptr)
            rism_timer_stop(*timer.parent);
        timer.started_parent = false;
    }
}

double rism_timer_gettotaltime(Rism_timer& timer) {
    return read(timer);
}

std::vector<double> rism_timer_gettime(Rism_timer& timer) {
    std::vector<double> times;
    times.reserve(timer.children.size() + 1);
    double sum = 0.0;
    // Children are read before the timer itself, so its reading is the latest of them. Time of
    // destroyed children stays in the final entry.
    for (Rism_timer* c : timer.children) {
        times.push_back(read(*c));
        sum += times.back();
    }
    times.push_back(read(timer) - sum);
    return times;
}

void rism_timer_summary(Rism_timer& timer, std::optional<std::string_view> prefix,
                        std::optional<std::int32_t> unit, std::int32_t /*comm*/) {
    Summary_layout s;
    s.prefix = std::string(Fixed_text<4>(prefix.value_or("")).trimmed());
    s.time_gap.assign(static_cast<std::size_t>(2 * timer.height), ' ');
    s.unit = unit.value_or(rism_report_c::rism_report_getmunit());
    units::write_line(s.unit, "");
    std::string header = s.prefix + "CPU Timer summary for " + trimmed(timer);
    header.resize(s.time_gap.size() + 32, ' ');
    units::write_line(s.unit, header);
    // Passing the parent makes the top line a share of the parent's time; a root is measured
    // against itself.
    summary(s, timer, timer.parent, 0);
    units::write_line(s.unit, "");
    units::flush(s.unit);
}

void rism_timer_destroy(Rism_timer& timer) {
    timer.destroyed = true;
    // The pointer is saved because detach clears it. A root has nowhere to leave a snapshot, so
    // its times vanish with the reset.
    if (Rism_timer* p = timer.parent) {
        detach(timer);
        // Copies of the live subtree; the snapshots this timer held now belong to its own.
        auto snapshot = copy_record(timer);
        for (const Rism_timer* c : timer.children)
            snapshot->children.push_back(copy_subtree(*c));
        snapshot->destroyed_children = std::move(timer.destroyed_children);
        timer.destroyed_children.clear();
        snapshot->position = static_cast<std::int32_t>(p->destroyed_children.size()) + 1;
        p->destroyed_children.push_back(std::move(snapshot));
    }
    destroy(timer);
}

} // namespace kestro::rism_timer_c
