// The %FLAG section locator of topology files and sectioned coordinate files.
//
// A sectioned file opens with a line "%VERSION  VERSION_STAMP = V0001.000  DATE = ..."; each
// section starts with "%FLAG NAME", and its data follow the next "%FORMAT(layout)" line. A file
// without a version line is old style: its blocks are read in a fixed order with built-in layouts.
//
// Each file kind has its own locator with its own section table, so a search in one file never
// uses the table of another. The first search after construction or reset() scans the file; later
// searches reuse the table and, asked in file order, read the file forward once in total. A file
// that gives one section title twice is refused at the scan, naming both %FLAG lines.
#pragma once

#include "lib/export.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro {

// Layout buffer of the callers.
using Section_format = Fixed_text<80>;

class KESTRO_EXPORT Section_locator {
public:
    // Search results.
    static constexpr int found = 0;
    static constexpr int old_style_file = -1; // format := default format, file not moved
    static constexpr int absent = -2;         // optional section missing, nothing changed

    static constexpr std::size_t max_sections = 500;
    static constexpr std::size_t line_length = 255;

    struct Section {
        std::int32_t line = 0; // 1-based line number of the %FLAG line
        std::string name;
    };

    // How error lines name the file: by its kind ("ERROR: Flag "X" not found in PARM file"), or
    // by the name of the file open on the unit ("ERROR: File f: Flag "X" not found").
    enum class Error_style { file_kind, file_name };
    // What names a section: the first blank-delimited word after "%FLAG", or the whole title
    // after it without trailing blanks (titles such as "1-2 LIST" that hold blanks).
    enum class Names { first_word, whole_title };

    // `file_word` names the file kind in error lines ("PARM", "COORD"), `info_word` in the
    // information lines ("PARM", "inpcrd"). While `*rescan_request` is non-zero the next search
    // scans the file again; the scan clears it.
    Section_locator(std::string file_word, std::string info_word,
                    std::int32_t* rescan_request = nullptr,
                    Error_style style = Error_style::file_kind, Names names = Names::first_word);

    // Finds section `flag` (blank-padded name) in the file open on `unit` and leaves the unit on
    // its first data line with its layout in `format`. Absent mode 0 ends the run when the
    // section is missing; any other mode reports it as `absent`. Errors are written to
    // `message_unit` and end the run with status 1.
    int search(int unit, int message_unit, int absent_mode, std::string_view default_format,
               std::string_view flag, std::span<char> format);
    template <std::size_t N>
    int search(int unit, int message_unit, int absent_mode, std::string_view default_format,
               std::string_view flag, Fixed_text<N>& format) {
        return search(unit, message_unit, absent_mode, default_format, flag,
                      std::span<char>(format.data(), N));
    }

    // The next search scans its file afresh (a new file, or the same one reopened).
    void reset() { first_ = true; }
    // Whether the next search scans its file.
    bool scan_pending() const {
        return first_ || (rescan_request_ != nullptr && *rescan_request_ != 0);
    }
    // The name of the file open on the unit at the last scan.
    const std::string& file_name() const { return file_name_; }
    // Information lines are no longer written; there is no way back.
    void silence() { printinfo_ = false; }

    bool old_style() const { return old_style_; }
    const std::vector<Section>& sections() const { return sections_; }
    std::int32_t current_section() const { return current_section_; }
    float format_version() const { return format_version_; }
    const Fixed_text<8>& stamp_date() const { return stamp_date_; }
    const Fixed_text<8>& stamp_time() const { return stamp_time_; }

private:
    void scan(int unit, int message_unit);
    void parse_version_line(const std::string& line, int message_unit);
    void refuse_repeated_sections(std::vector<Section> titles, int message_unit) const;
    [[noreturn]] void fail(int message_unit, std::string_view line1,
                           std::string_view line2 = {}) const;
    bool next_line(int unit, std::string& line) const;
    // The error line for the style: `kind_text` names the kind, `name_text` follows the name.
    std::string error_line(std::string_view kind_text, std::string_view name_text) const;

    std::string file_word_;
    std::string info_word_;
    std::int32_t* rescan_request_;
    Error_style style_;
    Names names_;
    std::string file_name_;
    bool first_ = true;
    bool printinfo_ = true;

    std::vector<Section> sections_;
    bool old_style_ = false;
    std::int32_t current_section_ = 0;
    float format_version_ = 0;
    Fixed_text<8> stamp_date_;
    Fixed_text<8> stamp_time_;
};

// The engine's two locators: topology files, and sectioned coordinate files.
KESTRO_EXPORT Section_locator& topology_locator();
KESTRO_EXPORT Section_locator& coordinate_locator();

// Raised by the topology readers when they start on a file, so the topology locator scans it.
struct Reml2_rec {
    std::int32_t rescan_request = 0;
};
extern KESTRO_EXPORT Reml2_rec reml2;

// The topology locator: status 0 found, -1 old-style file, -2 absent (absent mode 1).
KESTRO_EXPORT void nxtsec(int unit, int message_unit, int absent_mode,
                          std::string_view default_format, std::string_view flag,
                          Section_format& format, int& status);
KESTRO_EXPORT void nxtsec_reset();
KESTRO_EXPORT void nxtsec_silence();

// The coordinate-file locator. nxtsec_crd_reset declares that the caller reopened or rewound the
// file (possibly a different one): the next search scans it again.
KESTRO_EXPORT void nxtsec_crd(int unit, int message_unit, int absent_mode,
                              std::string_view default_format, std::string_view flag,
                              Section_format& format, int& status);
KESTRO_EXPORT void nxtsec_crd_reset();
KESTRO_EXPORT void nxtsec_crd_silence();

// Column (1-based) of the first non-blank (mode 0) or blank (mode 1) character of text in columns
// first..last; first <= 0 means 1 and last <= 0 the text's length. -1 when there is none, the
// range is empty or the mode is another one. Only the space is a blank.
KESTRO_EXPORT std::int32_t nnbchr(std::string_view text, std::int32_t first, std::int32_t last,
                                  std::int32_t mode);

} // namespace kestro
