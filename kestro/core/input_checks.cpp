/*
 * Stops the run on illegal option values or other fatal input errors, assembles the run log's flag
 * line and clears flagged charges, with its output going to unit 6. The three range checks differ
 * only in the formats they hand to one shared failure routine. The flag line and its used length
 * belong to the caller, who must pass both unchanged from one printflags2 call to the next.
 */
#include "kestro/core/input_checks.h"

#include <algorithm>
#include <string>

#include "kestro/core/value_checks.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

// The formats of the five records a failed range check writes.
struct Range_report {
    // The value format takes the name and the value, the range format the two limits, and the
    // other two take nothing. The edit descriptors must suit the type checked: e12.5 for reals, i5
    // or i8 for integers.
    std::string_view banner, value, range, advice;
};

constexpr Range_report float_report{
    "(/,1x,'Ewald PARAMETER RANGE CHECKING: ')", "(1x,'parameter ',a,' has value ',e12.5)",
    "(1x,'Lower limit: ',e12.5,' Upper limit: ',e12.5)", "(1x,'Check ew_legal')"};
constexpr Range_report opt_report{
    "(/,1x,'Ewald OPTION CHECKING: ')", "(1x,'option ',a,' has value ',i5)",
    "(1x,'Lower limit: ',i5,' Upper limit: ',i5)", "(1x,'Check the manual')"};
constexpr Range_report int_report{"(/,1x,'PARAMETER RANGE CHECKING: ')",
                                  "(1x,'parameter ',a,' has value ',i8)",
                                  "(1x,'Lower limit: ',i8,' Upper limit: ',i8)",
                                  "(1x,'The limits may be adjustable; search in the .h files ')"};

// The fixed sentence between value and range makes five records out of four formats. The refusal
// is noted before mexit, since nothing after that call runs.
[[noreturn]] void range_failure(const Range_report& r, std::string_view name, ffmt::Arg value,
                                ffmt::Arg lo, ffmt::Arg hi) {
    units::write(6, r.banner, {});
    units::write(6, r.value, {name, value});
    units::write(6, "(1x,'This is outside the legal range')", {});
    units::write(6, r.range, {lo, hi});
    units::write(6, r.advice, {});
    value_checks::note_refusal();
    mexit(6, 1);
}

} // namespace

void float_legal_range(std::string_view name, double value, double lo, double hi) {
    // Both comparisons are false for a NaN; rewriting the test as a negated in-range check would
    // start refusing it.
    if (value < lo || value > hi)
        range_failure(float_report, name, value, lo, hi);
}

void opt_legal_range(std::string_view name, int value, int lo, int hi) {
    if (value < lo || value > hi)
        range_failure(opt_report, name, value, lo, hi);
}

void int_legal_range(std::string_view name, int value, int lo, int hi) {
    if (value < lo || value > hi)
        range_failure(int_report, name, value, lo, hi);
}

void printflags2(std::string_view flag, int flag_len, int& line_len, Flag_line& line,
                 int print_now) {
    // A negative length would turn into a huge count in the cast below, and one beyond the flag's
    // end would push line_len ahead of the text really appended.
    if (flag_len < 0 || flag_len > static_cast<int>(flag.size())) {
        units::write(6, "(1x,a,i0)", {"printflags2: bad flag_len ", flag_len});
        mexit(6, 1);
    }
    if (line_len < 0) {
        units::write(6, "(1x,a,i0)", {"printflags2: bad line_len ", line_len});
        mexit(6, 1);
    }
    // With 76 characters used, a 4-character flag just fits in 80; with 78 used, the line is
    // written out and restarts at 8, the length of its label.
    if (line_len + flag_len > static_cast<int>(Flag_line::size())) {
        units::write(6, "(a)", {line.view()});
        line = "| Flags:";
        line_len = 8;
    }
    // Keeping only the used part puts the flag directly behind it instead of behind the field's
    // full width.
    std::string joined(line.view().substr(0, std::min<std::size_t>(line_len, Flag_line::size())));
    joined += flag.substr(0, static_cast<std::size_t>(flag_len));
    line = joined;
    line_len += flag_len;
    if (print_now != 0)
        units::write(6, "(a)", {line.view()});
}

void printflags() {
    Flag_line line("| Flags:");
    int line_len = 8;
    if constexpr (build::les)
        printflags2(" LES", 4, line_len, line, 0);
    // The single blank is appended only so that this last call can write the line.
    printflags2(" ", 1, line_len, line, 1);
}

void kestro_bomb(std::string_view routine, std::string_view line1, std::string_view line2) {
    units::write(6, "(1x,2a)", {"KESTRO BOMB in subroutine ", routine});
    units::write(6, "(1x,a)", {line1});
    units::write(6, "(1x,a)", {line2});
    mexit(6, 1);
}

void remove_charges(std::span<const int> flags, int natom, std::span<double> charge) {
    // The negative test comes first, so the cast sees no negative count. A natom of 0 passes and
    // reports a total of zero.
    if (natom < 0 || static_cast<std::size_t>(natom) > std::min(flags.size(), charge.size())) {
        units::write(6, "(1x,a,i0,a,i0,a,i0,a)",
                     {"remove_charges: natom ", natom, " does not fit the ",
                      static_cast<long long>(flags.size()), " flags and ",
                      static_cast<long long>(charge.size()), " charges given"});
        mexit(6, 1);
    }
    constexpr double to_electron = 0.05487781454591352; // 1 / 18.2223
    double total = 0.0;
    for (int i = 1; i <= natom; ++i) {
        if (flags[i - 1] != 1)
            continue;
        // A stored charge of 18.2223 is reported as 1.0; the total is summed in the same electron
        // units.
        const double q = charge[i - 1] * to_electron;
        total += q;
        units::write(6, "(a,f12.4,a,i5)", {"Removing charge of ", q, " from atom ", i});
        charge[i - 1] = 0.0;
    }
    units::write(6, "(a,f12.4,a)", {"Total charge of ", total, " removed"});
}

} // namespace kestro
