/*
 * Eight orientation variables share one set of functions, selected by a numeric type code.
 * Bootstrap checks the input, centres the reference on its centre of mass and files it in a record
 * that the variable finds again through its tag. A value call centres the current coordinates,
 * fits the two sets and leaves the eigenvalues and eigenvectors in that record. A force call works
 * from those stored results, so it must follow a value call made at the same coordinates. Cleanup
 * drops the record, and the macro at the end gives each type its own namespace of entry points.
 */
#include "kestro/sampling/nfe_cv_orientation.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "kestro/input/crd_text.h"
#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/nfe_colvar_utils.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_cv_orientation {
namespace {

using nfe_colvar_type::Colvar_t;
using nfe_rmsd::Mat4;
using nfe_rmsd::Quaternion;
using nfe_utils::i0;

// The numbers must stay consecutive: the offset from ORIENTATION_ANGLE selects the record list,
// and the offset from QUATERNION0 selects the quaternion component. Codes 24 and 25 have no name
// here and are reached through the range checks.
enum Code : std::int32_t {
    ORIENTATION_ANGLE = 19,
    ORIENTATION_PROJ,
    SPINANGLE,
    TILT,
    QUATERNION0,
    QUATERNION3 = 26,
};
constexpr int refcrd_unit = 90;
// 360/pi: a doubled angle in radians to degrees.
constexpr double two_deg = 114.59155902616465;
// The single-precision floor of the square root and the eigenvalue gaps.
constexpr double eps = static_cast<double>(1.0e-8f);

// State of one variable. Masses and the centred reference are set at bootstrap and follow the
// order of the atom list; cur_crd, lambda, quaternion and value are overwritten by each value
// call. Column 0 of quaternion is the fitted quaternion and lambda[0] its eigenvalue.
struct Priv_t {
    double value = 0;
    double total_mass = 0;
    std::vector<double> mass, cur_crd, ref_crd;
    double ref_nrm = 0;
    Mat4 quaternion{};
    std::array<double, 4> lambda{};
    std::int32_t tag = 0;
};

// Each type keeps its own records, codes 19..26.
std::array<std::vector<Priv_t>, 8> priv_lists;

std::vector<Priv_t>& list_of(std::int32_t code) {
    NFE_ASSERT(code >= ORIENTATION_ANGLE && code <= QUATERNION3);
    return priv_lists[static_cast<std::size_t>(code - ORIENTATION_ANGLE)];
}

// Looks the record up by tag and not by position, because cleanup shifts the positions of later
// records. The reference returned is good only until a record is added to or erased from the same
// list.
Priv_t& priv_of(std::int32_t code, const Colvar_t& cv) {
    NFE_ASSERT(cv.type == code);
    auto& list = list_of(code);
    const auto at =
        std::find_if(list.begin(), list.end(), [&](const Priv_t& p) { return p.tag == cv.tag; });
    NFE_ASSERT(at != list.end());
    NFE_ASSERT(!at->mass.empty());
    return *at;
}

std::size_t at(std::int32_t i) {
    return static_cast<std::size_t>(i);
}

// Lets the axis be given with any length, so {0, 0, 5} acts as {0, 0, 1}. A zero axis has no
// direction and falls back to z, which also avoids dividing by zero.
std::array<double, 3> unit_axis(const std::array<double, 3>& axis) {
    const double n = nfe_colvar_math::norm3(axis);
    if (n == 0)
        return {0, 0, 1};
    return {axis[0] / n, axis[1] / n, axis[2] / n};
}

std::array<double, 3> axis_of(const Colvar_t& cv) {
    return cv.axis.has_value() ? *cv.axis : std::array<double, 3>{0, 0, 1};
}

// Prints the refusal and ends the run; bootstrap relies on it not returning when it goes on to
// dereference what it has just tested. Only code 19 is named in full, the other types all print as
// ORIENTATION.
[[noreturn]] void refuse(std::int32_t code, std::int32_t cvno, const std::string& text,
                         std::string_view prefix = nfe_utils::error_prefix) {
    const char* name = code == ORIENTATION_ANGLE ? " (ORIENTATION_ANGLE) : " : " (ORIENTATION) : ";
    units::write(6, "(/a,a/)", {prefix, "CV #" + i0(cvno) + name + text});
    nfe_kestro_proxy::terminate();
}

// Closes the unit before reporting, for failures found while the reference file is still open.
[[noreturn]] void file_error(int unit, const std::string& text) {
    nfe_utils::close_unit(unit);
    nfe_utils::fatal(text);
}

} // namespace

