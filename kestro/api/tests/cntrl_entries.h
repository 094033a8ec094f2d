// Test support: option-group entries built from a common base and a test's own settings.
#pragma once

#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace kestro::testing {

// The entries of a group ("a=1, b=2, a=3") with each key once, at its last value: the tests build
// an input from a common base and their own settings, and the reader refuses a key given twice.
inline std::string last_of_each(const std::string& entries) {
    static const std::regex key(R"((^|[\s,])([A-Za-z_][A-Za-z0-9_]*)\s*=)");
    struct Item {
        std::string name, text;
    };
    std::vector<Item> items;
    std::string head;
    std::size_t start = std::string::npos;
    std::string name;
    for (auto it = std::sregex_iterator(entries.begin(), entries.end(), key);
         it != std::sregex_iterator(); ++it) {
        const std::size_t at = static_cast<std::size_t>(it->position(2));
        if (start == std::string::npos)
            head = entries.substr(0, at);
        else
            items.push_back({name, entries.substr(start, at - start)});
        start = at;
        name = (*it)[2].str();
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (start == std::string::npos)
        return entries;
    items.push_back({name, entries.substr(start)});
    std::string out = head;
    for (std::size_t i = 0; i < items.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < items.size(); ++j)
            later = later || items[j].name == items[i].name;
        if (!later)
            out += items[i].text;
    }
    return out;
}

} // namespace kestro::testing
