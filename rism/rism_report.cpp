/*
 * Sends text records to numbered units over three channels, message, warning and error, and
 * through writers that take the unit from the caller. The typed functions are thin: they pass
 * their values to a template, and record builds one argument list and hands it to units::write
 * with the caller's format. The unit numbers and the stop-on-warning flag are shared state read at
 * the time of a call, so they must be set before the first report they should govern. Errors end
 * the run with status 1; warnings do so only when the flag is set.
 */
#include "rism/rism_report.h"

#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/run_signals.h"
#include "lib/units.h"

namespace kestro::rism_report_c {

namespace {

// Messages and warnings start out on unit 6 and errors on unit 0, so errors are kept apart until a
// setter changes that.
std::int32_t munit = 6;
std::int32_t wunit = 6;
std::int32_t eunit = 0;
bool stoponwarn = false;
std::int32_t mpicomm = 0;

constexpr std::string_view plain_format = "(a)";
constexpr std::string_view warning_prefix = "WARNING> ";
constexpr std::string_view error_prefix = "ERROR> ";

// These overloads turn a single value into one format item, or a span into one item per element.
// An overload for a new type must stand above record: the call there is resolved from the names
// declared before it, and the standard types used here do not bring this namespace into the
// lookup.
void append(std::vector<ffmt::Arg>& out, std::int32_t v) {
    out.emplace_back(v);
}
void append(std::vector<ffmt::Arg>& out, std::int64_t v) {
    out.emplace_back(static_cast<long long>(v));
}
void append(std::vector<ffmt::Arg>& out, double v) {
    out.emplace_back(v);
}
// Without this overload a bool would be promoted to an integer and printed as one. It would also
// catch a bare string literal, since pointer to bool ranks above the conversion to string_view, so
// strings must reach record as string_view.
void append(std::vector<ffmt::Arg>& out, bool v) {
    out.emplace_back(v);
}
void append(std::vector<ffmt::Arg>& out, std::string_view v) {
    out.emplace_back(v);
}
void append(std::vector<ffmt::Arg>& out, Ints v) {
    // An empty span adds nothing, and the values after it move up to the next descriptor of the
    // format.
    for (const std::int32_t x : v)
        out.emplace_back(x);
}
void append(std::vector<ffmt::Arg>& out, Reals v) {
    for (const double x : v)
        out.emplace_back(x);
}

// One record: the text, then the values in order (arrays element by element).
template <class... V>
void record(std::int32_t unit, std::string_view fmt, std::string_view text, const V&... values) {
    std::vector<ffmt::Arg> args;
    args.reserve(1 + sizeof...(values));
    args.emplace_back(text);
    (append(args, values), ...);
    units::write(unit, fmt, std::span<const ffmt::Arg>(args));
}

template <class... V>
void warning(std::string_view fmt, std::string_view text, const V&... values) {
    // The prefix is joined to the text instead of being an item of its own, so the caller's format
    // needs no extra descriptor: "(a,i4)" still sees one string and one integer.
    const std::string line = std::string(warning_prefix).append(text);
    record(wunit, fmt, line, values...);
    // The warning is written before the run ends, so the log shows what stopped it; status 1
    // matches that of an error.
    if (stoponwarn)
        mexit(wunit, 1);
}

template <class... V>
[[noreturn]] void fatal(std::string_view fmt, std::string_view text, const V&... values) {
    const std::string line = std::string(error_prefix).append(text);
    record(eunit, fmt, line, values...);
    // halt must not come back, since this template promises not to return. The readers in rism_io
    // count on it: they go on after an error call without testing again.
    halt();
}

} // namespace

// Only the number changes here: the unit is neither opened nor flushed, and records already sent
// stay with the earlier unit. Opening the new one is left to the caller.
void rism_report_setmunit(std::int32_t unit) {
    munit = unit;
}
void rism_report_setwunit(std::int32_t unit) {
    wunit = unit;
}
void rism_report_seteunit(std::int32_t unit) {
    eunit = unit;
}
std::int32_t rism_report_getmunit() {
    return munit;
}
std::int32_t rism_report_getwunit() {
    return wunit;
}
std::int32_t rism_report_geteunit() {
    return eunit;
}
// Applies to warnings from now on; one already written does not end the run afterwards.
void rism_report_stoponwarning(bool flag) {
    stoponwarn = flag;
}
void rism_report_flush() {
    units::flush(munit);
    units::flush(wunit);
    units::flush(eunit);
}
void rism_report_mpi(std::int32_t comm) {
    mpicomm = comm;
}
void halt() {
    mexit(eunit, 1);
}

// A poll, not a handler: a pending signal ends the run only when control reaches a call of this
// function, so long work has to call it at points where stopping is acceptable.
void stop_if_signalled(std::string_view during) {
    const int signal = run_signals::pending();
    if (signal == 0)
        return;
    units::write_line(eunit, " kestro: run stopped by " + run_signals::signal_name(signal) +
                                 " during " + std::string(during));
    // The exit status follows the shell custom of 128 plus the signal number, so SIGTERM, 15,
    // gives 143 and can be told from the 1 of an error.
    mexit(eunit, 128 + signal);
}

// Writers.
void mwrite_(std::int32_t unit, std::string_view text) {
    record(unit, plain_format, text);
}
// The letters in these names give the values after the text, in order: i integer, s string, r
// real, l logical, and ia or ra an array. The format must have its descriptors in the same order,
// as in "(a,i4,a,i4)" for mwrite_isi.
void mwrite_i(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1) {
    record(unit, fmt, text, i1);
}
void mwrite_ia(std::int32_t unit, std::string_view fmt, std::string_view text, Ints ia) {
    record(unit, fmt, text, ia);
}
void mwrite_is(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
               std::string_view s1) {
    record(unit, fmt, text, i1, s1);
}
void mwrite_isi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                std::string_view s1, std::int32_t i2) {
    record(unit, fmt, text, i1, s1, i2);
}
void mwrite_isis(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                 std::string_view s1, std::int32_t i2, std::string_view s2) {
    record(unit, fmt, text, i1, s1, i2, s2);
}
void mwrite_isisi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                  std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3) {
    record(unit, fmt, text, i1, s1, i2, s2, i3);
}
void mwrite_isisisi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                    std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3,
                    std::string_view s3, std::int32_t i4) {
    record(unit, fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
// A separate 64-bit form, because passing a count above 2,147,483,647 through the int32_t
// parameters would lose its value.
void mwrite_isisisi_int64(std::int32_t unit, std::string_view fmt, std::string_view text,
                          std::int64_t i1, std::string_view s1, std::int64_t i2,
                          std::string_view s2, std::int64_t i3, std::string_view s3,
                          std::int64_t i4) {
    record(unit, fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
void mwrite_isrsi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                  std::string_view s1, double r1, std::string_view s2, std::int32_t i2) {
    record(unit, fmt, text, i1, s1, r1, s2, i2);
}
void mwrite_l_s_ia_s_ia(std::int32_t unit, std::string_view fmt, std::string_view text, bool l1,
                        std::string_view s1, Ints ia1, std::string_view s2, Ints ia2) {
    // With three elements in ia1 and two in ia2, record builds nine items: text, l1, s1, three
    // integers, s2, two integers.
    record(unit, fmt, text, l1, s1, ia1, s2, ia2);
}
void mwrite_r(std::int32_t unit, std::string_view fmt, std::string_view text, double r1) {
    record(unit, fmt, text, r1);
}
void mwrite_ra(std::int32_t unit, std::string_view fmt, std::string_view text, Reals ra) {
    record(unit, fmt, text, ra);
}
void mwrite_rs(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
               std::string_view s1) {
    record(unit, fmt, text, r1, s1);
}
void mwrite_rsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                std::string_view s1, double r2) {
    record(unit, fmt, text, r1, s1, r2);
}
void mwrite_rsrsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                  std::string_view s1, double r2, std::string_view s2, double r3) {
    record(unit, fmt, text, r1, s1, r2, s2, r3);
}
void mwrite_rsrsrsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                    std::string_view s1, double r2, std::string_view s2, double r3,
                    std::string_view s3, double r4) {
    record(unit, fmt, text, r1, s1, r2, s2, r3, s3, r4);
}

