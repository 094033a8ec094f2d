// Force-field parameter records: plain values, the index records naming a bonded term's atoms
// and its parameter position, the parameter records holding a term's constants.
#pragma once

#include "lorimax/export.h"

namespace lorimax {

class BondType {
public:
    BondType() = default;
    BondType(int a1, int a2, int idx) : a1_(a1), a2_(a2), idx_(idx) {}
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int Idx() const { return idx_; }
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

class DihedralType {
public:
    // NORMAL; IMPROPER; END (1-4 pair left out); BOTH (end and improper).
    enum Dtype { NORMAL = 0, IMPROPER, END, BOTH };
    DihedralType() = default;
    int A1() const { return a1_; }
    int A2() const { return a2_; }
    int A3() const { return a3_; }
    int A4() const { return a4_; }
    int Idx() const { return idx_; }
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
    DihedralParmType(double pk, double pn, double phase, double scee, double scnb)
        : pk_(pk), pn_(pn), phase_(phase), scee_(scee), scnb_(scnb) {}
    double& Pk() { return pk_; }
    double Pk() const { return pk_; }
    double Pn() const { return pn_; }
    double Phase() const { return phase_; }
    double SCEE() const { return scee_; }
    double SCNB() const { return scnb_; }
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

// Declared for the bindings that name them; they carry nothing yet.
class NonbondParmType {};
class NonbondType {};
class HB_ParmType {};
class LES_ParmType {};
class CapParmType {};
class TrelbaParmType {};
class CmapType {};
class CmapGridType {};

} // namespace lorimax
