/*
 * Turns an atom mask such as ":1-10@CA" into a 0/1 array with one entry per atom. atommask checks
 * the caller's arrays and passes the text through tokenize, which brackets the operands, torpn,
 * which reorders them to postfix, and eval, which runs the postfix on a stack of whole masks.
 * Bracketed operands go to selectelemmask, except that one directly before '<' or '>' in postfix
 * is a distance for noneq. The message unit, mask text and option name are shared file-level
 * state, read by error1 when it refuses a mask and ends the run.
 */
#include "kestro/core/findmask.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/blank.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::findmask {

namespace {

using Mask = std::vector<std::int32_t>;

// What one call selects from. Spans are validated by atommask before anything indexes them.
struct Topology {
    std::int32_t natom;
    std::int32_t nres;
    std::span<const Word4> igraph;
    std::span<const Word4> isymbl;
    // nres + 1 first-atom numbers counted from 1; the last entry closes the last residue. With 1,
    // 11, 21 residue 1 covers offsets 0 to 9 and residue 2 offsets 10 to 19.
    std::span<const std::int32_t> ipres;
    std::span<const Word4> lbres;
    // x, y, z for each atom. May be empty, which is refused only once a mask asks for a distance.
    std::span<const double> crd;
    // 0-based first atom and one past the last atom of residue r (1-based).
    std::int32_t res_begin(std::int32_t r) const { return ipres[r - 1] - 1; }
    std::int32_t res_end(std::int32_t r) const { return ipres[r] - 1; }
};

// Unit of the current evaluation's messages (the run log unless the caller names another).
int out_unit = units::run_log;
// The mask being read, named by every refusal of it (a key's value reaches the reader bare).
std::string current_mask;
// The option the mask came from, when its caller names it.
std::string current_option;

// Text up to (not including) the first ';'.
std::string_view until_terminator(std::string_view s) {
    // find gives npos when there is no ';', and the minimum then keeps the whole text.
    return s.substr(0, std::min(s.find(';'), s.size()));
}

// Callers rely on this not returning: they carry on without an else branch, as in the bad_alloc
// handlers, after which the mask is used as if it had its natom entries.
[[noreturn]] void error1(std::string_view routine, std::string_view message,
                         std::string_view hint = {}) {
    units::write_line(out_unit, "Error in group input::atommask::" + std::string(routine));
    units::write_line(out_unit, trim_right(message));
    if (!hint.empty())
        units::write_line(out_unit, hint);
    if (!current_mask.empty())
        units::write_line(out_unit, " -- in the atom mask \"" + current_mask + "\"" +
                                        (current_option.empty() ? "" : ", " + current_option));
    mexit(out_unit, 1);
}

// The message runs straight into the offending character: "unknown symbol:#".
[[noreturn]] void error2(std::string_view routine, std::string_view message, char c) {
    error1(routine, std::string(trim_right(message)) + c);
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// '.', '-' and '+' count as operand characters so that ranges and distances stay in one piece. The
// list readers later refuse what their own kind does not take: '.' passes in the distance "<:5.0"
// but not in a residue list ":5.0".
bool isoperand(char c) {
    return is_letter(c) || is_digit(c) ||
           std::string_view(":@*=-,.%+'").find(c) != std::string_view::npos;
}

bool isoperator(char c) {
    return c == '&' || c == '|' || c == '!' || c == '<' || c == '>';
}

bool has_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), is_letter);
}

char str2upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A list item compared with a stored name: both left-justified and in capitals; '=' in the item
// ends the compared part, so it stands for any (possibly empty) rest.
bool isnamematch(const Word4& stored, std::string_view item) {
    // Leading blanks of the stored name are skipped, so " CA " equals the item "CA".
    std::size_t lead = 0;
    while (lead < 4 && stored.c[lead] == ' ')
        ++lead;
    // Without '=' all four columns count and a short item is padded with blanks: "CA" matches CA
    // but not CA1. "H=" gives n = 1 and matches both HA and H1; a bare '=' gives n = 0 and matches
    // every name.
    const std::size_t n = std::min<std::size_t>(item.find('='), 4);
    for (std::size_t k = 0; k < n; ++k) {
        // Case is dropped on both sides, so atom types that differ in case alone, such as ca and
        // CA, are selected together.
        const char s = lead + k < 4 ? str2upper(stored.c[lead + k]) : ' ';
        const char t = k < item.size() ? str2upper(item[k]) : ' ';
        if (s != t)
            return false;
    }
    return true;
}

// ---- Printing (print level > 0) -------------------------------------------------------------

