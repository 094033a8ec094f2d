/*
 * Finds a named section in a file made of %FLAG, %FORMAT and data lines, and leaves the unit at
 * the line after the section's %FORMAT line. The first search scans the whole file: it parses the
 * version line and indexes the %FLAG lines by line number, or marks the file as old style when it
 * has no version line. Later searches use that index and the number of the section found last to
 * read forward or to rewind. Topology and coordinate files each have one lasting Section_locator
 * behind the free functions, so the two can be searched in turn without disturbing each other.
 */
#include "lib/nxtsec.h"

#include <algorithm>
#include <stdexcept>

#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro {

// topology_locator holds the address of its rescan_request: a nonzero value makes the next nxtsec
// call scan the file anew, and scan sets it back to 0.
Reml2_rec reml2;
namespace {

bool starts_with(const std::string& line, std::string_view key) {
    return line.compare(0, key.size(), key) == 0;
}

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// Columns a..b (1-based, inclusive) of text; empty when b < a.
std::string_view columns(std::string_view text, std::int32_t a, std::int32_t b) {
    if (b < a)
        return {};
    return text.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
}

// The blank-delimited token that starts at column `start` (1-based), cut at the line's end.
std::string_view token_at(std::string_view line, std::int32_t start) {
    // A start of -1, nnbchr's answer for nothing found, gives an empty token, so callers can pass
    // that result straight in and test only the size.
    if (start < 1 || start > static_cast<std::int32_t>(line.size()))
        return {};
    const std::int32_t blank = nnbchr(line, start, 0, 1);
    const std::int32_t end = blank == -1 ? static_cast<std::int32_t>(line.size()) : blank - 1;
    return columns(line, start, end);
}

// Column `start` (1-based) to the last non-blank column.
std::string_view trimmed_from(std::string_view line, std::int32_t start) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ')
        --end;
    const auto first = static_cast<std::size_t>(start - 1);
    return first < end ? line.substr(first, end - first) : std::string_view{};
}

} // namespace

// Returns the 1-based column of the first non-blank (mode 0) or first blank (mode 1) in columns
// first..last, and -1 when there is none or the mode is another number. A first of 0 or less means
// column 1; a last of 0 or less means the end of the text. Only the space counts as blank, not a
// tab.
std::int32_t nnbchr(std::string_view text, std::int32_t first, std::int32_t last,
                    std::int32_t mode) {
    const auto length = static_cast<std::int32_t>(text.size());
    const std::int32_t a = first <= 0 ? 1 : first;
    const std::int32_t b = last <= 0 ? length : std::min(last, length);
    if (mode != 0 && mode != 1)
        return -1;
    for (std::int32_t col = a; col <= b; ++col) {
        const bool blank = text[static_cast<std::size_t>(col - 1)] == ' ';
        if (blank == (mode == 1))
            return col;
    }
    return -1;
}

Section_locator::Section_locator(std::string file_word, std::string info_word,
                                 std::int32_t* rescan_request, Error_style style, Names names)
    : file_word_(std::move(file_word)), info_word_(std::move(info_word)),
      rescan_request_(rescan_request), style_(style), names_(names) {}

// Callers word each message twice, because the file_kind style names the kind of file inside the
// sentence while the other style puts the file's name in front.
std::string Section_locator::error_line(std::string_view kind_text,
                                        std::string_view name_text) const {
    if (style_ == Error_style::file_kind)
        return "ERROR: " + std::string(kind_text);
    return "ERROR: File " + file_name_ + ": " + std::string(name_text);
}

// Every line comes back exactly line_length characters long, padded or cut, so the column searches
// can start at fixed places such as 6 or 8 even on a short line. The byte order mark goes before
// the padding; otherwise the first line would not start with its % keyword and its columns would
// be shifted by three.
bool Section_locator::next_line(int unit, std::string& line) const {
    if (!units::read_line(unit, line))
        return false;
    // Editors may open a file with a UTF-8 byte order mark; the option file reads past it too.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (units::lines_read(unit) == 1 && line.starts_with(byte_order_mark))
        line.erase(0, byte_order_mark.size());
    line.resize(line_length, ' ');
    return true;
}

// Callers carry on without a return after this, so they count on mexit not coming back: scan, for
// example, would otherwise pass a start of -1 on to trimmed_from.
void Section_locator::fail(int message_unit, std::string_view line1, std::string_view line2) const {
    units::write_line(message_unit, line1);
    if (!line2.empty())
        units::write_line(message_unit, line2);
    mexit(message_unit, 1);
}

