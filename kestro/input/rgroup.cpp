/*
 * Turns group cards into per-atom tables: the group an atom joins, its restraint weight, or its
 * residue and backbone number for energy decomposition. rgroup checks the table sizes, then a
 * Reader clears tables, reads groups up to a closing END title and makes a last pass that depends
 * on the mode. Atom and residue numbers are 1-based in the cards and in the stored values, while
 * the spans are indexed from 0. The active atom specifications live in the global propf, which
 * card reading overwrites and findp consults, so findp answers for whatever was loaded last.
 */
#include "kestro/input/rgroup.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/output/rfree.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {
namespace {

// Unit number of the printed output. In rgroup and in the Reader constructor the parameter out
// hides it and means the tables instead.
constexpr int out = 6;
constexpr int nranges = 20;
constexpr std::string_view any = "*   ";

// Labels run together as 4-character words; a label is searched anywhere in them.
constexpr std::string_view amino_labels = "ALA ARG ASN ASP CYS CYX GLN GLU GLY HID HIE HIP ILE LEU "
                                          "LYS MET PHE PRO SER THR TRP TYR VAL ";
constexpr std::string_view nucleic_labels =
    "DA  DC  DG  DT  DA5 DC5 DG5 DT5 DA3 DC3 DG3 DT3 RA  RC  RG  RU  RA5 RC5 RG5 RU5 RA3 RC3 RG3 "
    "RU3  A   C   G   U   A5  C5  G5  U5  A3  C3  G3  U3  ";

// 23 amino labels of four characters make 92. The nucleic string holds 36 labels, 144 characters,
// plus one extra blank after RU3; the search accepts a label at any offset, so the shifted words
// are still found. The trailing blanks count too: without the last one, "VAL " would not match.
static_assert(amino_labels.size() == 92 && nucleic_labels.size() == 145);

// One backbone atom kind for decomposition. klass is a residue class, not a residue label; findp
// interprets it through the label strings above, and only when idecomp is positive.
struct Backbone_spec {
    const char* name;
    const char* klass;
    const char* type;
};
// A name may appear more than once because name and type must match together: N counts as backbone
// with type N or with type N3, but not with another type.
constexpr Backbone_spec backbone[] = {
    {"C", "prot", "C"},     {"O", "prot", "O"},     {"N", "prot", "N"},     {"H", "prot", "H"},
    {"CA", "prot", "CT"},   {"HA", "prot", "H1"},   {"HA2", "prot", "H1"},  {"HA3", "prot", "H1"},
    {"N", "prot", "N3"},    {"H1", "prot", "H"},    {"H2", "prot", "H"},    {"H3", "prot", "H"},
    {"HA", "prot", "HP"},   {"O", "prot", "O2"},    {"OXT", "prot", "O2"},  {"P", "nucs", "P"},
    {"OP1", "nucs", "O2"},  {"OP2", "nucs", "O2"},  {"O5'", "nucs", "OS"},  {"C5'", "nucs", "CT"},
    {"H5'", "nucs", "H1"},  {"H5''", "nucs", "H1"}, {"C4'", "nucs", "CT"},  {"H4'", "nucs", "H1"},
    {"O4'", "nucs", "OS"},  {"C1'", "nucs", "CT"},  {"H1'", "nucs", "H2"},  {"C3'", "nucs", "CT"},
    {"H3'", "nucs", "H1"},  {"C2'", "nucs", "CT"},  {"H2'", "nucs", "HC"},  {"H2''", "nucs", "HC"},
    {"H2'", "nucs", "H1"},  {"O2'", "nucs", "OH"},  {"HO2'", "nucs", "HO"}, {"O3'", "nucs", "OS"},
    {"HO5'", "nucs", "HO"}, {"O5'", "nucs", "OH"},  {"O3'", "nucs", "OH"},  {"HO3'", "nucs", "HO"},
};
static_assert(std::size(backbone) == 40);

// Replaces whatever specifications were active. The table must stay within Propf_rec::max_specs,
// since the copy has no bound check of its own.
void load_backbone() {
    int k = 0;
    for (const Backbone_spec& b : backbone) {
        propf.atom_name[k] = b.name;
        propf.residue_type[k] = b.klass;
        propf.type_symbol[k] = b.type;
        propf.tree_symbol[k] = any;
        ++k;
    }
    propf.nspec = k;
}

// The wildcard works only as the whole word; an asterisk inside a longer specification is compared
// literally.
bool matches(const Word4& spec, const Word4& value) {
    return spec == any || spec == value;
}

// One card of a keyword and 20 ranges (start, end); unread numbers are 0.
struct Range_card {
    // The first range whose start is 0 ends the list, and an end below 1 means a single item. The
    // numbers 1 5 8 0 on a RES card therefore select residues 1 to 5 and residue 8, and the third
    // range, starting with 0, stops the loop.
    Word4 keyword;
    std::array<int, 2 * nranges> n{};
    int start(int k) const { return n[2 * k]; }
    int end(int k) const { return n[2 * k + 1]; }
};

// The input ends inside the group cards: name the file and what asked for them.
[[noreturn]] void cards_cut(const Group_modes& modes) {
    const std::string file = units::name_of(modes.in_unit);
    units::write(out, "(/,1x,a)",
                 {"Error: the input file '" + file +
                  "' ends before the END of the group cards of " + std::string(modes.asked_by)});
    units::write(out, "(8x,a)",
                 {"(each group: a title line, RES or ATOM range cards and END; one more END "
                  "closes the cards)"});
    mexit(out, 1);
}

// The card reader ends the run at the end of its input without saying whose cards are missing.
void need_card(const Group_modes& modes) {
    std::string line;
    if (!units::read_line(modes.in_unit, line))
        cards_cut(modes);
    // The line was read only to detect the end of input; stepping back lets rfree read the same
    // card again.
    units::backspace(modes.in_unit);
}

Range_card read_range_card(int in) {
    // One word, 2 * 20 integers and a closing 0 give the 42 entries; a change of nranges must be
    // followed here. The list is built once, on the first call.
    static const std::array<int, 42> types = [] {
        std::array<int, 42> t{};
        t[0] = rfree_word;
        for (int k = 1; k <= 2 * nranges; ++k)
            t[k] = rfree_integer;
        t[41] = 0;
        return t;
    }();
    Range_card c;
    std::array<Word4, 1> w;
    rfree(types, w, c.n, {}, in, out);
    c.keyword = w[0];
    return c;
}

// Holds references only, so the topology, modes and tables must outlive it. A Reader serves one
// run: decomposition_cards_ is not reset.
class Reader {
public:
    Reader(const Group_topology& top, const Group_modes& modes, Group_tables& out)
        : top_(top), modes_(modes), out_(out) {}