// Message channel.
void message(std::string_view text) {
    // Unlike the writers, the message functions take their unit from munit at the time of the
    // call; no prefix is added and the run goes on.
    record(munit, plain_format, text);
}
void message_i(std::string_view fmt, std::string_view text, std::int32_t i1) {
    record(munit, fmt, text, i1);
}
void message_is(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1) {
    record(munit, fmt, text, i1, s1);
}
void message_isi(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1,
                 std::int32_t i2) {
    record(munit, fmt, text, i1, s1, i2);
}
void message_isis(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1,
                  std::int32_t i2, std::string_view s2) {
    record(munit, fmt, text, i1, s1, i2, s2);
}
void message_isisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                   std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3) {
    record(munit, fmt, text, i1, s1, i2, s2, i3);
}
void message_isisisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                     std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3,
                     std::string_view s3, std::int32_t i4) {
    record(munit, fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
void message_isisisi_int64(std::string_view fmt, std::string_view text, std::int64_t i1,
                           std::string_view s1, std::int64_t i2, std::string_view s2,
                           std::int64_t i3, std::string_view s3, std::int64_t i4) {
    record(munit, fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
void message_isrsi(std::string_view fmt, std::string_view text, std::int32_t i1,
                   std::string_view s1, double r1, std::string_view s2, std::int32_t i2) {
    record(munit, fmt, text, i1, s1, r1, s2, i2);
}
void message_r(std::string_view fmt, std::string_view text, double r1) {
    record(munit, fmt, text, r1);
}
void message_ra(std::string_view fmt, std::string_view text, Reals ra) {
    record(munit, fmt, text, ra);
}
void message_rs(std::string_view fmt, std::string_view text, double r1, std::string_view s1) {
    record(munit, fmt, text, r1, s1);
}
void message_rsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                 double r2) {
    record(munit, fmt, text, r1, s1, r2);
}
void message_rsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                   double r2, std::string_view s2, double r3) {
    record(munit, fmt, text, r1, s1, r2, s2, r3);
}
void message_rsrsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                     double r2, std::string_view s2, double r3, std::string_view s3, double r4) {
    record(munit, fmt, text, r1, s1, r2, s2, r3, s3, r4);
}

// Warning channel.
void warn(std::string_view text) {
    // Returns to the caller unless stoponwarn is set, so code after a warning must be ready to
    // carry on.
    warning(plain_format, text);
}
void warn_r(std::string_view fmt, std::string_view text, double r1) {
    warning(fmt, text, r1);
}
void warn_rsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
              double r2) {
    warning(fmt, text, r1, s1, r2);
}

