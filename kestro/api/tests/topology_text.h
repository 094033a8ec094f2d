// Test support: a topology file as a list of sections that a test can edit (drop, replace, add
// sections, change POINTERS slots) and write to a scratch file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestro::testing {

struct Topology_section {
    std::string flag;
    std::string format; // inside the parentheses, e.g. "10I8"
    std::vector<std::string> lines;
};

// Right-aligned fields of `width` columns, `per_line` to a line.
template <class T>
std::vector<std::string> fields(const std::vector<T>& values, int per_line, int width,
                                const char* conversion) {
    // The conversion must take the width as an int argument first ("%*d") and then a value of type
    // T, as snprintf cannot check either here.
    std::vector<std::string> lines;
    std::string line;
    char buf[64];
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::snprintf(buf, sizeof buf, conversion, width, values[k]);
        line += buf;
        if ((k + 1) % per_line == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    // An empty list still gives one blank line, while a last line that is exactly full adds no
    // further one.
    if (!line.empty() || values.empty())
        lines.push_back(line);
    return lines;
}
inline std::vector<std::string> int_lines(const std::vector<int>& v, int per_line = 10,
                                          int width = 8) {
    return fields(v, per_line, width, "%*d");
}
inline std::vector<std::string> real_lines(const std::vector<double>& v) {
    return fields(v, 5, 16, "%*.8E");
}

// Sections keep their file order, and edits act on the lines as text; nothing updates POINTERS
// when a section changes.
class Topology_text {
public:
    explicit Topology_text(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, version);
        while (std::getline(in, line)) {
            // A %FLAG line opens a section, and the lines after it go to the newest one, so the
            // first line after the version must be a %FLAG.
            if (line.rfind("%FLAG", 0) == 0) {
                std::istringstream words(line.substr(5));
                sections.push_back({});
                words >> sections.back().flag;
            } else if (line.rfind("%FORMAT(", 0) == 0) {
                // The prefix has 8 characters, so in "%FORMAT(10I8)" the bracket at position 12
                // leaves 12 - 8 = 4 characters, "10I8".
                sections.back().format = line.substr(8, line.find(')') - 8);
            } else {
                sections.back().lines.push_back(line);
            }
        }
    }

    // The pointer goes into the vector and holds only until a section is added or dropped.
    Topology_section* find(const std::string& flag) {
        for (auto& s : sections)
            if (s.flag == flag)
                return &s;
        return nullptr;
    }
    Topology_section& at(const std::string& flag) {
        Topology_section* s = find(flag);
        if (!s)
            throw std::runtime_error("no section " + flag);
        return *s;
    }
    void drop(const std::string& flag) {
        std::erase_if(sections, [&](const Topology_section& s) { return s.flag == flag; });
    }
    // Replaces the section of that name, or appends it.
    void set(const std::string& flag, const std::string& format,
             const std::vector<std::string>& lines) {
        // Replacing keeps the section's place in the file; a new one goes to the end.
        if (Topology_section* s = find(flag)) {
            s->format = format;
            s->lines = lines;
        } else {
            sections.push_back({flag, format, lines});
        }
    }

    // The 33 POINTERS values of a layout such as "10I8".
    std::vector<int> pointers() {
        const Topology_section& s = at("POINTERS");
        // The width is the number after the I: 8 for "10I8" and 12 for the "6I12" that set_pointer
        // writes, so repeated edits read back correctly.
        const std::size_t w = std::stoul(s.format.substr(s.format.find_first_of("Ii") + 1));
        std::vector<int> p;
        for (const auto& line : s.lines)
            for (std::size_t c = 0; c + w <= line.size(); c += w)
                p.push_back(std::stoi(line.substr(c, w)));
        // A shorter list is padded with zeros, so 31 values read give zeros in slots 32 and 33; a
        // longer one is cut.
        p.resize(33, 0);
        return p;
    }
    // Slot 1 ... 33 of POINTERS, written with fields wide enough for any count.
    void set_pointer(int slot, int value) {
        // All slots are rewritten in 12 columns, which hold any 32-bit int (at most 11 characters)
        // with a blank between fields. The slot must lie in 1 ... 33, as the index is not checked.
        std::vector<int> p = pointers();
        p[slot - 1] = value;
        set("POINTERS", "6I12", int_lines(p, 6, 12));
    }

    // The name depends on the stem alone, so a second write with the same stem replaces the first
    // file.
    std::string write(const std::string& stem) const {
        const std::string path = ::testing::TempDir() + stem + ".top";
        std::ofstream out(path);
        out << version << '\n';
        for (const auto& s : sections) {
            out << "%FLAG " << s.flag << '\n' << "%FORMAT(" << s.format << ")\n";
            for (const auto& l : s.lines)
                out << l << '\n';
        }
        return path;
    }

    std::string version;
    std::vector<Topology_section> sections;
};

} // namespace kestro::testing