    void run() {
        std::fill(out_.igroup.begin(), out_.igroup.end(), 0);
        if (modes_.weight)
            std::fill(out_.weight.begin(), out_.weight.end(), 0.0);
        out_.ngroups = 0;
        out_.npairs = 0;
        // A 0 in indx marks a residue without a pair number, which number_pair relies on, so the
        // table must be cleared before the first card.
        if (modes_.idecomp >= 3)
            std::fill(out_.indx.begin(), out_.indx.end(), 0);
        while (read_group()) {
        }
        end_of_input();
    }

private:
    const Group_topology& top_;
    const Group_modes& modes_;
    Group_tables& out_;
    bool decomposition_cards_ = false; // an LRES or RRES card was read

    bool decomp() const { return modes_.idecomp > 0; }
    void report(std::string_view format, std::initializer_list<ffmt::Arg> args) const {
        if (modes_.report)
            units::write(out, format, args);
    }
    std::int32_t first_atom(int r) const { return top_.residue_pointer[r - 1]; }
    std::int32_t last_atom(int r) const { return top_.residue_pointer[r] - 1; }

    void problems(const Range_card& c) const {
        if (!modes_.report)
            return;
        // Only the first 14 of the card's 40 numbers are shown, to fit the 14i5 of the format. The
        // message does not stop the run; the callers drop the rest of the card and go on.
        std::vector<ffmt::Arg> args{c.keyword.view()};
        for (int k = 0; k < 14; ++k)
            args.emplace_back(c.n[k]);
        units::write(out, "(6x,'***PROBLEMS WITH GROUP',a4,14i5,'*******',/)", args);
    }

