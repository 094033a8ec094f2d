/*
 * Splits a command line into words and hands them out on request, keeping a used mark for each
 * word. The constructor fills the two parallel vectors through AddArg; the key and next getters
 * search for unmarked words and mark what they take. Keyed values should be taken first, then
 * masks and numbers, and plain strings last, because GetStringNext accepts whatever unmarked word
 * comes first. CheckForMoreArgs belongs at the end, where it reports the words nobody took.
 */
#include "lorimax/arg_list.h"

#include "messages.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace lorimax {

namespace {
// operator[] returns a reference, so an index out of range needs an object that outlives the call.
const std::string empty_text;

bool parse_int(const std::string& s, int& out) {
    if (s.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The whole word must be consumed: "12abc" stops at 'a' and fails. The INT limits matter where
    // long is wider than int.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parse_double(const std::string& s, double& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Rejects "nan" and "inf" as well as "1e999", which strtod turns into infinity.
    if (*end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// A leading '!' or one of the four characters anywhere is enough, so ":1-10" and "!@CA" match, and
// so does a file name such as "a*.dat".
bool is_mask(const std::string& w) {
    return !w.empty() && (w[0] == '!' || w.find_first_of(":@*^") != std::string::npos);
}
} // namespace

ArgList::ArgList(const std::string& line) {
    std::string word;
    bool in_word = false, quoted = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
            // Set even when nothing follows, so a pair of quotes with no text between them still
            // makes an argument. Quotes may also open inside a word: ab"c d" becomes the single
            // argument abc d.
            in_word = true;
        } else if (!quoted && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
            if (in_word)
                AddArg(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    // An unclosed quote discards the words already split, leaving an empty list rather than half a
    // command.
    if (quoted) {
        args_.clear();
        marked_.clear();
        error_line("Error: ArgList: unclosed quote in '" + line + "'.");
        return;
    }
    if (in_word)
        AddArg(word);
}

const std::string& ArgList::operator[](int i) const {
    return (i >= 0 && i < Nargs()) ? args_[static_cast<std::size_t>(i)] : empty_text;
}

// Both vectors grow together; the other methods index marked_ with positions from args_.
void ArgList::AddArg(const std::string& word) {
    args_.push_back(word);
    marked_.push_back(false);
}

void ArgList::MarkArg(int i) {
    if (i >= 0 && i < Nargs())
        marked_[static_cast<std::size_t>(i)] = true;
}

// Joins with single spaces and without the original quotes, so splitting the result again may give
// different words.
std::string ArgList::ArgLine() const {
    std::string s;
    for (std::size_t i = 0; i < args_.size(); ++i)
        s += (i ? " " : "") + args_[i];
    return s;
}

// Looks at marked words too and marks nothing, unlike hasKey.
bool ArgList::Contains(const std::string& key) const {
    for (const auto& a : args_)
        if (a == key)
            return true;
    return false;
}

// Uses up one occurrence per call, so a key written twice answers true twice and then false.
bool ArgList::hasKey(const std::string& key) {
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (!marked_[i] && args_[i] == key) {
            marked_[i] = true;
            return true;
        }
    return false;
}

std::string ArgList::GetStringKey(const std::string& key, const std::string& def) {
    // Writing i + 1 < size() avoids the unsigned wrap of size() - 1 on an empty list. A key that
    // is the last word has no value, is not matched and stays unmarked for CheckForMoreArgs.
    for (std::size_t i = 0; i + 1 < args_.size(); ++i)
        if (!marked_[i] && args_[i] == key && !marked_[i + 1]) {
            marked_[i] = marked_[i + 1] = true;
            return args_[i + 1];
        }
    return def;
}

int ArgList::getKeyInt(const std::string& key, int def) {
    for (std::size_t i = 0; i + 1 < args_.size(); ++i)
        if (!marked_[i] && args_[i] == key && !marked_[i + 1]) {
            int v = 0;
            // On a bad value neither word is marked, so CheckForMoreArgs will list both as well.
            if (!parse_int(args_[i + 1], v)) {
                error_line("Error: '" + key + "' needs an integer, not '" + args_[i + 1] + "'.");
                return def;
            }
            marked_[i] = marked_[i + 1] = true;
            return v;
        }
    return def;
}

double ArgList::getKeyDouble(const std::string& key, double def) {
    for (std::size_t i = 0; i + 1 < args_.size(); ++i)
        if (!marked_[i] && args_[i] == key && !marked_[i + 1]) {
            double v = 0.0;
            if (!parse_double(args_[i + 1], v)) {
                error_line("Error: '" + key + "' needs a finite number, not '" + args_[i + 1] +
                           "'.");
                return def;
            }
            marked_[i] = marked_[i + 1] = true;
            return v;
        }
    return def;
}

// With "out a.dat run1", calling this first returns "out"; after GetStringKey("out") it returns
// "run1".
std::string ArgList::GetStringNext() {
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (!marked_[i]) {
            marked_[i] = true;
            return args_[i];
        }
    return "";
}

std::string ArgList::GetMaskNext() {
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (!marked_[i] && is_mask(args_[i])) {
            marked_[i] = true;
            return args_[i];
        }
    return "";
}

// Words that are not integers are passed over without an error: "x 2.5 7" gives 7 and leaves the
// other two unmarked.
int ArgList::getNextInteger(int def) {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        int v = 0;
        if (!marked_[i] && parse_int(args_[i], v)) {
            marked_[i] = true;
            return v;
        }
    }
    return def;
}

// Integers parse as doubles too, so in "2.5 7" this takes 2.5 first and 7 on the next call.
double ArgList::getNextDouble(double def) {
    for (std::size_t i = 0; i < args_.size(); ++i) {
        double v = 0.0;
        if (!marked_[i] && parse_double(args_[i], v)) {
            marked_[i] = true;
            return v;
        }
    }
    return def;
}

// True means words were left over, which callers treat as failure. Marks are not changed, so a
// second call reports the same words.
bool ArgList::CheckForMoreArgs() const {
    std::string unused;
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (!marked_[i])
            unused += " " + args_[i];
    if (unused.empty())
        return false;
    error_line("Error: [" + ArgLine() + "]: not all arguments handled: [" + unused + " ]");
    return true;
}

} // namespace lorimax
