// Words of a command line with a mark on each word that has been used: keys with values, masks,
// plain words. An action fails its set-up when words remain unmarked (CheckForMoreArgs).
#pragma once

#include "lorimax/export.h"
#include "lorimax/live_tag.h"

#include <string>
#include <vector>

namespace lorimax {

class LORIMAX_EXPORT ArgList {
public:
    ArgList() = default;
    // Words separated by blanks (and tabs); a double-quoted part keeps its blanks, quotes dropped.
    // An unclosed quote refuses the line: no words and one error line.
    explicit ArgList(const std::string& line);

    int Nargs() const { return static_cast<int>(args_.size()); }
    bool empty() const { return args_.empty(); }
    // Word i; the empty text outside 0 .. Nargs()-1.
    const std::string& operator[](int i) const;
    void AddArg(const std::string& word);
    void MarkArg(int i);
    // The words joined by one blank.
    std::string ArgLine() const;
    const std::string& Command() const { return (*this)[0]; }

    // Whether the key is among the words (not marked by this).
    bool Contains(const std::string& key) const;
    // Marks the first unmarked occurrence of the key; whether there was one.
    bool hasKey(const std::string& key);
    // The word after the first unmarked occurrence of the key, both marked; `def` without one.
    std::string GetStringKey(const std::string& key, const std::string& def = "");
    // As GetStringKey, the value read as an integer or a real number. A value that is not one
    // gives `def` and one error line naming the key and the value (both words stay unmarked,
    // so the set-up fails on them).
    int getKeyInt(const std::string& key, int def);
    double getKeyDouble(const std::string& key, double def);
    // The next unmarked word, marked; the empty text when none is left.
    std::string GetStringNext();
    // The next unmarked word that is an atom mask (holds ':', '@', '*' or '^' or starts with
    // '!'), marked; the empty text when none is left.
    std::string GetMaskNext();
    // The next unmarked word that is an integer (a real number), marked; `def` when none is.
    int getNextInteger(int def);
    double getNextDouble(double def);

    // True, with one error line naming the unmarked words, when words remain unused.
    bool CheckForMoreArgs() const;

private:
    std::vector<std::string> args_;
    std::vector<bool> marked_;
    Live_tag<Live_kind::arg_lists> live_;
};

} // namespace lorimax
