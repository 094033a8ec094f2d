#include "lib/waits/waits.h"

#include <sched.h>
#include <strings.h>

#include <unistd.h>

#include <cstdlib>

namespace kestro::waits {
namespace {

bool set_here = false, was_empty = false, active = false, ours = false, for_a_step = false;
int start_cores = 1;

bool unset(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
}

__attribute__((constructor)) void choose_waiting() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        start_cores = CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    const char* given = std::getenv("OMP_WAIT_POLICY");
    active = given != nullptr && strcasecmp(given, "active") == 0;
    if (!unset("OMP_WAIT_POLICY") || !unset("GOMP_SPINCOUNT"))
        return;
    ours = true;
    was_empty = std::getenv("GOMP_SPINCOUNT") != nullptr;
    // A program a run started for one of its steps (it hands its view of the cores on, naming
    // itself): its BLAS and OpenMP threads take turns on the run's cores, where a long spin of
    // the ones waiting takes the time of the ones working.
    if (const char* view = std::getenv("KESTRO_CORE_VIEW")) {
        char* end = nullptr;
        const long parent = std::strtol(view, &end, 10);
        for_a_step = end != view && parent > 0 && parent == static_cast<long>(getppid());
    }
    set_here = setenv("GOMP_SPINCOUNT", for_a_step ? short_spin_text : spin_count, 1) == 0;
}

} // namespace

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
    set_here = false;
    if (was_empty)
        setenv("GOMP_SPINCOUNT", "", 1);
    else
        unsetenv("GOMP_SPINCOUNT");
}

} // namespace kestro::waits
