// Test support for programs that must end with the process that started them: a bounded wait for
// a condition, and whether a process has ended.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace kestro::testing {

// Polls `done` every 10 ms until it holds, at most ten minutes so that a fault ends the test;
// its last answer.
inline bool wait_until(const std::function<bool()>& done) {
    for (int k = 0; k < 60000 && !done(); ++k)
        ::usleep(10000);
    return done();
}

// Gone, or a zombie that only its new parent's wait clears.
inline bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

} // namespace kestro::testing
