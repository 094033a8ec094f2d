#include "lib/run_signals.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace kestro::run_signals {
namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT};

// Written by the handler on whichever thread takes the signal, read by the loop.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction saved[std::size(stop_signals)];

extern "C" void on_stop_signal(int sig) {
    caught.store(sig, std::memory_order_relaxed);
    // The next one is not waited for: someone who sends it twice means it.
    std::signal(sig, SIG_DFL);
}

} // namespace

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

Stop_on_signals::Stop_on_signals() {
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    // Interrupted reads and writes go on: the loop decides when to stop.
    act.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < std::size(stop_signals); ++k)
        sigaction(stop_signals[k], &act, &saved[k]);
}

Stop_on_signals::~Stop_on_signals() {
    for (std::size_t k = 0; k < std::size(stop_signals); ++k)
        sigaction(stop_signals[k], &saved[k], nullptr);
}

int pending() {
    return caught.load(std::memory_order_relaxed);
}

void clear() {
    caught.store(0, std::memory_order_relaxed);
}

std::string signal_name(int sig) {
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal " + std::to_string(sig);
    }
}

} // namespace kestro::run_signals
