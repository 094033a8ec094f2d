/*
 * Turns a &colvar option group into a Colvar_t record and sends that record's set-up, printing,
 * value, force and release to the module of its type. The integer type code, 1 to 26, ties this
 * together: it picks a row of `types` for the name, label and bounds, and through ops_of a table
 * of functions. The group is read into shared variables of nfe_colvar_type, from which
 * colvar_nlread fills the record, so groups are handled one at a time. colvar_nlread has to set
 * the code before anything is dispatched, and colvar_cleanup sets it back to -1. Differences,
 * interpolation and bounds are worked out here from the code alone.
 */
#include "kestro/sampling/nfe_colvar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/option_group.h"
#include "kestro/core/text_utils.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/nfe_cv_types.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_utils.h"
#include "lib/units.h"

namespace kestro::nfe_colvar {
namespace {

namespace t = nfe_colvar_type;
using nfe_utils::i0;
constexpr double pi = std::numbers::pi;

// A bound of a type, where it has one.
struct Bound {
    // When false, `value` is only a filler and must not be read; colvar_min and colvar_max assert
    // this flag first.
    bool given;
    double value;
};
constexpr Bound none{false, 0};
constexpr Bound at(double v) {
    return {true, v};
}

// The bounds are in the type's own unit: radians for the ANGLE and TORSION kinds, degrees for
// ORIENTATION_ANGLE and SPINANGLE. The label carries its own closing quote because colvar_print
// writes only the opening one, which lets LCOD add words after the quote.
struct Type_info {
    const char* key;
    const char* label;
    Bound lower, upper;
};

// In code order, 1..26. ORIENTATION_ANGLE is in degrees, [0, 180]; SPINANGLE in degrees,
// (-180, 180].
constexpr std::array<Type_info, 26> types{{
    {"ANGLE", "ANGLE'", at(0), at(pi)},
    {"TORSION", "TORSION'", at(-pi), at(pi)},
    {"DISTANCE", "DISTANCE'", at(0), none},
    {"MULTI_RMSD", "MULTI_RMSD'", at(0), none},
    {"R_OF_GYRATION", "R_OF_GYRATION'", at(0), none},
    {"HANDEDNESS", "HANDEDNESS'", none, none},
    {"N_OF_BONDS", "N_OF_BONDS'", at(0), none},
    {"N_OF_STRUCTURES", "N_OF_STRUCTURES'", at(0), none},
    {"LCOD", "LCOD' (Linear Combination Of Distances)", none, none},
    {"COS_OF_DIHEDRAL", "COS_OF_DIHEDRAL'", none, none},
    {"COM_ANGLE", "COM_ANGLE'", at(0), at(pi)},
    {"COM_TORSION", "COM_TORSION'", at(-pi), at(pi)},
    {"COM_DISTANCE", "COM_DISTANCE'", at(0), none},
    {"PCA", "PRINCIPAL COMPONENT'", none, none},
    {"SIN_OF_DIHEDRAL", "SIN_OF_DIHEDRAL'", none, none},
    {"PAIR_DIHEDRAL", "PAIR_DIHEDRAL'", none, none},
    {"PATTERN_DIHEDRAL", "PATTERN_DIHEDRAL'", none, none},
    {"DF_COM_DISTANCE", "DF_COM_DISTANCE'", none, none},
    {"ORIENTATION_ANGLE", "ORIENTATION_ANGLE'", at(0), at(180)},
    {"ORIENTATION_PROJ", "ORIENTATION_PROJ'", at(-1), at(1)},
    {"SPINANGLE", "SPINANGLE'", at(-180), at(180)},
    {"TILT", "TILT'", at(-1), at(1)},
    {"QUATERNION0", "QUATERNION0'", none, none},
    {"QUATERNION1", "QUATERNION1'", none, none},
    {"QUATERNION2", "QUATERNION2'", none, none},
    {"QUATERNION3", "QUATERNION3'", none, none},
}};

// Each enumerator must equal the position of its row in `types`, counted from 1; a type inserted
// in one list alone would shift the names and bounds of those after it. ORIENTATION_ANGLE to
// QUATERNION3 must also stay adjacent and in this order, since ops_of and the range tests below
// depend on it.
enum Code : std::int32_t {
    ANGLE = 1,
    TORSION,
    DISTANCE,
    MULTI_RMSD,
    R_OF_GYRATION,
    HANDEDNESS,
    N_OF_BONDS,
    N_OF_STRUCTURES,
    LCOD,
    COS_OF_DIHEDRAL,
    COM_ANGLE,
    COM_TORSION,
    COM_DISTANCE,
    PCA,
    SIN_OF_DIHEDRAL,
    PAIR_DIHEDRAL,
    PATTERN_DIHEDRAL,
    DF_COM_DISTANCE,
    ORIENTATION_ANGLE,
    ORIENTATION_PROJ,
    SPINANGLE,
    TILT,
    QUATERNION0,
    QUATERNION1,
    QUATERNION2,
    QUATERNION3,
};

bool valid(std::int32_t code) {
    return code >= 1 && code <= 26;
}

// The code counts from 1 and the array from 0, so TORSION, code 2, is row 1. Callers that may hold
// a record without a type test valid() first.
const Type_info& info(const Colvar_t& cv) {
    NFE_ASSERT(valid(cv.type));
    return types[static_cast<std::size_t>(cv.type - 1)];
}

// Must not return: the checks in colvar_nlread have no else branch, and the code after them relies
// on the tested condition.
[[noreturn]] void failure(const std::string& message) {
    nfe_utils::fatal(message);
}

// The group variables are shared by all records, and a group need not give every option. Without
// this step, a cv_r list or file name from the group read before would carry over into the next
// variable.
void reset_group_values() {
    t::cv_min = 0;
    t::cv_max = 5;
    t::resolution = 0;
    t::cv_type = Fixed_text<256>();
    std::fill(t::cv_i.begin(), t::cv_i.end(), 0);
    std::fill(t::cv_r.begin(), t::cv_r.end(), 0.0);
    t::cv_ni = 0;
    t::cv_nr = 0;
    std::fill(t::path.begin(), t::path.end(), 0.0);
    std::fill(t::harm.begin(), t::harm.end(), 0.0);
    t::path_mode = Fixed_text<256>();
    t::harm_mode = Fixed_text<256>();
    t::anchor_position = {};
    t::anchor_strength = {};
    t::axis = {0, 0, 1};
    t::q_index = 1;
    t::refcrd_file = Fixed_text<256>("inpcrd");
    t::index_file = Fixed_text<256>();
    t::average_file = Fixed_text<256>();
    t::evec_file = Fixed_text<256>();
}

// Message prefix such as "CV #2 : "; a number below 1 means the variable is not numbered, and the
// prefix is empty.
std::string cv_named(std::int32_t cvno) {
    return cvno >= 1 ? "CV #" + i0(cvno) + " : " : std::string();
}

// A periodic value folded into [-pi, pi].
double fold_torsion(double y) {
    // Values already in range skip the trigonometry and keep their exact bits. Outside it, 3.5
    // becomes 3.5 - 2 pi, about -2.783.
    if (y < -pi || y > pi)
        y = std::atan2(std::sin(y), std::cos(y));
    NFE_ASSERT(y >= -pi && y <= pi);
    return y;
}

// Reflects instead of wrapping, because an angle has no sign: -0.5 becomes 0.5, and 3.5 becomes 2
// pi - 3.5, about 2.783.
double fold_angle(double y) {
    return y < 0 || y > pi ? std::acos(std::cos(y)) : y;
}

// The operations of the types whose modules are in this engine.
struct Type_ops {
    void (*bootstrap)(Colvar_t&, std::int32_t, std::span<const double>);
    double (*value)(const Colvar_t&, std::span<const double>);
    void (*force)(const Colvar_t&, std::span<const double>, double, std::span<double>);
    void (*print)(const Colvar_t&, int);
    // Stays null for tables that do not name it, so colvar_cleanup has to test it before the call.
    void (*cleanup)(Colvar_t&) = nullptr; // the types with a private record
};

// The types that take no masses.
template <void (*Boot)(Colvar_t&, std::int32_t)>
void massless(Colvar_t& cv, std::int32_t cvno, std::span<const double>) {
    // Drops the masses so that a two-argument set-up fits the common signature. The set-up routine
    // is a template argument, which gives each type a plain function pointer that can sit in a
    // constexpr table.
    Boot(cv, cvno);
}

#define KESTRO_NFE_OPS(ns)                                                                         \
    Type_ops {                                                                                     \
        ns::colvar_bootstrap, ns::colvar_value, ns::colvar_force, ns::print_details                \
    }
#define KESTRO_NFE_MASSLESS_OPS(ns)                                                                \
    Type_ops {                                                                                     \
        massless<ns::colvar_bootstrap>, ns::colvar_value, ns::colvar_force, ns::print_details      \
    }

constexpr Type_ops angle_ops = KESTRO_NFE_MASSLESS_OPS(nfe_cv_angle);
constexpr Type_ops torsion_ops = KESTRO_NFE_MASSLESS_OPS(nfe_cv_torsion);
constexpr Type_ops distance_ops = KESTRO_NFE_MASSLESS_OPS(nfe_cv_distance);
constexpr Type_ops r_of_gyration_ops{
    nfe_cv_r_of_gyration::colvar_bootstrap, nfe_cv_r_of_gyration::colvar_value,
    nfe_cv_r_of_gyration::colvar_force, nfe_cv_r_of_gyration::print_details,
    nfe_cv_r_of_gyration::colvar_cleanup};
#define KESTRO_NFE_PRIVATE_OPS(ns)                                                                 \
    Type_ops {                                                                                     \
        ns::colvar_bootstrap, ns::colvar_value, ns::colvar_force, ns::print_details,               \
            ns::colvar_cleanup                                                                     \
    }
constexpr Type_ops multi_rmsd_ops = KESTRO_NFE_PRIVATE_OPS(nfe_cv_multi_rmsd);
constexpr Type_ops n_of_structures_ops = KESTRO_NFE_PRIVATE_OPS(nfe_cv_n_of_structures);
constexpr Type_ops pca_ops = KESTRO_NFE_PRIVATE_OPS(nfe_cv_pca);
// Indexed by code - ORIENTATION_ANGLE, so the entries must follow the enum order: TILT, code 22,
// is entry 22 - 19 = 3.
constexpr std::array<Type_ops, 8> orientation_ops = {
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_orientation_angle),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_orientation_proj),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_spinangle),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_tilt),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_quaternion0),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_quaternion1),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_quaternion2),
    KESTRO_NFE_PRIVATE_OPS(nfe_cv_quaternion3)};