void print_mask(const Mask& m) {
    // One digit per atom, fifty to a line.
    std::vector<ffmt::Arg> args(m.begin(), m.end());
    units::write(out_unit, "(50i1)", std::span<const ffmt::Arg>(args));
}

void print_stage(std::string_view label, std::string_view text) {
    units::write_line(out_unit, std::string(label) + "==" + std::string(text) + "==");
}

// ---- Tokenizing -----------------------------------------------------------------------------

// An operand ':res@name...' becomes the intersection '([:res]&[@name]...)'.
void emit_operand(std::string_view operand, std::string& out) {
    // ":1-5@CA" becomes "([:1-5]&[@CA])". The round brackets hold the pair together next to an
    // operator that binds tighter than '&': in "!:1-5@CA" the '!' has to apply to the
    // intersection, not to the residues alone.
    if (operand.front() == ':' && operand.find('@') != std::string_view::npos) {
        out += "([";
        for (const char c : operand) {
            if (c == '@')
                out += "]&[";
            out += c;
        }
        out += "])";
    } else {
        out += '[';
        out += operand;
        out += ']';
    }
}

// `text` holds a ';'. Operands are wrapped in brackets; blanks vanish.
std::string tokenize(std::string_view text) {
    std::string out;
    std::string operand;
    for (const char c : text) {
        // Blanks do not separate operands: ": 1 - 5" reads as ":1-5".
        if (is_blank(c))
            continue;
        if (isoperand(c)) {
            operand += c;
            continue;
        }
        if (!isoperator(c) && c != '(' && c != ')' && c != ';')
            error2("tokenize", "illegal symbol in maskstr: ", c);
        // An operand ends at the first operator, parenthesis or ';' and is written before that
        // character to keep the order. The last operand is flushed by the ';' alone, which is why
        // the text must hold one.
        if (!operand.empty()) {
            emit_operand(operand, out);
            operand.clear();
        }
        out += c;
        if (c == ';')
            break;
    }
    return out;
}

// ---- Conversion to postfix ------------------------------------------------------------------

class Operator_stack {
public:
    Operator_stack() { init_stack(); }
    void init_stack() {
        s_.clear();
        s_.reserve(maxstack);
    }
    void push_stack(char c) {
        // The vector could grow past its reserve; this test is what makes maxstack a firm limit on
        // pending operators and parentheses.
        if (static_cast<int>(s_.size()) >= maxstack)
            error1("push_stack", "stack overflow:increase parameter maxstack in findmask::torpn()");
        s_.push_back(c);
    }
    // Only called on a non-empty stack.
    char pop_stack() {
        const char c = s_.back();
        s_.pop_back();
        return c;
    }
    bool empty_stack() const { return s_.empty(); }
    char top() const { return s_.back(); }

private:
    std::vector<char> s_;
};

// A higher number binds tighter: ":1|:2&:3" is read as ":1|(:2&:3)", and "!:1<:5" negates the
// outcome of the distance test. '(' ranks below the operators so that the popping loop in torpn
// stops at it.
int priority(char op) {
    switch (op) {
    case '<':
    case '>':
        return 6;
    case '!':
        return 5;
    case '&':
        return 4;
    case '|':
        return 3;
    default: // '('
        return 2;
    }
}

// Postfix form of the tokenized text, ending with ';'. Sets *unbalanced for a ')' without '('.
std::string torpn(std::string_view tokens, bool* unbalanced) {
    std::string out;
    Operator_stack stack;
    *unbalanced = false;
    for (const char c : until_terminator(tokens)) {
        // Operands are copied together with their square brackets, so they keep their order and
        // eval can tell where each begins and ends.
        if (isoperand(c) || c == '[' || c == ']') {
            out += c;
        } else if (c == '(') {
            stack.push_stack(c);
        } else if (c == ')') {
            // Pops back to the matching '(' and drops it, since postfix needs no parentheses.
            // Running out of stack first means that there was no '('.
            for (;;) {
                if (stack.empty_stack()) {
                    *unbalanced = true;
                    break;
                }
                const char p = stack.pop_stack();
                if (p == '(')
                    break;
                out += p;
            }
        } else if (isoperator(c)) {
            // Operators of equal priority are popped too, which groups them from the left:
            // ":1<:5<:3" gives "[:1][:5]<[:3]<".
            while (!stack.empty_stack() && priority(stack.top()) >= priority(c))
                out += stack.pop_stack();
            stack.push_stack(c);
        }
    }
    // A '(' that was not closed is still on the stack and goes to the output here; eval then
    // refuses it as an unknown symbol.
    if (!*unbalanced)
        while (!stack.empty_stack())
            out += stack.pop_stack();
    out += ';';
    return out;
}

