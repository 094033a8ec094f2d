/*
 * Builds a molecular topology atom by atom, groups its atoms into molecules, selects atoms by mask
 * text and cuts out sub-topologies. Atoms come first, since bonds, angles and dihedrals are
 * checked against the atom count; bonds come before molecules when these are to be found from
 * connectivity. Selections turn names and residue ranges into fixed words for the mask engine,
 * whose flags then fill either an index list or a flag array. Flags made without coordinates are
 * kept in a memo guarded by a mutex, and reused while the words and numbers stay equal. A
 * sub-topology is rebuilt through the same adding methods, so its terms are checked and sorted
 * again.
 */
#include "lorimax/topology.h"

#include "engine_calls.h"
#include "kestro/core/findmask.h"
#include "lib/fixed_text.h"
#include "live_counts.h"
#include "messages.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>

namespace lorimax {

namespace {
// The mask language compares 4-character words.
kestro::Word4 word4(const NameType& n) {
    const char* c = *n;
    std::size_t length = 0;
    // The bound comes before the character test, so a name that fills its storage without a
    // terminating zero is not read past its end.
    while (length < NameType::max_chars && c[length] != 0)
        ++length;
    // Trailing blanks do not count: "CA  " has length 2 and gives the same word as "CA".
    while (length > 0 && c[length - 1] == ' ')
        --length;
    kestro::Word4 w;
    // Longer names are cut: "HG11A" becomes "HG11", so names that differ only from the fifth
    // character on are alike to a mask.
    std::copy_n(c, std::min<std::size_t>(length, 4), w.c.begin());
    return w;
}

// The sizes are compared first because this form of std::equal reads as many elements of b as a
// has.
bool same_words(const std::vector<kestro::Word4>& a, const std::vector<kestro::Word4>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const kestro::Word4& x, const kestro::Word4& y) { return x.c == y.c; });
}

// The first residue or atom number list of the mask with an empty number ('-' or ',' with no
// number on one side: ":-", ":1-", ":-3", ":1,,2"), or the empty text. The engine reads such a
// list with the last number it read (1 at first) in the gap, which here would select atoms the
// text does not name. Lists after '<' or '>' are distances, not numbers.
std::string empty_number_in(const std::string& text) {
    // Any of these ends a list, so in ":1-3@CA" the residue list is "1-3" and the atom list starts
    // at '@'.
    const std::string_view ends = " \t&|!()<>:@;";
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != ':' && text[k] != '@')
            continue;
        if (k > 0 && (text[k - 1] == '<' || text[k - 1] == '>'))
            continue;
        std::size_t e = k + 1;
        while (e < text.size() && ends.find(text[e]) == std::string_view::npos)
            ++e;
        const std::string list = text.substr(k + 1, e - k - 1);
        // A list with any other character, such as ":WAT" or "@CA", holds names and is not checked
        // here; neither is a list with no text at all.
        if (list.empty() || list.find_first_not_of("0123456789,-") != std::string::npos)
            continue;
        // Items between commas: a number, or two numbers joined by one '-'.
        std::size_t from = 0;
        // The bound is inclusive so that a trailing comma yields a last, empty item: for "1," the
        // second round starts at 2, which equals the size, and finds "".
        while (from <= list.size()) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            const std::string item = list.substr(from, comma - from);
            const std::size_t dash = item.find('-');
            // With a dash there must be text on both sides and no second dash: "1-3" passes, while
            // "-3" (dash at 0), "1-" (nothing after it) and "1-2-3" do not.
            const bool good = dash == std::string::npos
                                  ? !item.empty()
                                  : dash > 0 && dash + 1 < item.size() &&
                                        item.find('-', dash + 1) == std::string::npos;
            if (!good)
                return text.substr(k, e - k);
            from = comma + 1;
        }
        // The loop's own step then lands on the character that ended the list, which may itself be
        // the ':' or '@' of the next one.
        k = e - 1;
    }
    return {};
}

bool is_hydrogen(const Atom& a) {
    return a.Element() == Atom::HYDROGEN;
}