constexpr Type_ops handedness_ops = KESTRO_NFE_OPS(nfe_cv_handedness);
constexpr Type_ops n_of_bonds_ops = KESTRO_NFE_OPS(nfe_cv_n_of_bonds);
constexpr Type_ops lcod_ops = KESTRO_NFE_OPS(nfe_cv_lcod);
constexpr Type_ops cos_of_dihedral_ops = KESTRO_NFE_OPS(nfe_cv_cos_of_dihedral);
constexpr Type_ops com_angle_ops = KESTRO_NFE_OPS(nfe_cv_com_angle);
constexpr Type_ops com_torsion_ops = KESTRO_NFE_OPS(nfe_cv_com_torsion);
constexpr Type_ops com_distance_ops = KESTRO_NFE_OPS(nfe_cv_com_distance);
constexpr Type_ops sin_of_dihedral_ops = KESTRO_NFE_OPS(nfe_cv_sin_of_dihedral);
constexpr Type_ops pair_dihedral_ops = KESTRO_NFE_OPS(nfe_cv_pair_dihedral);
constexpr Type_ops pattern_dihedral_ops = KESTRO_NFE_OPS(nfe_cv_pattern_dihedral);
constexpr Type_ops df_com_distance_ops = KESTRO_NFE_OPS(nfe_cv_df_com_distance);