// Takes a line such as "%VERSION  VERSION_STAMP = V0001.000  DATE = 05/22/06  12:10:21" apart from
// left to right, each search starting where the last item ended. file_name_ must be set before the
// call, as the messages use it.
void Section_locator::parse_version_line(const std::string& line, int message_unit) {
    const std::string in_file = " in " + file_word_;
    // The messages keep their words and say which file's version line they mean.
    const std::string where = style_ == Error_style::file_kind && !file_name_.empty()
                                  ? "| the %VERSION line of " + file_word_ + " file " + file_name_
                                  : std::string();
    const auto fail = [&](int unit, std::string_view text) {
        Section_locator::fail(unit, text, where);
    };
    // find gives a 0-based index and nnbchr takes 1-based columns. In the line above the word is
    // at index 10 and covers columns 11 to 23, so the search for the = sign starts at 10 + 14 =
    // 24. scan has already made sure that the word is present.
    const auto stamp = static_cast<std::int32_t>(line.find("VERSION_STAMP"));
    const std::int32_t equals = nnbchr(line, stamp + 14, 0, 0);
    if (equals == -1 || line[equals - 1] != '=')
        fail(message_unit, error_line("No = sign after VERSION_STAMP field" + in_file,
                                      "No = sign after VERSION_STAMP field"));
    const std::int32_t v = nnbchr(line, equals + 1, 0, 0);
    if (v == -1 || line[v - 1] != 'V')
        fail(message_unit, error_line("Version number" + in_file + " does not start with V",
                                      "Version number does not start with V"));
    const std::string_view number = token_at(line, v + 1);
    if (number.size() != 8)
        fail(message_unit, error_line("Mal-formed version number" + in_file + ". Should be 8 chars",
                                      "Mal-formed version numberShould be 8 chars"));
    double version = 0;
    try {
        ffmt::Text_line_source src({std::string(number)}, file_word_ + " version line");
        ffmt::read("(F8.3)", src, {&version});
    } catch (const ffmt::Read_error&) {
        const std::string v_number = quoted(std::string("V") + std::string(number));
        fail(message_unit, error_line("Version number" + in_file + " is not a number: " + v_number,
                                      "Version number is not a number: " + v_number));
    }
    format_version_ = static_cast<float>(version);

    // The date and time are optional as a pair: without DATE both get placeholders, but once DATE
    // is there a bad date or time ends the run.
    const std::size_t date_at = line.find("DATE");
    if (date_at == std::string::npos) {
        stamp_date_ = "xx/xx/xx";
        stamp_time_ = "xx:xx:xx";
        return;
    }
    const std::int32_t date_equals = nnbchr(line, static_cast<std::int32_t>(date_at) + 5, 0, 0);
    if (date_equals == -1 || line[date_equals - 1] != '=')
        fail(message_unit,
             error_line("No = sign after DATE field" + in_file, "No = sign after DATE field"));
    const std::string_view date = token_at(line, nnbchr(line, date_equals + 1, 0, 0));
    if (date.size() != 8)
        fail(message_unit,
             error_line("Mal-formed date string" + in_file +
                            ". Should be 8 characters & no embedded spaces.",
                        "Mal-formed date string.Should be 8 characters & no embedded spaces."));
    // date is a view into line, so the pointer difference plus its size is the 1-based column of
    // its last character. The time has no label of its own and is simply the next token.
    const auto date_end = static_cast<std::int32_t>(date.data() - line.data() + date.size());
    const std::string_view time = token_at(line, nnbchr(line, date_end + 1, 0, 0));
    if (time.size() != 8)
        fail(message_unit,
             error_line("Mal-formed time string" + in_file +
                            ". Should be 8 characters & no embedded spaces.",
                        "Mal-formed time string. Should be 8 characters & no embedded spaces."));
    stamp_date_ = date;
    stamp_time_ = time;
    if (printinfo_) {
        units::write_line(message_unit, "| New format " + info_word_ + " file being parsed.");
        units::write(message_unit, "(a,f8.3,4a)",
                     {"| Version = ", static_cast<double>(format_version_),
                      " Date = ", stamp_date_.view(), " Time = ", stamp_time_.view()});
    }
}