// q and -q describe the same rotation, so each case gives the same value for both: by the absolute
// value, by squares, by the sign s, or by wrapping the angle. beta is the part of q's vector along
// the unit axis.
double value_of(std::int32_t code, const Quaternion& q, const std::array<double, 3>& axis) {
    const double s = q[0] >= 0 ? 1 : -1;
    const auto a = unit_axis(axis);
    const double beta = a[0] * q[1] + a[1] * q[2] + a[2] * q[3];
    switch (code) {
    case ORIENTATION_ANGLE:
        // Rounding can leave |q0| a hair above 1.
        return two_deg * std::acos(std::min(std::fabs(q[0]), 1.0));
    // With q0 = cos(angle/2) this is the cosine of the rotation angle: q0 = 0.5 gives -0.5, the
    // cosine of 120 degrees.
    case ORIENTATION_PROJ:
        return 2 * q[0] * q[0] - 1;
    case SPINANGLE: {
        // The doubled half angle lies in [-360, 360], so it is brought back to [-180, 180]. A half
        // angle of 100 degrees gives 200 and becomes -160. Flipping the sign of q moves the
        // doubled angle by 360, which the wrap removes.
        double theta = 2 * std::atan2(beta, q[0]) * (180 / 3.141592653589793);
        if (theta > 180)
            theta -= 360;
        while (theta < -180)
            theta += 360;
        return theta;
    }
    case TILT:
        // a . U(q) a, the cosine of the angle between the axis and its image.
        return 2 * (q[0] * q[0] + beta * beta) - 1;
    default:
        NFE_ASSERT(code >= QUATERNION0 && code <= QUATERNION3);
        // The sign s makes the scalar component non-negative, so the reported component does not
        // depend on which of q and -q the fit returned.
        return s * q[static_cast<std::size_t>(code - QUATERNION0)];
    }
}

// Differentiates value_of with the four components of q taken as independent and s as a constant.
// The axis must be normalised as it is there, or value and force would disagree.
Quaternion gradient_of(std::int32_t code, const Quaternion& q, const std::array<double, 3>& axis) {
    const double s = q[0] >= 0 ? 1 : -1;
    const auto a = unit_axis(axis);
    const double beta = a[0] * q[1] + a[1] * q[2] + a[2] * q[3];
    switch (code) {
    case ORIENTATION_ANGLE: {
        // The slope of acos grows without bound as |q0| nears 1. At or beyond 1 the gradient is
        // set to zero, which avoids a zero divisor or the root of a negative number.
        const double e =
            q[0] * q[0] < 1 ? -two_deg / std::max(std::sqrt(1 - q[0] * q[0]), eps) : 0.0;
        return {s * e, 0, 0, 0};
    }
    case ORIENTATION_PROJ:
        return {4 * q[0], 0, 0, 0};
    case SPINANGLE: {
        const double d = q[0] * q[0] + beta * beta;
        // The spin about the axis is undefined there.
        if (d == 0)
            return {0, 0, 0, 0};
        const double k = two_deg / d;
        // Derivative of 2 atan2(beta, q0) in degrees: -beta/d for q0 and q0/d for beta, the latter
        // spread over the vector components by the axis.
        return {-k * beta, k * q[0] * a[0], k * q[0] * a[1], k * q[0] * a[2]};
    }
    case TILT:
        return {4 * q[0], 4 * beta * a[0], 4 * beta * a[1], 4 * beta * a[2]};
    default: {
        NFE_ASSERT(code >= QUATERNION0 && code <= QUATERNION3);
        Quaternion g{0, 0, 0, 0};
        g[static_cast<std::size_t>(code - QUATERNION0)] = s;
        return g;
    }
    }
}