#undef KESTRO_NFE_OPS
#undef KESTRO_NFE_MASSLESS_OPS
#undef KESTRO_NFE_PRIVATE_OPS

// Gives null for a code outside 1 to 26; colvar_cleanup tests for that, while built() asserts
// against it.
const Type_ops* ops_of(std::int32_t code) {
    switch (code) {
    case ANGLE:
        return &angle_ops;
    case TORSION:
        return &torsion_ops;
    case DISTANCE:
        return &distance_ops;
    case MULTI_RMSD:
        return &multi_rmsd_ops;
    case R_OF_GYRATION:
        return &r_of_gyration_ops;
    case N_OF_STRUCTURES:
        return &n_of_structures_ops;
    case PCA:
        return &pca_ops;
    case HANDEDNESS:
        return &handedness_ops;
    case N_OF_BONDS:
        return &n_of_bonds_ops;
    case LCOD:
        return &lcod_ops;
    case COS_OF_DIHEDRAL:
        return &cos_of_dihedral_ops;
    case COM_ANGLE:
        return &com_angle_ops;
    case COM_TORSION:
        return &com_torsion_ops;
    case COM_DISTANCE:
        return &com_distance_ops;
    case SIN_OF_DIHEDRAL:
        return &sin_of_dihedral_ops;
    case PAIR_DIHEDRAL:
        return &pair_dihedral_ops;
    case PATTERN_DIHEDRAL:
        return &pattern_dihedral_ops;
    case DF_COM_DISTANCE:
        return &df_com_distance_ops;
    default:
        // Covers the eight adjacent codes 19 to 26 with one table in place of eight cases.
        if (code >= ORIENTATION_ANGLE && code <= QUATERNION3)
            return &orientation_ops[static_cast<std::size_t>(code - ORIENTATION_ANGLE)];
        return nullptr;
    }
}

