// What a run reads of its process and machine: the command-line arguments, the local clock, the
// working directory, environment variables and the processor time used so far. The run-log head,
// the command-line reader and the 3D-RISM timers go through here, so tests can pin the values
// with a replacement; by default the values are the process's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/export.h"

namespace kestro::process_env {

struct Local_time {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int microsecond = 0; // 0..999999
};

// A replacement for any of the sources; an empty function keeps the process's own source.
struct Sources {
    std::function<std::vector<std::string>()> arguments; // argument 0 is the program path
    std::function<Local_time()> clock;
    std::function<std::string()> working_directory;
    std::function<std::optional<std::string>(std::string_view)> environment;
};

// Replaces the sources until reset() (or the next install()).
KESTRO_EXPORT void install(Sources s);
// Replaces the processor-time source (seconds) until reset() or an empty function; kept apart
// from Sources so that the callers listing its members in order stay as they are.
KESTRO_EXPORT void install_processor_time(std::function<double()> source);
KESTRO_EXPORT void reset();

// Hands the arguments of main over; without it they are read from /proc/self/cmdline.
KESTRO_EXPORT void set_command_line(int argc, const char* const* argv);

// The arguments after the program path.
KESTRO_EXPORT int argument_count();
// Argument `index` (0 is the program path); "" beyond the last one.
KESTRO_EXPORT std::string argument(int index);
KESTRO_EXPORT Local_time now();
// Processor time of the process in seconds, monotone within the process.
KESTRO_EXPORT double processor_time();
KESTRO_EXPORT std::string working_directory();
// The variable's value; nullopt when it is unset.
KESTRO_EXPORT std::optional<std::string> environment(std::string_view name);

} // namespace kestro::process_env
