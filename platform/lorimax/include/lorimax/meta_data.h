// Description of a data set (name, aspect, index, scalar kind), a data axis, and the text
// format of written values.
#pragma once

#include "lorimax/export.h"

#include <string>

namespace lorimax {

class LORIMAX_EXPORT MetaData {
public:
    enum scalarType {
        ALPHA = 0,
        BETA,
        GAMMA,
        DELTA,
        EPSILON,
        ZETA,
        NU1 = 7,
        NU2,
        H1P = 11,
        C2P,
        CHIN,
        PHI,
        PSI,
        CHIP,
        OMEGA,
        PUCKER = 22,
        NOE,
        DIST,
        COVAR,
        MWCOVAR,
        CORREL,
        DISTCOVAR,
        IDEA,
        IREDMAT,
        DIHCOVAR,
        IREDVEC,
        UNDEFINED
    };

    MetaData() = default;
    explicit MetaData(const std::string& name) : name_(name) {}
    MetaData(const std::string& name, const std::string& aspect, int idx)
        : name_(name), aspect_(aspect), idx_(idx) {}

    const std::string& Name() const { return name_; }
    const std::string& Aspect() const { return aspect_; }
    int Idx() const { return idx_; }
    scalarType ScalarType() const { return scalarType_; }
    // What kind of quantity the values are (distance, angle, torsion, ...); UNKNOWN_MODE by
    // default.
    enum scalarMode { UNKNOWN_MODE = 7 };
    int ScalarMode() const { return scalarMode_; }
    void SetScalarMode(int m) { scalarMode_ = m; }
    void SetName(const std::string& n) { name_ = n; }
    void SetAspect(const std::string& a) { aspect_ = a; }
    void SetIdx(int i) { idx_ = i; }
    void SetScalarType(scalarType t) { scalarType_ = t; }
    // The legend set for the set; empty when none was.
    const std::string& Legend() const { return legend_; }
    void SetLegend(const std::string& l) { legend_ = l; }
    // name, then "[aspect]" when there is one, then ":idx" when idx is 0 or more.
    std::string PrintName() const;

private:
    std::string name_;
    std::string aspect_;
    int idx_ = -1;
    int scalarMode_ = UNKNOWN_MODE;
    scalarType scalarType_ = UNDEFINED;
    std::string legend_;
};

// Axis of a data set: label, first value and step.
class LORIMAX_EXPORT Dimension {
public:
    Dimension() = default;
    Dimension(double min, double step, const std::string& label)
        : min_(min), step_(step), label_(label) {}
    double Min() const { return min_; }
    double Step() const { return step_; }
    const std::string& Label() const { return label_; }
    double Coord(long i) const { return min_ + static_cast<double>(i) * step_; }

private:
    double min_ = 1.0;
    double step_ = 1.0;
    std::string label_;
};

// printf-style format of one written value.
class LORIMAX_EXPORT TextFormat {
public:
    enum FmtType { DOUBLE = 0, SCIENTIFIC, GDOUBLE, INTEGER, STRING };

    TextFormat() = default;
    // Type, width, precision and values per element (negative numbers read as 0).
    TextFormat(FmtType type, int width, int precision, int elements = 1);
    // Rebuilds the format text from type, width and precision (fmt()).
    void SetFormatString() { fmtstr_ = fmt(); }
    const std::string& Fmt() const { return fmtstr_; }
    int Nelements() const { return nelements_; }
    // Return 0, or 1 with one error line for a negative width or precision (format unchanged).
    int SetFormat(FmtType type, int width, int precision);
    FmtType Type() const { return type_; }
    int Width() const { return width_; }
    int Precision() const { return precision_; }
    // "%8.3f", "%12.4e", "%g", "%8i", "%s": precision only for the real kinds, width when above 0.
    std::string fmt() const;

private:
    std::string fmtstr_ = "%8.3f";
    FmtType type_ = DOUBLE;
    int width_ = 8;
    int precision_ = 3;
    int nelements_ = 1;
};

} // namespace lorimax
