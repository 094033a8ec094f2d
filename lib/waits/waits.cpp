/*
 * Decides once, as the library loads, which GOMP_SPINCOUNT the process gets, and keeps the outcome
 * in file-level variables that the small query functions return. view_setting writes the view a
 * parent hands on and read_view_setting checks it; both spell the core list through list_text, so
 * equal lists give equal text. restore_environment later undoes the setting from the recorded
 * flags.
 */
#include "lib/waits/waits.h"

#include <sched.h>
#include <strings.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kestro::waits {
namespace {

// ours records that the choice was left to this code, set_here that setenv succeeded and has not
// been undone yet.
bool set_here = false, was_empty = false, active = false, ours = false, for_a_step = false;
int start_cores = 1;
// Its initialisers are constants, so it is ready before choose_waiting runs; a member needing
// run-time construction could be initialised afterwards and wipe the view.
Parent_view from_parent;

// "0-2,5" for 0, 1, 2, 5.
std::string list_text(const std::vector<int>& cores) {
    std::string s;
    // Each pass takes one run of consecutive cores, from index k to e: for 0, 1, 2, 5 the first
    // has k=0, e=2, the second k=e=3. The list must be ascending for runs to be found.
    for (std::size_t k = 0; k < cores.size();) {
        std::size_t e = k;
        while (e + 1 < cores.size() && cores[e + 1] == cores[e] + 1)
            ++e;
        s += (s.empty() ? "" : ",") + std::to_string(cores[k]);
        if (e > k)
            s += "-" + std::to_string(cores[e]);
        k = e + 1;
    }
    return s;
}

bool unset(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
}

__attribute__((constructor)) void choose_waiting() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        start_cores = CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    // A program a run started for one of its steps, on the run's own cores (it hands its view of
    // them on, naming itself): its BLAS and OpenMP threads take turns on the run's cores, where a
    // long spin of the ones waiting takes the time of the ones working.
    const char* view = std::getenv(view_variable);
    const bool handed = view != nullptr && read_view_setting(view, static_cast<long>(getppid()),
                                                             affinity_cores(), from_parent);
    if (!handed)
        from_parent = {};
    const char* given = std::getenv("OMP_WAIT_POLICY");
    active = given != nullptr && strcasecmp(given, "active") == 0;
    // The view and the active flag are read before this return, so they hold even when the caller
    // chose the waits.
    if (!unset("OMP_WAIT_POLICY") || !unset("GOMP_SPINCOUNT"))
        return;
    ours = true;
    // Past the test above, a variable that exists can only be empty. This must be noted before
    // setenv overwrites it.
    was_empty = std::getenv("GOMP_SPINCOUNT") != nullptr;
    for_a_step = handed;
    set_here = setenv("GOMP_SPINCOUNT", for_a_step ? short_spin_text : spin_count, 1) == 0;
}

} // namespace

std::vector<int> affinity_cores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure the list stays empty, and read_view_setting then refuses every view, since it
    // needs at least one core.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cores.push_back(c);
    return cores;
}

std::string view_setting(long pid, int cores, double free, const std::vector<int>& list) {
    char text[96];
    // Process 812 with 2.5 of cores 0 to 3 free gives "812 4 2.500 0-3".
    std::snprintf(text, sizeof text, "%ld %d %.3f ", pid, cores, free);
    return text + list_text(list);
}

bool read_view_setting(std::string_view text, long parent, const std::vector<int>& cores,
                       Parent_view& out) {
    std::istringstream in{std::string(text)};
    std::string pid_word, cores_word, free_word, list_word, extra;
    if (!(in >> pid_word >> cores_word >> free_word >> list_word) || (in >> extra))
        return false;
    long long pid = 0, n = 0;
    double free = 0;
    // The number must fill its word: "4x" is refused, not read as 4.
    const auto whole = [](const std::string& w, long long& v) {
        const auto [stop, err] = std::from_chars(w.data(), w.data() + w.size(), v);
        return err == std::errc{} && stop == w.data() + w.size();
    };
    const auto [stop, err] =
        std::from_chars(free_word.data(), free_word.data() + free_word.size(), free);
    if (!whole(pid_word, pid) || !whole(cores_word, n) || err != std::errc{} ||
        stop != free_word.data() + free_word.size())
        return false;
    // The parent's cores must be the child's own, not just as many: on other cores the child
    // takes its own look.
    if (pid != parent || parent < 1 || n < 1 || n != static_cast<long long>(cores.size()) ||
        list_word != list_text(cores) || !std::isfinite(free) || free < 0 ||
        free > static_cast<double>(n))
        return false;
    // Written only after every check has passed, so a refused setting leaves the caller's view
    // unchanged.
    out.cores = static_cast<int>(n);
    out.free = free;
    return true;
}

Parent_view parent_view() {
    return from_parent;
}

bool active_policy() {
    return active;
}

bool chosen_here() {
    return ours;
}

bool started_for_a_step() {
    return for_a_step;
}

int cores_at_start() {
    return start_cores;
}

void restore_environment() {
    if (!set_here)
        return;
    // Cleared first, so a second call leaves alone whatever the host has set since.
    set_here = false;
    if (was_empty)
        setenv("GOMP_SPINCOUNT", "", 1);
    else
        unsetenv("GOMP_SPINCOUNT");
}

} // namespace kestro::waits
