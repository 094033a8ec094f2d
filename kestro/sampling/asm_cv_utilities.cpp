/*
 * Keeps one set of collective variables, fills it from a file, evaluates it for given coordinates
 * and supplies metric algebra and periodic handling for vectors and paths. prepare_cvs sizes cvs,
 * jacobian and m and must run before update_cvs, which gives each variable its own Jacobian column
 * and then has get_m reduce the columns to the packed metric. Products, lengths and distances take
 * the metric as an argument and go through matmulp. The path functions take their shape from ncv
 * and the periods from cv_list. forget_cvs empties the set, after which prepare_cvs may run again.
 */
#include "kestro/sampling/asm_cv_utilities.h"

#include "kestro/core/memory.h"
#include "kestro/core/option_group.h"
#include "kestro/sampling/asm_cv.h"
#include "kestro/sampling/asm_multicv.h"
#include "kestro/sampling/asm_utilities.h"
#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/unit_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace kestro::asm_cv_utilities {

std::int32_t ncv = 0;
std::int32_t msize = 0;
std::vector<Cv_definition> cv_list;
std::vector<double> cvs;
std::vector<double> jacobian;
std::vector<double> m;

namespace {

using asm_utilities::write_error;

// Set as the last step of prepare_cvs and cleared by forget_cvs, so an attempt that ends in an
// exception leaves it false.
bool prepared = false;
std::size_t rows = 0;                                   // 3 natom of the set's Jacobian
// This and spans are working storage of get_m, kept between calls to reuse the buffers; get_m must
// therefore not run on two threads at once.
std::vector<double> weighted;                           // one mass-weighted Jacobian column
std::vector<std::pair<std::size_t, std::size_t>> spans; // non-zero range of each column

// The atoms count decides how many entries of the atoms key read_set checks against natom.
// Multi-centre kinds have 0 because their centres come from atoms_file.
struct Keyword {
    std::string_view name;
    std::int32_t kind;
    std::int32_t atoms; // atom numbers a single-centre kind uses
};
// The kind numbers must agree with the switch in update_cvs and with the tests for 3, 7 and 5
// upwards in read_set.
constexpr std::array<Keyword, 8> keywords = {{{"BOND", 1, 2},
                                              {"ANGLE", 2, 3},
                                              {"DIHEDRAL", 3, 4},
                                              {"PPLANE", 4, 4},
                                              {"MBOND", 5, 0},
                                              {"MANGLE", 6, 0},
                                              {"MDIHEDRAL", 7, 0},
                                              {"MPPLANE", 8, 0}}};

std::string num(long v) {
    return std::to_string(v);
}

std::size_t packed_length(std::size_t n) {
    return n * (n + 1) / 2;
}

// Packed element (i, j), 1-based, either order.
double packed(std::span<const double> metric, std::size_t i, std::size_t j) {
    // Only the lower triangle is stored, so (2, 3) is looked up as (3, 2), at index 3 * 2 / 2 + 2
    // - 1 = 4.
    if (j > i)
        std::swap(i, j);
    return metric[i * (i - 1) / 2 + j - 1];
}

void same_size(std::size_t a, std::size_t b, const char* routine) {
    if (a != b)
        write_error(std::string(routine) + ": array size mismatch");
}

// The variable count on the first record (further items ignored).
std::int32_t read_count(const asm_utilities::Text_input& in) {
    Unit_line_source src(in.unit());
    // Should the read leave n untouched, this start value fails the negative test below.
    std::int32_t n = -1;
    try {
        ffmt::read_list(src, {&n});
    } catch (const ffmt::Read_error& e) {
        write_error("prepare_cvs: " + in.name() + ": no variable count: " + e.what());
    }
    if (n < 0)
        write_error("prepare_cvs: " + in.name() + ": variable count " + num(n) + " is negative");
    return n;
}

std::vector<Cv_definition> read_set(const asm_utilities::Text_input& in, std::int32_t n) {
    const std::int32_t natom = memory_module::memory.natom;
    // colvar_type, atoms and atoms_file carry over from one group to the next; box does not.
    Fixed_text<20> colvar_type;
    Fixed_text<200> atoms_file;
    std::array<std::int32_t, 4> atoms{};
    std::array<double, 2> box{};
    // The group is bound once, outside the loop, to variables that outlive each read; this is what
    // lets a later group inherit earlier values.
    option_group::Group group("colvar");
    group.add("colvar_type", colvar_type)
        .add_array("atoms", std::span(atoms))
        .add_array("box", std::span(box))
        .add("atoms_file", atoms_file);

    std::vector<Cv_definition> set;
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::string where = "prepare_cvs: " + in.name() + ": variable " + num(i) + ": ";
        // The widest finite bounds pass the finiteness test below and make to_box leave any finite
        // value unchanged, so a group without box is not clamped by its predecessor's.
        box = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        const option_group::Result r = option_group::read(in.unit(), group);
        if (r.status == option_group::Status::not_found)
            write_error(where + "no &colvar group (the file holds fewer than " + num(n) + ")");
        if (!r.ok())
            write_error(where + r.message);
        if (!std::isfinite(box[0]) || !std::isfinite(box[1]))
            write_error(where + "box bounds must be finite");

        Cv_definition cv;
        // A type that matches no keyword leaves kind at 0; update_cvs then only clears the column,
        // and the value stays at the 0 set by prepare_cvs.
        const std::string type = asm_utilities::trimmed(colvar_type.view());
        for (const Keyword& k : keywords)
            if (type == k.name) {
                cv.kind = k.kind;
                for (std::int32_t a = 0; a < k.atoms; ++a)
                    if (atoms[a] < 1 || atoms[a] > natom)
                        write_error(where + "atom " + num(a + 1) + " (" + num(atoms[a]) +
                                    ") is not within 1 .. " + num(natom));
            }
        // Both dihedral kinds repeat every 360 degrees. The other kinds keep periodic at 0 and
        // pass through map_periodic unchanged.
        if (cv.kind == 3 || cv.kind == 7) {
            cv.periodic = 1;
            cv.period = 360.0;
        }
        // multicv_index ties this entry to its centre list: it is handed to read_multicv here and
        // to calculate_multicv at each update.
        if (cv.kind >= 5)
            asm_multicv::read_multicv(cv.kind, atoms_file.view(), cv.multicv_index, where);
        cv.atoms = atoms;
        cv.box = box;
        set.push_back(cv);
    }
    return set;
}

