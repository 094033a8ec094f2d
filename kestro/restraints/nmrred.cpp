/*
 * Turns the text input of weight changes and restraints into the numeric rows of the shared
 * tables. nmrred drives the full pass: defaults first, then the weight cards up to END, the file
 * redirections behind them on the same unit, the restraint groups of the redirected file, and at
 * the end the short-range flags. That order matters, because each reader starts where the one
 * before left the unit, and the flags need both the SHORT row and the stored atoms. Redirection
 * names and lengths, the listing unit and the table records are shared state that later steps read
 * back. restal walks the same input with the same card and redirection readers, but returns counts
 * instead of filling tables.
 */
#include "kestro/restraints/nmrred.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmlsrc.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_ranges.h"
#include "kestro/core/run_options.h"
#include "kestro/restraints/restraint_geometry.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/stop_message.h"
#include "lib/units.h"

namespace kestro::nmr {

namespace {
// Redirected file names are taken whole up to the length of the system's path names.
constexpr std::size_t longest_redirection = sizeof(file_io_dat::File_name) - 1;
} // namespace
namespace {

// Threshold below which a weight or coefficient counts as zero. It is also the number stored for
// an ordinary weight card value given as exactly 0, so changing it changes stored data as well as
// tests.
constexpr double tiny = 1.0e-7;
// Degrees in one radian. Angular targets are given and printed in degrees, while the tables and
// the computed values are in radians.
constexpr double to_degrees = 57.29577951308232;
constexpr int max_cards = 99999;
constexpr const char* card_format = "(1x,a8,2i7,2f12.6,2i7)";

// TYPE words, position = type code; END (31) ends the list; the LES bath's word follows it.
constexpr std::array<const char*, 32> flag = {
    "BOND",    "ANGLE",  "TORSION", "VDW",     "HB",     "ELEC",    "NB",     "ATTRACT",
    "REPULSE", "INTERN", "ALL",     "REST",    "TEMP0",  "RSTAR",   "IMPROP", "SOFTR",
    "CUT",     "SHORT",  "RESTS",   "RESTL",   "NOESY",  "SHIFTS",  "TAUTP",  "DISAVE",
    "ANGAVE",  "TORAVE", "TGTRMSD", "PLPTAVE", "PLNAVE", "GDISAVE", "END",    "TEMP0LES"};
// One-based position of SHORT in the flag list. Inserting a word before it there shifts this
// number, and the same holds for end_code, ave_codes and the literal 17 used for CUT.
constexpr int short_code = 18;
constexpr int end_code = 31;

// Averaging words (set-up and averaging) of kinds 1 to 6.
constexpr std::array<const char*, n_kinds> avi_words = {"DISAVI",  "ANGAVI", "TORAVI",
                                                        "PLPTAVI", "PLNAVI", "GDISAVI"};
// Type codes of DISAVE, ANGAVE, TORAVE, PLPTAVE, PLNAVE and GDISAVE, in the same order of kinds as
// avi_words. The codes are not contiguous, since 27 is TGTRMSD, so a kind is found by searching
// this array and not by subtraction.
constexpr std::array<int, n_kinds> ave_codes = {24, 25, 26, 28, 29, 30};

// Scratch report units of NOESY, SHIFTS, PCSHIFT, DIPOLE and CSA (redirection slots 4, 5, 7-9).
constexpr std::array<std::pair<int, int>, 5> scratch_units = {
    std::pair{3, 81}, std::pair{4, 82}, std::pair{6, 53}, std::pair{7, 57}, std::pair{8, 58}};

// Ends the run after one message line. Callers rely on it not returning: the code behind a call
// goes on as if the refused case could not occur.
[[noreturn]] void stop(int out, std::string_view line) {
    units::write_line(out, line);
    mexit(6, 1);
}

// One weight card as read, with the numbers at 0 unless given. Both input forms fill the same
// fields, so the code that stores cards does not need to know which form was used.
struct Card {
    Fixed_text<8> type;
    std::int32_t istep1 = 0, istep2 = 0, iinc = 0, imult = 0;
    double value1 = 0, value2 = 0;
};

// The TYPE words a weight card takes, after a card whose word is none of them.
void valid_types(int out) {
    std::string words;
    for (const char* w : flag)
        words += std::string(words.empty() ? "" : ", ") + w;
    for (const char* w : avi_words)
        words += std::string(", ") + w;
    words += ", NSTEP0, STPMLT, DUMPFREQ";
    units::write_line(out, " The TYPE flags of a weight card (&wt type, or the first field of a "
                           "fixed card) are:");
    std::string line = "  ";
    std::size_t from = 0;
    while (from < words.size()) {
        // Each piece keeps its trailing comma and blank, so the pieces can be joined as they are
        // and a line break falls between words. A piece that would take the line past 79
        // characters starts a new one.
        std::size_t cut = words.find(", ", from);
        const std::string word =
            words.substr(from, cut == std::string::npos ? std::string::npos : cut + 2 - from);
        if (line.size() + word.size() > 79) {
            units::write_line(out, line);
            line = "  ";
        }
        line += word;
        from = cut == std::string::npos ? words.size() : cut + 2;
    }
    units::write_line(out, line);
}

void echo_card(int out, const Card& k) {
    units::write(out, card_format,
                 {k.type.view(), k.istep1, k.istep2, k.value1, k.value2, k.iinc, k.imult});
}

bool word_is(const Fixed_text<8>& t, std::string_view w) {
    return t == w;
}

// The weight cards: `wt` groups or fixed cards after a `formwt` line. The counting pass scans
// them with the same reader: there a card that cannot be read ends the scan (next() gives
// nullptr) instead of stopping the run, and nothing is echoed.
class Card_reader {
public:
    // The group is bound to the fields of card_, so reading a group writes straight into that
    // member. The reader must therefore stay where it was built: a copy would still fill the card
    // of the first object.
    Card_reader(int in, int out, bool counting = false)
        : in_(in), out_(out), counting_(counting), group_("wt") {
        group_.add("type", card_.type)
            .add("istep1", card_.istep1)
            .add("istep2", card_.istep2)
            .add("value1", card_.value1)
            .add("value2", card_.value2)
            .add("iinc", card_.iinc)
            .add("imult", card_.imult);
        int found = 0;
        // The search for the formwt line decides the form once, for all cards of this reader.
        // Without such a line the cards are read as wt groups.
        nmlsrc("formwt ", in_, found);
        fixed_ = found == 1;
        if (fixed_) {
            std::string line;
            units::read_line(in_, line); // the whole group stands on its line
        }
    }

