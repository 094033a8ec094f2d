// The data lines of one section of a sectioned file, held to the count its reader expects.
//
// A fixed-format read pads a short line with blanks that read as 0 and stops at its count, so a
// section one value short or a line too many reads without a word. A section read here must hold
// exactly the values the reader expects, laid out as its %FORMAT line says: every line full but
// the last, and nothing after the last value up to the next %FLAG line. A number cut by the end
// of its line would read as a shorter one ("-1.91049882E+01" cut to "-1"): numbers written with
// an exponent fill their fields, so under such a layout a line that ends inside a field that is
// not blank is refused unless the line is laid out left-justified (each field starts with its
// number) and the field holds a whole number of the layout (its d digits after the point and its
// exponent): only such a line can have had blanks stripped after its last number; a
// right-justified field has none to strip, so a line of them ending inside one lost a column.
// (Integers and F fields are often written short by hand.) Text lines are laid out by their
// fields too: a line with a text past its layout's columns, or shorter and ending in a blank
// inside a field (stripped trailing blanks leave a line that ends in a name, left-out blank names
// one that ends at a field's end), has lost or gained a column, and every later text on it would
// be shifted. Blanks after the last text (editors leave them) move no text and are taken, unless
// a text on the line holds a blank before its last character, as one pushed by an added column,
// or with a blank added inside it, does.
#pragma once

#include "lib/export.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"

namespace kestro {

// A layout of one repeated edit, "(10I8)", "(5E16.8)", "(20a4)": values per line, field width,
// whether the values are texts (blank texts are values too), and whether they are written with
// an exponent (E, ES, EN, D), so that each fills its field to the right.
struct Section_layout {
    std::int32_t per_line = 1;
    std::int32_t width = 1;
    bool text = false;
    bool exponent = false;
    std::int32_t decimals = -1; // d of "w.d"; -1 when the edit has none
};
// Empty for any other layout; sections under one are not counted.
KESTRO_EXPORT std::optional<Section_layout> section_layout(std::string_view layout);

// Counts the values of a section's lines as they go past, and tells whether they are the
// expected ones.
class KESTRO_EXPORT Section_tally {
public:
    explicit Section_tally(Section_layout layout) : layout_(layout) {}
    void add(std::string_view line, long number);
    // Empty when the lines held `expected` values in the layout, else why not. `source` names
    // where the expected count comes from ("NUMANG"); it may be empty.
    std::string verdict(std::int64_t expected, std::string_view source) const;
    // The line a verdict is about.
    long line_of_verdict(std::int64_t expected) const;
    // The values seen, and those of the first line that is not blank.
    std::int64_t values() const { return values_; }
    std::int32_t first_line_values() const { return first_filled_count_; }

private:
    bool count_right(std::int64_t expected) const;

    Section_layout layout_;
    std::int64_t values_ = 0;     // numeric fields that are not blank; text fields
    std::int64_t text_lines_ = 0; // lines up to the last one that is not blank
    long first_line_ = 0;
    long last_filled_line_ = 0;
    std::int32_t last_filled_count_ = 0;
    std::int32_t first_filled_count_ = -1;
    long pending_ = 0;   // a short or blank line that is the last one so far
    long irregular_ = 0; // first line against the layout
    std::int32_t irregular_count_ = 0;
    long cut_line_ = 0; // first line that ends inside a number
    std::int32_t cut_column_ = 0;
    std::string cut_text_;
    // Text lines: the first one whose length breaks the layout, and the last one that is not
    // blank (which may be short), with their raw lengths and whether they end in a blank.
    struct Text_line {
        long number = 0;
        std::size_t length = 0;  // as read
        std::size_t trimmed = 0; // without its trailing blanks
        bool blank_end = false;
        bool shifted = false; // a text on it holds a blank before its last character
    };
    Text_line text_off_;
    Text_line text_last_;
    std::int64_t text_columns(std::int64_t expected, long number) const;
    bool text_fault(const Text_line& l, std::size_t want) const;
    const Text_line* text_line_at_fault(std::int64_t expected) const;
    std::string text_line_fault(std::int64_t expected) const;
};

// Names of `size` characters read under a text layout of any width ("(20a4)", "(10a8)"): a
// field wider than the name is taken when its characters past `size` are blank, and refused
// (ffmt::Read_error naming the section, the entry and the text) when they are not. A field
// narrower than the name is padded with blanks.
KESTRO_EXPORT void read_names(std::string_view layout, ffmt::Line_source& src,
                              std::string_view section, char* data, std::size_t count,
                              std::size_t size);
template <std::size_t N>
void read_names(std::string_view layout, ffmt::Line_source& src, std::string_view section,
                std::span<Fixed_text<N>> values) {
    static_assert(sizeof(Fixed_text<N>) == N, "fixed texts are packed");
    read_names(layout, src, section, values.empty() ? nullptr : values.front().data(),
               values.size(), N);
}

// The integers a section holds, up to `values.size()`, read by its layout line by line; the
// values past the section's end are 0. For a section of counts that writers give at different
// lengths (POINTERS holds 31 to 34 values): the layout decides how many a line holds, so eight to
// a line end after four lines where twelve end after three. A section that holds fewer than
// `least` values is refused (ffmt::Read_error naming `section`). A layout that is not one
// repeated integer edit is read as one read of every value.
KESTRO_EXPORT void read_held_ints(std::string_view layout, ffmt::Line_source& src,
                                  std::string_view section, std::span<std::int32_t> values,
                                  std::size_t least);

// A line source over the rest of the section a unit stands in (after a locator search): it never
// takes the next %FLAG line. finish() reads what the reader left of the section, gives the %FLAG
// line back to the unit and throws ffmt::Read_error, naming the file, the section, the expected
// and found counts, when the section did not hold exactly `expected` values.
class KESTRO_EXPORT Section_source : public ffmt::Line_source {
public:
    // `per_record` > 0: the reader takes that many values a line, one read each, whatever the
    // layout's count per line.
    Section_source(int unit, std::string_view layout, std::string_view section,
                   std::int64_t expected, std::string_view source = {},
                   std::int32_t per_record = 0);
    ~Section_source() override;
    // With `expected` < 0 nothing is refused: the tally tells what the section holds.
    void finish();
    const std::optional<Section_tally>& tally() const { return tally_; }
    // read(*this) and then finish(); when the read fails on a section whose count is wrong, the
    // count is what is reported.
    void run(const std::function<void(ffmt::Line_source&)>& read);

protected:
    bool fetch(std::string& line) override;

private:
    int unit_;
    std::string section_;
    std::string source_;
    std::int64_t expected_;
    std::optional<Section_tally> tally_;
    long number_;
    bool at_flag_ = false;
    bool done_ = false;
};

} // namespace kestro