double wrapped(double c, double period) {
    // The truncated sum counts the nearest whole periods: with 360, c = 350 gives 1 and returns
    // -10. An exact half period changes sign, so 180 becomes -180, whereas asm_cv::map_periodic
    // leaves exactly half a box as it is.
    const double t = std::trunc(std::fabs(c / period) + 0.5);
    return c - std::copysign(std::fabs(period), c) * t;
}

// npoints of a path whose first extent is rows; ends the run unless rows is ncv.
std::size_t path_points(std::span<const double> path, std::int32_t extent, const char* routine) {
    // The total must be a whole number of columns: ncv = 3 and 12 values make 4 points. An empty
    // set accepts only an empty path, and testing ncv first avoids a division by zero.
    if (extent != ncv || (ncv == 0 ? !path.empty() : path.size() % static_cast<std::size_t>(ncv)))
        write_error(std::string(routine) + ": size mismatch");
    return ncv == 0 ? 0 : path.size() / static_cast<std::size_t>(ncv);
}

} // namespace

void prepare_cvs(std::string_view file) {
    if (prepared)
        write_error("prepare_cvs: the collective-variable set is already prepared");
    // Centre lists are added while the groups are being read, before the set is accepted, so the
    // old length is noted for the roll-back below.
    const std::size_t multi_before = asm_multicv::multicv_list.size();
    try {
        const asm_utilities::Text_input in(file, "prepare_cvs");
        const std::int32_t n = read_count(in);
        // The whole set is read into a local first; rows, ncv and the arrays change only after
        // every group has been accepted.
        std::vector<Cv_definition> set = read_set(in, n);
        rows = 3 * static_cast<std::size_t>(std::max(memory_module::memory.natom, 0));
        ncv = n;
        msize = static_cast<std::int32_t>(packed_length(static_cast<std::size_t>(n)));
        cv_list = std::move(set);
        cvs.assign(static_cast<std::size_t>(n), 0.0);
        jacobian.assign(rows * static_cast<std::size_t>(n), 0.0);
        m.assign(static_cast<std::size_t>(msize), 0.0);
        prepared = true;
    } catch (...) {
        // A refused file leaves no centre lists behind.
        asm_multicv::multicv_list.resize(multi_before);
        throw;
    }
}

