/*
 * Keeps the basis counts, per-function tables, pair arrays and work arrays as module-wide state,
 * and sizes, normalises, checks, prints and releases them. The counts steer the rest:
 * allocate_basis reads jbasis and the grid-point arrays read nbasis, so both must be set before
 * those calls. The tables are flat and column-major; views and accessors take their strides from
 * maxcontract or from the extents stored in the record, which therefore have to change together
 * with the arrays. Code that walks atoms or functions calls check_basis_indices first, which stops
 * the job on indices that do not fit.
 */
#include "zarku/src/modules/basis.h"

#include <algorithm>
#include <span>
#include <string>

#include "lib/memory_bounds.h"
#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_basis_module {

int nbasis = 0;
int nshell = 0;
int jshell = 0;
int jbasis = 0;
int nprim = 0;
int maxcontract = 1;

std::vector<int> ncontract;
std::vector<int> itype;
std::vector<double> aexp;
std::vector<double> dcoeff;

Zarku_basis_type zarku_basis;

std::vector<double> apri;
std::vector<double> kpri;
std::vector<double> ppri;
std::vector<double> cutprim;
std::vector<double> phiwupa;
std::vector<double> dphidxwupa;
std::vector<double> dphidywupa;
std::vector<double> dphidzwupa;
std::vector<double> ycutoff;
std::vector<double> cutmatrix;
std::vector<double> attrawupa;
std::vector<double> attrawupaopt;
int ncart_work = 0;
int boys_order_work = 0;
int attraction_order_work = 0;

// The view points into the vector's storage, so take a new one after itype is resized.
kestro::View2<int> itype_view() {
    return {itype.data(), 3, static_cast<std::int64_t>(itype.size() / 3)};
}
// The column count follows from the vector's length: 12 exponents with maxcontract 3 give 4
// functions. maxcontract is also the stride, so changing it while the table is filled would shift
// the columns after the first.
kestro::View2<double> aexp_view() {
    const std::int64_t n =
        maxcontract > 0 ? static_cast<std::int64_t>(aexp.size()) / maxcontract : 0;
    return {aexp.data(), maxcontract, n};
}
kestro::View2<double> dcoeff_view() {
    const std::int64_t n =
        maxcontract > 0 ? static_cast<std::int64_t>(dcoeff.size()) / maxcontract : 0;
    return {dcoeff.data(), maxcontract, n};
}

namespace {
// Square roots of 3, 5 and 15: the norm of a mixed Cartesian function relative to the axial one of
// the same momentum. From the double factorials of 2l-1, xy gets sqrt(3/1) = r3, xxy sqrt(15/3) =
// r5 and xyz sqrt(15/1) = r15.
constexpr double r3 = 1.7320508075688772;
constexpr double r5 = 2.23606797749979;
constexpr double r15 = 3.872983346207417;

// Rows stand in the order of the Shell_kind enumerators, since shell_layout uses the enumerator's
// value as index. Entries past a row's ktype functions are zero-filled, so loops over powers or
// cons must end at ktype.
const Shell_layout layouts[] = {
    {1, 0, 0, 0, {{{0, 0, 0}}}, {1}},
    {3, 6, 1, 1, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 1, 1}},
    {4, 1, 0, 1, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 1, 1, 1}},
    {6,
     2,
     2,
     2,
     {{{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}},
     {1, r3, 1, r3, r3, 1}},
    {10,
     3,
     3,
     3,
     {{{3, 0, 0},
       {2, 1, 0},
       {1, 2, 0},
       {0, 3, 0},
       {2, 0, 1},
       {1, 1, 1},
       {0, 2, 1},
       {1, 0, 2},
       {0, 1, 2},
       {0, 0, 3}}},
     {1, r5, r5, 1, r5, r15, r5, r5, r5, 1}},
};

// Cartesian functions of momenta 0..l.
int cartesian_count(int l) {
    // The division is exact, as one of three consecutive integers is divisible by 3 and at least
    // one is even: l = 5 gives 6*7*8/6 = 56.
    return (l + 1) * (l + 2) * (l + 3) / 6;
}
} // namespace

const Shell_layout& shell_layout(Shell_kind kind) {
    return layouts[static_cast<int>(kind)];
}

