// Fortran-style formatted reading: fixed-column fields under a format such as "(12I6)" or
// "(5E16.8)", and list-directed (free-format) input.
//
// A formatted read takes as many lines as its values need: each line is one record, and format
// reversion or '/' moves on to the next line. Short lines are blank-extended; blanks inside a
// numeric field are ignored and a blank field reads as 0 (blank text for A). A real field
// without a decimal point has d implied decimals (F8.3 reads "12345" as 12.345); an explicit
// point overrides that; the exponent may be written with E, D or Q, or as a bare sign ("1.0-5").
// A read never takes a line that begins with "%FLAG": that line starts the next section of a
// topology file and is left for the caller. The read ends with its last record taken: the next
// read starts on the following line.
#pragma once

#include "lib/export.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/ffmt.h"
#include "lib/fixed_text.h"

namespace kestro::ffmt {

// Text read from a file as a message may show it: bytes that are no printable ASCII (a binary
// file read as text) become \xNN, so no control character or broken UTF-8 reaches a terminal.
KESTRO_EXPORT std::string printable(std::string_view text);

// A field that does not match its edit or target, a wrong edit kind for a value, or the end of
// the data before the last value. The message names the file and the line.
class KESTRO_EXPORT Read_error : public std::runtime_error {
public:
    Read_error(const std::string& what, std::string file, long line);
    ~Read_error() override;
    const std::string& file() const { return file_; }
    long line() const { return line_; }

private:
    std::string file_;
    long line_;
};

// Numbered lines of a named input, with look-ahead (peek) and one line of step-back (unget), so
// that a reader can stop before a line that belongs to someone else.
class KESTRO_EXPORT Line_source {
public:
    explicit Line_source(std::string name) : name_(std::move(name)) {}
    virtual ~Line_source();
    Line_source(const Line_source&) = delete;
    Line_source& operator=(const Line_source&) = delete;

    // The next line without taking it; nullptr at the end. Valid until the next call.
    const std::string* peek();
    // Takes the next line; nullptr at the end. Valid until the next call of next() or unget().
    const std::string* next();
    // Gives back the line last taken; only one line can be given back.
    void unget();

    const std::string& name() const { return name_; }
    // Number of the line last taken (0 before the first).
    long line_number() const { return line_; }
    // Lines read from the underlying input and not taken yet (looked at or given back); a source
    // over a unit steps the unit back over these when it is done.
    std::size_t pending() const { return ahead_.size(); }

protected:
    // A source that starts after `lines_before` lines of its input, so its numbers are the
    // input's own.
    Line_source(std::string name, long lines_before)
        : name_(std::move(name)), line_(lines_before) {}
    // The next line of the underlying input without its line end; false at the end.
    virtual bool fetch(std::string& line) = 0;

private:
    std::string name_;
    std::vector<std::string> ahead_; // innermost last
    std::string last_;
    bool has_last_ = false;
    bool at_end_ = false;
    long line_ = 0;
};

// Lines of a stream; a '\r' before the line end is dropped.
class KESTRO_EXPORT Stream_line_source : public Line_source {
public:
    Stream_line_source(std::istream& in, std::string name)
        : Line_source(std::move(name)), in_(in) {}

protected:
    bool fetch(std::string& line) override;

private:
    std::istream& in_;
};

// Lines held in memory.
class KESTRO_EXPORT Text_line_source : public Line_source {
public:
    explicit Text_line_source(std::vector<std::string> lines, std::string name = "(text)")
        : Line_source(std::move(name)), lines_(std::move(lines)) {}

protected:
    bool fetch(std::string& line) override;

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// A blank-padded fixed-length text to read into (Fixed_text<N>, Word4).
struct Fixed_target {
    char* data;
    std::size_t size;
};

// One value to read into.
struct Target {
    std::variant<int*, std::int64_t*, double*, bool*, std::string*, Fixed_target> v;
    Target(int* p) : v(p) {}
    Target(std::int64_t* p) : v(p) {}
    Target(double* p) : v(p) {}
    Target(bool* p) : v(p) {}
    Target(std::string* p) : v(p) {}
    Target(Fixed_target f) : v(f) {}
    template <std::size_t N> Target(Fixed_text<N>* p) : v(Fixed_target{p->data(), N}) {}
};

// Formatted reads. The number of values read is the number of targets. Integers take I (or G)
// edits, reals F, E, ES, EN, D or G, logicals L or G, texts A or G; any other pairing is a
// Read_error. A text read with a bare A takes the rest of the line into a std::string and N
// characters into a Fixed_text<N>; Aw into Fixed_text<N> keeps the rightmost N characters when
// w > N. Throws std::invalid_argument on a malformed format.
KESTRO_EXPORT void read(const Compiled_format& fmt, Line_source& src,
                        std::span<const Target> targets);
KESTRO_EXPORT void read(std::string_view fmt, Line_source& src, std::span<const Target> targets);
inline void read(std::string_view fmt, Line_source& src, std::initializer_list<Target> targets) {
    read(fmt, src, std::span<const Target>(targets.begin(), targets.size()));
}

KESTRO_EXPORT void read_ints(std::string_view fmt, Line_source& src, std::span<int> values);
KESTRO_EXPORT void read_reals(std::string_view fmt, Line_source& src, std::span<double> values);
KESTRO_EXPORT void read_texts(std::string_view fmt, Line_source& src,
                              std::span<std::string> values);
KESTRO_EXPORT void read_fixed_texts(std::string_view fmt, Line_source& src, char* data,
                                    std::size_t count, std::size_t size);
template <std::size_t N>
void read_words(std::string_view fmt, Line_source& src, std::span<Fixed_text<N>> values) {
    static_assert(sizeof(Fixed_text<N>) == N, "fixed texts are packed");
    read_fixed_texts(fmt, src, values.empty() ? nullptr : values.front().data(), values.size(), N);
}

// One item of list-directed input: a value text, or a null value that leaves its target as it
// is; `repeat` from the r*value form.
struct List_item {
    std::string text;
    std::int32_t repeat = 1;
    bool null = false;
    bool quoted = false;
};

// Splits one line of list-directed input: values separated by commas and/or blanks, quoted
// texts (' or ", a doubled quote stands for one), r*value and r* repeats, an empty place
// between two commas a null value. `after_comma` says whether the line continues a list whose
// last separator was a comma (a leading comma then makes a null value); it is updated for the
// next line. Returns true in *ended when a '/' ended the list.
KESTRO_EXPORT std::vector<List_item> split_list(std::string_view line, bool& after_comma,
                                                bool* ended = nullptr);

// List-directed read into the targets, over as many lines as needed; a '/' ends it early and
// leaves the remaining targets unchanged, as null values do. Reals accept any numeric form
// (no implied decimals); logicals T, F, .true., .false.; texts quoted or a single word.
KESTRO_EXPORT void read_list(Line_source& src, std::span<const Target> targets);
inline void read_list(Line_source& src, std::initializer_list<Target> targets) {
    read_list(src, std::span<const Target>(targets.begin(), targets.size()));
}

} // namespace kestro::ffmt
