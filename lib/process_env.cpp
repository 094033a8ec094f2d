/*
 * Each query of process state tries its replaceable source first and falls back on the system when
 * that source is empty. The replacements and the arguments handed over by set_command_line() are
 * plain globals without a lock, so they have to be set before other threads read them. Answers are
 * not cached: the argument list is built afresh at each query, and a replacement takes effect at
 * the next call.
 */
#include "lib/process_env.h"
#include "lib/whole_file.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace kestro::process_env {

namespace {

Sources installed;
std::function<double()> installed_processor_time;
// A flag of its own, so that a handed-over list with no arguments still counts as given; reset()
// leaves it and the list as they are.
bool command_line_given = false;
std::vector<std::string> given_arguments;

std::vector<std::string> process_arguments() {
    if (command_line_given)
        return given_arguments;
    std::string all;
    read_whole_file("/proc/self/cmdline", all);
    std::vector<std::string> args;
    // Each argument ends in a NUL: "prog\0-O\0" gives "prog" up to 4 and "-O" up to 7, and the
    // loop stops at 8. Two NULs in a row keep an empty argument.
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

std::vector<std::string> arguments() {
    return installed.arguments ? installed.arguments() : process_arguments();
}

} // namespace

void install(Sources s) {
    installed = std::move(s);
}

void install_processor_time(std::function<double()> source) {
    installed_processor_time = std::move(source);
}

void reset() {
    installed = Sources{};
    installed_processor_time = nullptr;
}

void set_command_line(int argc, const char* const* argv) {
    command_line_given = true;
    given_arguments.clear();
    for (int i = 0; i < argc; ++i)
        given_arguments.emplace_back(argv[i] ? argv[i] : "");
}

int argument_count() {
    const auto args = arguments();
    return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}

std::string argument(int index) {
    const auto args = arguments();
    if (index < 0 || static_cast<std::size_t>(index) >= args.size())
        return {};
    return args[static_cast<std::size_t>(index)];
}

Local_time now() {
    if (installed.clock)
        return installed.clock();
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const std::time_t t = tv.tv_sec;
    std::tm tm{};
    localtime_r(&t, &tm);
    return Local_time{
        tm.tm_year + 1900,           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
        static_cast<int>(tv.tv_usec)};
}

double processor_time() {
    if (installed_processor_time)
        return installed_processor_time();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string working_directory() {
    if (installed.working_directory)
        return installed.working_directory();
    std::string buf(4096, '\0');
    if (getcwd(buf.data(), buf.size()) == nullptr)
        return {};
    // getcwd succeeded, so a terminator lies in the buffer and find cannot return npos.
    buf.resize(buf.find('\0'));
    return buf;
}

std::optional<std::string> environment(std::string_view name) {
    if (installed.environment)
        return installed.environment(name);
    // getenv needs a terminated string, which a string_view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

} // namespace kestro::process_env
