#include "lib/waits/waits.h"

#include <sched.h>
#include <strings.h>

#include <cstdlib>

namespace kestro::waits {
namespace {

bool set_here = false, was_empty = false, active = false, ours = false;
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
    set_here = setenv("GOMP_SPINCOUNT", spin_count, 1) == 0;
}

} // namespace

bool active_policy() {
    return active;
}

bool chosen_here() {
    return ours;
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