// Works in two stages: the weights c[j], which are the same for all atoms, are formed once, then
// each coordinate of each atom contributes through its own derivative of the fit matrix.
// Contributions are added to f, so forces already there are kept.
void add_force(std::int32_t code, double fcv, const std::array<double, 4>& lambda, const Mat4& Q,
               std::span<const std::int32_t> atoms, std::span<const double> mass,
               std::span<const double> ref_crd, const std::array<double, 3>& axis,
               std::span<double> f) {
    const Quaternion q{Q[0][0], Q[1][0], Q[2][0], Q[3][0]};
    const Quaternion G = gradient_of(code, q, axis);
    // d(z1) = sum_j z_j (z_j . dF z1) / (lambda1 - lambda_j).
    std::array<double, 4> c{};
    // Starts at 1 because the change of a unit eigenvector has no first-order part along itself;
    // for j = 0 the eigenvalue gap would be zero as well.
    for (std::size_t j = 1; j < 4; ++j) {
        double gz = 0;
        for (std::size_t r = 0; r < 4; ++r)
            gz += G[r] * Q[r][j];
        // G projected on eigenvector j, over the gap to the fitted eigenvalue. The floor keeps the
        // quotient finite when the two largest eigenvalues meet and the best fit is no longer
        // unique.
        c[j] = fcv * gz / std::max(lambda[0] - lambda[j], eps);
    }
    const std::array<double, 1> one{1};
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const std::size_t o = 3 * at(atoms[k] - 1);
        NFE_ASSERT(o + 3 <= f.size());
        for (std::size_t d = 0; d < 3; ++d) {
            // dF per unit weight for coordinate d of this atom of the second (current) set.
            std::array<double, 3> unit{0, 0, 0};
            unit[d] = 1;
            // The matrix is linear in the current coordinates, so a unit vector in place of the
            // atom's position yields the derivative. Moving an atom also shifts the group's
            // centre, but that term cancels because the mass-weighted sum of ref_crd is zero.
            const Mat4 dF = nfe_rmsd::key_matrix(1, {}, one, ref_crd.subspan(3 * k, 3), unit);
            double sum = 0;
            for (std::size_t j = 1; j < 4; ++j) {
                double zMz = 0;
                for (std::size_t r = 0; r < 4; ++r)
                    for (std::size_t s = 0; s < 4; ++s)
                        zMz += Q[r][j] * dF[r][s] * q[s];
                sum += c[j] * zMz;
            }
            // The matrix was built for unit weight, so the atom's mass enters here.
            f[o + d] += mass[k] * sum;
        }
    }
}

