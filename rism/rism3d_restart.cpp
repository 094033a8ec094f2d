/*
 * Saves and reloads site columns of reals through one Fortran-style unit. The writer puts out a
 * 16-byte header with the two counts and then one record per site; the reader checks the framing
 * and the header before it copies a column. Failures are reported through the error routines of
 * the report module, and the reader closes the unit before reporting a bad record.
 */
#include "rism/rism3d_restart.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/units.h"
#include "rism/rism_report.h"

namespace kestro::rism3d_restart {

namespace {

// Status codes of the messages: end of file before a record, and a record of the wrong length.
constexpr std::int32_t status_end = -1;
constexpr std::int32_t status_length = 1;

// Builds the tail of a message: what = "open" and name = "x" give "on x open".
std::string quoted(std::string_view what, std::string_view name) {
    return "on " + std::string(name) + " " + std::string(what);
}

void open_unit(std::string_view name, units::Status status) {
    if (!units::open(restart_unit, name, status, units::Form::unformatted, units::Position::rewind))
        rism_report_c::error(quoted("open", name));
}

void close_unit(std::string_view name) {
    if (!units::close_checked(restart_unit))
        rism_report_c::error(quoted("close", name));
}

// Copies the bytes because the record buffer need not be aligned for a 64-bit integer. The value
// is taken in the byte order of the host, as the writer stores it.
std::int64_t le64(const std::byte* p) {
    std::int64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

void writerestartfile(std::string_view name, std::span<const double> values, std::int64_t n,
                      std::int32_t nsites) {
    if (n < 0 || nsites < 0 || static_cast<std::int64_t>(values.size()) < n * nsites)
        rism_report_c::error("writeRestartFile: " + std::to_string(values.size()) +
                             " values do not hold " + std::to_string(n) + " points for " +
                             std::to_string(nsites) + " sites");
    // One 4-byte marker describes a record of at most 2^31 - 1 bytes.
    if (n > (INT32_MAX / 8))
        rism_report_c::error("writeRestartFile: " + std::to_string(n) +
                             " points per site do not fit one record");
    // Opened only after the size checks, because replace discards an existing file. The largest n
    // that passes is 268435455, whose record has 2147483640 bytes.
    open_unit(name, units::Status::replace);
    std::byte header[16];
    const std::int64_t counts[2] = {n, nsites};
    std::memcpy(header, counts, 16);
    units::write_record(restart_unit, header);
    for (std::int32_t s = 0; s < nsites; ++s)
        units::write_record(restart_unit,
                            std::as_bytes(values.subspan(static_cast<std::size_t>(n * s),
                                                         static_cast<std::size_t>(n))));
    close_unit(name);
}

void readrestartfile(std::string_view name, std::span<double> values, std::int64_t n,
                     std::int32_t nsites) {
    if (n < 0 || nsites < 0 || static_cast<std::int64_t>(values.size()) < n * nsites)
        rism_report_c::error("readRestartFile: " + std::to_string(values.size()) +
                             " values do not hold " + std::to_string(n) + " points for " +
                             std::to_string(nsites) + " sites");
    // The destination size is checked first, as the copies below go through a raw pointer.
    open_unit(name, units::Status::old_file);
    // The framing is checked before any record is read, so no marker sizes a read unchecked.
    const units::Record_framing framing = units::record_framing(restart_unit);
    std::vector<std::byte> record;
    // The header must be one intact record of exactly 16 bytes, or the two 8-byte reads below
    // would run past the buffer.
    if (framing.intact < 1 || !units::read_record(restart_unit, record) || record.size() != 16) {
        units::close(restart_unit);
        rism_report_c::error(quoted("read", name));
    }
    const std::int64_t saved_n = le64(record.data());
    const std::int64_t saved_s = le64(record.data() + 8);
    // The counts must match exactly: the values are in grid order, so a file for another grid
    // cannot be reused. Nothing has been copied to values yet.
    if (saved_n != n || saved_s != nsites) {
        units::close(restart_unit);
        rism_report_c::error_isisisi_int64(
            "(a, i6, a, i3, a, i6, a, i3)", "readRestartFile:  actual   NumGridPoints = ", n,
            ", NumberSolventAtomTypes = ", nsites, "; saved   NumGridPoints = ", saved_n,
            ", NumberSolventAtomTypes = ", saved_s);
    }
    for (std::int32_t s = 0; s < nsites; ++s) {
        std::int32_t status = 0;
        // The header is record 1, so column s is record s + 2: the first column needs at least 2
        // intact records. Too few give status -1; a failed read or a wrong length gives 1.
        if (framing.intact < 2 + s)
            status = status_end;
        else if (!units::read_record(restart_unit, record) ||
                 static_cast<std::int64_t>(record.size()) != 8 * n)
            status = status_length;
        if (status != 0) {
            units::close(restart_unit);
            rism_report_c::error_i("(a, i4)", "readRestartFile: I / O error:", status);
        }
        // The record is known to have 8 * n bytes here, so the copy fills exactly column s.
        std::memcpy(values.data() + n * s, record.data(), record.size());
    }
    close_unit(name);
}

} // namespace kestro::rism3d_restart
