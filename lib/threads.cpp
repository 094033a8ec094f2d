#include "lib/threads.h"
#include "lib/waits/waits.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace kestro::threads {
namespace {

struct Cpu_ticks {
    long long free = 0, total = 0;
};

// The per-core lines ("cpuN user nice system idle iowait irq softirq steal ..."), by core.
// Idle and I/O wait are free time; everything else, niced work too, is taken: a core running
// low-priority work still holds up a thread that must meet the others at every barrier.
std::map<int, Cpu_ticks> core_ticks(std::string_view text) {
    std::map<int, Cpu_ticks> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int core = -1;
        fields >> core;
        long long t[8] = {};
        int read = 0;
        bool readable = true;
        std::string word;
        // A field that is not a whole number in range makes the line unreadable: a stream
        // extraction would leave its slot at the type's maximum, and the sums below overflow.
        while (readable && read < 8 && fields >> word) {
            const char* end = word.data() + word.size();
            const auto [stop, err] = std::from_chars(word.data(), end, t[read]);
            readable = err == std::errc{} && stop == end;
            read += readable ? 1 : 0;
        }
        // Idle is the fourth field; a count past 2^53 is not a tick count.
        if (!readable || read < 4 || core < 0 ||
            std::any_of(t, t + read, [](long long v) { return v < 0 || v > 1LL << 53; }))
            continue;
        Cpu_ticks c;
        c.free = t[3] + t[4];
        for (int k = 0; k < read; ++k)
            c.total += t[k];
        out[core] = c;
    }
    return out;
}

std::string read_proc_stat() {
    std::ifstream in("/proc/stat");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cores this process may run on; empty when the run-time cannot say.
std::vector<int> own_cores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cores.push_back(c);
    return cores;
}

// Threads past the cores that other work leaves free share a core with it; every barrier then
// waits for the slowest of them, and libgomp's spinning waits take time from the threads that
// still work. So the default is the count of free cores over a short look at the machine.
int free_cores_now(int most) {
    const std::string before = read_proc_stat();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return free_cores(before, read_proc_stat(), own_cores(), most);
}

// Runs after libgomp's initialiser (a dependency of this library): libgomp has read the policy
// set for it, and the process's environment goes back to the one it was given.
__attribute__((constructor)) void restore_environment() {
    waits::restore_environment();
}

std::atomic<int>& current() {
    static std::atomic<int> n{starting_count(std::getenv("OMP_NUM_THREADS"), omp_get_max_threads(),
                                             free_cores_now, waits_sleep())};
    return n;
}

} // namespace

int free_cores(std::string_view before, std::string_view after, const std::vector<int>& cores,
               int most) {
    most = std::max(most, 1);
    const auto t0 = core_ticks(before), t1 = core_ticks(after);
    double free = 0;
    bool seen = false;
    for (const auto& [core, b] : t0) {
        const auto a = t1.find(core);
        if (a == t1.end() ||
            (!cores.empty() && std::find(cores.begin(), cores.end(), core) == cores.end()))
            continue;
        seen = true;
        const long long total = a->second.total - b.total, idle = a->second.free - b.free;
        // A tickless idle core may have no ticks in the window.
        free += total <= 0 ? 1.0 : std::clamp(static_cast<double>(idle) / total, 0.0, 1.0);
    }
    if (!seen)
        return most;
    // A core more than three quarters free counts as free.
    return std::clamp(static_cast<int>(std::floor(free + 0.25)), 1, most);
}

int starting_count(const char* omp_num_threads, int most, int (*free)(int most), bool waits_sleep) {
    most = std::max(most, 1);
    if (omp_num_threads == nullptr || *omp_num_threads == '\0') {
        if (free == nullptr)
            return most;
        // Threads that sleep while they wait cost a busy core little, and each still gets its
        // share of one; but every barrier waits for the one the machine ran last. On a machine
        // loaded twice over, 4 of 15 threads ran the water box's MD step faster than one, 8 of
        // them slower: a quarter of the cores.
        const int floor = waits_sleep ? (most + 3) / 4 : 1;
        return std::clamp(std::max(free(most), floor), 1, most);
    }
    char* end = nullptr;
    const long n = std::strtol(omp_num_threads, &end, 10);
    // "4,2" (nested counts) keeps its first level; anything unreadable falls back to OpenMP's own.
    if (end == omp_num_threads || n < 1 || n > 1 << 16)
        return most;
    return static_cast<int>(n);
}

// The kernels split their work by the count they ask a region for, so it must be the count the
// run-time gives: one inside a parallel region that cannot nest (a caller's own region), or when
// the run-time may adjust team sizes itself (dynamic teams); never past the thread limit.
int count() {
    const int n = current().load(std::memory_order_relaxed);
    if (n < 2)
        return 1;
    if (omp_get_dynamic() || omp_get_active_level() >= omp_get_max_active_levels())
        return 1;
    const int limit = omp_get_thread_limit() - (omp_get_num_threads() - 1);
    return std::max(1, std::min(n, limit));
}

bool set_count(int n) {
    if (n < 1)
        return false;
    current().store(n, std::memory_order_relaxed);
    return true;
}

int available() {
    return omp_get_num_procs();
}

bool waits_sleep() {
    return !waits::active_policy();
}

} // namespace kestro::threads
