// The banner at the head of every job output: a framed block with the block-letter name, the
// rights and licence notices, then the citation and contact blocks; 40 lines of 107 characters.
#include <array>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/job.h"

namespace zarku {

namespace {

constexpr std::size_t width = 107;
// The frame takes 6 of the 107 characters, "| **" in front and "**" behind, which leaves 101. The
// two widths must change together.
constexpr std::size_t content_width = 101;

// Five-by-five letters of the name; each row is drawn four times, each column three wide.
constexpr std::array<std::array<const char*, 5>, 5> letters = {{
    {"#####", "   # ", "  #  ", " #   ", "#####"}, // Z
    {" ### ", "#   #", "#####", "#   #", "#   #"}, // A
    {"#### ", "#   #", "#### ", "#  # ", "#   #"}, // R
    {"#   #", "#  # ", "###  ", "#  # ", "#   #"}, // K
    {"#   #", "#   #", "#   #", "#   #", " ### "}, // U
}};

// resize cuts as well as fills, so the result has exactly 107 characters whatever the length of s.
std::string padded(std::string s) {
    s.resize(width, ' ');
    return s;
}

std::string framed(const std::string& content) {
    std::string c = content;
    c.resize(content_width, ' ');
    return "| **" + c + "**";
}

// Adds blanks on the left only; framed fills the right side. The comparison comes first because
// the sizes are unsigned, and subtracting from a smaller number would wrap to a huge blank count.
// Text of 101 characters or more gets no indent.
std::string centred(const std::string& text) {
    const std::size_t left = text.size() < content_width ? (content_width - text.size()) / 2 : 0;
    return std::string(left, ' ') + text;
}

// Builds 20 rows, five letter rows drawn four times each. A row is 5 letters x 5 columns x 3
// characters plus 4 gaps of 3, so 87 characters, and centred puts (101 - 87) / 2 = 7 blanks before
// it.
std::vector<std::string> logo() {
    std::vector<std::string> rows;
    for (int r = 0; r < 5; ++r) {
        std::string line;
        for (const auto& letter : letters) {
            for (const char* p = letter[static_cast<std::size_t>(r)]; *p; ++p)
                line += std::string(3, *p == '#' ? '#' : ' ');
            line += "   ";
        }
        // Drops the gap after the last letter, which would otherwise count as text and shift the
        // name to the left.
        line.resize(line.size() - 3);
        for (int k = 0; k < 4; ++k)
            rows.push_back(centred(line));
    }
    return rows;
}

} // namespace

void outputcopyright(int unit, int& /*ierr*/) {
    // "| " and 105 stars already make 107 characters, so this line needs no padding.
    const std::string rule = "| " + std::string(105, '*');
    const std::string empty = padded("|");
    // The 20 logo rows and 20 other lines make up the 40 of the banner; adding or removing a
    // push_back here changes that count.
    std::vector<std::string> lines;
    lines.push_back(rule);
    lines.push_back(framed(""));
    for (const std::string& row : logo())
        lines.push_back(framed(row));
    lines.push_back(framed(""));
    lines.push_back(framed(""));
    lines.push_back(framed(centred("ZARKU: a quantum-chemistry engine for Gaussian basis sets")));
    lines.push_back(framed(centred("Copyright (c) the ZARKU developers.")));
    lines.push_back(
        framed(centred("All rights reserved by the contributors of this program, each")));
    lines.push_back(framed(centred("for the parts they contributed.")));
    lines.push_back(framed(""));
    lines.push_back(framed(centred("Distributed under the licence that comes with this program.")));
    lines.push_back(framed(""));
    lines.push_back(rule);
    lines.push_back(empty);
    lines.push_back(padded("| Cite this work as:"));
    lines.push_back(
        padded("| The ZARKU developers, ZARKU: a quantum-chemistry engine for Gaussian basis"));
    lines.push_back(padded("| sets, as distributed with this program."));
    lines.push_back(empty);
    lines.push_back(
        padded("| Questions and reports of problems go to the maintainers of this program,"));
    lines.push_back(padded("| through the contact given in its documentation."));
    lines.push_back(empty);
    // Each line is already 107 characters long, so it fills the A107 field exactly.
    for (const std::string& l : lines)
        kestro::units::write(unit, "(A107)", {l});
}

} // namespace zarku