// Union-find root with path halving.
int root(std::vector<int>& parent, int i) {
    // A root is its own parent. Each step hangs i on its grandparent before moving there, which
    // shortens the path for later look-ups without changing any root.
    while (parent[static_cast<std::size_t>(i)] != i) {
        parent[static_cast<std::size_t>(i)] =
            parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
        i = parent[static_cast<std::size_t>(i)];
    }
    return i;
}
} // namespace

// A selection reads nothing of the topology but these words and numbers, so that one made from
// the same ones, for the same text, is the same: kept whatever changed the topology meanwhile.
struct Topology::Mask_memo {
    static constexpr std::size_t most = 64;             // texts kept
    // This is 16777216 flags: with 1000000 atoms 16 texts fit, and storing a seventeenth drops the
    // earlier ones first.
    static constexpr std::size_t most_flags = 1u << 24; // and their atoms' flags in all
    // Setting up a mask is const yet writes here, so the lock guards the fields below when threads
    // share a topology.
    std::mutex lock;
    // The words and residue starts that all entries of flags were made from. They change only
    // together with clearing flags, otherwise a text could return a selection made for other
    // names.
    std::vector<kestro::Word4> names, types, labels;
    std::vector<std::int32_t> ipres;
    // From the exact mask text to one flag an atom; only selections that succeeded are stored.
    std::unordered_map<std::string, std::vector<int>> flags;
};

// Each object gets a memo of its own and counts itself once; the destructor takes the count back.
Topology::Topology() : masks_(std::make_unique<Mask_memo>()) {
    ++live::topologies;
}
// Delegating creates the memo and raises the live count before anything is copied. Should the
// assignment throw, the object already counts as constructed, so its destructor runs and the count
// stays even.
Topology::Topology(const Topology& o) : Topology() {
    *this = o;
}
// Copies member by member because the memo, with its mutex, cannot be copied: a new data member
// must be added here by hand. The target keeps its own memo, which stays valid since its words are
// compared at every use, and the live count does not change.
Topology& Topology::operator=(const Topology& o) {
    if (this == &o)
        return *this;
    atoms_ = o.atoms_;
    residues_ = o.residues_;
    molecules_ = o.molecules_;
    fileName_ = o.fileName_;
    parmName_ = o.parmName_;
    radius_set_ = o.radius_set_;
    bondsh_ = o.bondsh_;
    bonds_ = o.bonds_;
    bondparm_ = o.bondparm_;
    anglesh_ = o.anglesh_;
    angles_ = o.angles_;
    angleparm_ = o.angleparm_;
    dihedralsh_ = o.dihedralsh_;
    dihedrals_ = o.dihedrals_;
    dihedralparm_ = o.dihedralparm_;
    cmap_ = o.cmap_;
    cmapGrid_ = o.cmapGrid_;
    nonbond_ = o.nonbond_;
    cap_ = o.cap_;
    lesparm_ = o.lesparm_;
    trelba_ = o.trelba_;
    tree_ = o.tree_;
    ijoin_ = o.ijoin_;
    irotat_ = o.irotat_;
    chainID_ = o.chainID_;
    occupancy_ = o.occupancy_;
    bfactor_ = o.bfactor_;
    pdbSerialNum_ = o.pdbSerialNum_;
    missingRes_ = o.missingRes_;
    missingHet_ = o.missingHet_;
    box_ = o.box_;
    const Frame ref(o.refCoords_);
    refCoords_ = ref;
    ipol_ = o.ipol_;
    n_extra_pts_ = o.n_extra_pts_;
    n_atom_types_ = o.n_atom_types_;
    return *this;
}
Topology::~Topology() {
    --live::topologies;
}

// Counts solvent molecules, not their atoms.
int Topology::Nsolvent() const {
    return static_cast<int>(std::count_if(molecules_.begin(), molecules_.end(),
                                          [](const Molecule& m) { return m.IsSolvent(); }));
}

