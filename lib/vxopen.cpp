#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

char first_char(std::string_view code) {
    return code.empty() ? ' ' : code.front();
}

} // namespace

void vxopen(int unit, std::string_view name, std::string_view status_code,
            std::string_view form_code, std::string_view access_code) {
    units::Status status;
    switch (first_char(status_code)) {
    case 'N':
        status = units::Status::new_file;
        break;
    case 'O':
        status = units::Status::old_file;
        break;
    case 'R':
        status = units::Status::replace;
        break;
    case 'U':
        status = units::Status::unknown;
        break;
    default:
        units::write(6, "(/,2x,a,i4)", {"vxopen: bogus fstat, unit ", unit});
        mexit(6, 1);
    }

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
    std::error_code ec;
    if (!units::open(unit, file, status, form,
                     append ? units::Position::append : units::Position::rewind, &why)) {
        // The fixed texts where they are the reason; the system's words otherwise (a missing
        // folder, no permission, a read-only mount).
        std::string reason;
        if (reading && why == std::strerror(ENOENT))
            reason = std::string(Fixed_text<40>("is missing or unreadable").view());
        else if (status == units::Status::new_file && why == std::strerror(EEXIST))
            reason = std::filesystem::is_directory(file, ec)
                         ? "is a folder, not a file"
                         : std::string(Fixed_text<40>("exists (use -O to overwrite)").view());
        else
            reason = std::string(reading ? "cannot be read: " : "cannot be written: ") + why;
        const std::string tail = ": File \"" + file + "\" " + reason;
        if (unit != 6) {
            units::write(6, "(/,2x,a,i4,a)", {"Error opening unit ", unit, tail});
            units::close(6);
        }
        units::write(0, "(/,2x,a,i4,a)", {"Error opening unit ", unit, tail});
        mexit(6, 1);
    }
    if (!append)
        units::rewind(unit);
}

void vxflsh(int unit) {
    units::flush(unit);
}

} // namespace kestro
