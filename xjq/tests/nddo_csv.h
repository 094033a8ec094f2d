// Test support: the shipped NDDO CSV tables (tests/data/nddo/) read as rows of named cells.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestro::testing {

// Splits at every comma, with no quoting. A file that cannot be opened records a test failure and
// returns no rows, since the expectation does not stop the caller.
inline std::vector<std::map<std::string, std::string>> read_nddo_csv(const std::string& name) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nddo/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line;
    std::getline(in, line);
    auto split = [](const std::string& l) {
        std::vector<std::string> cells;
        std::stringstream s(l);
        std::string c;
        while (std::getline(s, c, ','))
            cells.push_back(c);
        // getline yields no cell after a final comma, so "a,b," would lose its empty third cell
        // without this.
        if (!l.empty() && l.back() == ',')
            cells.emplace_back();
        return cells;
    };
    const std::vector<std::string> header = split(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> cells = split(line);
        EXPECT_EQ(cells.size(), header.size()) << name << ": " << line;
        std::map<std::string, std::string> row;
        // A row of the wrong length is still kept: surplus cells are dropped and missing columns
        // have no key in the map.
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

} // namespace kestro::testing