    // The title card; false at the closing END title.
    bool read_title() {
        std::string line;
        if (!units::read_line(modes_.in_unit, line))
            cards_cut(modes_);
        // Padding makes a bare "END" compare equal to "END ". Any title that begins with END and a
        // blank also closes the cards.
        line.resize(76, ' ');
        title_ = line;
        return Word4(std::string_view(line).substr(0, 4)) != "END ";
    }

    bool read_group() {
        if (!read_title())
            return false;
        ++out_.ngroups;
        int range_cards = 0;
        bool per_residue = false;
        int counted = 0;
        // A filter does not carry over from one group to the next.
        propf.nspec = 0;
        report("(4x,'----- READING GROUP ',i5,'; TITLE:'/1x,a)", {out_.ngroups, title_});
        double weight = 0.0;
        if (modes_.weight) {
            static constexpr std::array<int, 2> types = {rfree_real, 0};
            std::array<double, 1> r{};
            need_card(modes_);
            rfree(types, {}, {}, r, modes_.in_unit, out);
            weight = r[0];
            report("(/5x,'GROUP',i5,' HAS HARMONIC CONSTRAINTS',f12.5)", {out_.ngroups, weight});
        }
        for (;;) {
            need_card(modes_);
            const Range_card c = read_range_card(modes_.in_unit);
            const Word4& kw = c.keyword;
            if (kw == "END ")
                break;
            const bool lres = kw == "LRES" || kw == "RRES";
            // Decomposition takes only RES, LRES and RRES cards. FIND, NFIN and ATOM are reported
            // and skipped here, before they can touch the specifications or the card count.
            if (decomp() && !(kw == "RES " || lres)) {
                problems(c);
                continue;
            }
            if (decomp() && lres)
                decomposition_cards_ = true;
            if (kw == "NFIN") {
                propf.nspec = 0;
                report("(6x,'END OF ATOM SPECIFICATION',/)", {});
                continue;
            }
            if (kw == "FIND") {
                read_specifications();
                continue;
            }
            ++range_cards;
            // Puts one atom into the current group. nspec is tested first because findp returns 0
            // for an empty table, which would reject every atom. A residue of 0, as ATOM cards
            // pass, makes findp look it up. An atom named again by a later group moves to that
            // group.
            auto join = [&](int atom, int residue) {
                if (propf.nspec > 0 && findp(top_, modes_.idecomp, atom, residue) == 0)
                    return;
                out_.igroup[atom - 1] = out_.ngroups;
                if (modes_.weight)
                    out_.weight[atom - 1] = weight;
                ++counted;
            };
            if (decomp() && lres) {
                decomposition_ranges(c, kw == "RRES");
            } else if (kw == "ATOM") {
                if (per_residue) {
                    problems(c);
                    continue;
                }
                report("(6x,'GROUP',i5,3x,'CONSISTS OF ATOMS -',/)", {out_.ngroups});
                for (int k = 0; k < nranges && c.start(k) != 0; ++k) {
                    const int start = c.start(k);
                    if (start < 0 || start > top_.natom) {
                        problems(c);
                        break;
                    }
                    // The end is cut to the last atom. A range whose end is positive but below its
                    // start selects nothing, and ranges already applied from a card stay when a
                    // later one is refused.
                    int end = std::min(c.end(k), top_.natom);
                    if (end < 1)
                        end = start;
                    report("(35x,i5,2x,'TO',i5)", {start, end});
                    for (int a = start; a <= end; ++a)
                        join(a, 0);
                }
            } else {
                // A negative start on the group's first range card gives each residue a group of
                // its own, and later residue cards must then use negative starts too. The end
                // stays positive: if the current group is 4, the range -3 5 puts residues 3, 4 and
                // 5 into groups 4, 5 and 6.
                if (range_cards == 1 && c.start(0) < 0)
                    per_residue = true;
                for (int k = 0; k < nranges && c.start(k) != 0; ++k) {
                    int end = std::min(c.end(k), top_.nres);
                    if ((per_residue && c.start(k) > 0) || (!per_residue && c.start(k) < 0)) {
                        problems(c);
                        break;
                    }
                    const int start = std::abs(c.start(k));
                    if (start > top_.nres) {
                        problems(c);
                        break;
                    }
                    if (end < 1)
                        end = start;
                    if (!per_residue)
                        report("(' GRP',i5,' RES',i5,' TO ',i5)", {out_.ngroups, start, end});
                    for (int r = start; r <= end; ++r) {
                        for (int a = first_atom(r); a <= last_atom(r); ++a)
                            join(a, r);
                        if (per_residue) {
                            report("(6x,'GROUP',i5,3x,'CONSISTS OF RESIDUE',i5,/)",
                                   {out_.ngroups, r});
                            ++out_.ngroups;
                        }
                    }
                }
            }
        }
        // The loop above steps ngroups after each residue, so the last step is taken back: after
        // groups 4, 5 and 6 it stands at 7 and returns to 6.
        if (per_residue)
            --out_.ngroups;
        // A group without range cards does not keep its number; the next title reuses it.
        if (range_cards == 0)
            --out_.ngroups;
        report("(6x,'Number of atoms in this group  = ',i5)", {counted});
        return true;
    }

