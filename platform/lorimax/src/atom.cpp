/*
 * Holds one atom's properties and its bond partners, and works out elements from names or atomic
 * numbers. The element enumerator is the shared index into the atomic number and symbol tables, so
 * the enum and both tables must keep the same order and length. The naming constructor derives the
 * element through ElementFromName, while SetElementFromAtomicNumber can replace it later.
 * Constructors and the destructor keep a running count of live atoms.
 */
#include "lorimax/atom.h"

#include "live_counts.h"
#include "messages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace lorimax {

// Indexed by element, not sorted by atomic number: entry 2 is boron with 5. The first entry and
// the last two hold 0 because they have no atomic number.
const int Atom::AtomicElementNum_[Atom::element_count] = {
    0,  1,  5,  6,  7,  8,  9,  15, 16, 17, 35, 26, 20, 53, 12, 29, 3,  19, 37, 55,
    30, 11, 13, 18, 33, 47, 79, 85, 4,  56, 83, 24, 27, 48, 87, 31, 32, 2,  72, 80,
    49, 77, 36, 25, 42, 10, 28, 41, 76, 46, 78, 82, 84, 44, 45, 75, 86, 88, 14, 21,
    34, 38, 50, 51, 22, 43, 52, 73, 81, 23, 74, 54, 40, 39, 71, 0,  0};

namespace {
// Symbols by element number, capitalised as written.
const char* const symbols[Atom::element_count] = {
    "",   "H",  "B",  "C",  "N",  "O",  "F",  "P",  "S",  "Cl", "Br", "Fe", "Ca", "I",  "Mg", "Cu",
    "Li", "K",  "Rb", "Cs", "Zn", "Na", "Al", "Ar", "As", "Ag", "Au", "At", "Be", "Ba", "Bi", "Cr",
    "Co", "Cd", "Fr", "Ga", "Ge", "He", "Hf", "Hg", "In", "Ir", "Kr", "Mn", "Mo", "Ne", "Ni", "Nb",
    "Os", "Pd", "Pt", "Pb", "Po", "Ru", "Rh", "Re", "Rn", "Ra", "Si", "Sc", "Se", "Sr", "Sn", "Sb",
    "Ti", "Tc", "Te", "Ta", "Tl", "V",  "W",  "Xe", "Zr", "Y",  "Lu", "",   ""};

// Case is ignored, and a second of 0 asks for a one-letter symbol, so 'C' with 0 finds "C" and not
// "Cl". Testing s[0] first also keeps s[1] from being read on the empty symbols.
Atom::AtomicElementType by_symbol(char first, char second) {
    for (int e = 1; e < Atom::element_count; ++e) {
        const char* s = symbols[e];
        if (s[0] == std::toupper(static_cast<unsigned char>(first)) &&
            ((second == 0 && s[1] == 0) ||
             (second != 0 && s[1] == std::tolower(static_cast<unsigned char>(second)))))
            return static_cast<Atom::AtomicElementType>(e);
    }
    return Atom::UNKNOWN_ELEMENT;
}

// Ion names written in capitals that mean the element rather than a one-letter element's atom.
const char* const capital_ions[] = {"CL", "BR", "NA", "MG", "ZN", "FE", "LI", "CS", "RB"};
} // namespace

Atom::Atom() {
    ++live::atoms;
}

Atom::Atom(const NameType& name, double charge, double mass, const NameType& type)
    : charge_(charge), mass_(mass), name_(name), type_(type), element_(ElementFromName(name)) {
    ++live::atoms;
}

// Written out because the copy must be counted too, or the destructor would take off more than was
// added. A new field has to be added to this list to be copied.
Atom::Atom(const Atom& o)
    : charge_(o.charge_), mass_(o.mass_), gb_radius_(o.gb_radius_), name_(o.name_), type_(o.type_),
      element_(o.element_), resnum_(o.resnum_), molnum_(o.molnum_), bonds_(o.bonds_),
      type_index_(o.type_index_) {
    ++live::atoms;
}

Atom::~Atom() {
    --live::atoms;
}

// Keeps bonds_ ascending without duplicates, which the binary search in IsBondedTo relies on. With
// 2 and 5 stored, adding 4 gives 2, 4, 5, and adding 5 again changes nothing.
void Atom::AddBondToIdx(int i) {
    const auto at = std::lower_bound(bonds_.begin(), bonds_.end(), i);
    if (at == bonds_.end() || *at != i)
        bonds_.insert(at, i);
}