// Makes two passes: the first looks for the version line, which may stand anywhere in the file,
// and the second numbers all lines from 1 and records where each %FLAG stands. The old index is
// dropped first, so a repeated scan never mixes two files.
void Section_locator::scan(int unit, int message_unit) {
    file_name_ = units::name_of(unit);
    units::rewind(unit);
    std::string line;
    bool versioned = false;
    while (next_line(unit, line)) {
        if (starts_with(line, "%VERSION") && line.find("VERSION_STAMP") != std::string::npos) {
            versioned = true;
            break;
        }
    }
    sections_.clear();
    current_section_ = 0;
    if (!versioned) {
        old_style_ = true;
        if (printinfo_) {
            units::write_line(message_unit, "|  INFO: Old style " + info_word_ + " file read");
            units::write_line(message_unit, "");
        }
    } else {
        parse_version_line(line, message_unit);
        old_style_ = false;
        units::rewind(unit);
        std::int32_t number = 0;
        std::vector<Section> titles;
        while (next_line(unit, line)) {
            ++number;
            if (!starts_with(line, "%FLAG"))
                continue;
            // Tested before the section is added, so exactly max_sections are accepted.
            if (sections_.size() == max_sections)
                fail(message_unit,
                     error_line("More than " + std::to_string(max_sections) +
                                    " %FLAG sections in " + file_word_ + " file",
                                "More than " + std::to_string(max_sections) + " %FLAG sections"));
            const std::int32_t start = nnbchr(line, 6, 0, 0);
            if (start == -1)
                fail(message_unit,
                     error_line("No flag found following a %FLAG line in " + file_word_,
                                "No flag found following a %FLAG line"));
            // titles keeps whole titles for the check on repeats, while sections_ holds the names
            // that search compares, which may be the first word only.
            titles.push_back({number, std::string(trimmed_from(line, start))});
            sections_.push_back({number, names_ == Names::whole_title
                                             ? titles.back().name
                                             : std::string(token_at(line, start))});
        }
        refuse_repeated_sections(std::move(titles), message_unit);
    }
    // The unit must be back at the start here, because current_section_ = 0 tells search that no
    // %FLAG line has been passed yet.
    units::rewind(unit);
    first_ = false;
    if (rescan_request_ != nullptr)
        *rescan_request_ = 0;
}

// A search finds the first of two sections of one title: the second would be left unread.
// Titles are compared whole, so "X" and "X EXPONENT" are two sections whatever names them.
void Section_locator::refuse_repeated_sections(std::vector<Section> titles,
                                               int message_unit) const {
    // Sorting puts equal titles side by side, so comparing neighbours is enough. The sort is
    // stable and titles arrive in file order, so the message gives the lower line number first.
    std::stable_sort(titles.begin(), titles.end(),
                     [](const Section& a, const Section& b) { return a.name < b.name; });
    for (std::size_t k = 1; k < titles.size(); ++k) {
        const Section& first = titles[k - 1];
        const Section& second = titles[k];
        if (first.name != second.name)
            continue;
        const std::string where =
            ": %FLAG lines " + std::to_string(first.line) + " and " + std::to_string(second.line);
        fail(message_unit, error_line("Flag " + quoted(first.name) + " given twice in " +
                                          file_word_ + " file " + file_name_ + where,
                                      "Flag " + quoted(first.name) + " given twice" + where));
    }
}