// ---- Elementary selectors -------------------------------------------------------------------

void all_select(const Topology&, Mask& m) {
    std::fill(m.begin(), m.end(), 1);
}

// Atoms lo..hi (1-based, inclusive); out-of-range parts select nothing.
void atnum_select(const Topology& t, std::int64_t lo, std::int64_t hi, Mask& m) {
    // After the clamp "0-5" selects atoms 1 to 5, and a range wholly above natom has lo > hi, so
    // the loop does not run.
    lo = std::max<std::int64_t>(lo, 1);
    hi = std::min<std::int64_t>(hi, t.natom);
    for (std::int64_t i = lo; i <= hi; ++i)
        m[i - 1] = 1;
}

void resnum_select(const Topology& t, std::int64_t lo, std::int64_t hi, Mask& m) {
    lo = std::max<std::int64_t>(lo, 1);
    hi = std::min<std::int64_t>(hi, t.nres);
    // Needed after the clamp: with nres = 10 the range 12-15 becomes lo = 12, hi = 10, and residue
    // 12 has no entry in ipres.
    if (lo > hi)
        return;
    const std::int32_t r0 = static_cast<std::int32_t>(lo), r1 = static_cast<std::int32_t>(hi);
    // The residue pointers do not decrease, as check_inputs makes sure, so one fill from the start
    // of the first residue to the end of the last covers the whole range.
    std::fill(m.begin() + t.res_begin(r0), m.begin() + t.res_end(r1), 1);
}

void resname_select(const Topology& t, std::string_view item, Mask& m) {
    for (std::int32_t r = 1; r <= t.nres; ++r)
        if (isnamematch(t.lbres[r - 1], item))
            std::fill(m.begin() + t.res_begin(r), m.begin() + t.res_end(r), 1);
}

void atname_select(const Topology& t, std::string_view item, Mask& m) {
    for (std::int32_t i = 0; i < t.natom; ++i)
        if (isnamematch(t.igraph[i], item))
            m[i] = 1;
}

void atatype_select(const Topology& t, std::string_view item, Mask& m) {
    for (std::int32_t i = 0; i < t.natom; ++i)
        if (isnamematch(t.isymbl[i], item))
            m[i] = 1;
}

// The three name lists differ in their accepted characters, their message and what they match.
struct Name_list {
    const char* routine;
    const char* too_long;
    std::string_view extra; // accepted besides letters and digits
    void (*select)(const Topology&, std::string_view, Mask&);
};

const Name_list residue_names{"residue_namelist", "residue name should not have more than 4 chars",
                              "+-=", resname_select};
const Name_list atom_names{"atom_namelist", "atom name should not have more than 4 chars",
                           "+-'=", atname_select};
// Here '*' is a plain character: "@%C*" matches a type stored as "C*", not every type that starts
// with C. '=' is not accepted, so a type list has no wildcard.
const Name_list atom_types{"atom_atypelist", "velmo type should not have more than 4 chars", "*",
                           atatype_select};

// Comma-separated names of at most 4 characters; each item is matched when its ',' or the end
// of the list is reached.
void name_list(const Name_list& kind, const Topology& t, std::string_view list, Mask& m) {
    std::string item;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const char c = list[k];
        if (c != ',') {
            // '*' is the wildcard of other mask languages; here names take '='.
            if (c == '*' && kind.extra.find('=') != std::string_view::npos)
                error1(kind.routine, "unknown symbol:*",
                       "names take = as the wildcard: @H= is every atom name that starts with H");
            if (!is_letter(c) && !is_digit(c) && kind.extra.find(c) == std::string_view::npos)
                error2(kind.routine, "unknown symbol: ", c);
            // The limit counts '=' as well: "HB1=" fits, while four characters followed by '=' do
            // not.
            if (item.size() == 4)
                error1(kind.routine, kind.too_long);
            item += c;
        }
        // One test covers both ends of an item, so a trailing ',' does not add another one. An
        // empty item, as in "ALA,,GLY", compares as four blanks and picks nothing but blank names.
        if (c == ',' || k + 1 == list.size()) {
            // The selectors set entries to 1 and do not clear any, so the items of a list add up.
            kind.select(t, item, m);
            item.clear();
        }
    }
}

void residue_namelist(const Topology& t, std::string_view list, Mask& m) {
    name_list(residue_names, t, list, m);
}
void atom_namelist(const Topology& t, std::string_view list, Mask& m) {
    name_list(atom_names, t, list, m);
}
void atom_atypelist(const Topology& t, std::string_view list, Mask& m) {
    name_list(atom_types, t, list, m);
}

