#include "zarku/src/modules/memory_need.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "lib/memory_bounds.h"
#include "lib/mexit.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_threads.h"

namespace zarku::zarku_memory_module {

namespace {

namespace mb = kestro::memory_bounds;

std::uint64_t budget_bytes = 0;
// What is being made, and what was being made when an allocation failed and unwound it.
const char* making = nullptr;
const char* unwound = nullptr;

// Room kept aside for saying that the memory ran out: where an allocation fails with the heap
// full, the message, the report and the release of the locks still allocate a little.
void* spare_room = std::malloc(std::size_t{1} << 20);

std::uint64_t physical_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
               : 0;
}

// The address-space limit when it is what bounds the process, else 0.
std::uint64_t binding_address_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return 0;
    const std::uint64_t limit = r.rlim_cur;
    return limit <= mb::machine_bytes() && limit < physical_bytes() ? limit : 0;
}

// Bytes the process holds now against the bound in force: its address space under an
// address-space limit, else its resident memory.
std::uint64_t held_bytes(bool address_space) {
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident))
        return 0;
    const long page = sysconf(_SC_PAGE_SIZE);
    return (address_space ? size : resident) * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

// OpenBLAS's thread control and build description, when it is the BLAS in use.
extern "C" char* openblas_get_config(void) __attribute__((weak));

// OpenBLAS reserves a work buffer of its BUFFER_SIZE, 32 << 22 bytes on x86-64 (and arm64 and
// power), for each worker thread as the thread starts, and for each thread calling it at once on
// the first call that needs one; the buffers stay reserved for the process's life.
constexpr std::uint64_t blas_buffer_bytes = std::uint64_t{32} << 22;
// A new thread's memory pool (glibc's arena, 64 MB of address space) is not counted: where the
// limit leaves no room for one, glibc serves the thread from the main pool instead.

bool openblas_in_use() {
    return openblas_get_config != nullptr && openblas_get_config() != nullptr;
}

// The address-space limit, 0 without one.
std::uint64_t address_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return 0;
    return r.rlim_cur;
}

// The stack of a new thread: the stack limit, glibc's 32 MB without one.
std::uint64_t thread_stack_bytes() {
    rlimit r{};
    if (getrlimit(RLIMIT_STACK, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur == 0)
        return std::uint64_t{32} << 20;
    return r.rlim_cur;
}

// Work buffers of the BLAS reserved now: private anonymous mappings of their size (buffers
// reserved one after the other lie side by side and show as one mapping).
int mapped_blas_buffers() {
    std::ifstream in("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        unsigned long long first = 0, last = 0;
        char perms[5] = {};
        unsigned long long offset = 0, inode = 0;
        char dev[16] = {};
        int used = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %15s %llu %n", &first, &last, perms,
                        &offset, dev, &inode, &used) < 6)
            continue;
        const bool anonymous =
            inode == 0 &&
            line.find_first_not_of(' ', static_cast<std::size_t>(used)) == std::string::npos;
        if (anonymous && std::string_view(perms) == "rw-p")
            n += static_cast<int>((last - first) / blas_buffer_bytes);
    }
    return n;
}

// Threads of the process now.
int process_threads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Threads:"))
            return std::atoi(line.c_str() + 8);
    return 1;
}

// The BLAS's buffers mapped and the address space held, read so that a buffer mapped meanwhile
// (by a BLAS worker still starting as the program loads) counts on both sides or on neither:
// counted as still to come and as held at once, it would refuse a job that fits.
struct Held_view {
    int mapped = 0;
    std::uint64_t held = 0;
};
Held_view held_view() {
    Held_view v{mapped_blas_buffers(), 0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        v.held = held_bytes(true);
        const int after = mapped_blas_buffers();
        if (after == v.mapped)
            break;
        v.mapped = after;
    }
    return v;
}

// Buffers the BLAS still has to reserve for `workers` worker threads and `callers` calling
// threads, `mapped` being reserved.
int buffers_to_reserve(int workers, int callers, int mapped) {
    return std::max(0, workers + callers - mapped);
}

// The exit of a process whose BLAS worker may never return: OpenBLAS's own shutdown at exit
// waits for each worker, and a worker whose buffer did not fit when it started (as the program
// loaded) retries it without end. What the exit has to do is done by then.
void end_without_blas_shutdown() {
    std::fflush(nullptr);
    std::_Exit(1);
}

