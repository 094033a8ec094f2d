/*
 * Turns three box lengths and three angles in degrees into a unit cell matrix, its inverse, a
 * volume and a named shape. Input is checked in full before any member is written, so a refused
 * box leaves the previous one in place. The shape comes from classify, which compares with
 * tolerances because lengths and angles read from files are rounded.
 */
#include "lorimax/box.h"

#include "lib/cell_checks.h"
#include "messages.h"

#include <algorithm>
#include <cmath>

namespace lorimax {

namespace {
constexpr double angle_tol = 1e-3; // degrees; files round the octahedron angle
constexpr double octahedron_angle = 109.4712206344907;

// The tolerance is relative for lengths above 1 and absolute below: 1e-4 at 100, 1e-6 at 0.5.
bool same(double x, double y) {
    return std::fabs(x - y) <= 1e-6 * std::max(std::fabs(x), 1.0);
}
bool near_angle(double x, double ref) {
    return std::fabs(x - ref) <= angle_tol;
}

// Takes lengths in b[0] to b[2] and angles in b[3] to b[5]. Special shapes are tested before the
// general ones they also satisfy, so the order of the tests matters.
Box::CellShapeType classify(const double* b) {
    const bool equal3 = same(b[0], b[1]) && same(b[1], b[2]);
    const bool equal2 = same(b[0], b[1]) || same(b[1], b[2]) || same(b[0], b[2]);
    int right = 0;
    for (int i = 3; i < 6; ++i)
        right += near_angle(b[i], 90.0);
    if (right == 3)
        return equal3 ? Box::CUBIC : equal2 ? Box::TETRAGONAL : Box::ORTHORHOMBIC;
    // Must precede the rhombohedral test, which three equal sides and three equal angles would
    // pass too.
    if (equal3 && near_angle(b[3], octahedron_angle) && near_angle(b[4], octahedron_angle) &&
        near_angle(b[5], octahedron_angle))
        return Box::OCTAHEDRAL;
    // Angles 60, 90, 60 in any order, with equal sides, make the dodecahedron.
    if (equal3 && right == 1) {
        int sixty = 0;
        for (int i = 3; i < 6; ++i)
            sixty += near_angle(b[i], 60.0);
        if (sixty == 2)
            return Box::RHOMBIC_DODECAHEDRON;
    }
    // Has two right angles, so it must come before the monoclinic test. Angles 90, 90, 120 with a
    // and b unequal end up monoclinic.
    if (near_angle(b[3], 90.0) && near_angle(b[4], 90.0) && near_angle(b[5], 120.0) &&
        same(b[0], b[1]))
        return Box::HEXAGONAL;
    if (equal3 && same(b[3], b[4]) && same(b[4], b[5]))
        return Box::RHOMBOHEDRAL;
    if (right == 2)
        return Box::MONOCLINIC;
    return Box::TRICLINIC;
}
} // namespace

Box::Box() : box_{}, shape_(NO_SHAPE), volume_(0.0) {}

void Box::SetNoBox() {
    *this = Box();
}

// p must point to six values: the lengths a, b, c, then alpha, beta, gamma.
int Box::SetupFromXyzAbg(const double* p) {
    return SetupFromXyzAbg(p[0], p[1], p[2], p[3], p[4], p[5]);
}

int Box::SetupFromXyzAbg(double a, double b, double c, double alpha, double beta, double gamma) {
    // A first length of zero or less means no box: the state is cleared and the call succeeds,
    // whatever the other values are.
    if (!(a > 0.0)) {
        SetNoBox();
        return 0;
    }
    const double in[6] = {a, b, c, alpha, beta, gamma};
    for (double v : in)
        if (!std::isfinite(v))
            return refuse("Error: Box: a box length or angle is not finite.");
    if (!(b > 0.0) || !(c > 0.0))
        return refuse("Error: Box: a box length is not above 0.");
    for (int i = 3; i < 6; ++i)
        if (!(in[i] > 0.0 && in[i] < 180.0))
            return refuse("Error: Box: box angles must lie between 0 and 180 degrees.");
    // The engine's cell rule: the boxes of every road are the cells the engine runs.
    if (const std::string why = kestro::cell_fault(a, b, c, alpha, beta, gamma); !why.empty())
        return refuse("Error: Box: the box (" + std::to_string(a) + ", " + std::to_string(b) +
                      ", " + std::to_string(c) + ", " + std::to_string(alpha) + ", " +
                      std::to_string(beta) + ", " + std::to_string(gamma) + ") " + why);
    const double d = M_PI / 180.0;
    const double ca = std::cos(alpha * d), cb = std::cos(beta * d), cg = std::cos(gamma * d);
    const double sg = std::sin(gamma * d);
    // Puts a along x and b in the xy plane; cx and cy then follow from the angles c makes with a
    // and b. The earlier range check on gamma keeps sg above 0.
    const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
    const double cz2 = c * c - cx * cx - cy * cy;
    // What is left of c squared must be positive to give a height. Angles 60, 60, 150 with c = 1
    // would give about -2.73, as gamma exceeds alpha plus beta.
    if (!(cz2 > 1e-12 * c * c))
        return refuse("Error: Box: the box angles close no cell.");
    const double u[9] = {a, 0, 0, b * cg, b * sg, 0, cx, cy, std::sqrt(cz2)};
    ucell_ = Matrix_3x3(u);
    const Vec3 va = ucell_.Row1(), vb = ucell_.Row2(), vc = ucell_.Row3();
    volume_ = va * vb.Cross(vc);
    // Rows of the inverse cell: each gives 1 against its own cell vector and 0 against the other
    // two. A 10 by 20 by 30 right-angled box has volume 6000 and diagonal entries 0.1, 0.05 and
    // 1/30.
    const Vec3 r[3] = {vb.Cross(vc) * (1.0 / volume_), vc.Cross(va) * (1.0 / volume_),
                       va.Cross(vb) * (1.0 / volume_)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            frac_[3 * i + j] = r[i][j];
    std::copy(in, in + 6, box_);
    shape_ = classify(box_);
    return 0;
}

// Indexed by the enum value, so the names must stay in the order of CellShapeType.
const char* Box::CellShapeName() const {
    static const char* const names[] = {
        "NO_SHAPE",  "CUBIC",     "TETRAGONAL",   "ORTHORHOMBIC", "MONOCLINIC",
        "TRICLINIC", "HEXAGONAL", "RHOMBOHEDRAL", "OCTAHEDRAL",   "RHOMBIC_DODECAHEDRON"};
    return names[shape_];
}

} // namespace lorimax
