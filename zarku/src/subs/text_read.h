// Token and number scanning over fixed-length, blank-padded text lines. Positions are 1-based;
// the length of a line is the size of the view (trailing blanks included). Number readers report
// bad text through `ierror` (0 good, 1 bad) and print nothing.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zarku {

// The next word (blank- or tab-delimited) at or after istart: istart := its first position,
// iend := its last; both 0 when there is none.
void rdword(std::string_view s, int& istart, int& iend);

// One real / integer token from istart up to the next blank; a token holding "=" is read from
// just after it ("CHARGE=-1"). A blank or a position past the end at istart sets ierror and
// leaves the value alone.
void rdnum(std::string_view s, int istart, double& value, int& ierror);
void rdinum(std::string_view s, int istart, int& ivalue, int& ierror);

// The value of keyword=value (first occurrence, also inside a longer word); 0 when absent.
double rdnml(std::string_view s, std::string_view keyword);
int rdinml(std::string_view s, std::string_view keyword);

// s(istart:iend) as a real: optional sign, digits, ".", fraction, exponent after E/e/D/d. A
// leading sign moves istart past it. ierror is set on bad text but not cleared here.
void getnum(std::string_view s, int& istart, int iend, double& value, int& ierror);
// s(istart:iend) as a signed integer; on a bad character the digits read before it.
void getinum(std::string_view s, int& istart, int iend, int& ivalue, int& ierror);

// Unsigned decimal digits s(istart:iend); the first non-digit sets ierror and ends the scan.
void whole(std::string_view s, int istart, int iend, double& x, int& ierror);
void iwhole(std::string_view s, int istart, int iend, int& ivalue, int& ierror);

// The run of digits (iatoimp: digits, "+" and "-") from istart: iend := its last position
// (istart - 1 when empty), read with getinum.
void iatoi(std::string_view s, int istart, int& iend, int& ivalue, int& ierror);
void iatoimp(std::string_view s, int istart, int& iend, int& ivalue, int& ierror);

// Subtracts 32 from every byte above 96 among the first `length` characters.
void upcase(std::span<char> s, int length);

// First and last non-blank positions within istart .. iend; unchanged when there are none.
void effchar(std::string_view s, int istart, int iend, int& ifirst, int& ilast);
// 1 when s(istart:iend) holds no non-blank character (also when iend < istart), else 0.
int is_blank(std::string_view s, int istart, int iend);
// Number of non-blank characters in s(istart:iend).
int check_char(std::string_view s, int istart, int iend);

// Rewinds `unit` and leaves it just after its n-th blank line (first 100 characters blank);
// ends the run with "Error in inp file!" when there is no such line.
void findblock(int unit, int n);

// The next line of a job's text file, a carriage return before its end dropped (files written
// with Windows line ends) and a line of blanks and tabs given as an empty one (the words of a
// line are separated by either); false at end of file.
bool read_job_line(int unit, std::string& line);

// Character classes: a character of a real number (digits and + - . D E d e).
int whatis1(char c);
// A character of a signed integer (digits, + and -).
int whatis1i(char c);
// (digit, minus sign).
std::pair<int, int> whatis2(char c);
// One flag set: letter; digit or + - .; "("; ")"; ","; "/" or "="; anything else.
std::array<int, 7> whatis7(char c);

} // namespace zarku
