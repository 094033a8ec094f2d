/*
 * Books per-atom energy shares into one flat array, dec, and prints the sums. An accumulator
 * decodes each atom through jgroup into residue, side and set, picks a slice from these, and lets
 * add put the share at the entry of a residue or residue pair; each slice ends in one more entry
 * for the rest. setup_int_tables comes first, then jgroup and indx are filled, then
 * setup_real_tables lays out dec; release_tables undoes both. The sign of ntype must fit the
 * layout, as term_code arranges, because dec does not record which layout it holds.
 */
#include "kestro/output/decomp.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_switches.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::decomp {

namespace {

// What one jgroup code says about an atom. With nrs = 100, code -130 is residue 30, backbone,
// ligand set; code 0 is residue 0, side chain, receptor set, so atoms of the rest have a slice
// too.
struct Atom_part {
    std::int32_t res = 0; // 0: the rest
    bool side = true;     // side chain (else backbone)
    bool positive = true; // receptor set (group code >= 0)
};

// The values index the slice tables below, so their order must match the order of the columns
// there.
enum Category { self = 0, indirect = 1, direct = 2 };

// First side-chain slice of each term by category; backbone slices follow 14 later.
constexpr int internal_slices[3] = {1, 2, 2};
// Three slices per term from here on, against two for the internal term, whose indirect and direct
// columns share slice 2. That makes 2 + 4 x 3 = 14 slices per side.
constexpr int vdw_slices[3] = {3, 4, 5};
constexpr int eel_slices[3] = {6, 7, 8};
constexpr int pol_slices[3] = {9, 10, 11};
constexpr int surface_slices[3] = {12, 13, 14};

// Takes |ntype|, not the signed code. Any value other than 2, 3 or 4 yields the polarization
// slices, so decpair checks the range before calling.
const int* term_slices(int t) {
    switch (t) {
    case 4:
        return internal_slices;
    case 3:
        return vdw_slices;
    case 2:
        return eel_slices;
    default:
        return pol_slices;
    }
}

// Callers rely on this not returning: after the range check they index jgroup with the same
// number.
[[noreturn]] void bad_atom(std::string_view routine, std::int32_t a) {
    units::write(6, "(a,a,a,i0,a,i0)",
                 {" ", routine, ": atom ", a, " is outside the tables of ", nat});
    mexit(6, 1);
}

// Follows decmask one step, not repeatedly, and only when soft core is on; a zero entry leaves the
// atom as it is.
std::int32_t mapped(std::string_view routine, std::int32_t a) {
    if (a < 1 || a > jgroup.size())
        bad_atom(routine, a);
    if (softcore::ifsc > 0 && a <= decmask.size() && decmask(a) != 0)
        a = decmask(a);
    // The number now may come from decmask, so it is checked again before anything indexes jgroup
    // with it.
    if (a < 1 || a > jgroup.size())
        bad_atom(routine, a);
    return a;
}

Atom_part decode(std::string_view routine, std::int32_t a) {
    if (a < 1 || a > jgroup.size())
        bad_atom(routine, a);
    const std::int32_t g = jgroup(a);
    const std::int32_t m = std::abs(g);
    Atom_part p;
    p.positive = g >= 0;
    p.side = m <= nrs;
    p.res = p.side ? m : m - nrs;
    return p;
}

// Residues are compared before sets, so two atoms of the rest count as self. A rest atom decodes
// as receptor set, which makes its pair with a ligand atom direct and with a receptor atom
// indirect.
Category category(const Atom_part& a, const Atom_part& b) {
    if (a.res == b.res)
        return self;
    return a.positive == b.positive ? indirect : direct;
}

// Here `a` is the atom that receives the share, since its side decides the half. A direct van der
// Waals share on a backbone atom goes to slice 5 + 14 = 19.
int slice_of(const int* slices, Category c, const Atom_part& a) {
    return slices[c] + (a.side ? 0 : 14);
}

// Start of slice s in dec, 0 while the tables are not laid out.
std::int32_t start_of(int s) {
    return ndecind[static_cast<std::size_t>(s - 1)];
}

// Adds e to entry `entry` (1 .. ndecno + 1) of slice s; anything outside the slice is refused.
void add(std::string_view routine, int s, std::int64_t entry, double e,
         std::initializer_list<std::int32_t> atoms) {
    // Slices lie back to back, so an entry too large would silently land in the next slice, and
    // the 0 that element returns would land in the rest entry of the slice before.
    if (entry < 1 || entry > std::int64_t{ndecno} + 1) {
        std::string who;
        for (const std::int32_t a : atoms)
            who += (who.empty() ? "" : ", ") + std::to_string(a);
        units::write(6, "(a,a,a,a,a,i0,a,i0,a,i0)",
                     {" ", routine, ": atoms ", who, " give entry ", static_cast<long long>(entry),
                      " of slice ", s, ", outside 1 to ", ndecno + 1});
        mexit(6, 1);
    }
    // With ndecno = 100 slice 2 starts at 102, so its rest entry, 101, is dec(202), right before
    // slice 3 at 203.
    dec(start_of(s) + entry - 1) += e;
}

std::int64_t rest() {
    return std::int64_t{ndecno} + 1;
}

std::int64_t residue_entry(std::int32_t res) {
    return res == 0 ? rest() : res;
}

// Row length of the pairwise layout. It must equal the npair given to setup_real_tables, or
// element points at the entry of another pair.
std::int32_t pair_count() {
    return memory_module::memory.ndecomp;
}

// Returns 0 for the rest, for a residue outside indx and for one without a pair index; valid
// indices start at 1.
std::int64_t pair_index(std::int32_t res) {
    return res >= 1 && res <= indx.size() ? indx(res) : 0;
}

// Element (p, q) of the pairwise layout.
std::int64_t element(std::int32_t ri, std::int32_t rj) {
    const std::int64_t p = pair_index(ri), q = pair_index(rj);
    if (p < 1 || q < 1)
        return 0; // refused by add
    // Rows go by the first residue, so order matters: with 3 pair indices, (2, 3) is element 6 and
    // (3, 2) is element 8.
    return (p - 1) * pair_count() + q;
}

// Several atoms' shares of one term with the slice chosen per atom.
void add_internal(std::string_view routine, std::string_view nind,
                  std::span<const std::int32_t> atoms, double share) {
    // Room for the four atoms of a dihedral; a longer list would overrun it.
    Atom_part parts[4];
    bool same = true;
    for (std::size_t n = 0; n < atoms.size(); ++n) {
        parts[n] = decode(routine, atoms[n]);
        // One atom in another residue makes the term indirect for all its atoms, whichever sets
        // they are in.
        same = same && parts[n].res == parts[0].res;
    }
    // All slices are tested before the first share is added, so a refused term leaves nothing half
    // recorded.
    for (std::size_t n = 0; n < atoms.size(); ++n)
        if (start_of(slice_of(internal_slices, same ? self : indirect, parts[n])) == 0) {
            units::write_list(6, {nind});
            for (std::size_t m = 0; m < atoms.size(); ++m)
                units::write_list(6, {atoms[m], parts[m].res, parts[m].side});
            mexit(6, 1);
        }
    for (std::size_t n = 0; n < atoms.size(); ++n)
        add(routine, slice_of(internal_slices, same ? self : indirect, parts[n]),
            residue_entry(parts[n].res), share, {atoms[n]});
}

// __LINE__ expands here, so the reported line is the same whichever allocation or size check
// failed.
void allocation_failed() {
    aass(" ier == 0 ", "decomp.cpp", __LINE__);
}

} // namespace

