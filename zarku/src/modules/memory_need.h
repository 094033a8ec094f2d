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
// -v), 3.71 GB of it free".
void refuse_beyond_memory(std::string_view what, std::uint64_t bytes);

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
