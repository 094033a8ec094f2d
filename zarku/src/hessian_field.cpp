// Derivatives of a primitive attraction integral with respect to the attracting nucleus.
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/boys.h"

namespace zarku {
namespace {

// Evaluates the attraction of a pair of primitive Gaussians to a point charge, differentiated up
// to twice in the position of that charge. electricfld checks its input, fills a table of Boys
// values that already carry the common prefactor, and starts the recursion. A recursion step
// removes one Cartesian power and raises the Boys order by at most one. Once no powers are left,
// base_case finishes in closed form; once no derivative orders are left, attrecurse takes over.
constexpr double pi = 3.141592653589793;
// theta holds orders 0 .. 21; a pair needs its power sum plus 2.
constexpr int theta_size = 22;
// Comes to 19: the recursion can then climb to order 19, and a second derivative reads two
// further, up to 21, the last entry.
constexpr int max_power_sum = theta_size - 1 - 2;

using Six = std::array<int, 6>;
using Three = std::array<int, 3>;

// d/dC of theta(m) for two s primitives, from dT/dC_i = -2p PC_i and dF_m/dT = -F_(m+1).
double base_case(const Three& d, int m, const double* theta, const Point3& PC, double p) {
    // Needs a total derivative order of 1 or 2: the cases are told apart by elimination, and the
    // last return takes z for granted.
    const double p2 = 4.0 * p * p;
    // A repeated direction also differentiates the factor PC_i itself, which gives the extra -2p
    // theta(m+1); mixed directions have no such term.
    for (int i = 0; i < 3; ++i)
        if (d[static_cast<std::size_t>(i)] == 2)
            return p2 * PC[static_cast<std::size_t>(i)] * PC[static_cast<std::size_t>(i)] *
                       theta[m + 2] -
                   2.0 * p * theta[m + 1];
    if (d[0] == 1 && d[1] == 1)
        return p2 * PC[0] * PC[1] * theta[m + 2];
    if (d[0] == 1 && d[2] == 1)
        return p2 * PC[0] * PC[2] * theta[m + 2];
    if (d[0] == 1)
        return 2.0 * p * PC[0] * theta[m + 1];
    if (d[1] == 1 && d[2] == 1)
        return p2 * PC[1] * PC[2] * theta[m + 2];
    if (d[1] == 1)
        return 2.0 * p * PC[1] * theta[m + 1];
    return 2.0 * p * PC[2] * theta[m + 1];
}

double recurse(Six e, Three d, int m, const double* theta, Point3 A, Point3 B, const Point3& C,
               const Point3& P, double p) {
    if (d[0] + d[1] + d[2] == 0)
        return attrecurse(e[0], e[1], e[2], e[3], e[4], e[5], m, theta, A[0], A[1], A[2], B[0],
                          B[1], B[2], C[0], C[1], C[2], P[0], P[1], P[2], p);
    // The smallest nonzero power, the earliest on ties.
    int s = -1, smallest = 300;
    for (int k = 0; k < 6; ++k)
        if (e[static_cast<std::size_t>(k)] != 0 && e[static_cast<std::size_t>(k)] < smallest) {
            smallest = e[static_cast<std::size_t>(k)];
            s = k;
        }
    if (s < 0) {
        const Point3 PC = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
        return base_case(d, m, theta, PC, p);
    }
    // The step below lowers a power on the first centre, so powers and centres are exchanged
    // together; P and p are symmetric in the two. For e = (2,0,0,1,0,0) the 1 at k = 3 is picked
    // and the step works on (1,0,0,2,0,0).
    if (s >= 3) {
        for (std::size_t k = 0; k < 3; ++k)
            std::swap(e[k], e[k + 3]);
        std::swap(A, B);
        s -= 3;
    }
    const auto i = static_cast<std::size_t>(s);
    Six low = e;
    --low[i];
    const int alpha = low[i];
    const int beta = e[i + 3];
    const double pa = P[i] - A[i];
    const double pc = P[i] - C[i];
    auto R = [&](const Six& q, const Three& dq, int order) {
        return recurse(q, dq, order, theta, A, B, C, P, p);
    };
    double v = 0.0;
    if (pa != 0.0)
        v += pa * R(low, d, m);
    if (pc != 0.0)
        v -= pc * R(low, d, m + 1);
    if (alpha != 0) {
        Six q = low;
        --q[i];
        v += alpha / (2.0 * p) * (R(q, d, m) - R(q, d, m + 1));
    }
    if (beta != 0) {
        Six q = low;
        --q[i + 3];
        v += beta / (2.0 * p) * (R(q, d, m) - R(q, d, m + 1));
    }
    // The factor -PC_i in front of the order m + 1 term depends on C_i with slope +1, so the
    // product rule adds d[i] times the integral with one derivative fewer.
    if (d[i] > 0) {
        Three dq = d;
        --dq[i];
        v += d[i] * R(low, dq, m + 1);
    }
    return v;
}

[[noreturn]] void refuse(const std::string& what) {
    zarku_exception_module::stop_with_error("electricfld: " + what);
}

} // namespace

// theta must already hold the prefactor and reach order m + power sum + derivative order;
// electricfld checks these limits.
double elctfldrecurse(int e1, int e2, int e3, int e4, int e5, int e6, int dx, int dy, int dz, int m,
                      const double* theta, const Point3& A, const Point3& B, const Point3& C,
                      const Point3& P, double p) {
    return recurse({e1, e2, e3, e4, e5, e6}, {dx, dy, dz}, m, theta, A, B, C, P, p);
}

double electricfld(double a, double b, int l1x, int l1y, int l1z, int l2x, int l2y, int l2z, int dx,
                   int dy, int dz, double Ax, double Ay, double Az, double Bx, double By, double Bz,
                   double Cx, double Cy, double Cz, double Z) {
    const int order = dx + dy + dz;
    if (dx < 0 || dy < 0 || dz < 0 || order > 2)
        refuse("derivative order (" + std::to_string(dx) + ", " + std::to_string(dy) + ", " +
               std::to_string(dz) + ") outside 0 .. 2");
    if (l1x < 0 || l1y < 0 || l1z < 0 || l2x < 0 || l2y < 0 || l2z < 0)
        refuse("negative Cartesian power");
    const int sum = l1x + l1y + l1z + l2x + l2y + l2z;
    if (sum > max_power_sum)
        refuse("Boys order " + std::to_string(sum + 2) + " above " +
               std::to_string(theta_size - 1));
    const double p = a + b;
    const Point3 A = {Ax, Ay, Az}, B = {Bx, By, Bz}, C = {Cx, Cy, Cz};
    Point3 P;
    for (std::size_t k = 0; k < 3; ++k)
        P[k] = (a * A[k] + b * B[k]) / p;
    const double T =
        p * ((P[0] - Cx) * (P[0] - Cx) + (P[1] - Cy) * (P[1] - Cy) + (P[2] - Cz) * (P[2] - Cz));
    const int M = sum + 2;
    double theta[theta_size];
    fmt(M, T, theta);
    const double powers[1] = {std::pow(p, -1.5)};
    const double S00 = zarku_overlap_module::overlap(a, b, 0, 0, 0, 0, 0, 0, Ax, Ay, Az, Bx, By, Bz,
                                                     P[0], P[1], P[2], powers);
    // The recursion is linear in theta, so scaling the table once puts the prefactor into every
    // integral built from it.
    const double scale = 2.0 * S00 * std::pow(p / pi, 0.5);
    for (int k = 0; k <= M; ++k)
        theta[k] *= scale;
    return -Z * elctfldrecurse(l1x, l1y, l1z, l2x, l2y, l2z, dx, dy, dz, 0, theta, A, B, C, P, p);
}

} // namespace zarku
