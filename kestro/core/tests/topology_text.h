// Test support: small edits of topology text (sections replaced, removed, added; POINTERS
// values changed), an old-style twin of a sectioned file, and an independent parse of a
// section's values.
#pragma once

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro::testing {

struct Topology_section {
    std::string name;
    std::string format; // "(10I8)"
    std::vector<std::string> lines;
};

// The sections of a sectioned topology, in file order (the %VERSION line is dropped).
inline std::vector<Topology_section> split_sections(const std::string& text) {
    std::vector<Topology_section> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG ", 0) == 0) {
            out.push_back({line.substr(6), "", {}});
            out.back().name.erase(out.back().name.find_last_not_of(' ') + 1);
        } else if (line.rfind("%FORMAT", 0) == 0 && !out.empty()) {
            out.back().format = line.substr(7);
        } else if (!out.empty()) {
            out.back().lines.push_back(line);
        }
    }
    return out;
}

inline std::string join_sections(const std::vector<Topology_section>& sections) {
    std::string text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 03/14/24  09:26:53\n";
    for (const auto& s : sections) {
        text += "%FLAG " + s.name + "\n%FORMAT" + s.format + "\n";
        for (const auto& l : s.lines)
            text += l + "\n";
    }
    return text;
}

inline Topology_section& section(std::vector<Topology_section>& sections, const std::string& name) {
    for (auto& s : sections)
        if (s.name == name)
            return s;
    throw std::runtime_error("no section " + name);
}

// Whitespace-separated values of a section, as text.
inline std::vector<std::string> tokens(const Topology_section& s) {
    std::vector<std::string> out;
    for (const auto& l : s.lines) {
        std::istringstream in(l);
        std::string t;
        while (in >> t)
            out.push_back(t);
    }
    return out;
}

inline std::vector<double> numbers(const std::string& text, const std::string& name) {
    auto sections = split_sections(text);
    std::vector<double> out;
    for (const auto& t : tokens(section(sections, name)))
        out.push_back(std::stod(t));
    return out;
}

// Integer values written `per_line` to a line in fields of `width` columns.
inline std::vector<std::string> int_lines(const std::vector<long long>& values, int width = 8,
                                          int per_line = 10) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = std::to_string(values[i]);
        line += std::string(width > int(v.size()) ? width - v.size() : 0, ' ') + v;
        if ((i + 1) % per_line == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty() || values.empty())
        lines.push_back(line);
    return lines;
}

inline std::vector<long long> ints_of(const Topology_section& s) {
    std::vector<long long> out;
    for (const auto& t : tokens(s))
        out.push_back(std::stoll(t));
    return out;
}

inline void set_ints(Topology_section& s, const std::vector<long long>& values) {
    s.format = "(10I8)";
    s.lines = int_lines(values);
}

// Changes POINTERS value `position` (1-based).
inline void set_pointer(std::vector<Topology_section>& sections, int position, long long value) {
    auto& p = section(sections, "POINTERS");
    auto v = ints_of(p);
    v.at(position - 1) = value;
    set_ints(p, v);
}

// Inserts a section before `before` (or at the end).
inline void insert_section(std::vector<Topology_section>& sections, const std::string& before,
                           Topology_section s) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (it->name == before) {
            sections.insert(it, std::move(s));
            return;
        }
    sections.push_back(std::move(s));
}

inline void remove_section(std::vector<Topology_section>& sections, const std::string& name) {
    section(sections, name).name = "GONE_" + name;
}

// The same topology without version and section lines, integers in (12I6), without the
// sections an old-style file does not have.
inline std::string old_style(const std::vector<Topology_section>& sections,
                             const std::vector<std::string>& drop) {
    std::string text;
    for (const auto& s : sections) {
        bool dropped = false;
        for (const auto& d : drop)
            dropped = dropped || s.name == d;
        if (dropped)
            continue;
        const bool ints = s.format.find('I') != std::string::npos;
        const auto lines = ints ? int_lines(ints_of(s), 6, 12) : s.lines;
        for (const auto& l : lines)
            text += l + "\n";
    }
    return text;
}

// Values in fields of `width` columns with `decimals` decimals, `per_line` to a line.
inline std::vector<std::string> real_lines(const std::vector<double>& values, int per_line = 5,
                                           int width = 16, int decimals = 8, char edit = 'E') {
    std::vector<std::string> lines;
    std::string line;
    char buf[64];
    const char conversion[] = {'%', '*', '.', '*', edit, '\0'};
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::snprintf(buf, sizeof buf, conversion, width, decimals, values[k]);
        line += buf;
        if ((k + 1) % per_line == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty() || values.empty())
        lines.push_back(line);
    return lines;
}

// Texts as 4-character words, 20 to a line (the 20a4 layout).
inline std::vector<std::string> word_lines(const std::vector<std::string>& values) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::string w = values[k];
        w.resize(4, ' ');
        line += w;
        if ((k + 1) % 20 == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty() || values.empty())
        lines.push_back(line);
    return lines;
}

} // namespace kestro::testing