// Gives each atom half of e. The category belongs to the pair but the side to each atom, so a side
// chain and a backbone atom use two slices. With ntype -3 and e = 4 between residues 2 and 5,
// elements (2, 5) and (5, 2) receive 2 each.
void decpair(std::int32_t ntype, std::int32_t i, std::int32_t j, double e) {
    const std::int32_t t = std::abs(ntype);
    if (t < 1 || t > 4) {
        units::write_list(6, {"Wrong input for ntype: ", t});
        mexit(6, 1);
    }
    i = mapped("decpair", i);
    j = mapped("decpair", j);
    const Atom_part a = decode("decpair", i), b = decode("decpair", j);
    const double h = e / 2;
    const Category c = category(a, b);
    const int si = slice_of(term_slices(t), c, a);
    const int sj = slice_of(term_slices(t), c, b);
    // Without a layout ndecno is 0, and add would let rest entry 1 through although the slice has
    // no start; hence the test before any add.
    if (start_of(si) == 0 || start_of(sj) == 0) {
        units::write_list(6, {"NIND1 or NIND2 wrong in DECPAIR."});
        units::write_list(6, {"NTYPE = ", t});
        units::write_list(6, {i, a.res, a.side, a.positive, j, b.res, b.side, b.positive});
        mexit(6, 1);
    }
    if (ntype > 0) {
        add("decpair", si, residue_entry(a.res), h, {i, j});
        add("decpair", sj, residue_entry(b.res), h, {i, j});
    } else if (a.res == 0 || b.res == 0) {
        // The rest has no row or column in the pairwise layout, so both halves go to the rest
        // entry, including that of an atom whose residue is known.
        add("decpair", si, rest(), h, {i, j});
        add("decpair", sj, rest(), h, {i, j});
    } else {
        // Within one residue both calls name the same diagonal element, which then holds all of e,
        // split over two slices if the sides differ.
        add("decpair", si, element(a.res, b.res), h, {i, j});
        add("decpair", sj, element(b.res, a.res), h, {i, j});
    }
}