// The operations of a record's type.
const Type_ops& built(const Colvar_t& cv) {
    NFE_ASSERT(valid(cv.type));
    const Type_ops* ops = ops_of(cv.type);
    NFE_ASSERT(ops != nullptr);
    return *ops;
}

} // namespace

// Binds the option names to the shared variables, so reading through this group writes straight
// into them; colvar_nlread then takes the values from there.
option_group::Group colvar_option_group() {
    option_group::Group g("colvar");
    g.add("cv_min", t::cv_min)
        .add("cv_max", t::cv_max)
        .add("resolution", t::resolution)
        .add("cv_type", t::cv_type)
        .add_array("cv_i", std::span(t::cv_i))
        .add_array("cv_r", std::span(t::cv_r))
        .add("cv_ni", t::cv_ni)
        .add("cv_nr", t::cv_nr)
        .add_array("path", std::span(t::path))
        .add_array("harm", std::span(t::harm))
        .add("npath", t::npath)
        .add("nharm", t::nharm)
        .add("path_mode", t::path_mode)
        .add("harm_mode", t::harm_mode)
        .add_array("anchor_position", std::span(t::anchor_position))
        .add_array("anchor_strength", std::span(t::anchor_strength))
        .add_array("axis", std::span(t::axis))
        .add("q_index", t::q_index)
        .add("refcrd_file", t::refcrd_file)
        .add("index_file", t::index_file)
        .add("average_file", t::average_file)
        .add("evec_file", t::evec_file);
    return g;
}

// An unknown code gives an empty key, not an assertion, so this can be called on a code that has
// not been checked.
std::string_view type_key(std::int32_t code) {
    return valid(code) ? types[static_cast<std::size_t>(code - 1)].key : "";
}