bool Atom::IsBondedTo(int i) const {
    return std::binary_search(bonds_.begin(), bonds_.end(), i);
}

// An unknown number is refused before element_ is touched, so the atom keeps its former element.
int Atom::SetElementFromAtomicNumber(int z) {
    const AtomicElementType e = ElementFromAtomicNumber(z);
    if (e == UNKNOWN_ELEMENT)
        return refuse("Error: Atom: atomic number " + std::to_string(z) + " has no element.");
    element_ = e;
    return 0;
}

Atom::AtomicElementType Atom::ElementFromAtomicNumber(int z) {
    // Without this test, 0 would match the zero entries at the end of the table.
    if (z <= 0)
        return UNKNOWN_ELEMENT;
    for (int e = 1; e < element_count; ++e)
        if (AtomicElementNum_[e] == z)
            return static_cast<AtomicElementType>(e);
    return UNKNOWN_ELEMENT;
}

// Leading digits are skipped, so "1HB2" is read from the H and gives hydrogen. Case then decides:
// "Ca" is calcium, while "CA" gives carbon because it is not among capital_ions. A name with no
// letter after its digits is unknown.
Atom::AtomicElementType Atom::ElementFromName(const NameType& name) {
    const std::string n = name.Truncated();
    std::size_t i = 0;
    while (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i])))
        ++i;
    if (i >= n.size() || !std::isalpha(static_cast<unsigned char>(n[i])))
        return UNKNOWN_ELEMENT;
    const char first = n[i];
    const char second = i + 1 < n.size() ? n[i + 1] : 0;
    // Only a lower-case second letter suggests a two-letter symbol. If no such symbol exists, the
    // name falls through to the one-letter lookup.
    if (second != 0 && std::islower(static_cast<unsigned char>(second))) {
        const AtomicElementType two = by_symbol(first, second);
        if (two != UNKNOWN_ELEMENT)
            return two;
    }
    const std::string rest = n.substr(i);
    // Matches the whole remaining name, with one optional sign: "CL" and "CL-" are chlorine, but
    // "CLA" goes on to carbon.
    for (const char* ion : capital_ions)
        if (rest == ion || (rest.size() > 2 && rest.compare(0, 2, ion) == 0 &&
                            (rest == std::string(ion) + "+" || rest == std::string(ion) + "-")))
            return by_symbol(ion[0], ion[1]);
    return by_symbol(first, 0);
}

// Lengths are in angstroms. The order of the arguments does not matter, and a pair not in the
// table gets 1.6.
double Atom::GetBondLength(AtomicElementType e1, AtomicElementType e2) {
    struct Pair {
        AtomicElementType a, b;
        double length;
    };
    static const Pair table[] = {
        {HYDROGEN, HYDROGEN, 0.74}, {HYDROGEN, CARBON, 1.09},   {HYDROGEN, NITROGEN, 1.01},
        {HYDROGEN, OXYGEN, 0.96},   {HYDROGEN, SULFUR, 1.34},   {HYDROGEN, PHOSPHORUS, 1.44},
        {CARBON, CARBON, 1.54},     {CARBON, NITROGEN, 1.47},   {CARBON, OXYGEN, 1.43},
        {CARBON, SULFUR, 1.82},     {CARBON, PHOSPHORUS, 1.84}, {CARBON, FLUORINE, 1.35},
        {CARBON, CHLORINE, 1.77},   {CARBON, BROMINE, 1.94},    {CARBON, IODINE, 2.14},
        {NITROGEN, NITROGEN, 1.45}, {NITROGEN, OXYGEN, 1.40},   {OXYGEN, OXYGEN, 1.48},
        {OXYGEN, PHOSPHORUS, 1.60}, {OXYGEN, SULFUR, 1.48},     {SULFUR, SULFUR, 2.05},
    };
    if (e2 < e1)
        std::swap(e1, e2);
    for (const auto& p : table) {
        AtomicElementType a = p.a, b = p.b;
        // Sorts each row the way the arguments were sorted, so a row may name its elements in
        // either order whatever the enum's order is.
        if (b < a)
            std::swap(a, b);
        if (a == e1 && b == e2)
            return p.length;
    }
    return 1.6;
}

} // namespace lorimax