// The settings that lower the job's threads: THREADS= and OMP_NUM_THREADS, and the BLAS's own
// variable where one holds its count (THREADS= does not lower that).
std::string fewer_threads() {
    std::string s = "THREADS=, OMP_NUM_THREADS";
    for (const char* name : {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS"})
        if (const char* v = std::getenv(name); v != nullptr && std::atoi(v) > 0)
            return s + "; the BLAS's " + name + "=" + v;
    return s;
}

// Ends the job naming `what` when `bytes` do not fit in what the address-space limit leaves
// beside what `view` holds.
void refuse_beyond_address_limit(const std::string& what, std::uint64_t bytes,
                                 const Held_view& view) {
    const std::uint64_t limit = address_limit();
    const std::uint64_t room = limit - std::min(limit, view.held);
    if (bytes <= room)
        return;
    const int workers = std::max(zarku_threads_module::blas_threads_started(), 1) - 1;
    if (openblas_in_use() && workers > view.mapped && !kestro::Mexit_guard::armed())
        std::atexit(end_without_blas_shutdown);
    const std::string limit_text = mb::size_text(static_cast<double>(limit));
    zarku_exception_module::stop_with_error(
        "The job ran out of memory: " + what + " need " +
        mb::size_text(static_cast<double>(bytes)) + " of memory; " +
        (limit <= mb::machine_bytes()
             ? "this machine has " + limit_text + " (its address-space limit, ulimit -v), "
             : "the address-space limit (ulimit -v) is " + limit_text + ", ") +
        mb::size_text(static_cast<double>(room)) + " of it free. Run the job on fewer threads (" +
        fewer_threads() + ") or where there is more memory.");
}

std::string buffers_text(int buffers) {
    return "the BLAS's work buffers still to be reserved (" + std::to_string(buffers) + " of " +
           mb::size_text(static_cast<double>(blas_buffer_bytes)) + "; ";
}

std::string threads_text(int n) {
    return std::to_string(n) + (n == 1 ? " thread" : " threads");
}

} // namespace

namespace {

std::uint64_t blas_buffers_to_reserve(int callers, int mapped) {
    if (address_limit() == 0 || !openblas_in_use())
        return 0;
    const int workers = std::max(zarku_threads_module::blas_threads_started(), 1) - 1;
    return static_cast<std::uint64_t>(buffers_to_reserve(workers, callers, mapped)) *
           blas_buffer_bytes;
}

} // namespace

std::uint64_t blas_buffers_to_reserve(int callers) {
    return blas_buffers_to_reserve(callers, mapped_blas_buffers());
}

void refuse_threads_beyond_memory(int blas_threads, int job_threads) {
    if (address_limit() == 0)
        return;
    const int started = std::max(zarku_threads_module::blas_threads_started(), 1);
    const int blas = std::max(blas_threads, 1);
    // BLAS workers stay when the count is lowered, and keep their buffers; the ones to start
    // take a stack each.
    const int new_workers = openblas_in_use() ? std::max(0, blas - started) : 0;
    const int workers = openblas_in_use() ? std::max(blas, started) - 1 : 0;
    const Held_view view = held_view();
    const int buffers = openblas_in_use() ? buffers_to_reserve(workers, 1, view.mapped) : 0;
    // The job's own threads beyond the ones the process runs (the BLAS's workers apart) take
    // a stack each.
    const int others = process_threads() - (openblas_in_use() ? started - 1 : 0);
    const int new_threads = std::max(0, std::max(job_threads, 1) - others);
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(buffers) * blas_buffer_bytes +
        static_cast<std::uint64_t>(new_workers + new_threads) * thread_stack_bytes();
    std::string what;
    // Workers the BLAS started as the program loaded stay whatever the card says: the setting
    // that lowers them is the environment's.
    if (buffers > 0)
        what = buffers_text(buffers) + "it takes one for each of its " + threads_text(workers + 1) +
               (started > blas ? ", started as the program loaded: lower OMP_NUM_THREADS or "
                                 "OPENBLAS_NUM_THREADS"
                               : "") +
               ")";
    if (new_workers + new_threads > 0)
        what += (what.empty() ? "" : " and ") + std::string("the stacks of ") +
                std::to_string(new_workers + new_threads) + " more " +
                (new_workers + new_threads == 1 ? "thread" : "threads");
    if (!what.empty())
        refuse_beyond_address_limit(what, bytes, view);
}

int blas_callers_that_fit(int callers) {
    const std::uint64_t limit = address_limit();
    if (callers <= 1 || limit == 0 || !openblas_in_use())
        return std::max(callers, 1);
    const Held_view view = held_view();
    const std::uint64_t room = limit - std::min(limit, view.held);
    for (int c = callers; c > 1; --c)
        if (blas_buffers_to_reserve(c, view.mapped) <= room)
            return c;
    return 1;
}

void refuse_blas_callers_beyond_memory(int callers) {
    const Held_view view = held_view();
    const std::uint64_t bytes = blas_buffers_to_reserve(callers, view.mapped);
    if (bytes == 0)
        return;
    refuse_beyond_address_limit(buffers_text(static_cast<int>(bytes / blas_buffer_bytes)) +
                                    "one for each of " + threads_text(callers) +
                                    " calling it at once)",
                                bytes, view);
}

void set_memory_budget(std::uint64_t bytes) {
    budget_bytes = bytes;
}

Making::Making(const char* what) : outer_(making), uncaught_(std::uncaught_exceptions()) {
    if (making == nullptr)
        unwound = nullptr;
    making = what;
}

Making::~Making() {
    if (std::uncaught_exceptions() > uncaught_ && unwound == nullptr)
        unwound = making;
    making = outer_;
}

std::string memory_there_is() {
    if (budget_bytes != 0 && budget_bytes < mb::machine_bytes())
        return "the job's memory budget is " + mb::size_text(static_cast<double>(budget_bytes));
    std::string s = "this machine has " + mb::size_text(static_cast<double>(mb::machine_bytes()));
    if (binding_address_limit() != 0)
        s += " (its address-space limit, ulimit -v)";
    return s;
}

void stop_out_of_memory() {
    std::free(spare_room);
    spare_room = nullptr;
    const char* what = unwound != nullptr ? unwound : making;
    const std::string array =
        what != nullptr ? "an array of " + std::string(what) : std::string("an array");
    zarku_exception_module::stop_with_error(
        "The job ran out of memory: " + array + " could not be allocated; " + memory_there_is() +
        ". Choose a smaller molecule or basis, or run where there is more memory.");
}

namespace {

void (*releasable)() = nullptr;

// What the job may still take for an array, and the BLAS's buffers still to be reserved that
// were set aside from it.
struct Room {
    std::uint64_t machine = 0, room = 0, blas = 0;
};

Room room_there_is() {
    const bool budgeted = budget_bytes != 0 && budget_bytes < mb::machine_bytes();
    Room r;
    r.machine = budgeted ? budget_bytes : mb::machine_bytes();
    const bool address_space = binding_address_limit() != 0;
    r.room = r.machine - std::min(r.machine, held_bytes(address_space));
    // The BLAS's buffers still to come take their share of the address space first: an array
    // that leaves them no room would have OpenBLAS retry their reservation without end.
    if (const std::uint64_t limit = address_limit(); limit != 0) {
        const Held_view view = held_view();
        r.blas = blas_buffers_to_reserve(1, view.mapped);
        const std::uint64_t left = limit - std::min(limit, view.held);
        r.room = std::min(r.room, left - std::min(left, r.blas));
    }
    return r;
}

} // namespace

std::uint64_t room_for_arrays() {
    return room_there_is().room;
}

void hold_releasable(void (*release)()) {
    releasable = release;
}

void refuse_beyond_memory(std::string_view what, std::uint64_t bytes) {
    Room r = room_there_is();
    if (bytes > r.room && releasable != nullptr) {
        // What is held only to save work goes first.
        void (*const release)() = releasable;
        releasable = nullptr;
        release();
        r = room_there_is();
    }
    const std::uint64_t machine = r.machine, room = r.room, blas = r.blas;
    if (bytes <= room)
        return;
    std::string m(what);
    m += " needs " + mb::size_text(static_cast<double>(bytes)) + " of memory; " + memory_there_is();
    if (room < machine)
        m += ", " + mb::size_text(static_cast<double>(room)) + " of it free";
    if (blas != 0)
        m += " beside the BLAS's work buffers still to be reserved (" +
             mb::size_text(static_cast<double>(blas)) + ")";
    zarku_exception_module::stop_with_error(m + ".");
}

} // namespace zarku::zarku_memory_module