// Numbers and ranges 'a-b' separated by commas. An empty number keeps the value last read for
// that end (both start at 1); a '-' at the very end is no range.
void number_list(const char* routine, const char* read_error, const Topology& t,
                 std::string_view list, Mask& m,
                 void (*select)(const Topology&, std::int64_t, std::int64_t, Mask&)) {
    // In "5-10,20" the '-' stores 5 in first, the ',' stores 10 in last and selects 5 to 10, and
    // the end of the list stores 20 in first and selects it alone. "-5" leaves first at 1 and
    // selects 1 to 5; "5-" selects 5 alone.
    std::int32_t first = 1, last = 1;
    bool range = false;
    std::string digits;
    auto read = [&](std::int32_t& value) {
        if (digits.empty())
            return;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Nothing but digits gets this far, so a failure means a number too large for 32 bits,
        // such as 9999999999.
        if (ec != std::errc() || p != digits.data() + digits.size())
            error1(routine, read_error);
        digits.clear();
    };
    for (std::size_t k = 0; k < list.size(); ++k) {
        const char c = list[k];
        const bool at_end = k + 1 == list.size();
        if (is_digit(c))
            digits += c;
        else if (c != ',' && c != '-')
            error2(routine, "unknown symbol: ", c);
        if (c == '-' && !at_end) {
            read(first);
            range = true;
        } else if (c == ',' || at_end) {
            if (range) {
                read(last);
                select(t, first, last, m);
                range = false;
            } else {
                read(first);
                select(t, first, first, m);
            }
        }
    }
}

void residue_numlist(const Topology& t, std::string_view list, Mask& m) {
    number_list("residue_numlist", "error reading residue number", t, list, m, resnum_select);
}
void atom_numlist(const Topology& t, std::string_view list, Mask& m) {
    number_list("atom_numlist", "error reading atom number", t, list, m, atnum_select);
}

// `operand` is the text between '[' and ']'.
void selectelemmask(const Topology& t, std::string_view operand, Mask& m) {
    // The selectors only set entries, so the mask has to start from zero.
    std::fill(m.begin(), m.end(), 0);
    if (operand.empty()) {
        error1("selectElemMask", "elementary mask does not start with : or @");
    } else if (operand == "*") {
        all_select(t, m);
    } else if (operand.front() == ':') {
        // Letters decide how the list as a whole is read: ":123" is residue number 123, while in
        // ":123,ALA" the 123 is compared with residue names. A bare ':' has an empty list and
        // selects nothing.
        const std::string_view list = operand.substr(1);
        if (!list.empty() && list.front() == '*')
            all_select(t, m);
        else if (has_letter(list))
            residue_namelist(t, list, m);
        else
            residue_numlist(t, list, m);
    } else if (operand.front() == '@') {
        // The '%' test comes before has_letter, which would otherwise send "%CT" to the atom
        // names, where '%' is refused.
        const std::string_view list = operand.substr(1);
        if (list == "*")
            all_select(t, m);
        else if (!list.empty() && list.front() == '%')
            atom_atypelist(t, list.substr(1), m);
        else if (has_letter(list))
            atom_namelist(t, list, m);
        else
            atom_numlist(t, list, m);
    } else {
        error1("selectElemMask", "elementary mask does not start with : or @");
    }
}

// ---- Distance selection ---------------------------------------------------------------------

