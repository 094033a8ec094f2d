// The memory a job's large arrays need, checked before they are allocated: a job that cannot
// hold them ends with what they need and what the process may have, instead of aborting.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace zarku::zarku_memory_module {

// Ends the job when `bytes` more for `what` do not fit in what the process may still take:
// "<what> needs 1.58 GB of memory; this machine has 4.00 GB (its address-space limit, ulimit
// -v), 3.71 GB of it free". Under an address-space limit the BLAS's work buffers still to be
// reserved count as taken (named after what is free when they do).
void refuse_beyond_memory(std::string_view what, std::uint64_t bytes);
// The bytes refuse_beyond_memory would let an array take now.
std::uint64_t room_for_arrays();
// Memory the job holds only to save work (values it can make again): `release` frees it, and
// refuse_beyond_memory calls it before it refuses an array for want of room. One holder at a
// time; null for none.
void hold_releasable(void (*release)());

// Under an address-space limit (ulimit -v), before the job's first BLAS call and before it
// starts threads: ends the job ("The job ran out of memory: the BLAS's work buffers ...") when
// the work buffers the BLAS still has to reserve for `blas_threads` threads and one caller, and
// the stacks of the threads the job starts beyond the process's (the job runs
// on `job_threads`), do not fit in what the limit leaves. OpenBLAS retries a reservation that
// fails without end, so the job would hang there instead.
void refuse_threads_beyond_memory(int blas_threads, int job_threads);

// The same before `callers` threads call the BLAS at once (each reserves a buffer of its own).
void refuse_blas_callers_beyond_memory(int callers);

// The most threads, from `callers` down to 1, that can call the BLAS at once with the work
// buffers still to be reserved for them fitting in what an address-space limit leaves.
int blas_callers_that_fit(int callers);

// Bytes of the BLAS's work buffers still to be reserved for `callers` threads calling it at
// once beside its worker threads: 0 without an address-space limit, or when they are reserved.
std::uint64_t blas_buffers_to_reserve(int callers);

// Holds the job to `bytes` of memory in all (0: what the machine has), below what the machine
// has: the checks refuse what would take the process past it ("the job's memory budget is 64.0
// MB, 12.1 MB of it free").
void set_memory_budget(std::uint64_t bytes);

// Names what the job is making while alive, for the message of an allocation that fails where
// no check sized it ("... an array of the DFT grid's build could not be allocated").
class Making {
public:
    explicit Making(const char* what);
    ~Making();
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;

private:
    const char* outer_;
    int uncaught_;
};

// What the process may have, for the message of a job that ran out of memory all the same:
// "this machine has 4.00 GB (its address-space limit, ulimit -v)".
std::string memory_there_is();

// Ends the job that ran out of memory where no check sized the allocation: status 1, what the
// process may have, through the engine's one way out.
[[noreturn]] void stop_out_of_memory();

// Runs `body`; an allocation that fails inside ends the job through stop_out_of_memory.
template <class Body> void with_memory_stop(Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        stop_out_of_memory();
    }
}

} // namespace zarku::zarku_memory_module