    void read_specifications() {
        report("(6x,'ALL ATOMS THAT MEET 1 OF THE FOLLOWING',' SPECIFICATIONS WILL BE INCLUDED IN "
               "GROUP BELOW',/)",
               {});
        static constexpr std::array<int, 5> types = {rfree_word, rfree_word, rfree_word, rfree_word,
                                                     0};
        int n = 0;
        for (; n < Propf_rec::max_specs; ++n) {
            std::array<Word4, 4> w;
            need_card(modes_);
            rfree(types, w, {}, {}, modes_.in_unit, out);
            if (w[0] == "SEAR")
                break;
            propf.atom_name[n] = w[0];
            propf.type_symbol[n] = w[1];
            propf.tree_symbol[n] = w[2];
            propf.residue_type[n] = w[3];
            report("(6x,'GRAPH NAME  = ',a4,2x,'SYMBOL  = ',a2,4x,'TREE SYMBOL  = ',a1,5x,"
                   "'RESIDUE TYPE  = ',a4,/)",
                   {w[0].view(), w[1].view(), w[2].view(), w[3].view()});
        }
        // A FIND replaces the earlier specifications instead of adding to them. FIND followed
        // directly by SEAR leaves nspec at 0, which means no filter.
        propf.nspec = n;
    }

    // Number residue r in the pair tables (decomposition mode 3 and up).
    // A residue named by two ranges keeps its first pair index, so the tables never hold more
    // pairs than residues.
    void number_pair(int r) {
        if (modes_.idecomp < 3 || out_.indx[r - 1] != 0)
            return;
        ++out_.npairs;
        // The two tables are inverses: if residue 12 is named first and residue 5 second, irespw
        // starts 12, 5, while indx holds 1 for residue 12 and 2 for residue 5.
        out_.indx[r - 1] = out_.npairs;
        out_.irespw[out_.npairs - 1] = r;
    }

    // Backbone atoms are numbered above the residues: with 100 residues, residue 7 gives 107 for
    // its backbone atoms and 7 for the others. The backbone table is reloaded each time because
    // findp reads the shared propf.
    int decomposition_group(int atom, int r) {
        load_backbone();
        return findp(top_, modes_.idecomp, atom, r) == 1 ? r + top_.nres : r;
    }