// out[j] = 1 when atom j is closer than `cut` to some atom with seed == 1 (squared distances
// compared with cut * cut, no periodic images). The seeds are binned on a grid whose cells are
// at least `cut` wide, so each atom looks at the 27 cells around its own: linear in the atom
// count for a fixed density. Atoms with non-finite coordinates are never within any distance.
void within_distance(std::int32_t natom, const double* crd, const std::int32_t* seed, double cut,
                     std::int32_t* out) {
    std::fill(out, out + natom, 0);
    // The sign of cut has no effect, since only its square and its magnitude are used. Zero and
    // NaN leave at the next test with nothing selected, so '<' gives no atoms and '>' all of them.
    const double cut2 = cut * cut;
    if (!(cut2 > 0.0))
        return;
    auto finite = [&](std::int32_t i) {
        return std::isfinite(crd[3 * i]) && std::isfinite(crd[3 * i + 1]) &&
               std::isfinite(crd[3 * i + 2]);
    };
    std::vector<std::int32_t> seeds;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < natom; ++i) {
        // Seeds with non-finite coordinates are left out, because one of them would spoil the box
        // that the grid is built on.
        if (seed[i] != 1 || !finite(i))
            continue;
        for (int a = 0; a < 3; ++a) {
            const double v = crd[3 * i + a];
            lo[a] = seeds.empty() ? v : std::min(lo[a], v);
            hi[a] = seeds.empty() ? v : std::max(hi[a], v);
        }
        seeds.push_back(i);
    }
    if (seeds.empty())
        return;

    // A small margin keeps pairs just inside the cut-off in neighbouring cells despite rounding.
    const double width = std::abs(cut) * (1.0 + 1e-6);
    // Ties the grid size to the number of seeds: 1000 seeds give at most 21 cells per axis, 9261
    // in all. A few seeds far apart with a short cut-off therefore do not ask for a huge table.
    const double cap = 2.0 * std::cbrt(static_cast<double>(seeds.size())) + 1.0;
    std::int64_t n[3];
    double h[3];
    for (int a = 0; a < 3; ++a) {
        const double extent = hi[a] - lo[a];
        const double cells = std::floor(extent / width);
        n[a] = static_cast<std::int64_t>(std::clamp(std::isfinite(cells) ? cells : 1.0, 1.0, cap));
        // With an extent of 20 and a cut-off of 6, n is 3 and h about 6.67; with an extent of 4, n
        // is 1 and h stays at width. h must not fall below width, or a seed within reach could lie
        // outside the 27 cells, and it must not be 0 when a single seed makes the box flat.
        h[a] = std::max(extent / static_cast<double>(n[a]), width);
    }
    const std::int64_t ncell = n[0] * n[1] * n[2];
    // Cell of a coordinate along axis a; -1 and n[a] are the rims just outside the seed box,
    // anything farther is reported as -2 (no seed within reach).
    auto cell_of = [&](double v, int a) -> std::int64_t {
        const double s = std::floor((v - lo[a]) / h[a]);
        // Compared as a double before the cast, since a distant atom can give a cell number that
        // no integer holds. The negated form also sends NaN to -2.
        if (!(s >= -1.0 && s <= static_cast<double>(n[a])))
            return -2;
        return static_cast<std::int64_t>(s);
    };

    // Seeds sorted by cell, their coordinates packed in that order.
    std::vector<std::int64_t> start(ncell + 1, 0);
    std::vector<std::int64_t> cell(seeds.size());
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const double* p = crd + 3 * seeds[s];
        std::int64_t c[3];
        // A seed on the upper face of the box can divide to cell n[a]; the clamp puts it into the
        // last cell.
        for (int a = 0; a < 3; ++a)
            c[a] = std::clamp<std::int64_t>(cell_of(p[a], a), 0, n[a] - 1);
        cell[s] = (c[2] * n[1] + c[1]) * n[0] + c[0];
        // Counts go one slot up so that the running sum turns them into first positions: cells
        // with 2, 0 and 3 seeds give start = 0, 2, 2, 5, and cell c spans start[c] up to start[c +
        // 1].
        ++start[cell[s] + 1];
    }
    for (std::int64_t c = 0; c < ncell; ++c)
        start[c + 1] += start[c];
    std::vector<double> packed(3 * seeds.size());
    {
        // The write positions advance in a copy, because the search below still needs start
        // unchanged.
        std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
        for (std::size_t s = 0; s < seeds.size(); ++s) {
            const std::int64_t k = fill[cell[s]]++;
            std::copy_n(crd + 3 * seeds[s], 3, packed.begin() + 3 * k);
        }
    }

    for (std::int32_t j = 0; j < natom; ++j) {
        if (!finite(j))
            continue;
        const double x = crd[3 * j], y = crd[3 * j + 1], z = crd[3 * j + 2];
        // An atom in the rim around the box can still be near a seed, so -1 and n[a] are searched
        // as well; the loop bounds cut off the neighbour cells that do not exist.
        const std::int64_t cx = cell_of(x, 0), cy = cell_of(y, 1), cz = cell_of(z, 2);
        if (cx == -2 || cy == -2 || cz == -2)
            continue;
        bool hit = false;
        for (std::int64_t kz = std::max<std::int64_t>(cz - 1, 0);
             !hit && kz <= std::min(cz + 1, n[2] - 1); ++kz)
            for (std::int64_t ky = std::max<std::int64_t>(cy - 1, 0);
                 !hit && ky <= std::min(cy + 1, n[1] - 1); ++ky) {
                // x runs fastest in the cell number, so the neighbours along x lie side by side
                // and are scanned as one range: with n[0] = 4 and cx = 2 it goes from start[row +
                // 1] up to start[row + 4].
                const std::int64_t row = (kz * n[1] + ky) * n[0];
                const std::int64_t b = start[row + std::max<std::int64_t>(cx - 1, 0)];
                const std::int64_t e = start[row + std::min(cx + 1, n[0] - 1) + 1];
                for (std::int64_t k = b; k < e; ++k) {
                    const double dx = x - packed[3 * k];
                    const double dy = y - packed[3 * k + 1];
                    const double dz = z - packed[3 * k + 2];
                    // An atom exactly at the cut-off is not within it. A seed has distance 0 to
                    // itself, so '<' keeps the seeds and '>' drops them.
                    if (dx * dx + dy * dy + dz * dz < cut2) {
                        hit = true;
                        break;
                    }
                }
            }
        out[j] = hit ? 1 : 0;
    }
}