std::vector<double> read_refcrd(std::string_view filename, std::int32_t atoms_needed) {
    const std::string name(filename);
    if (!units::open(refcrd_unit, name, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        nfe_utils::fatal("Failed to open reference coordinates file :'" + name + "'");
    crd_text::Line_reader reader{refcrd_unit, 0, {}};
    long natom = -1;
    // The first call passes the title and the second reaches the count. A missing line and an
    // unreadable count both leave natom negative and share one refusal below.
    if (reader.next() && reader.next()) {
        std::istringstream in(reader.text);
        if (!(in >> natom))
            natom = -1;
    }
    if (natom < 0)
        file_error(refcrd_unit,
                   "reference coordinates file '" + name + "' : no atom count on its second line");
    if (natom < atoms_needed)
        file_error(refcrd_unit, "reference coordinates file '" + name + "' holds " +
                                    std::to_string(natom) + " atoms, fewer than the " +
                                    i0(atoms_needed) + " the group needs");
    // Sized for the atoms needed and not for the file's count, so a larger structure is read only
    // as far as the group's highest atom number.
    std::vector<double> crd(3 * at(atoms_needed));
    // The failing cases need no break because file_error does not return.
    switch (crd_text::read_values(reader, crd)) {
    case crd_text::Values_status::ok:
        break;
    case crd_text::Values_status::short_file:
        file_error(refcrd_unit, "reference coordinates file '" + name + "' ends before atom " +
                                    i0(atoms_needed));
    case crd_text::Values_status::bad_value:
        file_error(refcrd_unit, "reference coordinates file '" + name + "' : line " +
                                    std::to_string(reader.line) + " does not read");
    }
    // Closed before the values are examined, so the check below can call fatal directly.
    units::close(refcrd_unit);
    // Infinities and NaNs would spread through the centring into the whole fit. The number
    // reported counts coordinates from 1, so #5 is the y of atom 2.
    for (std::size_t k = 0; k < crd.size(); ++k)
        if (!std::isfinite(crd[k]))
            nfe_utils::fatal("reference coordinates file '" + name + "' : coordinate #" +
                             i0(static_cast<std::int32_t>(k + 1)) + " is not a finite number");
    return crd;
}

namespace {

// Checks the input, fills in the reference and only then files a record, so a refused variable
// leaves none behind. The reference comes either as reals in the order of the atom list or from a
// file in the numbering of the whole system.
void bootstrap(std::int32_t code, Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    NFE_ASSERT(cv.type == code);
    if (!cv.i.has_value())
        refuse(code, cvno, "no integers found");
    if (!cv.refcrd_from_file && !cv.r.has_value())
        refuse(code, cvno, "no reals (reference coordinates) found", nfe_utils::info_prefix);
    const auto& list = *cv.i;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] == 0)
            refuse(code, cvno,
                   "unexpected zero (integer #" + i0(static_cast<std::int32_t>(k + 1)) + ")");
        if (list[k] < 0)
            refuse(code, cvno, "negative integer");
    }
    const auto n = static_cast<std::int32_t>(list.size());
    const std::int32_t natoms = nfe_kestro_proxy::kestro_natoms();
    const auto range = [&] {
        for (std::int32_t k = 1; k <= n; ++k)
            if (list[at(k - 1)] > natoms)
                refuse(code, cvno,
                       "integer #" + i0(k) + " (" + i0(list[at(k - 1)]) + ") is out of range [1, " +
                           i0(natoms) + "]");
    };
    // The range check must come before the read: the highest atom number decides how many atoms
    // the file has to supply. An empty list asks for none and is refused further down.
    if (cv.refcrd_from_file) {
        range();
        const std::int32_t highest = n > 0 ? *std::max_element(list.begin(), list.end()) : 0;
        const std::vector<double> coor = read_refcrd(cv.refcrd_file.trimmed(), highest);
        std::vector<double> r(3 * at(n));
        // Picks the group's atoms out of the file and puts them in list order. For the list 7, 3,
        // 9 nine atoms are read, and coor[18], the x of atom 7, becomes r[0].
        for (std::size_t k = 0; k < at(n); ++k)
            for (std::size_t d = 0; d < 3; ++d)
                r[3 * k + d] = coor[3 * at(list[k] - 1) + d];
        // From here on both sources look alike: the size check, the centring and print read cv.r.
        cv.r = std::move(r);
    }
    if (cv.r->size() != 3 * at(n))
        refuse(code, cvno, "wrong number of reals");
    if (n < 3)
        refuse(code, cvno, "too few integers in reference (1:" + i0(n) + ")");
    // Needed for references given as reals, which have not been range-checked yet; the masses
    // below are indexed by these atom numbers.
    range();
    // Compares each pair once and names the first two positions that hold the same atom.
    for (std::int32_t a = 1; a < n; ++a)
        for (std::int32_t b = a + 1; b <= n; ++b)
            if (list[at(a - 1)] == list[at(b - 1)])
                refuse(code, cvno,
                       "integers #" + i0(a) + " and #" + i0(b) + " are equal (" +
                           i0(list[at(a - 1)]) + ")");

    auto& records = list_of(code);
    Priv_t p;
    // Records are appended and erased without reordering, so tags rise along the list and the last
    // one plus 1 is free. With tags 0, 1, 2, erasing 1 makes the next tag 3; erasing 2 instead
    // lets 2 be used again.
    p.tag = records.empty() ? 0 : records.back().tag + 1;
    p.mass.resize(at(n));
    p.cur_crd.resize(3 * at(n));
    p.ref_crd.resize(3 * at(n));
    for (std::size_t k = 0; k < at(n); ++k) {
        NFE_ASSERT(at(list[k]) <= amass.size());
        p.mass[k] = amass[at(list[k] - 1)];
        p.total_mass += p.mass[k];
    }
    // The total divides the weighted sums here and in each value call.
    NFE_ASSERT(p.total_mass > 0);
    const auto& r = *cv.r;
    // Mass-weighted sums; dividing by the total mass below gives the centre that is taken off each
    // reference atom. add_force depends on this centring.
    double c[3] = {0, 0, 0};
    for (std::size_t k = 0; k < at(n); ++k)
        for (std::size_t d = 0; d < 3; ++d)
            c[d] += p.mass[k] * r[3 * k + d];
    for (std::size_t k = 0; k < at(n); ++k)
        for (std::size_t d = 0; d < 3; ++d) {
            p.ref_crd[3 * k + d] = r[3 * k + d] - c[d] / p.total_mass;
            p.ref_nrm += p.mass[k] * p.ref_crd[3 * k + d] * p.ref_crd[3 * k + d];
        }
    cv.tag = p.tag;
    records.push_back(std::move(p));
}

