#include "kestro/core/nmlsrc.h"

#include <string>

#include "kestro/core/option_group.h"
#include "lib/blank.h"
#include "lib/units.h"

namespace kestro {

namespace {

constexpr std::size_t scanned_columns = 80;

// Column c (0-based) of the line as a blank-filled record.
char column(const std::string& line, std::size_t c) {
    return c < line.size() ? line[c] : ' ';
}

// The first non-blank (a space or a tab) of the first 80 columns must be a sign; a sign not
// followed by the name lets the scan go on to a later sign. The name must end by column 81 and be
// followed by what the group reader takes there: a blank, a comma, a '/' or the line's end.
// Callers may pass names blank-padded to a fixed width; the padding is dropped so that it does
// not ask for blanks where a group written on one line has its first key.
bool opens_group(const std::string& line, std::string_view name) {
    for (std::size_t c = 0; c < scanned_columns; ++c) {
        const char ch = column(line, c);
        if (is_blank(ch))
            continue;
        if (ch != '&' && ch != '$')
            return false;
        if (name.size() > 80 - c)
            return false;
        if (option_group::sign_names_group(line, c, name)) {
            const char next = column(line, c + 1 + name.size());
            if (is_blank(next) || next == ',' || next == '/')
                return true;
        }
    }
    return false;
}

} // namespace

void nmlsrc(std::string_view name, int unit, int& found, int max_lines) {
    found = 0;
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (units::is_open(unit)) {
        std::string line;
        for (int n = 0;
             (max_lines == nmlsrc_whole_file || n < max_lines) && units::read_line(unit, line);
             ++n) {
            // CR LF line ends read as LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (opens_group(line, name)) {
                found = 1;
                units::backspace(unit);
                return;
            }
        }
    }
    units::rewind(unit);
}

} // namespace kestro