// Free-form real: the text up to the first value separator.
bool read_real(std::string_view text, double& value) {
    text = text.substr(0, std::min(text.find_first_of(",/"), text.size()));
    if (text.empty())
        return false;
    // A malformed number comes back as false, so that noneq can report it as a bad cutoff together
    // with the mask text.
    try {
        ffmt::Text_line_source src({std::string(text)});
        ffmt::read_list(src, {&value});
    } catch (const ffmt::Read_error&) {
        return false;
    }
    return true;
}

// Atoms (':' whole residues) within the cut-off of the popped atoms for '<', the others for '>'.
Mask noneq(const Topology& t, const Mask& popped, std::string_view cutoff, char op) {
    const std::string_view text = until_terminator(trim_right(cutoff));
    double cut = 0.0;
    // The empty test has to come first, because substr(1) throws on an empty text. The leading ':'
    // or '@' is skipped here and checked next, so "<5" already fails at this point: nothing is
    // left after its first character.
    if (text.empty() || !read_real(text.substr(1), cut))
        error1("noneq", "error parsing distance cutoff value");
    if (text.front() != ':' && text.front() != '@')
        error1("noneq", "residue (<:,>:) or atom (<@,>@) based distance cutoff must be specified");
    // Masks without a distance work without coordinates, so their absence is caught here, before
    // within_distance would index them.
    if (t.crd.empty())
        error1("noneq", "distance selection needs coordinates, none were given");
    Mask m;
    try {
        m.resize(t.natom);
    } catch (const std::bad_alloc&) {
        error1("eval", "mask2 (<,>) allocation error");
    }
    within_distance(t.natom, t.crd.data(), popped.data(), cut, m.data());
    // Hits spread over their residues before '>' inverts the mask, and the order matters. For a
    // residue of three atoms with one inside the cut-off, "<:" takes all three, ">:" none of them
    // and ">@" the other two.
    if (text.front() == ':') {
        for (std::int32_t r = 1; r <= t.nres; ++r) {
            const auto b = m.begin() + t.res_begin(r), e = m.begin() + t.res_end(r);
            if (std::find(b, e, 1) != e)
                std::fill(b, e, 1);
        }
    }
    if (op == '>')
        for (auto& f : m)
            f = f == 1 ? 0 : 1;
    return m;
}

// ---- Evaluation -----------------------------------------------------------------------------

void binop(char op, Mask& a, const Mask& b) {
    // Both masks hold natom entries. The comparisons leave exactly 0 or 1, the values that the
    // seed test in within_distance and the final count look for.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = op == '&' ? (a[i] == 1 && b[i] == 1) : (a[i] == 1 || b[i] == 1);
}

void neg(Mask& m) {
    for (auto& f : m)
        f = f == 1 ? 0 : 1;
}

// Stack of whole masks, natom integers each, so its depth drives the memory use. Masks are moved
// in and out instead of being copied.
class Eval_stack {
public:
    Eval_stack() { init_evalstack(); }
    void init_evalstack() {
        try {
            s_.clear();
            s_.reserve(maxstack);
        } catch (const std::bad_alloc&) {
            error1("eval", "stack allocation error");
        }
    }
    void push_evalstack(Mask m) {
        if (static_cast<int>(s_.size()) >= maxstack)
            error1("push_evalstack",
                   "stack overflow:increase parameter maxstack in findmask::eval()");
        s_.push_back(std::move(m));
    }
    Mask pop_evalstack() {
        // An operator that lacks an operand ends here: "&:1" becomes "[:1]&", whose second pop
        // finds the stack empty.
        if (s_.empty())
            error1("pop_evalstack", "stack underflow");
        Mask m = std::move(s_.back());
        s_.pop_back();
        return m;
    }
    int top() const { return static_cast<int>(s_.size()); }
    const Mask& back() const { return s_.back(); }

private:
    std::vector<Mask> s_;
};

