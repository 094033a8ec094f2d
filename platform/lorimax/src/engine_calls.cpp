/*
 * Runs a callback under a process-wide lock and a fatal-exit guard, giving it a unit opened on a
 * scratch file. On failure the file's text and any exception text become one error line; on
 * success the text is dropped. The file is removed either way.
 */
#include "engine_calls.h"

#include "lib/mexit.h"
#include "lib/units.h"
#include "messages.h"

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace lorimax {

namespace {
std::mutex engine_lock; // the unit table and the mask language's state are process-wide

// The messages left in the file, joined into one line.
std::string collect(const std::string& path) {
    std::ifstream in(path);
    std::string line, all;
    while (std::getline(in, line)) {
        // Trailing blanks are cut and blank lines skipped, so the joined text has no gaps from
        // padding.
        const auto end = line.find_last_not_of(' ');
        if (end == std::string::npos)
            continue;
        if (!all.empty())
            all += ' ';
        all += line.substr(0, end + 1);
    }
    return all;
}
} // namespace

int run_engine_call(const std::string& context, const std::function<void(int message_unit)>& work) {
    // Held until return, and not recursive: the work must not call this function again.
    std::lock_guard<std::mutex> hold(engine_lock);
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/lorimax_XXXXXX";
    // mkstemp writes the chosen name into path and creates the file; the descriptor is closed
    // because the unit opens it by name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return refuse(context + ": no scratch file for messages could be made.");
    ::close(fd);
    const int unit = kestro::units::first_free_unit(90);
    std::string why;
    if (!kestro::units::open(unit, path, kestro::units::Status::replace,
                             kestro::units::Form::formatted, kestro::units::Position::rewind,
                             &why)) {
        ::unlink(path.c_str());
        return refuse(context + ": " + why);
    }
    int status = 0;
    std::string thrown;
    try {
        kestro::Mexit_guard guard;
        work(unit);
    } catch (const kestro::Fatal_exit&) {
        status = 1;
    } catch (const std::exception& e) {
        status = 1;
        thrown = e.what();
    }
    // The work may have closed the unit itself. It has to be closed before the file is read back.
    if (kestro::units::is_open(unit))
        kestro::units::close(unit);
    std::string messages = collect(path);
    ::unlink(path.c_str());
    if (status == 0)
        return 0;
    if (!thrown.empty())
        messages = messages.empty() ? thrown : messages + " " + thrown;
    return refuse(messages.empty() ? context : context + ": " + messages);
}

} // namespace lorimax