// Fills the record from the group found on `unit`; each failed check ends in failure(). cvno
// serves only the messages, and a value below 1 leaves the number out.
void colvar_nlread(int unit, Colvar_t& cv, std::int32_t cvno) {
    int found = 0;
    nmlsrc("colvar", unit, found, nmlsrc_whole_file);
    if (found == 0)
        failure("cannot find collective variables info...");
    // Has to come before the read, which would otherwise have its results overwritten by the
    // defaults.
    reset_group_values();
    if (const option_group::Result r = option_group::read(unit, colvar_option_group()); !r.ok())
        failure("Cannot read &colvar namelist: " + r.what("colvar"));
    if (t::cv_ni < 1)
        failure("number of elements in cv_i array must be positive!");
    // The count comes from the input and sets how far the copy below runs, so it is held to the
    // list's capacity before the copy is made.
    if (t::cv_ni > t::list_capacity)
        failure(cv_named(cvno) + "cv_ni (" + i0(t::cv_ni) + ") exceeds the " +
                i0(t::list_capacity) + " entries of the cv_i list");
    cv.i.emplace(t::cv_i.begin(), t::cv_i.begin() + t::cv_ni);
    if (t::cv_nr < 0)
        failure("number of elements in cv_r array cannot be negative!");
    if (t::cv_nr > t::list_capacity)
        failure(cv_named(cvno) + "cv_nr (" + i0(t::cv_nr) + ") exceeds the " +
                i0(t::list_capacity) + " entries of the cv_r list");
    // Only the first cv_nr entries are checked, as only these are copied. An infinite or NaN entry
    // is reported by its position counted from 1, so j = 0 is entry #1.
    for (std::int32_t j = 0; j < t::cv_nr; ++j)
        if (!std::isfinite(t::cv_r[static_cast<std::size_t>(j)]))
            failure(cv_named(cvno) + "cv_r entry #" + i0(j + 1) + " is not a finite number");
    if (t::cv_nr > 0)
        cv.r.emplace(t::cv_r.begin(), t::cv_r.begin() + t::cv_nr);
    // Path, harm, anchor, axis and q_index settings are not copied here. They stay in the shared
    // variables and last only until the next call resets them.
    cv.refcrd_file = t::refcrd_file;
    // With no cv_r numbers in the group, the record is marked to take its reference coordinates
    // from refcrd_file.
    cv.refcrd_from_file = t::cv_nr == 0;
    cv.index_file = t::index_file;
    cv.average_file = t::average_file;
    cv.evec_file = t::evec_file;

    // The keys in `types` are upper case, so this makes the match ignore case: "torsion" finds
    // TORSION and gives code 2.
    kestro_lib::upper(t::cv_type);
    for (std::int32_t code = 1; code <= 26; ++code)
        if (padded_equal(t::cv_type.view(), type_key(code))) {
            cv.type = code;
            return;
        }
    failure("CV type '" + t::cv_type.str() + "' is not supported so far (" +
            (cvno >= 1 ? "CV #" + i0(cvno) + ", " : std::string()) + "cv_type of &colvar)");
}

// Uses the code set by colvar_nlread to choose the set-up; masses are passed for every type, and
// massless() discards them where they are not wanted.
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass) {
    built(cv).bootstrap(cv, cvno, amass);
}

void colvar_print(const Colvar_t& cv, int lun) {
    NFE_ASSERT(valid(cv.type));
    units::write(
        lun, "(a,a,a)",
        {nfe_utils::info_prefix, "  type = '", types[static_cast<std::size_t>(cv.type - 1)].label});
    built(cv).print(cv, lun);
}

double colvar_value(Colvar_t& cv, std::span<const double> x) {
    return built(cv).value(cv, x);
}

void colvar_force(Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f) {
    built(cv).force(cv, x, fcv, f);
}