    // The next card; comment lines of the fixed form are echoed and skipped.
    const Card* next() {
        if (!fixed_) {
            // The type word outlives the card while the numbers go back to 0. After a group with
            // type REST and steps 0 to 100, a group giving just istep1 = 101 and istep2 = 200 is
            // again a REST card, but with values of 0 unless it repeats them.
            const Fixed_text<8> type = card_.type;
            card_ = Card{};
            card_.type = type;
            const option_group::Result res = option_group::read(in_, group_);
            // This test comes before the stopping branches, so in the counting pass a missing
            // group and a malformed one both end as a null pointer.
            if (counting_ && !res.ok())
                return nullptr;
            if (res.status == option_group::Status::not_found)
                stop(out_, " ERROR: No \"wt\" namelist with TYPE=END found");
            if (!res.ok())
                stop(out_, res.message);
            // Because the word is carried over from card to card, a group without a type is blank
            // here just when no earlier group has given one.
            if (card_.type.blank() && !counting_)
                stop(out_, " ERROR: The first \"wt\" namelist gives no TYPE.");
        } else {
            for (;;) {
                std::string line;
                if (!units::read_line(in_, line)) {
                    if (counting_)
                        return nullptr;
                    stop(out_, " ERROR: End of file read during formatted weight card read.");
                }
                // Nothing is carried over in the fixed form: a line that leaves its type columns
                // blank gives a blank type.
                card_ = Card{};
                ffmt::Text_line_source src({line});
                // Comment lines are recognised after the read has failed. A line such as "#
                // heating phase" has letters in its integer columns, fails and is skipped here. A
                // line starting with # whose columns do read as numbers is returned as a card, and
                // the callers skip it by its first character.
                try {
                    ffmt::read("(a8,2i7,2f12.6,2i7)", src,
                               {&card_.type, &card_.istep1, &card_.istep2, &card_.value1,
                                &card_.value2, &card_.iinc, &card_.imult});
                    break;
                } catch (const ffmt::Read_error&) {
                    // Padding to 80 columns makes the first character and the 79-column echo exist
                    // even for an empty line.
                    line.resize(80, ' ');
                    if (line[0] == '#') {
                        if (!counting_)
                            units::write(out_, "(1x,a79)", {std::string_view(line).substr(0, 79)});
                        continue;
                    }
                    if (counting_)
                        return nullptr;
                    units::write(out_,
                                 "(' ERROR reading the line:',/,a80,/, ' during formatted "
                                 "weight-card read.')",
                                 {std::string_view(line)});
                    mexit(6, 1);
                }
            }
        }
        // Infinite or NaN values are refused before any comparison sees them, since a NaN would
        // slip through tests such as value > limit. The counting pass does not look at the values
        // and lets them by.
        for (const auto& [name, v] : {std::pair{"value1", card_.value1}, {"value2", card_.value2}})
            if (!std::isfinite(v) && !counting_)
                stop(out_, std::string(" ERROR: Weight card ") + card_.type.str() + ": " + name +
                               " is not a finite number.");
        // The fixed cards hold the group's keys and are held to the same ranges; a comment card
        // holds no setting.
        if (fixed_ && !counting_ && card_.type.view()[0] != '#')
            for (const auto& [name, v, real] : {std::tuple{"istep1", double(card_.istep1), false},
                                                {"istep2", double(card_.istep2), false},
                                                {"value1", card_.value1, true},
                                                {"value2", card_.value2, true},
                                                {"iinc", double(card_.iinc), false},
                                                {"imult", double(card_.imult), false}})
                if (const std::string why = option_ranges::refusal("wt", name, v, real);
                    !why.empty())
                    stop(out_, " ERROR: Weight card " + std::string(card_.type.trimmed()) + ": " +
                                   why + ".");
        // The pointer leads to the reader's own card, which the next call overwrites. A caller
        // that wants to change or keep the card has to copy it.
        return &card_;
    }

private:
    int in_, out_;
    bool counting_ = false;
    bool fixed_ = false;
    Card card_;
    option_group::Group group_;
};

// Stores each weight change as one row and returns at the END card. The variable pos is the next
// free row: control words (NSTEP0, STPMLT, DUMPFREQ and the averaging set-up words) set fields of
// the records and leave it alone, so they take no table room.
void read_weight_cards(const Restraint_tables& t, Nmcloci_rec& c, Nmclocr_rec& r, int in, int out,
                       std::int32_t& nstep0) {
    Card_reader reader(in, out);
    std::int32_t pos = 1;
    for (int read = 0;; ++read) {
        // The first limit bounds the stored rows. The second bounds all cards read, so that an
        // input made of comments or control cards without an END also comes to a stop.
        if (pos > max_cards || read > 10 * max_cards)
            stop(out, " ERROR: No END card within 99999 weight cards.");
        // Dereferencing is sound here because next() returns a null pointer in the counting pass
        // alone. The card is copied since the values are altered below, and the reader needs its
        // own type word for the next group.
        Card k = *reader.next();
        const std::string_view w = k.type.view();
        if (w[0] == '#') {
            echo_card(out, k);
            continue;
        }
        if (word_is(k.type, "END") || w.substr(0, 3) == "end") {
            if (pos == 1)
                units::write(out, "(t26,'** No weight changes given **')", {});
            units::write(out, "(/,' RESTRAINTS:')", {});
            // One less than the next free row, hence the number of rows stored; 0 when END came
            // first.
            c.nwt = pos - 1;
            return;
        }
        if (word_is(k.type, "NSTEP0")) {
            echo_card(out, k);
            nstep0 = k.istep1;
            continue;
        }
        if (word_is(k.type, "STPMLT")) {
            echo_card(out, k);
            // A multiplier that is zero, tiny or negative is ignored, which leaves the 1.0 set by
            // nmrred or the value of an earlier STPMLT card.
            if (k.value1 > tiny)
                r.stpmlt = k.value1;
            continue;
        }
        if (word_is(k.type, "DUMPFREQ")) {
            c.dumpfreq = k.istep1;
            echo_card(out, k);
            continue;
        }
        bool setup = false;
        for (int q = 0; q < n_kinds; ++q) {
            if (!word_is(k.type, avi_words[q]))
                continue;
            // The step interval of a set-up card is a fallback: it counts while no nonzero
            // interval is known. A DUMPFREQ card assigns without this test, so it also replaces an
            // interval taken from an earlier set-up card.
            if (c.dumpfreq == 0)
                c.dumpfreq = k.istep2;
            r.tav_shift[q] = k.value1;
            // A value2 not above the threshold keeps the default of 1.0e7 that nmrred put there.
            if (k.value2 > tiny)
                r.avi_value2[q] = k.value2;
            // Mode 2 is chosen by iinc = 1 exactly; other values leave the mode at the 1 set by
            // nmrred, or at what an earlier card chose.
            if (k.iinc == 1)
                c.tav_mode[q] = 2;
            echo_card(out, k);
            setup = true;
        }
        if (setup)
            continue;
        // The room is tested after the control cards have been dealt with, so a full table still
        // accepts them and the END card.
        if (pos > c.mxwt) {
            units::write(out,
                         "(' Error: Maximum allowable number of weight change cards', "
                         "' (',i5,') exceeded.')",
                         {c.mxwt});
            mexit(6, 1);
        }
        // The code is the one-based place of the word in the list, and 0 is left to mean that no
        // word matched. END is passed over because it has already been handled and must not become
        // a stored type.
        int code = 0;
        for (int q = 0; q < static_cast<int>(flag.size()); ++q)
            if (q != end_code - 1 && word_is(k.type, flag[q]))
                code = q + 1;
        if (code == 0) {
            units::write_line(out, " Error: Invalid TYPE flag in line:");
            echo_card(out, k);
            valid_types(out);
            mexit(6, 1);
        }
        echo_card(out, k);
        // A periodic run sizes its pair list and tables for the option file's cut-off once.
        if (code == 17 && run_options::boxi.ntb > 0) {
            // The stored cut-off is the square of the distance, hence the root before it is
            // compared with the card. Both ends of the change are tested, so neither a start nor a
            // target above the limit gets through.
            const double cut = std::sqrt(run_options::boxr.cut);
            for (const double v : {k.value1, k.value2})
                if (v > cut) {
                    units::write(out,
                                 "(' Error: Weight card CUT asks for a cut-off of ',f10.4,"
                                 "' A, above the option file''s cut = ',f10.4,' A;',/,t8,"
                                 "'a periodic run cannot raise its cut-off.')",
                                 {v, cut});
                    mexit(6, 1);
                }
        }
        // The code is written before the averaging test below. If that test skips the card, pos
        // has not moved, so the next card overwrites this entry and the final row count does not
        // include it.
        t.wt_type(1, pos) = code;
        if (k.istep1 > k.istep2)
            units::write_line(out, " Warning: ISTEP1 >= ISTEP2");
        const auto ave = std::find(ave_codes.begin(), ave_codes.end(), code);
        if (ave != ave_codes.end()) {
            // Without room for averages the card is dropped after a warning and the run goes on.
            if (c.tav_room == 0) {
                units::write_line(out, " Warning: Averaging request ignored.");
                continue;
            }
            const auto q = static_cast<std::size_t>(ave - ave_codes.begin());
            // The first averaging card of a kind switches it on and later ones leave the setting
            // alone. An iinc of 0 or less still switches it on, as 1.
            if (c.tav_on[q] == 0)
                c.tav_on[q] = std::max(k.iinc, 1);
            // The power is taken from value2, rounded to the nearest integer, and must be read
            // here: the lines below overwrite value2 with the time constant.
            if (c.tav_pow[q] == 0)
                c.tav_pow[q] = static_cast<std::int32_t>(std::lround(k.value2));
            // The change is made linear with equal values at both ends, which gives a slope of 0,
            // so the time constant stays the same over the steps of the card. A value1 below the
            // threshold becomes 1.0e7 at both ends.
            k.imult = 0;
            if (k.value1 < tiny)
                k.value1 = k.value2 = 1.0e7;
            else
                k.value2 = k.value1;
        } else {
            // For ordinary cards 0 is stored as 1.0e-7 and a negative value as a true 0. A weight
            // of 0.0 thus stays slightly above zero, and -1 is the way to ask for exactly zero.
            for (double* v : {&k.value1, &k.value2})
                *v = *v == 0 ? tiny : *v < 0 ? 0.0 : *v;
        }
        // For SHORT the two step fields are a window of residue separations and not steps, so they
        // are stored as given, without reordering or a slope. The record remembers the row, and a
        // later SHORT card takes the place of an earlier one there.
        if (code == short_code) {
            t.wt_steps(1, pos) = k.istep1;
            t.wt_steps(2, pos) = k.istep2;
            t.wt_steps(3, pos) = k.iinc > 0 ? k.iinc : 0;
            t.wt_vals(1, pos) = k.value1;
            t.wt_vals(2, pos) = k.value2;
            c.ishrt = pos++;
            continue;
        }
        const std::int32_t inc = std::max(k.iinc, 1);
        // The stored steps are put in rising order, but not when istep2 is 0 or less, which means
        // a change without an end. The linear form below works from the card's own steps, and a
        // line through two points is the same in either order.
        const bool swap = k.istep1 > k.istep2 && k.istep2 > 0;
        t.wt_steps(1, pos) = swap ? k.istep2 : k.istep1;
        t.wt_steps(2, pos) = swap ? k.istep1 : k.istep2;
        t.wt_steps(3, pos) = inc;
        // With no interval to change over, the row holds a slope of 0 and value1 as the constant.
        // This branch also keeps the division by the step difference below away from zero.
        if (k.istep1 == k.istep2 || k.istep2 <= 0) {
            t.wt_vals(1, pos) = 0;
            t.wt_vals(2, pos) = k.value1;
        } else if (k.imult <= 0) {
            // A linear change is kept as slope and intercept, so the weight is slope * step +
            // intercept. Going from 1.0 at step 0 to 0.5 at step 1000 gives a slope of -0.0005 and
            // an intercept of 0.5 + 0.5 = 1.0.
            const double slope = (k.value2 - k.value1) / (k.istep2 - k.istep1);
            t.wt_vals(1, pos) = slope;
            t.wt_vals(2, pos) = k.value2 - k.istep2 * slope;
        } else {
            if (std::abs(k.value1) < tiny)
                stop(out, " Error: Multiplicative-type change (IMULT > 0) invalid when VALUE1 "
                          "= 0.0.");
            if (k.value2 / k.value1 < 0) {
                units::write(out,
                             "(' Error: Multiplicative-type change (IMULT > 0) ', 'invalid when "
                             "VALUE1 and',/,t8,'VALUE2 do not have the ', 'same sign.')",
                             {});
                mexit(6, 1);
            }
            // A multiplicative change is kept as a factor per increment and its starting value.
            // From 1 to 1024 over steps 0 to 1000 with iinc = 100 there are 10 increments, and the
            // factor is 2. The count is an integer division and is held to at least 1, so an
            // increment longer than the interval gives one single jump.
            const std::int32_t n =
                std::max<std::int32_t>((t.wt_steps(2, pos) - t.wt_steps(1, pos)) / inc, 1);
            t.wt_vals(1, pos) = std::pow(k.value2 / k.value1, 1.0 / n);
            t.wt_vals(2, pos) = k.value1;
            // The negative increment tells a multiplicative row from a linear one, whose increment
            // is at least 1. Both kinds share the same two value columns, so the sign must be kept
            // with them.
            t.wt_steps(3, pos) = -inc;
        }
        ++pos;
    }
}

// Redirection lines up to the first line that is none (stepped back over): `take` receives each
// keyword's slot, its file name and whether an earlier line was a redirection. Returns whether
// such a line (not the end of the file) ended the scan without any redirection before it.
template <class Take> bool scan_redirections(int in, int out, Take take) {
    using namespace file_io_dat;
    bool any = false;
    std::string line;
    while (units::read_line(in, line)) {
        // Blank lines are passed over and do not end the list of redirections.
        if (trim(line).empty())
            continue;
        bool matched = false;
        for (std::size_t k = 0; k < redir_keywords.size() && !matched; ++k) {
            std::int32_t found = 0, first = 0, len = 0;
            // The first keyword in table order that matches claims the line, so one line gives one
            // redirection. The column that comes back is one-based, hence the subtraction when the
            // name is cut out.
            chklin(line, redir_keywords[k], found, first, len, out);
            if (found == 0)
                continue;
            matched = true;
            take(k, line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(len)),
                 any);
            any = true;
        }
        if (!matched) {
            // The line belongs to whatever follows the redirections, so it is given back to the
            // unit for the next reader.
            units::backspace(in);
            return !any;
        }
    }
    return false;
}

// Stores the name and its length for each keyword found. The length is what later code tests to
// see whether a slot was requested; if a keyword comes twice, the later name replaces the earlier
// one.
void read_redirections(int in, int out) {
    using namespace file_io_dat;
    const bool none = scan_redirections(in, out, [out](std::size_t k, std::string name, bool any) {
        redir[k] = name;
        iredir[k] = static_cast<std::int32_t>(std::min(name.size(), longest_redirection));
        if (!any)
            units::write_line(out, " Requested file redirections:");
        units::write(out, "(t3,a,t13,'= ',a)",
                     {Fixed_text<10>(redir_keywords[k]).view(), std::string_view(name)});
    });
    if (none)
        units::write(out, "(t3,'No valid redirection requests found')", {});
}

// The name is cut to its stored length. A slot that was not requested has length 0 after the reset
// in nmrred and gives an empty string.
std::string redirected(int k) {
    using namespace file_io_dat;
    return std::string(redir[k].view().substr(0, static_cast<std::size_t>(iredir[k])));
}

// Marks a restraint text the group did not give, so that an empty one given is told apart.
constexpr std::string_view not_given = "\x01";

std::string disang_item(std::int32_t i, const std::string& file) {
    return "restraint " + std::to_string(i) + " of the DISANG file \"" + file + "\"";
}

// Opens what the redirections asked for and tells whether there is a restraint file to read. It
// leaves that file standing at its first line that is not a leading comment, ready for the group
// reader.
bool open_files(int out) {
    using namespace file_io_dat;
    for (const auto& [slot, unit] : scratch_units)
        if (iredir[slot] > 0)
            units::open(unit, "", units::Status::scratch, units::Form::formatted,
                        units::Position::rewind);
    bool disang = iredir[2] > 0;
    if (disang) {
        const std::string name = redirected(2);
        vxopen(disang_unit, name, "O", "F", "R");
        units::write(out, "(' Restraints will be read from file: ',a)", {std::string_view(name)});
        units::write_line(out, "Here are comments from the DISANG input file:");
        std::string line;
        // The leading lines that start with # are copied to the output. The first other line, even
        // an empty one, is given back and ends the copying, so comments further down are not
        // echoed.
        while (units::read_line(disang_unit, line)) {
            if (!line.empty() && line[0] == '#') {
                units::write_line(out, line);
                continue;
            }
            units::backspace(disang_unit);
            units::write_line(out, "");
            break;
        }
    }
    // Zero means that no listing was requested, and the row reader tests for it. It is cleared on
    // each call so that a unit from an earlier run is not written to.
    restraints::nmr1.listin_unit = 0;
    if (iredir[0] > 0) {
        const std::string name = redirected(0);
        // The name POUT stands for the main output and not for a file. nmrred compares the two
        // units at the end so that it does not close the main output.
        if (name == "POUT") {
            restraints::nmr1.listin_unit = out;
        } else {
            vxopen(listin_file_unit, name, owrite.view(), "F", "W");
            restraints::nmr1.listin_unit = listin_file_unit;
            units::write_line(listin_file_unit,
                              " INITIAL restraints/deviations/energy contributions:");
            units::write(out, "(' Initial restraints echoed to file: ',a)",
                         {std::string_view(name)});
        }
    }
    return disang;
}

} // namespace

