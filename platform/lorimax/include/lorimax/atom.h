// Atom record: name, type, charge, mass, GB radius, element, residue and molecule numbers and
// the indices of its bonded atoms.
#pragma once

#include "lorimax/export.h"
#include "lorimax/name_type.h"

#include <vector>

namespace lorimax {

class LORIMAX_EXPORT Atom {
public:
    // The library's own element numbering (not atomic numbers); 75 is unused.
    enum AtomicElementType {
        UNKNOWN_ELEMENT = 0,
        HYDROGEN,
        BORON,
        CARBON,
        NITROGEN,
        OXYGEN,
        FLUORINE,
        PHOSPHORUS,
        SULFUR,
        CHLORINE,
        BROMINE,
        IRON,
        CALCIUM,
        IODINE,
        MAGNESIUM,
        COPPER,
        LITHIUM,
        POTASSIUM,
        RUBIDIUM,
        CESIUM,
        ZINC,
        SODIUM,
        ALUMINUM,
        ARGON,
        ARSENIC,
        SILVER,
        GOLD,
        ASTATINE,
        BERYLLIUM,
        BARIUM,
        BISMUTH,
        CHROMIUM,
        COBALT,
        CADMIUM,
        FRANCIUM,
        GALLIUM,
        GERMANIUM,
        HELIUM,
        HAFNIUM,
        MERCURY,
        INDIUM,
        IRIDIUM,
        KRYPTON,
        MANGANESE,
        MOLYBDENUM,
        NEON,
        NICKEL,
        NIOBIUM,
        OSMIUM,
        PALLADIUM,
        PLATINUM,
        LEAD,
        POLONIUM,
        RUTHENIUM,
        RHODIUM,
        RHENIUM,
        RADON,
        RADIUM,
        SILICON,
        SCANDIUM,
        SELENIUM,
        STRONTIUM,
        TIN,
        ANTIMONY,
        TITANIUM,
        TECHNETIUM,
        TELLURIUM,
        TANTALUM,
        THALLIUM,
        VANADIUM,
        TUNGSTEN,
        XENON,
        ZIRCONIUM,
        YTTRIUM,
        LUTETIUM,
        EXTRAPT = 76
    };
    static constexpr int element_count = 77;
    // Atomic number by element number; 0 for UNKNOWN_ELEMENT, 75 and EXTRAPT.
    static const int AtomicElementNum_[element_count];

    // Unnamed, uncharged, massless, unknown element, no residue or molecule (-1), no bonds.
    Atom();
    // The element follows from the name (see ElementFromName).
    Atom(const NameType& name, double charge, double mass, const NameType& type);
    Atom(const Atom&);
    Atom& operator=(const Atom&) = default;
    virtual ~Atom();

    double Charge() const { return charge_; }
    void SetCharge(double q) { charge_ = q; }
    double Mass() const { return mass_; }
    double GBRadius() const { return gb_radius_; }
    void SetGBradius(double r) { gb_radius_ = r; }
    const char* c_str() const { return *name_; }
    const NameType& Name() const { return name_; }
    const NameType& Type() const { return type_; }
    AtomicElementType Element() const { return element_; }
    int AtomicNumber() const { return AtomicElementNum_[element_]; }
    int ResNum() const { return resnum_; }
    void SetResNum(int r) { resnum_ = r; }
    int MolNum() const { return molnum_; }
    // Lennard-Jones type (0-based into the non-bonded pair index), -1 when the file gave none.
    int TypeIndex() const { return type_index_; }
    void SetTypeIndex(int t) { type_index_ = t; }
    void SetMol(int m) { molnum_ = m; }
    int Nbonds() const { return static_cast<int>(bonds_.size()); }
    std::vector<int>::const_iterator bondbegin() const { return bonds_.begin(); }
    std::vector<int>::const_iterator bondend() const { return bonds_.end(); }

    // Adds a bond to atom index i once; bonds stay in ascending order.
    void AddBondToIdx(int i);
    bool IsBondedTo(int i) const;
    void ClearBonds() { bonds_.clear(); }
    // Return 0, or 1 with one error line for an atomic number without element (atom unchanged).
    int SetElementFromAtomicNumber(int z);

    // Element of an atom name: leading digits skipped; a two-letter symbol when the name's
    // second letter is lower case ("Cl", "Na") or the name is "CL", "BR" or a lone two-letter
    // ion name; else the symbol of its first letter; else UNKNOWN_ELEMENT.
    static AtomicElementType ElementFromName(const NameType& name);
    // Element of an atomic number; UNKNOWN_ELEMENT for a number the numbering does not hold.
    static AtomicElementType ElementFromAtomicNumber(int z);
    // Typical bond length in Angstrom, the same for either order; 1.6 for pairs not tabulated.
    static double GetBondLength(AtomicElementType e1, AtomicElementType e2);

private:
    double charge_ = 0.0;
    double mass_ = 0.0;
    double gb_radius_ = 0.0;
    NameType name_;
    NameType type_;
    AtomicElementType element_ = UNKNOWN_ELEMENT;
    int resnum_ = -1;
    int molnum_ = -1;
    std::vector<int> bonds_;
    int type_index_ = -1;
};

} // namespace lorimax