int Topology::AddTopAtom(const Atom& atom, const Residue& res) {
    // Taken before the atom is appended, so it is the new atom's own index.
    const int i = Natom();
    // Only the last residue is compared, so atoms must arrive residue by residue: original numbers
    // 5, 5, 6, 5 under one name make three residues. The empty test must come first, as back()
    // needs an element.
    if (residues_.empty() || residues_.back().OriginalResNum() != res.OriginalResNum() ||
        residues_.back().Name() != res.Name()) {
        residues_.push_back(res);
        residues_.back().SetFirstAtom(i);
    }
    // The end is one past the last atom and moves on with each atom added to the residue.
    residues_.back().SetLastAtom(i + 1);
    atoms_.push_back(atom);
    atoms_.back().SetResNum(Nres() - 1);
    return 0;
}

int Topology::AddBond(int a1, int a2, int pidx) {
    // Indices count from 0 and messages from 1. The refusal comes before any list is touched, so a
    // bad bond leaves the topology as it was.
    if (a1 < 0 || a2 < 0 || a1 >= Natom() || a2 >= Natom() || a1 == a2)
        return refuse("Error: bond " + std::to_string(a1 + 1) + "-" + std::to_string(a2 + 1) +
                      " does not join two atoms of the " + std::to_string(Natom()) +
                      "-atom topology.");
    // Terms with at least one hydrogen are kept in a list apart from the others; angles and
    // dihedrals follow the same split.
    const bool h = is_hydrogen(atoms_[static_cast<std::size_t>(a1)]) ||
                   is_hydrogen(atoms_[static_cast<std::size_t>(a2)]);
    (h ? bondsh_ : bonds_).emplace_back(a1, a2, pidx);
    // Both atoms record each other. DetermineMolecules walks these per-atom lists, not the bond
    // lists, so a bond missing here would not join its molecules.
    atoms_[static_cast<std::size_t>(a1)].AddBondToIdx(a2);
    atoms_[static_cast<std::size_t>(a2)].AddBondToIdx(a1);
    return 0;
}

int Topology::AddAngle(int a1, int a2, int a3, int pidx) {
    const int n = Natom();
    // All three atoms must differ, including the two ends, which need not be bonded to each other.
    if (a1 < 0 || a2 < 0 || a3 < 0 || a1 >= n || a2 >= n || a3 >= n || a1 == a2 || a2 == a3 ||
        a1 == a3)
        return refuse("Error: angle " + std::to_string(a1 + 1) + "-" + std::to_string(a2 + 1) +
                      "-" + std::to_string(a3 + 1) + " does not join three atoms of the " +
                      std::to_string(n) + "-atom topology.");
    const bool h = is_hydrogen(atoms_[static_cast<std::size_t>(a1)]) ||
                   is_hydrogen(atoms_[static_cast<std::size_t>(a2)]) ||
                   is_hydrogen(atoms_[static_cast<std::size_t>(a3)]);
    (h ? anglesh_ : angles_).emplace_back(a1, a2, a3, pidx);
    return 0;
}

int Topology::AddDihedral(const DihedralType& d) {
    const int a[4] = {d.A1(), d.A2(), d.A3(), d.A4()};
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        ok = ok && a[k] >= 0 && a[k] < Natom();
        // Comparing each atom only with those before it covers all six pairs once.
        for (int l = 0; l < k; ++l)
            ok = ok && a[k] != a[l];
    }
    if (!ok)
        return refuse("Error: dihedral " + std::to_string(a[0] + 1) + "-" +
                      std::to_string(a[1] + 1) + "-" + std::to_string(a[2] + 1) + "-" +
                      std::to_string(a[3] + 1) + " does not join four atoms of the " +
                      std::to_string(Natom()) + "-atom topology.");
    bool h = false;
    // Reads the atoms by index, so it has to stay after the range check above.
    for (const int i : a)
        h = h || is_hydrogen(atoms_[static_cast<std::size_t>(i)]);
    (h ? dihedralsh_ : dihedrals_).push_back(d);
    return 0;
}

