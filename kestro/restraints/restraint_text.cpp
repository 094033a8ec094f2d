/*
 * Reads a restraint text in one pass from left to right over a trimmed view. run first notes the
 * columns of the grouping words, takes from the leading keyword how many positions must be filled,
 * then hands whatever is not a separator to item, which reads a number, a name or a whole
 * grouping. The methods share the position to fill next, i_, and the marks, which are used up in
 * column order. Bracket pairing and completeness are judged after the scan, because the scan skips
 * brackets as separators. The two look-ups at the end search the residue table; getnat also serves
 * the parser.
 */
#include "kestro/restraints/restraint_text.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/blank.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::nmr {

namespace {

// The characters is_blank takes, for the searches of std::string_view.
constexpr std::string_view blanks = " \t\r\n";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Brackets count as separators, so the scans step over them and text after a closing bracket is
// read like text before it. Whether they pair up is checked apart, in check_brackets.
bool is_separator(char c) {
    if (is_blank(c))
        return true;
    switch (c) {
    case ',':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

// A com may stand at the top level or inside a plane or distance; the other two are taken at the
// top level alone, which item enforces.
enum class Grouping { com, plane, distance };

// Start column of a grouping word. used is set once its grouping is being read, so that next_mark
// moves on to the following one.
struct Mark {
    std::size_t col;
    Grouping kind;
    bool used = false;
};

// Columns of the first `limit` occurrences of `word`, each search going on past the hit.
void find_words(std::string_view t, std::string_view word, std::size_t limit, Grouping kind,
                std::vector<Mark>& marks) {
    std::size_t from = 0, found = 0;
    // An occurrence past the limit gets no mark, so item cannot take it for a grouping and refuses
    // its letters.
    while (found < limit) {
        const std::size_t p = t.find(word, from);
        if (p == std::string_view::npos)
            break;
        marks.push_back({p, kind});
        ++found;
        from = p + word.size();
    }
}

// Holds references to the caller's arrays and a view of its text, so both must outlive it. i_,
// marks_ and distances_ are not reset by run: one object parses one text.
class Parser {
public:
    Parser(std::string_view text, std::array<std::int32_t, max_positions>& iat, Group_lists& groups,
           std::array<double, 4>& rstwt, const Residue_names& sys, int out)
        : iat_(iat), groups_(groups), rstwt_(rstwt), sys_(sys), out_(out) {
        // With trailing blanks gone, every later bound is t_.size() and the last character is
        // never blank. A text of blanks leaves t_ empty.
        const std::size_t last = text.find_last_not_of(blanks);
        t_ = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
    }

    void run() {
        // Positions and weights start at 0, which complete and the weight reading rely on. groups_
        // is left alone, because -k markers need the lists the caller filled before.
        iat_.fill(0);
        rstwt_.fill(0.0);
        const std::size_t f = t_.find_first_not_of(blanks);
        // A blank text is no restraint; a text too short to name one is a mistake.
        if (f == std::string_view::npos)
            return;
        // At least seven characters must follow from f on: "angle(" with six is refused here,
        // "angle(1" goes on. t_ is not empty at this point, so size() - 1 does not wrap.
        if (f + 6 > t_.size() - 1)
            fail("Error: No valid restraint type specified.");
        find_words(t_, "com", 8, Grouping::com, marks_);
        std::size_t after = f;
        // Matches at the first non-blank column alone, lower case as written, and leaves `after`
        // just past the word for the bracket search.
        auto keyword = [&](std::string_view k) {
            if (t_.substr(f, k.size()) != k)
                return false;
            after = f + k.size();
            return true;
        };
        if (keyword("distance")) {
            needed_ = 2;
        } else if (keyword("angle")) {
            const std::size_t before = marks_.size();
            find_words(t_, "plane", 2, Grouping::plane, marks_);
            const std::size_t planes = marks_.size() - before;
            // Three atoms; or one plane of four atoms and a point, 5; or two planes, 8.
            needed_ = planes == 0 ? 3 : planes == 1 ? 5 : 8;
        } else if (keyword("torsion")) {
            needed_ = 4;
        } else if (keyword("coordinate")) {
            const std::size_t before = marks_.size();
            find_words(t_, "distance", 4, Grouping::distance, marks_);
            const std::size_t n = marks_.size() - before;
            if (n == 0)
                fail("Error: no distances specified inside a generalized distance "
                     "coordinate restraint.");
            // Two positions per distance: the limit of 4 distances gives 8, which is
            // max_positions.
            needed_ = static_cast<int>(2 * n);
        } else {
            fail("Error: No valid restraint type specified.");
        }
        const std::size_t b = t_.find_first_not_of(blanks, after);
        if (b == std::string_view::npos || !is_open(t_[b]))
            fail("Error: No valid restraint type specified.");

        // Runs to the end of the text, not to the closing bracket, so an atom written behind that
        // bracket is counted too and not ignored.
        for (std::size_t c = b + 1; c < t_.size();) {
            if (is_separator(t_[c])) {
                ++c;
                continue;
            }
            // Tested before the item is read, since i_ is the position it would fill: in
            // "distance(1,2,3)" the 3 is met with i_ = 3 against needed_ = 2.
            if (i_ > needed_)
                too_many(needed_);
            c = item(c, true);
        }
        check_brackets();
        complete();
    }

private:
    static bool is_open(char c) { return c == '(' || c == '[' || c == '{'; }

    [[noreturn]] void fail(std::string_view message) {
        units::write_line(out_, message);
        echo();
        mexit(6, 1);
    }
    void echo() { units::write_line(out_, "restraint = \"" + std::string(t_) + "\""); }

    // Atoms past what the restraint takes would be dropped without a word.
    [[noreturn]] void too_many(int takes) {
        fail("Error: More atoms or groupings in restraint than the " + std::to_string(takes) +
             " it takes.");
    }

    // Every bracket closed by its own kind, none left open.
    void check_brackets() {
        // A stack of the brackets still open: in "(1,[2)]" the ")" finds "[" on top and fails.
        // parenfind counts one kind of bracket at a time, so crossed kinds are caught here.
        std::string open;
        for (const char c : t_) {
            if (is_open(c)) {
                open += c;
            } else if (c == ')' || c == ']' || c == '}') {
                const char o = c == ')' ? '(' : c == ']' ? '[' : '{';
                if (open.empty() || open.back() != o)
                    fail("Error: Unbalanced parentheses in restraint.");
                open.pop_back();
            }
        }
        if (!open.empty())
            fail("Error: Unbalanced parentheses in restraint.");
    }

    // The first recorded grouping not yet used, or nullptr.
    Mark* next_mark() {
        Mark* best = nullptr;
        for (Mark& m : marks_)
            if (!m.used && (!best || m.col < best->col))
                best = &m;
        return best;
    }
    // Retires a grouping with all that stands inside it. A mark left unused behind the scan would
    // make the next item fail, as next_mark would point back to it.
    void use_marks(std::size_t from, std::size_t to) {
        for (Mark& m : marks_)
            if (m.col >= from && m.col <= to)
                m.used = true;
    }

    // Fills positions in reading order. Apart from plane, which moves i_ by hand for a leading
    // point, this is where i_ advances.
    void set_position(std::int32_t value) {
        if (i_ < 1 || i_ > max_positions)
            fail("Error: Not enough atoms or groupings specified in restraint.");
        iat_[i_ - 1] = value;
        ++i_;
    }

    // One item at column c: an atom number, a residue/atom reference, a manual group marker or a
    // grouping. Returns the column after it. `top` allows plane and distance groupings.
    std::size_t item(std::size_t c, bool top) {
        // The scan must land exactly on the next mark. Being past it means the word was swallowed
        // by another item, as the "com" in ":5@com" would be, and the item that follows is
        // refused.
        if (Mark* m = next_mark(); m && c >= m->col) {
            if (c != m->col || (!top && m->kind != Grouping::com))
                fail("Error: Invalid atom or grouping specified in restraint.");
            switch (m->kind) {
            case Grouping::com:
                return com(*m);
            case Grouping::plane:
                return plane(*m);
            case Grouping::distance:
                return distance(*m);
            }
        }
        const char ch = t_[c];
        if (is_digit(ch)) {
            std::int32_t n = 0;
            c = number(c, n);
            set_position(n);
            return c;
        }
        if (ch == ':') {
            std::int32_t atom = 0;
            c = readmask(c, atom);
            set_position(atom);
            return c;
        }
        if (ch == '-') {
            if (c + 1 >= t_.size() || !is_digit(t_[c + 1]))
                fail("Error: Invalid group number in restraint.");
            std::int32_t n = 0;
            c = number(c + 1, n);
            // The list that must exist is the one of the position being filled, i_, whatever
            // number follows the '-'. The number itself is stored negated.
            if (i_ < 1 || i_ > max_positions || groups_[i_ - 1][0] == 0)
                fail("Error: Manual atom grouping specified, but none defined.");
            set_position(-n);
            return c;
        }
        fail("Error: Invalid atom or grouping specified in restraint.");
    }

    // A run of digits; values too large for any atom count saturate (the reader refuses them).
    std::size_t number(std::size_t c, std::int32_t& n) {
        // Capping after every digit keeps v * 10 far inside 64 bits and the result inside 32,
        // however long the run of digits.
        std::int64_t v = 0;
        for (; c < t_.size() && is_digit(t_[c]); ++c)
            v = std::min<std::int64_t>(v * 10 + (t_[c] - '0'), 2000000000);
        n = static_cast<std::int32_t>(v);
        return c;
    }

    // ":" digits "@" name, the name 1 to 4 characters up to a blank or separator.
    std::size_t readmask(std::size_t c, std::int32_t& atom) {
        const char* bad = "Error: Invalid residue number or atom name in restraint.";
        ++c;
        if (c >= t_.size() || !is_digit(t_[c]))
            fail(bad);
        std::int32_t res = 0;
        c = number(c, res);
        if (c >= t_.size() || t_[c] != '@')
            fail(bad);
        ++c;
        const std::size_t start = c;
        while (c < t_.size() && !is_separator(t_[c]))
            ++c;
        if (c == start || c - start > 4)
            fail(bad);
        const Word4 name(t_.substr(start, c - start));
        // With no residues there is no table to search, and the residue number itself is handed
        // on. getnat returns a residue below 1 unchanged and without an error, so ":0@CA" needs
        // the test on res.
        if (sys_.nres > 0) {
            std::int32_t err = 0;
            getnat(res, name, sys_, out_, err);
            if (err != 0 || res < 1)
                fail(bad);
        }
        atom = res;
        return c;
    }

    // The brackets of a grouping whose name ends before column `from`.
    void parenfind(std::size_t from, std::size_t& open, std::size_t& close) {
        open = t_.find_first_not_of(blanks, from);
        if (open == std::string_view::npos || !is_open(t_[open]))
            fail("Error: No parentheses specified to define plane or COM grouping in restraint.");
        const char o = t_[open];
        const char cl = o == '(' ? ')' : o == '[' ? ']' : '}';
        // Depth counts the opening kind alone, so for "(1,(2),3)" the close found is the last one,
        // not the one after 2.
        int depth = 0;
        for (std::size_t c = open; c < t_.size(); ++c) {
            if (t_[c] == o) {
                ++depth;
            } else if (t_[c] == cl && --depth == 0) {
                close = c;
                return;
            }
        }
        fail("Error: No closing parenthesis for plane or COM grouping in restraint.");
    }

    std::size_t com(Mark& m) {
        std::size_t open = 0, close = 0;
        parenfind(m.col + 3, open, close);
        // The inner marks go as well: everything up to close is read by the loop below and not by
        // item, so a com inside a com is refused there as an invalid atom.
        use_marks(m.col, close);
        if (i_ < 1 || i_ > max_positions)
            fail("Error: Not enough atoms or groupings specified in restraint.");
        auto& list = groups_[i_ - 1];
        int n = 0;
        for (std::size_t c = open + 1; c < close;) {
            const char ch = t_[c];
            if (is_separator(ch)) {
                ++c;
                continue;
            }
            std::int32_t atom = 0;
            if (is_digit(ch))
                c = number(c, atom);
            else if (ch == ':')
                c = readmask(c, atom);
            else
                fail("Error: Invalid atom or grouping specified in restraint.");
            // Tested before the store, so the 201st atom ends the run and is not written past the
            // list.
            if (n == max_group_atoms)
                fail("Error: More than 200 atoms specified within COM grouping in restraint.");
            list[n++] = atom;
        }
        if (n == 0)
            fail("Error: No atoms specified within COM grouping in restraint.");
        // A list of exactly 200 atoms has no room for the closing 0 and ends by its length.
        if (n < max_group_atoms)
            list[n] = 0;
        // A group of one is stored as the plain atom. Otherwise the position holds its own number
        // negated: "com(4,5)" as second item gives iat(2) = -2 and the list 4, 5, 0 in column 2.
        set_position(n == 1 ? list[0] : -i_);
        return close + 1;
    }

    std::size_t plane(Mark& m) {
        // Four positions must be left, i_ to i_ + 3. With needed_ 5, i_ = 2 passes as well, for
        // the point that was written first.
        if (needed_ - i_ < 3)
            fail("Error: Too many atoms specified to use plane restraint.");
        std::size_t open = 0, close = 0;
        parenfind(m.col + 5, open, close);
        // Just the plane's own mark is retired here. Marks of com groupings inside it must stay
        // open, or item would not recognise them.
        m.used = true;
        // A five-position angle whose point came first: the point goes last.
        const bool point_first = needed_ == 5 && i_ == 2;
        // For "angle(9, plane(1,2,3,4))" the 9 moves from iat(1) to iat(5), the plane fills 1 to
        // 4, and i_ is then set to 6, so that a further atom counts as too many.
        if (point_first) {
            iat_[4] = iat_[0];
            iat_[0] = 0;
            i_ = 1;
        }
        int n = 0;
        for (std::size_t c = open + 1; c < close;) {
            // Brackets are not skipped here as elsewhere: an inner com takes its own with it, and
            // a stray one reaches item and is refused.
            if (t_[c] == ',' || is_blank(t_[c])) {
                ++c;
                continue;
            }
            if (n == 4)
                fail("Error: Must specify four atoms for a plane grouping.");
            c = item(c, false);
            ++n;
        }
        if (n != 4)
            fail("Error: Must specify four atoms for a plane grouping.");
        use_marks(m.col, close);
        if (point_first)
            i_ = 6;
        return close + 1;
    }

    std::size_t distance(Mark& m) {
        // Counts distances in reading order, so a distance without a weight still takes its entry
        // and later weights keep their places. Four marks at most keep the index within rstwt_.
        const std::size_t weight_index = static_cast<std::size_t>(distances_++);
        std::size_t open = 0, close = 0;
        parenfind(m.col + 8, open, close);
        m.used = true;
        int n = 0;
        for (std::size_t c = open + 1; c < close;) {
            if (is_separator(t_[c])) {
                ++c;
                continue;
            }
            if (n == 2)
                too_many(2);
            c = item(c, false);
            ++n;
        }
        use_marks(m.col, close);
        std::size_t c = close + 1;
        while (c < t_.size() && is_separator(t_[c]))
            ++c;
        // The weight: digits, one '.', one 'E' (a '-' may follow it), one more '-'.
        std::string w;
        // Anything else here means no weight was given, and the entry keeps the 0.0 set by run. A
        // bare number behind a distance is thus a weight and not an atom.
        if (c < t_.size() && (is_digit(t_[c]) || t_[c] == '.' || t_[c] == '-' || t_[c] == 'E')) {
            bool dot = false, exp = false, minus = false;
            for (; c < t_.size() && !is_separator(t_[c]); ++c) {
                const char ch = t_[c];
                bool ok = is_digit(ch);
                // A '.' is taken before the exponent only. A '-' straight after 'E' does not use
                // up the one other '-', so "-1.5E-3" passes.
                if (ch == '.' && !dot && !exp)
                    ok = dot = true;
                else if (ch == 'E' && !exp)
                    ok = exp = true;
                else if (ch == '-' && !w.empty() && w.back() == 'E')
                    ok = true;
                else if (ch == '-' && !minus)
                    ok = minus = true;
                if (!ok || w.size() == 32)
                    improper_weight();
                w += ch;
            }
            if (!dot && !exp)
                w += ".0";
            char* end = nullptr;
            // The loop above checks characters, not their order: "1-2" gets through it, but strtod
            // stops after the 1 and the weight is refused. "1E999" overflows to infinity and fails
            // the isfinite test.
            const double v = std::strtod(w.c_str(), &end);
            if (end != w.c_str() + w.size() || !std::isfinite(v))
                improper_weight();
            rstwt_[weight_index] = v;
        }
        return c;
    }

    [[noreturn]] void improper_weight() {
        fail("Error: Improper weight specified for generalized coordinate restraint.");
    }

    // Positions 1 to needed_ must be set, a negative one with a list in its own column, and those
    // behind must be 0. This is also where an atom number 0 is refused.
    void complete() {
        for (int k = 1; k <= max_positions; ++k) {
            const std::int32_t a = iat_[k - 1];
            const bool ok = k <= needed_ ? a != 0 && (a > 0 || groups_[k - 1][0] > 0) : a == 0;
            if (!ok)
                fail("Error: Not enough atoms or groupings specified in restraint.");
        }
    }

    std::string_view t_;
    std::array<std::int32_t, max_positions>& iat_;
    Group_lists& groups_;
    std::array<double, 4>& rstwt_;
    const Residue_names& sys_;
    int out_;
    std::vector<Mark> marks_;
    int needed_ = 0;
    // Position the next item fills, 1-based; needed_ + 1 when the restraint is full.
    int i_ = 1;
    int distances_ = 0;
};

} // namespace

void parsrest(std::string_view text, std::array<std::int32_t, max_positions>& iat,
              Group_lists& groups, std::array<double, 4>& rstwt, const Residue_names& sys,
              int out) {
    Parser(text, iat, groups, rstwt, sys, out).run();
}

void getnat(std::int32_t& res, const Word4& name, const Residue_names& sys, int out,
            std::int32_t& err) {
    if (res < 1)
        return;
    // Residue r ends where r + 1 begins, so the table must hold nres + 1 entries before the entry
    // after the last residue can be read.
    if (res > sys.nres || sys.residue_pointer.size() < static_cast<std::size_t>(sys.nres) + 1) {
        units::write(out,
                     "(' Error: residue_number/atom_name reference specifies a', /,'        "
                     "residue number greater than the last residue in', ' the system.',/,t9,'Res "
                     "= ',i6,', Atom = \"',a4,'\"')",
                     {res, name.view()});
        err = 1;
        return;
    }
    // With pointers 1, 11, 25 residue 2 covers atoms 11 to 24. The loop also stops at the end of
    // the names, and the first match wins.
    const std::int32_t first = sys.residue_pointer[res - 1];
    const std::int32_t last = sys.residue_pointer[res] - 1;
    for (std::int32_t a = std::max(first, 1);
         a <= last && a <= static_cast<std::int32_t>(sys.atom_name.size()); ++a) {
        if (sys.atom_name[a - 1] == name) {
            res = a;
            return;
        }
    }
    units::write(out, "(' Error: No atom ',a4,' in residue ',i5)", {name.view(), res});
    err = 1;
}

std::int32_t at2res(std::int32_t offset, const Residue_names& sys, int out) {
    // Offset 27 is atom 10. With residue pointers 1, 11, 25 that atom lies in residue 1, since 1
    // <= 10 < 11.
    const std::int32_t atom = offset / 3 + 1;
    for (std::int32_t r = 1;
         r <= sys.nres && static_cast<std::size_t>(r) < sys.residue_pointer.size(); ++r)
        if (sys.residue_pointer[r - 1] <= atom && atom < sys.residue_pointer[r])
            return r;
    const std::int32_t last = sys.residue_pointer.empty() ? 0 : sys.residue_pointer.back() - 1;
    units::write(out,
                 "(' Error from routine AT2RES: Atom number = ',i6, ' cannot be translated',/,"
                 "t29,'to an appropriate ', 'residue number. Last atom in',/,t29,'the system "
                 "is ',i6)",
                 {atom, last});
    mexit(6, 1);
}

} // namespace kestro::nmr
