/*
 * Reads coordinate text line by line and unformatted records whole, reporting failure by return
 * value. read_values takes its lines through Line_reader::next, so the number and text of the line
 * it stopped on stay in the reader for the caller's message. The two record functions bypass
 * Line_reader and return false when no record can be read.
 */
#include "kestro/input/crd_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/units.h"

namespace kestro::crd_text {

bool Line_reader::next() {
    if (!units::read_line(unit, text))
        return false;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    ++line;
    return true;
}

// A line that ends with the count is treated as blank there: a bare "123456" gives 6.
int count_width(std::string_view line) {
    for (int width = 5; width < 8; ++width)
        if (static_cast<std::size_t>(width) >= line.size() || line[width] == ' ')
            return width;
    return 8;
}

Values_status read_values(Line_reader& reader, std::span<double> values, std::size_t* found) {
    constexpr std::size_t per_line = 6;
    constexpr std::size_t field = 12;
    std::size_t scratch = 0;
    std::size_t& done = found != nullptr ? *found : scratch;
    for (done = 0; done < values.size();) {
        if (!reader.next())
            return Values_status::short_file;
        const std::size_t n = std::min(per_line, values.size() - done);
        // Ten values need 72 characters on the first line and 48 on the second. A second line of
        // 40 adds 3 to the count, but none of its fields is stored in values.
        if (reader.text.size() < n * field) {
            // The fields that are whole on the cut line count as found.
            done += std::min(n, reader.text.size() / field);
            return Values_status::short_file;
        }
        ffmt::Text_line_source src({reader.text}, units::name_of(reader.unit));
        try {
            ffmt::read_reals("(6f12.7)", src, values.subspan(done, n));
        } catch (const ffmt::Read_error&) {
            return Values_status::bad_value;
        }
        done += n;
    }
    return Values_status::ok;
}

bool read_title_record(int unit, std::string& title) {
    std::vector<std::byte> rec;
    if (!units::read_record(unit, rec))
        return false;
    title.assign(reinterpret_cast<const char*>(rec.data()), std::min<std::size_t>(80, rec.size()));
    return true;
}

bool read_real_record(int unit, std::span<double> values) {
    std::vector<std::byte> rec;
    if (!units::read_record(unit, rec) || rec.size() < values.size_bytes())
        return false;
    std::memcpy(values.data(), rec.data(), values.size_bytes());
    return true;
}

} // namespace kestro::crd_text