void update_cvs(std::span<const double> x) {
    // Single-centre atom numbers were checked against natom at preparation, so coordinates of that
    // same length keep their lookups within x.
    if (x.size() != rows)
        write_error("update_cvs: " + num(static_cast<long>(x.size())) +
                    " coordinates given, the set was prepared for " + num(static_cast<long>(rows)));
    // Every kind zeroes its own column first; only entries without a kind are zeroed here.
    for (std::size_t i = 0; i < cv_list.size(); ++i) {
        const Cv_definition& cv = cv_list[i];
        // Columns lie one after another, so variable i writes only to its own stretch of 3 natom
        // entries.
        const std::span<double> column(jacobian.data() + i * rows, rows);
        double& value = cvs[i];
        switch (cv.kind) {
        case 1:
            asm_cv::cv_bond(x, cv.atoms, value, column);
            break;
        case 2:
            asm_cv::cv_angle(x, cv.atoms, value, column);
            break;
        case 3:
            asm_cv::cv_dihedral(x, cv.atoms, value, column);
            break;
        case 4:
            asm_cv::cv_pointplane(x, cv.atoms, value, column);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            asm_multicv::calculate_multicv(cv.multicv_index, x, value, column);
            break;
        default:
            std::fill(column.begin(), column.end(), 0.0);
            break;
        }
    }
    // The metric is built from all columns, so it has to follow the loop; m always belongs to the
    // coordinates of the latest completed update.
    get_m(jacobian, m);
}

// M(i, j) is the sum over coordinates of mass * J(k, i) * J(k, j), weighted by the mass itself and
// not its inverse. A bond along x between masses 12 and 1 has the column (1, 0, 0, -1, 0, 0) and
// so M = 12 + 1 = 13.
void get_m(std::span<const double> jac, std::span<double> metric) {
    const std::size_t n = static_cast<std::size_t>(ncv);
    if (metric.size() != packed_length(n) || jac.size() != rows * n)
        write_error("get_m: size mismatch");
    std::fill(metric.begin(), metric.end(), 0.0);
    if (n == 0)
        return;
    const std::size_t natom = rows / 3;
    if (static_cast<std::size_t>(memory_module::mass.size()) < natom)
        write_error("get_m: the engine holds fewer atom masses than the set's atoms");
    // A column is zero outside the atoms of its variable: each product runs over the overlap
    // of the two columns' non-zero ranges only (the terms left out are exact zeros).
    weighted.resize(rows);
    spans.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double* c = jac.data() + j * rows;
        // A column of zeros ends with lo = hi = rows, an empty range, so its products come out as
        // 0.
        std::size_t lo = 0, hi = rows;
        while (lo < hi && c[lo] == 0.0)
            ++lo;
        while (hi > lo && c[hi - 1] == 0.0)
            --hi;
        spans[j] = {lo, hi};
    }
    for (std::size_t j = 1; j <= n; ++j) {
        const double* cj = jac.data() + (j - 1) * rows;
        const auto [lo_j, hi_j] = spans[j - 1];
        // k / 3 + 1 is the 1-based atom number: k = 0 to 2 belong to atom 1, k = 5 to atom 2.
        for (std::size_t k = lo_j; k < hi_j; ++k)
            weighted[k] = memory_module::mass(static_cast<std::int64_t>(k / 3) + 1) * cj[k];
        for (std::size_t i = j; i <= n; ++i) {
            const double* ci = jac.data() + (i - 1) * rows;
            // weighted holds column j only inside its own range and leftovers elsewhere, so the
            // sum must not leave that range. Disjoint ranges such as 0 to 6 and 9 to 12 give lo =
            // 9, hi = 6 and a sum of 0.
            const std::size_t lo = std::max(lo_j, spans[i - 1].first),
                              hi = std::min(hi_j, spans[i - 1].second);
            double s = 0;
            for (std::size_t k = lo; k < hi; ++k)
                s += weighted[k] * ci[k];
            metric[i * (i - 1) / 2 + j - 1] = s;
        }
    }
}

