// Test support: a topology file as an edited list of sections (over the shared topology-text
// helpers), written to a scratch file; lines of real values.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestro/core/tests/topology_text.h"

namespace kestro::testing {

// A topology as its sections, edited in place and written to a scratch file. Layouts are given
// without their parentheses ("10I8").
class Topology_text {
public:
    explicit Topology_text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        sections = split_sections(text.str());
    }

    bool find(const std::string& name) const {
        for (const auto& s : sections)
            if (s.name == name)
                return true;
        return false;
    }
    Topology_section& at(const std::string& name) { return section(sections, name); }
    void drop(const std::string& name) { remove_section(sections, name); }
    // Replaces the section of that name, or appends it.
    void set(const std::string& name, const std::string& layout,
             const std::vector<std::string>& lines) {
        if (find(name))
            at(name) = {name, "(" + layout + ")", lines};
        else
            sections.push_back({name, "(" + layout + ")", lines});
    }

    std::vector<long long> pointers() {
        std::vector<long long> p = ints_of(at("POINTERS"));
        p.resize(33, 0);
        return p;
    }
    // Slot 1 ... 33 of POINTERS, in fields wide enough for any count.
    void set_pointer(int slot, long long value) {
        std::vector<long long> p = pointers();
        p.at(slot - 1) = value;
        set("POINTERS", "6I12", int_lines(p, 12, 6));
    }

    std::string write(const std::string& stem) const {
        std::string text = join_sections(sections);
        if (!version)
            text.erase(0, text.find('\n') + 1);
        const std::string path =
            ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".top";
        std::ofstream(path) << text;
        return path;
    }

    std::vector<Topology_section> sections;
    bool version = true; // false: written without its %VERSION line
};

} // namespace kestro::testing