    void decomposition_ranges(const Range_card& c, bool receptor) {
        for (int k = 0; k < nranges && c.start(k) != 0; ++k) {
            const int start = std::abs(c.start(k));
            if (start > top_.nres) {
                problems(c);
                return;
            }
            int end = std::min(std::abs(c.end(k)), top_.nres);
            if (end < 1)
                end = start;
            for (int r = start; r <= end; ++r) {
                number_pair(r);
                for (int a = first_atom(r); a <= last_atom(r); ++a) {
                    const int g = decomposition_group(a, r);
                    // The sign keeps the two kinds of card apart: RRES stores the number as it is,
                    // LRES stores it negated.
                    out_.jgroup[a - 1] = receptor ? g : -g;
                }
            }
        }
    }

    void end_of_input() {
        report("(4x,'----- END OF GROUP READ -----')", {});
        if (modes_.weight || modes_.targeted) {
            // Compacts in place, which works because n never passes i - 1, so no unread entry is
            // overwritten. With atoms 2 and 5 of 6 selected in group 1, igroup goes from 0 1 0 0 1
            // 0 to 2 5 0 0 1 0; entries from nselected on are leftovers.
            std::int32_t n = 0;
            for (int i = 1; i <= top_.natom; ++i) {
                if (out_.igroup[i - 1] <= 0)
                    continue;
                out_.igroup[n] = i;
                if (modes_.weight)
                    out_.weight[n] = out_.weight[i - 1];
                ++n;
            }
            out_.nselected = n;
        } else if (decomp()) {
            // Without LRES or RRES cards the whole system is taken: each atom gets igroup 1,
            // replacing what RES cards set, and a positive jgroup.
            if (!decomposition_cards_)
                for (int r = 1; r <= top_.nres; ++r) {
                    number_pair(r);
                    for (int a = first_atom(r); a <= last_atom(r); ++a) {
                        out_.igroup[a - 1] = 1;
                        out_.jgroup[a - 1] = decomposition_group(a, r);
                    }
                }
            if (modes_.report)
                for (int r = 1; r <= top_.nres; ++r)
                    for (int a = first_atom(r); a <= last_atom(r); ++a)
                        units::write(
                            out, "(a,i5,a,i5,a,2i5)",
                            {"Atom ", a, " (", r, ") : ", out_.jgroup[a - 1], out_.igroup[a - 1]});
        } else if (!modes_.belly) {
            // Atoms in no group form one last group, so after two groups read they become group 3.
            // ngroups grows only if such atoms exist.
            bool rest = false;
            for (int i = 0; i < top_.natom; ++i)
                if (out_.igroup[i] == 0) {
                    out_.igroup[i] = out_.ngroups + 1;
                    rest = true;
                }
            if (rest)
                ++out_.ngroups;
        }
        if (modes_.targeted && out_.ngroups > 1) {
            units::write_line(out, "ERROR IN TARGETED MD GROUP INPUT (ITGTMD=1)");
            units::write_line(out, "ONLY 1 GROUP ALLOWED");
            mexit(out, 1);
        }
    }