// Reads row i, column j of the column-major matrix for j <= i only. The upper triangle is not
// looked at, so full must be symmetric if unpack_m is to restore it.
void pack_m(std::span<double> packed_out, std::span<const double> full) {
    const std::size_t n = static_cast<std::size_t>(ncv);
    if (packed_out.size() != packed_length(n) || full.size() != n * n)
        write_error("pack_m: size mismatch");
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= i; ++j)
            packed_out[i * (i - 1) / 2 + j - 1] = full[(j - 1) * n + i - 1];
}

// Writes each packed element to both mirror positions: {4, 1, 9} becomes {4, 1, 1, 9}.
void unpack_m(std::span<double> full, std::span<const double> packed_in) {
    const std::size_t n = static_cast<std::size_t>(ncv);
    if (packed_in.size() != packed_length(n) || full.size() != n * n)
        write_error("unpack_m: size mismatch");
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= i; ++j)
            full[(j - 1) * n + i - 1] = full[(i - 1) * n + j - 1] =
                packed_in[i * (i - 1) / 2 + j - 1];
}

// Walks the stored triangle once and uses each off-diagonal element for both its row and its
// column: metric {2, 1, 3} times (1, 2) gives (4, 7). The size comes from v, not from ncv, so no
// prepared set is needed.
std::vector<double> matmulp(std::span<const double> metric, std::span<const double> v) {
    const std::size_t n = v.size();
    if (metric.size() != packed_length(n))
        write_error("matmulp: array size mismatch");
    std::vector<double> r(n, 0.0);
    if (n == 0)
        return r;
    r[0] += packed(metric, 1, 1) * v[0];
    for (std::size_t i = 2; i <= n; ++i) {
        for (std::size_t j = 1; j < i; ++j) {
            const double p = metric[i * (i - 1) / 2 + j - 1];
            r[i - 1] += v[j - 1] * p;
            r[j - 1] += p * v[i - 1];
        }
        r[i - 1] += v[i - 1] * packed(metric, i, i);
    }
    return r;
}

double dot_product_m(std::span<const double> a, std::span<const double> b,
                     std::span<const double> metric) {
    const std::vector<double> mb = matmulp(metric, b);
    // matmulp has already matched b to the metric; this check keeps the loop, which runs over the
    // length of a, inside mb.
    same_size(a.size(), b.size(), "dot_product_m");
    double s = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * mb[k];
    return s;
}

double len2_m(std::span<const double> v, std::span<const double> metric) {
    return dot_product_m(v, v, metric);
}

double len_m(std::span<const double> v, std::span<const double> metric) {
    // With a metric from get_m and non-negative masses the square cannot be negative beyond
    // rounding; a matrix that yields a negative square would give NaN here.
    return std::sqrt(len2_m(v, metric));
}