void chklin(std::string_view line, std::string_view keyword, std::int32_t& found,
            std::int32_t& first_col, std::int32_t& name_len, int out) {
    // The keyword is looked for in the first 80 columns; the name may run past them (as long as
    // the system's path names), so that a long path is never cut short.
    std::string l(line);
    // The padding guarantees 80 readable columns to the search below, whatever the length of the
    // line.
    if (l.size() < 80)
        l.resize(80, ' ');
    const std::string_view kw = trim_right(keyword);
    found = 0;
    first_col = 0;
    name_len = 0;
    if (kw.empty())
        return;
    bool match = false;
    // The search ends at the equals sign, so a keyword that occurs inside the file name is not
    // taken for one. The keyword may start in any column before that sign.
    for (std::size_t p = 0; p + kw.size() <= 80; ++p) {
        if (l[p] == '=')
            break;
        if (std::string_view(l).substr(p, kw.size()) == kw) {
            match = true;
            break;
        }
    }
    if (!match)
        return;
    // The name starts at the first nonblank after the equals sign and runs to the last nonblank of
    // the line, inner blanks included. For "DISANG=rst.f" the sign is at index 6 and the name
    // covers 7 to 11, so the results are column 8 and length 5.
    const std::size_t eq = l.find('=');
    const std::size_t first =
        eq == std::string::npos ? std::string::npos : l.find_first_not_of(' ', eq + 1);
    if (first == std::string::npos) {
        units::write(out,
                     "(' Error: Missing \"=\" and/or filename after keyword in ', 'line:',/,a)",
                     {std::string_view(trim_right(l))});
        mexit(6, 1);
    }
    const std::size_t last = l.find_last_not_of(' ');
    // A name that does not fit the stored field stops the run here, since cutting it would open a
    // different file.
    if (last - first + 1 > longest_redirection) {
        units::write_line(out, " Error: File name longer than " +
                                   std::to_string(longest_redirection) +
                                   " characters (the longest path name) in line:");
        units::write_line(out, trim_right(l));
        mexit(6, 1);
    }
    found = 1;
    first_col = static_cast<std::int32_t>(first + 1);
    name_len = static_cast<std::int32_t>(last - first + 1);
}

// Clears the keys that belong to a single group. The keys left out on purpose of the loop over
// groups (r1 to r4, rk2, rk3, their "a" partners, ninc, imult, ir6, ialtd, fxyz and outxyz) hold
// their last value for the next group. That value includes what the reader itself wrote: a group
// that gives r0 and k0 also sets r1 to r4, rk2 and rk3 for a following group that omits them.
void Rst_keys::reset() {
    iat.fill(0);
    restraint = "";
    rstwt.fill(0);
    nstep1 = nstep2 = irstyp = iresid = 0;
    atnam.fill(Word4());
    for (auto& g : igr)
        g.fill(0);
    for (auto& g : grnam)
        g.fill(Word4());
    r0 = k0 = r0a = k0a = 0;
    ifntyp = ifvari = 0;
    rjcoef.fill(0);
    ixpk = nxpk = iconstr = 0;
}

// The group is bound to the fields of k and writes into them on each read, so k must outlive it
// and stay in place. Keys numbered in the input, such as igr1, count from 1 while the arrays count
// from 0.
option_group::Group rst_group(Rst_keys& k) {
    option_group::Group g("rst");
    g.add_array("iat", std::span(k.iat))
        .add("restraint", k.restraint)
        .add_array("rstwt", std::span(k.rstwt))
        .add("nstep1", k.nstep1)
        .add("nstep2", k.nstep2)
        .add("irstyp", k.irstyp)
        .add("ninc", k.ninc)
        .add("iresid", k.iresid)
        .add("imult", k.imult)
        .add_array("atnam", std::span(k.atnam));
    for (int p = 0; p < max_positions; ++p)
        g.add_array("igr" + std::to_string(p + 1), std::span(k.igr[p]));
    for (int p = 0; p < max_positions; ++p)
        g.add_array("grnam" + std::to_string(p + 1), std::span(k.grnam[p]));
    g.add("r0", k.r0).add("r1", k.r1).add("r2", k.r2).add("r3", k.r3).add("r4", k.r4);
    g.add("k0", k.k0).add("rk2", k.rk2).add("rk3", k.rk3);
    g.add("r0a", k.r0a).add("r1a", k.r1a).add("r2a", k.r2a).add("r3a", k.r3a).add("r4a", k.r4a);
    g.add("k0a", k.k0a).add("rk2a", k.rk2a).add("rk3a", k.rk3a);
    g.add("ir6", k.ir6).add("ifntyp", k.ifntyp).add("ifvari", k.ifvari);
    g.add_array("rjcoef", std::span(k.rjcoef));
    g.add("ixpk", k.ixpk).add("nxpk", k.nxpk).add("ialtd", k.ialtd).add("iconstr", k.iconstr);
    g.add_array("fxyz", std::span(k.fxyz)).add("outxyz", k.outxyz);
    return g;
}