// Given sizes split the atoms in order into consecutive molecules; with an empty list the bonds
// decide instead. Molecules from index first_solvent on are marked as solvent, none when it is
// negative. The old molecules are replaced only at the end, so a refused list leaves them
// unchanged.
int Topology::DetermineMolecules(const std::vector<int>& atoms_per_molecule, int first_solvent) {
    std::vector<Molecule> mols;
    if (!atoms_per_molecule.empty()) {
        long total = 0;
        for (const int n : atoms_per_molecule) {
            // Sizes must be positive so that every molecule is a non-empty range and the sum test
            // below proves that the ranges cover each atom once.
            if (n <= 0)
                return refuse("Error: a molecule of " + std::to_string(n) + " atoms.");
            total += n;
        }
        if (total != Natom())
            return refuse("Error: molecules hold " + std::to_string(total) +
                          " atoms, the topology " + std::to_string(Natom()) + ".");
        int begin = 0;
        for (const int n : atoms_per_molecule) {
            mols.emplace_back(begin, begin + n);
            begin += n;
        }
    } else {
        std::vector<int> parent(static_cast<std::size_t>(Natom()));
        // Every atom starts as a group of its own, so one without bonds ends as a molecule of one
        // atom.
        std::iota(parent.begin(), parent.end(), 0);
        for (int i = 0; i < Natom(); ++i)
            for (auto b = atoms_[static_cast<std::size_t>(i)].bondbegin();
                 b != atoms_[static_cast<std::size_t>(i)].bondend(); ++b) {
                const int ri = root(parent, i), rj = root(parent, *b);
                // The larger root goes under the smaller, which keeps each root the lowest atom of
                // its group: bonds 2-5 and 0-2 first give root 2, then root 0 for all three.
                if (ri != rj)
                    parent[static_cast<std::size_t>(std::max(ri, rj))] = std::min(ri, rj);
            }
        // Each group is numbered by its first atom; its atoms form ranges in increasing order.
        std::vector<int> molnum(static_cast<std::size_t>(Natom()), -1);
        std::vector<std::vector<int>> members;
        for (int i = 0; i < Natom(); ++i) {
            const int r = root(parent, i);
            // Atoms are visited in rising order and a root is its group's lowest atom, so a new
            // number is given exactly when that atom comes up.
            if (molnum[static_cast<std::size_t>(r)] < 0) {
                molnum[static_cast<std::size_t>(r)] = static_cast<int>(members.size());
                members.emplace_back();
            }
            members[static_cast<std::size_t>(molnum[static_cast<std::size_t>(r)])].push_back(i);
        }
        for (const auto& m : members) {
            // The members are distinct and rising, so they fill one range exactly when span equals
            // count: 4, 5, 6 spans 3 and holds 3, while 0, 1, 5 spans 6 and holds 3.
            if (m.back() - m.front() + 1 == static_cast<int>(m.size())) {
                mols.emplace_back(m.front(), m.back() + 1);
                continue;
            }
            // A group that is not one range: a molecule of several segments.
            Molecule mol;
            std::vector<Segment> segs;
            std::size_t k = 0;
            // Each round takes the longest run of consecutive atoms: 0, 1, 5 gives the segments 0
            // to 2 and 5 to 6, ends excluded.
            while (k < m.size()) {
                std::size_t e = k + 1;
                while (e < m.size() && m[e] == m[e - 1] + 1)
                    ++e;
                segs.emplace_back(m[k], m[e - 1] + 1);
                k = e;
            }
            mol.SetSegments(segs);
            mols.push_back(mol);
        }
    }
    for (std::size_t m = 0; m < mols.size(); ++m) {
        if (first_solvent >= 0 && static_cast<int>(m) >= first_solvent)
            mols[m].SetSolvent();
        // Goes through segments rather than one begin and end, so that atoms lying between the
        // parts of a split molecule keep their own molecule number.
        for (const Segment& s : mols[m].MolUnit().Segments())
            for (int i = s.Begin(); i < s.End(); ++i)
                atoms_[static_cast<std::size_t>(i)].SetMol(static_cast<int>(m));
    }
    molecules_ = std::move(mols);
    return 0;
}

