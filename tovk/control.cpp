/*
 * Reads the line-oriented control text into a Control and splits entry strings into names and
 * numbers. scan_json_tags takes the lines in order and tries each as a scalar key, then as the
 * opening of a table, and last as a pair for the table being filled. The tag readers share
 * value_region, whose -1 for an absent key lets the scan tell it from a key with no value on its
 * line. Missing input is judged only after the last line, so the keys need no fixed order.
 */
#include "tovk/control.h"

#include "tovk/stop.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tovk {
namespace {

// Has to be at least the 1024 slots the hash reaches, otherwise create_table returns null and the
// table counts as missing.
constexpr int table_slots = 1024;
constexpr std::size_t max_type_name = 31;
constexpr std::size_t max_atom_name = 15;

// The value region of `key` on `line`: after the last ':' before the first ',' or '}' that
// follows a ':'. Returns -1 (key absent), 0 (no usable region) or 1.
int value_region(std::string_view line, std::string_view key, std::size_t& begin,
                 std::size_t& end) {
    // The key matches as a plain substring and only its first occurrence on the line counts. For
    // the line "sigma2": 0.25, the key is at 1, begin becomes 9 and end 14, which leaves the
    // number with its leading blank.
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return -1;
    bool colon = false;
    for (std::size_t i = at; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ':') {
            colon = true;
            begin = i + 1;
        } else if (colon && (c == ',' || c == '}')) {
            end = i;
            return 1;
        }
    }
    // A table's opening line such as "dh_byres": [ also ends here, because no ',' or '}' follows
    // its colon.
    if (colon)
        std::printf("found tag _%s_ but no value. This can be OK.\n", std::string(key).c_str());
    return 0;
}

// Text between the first and the second double quote of `s` (empty without both).
std::string quoted(std::string_view s) {
    const std::size_t q1 = s.find('"');
    if (q1 == std::string_view::npos)
        return {};
    const std::size_t q2 = s.find('"', q1 + 1);
    if (q2 == std::string_view::npos)
        return {};
    return std::string(s.substr(q1 + 1, q2 - q1 - 1));
}

template <class T>
int number_tag(std::string_view line, std::string_view key, T& value, const char* format) {
    std::size_t b = 0, e = 0;
    const int r = value_region(line, key, b, e);
    if (r <= 0)
        return r;
    // The copy gives sscanf the terminating NUL that a string_view lacks. It runs to the end of
    // the line, as the conversion stops by itself at the first character that is not part of the
    // number.
    const std::string from(line.substr(b));
    T v{};
    const int n = std::sscanf(from.c_str(), format, &v);
    if (n <= 0)
        return 0;
    // Assigned only after a successful conversion, so a key without a number leaves the caller's
    // default in place.
    value = v;
    return n;
}

// Starts the table afresh: entries from an earlier opening of the same key are freed, not merged.
// The reference parameter overwrites the Control's own pointer, so no freed address stays in it.
void fill_table(HashTable*& table, const char* name) {
    std::printf("creating hash: %s\n", name);
    free_table(table);
    table = create_table(table_slots);
}

} // namespace

// Frees whatever tables are still attached; null pointers are skipped. Code that keeps a table
// longer than the Control has to null the member first, or the table is freed twice.
Control::~Control() {
    free_table(dh_atnames);
    free_table(dh_resdel);
    free_table(dh_byres);
}

int getStrTag(std::string_view line, std::string_view key, std::optional<std::string>& value) {
    std::size_t b = 0, e = 0;
    const int r = value_region(line, key, b, e);
    if (r <= 0)
        return r;
    value = quoted(line.substr(b, e - b));
    return static_cast<int>(value->size());
}

// With "%i" the prefix sets the base: 0x10 reads as 16 and 010 as 8.
int getIntTag(std::string_view line, std::string_view key, int& value) {
    return number_tag(line, key, value, "%i");
}

int getFloatTag(std::string_view line, std::string_view key, double& value) {
    return number_tag(line, key, value, "%lf");
}

// The key is the first quoted text and the value is the first quoted text behind the line's first
// colon. A line with only a closing bracket has no quotes and returns 0, so nothing is inserted
// for it.
int getHashEntry(std::string_view line, std::string& key, std::string& value) {
    key = quoted(line);
    if (key.empty())
        return 0;
    const std::size_t colon = line.find(':');
    value = colon == std::string_view::npos ? std::string() : quoted(line.substr(colon + 1));
    return value.empty() ? 1 : 2;
}

int check_for_closeTags(std::string_view line) {
    int n = 0;
    for (char c : line)
        n += c == ']';
    return n;
}