namespace {

bool is_zero(double w) {
    return std::abs(w) < tiny;
}

// Layouts of the atom line by the number of positions shown.
std::string_view atom_line_format(int kind, int positions) {
    static constexpr const char* two =
        "('******',/,1x,a4,'(',i5,')-',a4,'(',i5,')',t53,'NSTEP1=',i6,"
        "' NSTEP2=',i6)";
    static constexpr const char* three =
        "('******',/,1x,a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')',t53,'NSTEP1=',i6,' "
        "NSTEP2=',i6)";
    static constexpr const char* four =
        "('******',/,1x,a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')',t53,'NSTEP1='"
        ",i6,' NSTEP2=',i6)";
    static constexpr const char* five =
        "('******',/,1x,a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',/,1x,a4,'(',"
        "i5,')',t53,'NSTEP1=',i6,' NSTEP2=',i6)";
    static constexpr const char* eight =
        "('******',/,1x,a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',/,1x,a4,'(',"
        "i5,')-',a4,'(',i5,')-',a4,'(',i5,')-',a4,'(',i5,')',t53,'NSTEP1=',i6,' NSTEP2=',i6)";
    // Kinds 1 to 5 have a fixed number of positions. The remaining kind has 4, 6 or 8, and its
    // six-position form borrows the eight-position layout and stops part of the way through it.
    switch (kind) {
    case 1:
        return two;
    case 2:
        return three;
    case 3:
        return four;
    case 4:
        return five;
    case 5:
        return eight;
    default:
        return positions <= 4 ? four : eight;
    }
}

// One restraint being read: its keys (a copy of the kept and reset keys of the group) and what
// the row needs besides.
struct Row_work {
    Rst_keys k;
    int positions = 0;
    int kind = 0;
    bool jcoupling = false;
};

class Restraint_reader {
public:
    // The mark array has one entry more than there are atoms, so it can be indexed by atom number.
    // Entry 0 stays clear, which lets the search for runs look at the atom before atom 1.
    Restraint_reader(const Restraint_system& sys, const Restraint_tables& t, Nmcloci_rec& c,
                     int out)
        : sys_(sys), t_(t), c_(c), out_(out), marks_(static_cast<std::size_t>(sys.natom) + 1) {
        massinv_.resize(sys.mass.size());
        // A particle without mass gets an inverse mass of 0 and not a division by zero.
        for (std::size_t a = 0; a < sys.mass.size(); ++a)
            massinv_[a] = sys.mass[a] > 0 ? 1.0 / sys.mass[a] : 0.0;
    }

    // Reads groups until there are no more or until one names no atom. The restraint count rises
    // after a row has been stored completely, so it does not include the group that ended the
    // list.
    void run() {
        Rst_keys keys; // kept keys start from their defaults
        const option_group::Group group = rst_group(keys);
        const std::string file = redirected(2);
        Stop_context where("");
        for (std::int32_t i = 1;; ++i) {
            where.set(disang_item(i, file));
            keys.reset();
            keys.restraint = not_given;
            keys.iat[0] = iat_not_given;
            const option_group::Result res = option_group::read(disang_unit, group);
            if (res.status == option_group::Status::not_found)
                break;
            if (!res.ok())
                stop(out_, res.message);
            i_ = i;
            // Whether an atom 0 was really given has to be noted before the marker is replaced by
            // 0, because afterwards the two cases look alike. The text marker is likewise cleared
            // before row() runs, since row() takes a nonblank text as something to parse.
            const bool atom_zero = keys.iat[0] == 0;
            if (keys.iat[0] == iat_not_given)
                keys.iat[0] = 0;
            const bool text = keys.restraint.trimmed() != not_given;
            if (!text)
                keys.restraint = "";
            else if (keys.restraint.blank() && keys.iat[0] == 0)
                refuse(keys, "its restraint text is empty and it gives no iat.");
            if (!row(keys)) {
                list_ended(keys, atom_zero && !text, file);
                break;
            }
            c_.nmrnum = i;
        }
    }

private:
    // An iat(1) the group did not give, told apart from an atom 0 given.
    static constexpr std::int32_t iat_not_given = std::numeric_limits<std::int32_t>::min();

    // A group of no atoms ends the list: the groups after it are counted, so that a list cut
    // short is seen. An atom 0 alone with groups after it is refused as an atom 0 anywhere is.
    void list_ended(const Rst_keys& keys, bool atom_zero, const std::string& file) {
        std::int32_t after = 0;
        Rst_keys later; // the groups after it are counted, not kept
        const option_group::Group group = rst_group(later);
        // The count stops at the first group that is missing or cannot be read, so an error behind
        // the end of the list does not stop the run.
        while (option_group::read(disang_unit, group).ok())
            ++after;
        if (after == 0)
            return;
        const std::string groups =
            std::to_string(after) + (after == 1 ? " &rst group" : " &rst groups");
        if (atom_zero)
            refuse(keys, "iat = 0 names atom 0 alone, which would end the list here and drop the " +
                             groups + " after it; atoms are numbered from 1.");
        units::write_line(out_, " The restraint list of the DISANG file \"" + file +
                                    "\" ends at its &rst group " + std::to_string(i_) +
                                    ", which names no atom; the " + groups +
                                    " after it are not read.");
    }

    // Ends the run with the number of the restraint and, if it has one, its text, so that the user
    // can find the group. It relies on i_ being set for the current group.
    [[noreturn]] void refuse(const Rst_keys& k, const std::string& what) {
        units::write_line(out_, " Error: Restraint " + std::to_string(i_) + ": " + what);
        if (!k.restraint.blank())
            units::write_line(out_, "restraint = \"" + k.restraint.str() + "\"");
        mexit(6, 1);
    }

    // iat as given, up to its last atom: "0,8".
    static std::string iat_text(const Rst_keys& k) {
        int last = max_positions;
        while (last > 0 && k.iat[last - 1] == 0)
            --last;
        std::string t;
        for (int p = 0; p < last; ++p)
            t += (p > 0 ? "," : "") + std::to_string(k.iat[p]);
        return t;
    }

    // A 0 ends the atom list (and, first, the restraints), so an atom after it would be dropped
    // without a word; one atom twice in a distance, angle or torsion (or in one pair of a
    // generalised distance) gives a constant with no force.
    void check_atom_list(const Rst_keys& k) {
        // Counts the positions in use. Negative entries count too, as they stand for atom groups.
        int n = 0;
        while (n < max_positions && k.iat[n] != 0)
            ++n;
        for (int p = n; p < max_positions; ++p)
            if (k.iat[p] != 0)
                refuse(k, "iat = " + iat_text(k) + " has atom 0 at position " +
                              std::to_string(n + 1) + ", before atom " + std::to_string(k.iat[p]) +
                              "; atoms are numbered from 1 (a 0 ends the list).");
        if (k.iresid == 1) // residue numbers: two atoms of one residue are distinct
            return;
        // With weights, four positions are two separate distances, and an atom may belong to both.
        // Atoms 1,2,2,3 with weights 1 and -1 pass, because the repeated 2 is not within one pair,
        // while the same list without weights is a torsion and is refused.
        const bool weighted = !is_zero(k.rstwt[0]) || !is_zero(k.rstwt[1]);
        const bool whole = n == 2 || n == 3 || (n == 4 && !weighted);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                const bool pair = b == a + 1 && a % 2 == 0;
                // Negative entries may repeat, since two positions can both be groups. Lists of
                // five and more positions are left to the check in row().
                if (k.iat[a] > 0 && k.iat[a] == k.iat[b] && (whole || (n < 5 && pair)))
                    refuse(k, "iat = " + iat_text(k) + " names atom " + std::to_string(k.iat[a]) +
                                  " twice (positions " + std::to_string(a + 1) + " and " +
                                  std::to_string(b + 1) +
                                  "): a restraint on one atom twice is a constant with no "
                                  "force; name distinct atoms.");
            }
    }

