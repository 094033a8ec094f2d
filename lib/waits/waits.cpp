#include "lib/waits/waits.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestro::waits {
namespace {

bool set_here = false, was_empty = false, active = false;

// The machine as the process starts; read before any thread of the process runs.
bool busy_now() {
    char text[256] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        std::fclose(f);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return machine_busy(text, cores > 0 ? static_cast<int>(cores) : 1);
}

bool unset(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
}

__attribute__((constructor)) void choose_waiting() {
    const char* given = std::getenv("OMP_WAIT_POLICY");
    active = given != nullptr && strcasecmp(given, "active") == 0;
    if (!unset("OMP_WAIT_POLICY") || !unset("GOMP_SPINCOUNT"))
        return;
    was_empty = std::getenv("GOMP_SPINCOUNT") != nullptr;
    const char* spin = busy_now() ? busy_spin_count : spin_count;
    set_here = setenv("GOMP_SPINCOUNT", spin, 1) == 0;
}

} // namespace

bool machine_busy(const char* loadavg, int cores) {
    if (loadavg == nullptr || cores < 1)
        return false;
    // "0.52 0.58 0.59 2/1234 5678": averages over 1, 5 and 15 minutes, runnable/all tasks.
    double one = 0, five = 0, fifteen = 0;
    long runnable = 0, tasks = 0;
    if (std::sscanf(loadavg, "%lf %lf %lf %ld/%ld", &one, &five, &fifteen, &runnable, &tasks) != 5)
        return false;
    const double half = 0.5 * cores;
    // NaN and negative readings compare false: idle.
    return static_cast<double>(runnable - 1) > half || one > half;
}

bool active_policy() {
    return active;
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