// Each atom's residue gets a third of e. With two atoms in residue 4 and one in residue 5, the
// indirect slices receive two thirds for 4 and one third for 5.
void decangle(std::int32_t i, std::int32_t j, std::int32_t k, double e) {
    const std::int32_t atoms[3] = {mapped("decangle", i), mapped("decangle", j),
                                   mapped("decangle", k)};
    add_internal("decangle", "NIND1 or NIND2 or NIND3 wrong in DECANGLE.", atoms, e * (1.0 / 3.0));
}

// Same route as decangle with a quarter of e per atom; four atoms in one residue put all of e in
// its self slices.
void decphi(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l, double e) {
    const std::int32_t atoms[4] = {mapped("decphi", i), mapped("decphi", j), mapped("decphi", k),
                                   mapped("decphi", l)};
    add_internal("decphi", "NIND1 or NIND2 or NIND3 or NIND4 wrong in DECPHI.", atoms, e * 0.25);
}

// Credits e to atom i alone; j and k only choose the category and, in the pairwise layout, the
// column. Atom numbers go to decode as given, without the decmask step of decpair.
void decsasa(std::int32_t ntype, std::int32_t i, std::int32_t j, std::int32_t k, double e) {
    const std::int32_t t = std::abs(ntype);
    if (t < 1 || t > 3) {
        units::write_list(6, {"Wrong input for NTYPE: ", ntype});
        mexit(6, 1);
    }
    const bool pairwise = ntype < 0;
    const Atom_part a = decode("decsasa", i);
    if (t == 1) {
        const int s = slice_of(surface_slices, self, a);
        add("decsasa", s, a.res == 0 ? rest() : pairwise ? element(a.res, a.res) : a.res, e, {i});
        return;
    }
    // j is decoded only from here on and k only for |ntype| 3, so calls with fewer atoms may pass
    // any value for the others.
    const Atom_part b = decode("decsasa", j);
    if (t == 2) {
        const int s = slice_of(surface_slices, category(a, b), a);
        // In the per-residue layout a partner in the rest still leaves the share with residue i;
        // only a pair element needs both residues.
        const bool to_rest = a.res == 0 || (pairwise && b.res == 0);
        add("decsasa", s, to_rest ? rest() : pairwise ? element(a.res, b.res) : a.res, e, {i, j});
        return;
    }
    const Atom_part c = decode("decsasa", k);
    // Each half has its own category: with j in i's residue and k in the other set, one half is
    // self and the other direct.
    const int sj = slice_of(surface_slices, category(a, b), a);
    const int sk = slice_of(surface_slices, category(a, c), a);
    // In the pairwise layout one partner in the rest sends both halves to the rest entry.
    const bool to_rest = a.res == 0 || (pairwise && (b.res == 0 || c.res == 0));
    add("decsasa", sj,
        to_rest    ? rest()
        : pairwise ? element(a.res, b.res)
                   : a.res,
        e / 2, {i, j, k});
    add("decsasa", sk,
        to_rest    ? rest()
        : pairwise ? element(a.res, c.res)
                   : a.res,
        e / 2, {i, j, k});
}

