// The control file: a line-oriented reading of a small JSON-like text. Each key stands on its
// own line; a scalar value is followed on its line by ',' or '}'; a table opens on a line with
// its key and no quoted value, takes one quoted key/value pair per line and closes on a line
// holding ']'.
#pragma once

#include "lib/export.h"
#include "tovk/hash_table.h"

#include <array>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace tovk {

// What the control file sets; the tables belong to the caller once filled.
struct Control {
    std::optional<std::string> db_path;
    std::optional<std::string> ref_pdb;
    std::optional<std::string> dvdl_logfile;
    int acc_dvdl_steps = 1;
    double sigma2 = 0.1;
    HashTable* dh_atnames = nullptr;
    HashTable* dh_resdel = nullptr;
    HashTable* dh_byres = nullptr;
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    ~Control();
};

// Scans the whole control file; a missing key or table, or a bad acc_dvdl_steps, ends the run
// with status 8. Returns 0.
KESTRO_EXPORT int scan_json_tags(std::istream& in, Control& out);

// -1: key absent; 0: key present without a usable value (an empty quoted value is still
// stored in `value`); otherwise the value's length.
KESTRO_EXPORT int getStrTag(std::string_view line, std::string_view key,
                            std::optional<std::string>& value);
// -1: key absent; 0: no value; otherwise the number of items converted.
KESTRO_EXPORT int getIntTag(std::string_view line, std::string_view key, int& value);
KESTRO_EXPORT int getFloatTag(std::string_view line, std::string_view key, double& value);
// 0: no key; 1: key and empty value; 2: key and value.
KESTRO_EXPORT int getHashEntry(std::string_view line, std::string& key, std::string& value);
KESTRO_EXPORT int check_for_closeTags(std::string_view line);

// Four blank-separated words; fewer than four, or one longer than 15, ends the run (8).
KESTRO_EXPORT std::array<std::string, 4> split4_chars(const std::string& text);
KESTRO_EXPORT std::array<int, 4> split4_ints(const std::string& text);
struct Name_and_int {
    std::string name;
    int value;
};
// A word of at most 31 characters and an integer.
KESTRO_EXPORT Name_and_int split2_chars_int(const std::string& text);

} // namespace tovk