// Can be called on a record that was never set up or is already released: the type hook is then
// skipped and the resets have nothing to do.
void colvar_cleanup(Colvar_t& cv) {
    if (valid(cv.type)) {
        const Type_ops* ops = ops_of(cv.type);
        // The hook needs the type and tag as they stand, so it runs before both are set to -1. A
        // negative tag means there is no private record to release.
        if (ops != nullptr && ops->cleanup != nullptr && cv.tag >= 0)
            ops->cleanup(cv);
    }
    cv.tag = -1;
    cv.i.reset();
    cv.r.reset();
    cv.avgcrd.reset();
    cv.evec.reset();
    cv.ref_flags.reset();
    cv.pca_flags.reset();
    cv.pca_atoms.reset();
    cv.q_index.reset();
    cv.axis.reset();
    cv.type = -1;
}

// Gives y1 - y2, taken the short way round for torsions and SPINANGLE, so that two values on
// either side of the cut count as close.
double colvar_difference(const Colvar_t& cv, double y1, double y2) {
    switch (cv.type) {
    case ANGLE:
    case COM_ANGLE:
        // Both values are folded into [0, pi] first; no wrap follows, as the ends of that range
        // are different angles.
        return fold_angle(y1) - fold_angle(y2);
    case TORSION:
    case COM_TORSION: {
        const double d = fold_torsion(y1) - fold_torsion(y2);
        // Two folded values differ by at most 2 pi, so one shift is enough. For y1 = 3.0 and y2 =
        // -3.0, d = 6.0 becomes about -0.283.
        if (d > pi)
            return d - pi - pi;
        if (d < -pi)
            return d + pi + pi;
        return d;
    }
    case SPINANGLE: {
        // In degrees and without folding, so the single shift reaches [-180, 180] only if both
        // values lie there already: 170 and -170 give 340, then -20.
        const double d = y1 - y2;
        if (d > 180)
            return d - 360;
        if (d < -180)
            return d + 360;
        return d;
    }
    default:
        return y1 - y2;
    }
}

// For periodic types this is the direction of the weighted sum of two unit vectors: equal weights
// on 3.0 and -3.0 give pi, where a plain mean would give 0. Only the ratio of positive weights
// matters there, whereas the linear form scales with their sum.
double colvar_interpolate(const Colvar_t& cv, double a1, double x1, double a2, double x2) {
    if (colvar_is_periodic(cv))
        return std::atan2(a1 * std::sin(x1) + a2 * std::sin(x2),
                          a1 * std::cos(x1) + a2 * std::cos(x2));
    return a1 * x1 + a2 * x2;
}

// Selects the circular form in colvar_interpolate; both types have bounds of -pi and pi in
// `types`.
bool colvar_is_periodic(const Colvar_t& cv) {
    return cv.type == TORSION || cv.type == COM_TORSION;
}

bool colvar_has_min(const Colvar_t& cv) {
    // valid() comes first because info() asserts on a bad code; a released record, with type -1,
    // therefore reports no bound.
    return valid(cv.type) && info(cv).lower.given;
}

bool colvar_has_max(const Colvar_t& cv) {
    return valid(cv.type) && info(cv).upper.given;
}

// Relies on the orientation types being the last eight codes, 19 to 26.
bool colvar_has_refcrd(const Colvar_t& cv) {
    return cv.type >= ORIENTATION_ANGLE && cv.type <= QUATERNION3;
}

bool colvar_has_axis(const Colvar_t& cv) {
    return cv.type == SPINANGLE || cv.type == TILT;
}

bool colvar_is_quaternion(const Colvar_t& cv) {
    return cv.type >= QUATERNION0 && cv.type <= QUATERNION3;
}

// To be called only after colvar_has_min says yes, since a missing bound holds a meaningless 0.
double colvar_min(const Colvar_t& cv) {
    NFE_ASSERT(colvar_has_min(cv));
    return info(cv).lower.value;
}

double colvar_max(const Colvar_t& cv) {
    NFE_ASSERT(colvar_has_max(cv));
    return info(cv).upper.value;
}

} // namespace kestro::nfe_colvar
