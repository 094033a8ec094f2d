// One sectioned input file of the 3D-RISM code ("%FLAG" sections with their "%FORMAT") open on a
// unit: sections found through the RISM locator and read with their own formats, every failure
// ending the run with a message naming the file. Counts read from the file are checked against
// what the file can hold before they size anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"
#include "rism/safemem.h"

namespace kestro::rism_parm {

class Section_file {
public:
    // Opens the named file as an existing file on the first free unit and resets the locator.
    // `kind` starts every message ("Xvv file"); the locator writes its errors on `err_unit`.
    Section_file(std::string_view kind, std::string_view filename, int err_unit);
    // A failure inside the locator or the error channel may end the read by an exception when
    // the caller has armed the exit guard: the unit closes then too.
    ~Section_file();
    Section_file(const Section_file&) = delete;
    Section_file& operator=(const Section_file&) = delete;

    [[noreturn]] void fail(const std::string& what) const;

    // Positions the unit at the section; false when an optional section is absent. A file
    // without a "%VERSION" line is refused.
    bool locate(std::string_view flag, std::string_view fallback, bool optional,
                float* version = nullptr);
    // The values of the located section, which must hold exactly as many; reals must be finite.
    void reals(std::string_view flag, std::span<double> values);
    void ints(std::string_view flag, std::span<std::int32_t> values);
    // The first values of a section that may hold more (a topology's POINTERS, which grew
    // over the file's versions).
    void leading_ints(std::string_view flag, std::span<std::int32_t> values);
    // What the located section holds: its values, and those of its first line. The unit is left
    // after the section; locate it again to read it.
    struct Shape {
        std::int64_t values = 0;
        std::int32_t first_line = 0;
    };
    Shape shape(std::string_view flag);
    // Reals written `per_line` to a line, each line its own record.
    void real_records(std::string_view flag, std::int32_t per_line, std::span<double> values);
    void words(std::string_view flag, safemem::Tracked_text<1>& names);
    // Every value takes at least one character of the file.
    void check_count(std::string_view what, std::int64_t count) const;
    int unit() const { return unit_; }

private:
    void check_finite(std::string_view flag, std::span<const double> values) const;
    template <class F>
    void read(std::string_view flag, std::int64_t count, F&& body, std::int32_t per_record = 0);

    std::string prefix_;
    int unit_;
    int err_unit_;
    std::int64_t bytes_ = 0;
    Fixed_text<80> format_;
};

} // namespace kestro::rism_parm