    // Runs before any key is used. A NaN fails every ordered comparison, so a force constant with
    // that value would otherwise pass the later tests and reach the tables.
    void check_finite(const Rst_keys& k) {
        const std::pair<const char*, double> reals[] = {
            {"r0", k.r0},   {"r1", k.r1},   {"r2", k.r2},     {"r3", k.r3},
            {"r4", k.r4},   {"k0", k.k0},   {"rk2", k.rk2},   {"rk3", k.rk3},
            {"r0a", k.r0a}, {"r1a", k.r1a}, {"r2a", k.r2a},   {"r3a", k.r3a},
            {"r4a", k.r4a}, {"k0a", k.k0a}, {"rk2a", k.rk2a}, {"rk3a", k.rk3a}};
        for (const auto& [name, v] : reals)
            if (!std::isfinite(v))
                refuse(k, std::string(name) + " is not a finite number.");
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(k.rstwt[j]))
                refuse(k, "rstwt(" + std::to_string(j + 1) + ") is not a finite number.");
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(k.rjcoef[j]))
                refuse(k, "rjcoef(" + std::to_string(j + 1) + ") is not a finite number.");
    }

    // Removes the position pairs whose weight is zero; returns how many pairs are left.
    static int drop_zero_pairs(Rst_keys& k, int pairs) {
        // Works in place: each pair kept moves down over the dropped ones with its atoms, group
        // lists, names and weight. With weights 1, 0, -1 the third pair becomes the second, the
        // weights become 1, -1 and the result is 2.
        int kept = 0;
        for (int p = 0; p < pairs; ++p) {
            if (is_zero(k.rstwt[p]))
                continue;
            if (kept != p) {
                for (int e = 0; e < 2; ++e) {
                    k.iat[2 * kept + e] = k.iat[2 * p + e];
                    k.igr[2 * kept + e] = k.igr[2 * p + e];
                    k.grnam[2 * kept + e] = k.grnam[2 * p + e];
                }
                k.rstwt[kept] = k.rstwt[p];
            }
            ++kept;
        }
        // The freed positions are zeroed because the first zero marks the end of the list wherever
        // positions are counted. Without this the dropped atoms would still appear as part of the
        // restraint.
        for (int q = 2 * kept; q < max_positions; ++q) {
            k.iat[q] = 0;
            k.igr[q].fill(0);
        }
        for (int p = kept; p < 4; ++p)
            k.rstwt[p] = 0;
        return kept;
    }

    static void scale_constants(Rst_keys& k, double w) {
        k.rk2 *= w;
        k.rk3 *= w;
        k.rk2a *= w;
        k.rk3a *= w;
    }

    // Derives the kind from the number of positions and the weights: 1 distance, 2 angle, 3
    // torsion, 4 plane and point, 5 two planes, 6 weighted sum of distances. It may shorten the
    // atom list and scale the force constants, so positions must be counted again after it.
    int settle_kind(Rst_keys& k) {
        int n = 0;
        while (n < max_positions && k.iat[n] != 0)
            ++n;
        if (k.outxyz != 0)
            n = 2;
        const double w1 = k.rstwt[0], w2 = k.rstwt[1], w3 = k.rstwt[2];
        switch (n) {
        case 2:
            if (!is_zero(w1)) {
                k.rk2 *= w1;
                k.rk3 *= w1;
            }
            return 1;
        case 3:
            return 2;
        case 4:
            // Four positions have at most two pairs, so stray weights 3 and 4 are cleared before
            // all four weights are stored in the row.
            k.rstwt[2] = k.rstwt[3] = 0;
            if (is_zero(w1) && is_zero(w2))
                return 3;
            // A single weighted pair is just a distance. With weights 0 and 2 the third and fourth
            // atoms become the first and second, and the weight 2 moves into the force constants,
            // which double.
            if (is_zero(w1) || is_zero(w2)) {
                drop_zero_pairs(k, 2);
                scale_constants(k, k.rstwt[0]);
                return 1;
            }
            return 6;
        case 5:
            return 4;
        case 6:
        case 8: {
            const int pairs = n / 2;
            if (n == 6) {
                k.rstwt[3] = 0;
                // Six positions have no meaning without weights, whereas eight positions without
                // weights are two planes. That is why this stop applies to the shorter list alone.
                if (is_zero(w1) && is_zero(w2) && is_zero(w3))
                    stop(out_,
                         "Error: At least one weight must be non-zero in a generalized restraint.");
            }
            int zeros = 0;
            for (int p = 0; p < pairs; ++p)
                zeros += is_zero(k.rstwt[p]) ? 1 : 0;
            if (zeros == pairs)
                return 5; // eight positions, no weights: two planes
            if (zeros == 0)
                return 6;
            if (drop_zero_pairs(k, pairs) == 1) {
                scale_constants(k, k.rstwt[0]);
                return 1;
            }
            return 6;
        }
        case 7:
            stop(out_, "Error: Improper restraint specified.");
        // Reached with one position: row() has already returned for an empty list, and 2 to 8 have
        // their own cases.
        default:
            refuse(k, "one position is not a restraint.");
        }
    }

    // Kinds whose targets are angles and need converting between degrees and radians. A J-coupling
    // is stored as a torsion but its value is in Hz, so it is left out.
    static bool angle_kind(int kind, bool j) { return kind >= 2 && kind <= 5 && !j; }

    // Expands the short form r0 and k0 into the four corners and two constants. A distance with r0
    // = 3 and k0 = 10 gets r1 = 0, r2 = r3 = 3, r4 = 503 and rk2 = rk3 = 10; a torsion with r0 =
    // 60 gets -120 and 240 as its outer corners, half a turn to each side.
    void harmonic(Rst_keys& k, int kind, bool j) {
        auto upper = [&](double r0) {
            if (kind == 2 || kind == 4 || kind == 5)
                return 180.0;
            if (kind == 3 && !j)
                return r0 + 180;
            return r0 + 500;
        };
        auto lower = [&](double r0) { return kind == 3 && !j ? r0 - 180 : 0.0; };
        // The force constant triggers the expansion and not r0, so a group that gives r0 alone
        // keeps the corners it has from r1 to r4.
        if (std::abs(k.k0) > 0 || (k.ifvari == 1 && std::abs(k.k0a) > 0)) {
            k.r1 = lower(k.r0);
            k.r2 = k.r3 = k.r0;
            k.r4 = upper(k.r0);
            k.rk2 = k.rk3 = k.k0;
            if (k.ifvari == 1) {
                k.r1a = lower(k.r0a);
                k.r2a = k.r3a = k.r0a;
                k.r4a = upper(k.r0a);
                if (restraints::nmr1.jar == 1 && std::abs(k.k0a) > tiny) {
                    units::write_line(out_, " Warning: Varying force constant not recommended "
                                            "when jar=1. Ignoring k0a.");
                    units::write_line(out_, "          User may override this by defining the "
                                            "energy well with r1-r4, ");
                    units::write_line(out_, "          r1a-r4a, rk2, rk3, rk2a and rk3a only.");
                } else {
                    k.rk2a = k.rk3a = k.k0a;
                }
            }
        }
    }

    // Prepares the pulled restraint. Its target moves from r2 to r2a between nstep1 and the last
    // step of the run, whatever ifvari and nstep2 the group gave.
    void pulling(Rst_keys& k) {
        units::write_line(out_, "jar option running ");
        k.ifvari = 1;
        k.nstep2 = run_options::mdi.nstlim;
        // The order of the pairs lets one given constant fill all four: rk2 = 5 alone first sets
        // rk3, then rk2a, and from that rk3a. A zero counts as not given and takes the value of
        // its partner.
        const std::pair<double*, double*> pairs[] = {{&k.r2, &k.r3},
                                                     {&k.r2a, &k.r3a},
                                                     {&k.rk2, &k.rk3},
                                                     {&k.rk2, &k.rk2a},
                                                     {&k.rk2a, &k.rk3a}};
        const char* names[] = {"r2 and r3", "r2a and r3a", "rk2 and rk3", "rk2 and rk2a",
                               "rk2a and rk3a"};
        for (int p = 0; p < 5; ++p) {
            double& a = *pairs[p].first;
            double& b = *pairs[p].second;
            if (a == b)
                continue;
            if (a == 0 || b == 0) {
                (a == 0 ? a : b) = a == 0 ? b : a;
            } else {
                units::write(out_, "(/2x,a)",
                             {std::string(names[p]) +
                              " must be equal, or only one of them should be defined"});
            }
        }
        if (k.rk2 == 0)
            units::write(out_, "(/2x,a)", {std::string_view("rk2 should not be 0")});
        // The outer corners lie 100 units from the target on both sides, which leaves a single
        // well without a flat bottom when r2 equals r3.
        k.r1 = k.r2 - 100;
        k.r1a = k.r2a - 100;
        k.r4 = k.r3 + 100;
        k.r4a = k.r3a + 100;
        // Equal steps are refused here because the next line divides by their difference.
        if (k.nstep2 == k.nstep1)
            refuse(k, "a pulled restraint needs nstep1 before the last step (nstlim).");
        // Movement of the target per step: from r2 = 10 to r2a = 20 over 1000 steps it is 0.01.
        restraints::nmr1.drjar = (k.r2a - k.r2) / (k.nstep2 - k.nstep1);
    }

    // Residue number and atom name to atom, with the reader's stop on failure.
    void convert(std::int32_t& v, const Word4& name) {
        std::int32_t err = 0;
        getnat(v, name, sys_.names, out_, err);
        if (err != 0)
            stop(out_, "Error: Invalid residue number or atom name in restraint.");
    }

    // Replaces each group position of the row by a span of atom ranges. The listed atoms are
    // marked and the marks read off in rising order, so order and duplicates in the list do not
    // matter: 5,3,4,9,4 gives the ranges 3 to 5 and 9 to 9.
    void store_groups(Rst_keys& k, std::span<std::int32_t> atoms) {
        for (int p = 0; p < max_positions; ++p) {
            if (k.iat[p] >= 0)
                continue;
            auto& list = k.igr[p];
            int n = 0;
            while (n < max_group_atoms && list[n] > 0)
                ++n;
            if (n == 0)
                refuse(k, "the group at position " + std::to_string(p + 1) + " has no atoms.");
            // The marks are shared by all groups and must be cleared for each, or atoms of an
            // earlier group would join this one.
            std::fill(marks_.begin(), marks_.end(), 0);
            for (int e = 0; e < n; ++e) {
                // Residue numbers are turned into atom numbers first, because the range check
                // below is about atoms.
                if (k.iresid == 1)
                    convert(list[e], k.grnam[p][e]);
                if (list[e] > sys_.natom || list[e] < 1) {
                    units::write(out_,
                                 "(' Error: Atom ',i2,' in following group definition is', ' "
                                 "greater than total # atoms')",
                                 {e + 1});
                    std::vector<ffmt::Arg> entries(list.begin(), list.begin() + e + 1);
                    units::write(out_, "(16i5)", entries);
                    mexit(6, 1);
                }
                marks_[static_cast<std::size_t>(list[e])] = 1;
            }
            const std::int32_t first_run = ranges_ + 1;
            for (std::int32_t a = 1; a <= sys_.natom; ++a) {
                // A range starts at a marked atom whose predecessor is unmarked; later atoms of
                // the same range are passed over here.
                if (!marks_[a] || marks_[a - 1])
                    continue;
                std::int32_t b = a;
                while (b < sys_.natom && marks_[b + 1])
                    ++b;
                // The room is tested before the range is written, and the last entry of the table
                // is left unused.
                if (ranges_ + 1 > c_.mxgrp - 1) {
                    units::write(out_,
                                 "(' Error: Too many atom ranges need to be stored for ', "
                                 "'center-of-mass distance',/,t9,'restraints. ', 'MAXGRP =',i5,"
                                 "'. This needs to be increased.')",
                                 {c_.mxgrp});
                    mexit(6, 1);
                }
                ++ranges_;
                t_.grp_ranges(1, ranges_) = a;
                t_.grp_ranges(2, ranges_) = b;
            }
            // First and last range of the group, stored as negative numbers. A negative entry in
            // the second half of the row is what tells a group from a single atom; a group on
            // ranges 3 and 4 is stored as -3 and -4.
            atoms[p] = -first_run;
            atoms[p + max_positions] = -ranges_;
        }
    }

    // The restraint's value at the coordinates: Å, radians or Hz.
    double start_value(const Rst_keys& k, int kind, bool j) {
        const std::span<std::int32_t> row = t_.rst_atoms(i_);
        bool group = false;
        for (int e = n_slots; e < atom_entries; ++e)
            group = group || row[e] < 0;
        Slot_offsets plain;
        for (int e = 0; e < n_slots; ++e)
            plain[e] = row[e];
        // Offsets into the block of computed centres, where each slot takes three numbers. With a
        // group present, all positions are read from that block and not from the system
        // coordinates.
        static constexpr Slot_offsets centres = {0, 3, 6, 9, 12, 15, 18, 21};
        Slot_centres cms;
        // This average runs over the atom pairs of the two groups, so no centres are computed for
        // it and the case returns early below.
        const bool r6 = kind == 1 && group && k.ir6 == 1;
        if (group && !r6)
            nmrcms(sys_.x, cms, row, t_.grp_ranges, massinv_);
        const std::span<const double> xs = group ? std::span<const double>(cms.x) : sys_.x;
        const Slot_offsets& so = group ? centres : plain;
        Averaging av;
        Term_out term;
        const Targets tg;
        std::vector<double> f; // value-only terms write no forces
        // Cleared for all kinds and set again for a plain distance. The early return of the r**-6
        // case leaves it at 0.
        t_.iconstr(1, i_) = 0;
        switch (kind) {
        case 1:
            if (r6) {
                const double rbar = r6ave(sys_.x, row, t_.grp_ranges, r6avec);
                if (r6avec.n == 0)
                    refuse(k, "every atom pair of its r**-6 average joins two copies of one LES "
                              "subspace, so the average has no pair.");
                return rbar;
            }
            disnrg(xs, f, so, tg, av, Term_mode::value_only, k.ialtd, t_.fxyz(i_), t_.xyz_last(i_),
                   term);
            t_.iconstr(1, i_) = k.iconstr;
            // Keeps the unit vector from the first point to the second at the starting
            // coordinates. Two coinciding points give a zero vector and not a division by zero.
            if (k.iconstr >= 1) {
                double d[3], len = 0;
                for (int a = 0; a < 3; ++a) {
                    d[a] = xs[so[1] + a] - xs[so[0] + a];
                    len += d[a] * d[a];
                }
                len = std::sqrt(len);
                for (int a = 0; a < 3; ++a)
                    t_.cnst_dir(a + 1, i_) = len > 0 ? d[a] / len : 0.0;
            }
            break;
        case 2:
            angnrg(xs, f, so, tg, av, Term_mode::value_only, term);
            break;
        case 3:
            if (j) {
                if (group)
                    stop(out_, "Error: Atom groupings not supported for j-coupling restraints.");
                jnrg(sys_.x, f, plain, tg, av, Term_mode::value_only, k.rjcoef, term);
            } else {
                tornrg(xs, f, so, tg, av, Term_mode::value_only, term);
            }
            break;
        case 4: {
            // Inverse masses of the first four positions: those of the groups when there is any
            // group in the row, otherwise those of the atoms themselves.
            std::array<double, 4> w{};
            if (group)
                w = commass(row, t_.grp_ranges, massinv_);
            else
                for (int e = 0; e < 4; ++e)
                    w[e] = atom_inverse_mass(massinv_, row[e]);
            plptnrg(xs, f, so, tg, av, Term_mode::value_only, w, term);
            break;
        }
        case 5:
            plnnrg(xs, f, so, tg, av, Term_mode::value_only, term);
            break;
        default:
            gendisnrg(xs, f, so, tg, av, Term_mode::value_only, k.rstwt, term);
            break;
        }
        return term.value;
    }

    void atom_line(int unit, const Rst_keys& k, int kind, int positions) {
        std::vector<ffmt::Arg> args;
        std::vector<std::string> names;
        names.reserve(max_positions);
        for (int p = 0; p < positions; ++p) {
            const std::int32_t a = k.iat[p];
            if (a < 0)
                names.emplace_back("COM ");
            else if (a == 0 || a > static_cast<std::int32_t>(sys_.names.atom_name.size()))
                names.emplace_back("????");
            else
                names.emplace_back(sys_.names.atom_name[a - 1].view());
        }
        for (int p = 0; p < positions; ++p) {
            args.emplace_back(std::string_view(names[p]));
            args.emplace_back(k.iat[p]);
        }
        // Six positions end in the middle of the eight-position layout, where the next field is a
        // text field. The step numbers are left out there because they would land in the wrong
        // fields.
        const bool line_ends = kind == 6 && positions == 6;
        if (!line_ends) {
            args.emplace_back(t_.rst_steps(1, i_));
            args.emplace_back(t_.rst_steps(2, i_));
        }
        units::write(unit, atom_line_format(kind, positions), args);
    }

    // Prints the targets in the units of the input. The offset o is the starting value for a
    // relative restraint and 0 otherwise, and it applies to the targets but not to the force
    // constants.
    void r_lines(int unit, const Rst_keys& k, double o, bool with_a) {
        units::write(unit,
                     "('R1 =',f8.3,' R2 =',f8.3,' R3 =',f8.3,' R4 =',f8.3, ' RK2 =',f8.3,' RK3 "
                     "= ',f8.3)",
                     {k.r1 + o, k.r2 + o, k.r3 + o, k.r4 + o, k.rk2, k.rk3});
        if (with_a)
            units::write(unit,
                         "('R1A=',f8.3,' R2A=',f8.3,' R3A=',f8.3,' R4A=',f8.3, ' RK2A=',f8.3,' "
                         "RK3A= ',f8.3)",
                         {k.r1a + o, k.r2a + o, k.r3a + o, k.r4a + o, k.rk2a, k.rk3a});
    }

    // One group; false when it ends the list.
    bool row(Rst_keys& keys) {
        // The steps below depend on their order: the kind must be settled before the short form is
        // expanded, the groups stored before the value is computed, and the value known before the
        // targets are stored, as it may be their offset.
        check_finite(keys);
        if (!keys.restraint.blank()) {
            if (keys.iat[0] != 0)
                units::write_line(out_,
                                  "Warning: Both iat(1) and \"restraint\" variables specified."
                                  "Using only iat() and not parsing the contents of "
                                  "\"restraint.\"");
            else
                parsrest(keys.restraint.view(), keys.iat, keys.igr, keys.rstwt, sys_.names, out_);
        }
        // Comes after the text has been parsed, so atoms from a text meet the same checks as atoms
        // from iat.
        check_atom_list(keys);
        if (keys.iat[0] == 0)
            return false;
        Rst_keys& k = keys;
        if (!(k.fxyz[0] == 1 && k.fxyz[1] == 1 && k.fxyz[2] == 1)) {
            if (k.iat[2] != 0)
                stop(out_, "Restricting restraints in the x-, y-, and/or z-direction(s) using "
                           "fxyz is only allowed for distance and COM distance restraints");
            const char* dim[] = {"x", "y", "z"};
            for (int a = 0; a < 3; ++a)
                if (k.fxyz[a] != 0 && k.fxyz[a] != 1)
                    stop(out_, std::string("Distance Restraint Error: fxyz ") + dim[a] +
                                   "-dimension must be 0 or 1");
        }
        if (k.outxyz != 0 && k.iat[2] != 0)
            stop(out_, "XYZ Component Output: outxyz only available for distance and COM "
                       "distance restraints");
        const int kind = settle_kind(k);
        // A nonzero first or second coefficient turns a torsion into a J-coupling; the third one
        // alone does not.
        const bool j = kind == 3 && (std::abs(k.rjcoef[0]) > tiny || std::abs(k.rjcoef[1]) > tiny);
        // Counted after settle_kind, which may have removed pairs with zero weight.
        int positions = 0;
        while (positions < max_positions && k.iat[positions] != 0)
            ++positions;
        harmonic(k, kind, j);
        if (restraints::nmr1.jar == 1 && i_ == 1)
            pulling(k);
        if (i_ > c_.mxrst) {
            units::write(out_,
                         "(' Error: Maximum allowable number of restraints', ' (',i5,') "
                         "exceeded.')",
                         {c_.mxrst});
            mexit(6, 1);
        }
        if (k.iresid == 1 && k.restraint.blank()) {
            for (int p = 0; p < max_positions && k.iat[p] != 0; ++p)
                convert(k.iat[p], k.atnam[p]);
        }
        // Checked after the conversion of residue numbers, when the entries are atom numbers.
        // Negative entries pass, as their atoms are checked when the group is stored.
        for (int p = 0; p < positions; ++p)
            if (k.iat[p] > sys_.natom)
                refuse(k, "atom " + std::to_string(k.iat[p]) + " is outside 1 .. " +
                              std::to_string(sys_.natom) + ".");
        if (positions >= 5) {
            for (int p = 0; p < 4; ++p)
                if (k.iat[2 * p] > 0 && k.iat[2 * p] == k.iat[2 * p + 1]) {
                    units::write(out_,
                                 "('Error: Atom ',i1,' and atom ',i1,' cannot be the same in a "
                                 "plane restraint.')",
                                 {2 * p + 1, 2 * p + 2});
                    mexit(6, 1);
                }
        }
        // The row.
        const std::int32_t i = i_;
        t_.rst_kind(1, i) = kind;
        t_.ir6(1, i) = k.ir6;
        t_.ialtd(1, i) = k.ialtd;
        t_.ifntyp(1, i) = k.ifntyp;
        t_.outxyz(1, i) = k.outxyz;
        const std::span<std::int32_t> atoms = t_.rst_atoms(i);
        for (int p = 0; p < max_positions; ++p) {
            // Atoms are stored as offsets into the coordinates, so atom 5 becomes 12. Unused
            // positions get -3, and so do groups until store_groups overwrites them. The 0 in the
            // second half means a single atom.
            atoms[p] = k.iat[p] > 0 ? 3 * (k.iat[p] - 1) : -3;
            atoms[p + max_positions] = 0;
        }
        int on = 0, index = 0;
        for (int a = 0; a < 3; ++a)
            if (k.fxyz[a] == 1) {
                ++on;
                index = a + 1;
            }
        const std::span<std::int32_t> fx = t_.fxyz(i);
        fx[0] = k.fxyz[0];
        fx[1] = k.fxyz[1];
        fx[2] = k.fxyz[2];
        // The number of the axis when exactly one is active, otherwise 0: fxyz = 0,0,1 gives 3 and
        // 1,1,1 gives 0.
        fx[3] = on == 1 ? index : 0;
        fx[4] = 0;
        for (int w = 0; w < 4; ++w)
            t_.rstwt(w + 1, i) = k.rstwt[w];
        // The steps are stored in rising order unless nstep2 is 0 or less. The schedules below are
        // computed from the group's own order, which describes the same line.
        const bool swap = k.nstep2 > 0 && k.nstep1 >= k.nstep2;
        t_.rst_steps(1, i) = swap ? k.nstep2 : k.nstep1;
        t_.rst_steps(2, i) = swap ? k.nstep1 : k.nstep2;
        t_.rst_steps(3, i) = k.ninc <= 0 ? 1 : k.ninc;
        t_.rst_aux(1, i) = k.ixpk;
        t_.rst_aux(2, i) = k.nxpk;
        for (int a = 0; a < 3; ++a)
            t_.rjcoef(a + 1, i) = k.rjcoef[a];
        store_groups(k, atoms);

        const double v = start_value(k, kind, j);
        const bool angles = angle_kind(kind, j);
        const double s = angles ? to_degrees : 1.0;
        // Two copies of one offset: o in table units and od in input units. For a relative torsion
        // that starts at 1.0472 rad, od is 60, so r2 = -10 is printed as 50 and stored as -0.1745
        // + 1.0472.
        const double o = k.irstyp == 1 ? v : 0.0;
        const double od = o * s;
        const bool with_a = k.ifvari >= 1;
        if (const int lu = restraints::nmr1.listin_unit; lu != 0) {
            atom_line(lu, k, kind, positions);
            if (k.ninc >= 2)
                units::write(lu, "(1x,'NINC=',i6)", {k.ninc});
            static constexpr const char* heads[] = {
                "(' Atom ranges defining Center of Mass Group in the first position: ')",
                "(' Atom ranges defining Center of Mass Group in the second position: ')",
                "(' Atom ranges defining the Center of Mass Group in the third position: ')"};
            for (int p = 0; p < max_positions; ++p) {
                if (atoms[p + max_positions] >= 0)
                    continue;
                if (p < 3)
                    units::write(lu, heads[p], {});
                else
                    units::write(lu,
                                 "(' Atom ranges defining the Center of Mass Group in the ',i1,"
                                 "'th position: ')",
                                 {p + 1});
                std::vector<ffmt::Arg> runs;
                // Both ends are stored as negative numbers, so the loop runs over the ranges in
                // rising order, the last one included.
                for (std::int32_t g = -atoms[p]; g <= -atoms[p + max_positions]; ++g) {
                    runs.emplace_back(t_.grp_ranges(1, g));
                    runs.emplace_back(t_.grp_ranges(2, g));
                }
                units::write(lu, "(5(1x,i5,' -> ',i5,'/'))", runs);
            }
            r_lines(lu, k, od, with_a);
            double cur = v * s;
            const double mid = 0.5 * ((k.r2 + od) + (k.r3 + od));
            // Torsion-like angles are shifted by whole turns to lie within 180 degrees of the
            // middle of the flat bottom. A value of -170 with the middle at 180 becomes 190, a
            // deviation of 10 and not 350.
            if (angles && positions >= 4) {
                while (cur - mid > 180)
                    cur -= 360;
                while (mid - cur > 180)
                    cur += 360;
            }
            const double lo = k.r2 + od, hi = k.r3 + od;
            // Zero within the flat bottom, otherwise the distance to its nearer edge.
            const double miss =
                cur >= lo && cur <= hi ? 0.0 : std::min(std::abs(cur - lo), std::abs(cur - hi));
            units::write(lu,
                         "(1x,'Rcurr: ',f8.3,'  Rcurr-(R2+R3)/2: ',f8.3, "
                         "'  MIN(Rcurr-R2,Rcurr-R3): ',f8.3)",
                         {cur, std::abs(cur - mid), miss});
        }
        // A restraint marked as varying but without a usable interval is stored as constant. This
        // also keeps the slopes below from dividing by zero.
        const bool varies = k.ifvari >= 1 && k.nstep2 != 0 && k.nstep2 != k.nstep1;
        const bool ordered = k.r1 <= k.r2 && k.r2 <= k.r3 && k.r3 <= k.r4;
        // The second set of corners is tested just when it will be used, so leftover values from
        // an earlier group do not stop a constant restraint. Equal corners are allowed, which r0
        // restraints need.
        const bool ordered_a =
            !(with_a && varies) || (k.r1a <= k.r2a && k.r2a <= k.r3a && k.r3a <= k.r4a);
        if (!ordered || !ordered_a) {
            units::write(out_,
                         "(' ERROR: r1 -> r4 (and r1a -> r4a) must be monotonically ', "
                         "'increasing; Offending restraint:')",
                         {});
            atom_line(out_, k, kind, positions);
            r_lines(out_, k, od, with_a);
            mexit(6, 1);
        }
        const double q[4] = {k.r1 / s, k.r2 / s, k.r3 / s, k.r4 / s};
        const double qa[4] = {k.r1a / s, k.r2a / s, k.r3a / s, k.r4a / s};
        const Rows<double>* sched[4] = {&t_.r1_sched, &t_.r2_sched, &t_.r3_sched, &t_.r4_sched};
        if (!varies) {
            for (int e = 0; e < 4; ++e) {
                (*sched[e])(1, i) = 0;
                (*sched[e])(2, i) = q[e] + o;
            }
            // A constant is stored in the same form as a change, with slope 0 and the value as
            // intercept.
            t_.rk2_sched(1, i) = 0;
            t_.rk2_sched(2, i) = k.rk2;
            t_.rk3_sched(1, i) = 0;
            t_.rk3_sched(2, i) = k.rk3;
        } else {
            // The subtraction is done in floating point, so that widely separated steps cannot
            // overflow the integer type.
            const double d = static_cast<double>(k.nstep2) - k.nstep1;
            const double t2 = k.nstep2;
            for (int e = 0; e < 4; ++e) {
                // The line passes through the second target at nstep2. For r2 = 2 at step 1000 and
                // r2a = 4 at step 3000 the slope is 0.001 and the intercept 4 - 3 = 1, which gives
                // 2 again at step 1000. The offset shifts the intercept alone.
                const double slope = (qa[e] - q[e]) / d;
                (*sched[e])(1, i) = slope;
                (*sched[e])(2, i) = qa[e] + o - t2 * slope;
            }
            if (k.imult <= 0) {
                const double s2 = (k.rk2a - k.rk2) / d, s3 = (k.rk3a - k.rk3) / d;
                t_.rk2_sched(1, i) = s2;
                t_.rk2_sched(2, i) = k.rk2a - t2 * s2;
                t_.rk3_sched(1, i) = s3;
                t_.rk3_sched(2, i) = k.rk3a - t2 * s3;
            } else {
                // The factor is a root of the ratio of the constants, so it needs a nonzero start
                // and no change of sign.
                if (k.rk2 == 0 || k.rk3 == 0 || k.rk2a / k.rk2 < 0 || k.rk3a / k.rk3 < 0)
                    refuse(k, "a multiplicative change (imult > 0) needs rk2 and rk3 other than "
                              "0 and of the signs of rk2a and rk3a.");
                // The increment must be read before its sign is turned, as m is computed from it.
                // With steps 0 to 1000, ninc = 100, rk2 = 1 and rk2a = 32, m is 10 and the factor
                // about 1.414. The targets still change linearly; the negative increment concerns
                // the constants.
                const std::int32_t inc = t_.rst_steps(3, i);
                const std::int32_t m =
                    std::max<std::int32_t>((t_.rst_steps(2, i) - t_.rst_steps(1, i)) / inc, 1);
                t_.rst_steps(3, i) = -inc;
                t_.rk2_sched(1, i) = std::pow(k.rk2a / k.rk2, 1.0 / m);
                t_.rk2_sched(2, i) = k.rk2;
                t_.rk3_sched(1, i) = std::pow(k.rk3a / k.rk3, 1.0 / m);
                t_.rk3_sched(2, i) = k.rk3;
            }
        }
        return true;
    }

    const Restraint_system& sys_;
    const Restraint_tables& t_;
    Nmcloci_rec& c_;
    int out_;
    // One mark per atom number, reused for every group.
    std::vector<char> marks_;
    std::vector<double> massinv_;
    // Number of the restraint being read, counted from 1. It selects the table row and appears in
    // the messages, so run() sets it before row() is called.
    std::int32_t i_ = 0;
    // Ranges stored so far over all restraints. It is not reset between them, so the ranges of one
    // group lie next to each other and no group reuses those of another.
    std::int32_t ranges_ = 0;
};