// Returns found with the section's format in `format`, blank-padded, and the unit ready for the
// data; absent, with `format` untouched, when the flag is missing and absent_mode is not 0; or
// old_style_file with the default format. Between calls the caller may read the section's data but
// not beyond the next %FLAG line, since current_section_ would then no longer match the unit's
// position.
int Section_locator::search(int unit, int message_unit, int absent_mode,
                            std::string_view default_format, std::string_view flag,
                            std::span<char> format) {
    if (first_ || (rescan_request_ != nullptr && *rescan_request_ != 0))
        scan(unit, message_unit);

    // An old-style file has no flags to look for, so the flag is ignored and the unit is not
    // moved. A default format longer than `format` is cut.
    if (old_style_) {
        std::fill(format.begin(), format.end(), ' ');
        std::copy_n(default_format.begin(), std::min(default_format.size(), format.size()),
                    format.begin());
        return old_style_file;
    }

    const std::string_view name = names_ == Names::whole_title
                                      ? trimmed_from(flag, 1)
                                      : flag.substr(0, std::min(flag.find(' '), flag.size()));
    // When names are first words, "X" and "X EXPONENT" are both entered as "X" and the earlier one
    // is taken.
    const auto entry = std::find_if(sections_.begin(), sections_.end(),
                                    [&](const Section& s) { return s.name == name; });
    if (entry == sections_.end()) {
        if (absent_mode == 0)
            fail(message_unit,
                 error_line("Flag " + quoted(name) + " not found in " + file_word_ + " file",
                            "Flag " + quoted(name) + " not found"));
        return absent;
    }
    const auto wanted = static_cast<std::int32_t>(entry - sections_.begin()) + 1;

    std::string line;
    const std::string lost = error_line("Programming error in routine NXTSEC at " + quoted(name),
                                        "Programming error in routine NXTSEC at " + quoted(name));
    // current_section_ counts the %FLAG lines already passed. From section 2 to section 5 the loop
    // reads on until it has met three more. For the same or an earlier section the file is rewound
    // and entry->line lines are read, the last being the %FLAG line itself.
    if (wanted > current_section_) {
        for (std::int32_t count = current_section_; count < wanted;) {
            if (!next_line(unit, line))
                fail(message_unit, lost);
            if (starts_with(line, "%FLAG"))
                ++count;
        }
    } else {
        units::rewind(unit);
        for (std::int32_t i = 0; i < entry->line; ++i) {
            if (!next_line(unit, line))
                fail(message_unit, lost);
        }
    }

    // Lines between %FLAG and %FORMAT, such as comments, are passed over.
    do {
        if (!next_line(unit, line))
            fail(message_unit, error_line("No %FORMAT field found following flag " + quoted(name),
                                          "No %FORMAT field found following flag " + quoted(name)));
    } while (!starts_with(line, "%FORMAT"));

    // %FORMAT fills columns 1 to 7, so the format may start at column 8: "%FORMAT(20a4)" gives
    // columns 8 to 13, "(20a4)". A non-blank is then known to exist, which is what stops the
    // backward loop below.
    const std::int32_t start = nnbchr(line, 8, 0, 0);
    if (start == -1)
        fail(message_unit,
             error_line("No format string found following a %FORMAT line in " + file_word_,
                        "No format string found following a %FORMAT line"),
             "Corresponding %FLAG is " + quoted(name));
    std::int32_t end = static_cast<std::int32_t>(line.size());
    while (line[end - 1] == ' ')
        --end;
    const std::string_view layout = columns(line, start, end);
    if (layout.size() > format.size())
        fail(message_unit,
             error_line("Format string for flag " + quoted(name) + " too large",
                        "Format string for flag " + quoted(name) + " too large"),
             "       for FMT call-list parameter");
    std::fill(format.begin(), format.end(), ' ');
    std::copy(layout.begin(), layout.end(), format.begin());

    // Set only once the section is fully located, so an absent flag leaves the earlier position
    // valid for the next search.
    current_section_ = wanted;
    return found;
}

// Built on the first call and kept for the whole run, so the index outlives each nxtsec call.
Section_locator& topology_locator() {
    static Section_locator locator("PARM", "PARM", &reml2.rescan_request);
    return locator;
}

Section_locator& coordinate_locator() {
    static Section_locator locator("COORD", "inpcrd");
    return locator;
}

void nxtsec(int unit, int message_unit, int absent_mode, std::string_view default_format,
            std::string_view flag, Section_format& format, int& status) {
    status = 0;
    status =
        topology_locator().search(unit, message_unit, absent_mode, default_format, flag, format);
}

// Acts on the topology locator alone; the coordinate side has its own nxtsec_crd_reset.
void nxtsec_reset() {
    topology_locator().reset();
}

void nxtsec_silence() {
    topology_locator().silence();
}

// Same search as nxtsec with the coordinate locator's own index and position; its messages say
// COORD and inpcrd in place of PARM.
void nxtsec_crd(int unit, int message_unit, int absent_mode, std::string_view default_format,
                std::string_view flag, Section_format& format, int& status) {
    status = 0;
    status =
        coordinate_locator().search(unit, message_unit, absent_mode, default_format, flag, format);
}

void nxtsec_crd_reset() {
    coordinate_locator().reset();
}

void nxtsec_crd_silence() {
    coordinate_locator().silence();
}

} // namespace kestro