    std::string title_;
};

// The tables must hold what the counts index; a caller's mistake here is a programming error
// that would write outside them.
void check_sizes(const Group_topology& top, const Group_modes& modes, const Group_tables& t) {
    // Negative counts are clamped before the unsigned conversion, which would turn them into huge
    // sizes; the test below still refuses them.
    const auto natom = static_cast<std::size_t>(std::max(top.natom, 0));
    const auto nres = static_cast<std::size_t>(std::max(top.nres, 0));
    bool ok = top.natom >= 0 && top.nres >= 0 && top.residue_pointer.size() >= nres + 1 &&
              top.residue_label.size() >= nres && top.atom_name.size() >= natom &&
              top.atom_type.size() >= natom && top.tree_symbol.size() >= natom &&
              t.igroup.size() >= natom && (!modes.weight || t.weight.size() >= natom) &&
              (modes.idecomp <= 0 ||
               (t.jgroup.size() >= natom && t.indx.size() >= nres && t.irespw.size() >= nres));
    // Ascending pointers that end at natom + 1 keep each first_atom to last_atom loop inside the
    // atom tables. Equal neighbours are allowed and mean a residue without atoms.
    for (std::size_t r = 0; ok && r < nres; ++r)
        ok = top.residue_pointer[r] >= 1 && top.residue_pointer[r] <= top.residue_pointer[r + 1];
    if (ok && nres > 0)
        ok = top.residue_pointer[nres] == top.natom + 1;
    if (!ok) {
        units::write_line(out, " rgroup: the group tables do not match the atom and residue "
                               "counts");
        mexit(out, 1);
    }
}

} // namespace

std::int32_t findrs(std::int32_t atom, std::int32_t nres, std::span<const std::int32_t> pointers) {
    if (nres < 1 || atom < 1 || atom < pointers[0]) {
        units::write(out, "(/2x,a,i5)", {"PROBLEMS FINDING RESIDUE OF ATOM ", atom});
        mexit(out, 1);
    }
    // The last residue is settled first, so the search below always ends before it and does not
    // read past pointers[nres - 1]. With pointers 1, 11, 25 for three residues, atom 12 gives
    // residue 2 and atom 30 gives residue 3.
    if (atom >= pointers[nres - 1])
        return nres;
    std::int32_t r = 1;
    while (!(pointers[r - 1] <= atom && atom < pointers[r]))
        ++r;
    return r;
}

std::int32_t findp(const Group_topology& top, std::int32_t idecomp, std::int32_t atom,
                   std::int32_t residue) {
    if (residue == 0)
        residue = findrs(atom, top.nres, top.residue_pointer);
    const Word4& label = top.residue_label[residue - 1];
    // One matching specification is enough, but all its fields must agree. The residue type is
    // compared with the label itself in ordinary groups, and as a class, prot or nucs, in
    // decomposition.
    for (int k = 0; k < propf.nspec; ++k) {
        const Word4& rtype = propf.residue_type[k];
        if (idecomp <= 0 && !matches(rtype, label))
            continue;
        if (!matches(propf.atom_name[k], top.atom_name[atom - 1]) ||
            !matches(propf.tree_symbol[k], top.tree_symbol[atom - 1]) ||
            !matches(propf.type_symbol[k], top.atom_type[atom - 1]))
            continue;
        if (idecomp > 0) {
            if (rtype == "prot" && amino_labels.find(label.view()) == std::string_view::npos)
                continue;
            if (rtype == "nucs" && nucleic_labels.find(label.view()) == std::string_view::npos)
                continue;
        }
        return 1;
    }
    return 0;
}

Group_topology memory_group_topology() {
    namespace mm = memory_module;
    const auto& m = mm::memory;
    const auto whole = [](auto& v) {
        return std::span(v.data(), static_cast<std::size_t>(std::max<std::int64_t>(v.size(), 0)));
    };
    // The order must follow the members of Group_topology: the last four spans share one type, so
    // swapping two would still compile. The spans do not own the arrays and become invalid if
    // those are reallocated.
    return {m.natom,
            m.nres,
            whole(mm::residue_pointer),
            whole(mm::residue_label),
            whole(mm::atom_name),
            whole(mm::velmo_atom_type),
            whole(mm::tree_chain_classification)};
}

void rgroup(const Group_topology& top, const Group_modes& modes, Group_tables& out) {
    check_sizes(top, modes, out);
    // A local copy lets the unit default to 5 without changing the caller's modes; it lives until
    // run returns, as the Reader refers to it.
    Group_modes m = modes;
    if (m.in_unit < 1)
        m.in_unit = 5;
    Reader(top, m, out).run();
}

} // namespace kestro