// First short-range classification: by the residue separation of distance, angle and torsion
// restraints against the SHORT card's window.
void nmrsht_classify(const Restraint_system& sys, const Restraint_tables& t, const Nmcloci_rec& c,
                     int out) {
    for (std::int32_t i = 1; i <= c.nmrnum; ++i)
        t.short_flag(1, i) = 0;
    // Without a SHORT card all flags stay at the 0 just written.
    if (c.ishrt == 0)
        return;
    for (std::int32_t i = 1; i <= c.nmrnum; ++i) {
        const std::int32_t kind = t.rst_kind(1, i);
        if (kind < 1 || kind > 3)
            continue;
        const std::span<std::int32_t> row = t.rst_atoms(i);
        std::int32_t lo = 0, hi = 0;
        // Kinds 1, 2 and 3 have two, three and four positions, one more than the number of the
        // kind.
        for (int p = 0; p <= kind; ++p) {
            std::int32_t first = row[p], last = row[p];
            // For a group the first atom of its first range and the last atom of its last range
            // are enough, because the ranges were stored in rising order. They are turned into the
            // same coordinate offsets as single atoms.
            if (row[p + n_slots] < 0) {
                first = 3 * (t.grp_ranges(1, -row[p]) - 1);
                last = 3 * (t.grp_ranges(2, -row[p + n_slots]) - 1);
            }
            const std::int32_t r1 = at2res(first, sys.names, out);
            const std::int32_t r2 = at2res(last, sys.names, out);
            lo = p == 0 ? std::min(r1, r2) : std::min({lo, r1, r2});
            hi = p == 0 ? std::max(r1, r2) : std::max({hi, r1, r2});
        }
        // Separation between the lowest and highest residue touched. Atoms in residues 4, 4 and 9
        // give 5, which a window of 0 to 4 leaves unflagged; both ends of the window belong to it.
        const std::int32_t sep = hi - lo;
        if (t.wt_steps(1, c.ishrt) <= sep && sep <= t.wt_steps(2, c.ishrt))
            t.short_flag(1, i) = 1;
    }
}

