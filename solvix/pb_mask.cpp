/*
 * Turns a residue mask such as ":1-3,5" into flags, echoes an input file with its tagged interface
 * script shown apart, and finds a namelist group in a file. The mask parser works on a string
 * alone, while the other two move the position of the unit they read, and callers depend on where
 * it is left. Malformed input mostly ends the run through mexit after a message, though a few mask
 * slips only draw a remark.
 */
#include "solvix/pb_mask.h"

#include <string>

#include "lib/blank.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::poisson_boltzmann {

namespace {

constexpr int log_unit = 6;
constexpr std::size_t record_len = 80;

void remark(std::string_view text) {
    units::write_list(log_unit, {text});
}

// The parser's checks carry on without a return after this call, so they depend on it never coming
// back.
[[noreturn]] void refuse(std::string_view text) {
    remark(text);
    mexit(log_unit, 1);
}

// Residues s to n; an item that names residue 0 is refused, so no flag outside 1..nres is set.
void flag_range(std::int64_t s, std::int64_t n, std::span<std::int32_t> flags) {
    // The parser has already held n to nres, so only the lower end needs a test. An empty span
    // sets nothing.
    if (n < s)
        return;
    if (s < 1)
        refuse("trovask: mask out of range");
    for (std::int64_t r = s; r <= n; ++r)
        flags[static_cast<std::size_t>(r - 1)] = 1;
}

// The record as a fixed 80-character record: shorter lines padded, longer ones cut.
std::string fixed_record(const std::string& line) {
    std::string r = line.substr(0, std::min(line.size(), record_len));
    r.resize(record_len, ' ');
    return r;
}

// The tag must start in the first column and match in case; what follows its 14 characters is
// ignored.
bool begin_tag(const std::string& rec) {
    return rec.compare(0, 14, "!! BEGIN Velmo") == 0;
}

// The three blanks after END are part of the match and make this tag as long as the opening one.
bool end_tag(const std::string& rec) {
    return rec.compare(0, 14, "!! END   Velmo") == 0;
}

} // namespace

// Flags are only ever set to 1, so the caller must clear them first. For ":1-3,5" the dash stores
// s = 1, the comma flags 1 to 3, and the 5, with no comma after it, is flagged after the loop. A
// blank mask reaches the end with n = 0 and is refused.
void myresmask(std::string_view mask, std::int32_t length, std::span<std::int32_t> flags,
               std::int32_t nres) {
    if (nres < 0 || flags.size() < static_cast<std::size_t>(nres))
        refuse("trovask: residue flags shorter than the residue count");
    const std::size_t len =
        length < 0 ? 0 : std::min(mask.size(), static_cast<std::size_t>(length));
    std::int64_t n = 0, s = 0;
    bool colon = false, digit = false, in_range = false, closed = false;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = mask[i];
        if (is_blank(c))
            continue;
        if (c == ':') {
            if (colon)
                refuse("Error parsing residue mask: dupe commas ");
            colon = true;
            continue;
        }
        if (!colon)
            refuse("Error parsing residue mask: lack commas ");
        // The span from 'A' to 'z' also takes in the few punctuation marks between the two
        // alphabets.
        if (c == '@' || (c >= 'A' && c <= 'z'))
            refuse("trovask: unsupported mask syntax ");
        if (c >= '0' && c <= '9') {
            digit = true;
            closed = false;
            // Testing after every digit keeps n at or below nres before the next multiplication,
            // so a long string of digits cannot overflow.
            n = 10 * n + (c - '0');
            if (n > nres)
                refuse("trovask: mask out of range");
        } else if (c == '-') {
            // A stray dash is reported and skipped: ":3--5" still flags 3 to 5.
            if (in_range || !digit) {
                remark("trovask: mask syntax error");
            } else {
                in_range = true;
                digit = false;
                s = n;
                n = 0;
            }
        } else if (c == ',') {
            if (in_range) {
                flag_range(s, n, flags);
                n = 0;
                in_range = false;
            } else if (digit) {
                flag_range(n, n, flags);
                n = 0;
                // After a single residue and its comma nothing is pending, so ":4," ends cleanly;
                // without this the leftover n = 0 would be refused as residue 0. The next digit
                // clears it.
                closed = true;
            } else {
                remark("trovask; mask syntax error");
            }
        } else {
            refuse("trovask: unsupported mask syntax ");
        }
    }
    if (closed)
        return;
    // A last item without a dash is a range of one.
    if (!in_range)
        s = n;
    // Refuses a final ":8-5", and also ":8-", where n is still 0.
    if (n < s)
        refuse("reverse number order in mask, are you sure?");
    flag_range(s, n, flags);
}

// Two passes over the unit: the first prints only the lines between the tags and checks the tags,
// the second prints everything else. The first starts wherever the unit stands; at the end the
// unit is rewound.
void myechoin(int in_unit, int out_unit) {
    std::string line;
    bool inside = false, seen = false;
    while (units::read_line(in_unit, line)) {
        const std::string rec = fixed_record(line);
        if (inside) {
            if (begin_tag(rec)) {
                units::write_line(out_unit, "Error: Nested interface tags");
                mexit(out_unit, 1);
            }
            // The tag lines themselves are not echoed, and of the 80 columns the last is dropped.
            if (end_tag(rec))
                inside = false;
            else
                units::write_line(out_unit, std::string_view(rec).substr(0, 79));
        } else if (begin_tag(rec)) {
            units::write_line(out_unit, "");
            units::write_line(out_unit, " The Interface script used to generate the input file:");
            units::write_line(out_unit, "");
            inside = seen = true;
        } else if (end_tag(rec)) {
            units::write_line(out_unit, "Error: unclosed interface tag");
            mexit(out_unit, 1);
        }
    }
    units::rewind(in_unit);
    if (seen)
        units::write_line(out_unit, std::string(79, '-'));
    units::write_line(out_unit, "");
    units::write_line(out_unit, " Here is the input file:");
    units::write_line(out_unit, "");
    inside = false;
    while (units::read_line(in_unit, line)) {
        const std::string rec = fixed_record(line);
        if (inside) {
            if (end_tag(rec))
                inside = false;
        } else if (begin_tag(rec)) {
            inside = true;
        } else {
            units::write_line(out_unit, std::string_view(rec).substr(0, 79));
        }
    }
    units::rewind(in_unit);
}

// Searches from the current position, anywhere in the first 80 columns and with case respected.
// The name may be the start of a longer one: "abc" is also found in "&abcd".
void mynmlsrc(std::string_view name, int unit, std::int32_t& found) {
    found = 0;
    const std::string amp = "&" + std::string(name);
    const std::string dollar = "$" + std::string(name);
    std::string line;
    while (found == 0 && units::read_line(unit, line)) {
        const std::string rec = fixed_record(line);
        if (rec.find(amp) != std::string::npos || rec.find(dollar) != std::string::npos)
            found = 1;
    }
    // Stepping back one record lets the next read start at the matching line. With no match the
    // unit goes back to its beginning.
    if (found == 1)
        units::backspace(unit);
    else
        units::rewind(unit);
}

} // namespace kestro::poisson_boltzmann