int Topology::mask_flags(const std::string& text, const Frame* frame,
                         std::vector<int>& flags) const {
    const int natom = Natom();
    // Sized and zeroed before any check, so the caller has one flag an atom even when the text or
    // frame is refused.
    flags.assign(static_cast<std::size_t>(natom), 0);
    if (frame != nullptr && frame->Natom() != natom)
        return refuse("Error: mask '" + text + "': the frame has " +
                      std::to_string(frame->Natom()) + " atoms, the topology " +
                      std::to_string(natom) + ".");
    std::vector<kestro::Word4> names(static_cast<std::size_t>(natom)), types(names.size());
    for (int i = 0; i < natom; ++i) {
        names[static_cast<std::size_t>(i)] = word4(atoms_[static_cast<std::size_t>(i)].Name());
        types[static_cast<std::size_t>(i)] = word4(atoms_[static_cast<std::size_t>(i)].Type());
    }
    std::vector<kestro::Word4> labels(residues_.size());
    // Residue starts count from 1, and the extra last entry closes the last residue: residues of 3
    // and 2 atoms give 1, 4, 6.
    std::vector<std::int32_t> ipres(residues_.size() + 1, natom + 1);
    for (std::size_t r = 0; r < residues_.size(); ++r) {
        labels[r] = word4(residues_[r].Name());
        ipres[r] = residues_[r].FirstAtom() + 1;
    }
    // Without coordinates: the flags of an earlier call from the same words and numbers.
    Mask_memo& memo = *masks_;
    // With a frame the result may depend on distances, which are no part of the memo's key, so
    // such calls neither read nor fill it. A text found here has already passed the number list
    // check below.
    if (frame == nullptr) {
        std::lock_guard<std::mutex> hold(memo.lock);
        if (same_words(memo.names, names) && same_words(memo.types, types) &&
            same_words(memo.labels, labels) && memo.ipres == ipres)
            if (const auto found = memo.flags.find(text); found != memo.flags.end()) {
                flags = found->second;
                return 0;
            }
    }
    std::vector<double> crd;
    if (frame != nullptr)
        crd.assign(frame->xAddress(), frame->xAddress() + frame->size());
    if (const std::string bad = empty_number_in(text); !bad.empty())
        return refuse("Error: mask '" + text + "': the number list '" + bad +
                      "' has a range or item with no number.");
    // The engine is handed a writable span, so it works on a copy and the caller's text stays as
    // the memo key.
    std::string field = text;
    std::vector<std::int32_t> result(static_cast<std::size_t>(natom), 0);
    const int status = run_engine_call("Error: mask '" + text + "'", [&](int unit) {
        kestro::findmask::atommask(natom, Nres(), 0, names, types, ipres, labels, crd,
                                   std::span<char>(field.data(), field.size()), result, unit);
    });
    // A failed call returns before the memo is touched, so the same text is tried again next time.
    if (status != 0)
        return 1;
    std::copy(result.begin(), result.end(), flags.begin());
    if (frame == nullptr) {
        // The lock was not held during the engine call, so another thread may have stored other
        // words since; they are compared again before this result joins the entries.
        std::lock_guard<std::mutex> hold(memo.lock);
        if (!same_words(memo.names, names) || !same_words(memo.types, types) ||
            !same_words(memo.labels, labels) || memo.ipres != ipres) {
            // The old entries belong to other words and must go before the new key is set.
            memo.flags.clear();
            memo.names = std::move(names);
            memo.types = std::move(types);
            memo.labels = std::move(labels);
            memo.ipres = std::move(ipres);
        }
        // Past either bound the texts kept go: a big topology keeps few selections.
        if (memo.flags.size() >= Mask_memo::most ||
            (memo.flags.size() + 1) * flags.size() > Mask_memo::most_flags)
            memo.flags.clear();
        // Stored even if this selection alone passes the flag bound, so the latest text is kept.
        // If another thread stored the same text meanwhile, the entry is overwritten with equal
        // flags.
        memo.flags[text] = flags;
    }
    return 0;
}

// Turns the flags into a rising list of atom indices. After a failure it returns before any index
// is added.
int Topology::integer_mask(AtomMask& mask, const Frame* frame) const {
    std::vector<int> flags;
    // The text is read only after this reset, so the reset has to leave it in place.
    mask.ResetMask();
    mask.SetNatoms(Natom());
    if (mask_flags(mask.MaskString(), frame, flags) != 0)
        return 1;
    std::vector<int> selected;
    for (int i = 0; i < Natom(); ++i)
        if (flags[static_cast<std::size_t>(i)] != 0)
            selected.push_back(i);
    mask.AddSelectedIndices(selected);
    return 0;
}

