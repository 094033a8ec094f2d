#include "lib/mexit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/run_files.h"
#include "lib/stop_message.h"
#include "lib/units.h"

namespace kestro {
namespace {
int guard_depth = 0;
// The locks taken before each armed guard: a guarded failure gives up only those taken since.
std::vector<std::uint64_t> lock_marks;
std::string guarded_message;
std::vector<std::string> contexts;
} // namespace

Stop_context::Stop_context(std::string text) : depth_(contexts.size()) {
    contexts.push_back(std::move(text));
}
Stop_context::~Stop_context() {
    contexts.resize(depth_);
}
void Stop_context::set(std::string text) {
    contexts[depth_] = std::move(text);
}
std::string_view Stop_context::current() {
    return contexts.empty() ? std::string_view() : std::string_view(contexts.back());
}

std::string take_guarded_stop_message() {
    return std::exchange(guarded_message, std::string());
}

void keep_stop_message(int unit) {
    if (Mexit_guard::armed())
        guarded_message = units::last_message(unit);
}

Mexit_guard::Mexit_guard() {
    ++guard_depth;
    lock_marks.push_back(run_files::lock_mark());
    guarded_message.clear();
}
Mexit_guard::~Mexit_guard() {
    --guard_depth;
    lock_marks.pop_back();
}
const char* Fatal_exit::what() const noexcept {
    return "fatal exit";
}

bool Mexit_guard::armed() {
    return guard_depth > 0;
}

void mexit(int unit, int status) {
    // A run log in a file would leave the terminal silent: its last message goes to standard
    // error too (a guarded caller reports the message itself).
    const bool guarded = Mexit_guard::armed();
    if (unit > 0 && status != 0 && !contexts.empty() && !contexts.back().empty() &&
        units::is_open(unit))
        units::write_line(unit, " (" + contexts.back() + ")");
    if (guarded && unit > 0 && status != 0)
        if (std::string m = units::last_message(unit); !m.empty())
            guarded_message = std::move(m);
    if (unit > 0 && status != 0 && !guarded)
        units::echo_last_message(unit);
    if (unit > 0 && status != 0)
        units::close(unit);
    // A run that ends well before its checks opened the log still leaves it; a failed one leaves
    // the file as it was.
    if (status == 0 && units::is_held(units::run_log)) {
        std::string why;
        if (!units::release_held(units::run_log, &why)) {
            units::write_line(0, " the run log \"" + units::name_of(units::run_log) +
                                     "\" cannot be written: " + why);
            status = 1;
        }
    }
    // Output that could not be written is a failure even when the caller asked for success.
    if (!units::flush_all_checked() && status == 0)
        status = 1;
    // A failing library call drops the locks it took, not those of other work in the process
    // (a trajectory writer still open).
    if (guarded) {
        run_files::release_locks_since(lock_marks.back());
        throw Fatal_exit(status);
    }
    run_files::release_locks();
    std::exit(status);
}

void aass(std::string_view expression, std::string_view file, int line) {
    units::write(6, "(5a,i6,a)",
                 {"ASSERTion '", expression, "' failed in ", file, " at line ", line, "."});
    vxflsh(6);
    mexit(6, 1);
}

} // namespace kestro
