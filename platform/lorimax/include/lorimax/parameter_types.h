// Force-field parameter records: plain values, the index records naming a bonded term's atoms
// and its parameter position, the parameter records holding a term's constants.
#pragma once

#include "lorimax/export.h"

#include <string>
#include <utility>
#include <vector>

namespace lorimax {

// Holds plain numbers without checking them: neither the atoms nor the parameter position is
// compared with any table here, so whoever builds the record keeps them in range. A default record
// reads as atoms 0 and 0 with position 0, which cannot be told from one filled with those numbers.
class BondType {
public:
    BondType() = default;
    BondType(int a1, int a2, int idx) : a1_(a1), a2_(a2), idx_(idx) {}
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int Idx() const { return idx_; }
    // Points the bond at another parameter entry while its atoms stay fixed, for instance when the
    // parameter table is renumbered.
    void SetIdx(int i) { idx_ = i; }

private:
    int a1_ = 0, a2_ = 0, idx_ = 0;
};

class AngleType {
public:
    AngleType() = default;
    AngleType(int a1, int a2, int a3, int idx) : a1_(a1), a2_(a2), a3_(a3), idx_(idx) {}
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int A3() const { return a3_; }
    int Idx() const { return idx_; }

private:
    int a1_ = 0, a2_ = 0, a3_ = 0, idx_ = 0;
};

// Keeps the kind as two independent flags instead of the enum value; the constructor splits it and
// Type() joins it again.
class DihedralType {
public:
    // NORMAL; IMPROPER; END (1-4 pair left out); BOTH (end and improper).
    enum Dtype { NORMAL = 0, IMPROPER, END, BOTH };
    DihedralType() = default;
    // END and BOTH set skip14_, IMPROPER and BOTH set improper_. NORMAL leaves both false.
    DihedralType(int a1, int a2, int a3, int a4, Dtype t, int idx)
        : a1_(a1), a2_(a2), a3_(a3), a4_(a4), idx_(idx), skip14_(t == END || t == BOTH),
          improper_(t == IMPROPER || t == BOTH) {}
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int A3() const { return a3_; }
    int A4() const { return a4_; }
    int Idx() const { return idx_; }
    // Inverse of the split in the constructor, so the kind passed in comes back unchanged: BOTH
    // gives true and true, which reads as BOTH; END gives true and false, which reads as END.
    Dtype Type() const {
        return skip14_ ? (improper_ ? BOTH : END) : (improper_ ? IMPROPER : NORMAL);
    }

private:
    int a1_ = 0, a2_ = 0, a3_ = 0, a4_ = 0, idx_ = 0;
    bool skip14_ = false;
    bool improper_ = false;
};

class BondParmType {
public:
    BondParmType() = default;
    BondParmType(double rk, double req) : rk_(rk), req_(req) {}
    double Rk() const { return rk_; }
    double Req() const { return req_; }

private:
    double rk_ = 0.0, req_ = 0.0;
};

class AngleParmType {
public:
    AngleParmType() = default;
    AngleParmType(double tk, double teq) : tk_(tk), teq_(teq) {}
    double Tk() const { return tk_; }
    double Teq() const { return teq_; }

private:
    double tk_ = 0.0, teq_ = 0.0;
};

class DihedralParmType {
public:
    DihedralParmType() = default;
    // Force constant and phase; periodicity and both 1-4 scale factors 0.
    DihedralParmType(double pk, double phase) : pk_(pk), phase_(phase) {}
    // The second argument is the periodicity here but the phase in the two-value constructor:
    // (2.0, 3.0) stores phase 3.0 and periodicity 0, while (2.0, 3.0, 0.0, 1.0, 1.0) stores
    // periodicity 3.0 and phase 0.
    DihedralParmType(double pk, double pn, double phase, double scee, double scnb)
        : pk_(pk), pn_(pn), phase_(phase), scee_(scee), scnb_(scnb) {}
    // Gives write access to the stored constant, so an assignment through it changes this record.
    // The reference lasts no longer than the record: growth of a vector holding it can leave the
    // reference dangling.
    double& Pk() { return pk_; }
    double Pk() const { return pk_; }
    double Pn() const { return pn_; }
    double Phase() const { return phase_; }
    double SCEE() const { return scee_; }
    double SCNB() const { return scnb_; }
    // The 1-4 factors can be filled in after construction, as the two-value constructor leaves
    // both at 0.
    void SetSCEE(double s) { scee_ = s; }
    void SetSCNB(double s) { scnb_ = s; }

private:
    double pk_ = 0.0, pn_ = 0.0, phase_ = 0.0, scee_ = 0.0, scnb_ = 0.0;
};

class LES_AtomType {
public:
    LES_AtomType() = default;
    LES_AtomType(int type, int copy, int id) : type_(type), copy_(copy), id_(id) {}
    int Type() const { return type_; }
    int Copy() const { return copy_; }
    int ID() const { return id_; }

private:
    int type_ = 0, copy_ = 0, id_ = 0;
};

// Lennard-Jones A and B coefficients of one type pair.
class NonbondType {
public:
    NonbondType() = default;
    NonbondType(double a, double b) : a_(a), b_(b) {}
    double A() const { return a_; }
    double B() const { return b_; }

private:
    double a_ = 0.0, b_ = 0.0;
};

// 10-12 hydrogen-bond coefficients of one type pair.
class HB_ParmType {
public:
    HB_ParmType() = default;
    HB_ParmType(double asol, double bsol, double hbcut) : asol_(asol), bsol_(bsol), hbcut_(hbcut) {}
    double Asol() const { return asol_; }
    double Bsol() const { return bsol_; }
    double HBcut() const { return hbcut_; }

private:
    double asol_ = 0.0, bsol_ = 0.0, hbcut_ = 0.0;
};

// Non-bonded parameters: the type count, the pair index (ntypes * ntypes entries, positive into
// the Lennard-Jones table, negative into the hydrogen-bond table, both 1-based), the two tables and
// the 12-6-4 C coefficients.
class NonbondParmType {
public:
    NonbondParmType() = default;
    int Ntypes() const { return ntypes_; }
    const std::vector<int>& NBindex() const { return nbindex_; }
    const std::vector<NonbondType>& NBarray() const { return nbarray_; }
    const std::vector<HB_ParmType>& HBarray() const { return hbarray_; }
    const std::vector<double>& LJC_Array() const { return ccoef_; }
    // Looks at the type count alone; filling the tables without SetNtypes still reads as no
    // parameters.
    bool HasNonbond() const { return ntypes_ > 0; }
    // Count and index are replaced together because the index length depends on the count. The
    // length is not checked, so the caller passes n * n entries. With n = 2 there are 4; an entry
    // of 3 means NBarray()[2], and an entry of -1 means HBarray()[0].
    void SetNtypes(int n, std::vector<int> index) {
        ntypes_ = n;
        nbindex_ = std::move(index);
    }
    // Replaces the whole table and leaves the pair index alone, so the positive index entries must
    // fit the new length.
    void SetNBarray(std::vector<NonbondType> a) { nbarray_ = std::move(a); }
    void SetHBarray(std::vector<HB_ParmType> a) { hbarray_ = std::move(a); }
    void SetLJC(std::vector<double> c) { ccoef_ = std::move(c); }

private:
    int ntypes_ = 0;
    std::vector<int> nbindex_;
    std::vector<NonbondType> nbarray_;
    std::vector<HB_ParmType> hbarray_;
    std::vector<double> ccoef_;
};

// Solvent cap: first capped atom, cap radius and centre (plain values only).
class CapParmType {
public:
    CapParmType() = default;
    // The radius alone decides: a zero, negative or NaN radius reads as no cap, whatever the atom
    // and centre hold.
    bool HasWaterCap() const { return cutcap_ > 0.0; }
    int NatCap() const { return natcap_; }
    double CutCap() const { return cutcap_; }
    double xCap() const { return xcap_; }
    double yCap() const { return ycap_; }
    double zCap() const { return zcap_; }
    void SetCap(int natcap, double cut, double x, double y, double z) {
        natcap_ = natcap;
        cutcap_ = cut;
        xcap_ = x;
        ycap_ = y;
        zcap_ = z;
    }

private:
    int natcap_ = 0;
    double cutcap_ = 0.0, xcap_ = 0.0, ycap_ = 0.0, zcap_ = 0.0;
};

// Locally-enhanced-sampling parameters: copy count, one record per atom, type-pair factors.
class LES_ParmType {
public:
    LES_ParmType() = default;
    LES_ParmType(long ncopies, std::vector<LES_AtomType> atoms, std::vector<double> fac)
        : ncopies_(ncopies), array_(std::move(atoms)), fac_(std::move(fac)) {}
    long Ncopies() const { return ncopies_; }
    const std::vector<LES_AtomType>& Array() const { return array_; }
    const std::vector<double>& FAC() const { return fac_; }
    // Depends on the per-atom records, not on the copy count.
    bool HasLES() const { return !array_.empty(); }

private:
    long ncopies_ = 0;
    std::vector<LES_AtomType> array_;
    std::vector<double> fac_;
};

// Bond-polarisation (TRELBA) terms: atom-type names, bonds, torsions and their parameters.
class TrelbaParmType {
public:
    TrelbaParmType() = default;
    // Tested on the type names alone; the other term lists are not consulted.
    bool HasTrelba() const { return !types_.empty(); }
    const std::vector<std::string>& Types() const { return types_; }

private:
    std::vector<std::string> types_;
    std::vector<BondType> bonds_;
    std::vector<BondParmType> bondparm_;
    std::vector<DihedralType> torsions_;
    std::vector<DihedralParmType> torsionparm_;
    std::vector<NonbondType> nonbond_;
};

// One correction-map term: five atoms and its grid (1-based).
class CmapType {
public:
    CmapType() = default;
    // The grid number counts from 1, so idx 1 means the first grid and the default 0 names none.
    CmapType(int a1, int a2, int a3, int a4, int a5, int idx)
        : a1_(a1), a2_(a2), a3_(a3), a4_(a4), a5_(a5), idx_(idx) {}
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int A3() const { return a3_; }
    int A4() const { return a4_; }
    int A5() const { return a5_; }
    int Idx() const { return idx_; }

private:
    int a1_ = 0, a2_ = 0, a3_ = 0, a4_ = 0, a5_ = 0, idx_ = 0;
};

// A correction-map grid: its resolution and resolution * resolution values.
class CmapGridType {
public:
    CmapGridType() = default;
    // The grid is taken over by move and its length is not compared with the resolution; the
    // caller supplies matching values, such as 16 for a resolution of 4.
    CmapGridType(int resolution, std::vector<double> grid)
        : resolution_(resolution), grid_(std::move(grid)) {}
    int Resolution() const { return resolution_; }
    const std::vector<double>& Grid() const { return grid_; }

private:
    int resolution_ = 0;
    std::vector<double> grid_;
};

} // namespace lorimax
