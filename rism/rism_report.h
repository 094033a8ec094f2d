// The one reporting path of the 3D-RISM code: plain messages, warnings ("WARNING> ") and fatal
// errors ("ERROR> ", exit status 1). Each call writes one record through the unit table under the
// caller's edit-descriptor format; the text goes out at its full length, trailing blanks included.
// Messages and warnings go to unit 6 and errors to unit 0 until the engine's set-up redirects them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/ffmt.h"

namespace kestro::rism_report_c {

// Units and switches of the channels.
void rism_report_setmunit(std::int32_t unit);
void rism_report_setwunit(std::int32_t unit);
void rism_report_seteunit(std::int32_t unit);
std::int32_t rism_report_getmunit();
std::int32_t rism_report_getwunit();
std::int32_t rism_report_geteunit();
// When set, a warning ends the run like an error. Off by default.
void rism_report_stoponwarning(bool flag);
// Flushes the message, warning and error units in that order.
void rism_report_flush();
// Records the communicator handle; nothing else reads it.
void rism_report_mpi(std::int32_t comm);
// Ends the run with status 1 (every unit flushed on the way).
[[noreturn]] void halt();
// Ends the run when a stop signal has been caught, saying what it stopped: the solver's set-up
// and iterations can take far longer than a caller waits for a step to end.
void stop_if_signalled(std::string_view during);

using Ints = std::span<const std::int32_t>;
using Reals = std::span<const double>;

// Writers: one record on `unit`, the text followed by the pattern's values.
void mwrite_(std::int32_t unit, std::string_view text);
void mwrite_i(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1);
void mwrite_ia(std::int32_t unit, std::string_view fmt, std::string_view text, Ints ia);
void mwrite_is(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
               std::string_view s1);
void mwrite_isi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                std::string_view s1, std::int32_t i2);
void mwrite_isis(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                 std::string_view s1, std::int32_t i2, std::string_view s2);
void mwrite_isisi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                  std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3);
void mwrite_isisisi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                    std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3,
                    std::string_view s3, std::int32_t i4);
void mwrite_isisisi_int64(std::int32_t unit, std::string_view fmt, std::string_view text,
                          std::int64_t i1, std::string_view s1, std::int64_t i2,
                          std::string_view s2, std::int64_t i3, std::string_view s3,
                          std::int64_t i4);
void mwrite_isrsi(std::int32_t unit, std::string_view fmt, std::string_view text, std::int32_t i1,
                  std::string_view s1, double r1, std::string_view s2, std::int32_t i2);
void mwrite_l_s_ia_s_ia(std::int32_t unit, std::string_view fmt, std::string_view text, bool l1,
                        std::string_view s1, Ints ia1, std::string_view s2, Ints ia2);
void mwrite_r(std::int32_t unit, std::string_view fmt, std::string_view text, double r1);
void mwrite_ra(std::int32_t unit, std::string_view fmt, std::string_view text, Reals ra);
void mwrite_rs(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
               std::string_view s1);
void mwrite_rsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                std::string_view s1, double r2);
void mwrite_rsrsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                  std::string_view s1, double r2, std::string_view s2, double r3);
void mwrite_rsrsrsr(std::int32_t unit, std::string_view fmt, std::string_view text, double r1,
                    std::string_view s1, double r2, std::string_view s2, double r3,
                    std::string_view s3, double r4);

// Message channel: the text unchanged on the message unit.
void message(std::string_view text);
void message_i(std::string_view fmt, std::string_view text, std::int32_t i1);
void message_is(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1);
void message_isi(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1,
                 std::int32_t i2);
void message_isis(std::string_view fmt, std::string_view text, std::int32_t i1, std::string_view s1,
                  std::int32_t i2, std::string_view s2);
void message_isisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                   std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3);
void message_isisisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                     std::string_view s1, std::int32_t i2, std::string_view s2, std::int32_t i3,
                     std::string_view s3, std::int32_t i4);
void message_isisisi_int64(std::string_view fmt, std::string_view text, std::int64_t i1,
                           std::string_view s1, std::int64_t i2, std::string_view s2,
                           std::int64_t i3, std::string_view s3, std::int64_t i4);
void message_isrsi(std::string_view fmt, std::string_view text, std::int32_t i1,
                   std::string_view s1, double r1, std::string_view s2, std::int32_t i2);
void message_r(std::string_view fmt, std::string_view text, double r1);
void message_ra(std::string_view fmt, std::string_view text, Reals ra);
void message_rs(std::string_view fmt, std::string_view text, double r1, std::string_view s1);
void message_rsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                 double r2);
void message_rsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                   double r2, std::string_view s2, double r3);
void message_rsrsrsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
                     double r2, std::string_view s2, double r3, std::string_view s3, double r4);

// Warning channel: "WARNING> " and the text on the warning unit; returns unless stop-on-warning.
void warn(std::string_view text);
void warn_r(std::string_view fmt, std::string_view text, double r1);
void warn_rsr(std::string_view fmt, std::string_view text, double r1, std::string_view s1,
              double r2);

// Error channel: "ERROR> " and the text on the error unit, then the end of the run (status 1).
[[noreturn]] void error(std::string_view text);
[[noreturn]] void error_i(std::string_view fmt, std::string_view text, std::int32_t i1);
[[noreturn]] void error_ia(std::string_view fmt, std::string_view text, Ints ia);
[[noreturn]] void error_is(std::string_view fmt, std::string_view text, std::int32_t i1,
                           std::string_view s1);
[[noreturn]] void error_isi(std::string_view fmt, std::string_view text, std::int32_t i1,
                            std::string_view s1, std::int32_t i2);
[[noreturn]] void error_isisisi(std::string_view fmt, std::string_view text, std::int32_t i1,
                                std::string_view s1, std::int32_t i2, std::string_view s2,
                                std::int32_t i3, std::string_view s3, std::int32_t i4);
[[noreturn]] void error_isisisi_int64(std::string_view fmt, std::string_view text, std::int64_t i1,
                                      std::string_view s1, std::int64_t i2, std::string_view s2,
                                      std::int64_t i3, std::string_view s3, std::int64_t i4);
[[noreturn]] void error_l_s_ia_s_ia(std::string_view fmt, std::string_view text, bool l1,
                                    std::string_view s1, Ints ia1, std::string_view s2, Ints ia2);
[[noreturn]] void error_r(std::string_view fmt, std::string_view text, double r1);
[[noreturn]] void error_ra(std::string_view fmt, std::string_view text, Reals ra);
[[noreturn]] void error_rs(std::string_view fmt, std::string_view text, double r1,
                           std::string_view s1);
[[noreturn]] void error_rsr(std::string_view fmt, std::string_view text, double r1,
                            std::string_view s1, double r2);
[[noreturn]] void error_rsrsr(std::string_view fmt, std::string_view text, double r1,
                              std::string_view s1, double r2, std::string_view s2, double r3);
[[noreturn]] void error_rsrsrsr(std::string_view fmt, std::string_view text, double r1,
                                std::string_view s1, double r2, std::string_view s2, double r3,
                                std::string_view s3, double r4);

} // namespace kestro::rism_report_c