int scan_json_tags(std::istream& in, Control& out) {
    struct Table_key {
        const char* name;
        HashTable* Control::*table;
    };
    static const Table_key tables[3] = {{"dh_atnames", &Control::dh_atnames},
                                        {"dh_resdel", &Control::dh_resdel},
                                        {"dh_byres", &Control::dh_byres}};
    HashTable* filling = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        // The test for an unset value comes first, so once the path is stored a later line with
        // this key is no longer read for it. acc_dvdl_steps and sigma2 have no such test, and
        // their last value wins.
        if (!out.db_path && getStrTag(line, "DB_fileList", out.db_path) > 0) {
            std::printf("got list of struct files, optionally weights: '%s\n'",
                        out.db_path->c_str());
            continue;
        }
        if (!out.ref_pdb && getStrTag(line, "ref_pdb", out.ref_pdb) > 0) {
            std::printf("got ref pdb: '%s'\n", out.ref_pdb->c_str());
            continue;
        }
        if (!out.dvdl_logfile && getStrTag(line, "dvdl_logfile", out.dvdl_logfile) > 0) {
            std::printf("defined dvdl_logfile: '%s'\n", out.dvdl_logfile->c_str());
            continue;
        }
        if (getIntTag(line, "acc_dvdl_steps", out.acc_dvdl_steps) > 0)
            std::printf("got acc_dvdl_steps : %i\n", out.acc_dvdl_steps);
        if (getFloatTag(line, "sigma2", out.sigma2) > 0) {
            std::printf("got sigma2: '%f'\n", static_cast<double>(static_cast<float>(out.sigma2)));
            continue;
        }
        bool opened = false;
        for (const Table_key& t : tables) {
            std::optional<std::string> tv;
            // A nonempty quoted value means the line is an ordinary pair that happens to contain
            // the table's name, so it must not reset the table. An opening line returns 0 and
            // leaves tv without text.
            if (getStrTag(line, t.name, tv) == -1 || (tv && !tv->empty()))
                continue;
            fill_table(out.*t.table, t.name);
            filling = out.*t.table;
            opened = true;
            break;
        }
        if (opened)
            continue;
        // The pair is inserted before the bracket is looked for, so an entry that shares its line
        // with ']' is still stored.
        if (filling) {
            std::string key, value;
            if (getHashEntry(line, key, value) > 0)
                ht_insert(filling, key.c_str(), value.c_str());
            if (check_for_closeTags(line) > 0)
                filling = nullptr;
        }
    }

    if (!out.db_path) {
        std::fprintf(stderr, "MISSING KEY FROM TOVK JSON FILE: 'DB_fileList'\n");
        stop(8);
    }
    if (!out.ref_pdb) {
        std::fprintf(stderr, "MISSING KEY FROM TOVK JSON FILE: 'ref_pdb'\n");
        stop(8);
    }
    if (!out.dh_atnames || !out.dh_resdel || !out.dh_byres) {
        std::fprintf(stderr, "MISSING ONE OR MORE JSON ARRAYS FROM TOVK CONTROL FILE\n");
        if (!out.dh_atnames)
            std::fprintf(stderr, "  ..'dh_atnames' is NULL\n");
        if (!out.dh_resdel)
            std::fprintf(stderr, "  ..'dh_resdel'  is NULL\n");
        if (!out.dh_byres)
            std::fprintf(stderr, "  ..'dh_byres'   is NULL\n");
        stop(8);
    }
    // The TI log averages over this many calls.
    if (out.acc_dvdl_steps < 1) {
        std::fprintf(stderr, "TOVK control file: acc_dvdl_steps %i is below 1\n",
                     out.acc_dvdl_steps);
        stop(8);
    }
    return 0;
}

std::array<std::string, 4> split4_chars(const std::string& text) {
    std::istringstream in(text);
    std::array<std::string, 4> out;
    for (std::string& w : out) {
        if (!(in >> w)) {
            std::fprintf(stderr, "Error! could not scan four names from json entry: _%s_\n",
                         text.c_str());
            stop(8);
        }
        if (w.size() > max_atom_name) {
            std::fprintf(stderr,
                         "Error! atom name _%s_ in json entry _%s_ is longer than %zu "
                         "characters\n",
                         w.c_str(), text.c_str(), max_atom_name);
            stop(8);
        }
    }
    return out;
}

std::array<int, 4> split4_ints(const std::string& text) {
    std::array<int, 4> out{};
    if (std::sscanf(text.c_str(), "%d %d %d %d", &out[0], &out[1], &out[2], &out[3]) != 4) {
        std::fprintf(stderr, "Error! could not scan four ints from json entry: _%s_\n",
                     text.c_str());
        stop(8);
    }
    return out;
}

// The name ends at the first blank and the number is read from what remains: "phi_1 3" gives phi_1
// and 3. A name with nothing behind it leaves rest empty, the conversion fails and the run ends.
Name_and_int split2_chars_int(const std::string& text) {
    std::istringstream in(text);
    Name_and_int out{};
    std::string rest;
    bool ok = static_cast<bool>(in >> out.name);
    if (ok) {
        std::getline(in, rest);
        ok = std::sscanf(rest.c_str(), "%d", &out.value) == 1;
    }
    if (!ok) {
        std::fprintf(stderr, "Error! could not scan str+int from json entry: _%s_\n", text.c_str());
        stop(8);
    }
    if (out.name.size() > max_type_name) {
        std::fprintf(stderr, "Error! dihedral type name _%s_ is longer than %zu characters\n",
                     out.name.c_str(), max_type_name);
        stop(8);
    }
    return out;
}

} // namespace tovk