// Although it returns a number, this call also changes the record: the eigenvalues and
// eigenvectors it leaves there are what force uses.
double value(std::int32_t code, const Colvar_t& cv, std::span<const double> x) {
    Priv_t& p = priv_of(code, cv);
    const auto& list = *cv.i;
    const std::size_t n = p.mass.size();
    NFE_ASSERT(list.size() == n);
    double c[3] = {0, 0, 0};
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t o = 3 * at(list[k] - 1);
        NFE_ASSERT(o + 3 <= x.size());
        for (std::size_t d = 0; d < 3; ++d)
            c[d] += p.mass[k] * x[o + d];
    }
    // Uses the same masses as the reference, so both sets have their centre of mass at the origin
    // and only a rotation is left to fit.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t d = 0; d < 3; ++d)
            p.cur_crd[3 * k + d] = x[3 * at(list[k] - 1) + d] - c[d] / p.total_mass;
    nfe_rmsd::orientation_q(static_cast<std::int32_t>(n), p.mass, p.ref_crd, p.cur_crd, p.lambda,
                            p.quaternion);
    const Quaternion q{p.quaternion[0][0], p.quaternion[1][0], p.quaternion[2][0],
                       p.quaternion[3][0]};
    p.value = value_of(code, q, axis_of(cv));
    return p.value;
}

// Takes no coordinates, because the fit is read from the record as the last value call left it. If
// the atoms have moved since, the force belongs to the old positions.
void force(std::int32_t code, const Colvar_t& cv, double fcv, std::span<double> f) {
    NFE_ASSERT(cv.i.has_value());
    const Priv_t& p = priv_of(code, cv);
    add_force(code, fcv, p.lambda, p.quaternion, *cv.i, p.mass, p.ref_crd, axis_of(cv), f);
}

void print(std::int32_t code, const Colvar_t& cv, int lun) {
    NFE_ASSERT(nfe_kestro_proxy::is_master());
    NFE_ASSERT(cv.i.has_value() && cv.r.has_value() && !cv.i->empty());
    // Called for its assertions alone: it confirms that the type matches and that a record exists.
    priv_of(code, cv);
    nfe_colvar_utils::print_atoms(*cv.i, lun, "atoms = (", 3);
    if (cv.refcrd_from_file)
        units::write_line(lun, std::string(nfe_utils::info_prefix) +
                                   "reference coordinates is loaded from : " +
                                   std::string(cv.refcrd_file.trimmed()));
    nfe_colvar_utils::print_reference(*cv.i, *cv.r, lun);
}

// Erasing moves later records down by one, which does no harm since they are found by tag.
// Bootstrap hands out tags from 0 upwards, so -1 matches no record and a later use of this
// variable fails the lookup.
void cleanup(std::int32_t code, Colvar_t& cv) {
    NFE_ASSERT(cv.i.has_value() && !cv.i->empty());
    const Priv_t& p = priv_of(code, cv);
    auto& records = list_of(code);
    records.erase(records.begin() + (&p - records.data()));
    cv.tag = -1;
}

} // namespace
} // namespace kestro::nfe_cv_orientation

// Expands to one namespace with the five entry points of a type, each passing on its fixed code.
// colvar_force leaves its coordinate argument unnamed because the fit comes from the record.
#define KESTRO_NFE_ORIENTATION_TYPE(ns, code)                                                      \
    namespace kestro::ns {                                                                         \
    using nfe_colvar_type::Colvar_t;                                                               \
    void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {        \
        nfe_cv_orientation::bootstrap(code, cv, cvno, amass);                                      \
    }                                                                                              \
    double colvar_value(const Colvar_t& cv, std::span<const double> x) {                           \
        return nfe_cv_orientation::value(code, cv, x);                                             \
    }                                                                                              \
    void colvar_force(const Colvar_t& cv, std::span<const double>, double fcv,                     \
                      std::span<double> f) {                                                       \
        nfe_cv_orientation::force(code, cv, fcv, f);                                               \
    }                                                                                              \
    void print_details(const Colvar_t& cv, int lun) {                                              \
        nfe_cv_orientation::print(code, cv, lun);                                                  \
    }                                                                                              \
    void colvar_cleanup(Colvar_t& cv) {                                                            \
        nfe_cv_orientation::cleanup(code, cv);                                                     \
    }                                                                                              \
    }

// These numbers must agree with the enum above, since the code alone decides which formula and
// which record list a namespace uses.
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_orientation_angle, 19)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_orientation_proj, 20)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_spinangle, 21)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_tilt, 22)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_quaternion0, 23)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_quaternion1, 24)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_quaternion2, 25)
KESTRO_NFE_ORIENTATION_TYPE(nfe_cv_quaternion3, 26)

#undef KESTRO_NFE_ORIENTATION_TYPE