// ":1-10<:5.0" arrives as "[:1-10][:5.0]<": the first operand is pushed as a mask, the second is
// saved as the distance, and '<' pops the mask and pushes what noneq returns. A print level above
// 2 traces the pushes and pops; above 1 it prints the final mask.
Mask eval(const Topology& t, std::string_view postfix, std::int32_t prnlev) {
    Eval_stack stack;
    std::string buffer;
    std::string cutoff; // pending distance operand, blank when none was saved
    auto push = [&](Mask m) {
        stack.push_evalstack(std::move(m));
        if (prnlev > 2) {
            units::write(out_unit, "(a,i2,a)", {"pushed (top=", stack.top(), ")"});
            print_mask(stack.back());
        }
    };
    const std::string_view rpn = until_terminator(postfix);
    for (std::size_t k = 0; k < rpn.size(); ++k) {
        const char c = rpn[k];
        if (c == '[') {
            buffer.clear();
        } else if (isoperand(c)) {
            buffer += c;
        } else if (c == ']') {
            buffer += ';';
            // The next character tells a distance from a selection. '<' and '>' bind tightest, so
            // in postfix they directly follow their distance operand. Taken as a selection, ":5.0"
            // would be refused for its '.'.
            const char next = k + 1 < rpn.size() ? rpn[k + 1] : ';';
            if (next == '<' || next == '>') {
                cutoff = buffer;
                if (prnlev > 2) {
                    units::write_line(out_unit, "buffer: " + buffer);
                    units::write_line(out_unit, "distance saved: " + cutoff);
                }
                continue;
            }
            Mask m;
            try {
                m.resize(t.natom);
            } catch (const std::bad_alloc&) {
                error1("eval", "stack allocation error");
            }
            selectelemmask(t, until_terminator(buffer), m);
            push(std::move(m));
        } else if (c == '&' || c == '|') {
            // The depth is read before the pops because the trace prints the positions that the
            // two masks had. The right operand lies on top and comes off first.
            const int top = stack.top();
            Mask b = stack.pop_evalstack();
            Mask a = stack.pop_evalstack();
            if (prnlev > 2) {
                units::write(out_unit, "(a,2i2,a)", {"popped (top=", top, top - 1, ")"});
                print_mask(b);
                print_mask(a);
            }
            binop(c, a, b);
            if (prnlev > 2) {
                units::write_line(out_unit,
                                  std::string("binary operation =") + c + "= (2 pops above)");
                print_mask(a);
            }
            push(std::move(a));
        } else if (c == '<' || c == '>') {
            const int top = stack.top();
            Mask a = stack.pop_evalstack();
            if (prnlev > 2) {
                units::write(out_unit, "(a,i2,a)", {"popped (top=", top, ")"});
                print_mask(a);
                units::write_line(out_unit, "distance restored " + cutoff);
            }
            Mask m = noneq(t, a, cutoff, c);
            if (prnlev > 2) {
                units::write_line(out_unit,
                                  std::string("binary operation =") + c + "= (2 pops above)");
                print_mask(m);
            }
            push(std::move(m));
        } else if (c == '!') {
            const int top = stack.top();
            Mask a = stack.pop_evalstack();
            if (prnlev > 2)
                units::write(out_unit, "(a,i2,a)", {"popped (top=", top, ")"});
            neg(a);
            if (prnlev > 2) {
                units::write_line(out_unit,
                                  std::string("unary operation =") + c + "= (1 pop above)");
                print_mask(a);
            }
            push(std::move(a));
        } else {
            error1("eval", "unknown symbol while evaluating RPN");
        }
    }
    const int top = stack.top();
    Mask result = stack.pop_evalstack();
    if (prnlev > 1) {
        units::write(out_unit, "(a,i2,a)", {"popped (top=", top, ")"});
        units::write_line(out_unit, "this should be the resulting mask");
        print_mask(result);
    }
    return result;
}

