/*
 * Opens one sectioned file on its own unit and reads typed values from it. The locator positions
 * the unit and leaves the section's format in format_, which every reader then applies, so a
 * successful locate must come directly before each read. Most readers pass a small lambda to one
 * shared template that picks the line source and turns read exceptions into a message. Failures
 * after opening go through one exit that closes the unit before reporting.
 */
#include "rism/rism_section_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/section_data.h"
#include "lib/unit_lines.h"
#include "lib/units.h"
#include "rism/rism_parm.h"
#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism_parm {

Section_file::Section_file(std::string_view kind, std::string_view filename, int err_unit)
    : unit_(rism_util::freeunit()), err_unit_(err_unit) {
    const std::string name(trim_right(filename));
    // Only the first 80 characters of the name go into this prefix, while the open failure below
    // quotes it in full.
    prefix_ = std::string(kind) + " " + name.substr(0, 80) + ": ";
    std::string why;
    if (!units::open(unit_, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &why))
        rism_report_c::error(std::string(kind) + " " + name + ": cannot be opened: " + why);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(name, ec);
    // When the size can't be obtained the limit becomes 0, so check_count then refuses every
    // positive count.
    bytes_ = ec ? 0 : static_cast<std::int64_t>(bytes);
    rism_parm_nxtsec_init();
}

Section_file::~Section_file() {
    // fail() has already closed the unit if its error left by an exception, hence the test.
    if (units::is_open(unit_))
        units::close(unit_);
}

void Section_file::fail(const std::string& what) const {
    // Closing comes first because the error call does not return.
    units::close(unit_);
    rism_report_c::error(prefix_ + what);
}

bool Section_file::locate(std::string_view flag, std::string_view fallback, bool optional,
                          float* version) {
    int status = 0;
    rism_parm_nxtsec(unit_, err_unit_, optional ? 1 : 0, fallback, flag, format_, status, version);
    if (status == -1)
        fail("missing %VERSION line");
    return status == 0;
}

template <class F>
void Section_file::read(std::string_view flag, std::int64_t count, F&& body,
                        std::int32_t per_record) {
    try {
        // A negative count selects a plain line source with no count check; zero still takes the
        // counted path.
        if (count < 0) {
            Unit_line_source src(unit_);
            body(src);
        } else {
            Section_source src(unit_, format_.trimmed(), flag, count, {}, per_record);
            src.run(body);
        }
    } catch (const ffmt::Read_error& e) {
        const std::string what = e.what();
        // Keeps the flag from being named twice: for flag MTV, text starting "Section MTV " passes
        // unchanged, while other text gains "section MTV: " in front.
        const bool named = what.rfind("Section " + std::string(flag) + " ", 0) == 0;
        fail(named ? what : "section " + std::string(flag) + ": " + what);
    } catch (const std::invalid_argument& e) {
        fail("section " + std::string(flag) + ": " + e.what());
    }
}

void Section_file::reals(std::string_view flag, std::span<double> values) {
    read(flag, std::ssize(values),
         [&](ffmt::Line_source& src) { ffmt::read_reals(format_.trimmed(), src, values); });
    check_finite(flag, values);
}

void Section_file::real_records(std::string_view flag, std::int32_t per_line,
                                std::span<double> values) {
    // per_line must be positive and divide the size of values: 6 values at 3 per line are read as
    // subspans starting at 0 and 3.
    const auto n = static_cast<std::size_t>(per_line);
    read(
        flag, std::ssize(values),
        [&](ffmt::Line_source& src) {
            for (std::size_t at = 0; at < values.size(); at += n)
                ffmt::read_reals(format_.trimmed(), src, values.subspan(at, n));
        },
        per_line);
    check_finite(flag, values);
}

Section_file::Shape Section_file::shape(std::string_view flag) {
    Section_source src(unit_, format_.trimmed(), flag, -1);
    src.finish();
    // Without a tally the result is a Shape of zeros.
    if (!src.tally())
        return {};
    return {src.tally()->values(), std::max(src.tally()->first_line_values(), 0)};
}

void Section_file::check_finite(std::string_view flag, std::span<const double> values) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Catches NaN and both infinities, stopping at the first; the position reported counts
        // from 1.
        if (!std::isfinite(values[i]))
            fail("section " + std::string(flag) + ": value " + std::to_string(i + 1) +
                 " is not a finite number");
    }
}

void Section_file::ints(std::string_view flag, std::span<std::int32_t> values) {
    read(flag, std::ssize(values),
         [&](ffmt::Line_source& src) { read_held_ints(format_.trimmed(), src, flag, values, 0); });
}

void Section_file::leading_ints(std::string_view flag, std::span<std::int32_t> values) {
    // The -1 turns off the count check, so values beyond the span are no error.
    read(flag, -1, [&](ffmt::Line_source& src) {
        ffmt::read_ints(format_.trimmed(), src, std::span<int>(values.data(), values.size()));
    });
}

void Section_file::words(std::string_view flag, safemem::Tracked_text<1>& names) {
    std::vector<Fixed_text<4>> w(static_cast<std::size_t>(names.size()));
    read(flag, std::ssize(w), [&](ffmt::Line_source& src) {
        read_names(format_.trimmed(), src, flag, std::span<Fixed_text<4>>(w));
    });
    // The buffer counts from 0 and names from 1, so w[0] lands in names(1); each name must have
    // room for 4 characters.
    for (std::size_t i = 0; i < w.size(); ++i)
        std::copy_n(w[i].data(), 4, names(static_cast<std::int64_t>(i + 1)).begin());
}

void Section_file::check_count(std::string_view what, std::int64_t count) const {
    // An upper bound only: with a 500-byte file, 500 passes and 501 ends the run.
    if (count > bytes_)
        fail(std::string(what) + " of " + std::to_string(count) +
             " is more than the file can hold");
}

} // namespace kestro::rism_parm