int Topology::char_mask(CharMask& mask, const Frame* frame) const {
    std::vector<int> flags;
    mask.ResetMask();
    const int status = mask_flags(mask.MaskString(), frame, flags);
    // Unlike the index form, a failure still hands the mask a full array, with no atom selected,
    // and the status tells the caller.
    if (status != 0)
        std::fill(flags.begin(), flags.end(), 0);
    mask.SetFlags(flags);
    return status;
}

int Topology::SetupIntegerMask(AtomMask& mask) const {
    return integer_mask(mask, nullptr);
}
int Topology::SetupIntegerMask(AtomMask& mask, const Frame& frame) const {
    return integer_mask(mask, &frame);
}
int Topology::SetupCharMask(CharMask& mask) const {
    return char_mask(mask, nullptr);
}
int Topology::SetupCharMask(CharMask& mask, const Frame& frame) const {
    return char_mask(mask, &frame);
}

// Builds a new topology of the selected atoms, which the caller owns; returns a null pointer if
// the mask names an atom outside this one. The source is not changed.
Topology* Topology::ModifyStateByMask(const AtomMask& mask) const {
    for (const int i : mask)
        if (i < 0 || i >= Natom()) {
            refuse("Error: mask atom " + std::to_string(i + 1) + " lies outside the " +
                   std::to_string(Natom()) + "-atom topology.");
            return nullptr;
        }
    // Old index to new, -1 for atoms left out.
    std::vector<int> map(static_cast<std::size_t>(Natom()), -1);
    // An atom's new index is its place in the mask. The loop below appends atoms in the same
    // order, and every term is renumbered through this map, so the two must agree.
    for (int k = 0; k < mask.Nselected(); ++k)
        map[static_cast<std::size_t>(mask[k])] = k;

    auto* t = new Topology;
    t->fileName_ = fileName_;
    t->parmName_ = parmName_;
    t->radius_set_ = radius_set_;
    // The parameter tables are copied whole, unused entries included, so the parameter index of
    // each kept term still points to the same entry.
    t->bondparm_ = bondparm_;
    t->angleparm_ = angleparm_;
    t->dihedralparm_ = dihedralparm_;
    t->cmapGrid_ = cmapGrid_;
    t->nonbond_ = nonbond_;
    t->cap_ = cap_;
    t->box_ = box_;
    t->ipol_ = ipol_;
    t->n_atom_types_ = n_atom_types_;
    int last_res = -1;
    for (const int i : mask) {
        const Atom& a = atoms_[static_cast<std::size_t>(i)];
        const int r = a.ResNum();
        Atom copy(a);
        // The copied bond partners are indices in the old numbering; keep_bonds fills them again
        // through AddBond.
        copy.ClearBonds();
        // The emptiness test matters for a first atom without a residue: its number -1 equals the
        // starting last_res, and back() below needs a residue to exist.
        if (r != last_res || t->residues_.empty()) {
            Residue res = r >= 0 ? residues_[static_cast<std::size_t>(r)] : Residue();
            // The copied residue still has its old range, so its start is set to the next new
            // atom, and its end grows as atoms follow.
            res.SetFirstAtom(t->Natom());
            t->residues_.push_back(res);
            last_res = r;
        }
        t->residues_.back().SetLastAtom(t->Natom() + 1);
        t->atoms_.push_back(copy);
        t->atoms_.back().SetResNum(t->Nres() - 1);
    }
    auto keep_bonds = [&](const std::vector<BondType>& in) {
        for (const BondType& b : in) {
            const int n1 = map[static_cast<std::size_t>(b.A1())],
                      n2 = map[static_cast<std::size_t>(b.A2())];
            // A term survives only if all its atoms do: a bond to an atom left out is dropped, not
            // cut to one end.
            if (n1 >= 0 && n2 >= 0)
                t->AddBond(n1, n2, b.Idx());
        }
    };
    // Both lists go through the same adding method, which sorts each term by hydrogen again. The
    // atoms must all be in place by now.
    keep_bonds(bondsh_);
    keep_bonds(bonds_);
    auto keep_angles = [&](const std::vector<AngleType>& in) {
        for (const AngleType& a : in) {
            const int n1 = map[static_cast<std::size_t>(a.A1())],
                      n2 = map[static_cast<std::size_t>(a.A2())],
                      n3 = map[static_cast<std::size_t>(a.A3())];
            if (n1 >= 0 && n2 >= 0 && n3 >= 0)
                t->AddAngle(n1, n2, n3, a.Idx());
        }
    };
    keep_angles(anglesh_);
    keep_angles(angles_);
    auto keep_dihedrals = [&](const std::vector<DihedralType>& in) {
        for (const DihedralType& d : in) {
            const int n[4] = {
                map[static_cast<std::size_t>(d.A1())], map[static_cast<std::size_t>(d.A2())],
                map[static_cast<std::size_t>(d.A3())], map[static_cast<std::size_t>(d.A4())]};
            if (n[0] >= 0 && n[1] >= 0 && n[2] >= 0 && n[3] >= 0)
                t->AddDihedral(DihedralType(n[0], n[1], n[2], n[3], d.Type(), d.Idx()));
        }
    };
    keep_dihedrals(dihedralsh_);
    keep_dihedrals(dihedrals_);

    // Molecules: each old molecule's selected atoms stay together when they form one range in
    // the new numbering; otherwise the new bonds decide.
    std::vector<int> counts;
    std::vector<bool> solvent;
    // Without molecules to follow, the bonds decide.
    bool ranges = !molecules_.empty();
    int expected = 0;
    for (std::size_t m = 0; m < molecules_.size() && ranges; ++m) {
        int n = 0;
        for (const Segment& s : molecules_[m].MolUnit().Segments())
            for (int i = s.Begin(); i < s.End(); ++i) {
                const int ni = map[static_cast<std::size_t>(i)];
                if (ni < 0)
                    continue;
                // Walking the old molecules in order, the kept atoms must get the new indices 0,
                // 1, 2 and so on. With molecules of atoms 0-2 and 3-5 and mask 1, 2, 4 they do,
                // and the sizes are 2 and 1.
                ranges = ranges && ni == expected;
                ++expected;
                ++n;
            }
        // Molecules left empty are skipped, as a size of 0 would be refused. Sizes and solvent
        // marks are added together, so one index fits both.
        if (n > 0) {
            counts.push_back(n);
            solvent.push_back(molecules_[m].IsSolvent());
        }
    }
    // The count test also rules out kept atoms that belong to no old molecule, for which the sizes
    // would not add up.
    if (ranges && expected == t->Natom()) {
        t->DetermineMolecules(counts);
        // Marked one by one because solvent molecules need not be the last ones, as first_solvent
        // would assume.
        for (std::size_t m = 0; m < solvent.size(); ++m)
            if (solvent[m])
                t->molecules_[m].SetSolvent();
    } else {
        t->DetermineMolecules();
    }
    // Reference coordinates are carried over only if they cover every atom, since the mask picks
    // them by old index.
    if (refCoords_.Natom() == Natom())
        t->refCoords_ = Frame(refCoords_, mask);
    return t;
}

// One line of text such as "'name', 22 atoms, 3 res, 1 mol, box: None". A null heading is left
// out, the file's base name stands in for an empty topology name, and solvent appears only when
// there is some.
std::string Topology::Brief(const char* heading) const {
    std::string s;
    if (heading != nullptr)
        s = std::string(heading) + " ";
    s += "'" + (parmName_.empty() ? fileName_.Base() : parmName_) + "', " +
         std::to_string(Natom()) + " atoms, " + std::to_string(Nres()) + " res, " +
         std::to_string(Nmol()) + " mol";
    if (Nsolvent() > 0)
        s += ", " + std::to_string(Nsolvent()) + " solvent";
    s += std::string(", box: ") + (box_.HasBox() ? box_.CellShapeName() : "None");
    return s;
}

double Topology::TotalMass() const {
    double m = 0.0;
    for (const Atom& a : atoms_)
        m += a.Mass();
    return m;
}

double Topology::TotalCharge() const {
    double q = 0.0;
    for (const Atom& a : atoms_)
        q += a.Charge();
    return q;
}

} // namespace lorimax
