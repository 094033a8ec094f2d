// Periodic box: three lengths (Angstrom) and three angles (degrees), its shape, and the matrices
// of the cell vectors and of the reciprocal vectors.
#pragma once

#include "lorimax/export.h"
#include "lorimax/live_tag.h"
#include "lorimax/matrix_3x3.h"

namespace lorimax {

class LORIMAX_EXPORT Box {
public:
    enum CellShapeType {
        NO_SHAPE = 0,
        CUBIC,
        TETRAGONAL,
        ORTHORHOMBIC,
        MONOCLINIC,
        TRICLINIC,
        HEXAGONAL,
        RHOMBOHEDRAL,
        OCTAHEDRAL,
        RHOMBIC_DODECAHEDRON
    };
    enum ParamType { X = 0, Y, Z, ALPHA, BETA, GAMMA };

    // No box.
    Box();
    // From a, b, c, alpha, beta, gamma. A first length that is not above 0 (or NaN) means no
    // box and is accepted. Return 0, or 1 with one error line for any other length not above 0,
    // a value that is not finite, or angles that close no cell; the box is then unchanged.
    int SetupFromXyzAbg(double a, double b, double c, double alpha, double beta, double gamma);
    int SetupFromXyzAbg(const double* xyzabg);
    void SetNoBox();

    bool HasBox() const { return shape_ != NO_SHAPE; }
    CellShapeType CellShape() const { return shape_; }
    // Name of the shape, as the shape enumeration spells it.
    const char* CellShapeName() const;
    double Param(ParamType p) const { return box_[p]; }
    double operator[](int i) const { return box_[i]; }
    const double* XyzPtr() const { return box_; }
    // Rows: cell vectors a (along x), b (in the xy plane), c. Zero without a box.
    const Matrix_3x3& UnitCell() const { return ucell_; }
    // Rows: reciprocal vectors (b x c, c x a, a x b) / volume, so fractional = FracCell * r.
    const Matrix_3x3& FracCell() const { return frac_; }
    double CellVolume() const { return volume_; }

private:
    double box_[6];
    CellShapeType shape_;
    Matrix_3x3 ucell_;
    Matrix_3x3 frac_;
    double volume_;
    Live_tag<Live_kind::boxes> live_;
};

} // namespace lorimax