void allocate_zarku_basis(Zarku_basis_type& rec, int natom, int nshell_, int nbasis_) {
    for (auto* v :
         {&rec.first_basis, &rec.last_basis, &rec.first_shell_basis, &rec.last_shell_basis})
        ensure_size(*v, {natom});
    ensure_size(rec.basis_atom, {nbasis_});
    for (auto* v :
         {&rec.kstart, &rec.katom, &rec.ktype, &rec.kprim, &rec.qnumber, &rec.qstart, &rec.qfinal})
        ensure_size(*v, {nshell_});
    // The extra entry lets the functions of shell s be read as ksumtype(s) to ksumtype(s+1)-1 for
    // the last shell too.
    ensure_size(rec.ksumtype, {std::int64_t{nshell_} + 1});
    ensure_size(rec.Qsbasis, {nshell_, max_momentum + 1});
    ensure_size(rec.Qfbasis, {nshell_, max_momentum + 1});
    for (auto* v : {&rec.norm_coeff, &rec.raw_coeff, &rec.prim_expo})
        ensure_size(*v, {max_primitives, nbasis_});
    ensure_size(rec.cons, {nbasis_});
    ensure_size(rec.KLMN, {3, nbasis_});
    // The accessors use these extents as strides and column counts; a negative count is stored as
    // 0.
    rec.natom_extent = std::max(natom, 0);
    rec.nshell_extent = std::max(nshell_, 0);
    rec.nbasis_extent = std::max(nbasis_, 0);
    // Arrays kept from an earlier basis of the same size still hold its values, hence the explicit
    // zeroing.
    std::fill(rec.Qfbasis.begin(), rec.Qfbasis.end(), 0);
    for (auto* v : {&rec.norm_coeff, &rec.raw_coeff, &rec.prim_expo, &rec.cons})
        std::fill(v->begin(), v->end(), 0.0);
}

void allocate_basis(Zarku_basis_type& rec) {
    // apri, kpri, cutprim, 3 of ppri and the pair factors of every momentum pair.
    const double per_pair = 6.0 + (max_momentum + 1) * (max_momentum + 1);
    // The memory check runs before the arrays are made, and only when the pair count changes. At
    // 22 doubles per pair, 1000 primitives need 22 million doubles; the estimate is computed in
    // double, so it cannot overflow int.
    if (static_cast<std::size_t>(jbasis) * static_cast<std::size_t>(std::max(jbasis, 0)) !=
        apri.size())
        zarku_memory_module::refuse_beyond_memory(
            "The primitive-pair tables of the basis (" + std::to_string(jbasis) + " primitives)",
            kestro::memory_bounds::bytes_of(per_pair * jbasis * static_cast<double>(jbasis)));
    ensure_size(apri, {jbasis, jbasis});
    ensure_size(kpri, {jbasis, jbasis});
    ensure_size(cutprim, {jbasis, jbasis});
    ensure_size(ppri, {3, jbasis, jbasis});
    ensure_size(rec.prim_pair_factor, {jbasis, jbasis, max_momentum + 1, max_momentum + 1});
    // pair_factor strides by this extent, so it is set along with the new prim_pair_factor.
    rec.jbasis_extent = std::max(jbasis, 0);
}

// For d shells, lmax = 2 gives 56 Cartesian functions, Boys order 10 and attraction order 6, so
// attrawupa is 56 x 56 x 7 and attrawupaopt 3 x 56 x 56 x 6. A negative lmax counts as 0.
void allocate_integral_work(int lmax) {
    lmax = std::max(lmax, 0);
    ncart_work = cartesian_count(2 * lmax + 1);
    boys_order_work = 4 * lmax + 2;
    attraction_order_work = 2 * lmax + 2;
    const std::int64_t n = ncart_work;
    ensure_size(attrawupa, {n, n, attraction_order_work + 1});
    ensure_size(attrawupaopt, {3, n, n, attraction_order_work});
    for (auto* v : {&attrawupa, &attrawupaopt})
        std::fill(v->begin(), v->end(), 0.0);
}

// Works in two passes: the contraction factor of the second is computed from coefficients that
// already carry their primitive norms, so the passes cannot be swapped.
void normalize_basis() {
    auto d = dcoeff_view();
    auto a = aexp_view();
    auto t = itype_view();
    const int nf = std::min<int>(nbasis, static_cast<int>(ncontract.size()));
    for (int f = 1; f <= nf; ++f)
        for (int j = 1; j <= ncontract[f - 1]; ++j)
            d(j, f) *= xnorm(a(j, f), t(1, f), t(2, f), t(3, f));
    for (int f = 1; f <= nf; ++f) {
        const int n = ncontract[f - 1];
        if (n <= 0)
            continue;
        // The primitives of one function are adjacent in column-major order, so a span covers them
        // without a copy. The scale is computed from the whole column before any coefficient
        // changes.
        const std::span<double> col(&d(1, f), static_cast<std::size_t>(n));
        const double scale =
            xnewnorm(t(1, f), t(2, f), t(3, f), n, col,
                     std::span<const double>(&a(1, f), static_cast<std::size_t>(n)));
        for (double& c : col)
            c *= scale;
    }
}

