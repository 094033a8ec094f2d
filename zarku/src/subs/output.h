// Line writers of the QM engine's output file: progress, error, warning and message lines, the
// date stamp, the CPU-time line, the two matrix printers and the compact integer-list label.
// Message writers flush the unit so the log is complete even when the run stops right after.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace zarku {

// A blank line, " @ " and the message, a blank line.
void prtact(int unit, std::string_view message);
// A blank line, "| Error: " and the message, a blank line.
void prterr(int unit, std::string_view message);
// A blank line, "| WARNING: " and the message, a blank line.
void prtwrn(int unit, std::string_view message);
// " " and the message, then a blank line.
void prtmsg(int unit, std::string_view message);
// "| ", the message, a blank and the current date and time.
void prtdate(int unit, std::string_view message);

// The 24-character date of `t` in the system layout ("Wed Dec 16 10:43:21 2026"), local time.
std::string date_text(std::time_t t);
// The current date and time as date_text.
std::string gdate();

// "| Job cpu time:" with the time split into days, hours, minutes and seconds. Not flushed.
void prttim(int unit, double seconds);

// Lower triangle of the n x n column-major matrix `a` in blocks of five columns; `number_format`
// is a letter, width, "." and digits ("f14.8"). Width 8 to 99.
void prisym(int unit, int n, std::span<const double> a, std::string_view number_format);
// Columns first .. last of the matrix `a` with n rows (leading dimension n), five per block.
void pricol(int unit, int n, std::span<const double> a, int first, int last,
            std::string_view number_format);

// Compact text of an integer list: runs as first-last, repeated zeros as k*0 ("1-3,5",
// "1,2*0,2").
std::string prtlab(std::span<const int> list);

} // namespace zarku