// Takes the plain difference without periodic wrapping: dihedrals of 179 and -179 count as 358
// apart here but as 2 apart in cv_distance.
double dist_m(std::span<const double> a, std::span<const double> b,
              std::span<const double> metric) {
    same_size(a.size(), b.size(), "dist_m");
    std::vector<double> d(a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        d[k] = a[k] - b[k];
    return len_m(d, metric);
}

void normalize_m(std::span<double> v, std::span<const double> metric) {
    // The length is taken once, before v starts to change, and must not be zero.
    const double l = len_m(v, metric);
    for (double& e : v)
        e /= l;
}

// Works on values and on differences alike; cv_distance2 and to_continuous use it on differences.
// Entries are matched to cv_list by position, hence the size check.
std::vector<double> map_periodic(std::span<const double> cv) {
    same_size(cv.size(), cv_list.size(), "map_periodic");
    std::vector<double> out(cv.begin(), cv.end());
    for (std::size_t i = 0; i < out.size(); ++i)
        if (cv_list[i].periodic == 1)
            out[i] = wrapped(out[i], cv_list[i].period);
    return out;
}

double cv_distance2(std::span<const double> a, std::span<const double> b,
                    std::span<const double> metric) {
    same_size(a.size(), b.size(), "cv_distance2");
    std::vector<double> d(a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        d[k] = a[k] - b[k];
    // The difference has to be wrapped even if both points already are: 170 and -170 differ by
    // 340, which wraps to -20.
    return len2_m(map_periodic(d), metric);
}

double cv_distance(std::span<const double> a, std::span<const double> b,
                   std::span<const double> metric) {
    return std::sqrt(cv_distance2(a, b, metric));
}

void to_period(std::span<double> path, std::int32_t extent) {
    const std::size_t points = path_points(path, extent, "to_period");
    const std::size_t n = static_cast<std::size_t>(ncv);
    for (std::size_t p = 0; p < points; ++p) {
        // Each column is one point of the path; it is wrapped into a copy and then written back in
        // place.
        const std::span<double> col = path.subspan(p * n, n);
        const std::vector<double> w = map_periodic(col);
        std::copy(w.begin(), w.end(), col.begin());
    }
}

void to_continuous(std::span<double> path, std::int32_t extent) {
    const std::size_t points = path_points(path, extent, "to_continuous");
    const std::size_t n = static_cast<std::size_t>(ncv);
    std::vector<double> d(n);
    // Points must be handled in ascending order, as each is placed relative to its already shifted
    // predecessor, while the first stays put. A dihedral going 170, -170, -150 becomes 170, 190,
    // 210.
    for (std::size_t p = 1; p < points; ++p) {
        const std::span<double> prev = path.subspan((p - 1) * n, n), col = path.subspan(p * n, n);
        for (std::size_t k = 0; k < n; ++k)
            d[k] = col[k] - prev[k];
        const std::vector<double> w = map_periodic(d);
        for (std::size_t k = 0; k < n; ++k)
            col[k] = prev[k] + w[k];
    }
}

// Periodic entries are clamped as they stand: in a box of -180 to 180, a value of 190 from
// to_continuous becomes 180, not -170, unless to_period is applied first.
void to_box(std::span<double> cv) {
    same_size(cv.size(), cv_list.size(), "to_box");
    for (std::size_t i = 0; i < cv.size(); ++i)
        cv[i] = std::min(std::max(cv_list[i].box[0], cv[i]), cv_list[i].box[1]);
}

void forget_cvs() {
    prepared = false;
    rows = 0;
    ncv = msize = 0;
    cv_list.clear();
    cvs.clear();
    jacobian.clear();
    m.clear();
    // The centre lists go together with cv_list, whose multicv_index values refer to them.
    asm_multicv::multicv_list.clear();
}

} // namespace kestro::asm_cv_utilities