// Books surface shares for callers that have already decoded the atoms. Slice numbers are taken as
// given, so those the ntype uses must be 1 to 28; the unused ones may be 0. An ntype other than 1,
// 2 or 3 adds nothing.
void decsasa_accum(std::int32_t ntype, std::int32_t ri, std::int32_t rj, std::int32_t rk,
                   std::int32_t s1, std::int32_t s2, std::int32_t s3, bool pairwise, double e) {
    // The entry is found for each partner separately, so a partner in the rest does not move the
    // other partner's share, unlike in decsasa.
    const auto entry = [&](std::int32_t other) -> std::int64_t {
        if (pairwise)
            return ri < 1 || other < 1 ? rest() : element(ri, other);
        return ri < 1 ? rest() : ri;
    };
    if (ntype == 1) {
        // The lists in braces hold residue numbers here, although add's message calls them atoms.
        add("decsasa_accum", s1, entry(ri), e, {ri});
    } else if (ntype == 2) {
        add("decsasa_accum", s2, entry(rj), e, {ri, rj});
    } else if (ntype == 3) {
        // e is added whole for each partner, so the caller passes the share per partner; decsasa
        // does its own halving.
        add("decsasa_accum", s2, entry(rj), e, {ri, rj, rk});
        add("decsasa_accum", s3, entry(rk), e, {ri, rj, rk});
    }
}

void decsasa_sbpl(std::int32_t ntype, std::int32_t i, std::int32_t j, std::int32_t k,
                  std::int32_t& ri, std::int32_t& rj, std::int32_t& rk, std::int32_t& side_i,
                  std::int32_t& side_j, std::int32_t& side_k, std::int32_t& sign_i,
                  std::int32_t& sign_j, std::int32_t& sign_k) {
    // Atoms that ntype does not use keep side and sign 1, but their residue outputs, rj and rk,
    // are not written.
    side_i = side_j = side_k = 1;
    sign_i = sign_j = sign_k = 1;
    const auto one = [](std::int32_t a, std::int32_t& r, std::int32_t& side, std::int32_t& sign) {
        const Atom_part p = decode("decsasa_sbpl", a);
        r = p.res;
        // Side is 1 for side chain and 0 for backbone; sign is 1 for the receptor set and 0 for
        // the ligand set.
        side = p.side ? 1 : 0;
        sign = p.positive ? 1 : 0;
    };
    one(i, ri, side_i, sign_i);
    if (ntype >= 2)
        one(j, rj, side_j, sign_j);
    if (ntype == 3)
        one(k, rk, side_k, sign_k);
}

// Splits e evenly over the burying atoms and books each share under atom i. With e = 6 and n = 3
// each atom brings 2, in the slice its category with i selects; an atom listed twice counts twice.
void decsasa_icosa(std::int32_t i, std::int32_t n, std::span<const std::int32_t> list, double e,
                   std::int32_t idecomp) {
    if (idecomp < 1 || idecomp > 4) {
        units::write_list(6, {"Wrong input for IDECOMP: ", idecomp});
        mexit(6, 1);
    }
    // n divides e, so it must be at least 1. It may be less than the list's length; the elements
    // after the first n are ignored.
    if (n < 1 || static_cast<std::size_t>(n) > list.size()) {
        units::write(6, "(a,i0,a,i0)",
                     {" decsasa_icosa: ", n, " burying atoms given, the list holds ",
                      static_cast<long long>(list.size())});
        mexit(6, 1);
    }
    const double share = e / n;
    const bool pairwise = idecomp >= 3;
    const Atom_part a = decode("decsasa_icosa", i);
    for (const std::int32_t j : list.first(static_cast<std::size_t>(n))) {
        const Atom_part b = decode("decsasa_icosa", j);
        const int s = slice_of(surface_slices, category(a, b), a);
        // Per residue, accum handles an atom i of the rest itself. In the pairwise layout only
        // shares between two numbered residues are booked, so the booked sum can be less than e.
        if (!pairwise)
            decsasa_accum(2, a.res, b.res, 0, 0, s, 0, false, share);
        else if (a.res != 0 && b.res != 0)
            decsasa_accum(2, a.res, b.res, 0, 0, s, 0, true, share);
    }
}