void read_restraints(const Restraint_system& sys, const Restraint_tables& t, Nmcloci_rec& c,
                     int out) {
    Restraint_reader(sys, t, c, out).run();
}

} // namespace

// Returns the starting step of the NSTEP0 card, or 0 without one. All settings are put back to
// their defaults first, so nothing from an earlier call remains for options the new input omits.
std::int32_t nmrred(const Restraint_system& sys, const Restraint_tables& t, Nmcloci_rec& c,
                    Nmclocr_rec& r, int in, int out) {
    std::int32_t nstep0 = 0;
    c.ishrt = 0;
    c.dumpfreq = 0;
    // Zero lengths mark all redirection slots as not requested, whatever names they still hold.
    file_io_dat::iredir.fill(0);
    c.tav_on.fill(0);
    c.tav_pow.fill(0);
    c.report.fill(0);
    c.tav_every.fill(1);
    c.tav_mode.fill(1);
    r.tav_shift.fill(0);
    r.avi_value2.fill(1.0e7);
    r.stpmlt = 1.0;
    c.nwt = 0;
    c.nmrnum = 0;
    // Kind 0 belongs to no restraint, so rows that are not filled can be told from those that are.
    for (std::int32_t i = 1; i <= t.rst_kind.rows(); ++i)
        t.rst_kind(1, i) = 0;
    units::write(out,
                 "(/ /,t12,'Begin reading energy term weight changes/NMR ', 'restraints',/,' "
                 "WEIGHT CHANGES:')",
                 {});
    read_weight_cards(t, c, r, in, out, nstep0);
    read_redirections(in, out);
    const bool disang = open_files(out);
    jgroup_reset(sys.x.size());
    if (disang)
        read_restraints(sys, t, c, out);
    if (c.nmrnum == 0)
        units::write(out, "(t27,'** No restraint defined **')", {});
    else
        units::write(out, "(t23,' Number of restraints read = ',i5)", {c.nmrnum});
    units::write(out, "(/,t19,'Done reading weight changes/NMR restraints',/ /)", {});
    // Needs the residue window of the SHORT card and the stored atoms, hence its place after both
    // have been read.
    nmrsht_classify(sys, t, c, out);
    if (disang)
        units::close(disang_unit);
    const std::int32_t lu = restraints::nmr1.listin_unit;
    // The listing may have been directed to the main output, which has to stay open.
    if (lu != 0 && lu != out)
        units::close(lu);
    return nstep0;
}

} // namespace kestro::nmr

