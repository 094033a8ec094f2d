#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/run_signals.h"
#include "lib/units.h"

namespace kestro {

namespace {

char first_char(std::string_view code) {
    return code.empty() ? ' ' : code.front();
}

units::Status status_of(int unit, std::string_view status_code) {
    switch (first_char(status_code)) {
    case 'N':
        return units::Status::new_file;
    case 'O':
        return units::Status::old_file;
    case 'R':
        return units::Status::replace;
    case 'U':
        return units::Status::unknown;
    default:
        units::write(6, "(/,2x,a,i4)", {"vxopen: bogus fstat, unit ", unit});
        mexit(6, 1);
    }
}

// The fixed texts where they are the reason; the system's words otherwise (a missing folder,
// no permission, a read-only mount). On unit 6 unless it is the unit that failed, and on
// standard error.
[[noreturn]] void open_failed(int unit, const std::string& file, units::Status status, bool reading,
                              const std::string& why) {
    // Our words where they are the reason; the system's otherwise (a missing folder, no
    // permission, a read-only mount).
    std::string reason;
    std::error_code ec;
    if (const int signal = run_signals::pending(); signal != 0 && why == std::strerror(EINTR)) {
        // Waiting for the reader of a pipe.
        const std::string line = " kestro: run stopped by " + run_signals::signal_name(signal) +
                                 " while waiting for a reader of the pipe \"" +
                                 ffmt::printable(file) + "\"";
        if (unit != 6)
            units::write_line(6, line);
        units::write_line(0, line);
        mexit(6, 128 + signal);
    }
    if (reading && why == std::strerror(ENOENT))
        reason = "is missing or unreadable";
    else if (status == units::Status::new_file && why == std::strerror(EEXIST))
        reason = std::filesystem::is_directory(file, ec) ? "is a folder, not a file"
                                                         : "exists (use -O to overwrite)";
    else
        reason = std::string(reading ? "cannot be read: " : "cannot be written: ") + why;
    // A name with control bytes (read from a damaged option file) is shown escaped.
    const std::string tail = ": File \"" + ffmt::printable(file) + "\" " + reason;
    if (unit != 6) {
        units::write(6, "(/,2x,a,i4,a)", {"Error opening unit ", unit, tail});
        units::close(6);
    }
    units::write(0, "(/,2x,a,i4,a)", {"Error opening unit ", unit, tail});
    mexit(6, 1);
}

} // namespace

void vxopen(int unit, std::string_view name, std::string_view status_code,
            std::string_view form_code, std::string_view access_code) {
    const units::Status status = status_of(unit, status_code);

    units::Form form;
    switch (first_char(form_code)) {
    case 'U':
        form = units::Form::unformatted;
        break;
    case 'F':
        form = units::Form::formatted;
        break;
    default:
        units::write(6, "(/,2x,a,i4)", {"vxopen: bogus fform, unit", unit});
        mexit(6, 1);
    }

    const bool append = first_char(access_code) == 'A';
    const bool reading = first_char(access_code) == 'R';
    const std::string file(trim_right(name));
    std::string why;
    if (!units::open(unit, file, status, form,
                     append ? units::Position::append : units::Position::rewind, &why)) {
        open_failed(unit, file, status, reading, why);
    }
    if (!append)
        units::rewind(unit);
}

void vxhold(int unit, std::string_view name, std::string_view status_code) {
    const units::Status status = status_of(unit, status_code);
    const std::string file(trim_right(name));
    std::string why;
    if (!units::hold(unit, file, status, &why))
        open_failed(unit, file, status, false, why);
}

void vxrelease(int unit) {
    std::string why;
    if (units::release_held(unit, &why))
        return;
    // The unit is still held: its file stays untouched, the reason goes to standard error.
    const std::string file = units::name_of(unit);
    units::close(unit);
    open_failed(unit, file, units::Status::new_file, false, why);
}

void vxflsh(int unit) {
    units::flush(unit);
}

} // namespace kestro