// Reads nat and nrs, which setup_int_tables sets beforehand; the first failing allocation skips
// those after it.
void allocate_int_decomp(std::int32_t natom) {
    if (!jgroup.allocate(nat) || !decmask.allocate(natom) || !indx.allocate(nrs) ||
        !irespw.allocate(nrs))
        allocation_failed();
}

// Each slice takes n + 1 places, the last for the rest. With n = 100, dec has 28 x 101 = 2828
// places and slice 28 starts at 2728.
void allocate_real_decomp(std::int32_t n) {
    ndecno = n;
    if (n < 0 || !dec.allocate(std::int64_t{nslices} * (std::int64_t{n} + 1)))
        allocation_failed();
    for (int k = 1; k <= nslices; ++k)
        ndecind[static_cast<std::size_t>(k - 1)] = 1 + (k - 1) * (n + 1);
}

// add only accumulates, so sums carry on over evaluations until this clears them.
void init_dec() {
    for (double& d : dec)
        d = 0;
}

void deallocate_real_decomp() {
    if (!dec.release())
        aass(" .false. ", "decomp.cpp", __LINE__);
    // A zero start is how decpair and add_internal recognise that there is no layout.
    ndecind.fill(0);
    ndecno = 0;
}

void deallocate_int_decomp() {
    for (auto* a : {&jgroup, &decmask, &indx, &irespw})
        if (!a->release())
            aass(" .false. ", "decomp.cpp", __LINE__);
}

// Under an idecomp outside 1 to 4 setup_real_tables leaves dec unallocated, so the second
// condition keeps such a run from recording.
bool recording(bool report_steps_only) {
    return run_options::mdi.idecomp > 0 && dec.allocated() && (!report_steps_only || decpr != 0);
}

std::int32_t term_code(std::int32_t kind) {
    return run_options::mdi.idecomp > 2 ? -kind : kind;
}

// With nstlim = 1000 and ntpr = 50 the divisor is 20, so shares added on 20 report steps sum to
// their average.
double report_divisor() {
    return decomp_divisor(run_options::mdi.nstlim, file_io_dat::ntpr);
}

// decpr and idecomp are read here and not at each pair, so the result holds for the current
// evaluation and must be requested again for the next.
Pair_share pair_share(std::int32_t kind, bool report_steps_only) {
    if (!recording(report_steps_only))
        return {};
    return {&decpair, term_code(kind), report_steps_only ? report_divisor() : 1.0};
}

void setup_int_tables(std::int32_t natom, std::int32_t nres) {
    nat = natom;
    nrs = nres;
    allocate_int_decomp(natom);
}

// npair matters only for idecomp 3 and 4, where every ordered pair has an entry: 3 pair indices
// give 9 entries plus the rest.
void setup_real_tables(std::int32_t idecomp, std::int32_t npair) {
    if (idecomp == 1 || idecomp == 2)
        allocate_real_decomp(nrs);
    else if (idecomp == 3 || idecomp == 4) {
        const std::int64_t n = std::int64_t{npair} * npair;
        // The product is formed in 64 bits, and the limit leaves room for the rest entry, n + 1,
        // in a 32-bit number.
        if (npair < 0 || n > INT32_MAX - 1)
            allocation_failed();
        allocate_real_decomp(static_cast<std::int32_t>(n));
    }
}

// May be called at any stage and more than once, since each group is released only when present;
// jgroup stands for all four integer tables.
void release_tables() {
    if (dec.allocated())
        deallocate_real_decomp();
    if (jgroup.allocated())
        deallocate_int_decomp();
    decpr = 0;
}