// Refuses counts and arrays that would make the selectors index outside the caller's data.
void check_inputs(const Topology& t, std::span<const std::int32_t> mask) {
    auto refuse = [](const std::string& what) { error1("atommask", what); };
    if (t.natom < 0)
        refuse("number of atoms is negative: " + std::to_string(t.natom));
    if (t.nres < 0)
        refuse("number of residues is negative: " + std::to_string(t.nres));
    // Sizes are compared in 64 bits, since 3 * natom can exceed the 32-bit range.
    auto need = [&](std::size_t have, std::int64_t want, const char* name) {
        if (static_cast<std::int64_t>(have) < want)
            refuse(std::string(name) + " holds " + std::to_string(have) + " entries, " +
                   std::to_string(want) + " needed");
    };
    need(t.igraph.size(), t.natom, "atom names");
    need(t.isymbl.size(), t.natom, "atom types");
    need(t.lbres.size(), t.nres, "residue labels");
    need(t.ipres.size(), std::int64_t{t.nres} + 1, "residue pointers");
    need(mask.size(), t.natom, "result");
    if (!t.crd.empty())
        need(t.crd.size(), 3 * std::int64_t{t.natom}, "coordinates");
    // Pointers must start at 1 or above, must not decrease and must stay within natom + 1; two
    // equal neighbours mean an empty residue. With natom = 20 the table 1, 11, 22 is refused at
    // pointer 3, outside 11 to 21. The size checks have to come first, as this loop reads nres + 1
    // entries.
    for (std::int32_t r = 1; r <= t.nres + 1; ++r) {
        const std::int32_t p = t.ipres[r - 1];
        const std::int32_t prev = r > 1 ? t.ipres[r - 2] : 1;
        if (p < prev || p > t.natom + 1)
            refuse("residue pointer " + std::to_string(r) + " is " + std::to_string(p) +
                   ", outside " + std::to_string(prev) + " to " + std::to_string(t.natom + 1));
    }
}

} // namespace

// Names the option in error messages for as long as the object lives. The former name waits in
// saved_ and is put back by the destructor, so nested scopes unwind to the right name.
Named_option::Named_option(std::string name) : saved_(std::move(current_option)) {
    current_option = std::move(name);
}

Named_option::~Named_option() {
    current_option = std::move(saved_);
}

void atommask(std::int32_t natom, std::int32_t nres, std::int32_t prnlev,
              std::span<const Word4> igraph, std::span<const Word4> isymbl,
              std::span<const std::int32_t> ipres, std::span<const Word4> lbres,
              std::span<const double> crd, std::span<char> maskstr, std::span<std::int32_t> mask,
              int message_unit) {
    // Saves the message unit and mask text at construction and puts them back when the call ends.
    // It must stand before the two assignments below, or it would save the new values.
    struct Restore {
        int saved = out_unit;
        std::string saved_mask = current_mask;
        ~Restore() {
            out_unit = saved;
            current_mask = saved_mask;
        }
    } restore;
    out_unit = message_unit;
    // Set before check_inputs, so that refused arrays are reported with the mask as well. Messages
    // carry at most its first 256 characters.
    current_mask =
        std::string(trim_right(std::string_view(maskstr.data(), maskstr.size())).substr(0, 256));
    const Topology t{natom, nres, igraph, isymbl, ipres, lbres, crd};
    check_inputs(t, mask);

    const std::size_t len = trim_right(std::string_view(maskstr.data(), maskstr.size())).size();
    if (len == 0) {
        // A blank mask selects no atoms and is not an error.
        std::fill_n(mask.begin(), natom, 0);
        return;
    }
    if (len > maxlen)
        error1("atommask", "mask text has " + std::to_string(len) + " characters, more than " +
                               std::to_string(maxlen));
    std::string text(maskstr.data(), len);
    text += ';';
    // The caller's buffer gets the ';' too when it has room for it. Parsing works on the private
    // copy in text, which has its terminator either way.
    if (len < maskstr.size())
        maskstr[len] = ';';
    // Anything after the first ';' is dropped. The ';' appended above guarantees that find
    // succeeds.
    const std::string_view original = std::string_view(text).substr(0, text.find(';') + 1);
    if (prnlev > 0)
        print_stage("original : ", original);

    const std::string tokens = tokenize(original);
    if (prnlev > 0)
        print_stage("tokenized: ", until_terminator(tokens));

    bool unbalanced = false;
    const std::string postfix = torpn(tokens, &unbalanced);
    if (unbalanced)
        error1("atommask", "unbalanced parantheses");
    if (prnlev > 0)
        print_stage("postfix  : ", until_terminator(postfix));

    const Mask result = eval(t, postfix, prnlev);
    // The caller's array is written only after the evaluation, so a refused mask text leaves it as
    // it was. Entries past natom stay untouched.
    std::copy_n(result.begin(), natom, mask.begin());
    if (prnlev > 0) {
        // The count cannot exceed natom, so natom chooses the column width: six digits hold up to
        // 999999. An empty selection gives a warning and is not refused.
        const auto count = std::count(result.begin(), result.end(), 1);
        if (count == 0)
            units::write_line(out_unit, "Warning: no atoms selected");
        else
            units::write(out_unit, natom > 999999 ? "(i9,a)" : "(i6,a)",
                         {static_cast<long long>(count), " atoms selected"});
    }
}

} // namespace kestro::findmask