namespace kestro::nmr {

// Counts what the input will need without storing it. Comment cards are left out, but control
// cards such as NSTEP0 are counted, so weight_cards can exceed the number of rows that nmrred
// stores.
Restal_counts restal(int rst_unit, int in, int out) {
    Restal_counts n;
    Card_reader reader(in, out, true);
    for (int card = 1; card <= max_cards; ++card) {
        const Card* k = reader.next();
        // The scan ended without an END card. The other counts are returned as they stand, and the
        // restraint file is not looked at.
        if (k == nullptr) {
            n.incomplete = 1;
            return n;
        }
        const std::string_view w = k->type.view();
        if (w[0] == '#')
            continue;
        if (w.substr(0, 3) == "END" || w.substr(0, 3) == "end")
            break;
        ++n.weight_cards;
        for (const char* ave : {"DISAVE", "ANGAVE", "TORAVE", "PLPTAVE", "PLNAVE", "GDISAVE"})
            if (word_is(k->type, ave))
                n.averaging = 1;
    }
    std::array<std::string, 9> names;
    scan_redirections(
        in, out, [&names](std::size_t k, std::string name, bool) { names[k] = std::move(name); });
    // Without a restraint file the counts of restraints and ranges keep their initial values.
    if (names[2].empty())
        return n;
    vxopen(rst_unit, names[2], "O", "F", "R");
    Rst_keys keys;
    const option_group::Group group = rst_group(keys);
    const Residue_names no_topology; // texts are scanned for their atom counts only
    Stop_context where("");
    for (std::int32_t i = 1; i <= 999999; ++i) {
        where.set(disang_item(i, names[2]));
        keys.reset();
        keys.fxyz = {1, 1, 1, 1, 1};
        keys.outxyz = 0;
        const option_group::Result res = option_group::read(rst_unit, group);
        // End of file and a malformed group are treated alike: both end the counting without a
        // message from here.
        if (!res.ok())
            break;
        const bool text = keys.iat[0] == 0 && !keys.restraint.blank();
        if (text)
            parsrest(keys.restraint.view(), keys.iat, keys.igr, keys.rstwt, no_topology, out);
        // Residue-and-name lists are not atom numbers yet: each entry may start a range.
        const bool each = text || keys.iresid == 1;
        for (int p = 0; p < max_positions; ++p) {
            if (keys.iat[p] >= 0)
                continue;
            // Each group needs at least one range, and each entry that does not follow its
            // predecessor by 1 adds another. The list 3,4,5,9 counts 2. An unsorted list may be
            // counted too high (5,3,4 gives 2 although it is stored as one range), so the count is
            // an upper bound.
            ++n.group_ranges;
            const auto& list = keys.igr[p];
            for (int m = 1; m < max_group_atoms && list[m] != 0; ++m)
                if (each || list[m] != list[m - 1] + 1)
                    ++n.group_ranges;
        }
        // The group without atoms that ends the list is counted as well, so with such a group the
        // number is one above the restraints stored.
        ++n.restraints;
        if (keys.iat[0] == 0)
            break;
    }
    units::close(rst_unit);
    return n;
}

} // namespace kestro::nmr