namespace {

// Value of slice s at entry x.
double at(int s, std::int64_t x) {
    // There is no range check here: callers keep x within 1 to ndecno + 1 and read only while dec
    // is laid out.
    return dec(start_of(s) + x - 1);
}

struct Sums {
    double internal = 0, vdw = 0, eel = 0, pol = 0, sas = 0;
};

// Column sums at x over the side-chain slices, the backbone slices, or both.
enum class Part { total, side, backbone };
Sums sums_at(std::int64_t x, Part part) {
    Sums s;
    for (const int shift : {0, 14}) {
        // Shift 0 covers the side-chain slices 1 to 14 and shift 14 the backbone slices 15 to 28.
        if ((part == Part::side && shift) || (part == Part::backbone && !shift))
            continue;
        s.internal += at(1 + shift, x) + at(2 + shift, x);
        s.vdw += at(3 + shift, x) + at(4 + shift, x) + at(5 + shift, x);
        s.eel += at(6 + shift, x) + at(7 + shift, x) + at(8 + shift, x);
        s.pol += at(9 + shift, x) + at(10 + shift, x) + at(11 + shift, x);
        s.sas += at(12 + shift, x) + at(13 + shift, x) + at(14 + shift, x);
    }
    return s;
}

void title(std::string_view text) {
    units::write_line(6, "");
    units::write_line(6, "");
    units::write(6, "(20x,a)", {text});
    units::write_line(6, "");
}

bool selected(std::span<const std::int32_t> residue_pointer, std::span<const std::int32_t> group,
              std::int32_t r) {
    // Residue 0 becomes a huge unsigned index here, so the size test refuses it as well.
    const auto k = static_cast<std::size_t>(r - 1);
    if (k >= residue_pointer.size())
        return false;
    const std::int32_t first = residue_pointer[k];
    return first >= 1 && static_cast<std::size_t>(first) <= group.size() &&
           group[static_cast<std::size_t>(first - 1)] > 0;
}

// With dec_verbose 0 or 2 only the total tables are printed.
bool verbose_tables() {
    const std::int32_t v = run_options::mdi.dec_verbose;
    return v != 0 && v != 2;
}

struct Table {
    const char* title;
    const char* tag;
    Part part;
};

} // namespace

// Prints one row per selected residue; the rest entry appears only in checkdec. With icfe above 0
// the polarization and surface columns are left out and the others get nine decimals.
void printdec(std::span<const std::int32_t> residue_pointer, std::span<const std::int32_t> group) {
    const bool cfe = run_options::mdi.icfe > 0;
    const Table tables[] = {{"PRINT DECOMP - TOTAL ENERGIES", "TDC", Part::total},
                            {"PRINT DECOMP - SIDECHAIN ENERGIES", "SDC", Part::side},
                            {"PRINT DECOMP - BACKBONE ENERGIES", "BDC", Part::backbone}};
    for (const Table& t : tables) {
        if (t.part != Part::total && !verbose_tables())
            continue;
        title(t.title);
        if (cfe) {
            units::write(6, "(4x,a)",
                         {"resid |internal          |vdw               |eel               "});
            units::write_line(6, std::string(67, '='));
        } else {
            units::write(6, "(4x,a)", {"resid |internal |vdw      |eel      |pol      |sas"});
            units::write_line(6, std::string(60, '='));
        }
        // The ndecno bound also leaves the tables empty after dec has been released.
        for (std::int32_t r = 1; r <= nrs && r <= ndecno; ++r) {
            if (!selected(residue_pointer, group, r))
                continue;
            const Sums s = sums_at(r, t.part);
            if (cfe) {
                // Only rows whose three sums are exactly zero are dropped, and only in this
                // format.
                if (s.internal == 0 && s.vdw == 0 && s.eel == 0)
                    continue;
                units::write(6, "(a,1x,i6,3(1x,f18.9))", {t.tag, r, s.internal, s.vdw, s.eel});
            } else {
                units::write(6, "(a,1x,i6,5(1x,f9.3))",
                             {t.tag, r, s.internal, s.vdw, s.eel, s.pol, s.sas});
            }
        }
    }
    units::write_line(6, "");
    units::write_line(6, "");
}