void print_zarku_basis(const Zarku_basis_type&, int unit) {
    if (unit == 0)
        return;
    kestro::units::write_line(unit, "");
    kestro::units::write_line(unit, "============== BASIS INFOS ==============");
    kestro::units::write(unit, "(a,i4)", {" BASIS FUNCTIONS = ", nbasis});
    kestro::units::write(unit, "(a,i4,a,i4)", {" NSHELL = ", nshell, " NPRIM  = ", nprim});
    kestro::units::write(unit, "(a,i4,a,i4)", {" JSHELL = ", jshell, " JBASIS = ", jbasis});
    kestro::units::write_line(unit, "");
}

// Also empties the module's pair arrays, whose size is tied to prim_pair_factor. The counts,
// per-function tables and work arrays stay as they are.
void deallocate_zarku_basis(Zarku_basis_type& rec) {
    for (auto* v :
         {&rec.first_basis, &rec.last_basis, &rec.first_shell_basis, &rec.last_shell_basis,
          &rec.basis_atom, &rec.kstart, &rec.katom, &rec.ktype, &rec.kprim, &rec.ksumtype,
          &rec.qnumber, &rec.qstart, &rec.qfinal, &rec.Qsbasis, &rec.Qfbasis, &rec.KLMN})
        release(*v);
    for (auto* v : {&rec.norm_coeff, &rec.raw_coeff, &rec.cons, &rec.prim_pair_factor,
                    &rec.prim_expo, &apri, &kpri, &cutprim, &ppri})
        release(*v);
    rec.natom_extent = rec.nshell_extent = rec.nbasis_extent = rec.jbasis_extent = 0;
}

void allocate_host_xc_basis(Zarku_basis_type&, int flag) {
    if (flag == 0)
        return;
    for (auto* v : {&phiwupa, &dphidxwupa, &dphidywupa, &dphidzwupa})
        ensure_size(*v, {nbasis});
}

void deallocate_host_xc_basis(Zarku_basis_type&, int flag) {
    if (flag == 0)
        return;
    for (auto* v : {&phiwupa, &dphidxwupa, &dphidywupa, &dphidzwupa})
        release(*v);
}

// Table sizes are tested first, because the loops below index the tables without further bounds
// checks; refuse does not return.
void check_basis_indices(int natom) {
    const auto refuse = [](const std::string& what) {
        zarku_exception_module::stop_with_error("Basis record: " + what);
    };
    const int n = nbasis;
    const auto& b = zarku_basis;
    // Clamped so that a negative count does not wrap to a huge unsigned size.
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    const auto mc = static_cast<std::size_t>(std::max(maxcontract, 0));
    if (n < 0 || natom < 0 || b.first_basis.size() < static_cast<std::size_t>(natom) ||
        b.last_basis.size() < static_cast<std::size_t>(natom) || b.basis_atom.size() < un ||
        ncontract.size() < un || itype.size() < 3 * un || aexp.size() < mc * un ||
        dcoeff.size() < mc * un)
        refuse("the tables are not made for " + std::to_string(natom) + " atoms and " +
               std::to_string(n) + " functions");
    for (int a = 0; a < natom; ++a) {
        const int first = b.first_basis[static_cast<std::size_t>(a)];
        const int last = b.last_basis[static_cast<std::size_t>(a)];
        // An atom without functions has 0 for both.
        const bool none = first == 0 && last == 0;
        // With 7 functions, a range 5 to 8 is refused, and so is 0 to 3, since only 0 with 0 marks
        // an empty atom.
        if (!none && (first < 1 || last < first || last > n))
            refuse("atom " + std::to_string(a + 1) + " has functions " + std::to_string(first) +
                   " to " + std::to_string(last) + " of " + std::to_string(n));
    }
    for (std::size_t f = 0; f < un; ++f) {
        const int atom = b.basis_atom[f];
        if (atom < 1 || atom > natom)
            refuse("function " + std::to_string(f + 1) + " belongs to atom " +
                   std::to_string(atom) + " of " + std::to_string(natom));
        const int prims = ncontract[f];
        // maxcontract is the column height of aexp and dcoeff, so a larger count would read into
        // the next function's column.
        if (prims < 1 || prims > maxcontract)
            refuse("function " + std::to_string(f + 1) + " has " + std::to_string(prims) +
                   " primitives; the tables hold 1 to " + std::to_string(maxcontract));
    }
}

} // namespace zarku::zarku_basis_module
