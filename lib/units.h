// The unit table: every file the engine reads or writes is a numbered unit. Unit 0 is standard
// error, 5 standard input, 6 the run log (standard output until bound to a file, and again when
// bound to the name "stdout"); other units are bound by open()/vxopen().
//
// Formatted units hold text records (lines). Unformatted units hold sequential records framed
// by 4-byte length markers before and after each record. Binary stream units are plain bytes.
#pragma once

#include "lib/export.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ffmt.h"

namespace kestro::units {

// The run log: every report and message of the engines goes to this unit.
inline constexpr int run_log = 6;

enum class Status { old_file, new_file, replace, unknown, scratch };
enum class Form { formatted, unformatted, stream };
enum class Position { rewind, append };

// Binds `unit` to `path`. Status::scratch binds a nameless temporary file (path ignored) that is
// deleted when the unit closes. Unit 6 bound to "stdout" is standard output. Returns false (with a
// reason in *error when given) when the file cannot be opened; never ends the process. Opening an
// open unit closes it first.
KESTRO_EXPORT bool open(int unit, std::string_view path, Status status, Form form,
                        Position position, std::string* error = nullptr);
// A formatted unit whose file must not be touched before the run's checks pass: the unit takes
// its records in memory (as a file unit: its last message, rewind, backspace) and `path` is left
// as it is. release_held opens `path` with `status`, writes there what the unit holds and binds
// the unit to it; false with the reason in *error when the file cannot be opened (the unit stays
// held). Releasing a unit that is not held does nothing. Closing a held unit writes nothing.
KESTRO_EXPORT bool hold(int unit, std::string_view path, Status status,
                        std::string* error = nullptr);
KESTRO_EXPORT bool is_held(int unit);
KESTRO_EXPORT bool release_held(int unit, std::string* error = nullptr);
KESTRO_EXPORT void close(int unit);
// close that tells whether the unit's buffered output reached the file, and why not in *why.
KESTRO_EXPORT bool close_checked(int unit, std::string* why = nullptr);
KESTRO_EXPORT bool is_open(int unit);
// First unit number >= `from` that is not bound.
KESTRO_EXPORT int first_free_unit(int from = 10);
// The unit bound to `path` (as given at open), or -1.
KESTRO_EXPORT int unit_by_name(std::string_view path);
KESTRO_EXPORT std::string name_of(int unit);

KESTRO_EXPORT void flush(int unit);
// flush, then fsync of the unit's file: its output survives a crash of the machine. Nothing for
// a unit that is not open or not a file of its own (standard output, a pipe).
KESTRO_EXPORT void sync(int unit);
KESTRO_EXPORT void flush_all();
// flush_all that reports: false (after a message on standard error) when some unit's buffered
// output could not be written. The exit paths use it so a lost run log never ends with status 0.
KESTRO_EXPORT bool flush_all_checked();

// One unit, one role: the first claim binds `role` to `unit`; a claim by a different role ends
// the run (message on unit 6, mexit). Claiming again with the same role is allowed. close() and
// release() free the unit for other roles.
KESTRO_EXPORT void claim(int unit, std::string_view role);
KESTRO_EXPORT void release(int unit);
// The role holding `unit`, or "" when none.
KESTRO_EXPORT std::string role_of(int unit);

// Whether a line without its end stands on the terminal of standard error (a progress line drawn
// in place): while it does, the next record written to standard error, or to standard output
// on a terminal, first ends that line, so a message never starts in the middle of it.
KESTRO_EXPORT void set_open_terminal_line(bool open);

// Formatted output: one record, or the records a Fortran format produces.
KESTRO_EXPORT void write_line(int unit, std::string_view record);
KESTRO_EXPORT void write(int unit, std::string_view fmt, std::initializer_list<ffmt::Arg> args);
KESTRO_EXPORT void write(int unit, std::string_view fmt, std::span<const ffmt::Arg> args);
// As write, with numbers too wide for their fields written in full (ffmt::format_fitted).
KESTRO_EXPORT void write_fitted(int unit, std::string_view fmt,
                                std::initializer_list<ffmt::Arg> args);
KESTRO_EXPORT void write_fitted(int unit, std::string_view fmt, std::span<const ffmt::Arg> args);
KESTRO_EXPORT void write_list(int unit, std::initializer_list<ffmt::Arg> args);
// Characters onto a formatted unit exactly as given: no record end is added, so text written in
// pieces and the unit's own records interleave in the order of writing.
KESTRO_EXPORT void write_text(int unit, std::string_view text);
// The message a fatal exit repeats on standard error: normally the last paragraph written to a
// unit bound to a file (its latest non-blank lines after a blank one or a read from any unit, at
// most eight). begin_message makes every line from here part of it, blank lines included, until
// the next read or end_message (for a list of refusals written one paragraph each).
KESTRO_EXPORT void begin_message(int unit);
KESTRO_EXPORT void end_message(int unit);
// Writes the unit's message to standard error and forgets it; nothing when the unit is not a
// file or standard error was written after the message, and not again when the unit's file is
// standard error's (the same terminal or file). Returns whether the message was shown.
KESTRO_EXPORT bool echo_last_message(int unit);
// Builds the unit table now. Its exit flush is registered when it is built, so whatever is
// constructed after this call is destroyed (and may still write) before that flush runs.
KESTRO_EXPORT void build_table();

// Formatted input: the next record without its line end (LF or CRLF); false at end of file.
KESTRO_EXPORT bool read_line(int unit, std::string& line);

// Unformatted sequential records.
KESTRO_EXPORT void write_record(int unit, std::span<const std::byte> bytes);
KESTRO_EXPORT bool read_record(int unit, std::vector<std::byte>& bytes);

// The record framing of an unformatted unit's file, checked from its start without ending the
// run and without moving the unit: how many records are framed soundly, and whether something
// unreadable follows them (a truncated or too large length marker, a record past the end of the
// file, a trailer that differs). A unit that cannot seek is not checked: every record counts as
// intact.
struct Record_framing {
    long long intact = 0;
    bool damaged = false;
};
KESTRO_EXPORT Record_framing record_framing(int unit);

// Binary stream units: plain bytes, no record framing. read_bytes fills all of `bytes` or
// returns false (end of file before the last byte).
KESTRO_EXPORT void write_bytes(int unit, std::span<const std::byte> bytes);
KESTRO_EXPORT bool read_bytes(int unit, std::span<std::byte> bytes);

KESTRO_EXPORT void rewind(int unit);
// Steps back over the last record read or written (formatted and unformatted units; repeated
// calls step back further). Rewind and backspace of a unit that is not open do nothing.
KESTRO_EXPORT void backspace(int unit);

} // namespace kestro::units

namespace kestro {

// Opens a numbered unit with one-letter status (N, O, R, U), form (U, F) and access (A, R, W)
// codes; ends the run with the fixed message through mexit when the codes are wrong or the open
// fails.
KESTRO_EXPORT void vxopen(int unit, std::string_view name, std::string_view status_code,
                          std::string_view form_code, std::string_view access_code);

// vxopen's status codes and stops for a unit held in memory (units::hold) until vxrelease opens
// its file: a run log that must leave its file alone when the run is refused before it starts.
KESTRO_EXPORT void vxhold(int unit, std::string_view name, std::string_view status_code);
KESTRO_EXPORT void vxrelease(int unit);

// Flushes a unit's buffered output.
KESTRO_EXPORT void vxflsh(int unit);

} // namespace kestro