// Error channel.
void error(std::string_view text) {
    // Control does not come back from the error functions, so callers must finish their own
    // clean-up first, as readrdf1d does by closing its unit before it reports a bad line.
    fatal(plain_format, text);
}
void error_i(std::string_view fmt, std::string_view text, std::int32_t i1) {
    fatal(fmt, text, i1);
}
void error_ia(std::string_view fmt, std::string_view text, Ints ia) {
    fatal(fmt, text, ia);
}
void error_is(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1) {
    fatal(fmt, text, i1, s1);
}
void error_isi(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1,
               std::int32_t i2) {
    fatal(fmt, text, i1, s1, i2);
}
void error_isisisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                   std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3,
                   std::string_view s3, std::int32_t i4) {
    fatal(fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
void error_isisisi_int64(std::string_view fmt, std::string_view text, std::int64_t i1,
                         std::string_view s1, std::int64_t i2, std::string_view s2, std::int64_t i3,
                         std::string_view s3, std::int64_t i4) {
    fatal(fmt, text, i1, s1, i2, s2, i3, s3, i4);
}
void error_l_s_ia_s_ia(std::string_view fmt, std::string_view text, bool l1, std::string_view s1,
                       Ints ia1, std::string_view s2, Ints ia2) {
    fatal(fmt, text, l1, s1, ia1, s2, ia2);
}
void error_r(std::string_view fmt, std::string_view text, double r1) {
    fatal(fmt, text, r1);
}
void error_ra(std::string_view fmt, std::string_view text, Reals ra) {
    fatal(fmt, text, ra);
}
void error_rs(std::string_view fmt, std::string_view text, double r1, std::string_view s1) {
    fatal(fmt, text, r1, s1);
}
void error_rsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
               double r2) {
    fatal(fmt, text, r1, s1, r2);
}
void error_rsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                 double r2, std::string_view s2, double r3) {
    // readrdf1d reports a grown spacing here: with dr 0.05, then 0.06 at r 0.16, its format
    // "(a,f12.10,a,f12.10,a,f10.2)" prints 0.0500000000 and 0.0600000000, which fill their 12
    // columns exactly, and r as 0.16.
    fatal(fmt, text, r1, s1, r2, s2, r3);
}
void error_rsrsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                   double r2, std::string_view s2, double r3, std::string_view s3, double r4) {
    fatal(fmt, text, r1, s1, r2, s2, r3, s3, r4);
}

} // namespace kestro::rism_report_c
