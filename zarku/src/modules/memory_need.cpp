#include "zarku/src/modules/memory_need.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "lib/memory_bounds.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_memory_module {

namespace {

namespace mb = kestro::memory_bounds;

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

} // namespace

std::string memory_there_is() {
    std::string s = "this machine has " + mb::size_text(static_cast<double>(mb::machine_bytes()));
    if (binding_address_limit() != 0)
        s += " (its address-space limit, ulimit -v)";
    return s;
}

void stop_out_of_memory() {
    zarku_exception_module::stop_with_error(
        "The job ran out of memory: an array could not be allocated; " + memory_there_is() +
        ". Choose a smaller molecule or basis, or run where there is more memory.");
}

void refuse_beyond_memory(std::string_view what, std::uint64_t bytes) {
    const std::uint64_t machine = mb::machine_bytes();
    const bool address_space = binding_address_limit() != 0;
    const std::uint64_t room = machine - std::min(machine, held_bytes(address_space));
    if (bytes <= room)
        return;
    std::string m(what);
    m += " needs " + mb::size_text(static_cast<double>(bytes)) + " of memory; " + memory_there_is();
    if (room < machine)
        m += ", " + mb::size_text(static_cast<double>(room)) + " of it free";
    zarku_exception_module::stop_with_error(m + ".");
}

} // namespace zarku::zarku_memory_module