// Prints both orders of a pair as separate rows. decpair puts half of a pair's energy in each, so
// the full pair energy is the sum of rows r1 -> r2 and r2 -> r1.
void printpdec(std::span<const std::int32_t> residue_pointer, std::span<const std::int32_t> group) {
    const Table tables[] = {{"PRINT PAIR DECOMP - TOTAL ENERGIES", "TDC", Part::total},
                            {"PRINT PAIR DECOMP - SIDECHAIN ENERGIES", "SDC", Part::side},
                            {"PRINT PAIR DECOMP - BACKBONE ENERGIES", "BDC", Part::backbone}};
    // A selected residue without a pair index has no row or column, so it is passed over.
    const auto paired = [&](std::int32_t r) {
        return selected(residue_pointer, group, r) && pair_index(r) > 0;
    };
    for (const Table& t : tables) {
        if (t.part != Part::total && !verbose_tables())
            continue;
        title(t.title);
        units::write(
            6, "(4x,a,a)",
            {"resid1 ->resid2 ", "|internal    |vdw         |eel         |pol         |sas"});
        units::write_line(6, std::string(77, '='));
        for (std::int32_t r1 = 1; r1 <= nrs; ++r1) {
            if (!paired(r1))
                continue;
            for (std::int32_t r2 = 1; r2 <= nrs; ++r2) {
                if (!paired(r2))
                    continue;
                const std::int64_t x = element(r1, r2);
                if (x < 1 || x > ndecno)
                    continue;
                const Sums s = sums_at(x, t.part);
                units::write(6, "(a,1x,i7,a,i7,5(1x,f12.6))",
                             {t.tag, r1, "->", r2, s.internal, s.vdw, s.eel, s.pol, s.sas});
            }
        }
    }
    units::write_line(6, "");
    units::write_line(6, "");
}

// Sums whole slices whatever the group selection, so the figures cover residues that the other
// reports leave out. Apart from rounding, the first block equals the sum of the four after it.
void checkdec(std::int32_t idecomp) {
    const std::int64_t count = idecomp < 3 ? nrs : std::int64_t{pair_count()} * pair_count();
    const auto total = [&](int s) {
        double sum = 0;
        // Stops at ndecno, so the rest entry behind it is not counted; `both` adds it back.
        for (std::int64_t x = 1; x <= count && x <= ndecno; ++x)
            sum += at(s, x);
        return sum;
    };
    const auto rest_of = [&](int s) { return at(s, rest()); };
    const auto both = [&](std::initializer_list<int> slices) {
        double sum = 0;
        for (const int s : slices)
            sum += total(s) + rest_of(s);
        return sum;
    };
    const auto rests = [&](std::initializer_list<int> slices) {
        double sum = 0;
        for (const int s : slices)
            sum += rest_of(s);
        return sum;
    };
    struct Block {
        const char* title;
        double internal, vdw, eel, pol, sas;
    };
    // Each backbone slice is its side-chain slice plus 14, as in 1 and 15. Direct internal energy
    // is a fixed 0 because those shares sit in slices 2 and 16, under indirect.
    const Block blocks[] = {
        {"CHECK DECOMP - TOTAL ENERGIES (w/ REST)", both({1, 2, 15, 16}),
         both({3, 4, 5, 17, 18, 19}), both({6, 7, 8, 20, 21, 22}), both({9, 10, 11, 23, 24, 25}),
         both({12, 13, 14, 26, 27, 28})},
        {"CHECK DECOMP - SELF ENERGIES (w/o REST)", total(1) + total(15), total(3) + total(17),
         total(6) + total(20), total(9) + total(23), total(12) + total(26)},
        {"CHECK DECOMP - INDIRECT ENERGIES (w/o REST)", total(2) + total(16), total(4) + total(18),
         total(7) + total(21), total(10) + total(24), total(13) + total(27)},
        {"CHECK DECOMP - DIRECT ENERGIES (w/o REST)", 0.0, total(5) + total(19),
         total(8) + total(22), total(11) + total(25), total(14) + total(28)},
        {"CHECK DECOMP - REST ENERGIES", rests({1, 2, 15, 16}), rests({3, 4, 5, 17, 18, 19}),
         rests({6, 7, 8, 20, 21, 22}), rests({9, 10, 11, 23, 24, 25}),
         rests({12, 13, 14, 26, 27, 28})},
    };
    for (const Block& b : blocks) {
        title(b.title);
        units::write(6, "(1x,a,f13.4)", {"INTERNAL= ", b.internal});
        units::write(6, "(1x,a,f13.4,2x,a,f13.4)", {"VDWAALS = ", b.vdw, "EEL     = ", b.eel});
        units::write(6, "(1x,a,f13.4,2x,a,f13.4)", {"EGB     = ", b.pol, "ESURF   = ", b.sas});
    }
    units::write_line(6, "");
    units::write_line(6, "");
}

} // namespace kestro::decomp
