/*
 * Builds the points and weights on which the exchange-correlation terms are integrated.
 * form_xc_quadrature chooses the molecule's frame, writes raw points for one frame part at a time
 * into a shared scratch record, has pack_xc_grid sort them into bins, and joins the parts' bins
 * end to end in one grid. Where the frame stands for symmetric copies by one part, the basis is
 * turned instead of the points: make_basis_images stores sparse turn matrices, symmetrise_operator
 * adds the absent grids' share to a matrix, and symmetrise_density averages a density over the
 * same turns. The significance radii must be made after the old grid is released and before
 * packing, and the raw record must be sized before the first part is laid.
 */
#include "zarku/src/modules/gridpoints_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "lib/memory_bounds.h"
#include "lib/units.h"
#include "zarku/src/gpack/gpack.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/memory_need.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/qm_timers.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_lyd.h"
#include "zarku/src/subs/partition_weights.h"
#include "zarku/src/subs/xc_batch.h"

namespace zarku::zarku_gridpoints_module {

Zarku_xc_grid_type zarku_dft_grid;
Zarku_xcg_tmp_type zarku_xcg_tmp;
// A shell count above 0 here makes form_xc_quadrature lay that many Euler-Maclaurin shells of one
// Lebedev order on every atom, whatever standard grid the job asks for.
Uniform_grid uniform_grid;
int iregion = 0;

namespace {

namespace mol = zarku_molspec_module;
namespace basis = zarku_basis_module;
namespace timers = zarku_timer_module;

// The arrays hold different element types, hence two loops and a callable that takes either type.
// Releasing goes through this list, so an array added to the grid type belongs here as well as in
// alloc_grid_variables and append_grid.
template <class F> void for_grid_arrays(Zarku_xc_grid_type& g, F f) {
    for (auto* a : {&g.pt_x, &g.pt_y, &g.pt_z, &g.pt_partwt, &g.pt_wt})
        f(*a);
    for (auto* a :
         {&g.pt_atom, &g.bin_fn, &g.bin_prim, &g.bin_fn_start, &g.fn_prim_start, &g.bin_pt_start})
        f(*a);
}

template <class F> void for_raw_arrays(Zarku_xcg_tmp_type& t, F f) {
    f(t.raw_atom);
    for (auto* a : {&t.raw_x, &t.raw_y, &t.raw_z, &t.raw_angwt, &t.raw_radwt, &t.raw_rad3,
                    &t.raw_partwt, &t.raw_wt})
        f(*a);
}

// Bytes of the grid's arrays: five doubles and an atom a point, the lists and their offsets.
std::uint64_t grid_bytes(const Zarku_xc_grid_type& g) {
    // The sum counts entries: bin_fn and fn_prim_start have one per function entry, bin_fn_start
    // and bin_pt_start one per bin. The one closing entry of each offset table is left out. Adding
    // in double keeps large grids from overflowing int.
    return kestro::memory_bounds::bytes_of(6.0 * g.npt + 2.0 * g.nfn_entries + g.nprim_entries +
                                           2.0 * g.nbin);
}

// Puts the bins of `more` after those of `g`, their offsets moved on by g's counts.
void append_grid(Zarku_xc_grid_type& g, const Zarku_xc_grid_type& more) {
    zarku_memory_module::refuse_beyond_memory("The copy of the DFT grid's first frame (" +
                                                  std::to_string(g.npt) + " points)",
                                              grid_bytes(g));
    // The old contents are needed until the end, because g's arrays are released next and made
    // again at the joint length. For that time both copies are in memory, which is why the copy is
    // checked beforehand.
    const Zarku_xc_grid_type first = g;
    for_grid_arrays(g, [](auto& a) { a.release(); });
    // The joint counts have to be in place before alloc_grid_variables, which takes the array
    // lengths from them. The frame, the basis images and part_bins of g are left as they are.
    g.npt = first.npt + more.npt;
    g.nbin = first.nbin + more.nbin;
    g.nfn_entries = first.nfn_entries + more.nfn_entries;
    g.nprim_entries = first.nprim_entries + more.nprim_entries;
    g.npt_initial = first.npt_initial + more.npt_initial;
    alloc_grid_variables(g);
    auto join = [](auto& to, const auto& a, const auto& b, int shift, std::int64_t na) {
        std::copy(a.data(), a.data() + na, to.data());
        std::transform(b.data(), b.data() + b.size(), to.data() + na,
                       [shift](auto v) { return v + static_cast<decltype(v)>(shift); });
    };
    for (auto [to, a, b] : {std::tuple{&g.pt_x, &first.pt_x, &more.pt_x},
                            std::tuple{&g.pt_y, &first.pt_y, &more.pt_y},
                            std::tuple{&g.pt_z, &first.pt_z, &more.pt_z},
                            std::tuple{&g.pt_partwt, &first.pt_partwt, &more.pt_partwt},
                            std::tuple{&g.pt_wt, &first.pt_wt, &more.pt_wt}})
        join(*to, *a, *b, 0, first.npt);
    // Atom, function and primitive numbers mean the same in both grids, so they are carried over
    // with a shift of 0; only the offset tables below have to move.
    join(g.pt_atom, first.pt_atom, more.pt_atom, 0, first.npt);
    join(g.bin_fn, first.bin_fn, more.bin_fn, 0, first.nfn_entries);
    join(g.bin_prim, first.bin_prim, more.bin_prim, 0, first.nprim_entries);
    // The offset tables share their joint entry: the first table's last is the second's 0.
    auto offsets = [&](auto& to, const auto& a, const auto& b, int n_first, int shift) {
        std::copy(a.data(), a.data() + n_first, to.data());
        std::transform(b.data(), b.data() + b.size(), to.data() + n_first,
                       [shift](int v) { return v + shift; });
    };
    // Each table is as long as the count it is indexed by and shifts by the count it points into.
    // With bin_pt_start {0, 100, 250} in the first grid (2 bins, 250 points) and {0, 80} in the
    // second, the first two entries are copied and 250 is added to the others: {0, 100, 250, 330}.
    offsets(g.bin_fn_start, first.bin_fn_start, more.bin_fn_start, first.nbin, first.nfn_entries);
    offsets(g.fn_prim_start, first.fn_prim_start, more.fn_prim_start, first.nfn_entries,
            first.nprim_entries);
    offsets(g.bin_pt_start, first.bin_pt_start, more.bin_pt_start, first.nbin, first.npt);
}

// The coefficients of the monomials s^(e) (index ex + k ey + k^2 ez, k = l + 1) in the monomial
// (lx, ly, lz) of T s, l = lx + ly + lz.
std::vector<double> turned_monomial(const std::array<double, 9>& t, const int (&l)[3]) {
    const int k = l[0] + l[1] + l[2] + 1;
    const auto at = [k](int x, int y, int z) {
        return static_cast<std::size_t>(x + k * (y + k * z));
    };
    // The product of l linear factors is multiplied out one factor at a time, p holding the
    // polynomial so far. For l = (1, 1, 0) and a quarter turn with (T s)_x = -s_y and (T s)_y =
    // s_x, p goes from 1 to -s_y to -s_x s_y: the only entry left is -1 at index 1 + 3 * 1 = 4.
    std::vector<double> p(static_cast<std::size_t>(k * k * k), 0.0);
    p[0] = 1.0;
    int degree = 0;
    for (int i = 0; i < 3; ++i)
        for (int n = 0; n < l[i]; ++n) {
            // times (T s)_i = sum_j T_ij s_j
            std::vector<double> q(p.size(), 0.0);
            for (int x = 0; x <= degree; ++x)
                for (int y = 0; x + y <= degree; ++y) {
                    // Every monomial in p has exactly the current degree, so x and y fix z. The
                    // degree is below k - 1 whenever a factor is still to come, so the raised
                    // exponents stay inside the table.
                    const int z = degree - x - y;
                    const double c = p[at(x, y, z)];
                    if (c == 0.0)
                        continue;
                    // The turn is stored by columns, T_ij at i + 3j, so row i is read with a
                    // stride of 3.
                    q[at(x + 1, y, z)] += c * t[static_cast<std::size_t>(i)];
                    q[at(x, y + 1, z)] += c * t[static_cast<std::size_t>(i + 3)];
                    q[at(x, y, z + 1)] += c * t[static_cast<std::size_t>(i + 6)];
                }
            p = std::move(q);
            ++degree;
        }
    return p;
}

// Whether every image takes each atom onto one of the same nuclear charge.
bool symmetric_charges(const Grid_frame& frame) {
    // The frame is weighted by atomic numbers, so atoms it finds equivalent can still differ in
    // nuccharge. The comparison is exact, and an atom without a charge entry counts as a mismatch.
    const auto& z = mol::zarku_molspec.nuccharge;
    for (const Frame_image& im : frame.image)
        for (std::size_t a = 0; a < im.atom.size(); ++a)
            if (a >= z.size() || static_cast<std::size_t>(im.atom[a]) >= z.size() ||
                z[a] != z[static_cast<std::size_t>(im.atom[a])])
                return false;
    return true;
}

// The basis turned by each of the frame's images; false where the functions of atoms the turn
// takes onto each other are not one set of shells turned (then the images cannot stand for
// their grids).
bool make_basis_images(Zarku_xc_grid_type& grid) {
    // Function mu of atom a, read at a turned point S r, is a sum of functions of the atom b that
    // S takes onto a, since S r - R_a = S (r - R_b). Each image stores these sums as a sparse
    // matrix M: entries start[mu - 1] to start[mu] list the functions (from 1) and coefficients of
    // mu's sum. After a false return some images may already be stored, so the caller has to clear
    // basis_image.
    grid.basis_image.clear();
    const auto& rec = basis::zarku_basis;
    const int n = basis::nbasis, mc = basis::maxcontract;
    const auto type = [](int f, int k) {
        return basis::itype[static_cast<std::size_t>(3 * (f - 1) + k)];
    };
    const auto degree = [&](int f) { return type(f, 0) + type(f, 1) + type(f, 2); };
    const auto prim = [mc](const std::vector<double>& a, int f, int k) {
        return a[static_cast<std::size_t>(mc * (f - 1) + k)];
    };
    // Functions f and g of one radial part: equal degree, primitives and exponents.
    const auto same_radial = [&](int f, int g) {
        const int nf = basis::ncontract[static_cast<std::size_t>(f - 1)];
        if (degree(f) != degree(g) || nf != basis::ncontract[static_cast<std::size_t>(g - 1)])
            return false;
        for (int k = 0; k < nf; ++k)
            if (prim(basis::aexp, f, k) != prim(basis::aexp, g, k))
                return false;
        return true;
    };
    const auto atom_of = [&](int f) { return rec.basis_atom[static_cast<std::size_t>(f - 1)]; };
    for (const Frame_image& im : grid.frame.image) {
        if (im.atom.size() != static_cast<std::size_t>(mol::natom))
            return false;
        // The inverse of the image's renumbering: for atom = {1, 2, 0} it is {2, 0, 1}, so atom 0
        // is reached from atom 2.
        std::vector<int> from(im.atom.size());
        for (std::size_t a = 0; a < im.atom.size(); ++a)
            from[static_cast<std::size_t>(im.atom[a])] = static_cast<int>(a);
        Zarku_xc_grid_type::Basis_image m;
        m.share = im.share;
        m.start.push_back(0);
        for (int mu = 1; mu <= n; ++mu) {
            const int a = atom_of(mu);
            const int b = from[static_cast<std::size_t>(a - 1)] + 1;
            // This assumes that a and b list their functions in the same order. The checks on
            // atom, radial part and exponents below confirm it function by function, and a
            // mismatch gives up the images.
            const int shift = rec.first_basis[static_cast<std::size_t>(b - 1)] -
                              rec.first_basis[static_cast<std::size_t>(a - 1)];
            // mu's shell: the run of its atom's functions of its radial part.
            int lo = mu, hi = mu;
            while (lo > 1 && atom_of(lo - 1) == a && same_radial(lo - 1, mu))
                --lo;
            while (hi < n && atom_of(hi + 1) == a && same_radial(hi + 1, mu))
                ++hi;
            const int l = degree(mu);
            // A Cartesian shell of degree l has (l + 1)(l + 2) / 2 functions, 6 for l = 2. Two
            // neighbouring shells of one degree and the same exponents run together in the search
            // above, give 12, and are refused as well, because the run no longer tells which
            // functions belong together.
            if (hi - lo + 1 != (l + 1) * (l + 2) / 2)
                return false;
            const int lm[3] = {type(mu, 0), type(mu, 1), type(mu, 2)};
            const std::vector<double> p = turned_monomial(im.turn, lm);
            const int k = l + 1;
            for (int lambda = lo; lambda <= hi; ++lambda) {
                const int image = lambda + shift;
                if (image < 1 || image > n || atom_of(image) != b || !same_radial(image, lambda))
                    return false;
                for (int c = 0; c < 3; ++c)
                    if (type(image, c) != type(lambda, c))
                        return false;
                // The functions' own factors: their normalised coefficients' ratio.
                const int np = basis::ncontract[static_cast<std::size_t>(mu - 1)];
                // The coefficients may carry a different normalisation for each component, so the
                // turned polynomial's coefficient is rescaled from lambda's factor to mu's. One
                // ratio must hold for every primitive, or the turned function is no sum of the
                // shell's functions. The negated <= also refuses the NaN that arises when lambda's
                // first coefficient is zero.
                const double ratio = prim(basis::dcoeff, mu, 0) / prim(basis::dcoeff, lambda, 0);
                for (int j = 0; j < np; ++j)
                    if (!(std::abs(prim(basis::dcoeff, mu, j) -
                                   ratio * prim(basis::dcoeff, lambda, j)) <=
                          1e-12 * std::abs(prim(basis::dcoeff, mu, j))) ||
                        prim(basis::dcoeff, image, j) != prim(basis::dcoeff, lambda, j))
                        return false;
                // The same index layout as in turned_monomial, with lambda's exponents picking its
                // coefficient. Zero coefficients are skipped, which keeps M sparse when the turn
                // merely swaps or flips axes.
                const double c = p[static_cast<std::size_t>(
                    type(lambda, 0) + k * (type(lambda, 1) + k * type(lambda, 2)))];
                if (c != 0.0) {
                    m.fn.push_back(image);
                    m.coef.push_back(c * ratio);
                }
            }
            m.start.push_back(static_cast<int>(m.fn.size()));
        }
        grid.basis_image.push_back(std::move(m));
    }
    return true;
}

} // namespace

// Replaces V by s_0 V + sum_k s_k M_k^T V M_k, s_0 being the share the laid grid keeps and s_k the
// images' shares. With images, v comes back with both triangles filled; without them it is left
// untouched.
void symmetrise_operator(const Zarku_xc_grid_type& grid, double* v) {
    if (grid.basis_image.empty())
        return;
    const int n = basis::nbasis;
    const auto un = static_cast<std::size_t>(n);
    // The quadrature fills the lower triangle.
    std::vector<double> own(v, v + un * un);
    // The turns mix rows and columns, so the products below need the full matrix. Element (i, j)
    // with i > j lies at i + n j and is copied to its mirror place.
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = j + 1; i < un; ++i)
            own[j + un * i] = own[i + un * j];
    std::copy(own.begin(), own.end(), v);
    const double kept = own_share(grid.frame, 0);
    for (std::size_t e = 0; e < un * un; ++e)
        v[e] *= kept;
    for (const auto& m : grid.basis_image) {
        // (M^T V M)(mu, nu) = sum M(l, mu) V(l, k) M(k, nu).
        std::vector<double> vm(un * un, 0.0); // V M
        // Only M's listed entries are visited, so each column of V M is a short sum of columns of
        // V, and the second product below gathers rows in the same way. `own` is read throughout,
        // as v is already collecting the result.
        for (std::size_t nu = 0; nu < un; ++nu)
            for (int j = m.start[nu]; j < m.start[nu + 1]; ++j) {
                const auto k = static_cast<std::size_t>(m.fn[static_cast<std::size_t>(j)] - 1);
                const double c = m.coef[static_cast<std::size_t>(j)];
                for (std::size_t l = 0; l < un; ++l)
                    vm[l + un * nu] += own[l + un * k] * c;
            }
        for (std::size_t nu = 0; nu < un; ++nu)
            for (std::size_t mu = 0; mu < un; ++mu) {
                double s = 0.0;
                for (int j = m.start[mu]; j < m.start[mu + 1]; ++j)
                    s += m.coef[static_cast<std::size_t>(j)] *
                         vm[static_cast<std::size_t>(m.fn[static_cast<std::size_t>(j)] - 1) +
                            un * nu];
                v[mu + un * nu] += m.share * s;
            }
    }
}

namespace {

// M d M^T into `out` (d nbasis x nbasis, both triangles).
void turn_density(const Zarku_xc_grid_type::Basis_image& m, const double* d,
                  std::vector<double>& out) {
    // The counterpart of symmetrise_operator's product: the trace of (M^T V M) d equals that of V
    // (M d M^T). Here mu's list gives column mu of M, so values are scattered to row fn[j] where
    // the operator's product gathers from it. `out` must not be the same storage as `d`, because
    // it is cleared first.
    const auto un = static_cast<std::size_t>(basis::nbasis);
    std::vector<double> t(un * un, 0.0); // M d
    out.assign(un * un, 0.0);
    for (std::size_t nu = 0; nu < un; ++nu)
        for (std::size_t mu = 0; mu < un; ++mu)
            for (int j = m.start[mu]; j < m.start[mu + 1]; ++j)
                t[static_cast<std::size_t>(m.fn[static_cast<std::size_t>(j)] - 1) + un * nu] +=
                    m.coef[static_cast<std::size_t>(j)] * d[mu + un * nu];
    for (std::size_t nu = 0; nu < un; ++nu)
        for (int j = m.start[nu]; j < m.start[nu + 1]; ++j) {
            const auto k = static_cast<std::size_t>(m.fn[static_cast<std::size_t>(j)] - 1);
            const double c = m.coef[static_cast<std::size_t>(j)];
            for (std::size_t l = 0; l < un; ++l)
                out[l + un * k] += c * t[l + un * nu];
        }
}

// The order of an image's symmetry (its turn and renumbering repeated until both are the
// identity), 0 beyond 24.
int image_order(const Frame_image& im) {
    // r and atom hold the n-th power of the symmetry, starting at n = 1, so an identity returns 1
    // and a mirror 2. For a 120 degree turn with atoms {1, 2, 0} the renumbering goes to {2, 0, 1}
    // and then {0, 1, 2}, which returns 3. The small tolerance takes up the rounding of the
    // repeated products.
    std::array<double, 9> r = im.turn;
    std::vector<int> atom = im.atom;
    for (int n = 1; n <= 24; ++n) {
        bool same = true;
        for (std::size_t a = 0; a < atom.size(); ++a)
            same = same && atom[a] == static_cast<int>(a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                same = same && std::abs(r[static_cast<std::size_t>(i + 3 * j)] -
                                        (i == j ? 1.0 : 0.0)) < 1e-8;
        if (same)
            return n;
        std::array<double, 9> next{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    next[static_cast<std::size_t>(i + 3 * j)] +=
                        im.turn[static_cast<std::size_t>(i + 3 * k)] *
                        r[static_cast<std::size_t>(k + 3 * j)];
        r = next;
        for (int& a : atom)
            a = im.atom[static_cast<std::size_t>(a)];
    }
    return 0;
}

} // namespace

void symmetrise_density(double* d) {
    const auto& grid = zarku_dft_grid;
    const auto un = static_cast<std::size_t>(basis::nbasis);
    for (std::size_t k = 0; k < grid.basis_image.size(); ++k) {
        // basis_image[k] and frame.image[k] describe the same symmetry, since make_basis_images
        // adds one entry per image in order. Orders 0 (not found within 24 powers) and 1 (the
        // identity) leave the density as it is.
        const int order = image_order(grid.frame.image[k]);
        if (order < 2)
            continue;
        // The mean over the powers of the symmetry: a density it keeps.
        std::vector<double> sum(d, d + un * un), power(d, d + un * un), next;
        // The sum starts with the density itself, so order - 1 turns complete the cycle: for order
        // 3 the result is (d + M d M^T + M^2 d (M^2)^T) / 3. Several images are handled one after
        // another, each on the density the previous one left.
        for (int j = 1; j < order; ++j) {
            turn_density(grid.basis_image[k], power.data(), next);
            power.swap(next);
            for (std::size_t e = 0; e < un * un; ++e)
                sum[e] += power[e];
        }
        for (std::size_t e = 0; e < un * un; ++e)
            d[e] = sum[e] / order;
    }
}

// Code that differentiates this frame with respect to the atoms has to use these same weights, or
// its slope belongs to another frame.
std::vector<double> frame_weights() {
    const auto& z = mol::zarku_molspec.atomicno;
    return std::vector<double>(z.begin(), z.begin() + std::min<std::size_t>(z.size(), mol::natom));
}

namespace {

std::uint64_t next_grid_build() {
    // Numbers start at 1 and are taken both when a grid's arrays are made and when they are
    // dropped, so anything kept under an earlier number can be told from the present grid. The
    // atomic counter keeps them distinct between threads.
    static std::atomic<std::uint64_t> builds{0};
    return ++builds;
}

} // namespace

// The four counts in g must be set beforehand. The memory check precedes the first allocation, so
// a grid that is too large is refused before any of its arrays is made.
void alloc_grid_variables(Zarku_xc_grid_type& g) {
    g.build = next_grid_build();
    zarku_memory_module::refuse_beyond_memory("The DFT grid (" + std::to_string(g.npt) + " points)",
                                              grid_bytes(g));
    for (auto* a : {&g.pt_x, &g.pt_y, &g.pt_z, &g.pt_partwt, &g.pt_wt})
        a->allocate(g.npt);
    g.pt_atom.allocate(g.npt);
    g.bin_fn.allocate(g.nfn_entries);
    g.bin_prim.allocate(g.nprim_entries);
    // One entry more than there are bins, so that bin b ends where b + 1 begins and the last bin
    // needs no special case. Widening before the + 1 keeps it from overflowing int.
    g.bin_fn_start.allocate(std::int64_t{g.nbin} + 1);
    g.fn_prim_start.allocate(std::int64_t{g.nfn_entries} + 1);
    g.bin_pt_start.allocate(std::int64_t{g.nbin} + 1);
}

void dealloc_grid_variables(Zarku_xc_grid_type& g) {
    g.build = next_grid_build();
    // Only the global grid's release discards xc_batch's values. The significance radii below go
    // whichever grid is passed, so this has to run before form_xc_quadrature makes them, and not
    // between two parts of a grid.
    if (&g == &zarku_dft_grid)
        xc_batch::forget_values();
    for_grid_arrays(g, [](auto& a) { a.release(); });
    deallocate_sigrad_phi();
}

void alloc_xcg_tmp_variables(Zarku_xcg_tmp_type& t) {
    // The upper bound, with every shell of every atom at the largest angular rule. Starting the
    // product in 64 bits keeps it from overflowing int, and the 9 below counts eight doubles and
    // the atom per point.
    const std::int64_t n = std::int64_t{t.max_rad} * mol::natom * t.max_ang;
    zarku_memory_module::refuse_beyond_memory(
        "The DFT grid before pruning (" + std::to_string(n) + " points)",
        kestro::memory_bounds::bytes_of(9.0 * static_cast<double>(n)));
    for_raw_arrays(t, [n](auto& a) { a.allocate(n); });
}

void dealloc_xcg_tmp_variables(Zarku_xcg_tmp_type& t) {
    for_raw_arrays(t, [](auto& a) { a.release(); });
}

void form_xc_quadrature(Zarku_xc_grid_type& grid, Zarku_xcg_tmp_type& tmp) {
    const auto& job = zarku_method_module::zarku_method;
    const bool uniform = uniform_grid.shells > 0;
    // A uniform grid counts as sg1 too, so that its shells are scaled by the same radii table; the
    // tests on `uniform` come first wherever the two differ.
    const bool sg1 = uniform || job.sggrid != 0;
    const zarku_memory_module::Making making("the DFT grid's build");
    dealloc_grid_variables(grid);
    check_grid_elements();
    // The optimisers move the atoms without setting the molecule record again.
    mol::set_distances(mol::zarku_molspec);

    // Both limits are changed below for a uniform grid or a ring's product rule and put back at
    // the end. Otherwise the next build would start from enlarged limits.
    const int standard_rad = tmp.max_rad, standard_ang = tmp.max_ang;
    if (uniform) {
        gridform_euler_maclaurin(uniform_grid.shells);
        tmp.max_rad = uniform_grid.shells;
        tmp.max_ang = uniform_grid.order;
    } else if (sg1) {
        gridformsg1();
    }
    const auto xyz = mol::zarku_molspec.positions();
    grid.frame = Grid_frame{};
    grid.basis_image.clear();
    // When this is skipped, the fresh Grid_frame stays: one part on the lab axes with share 1 and
    // no images.
    if (!zarku_lyd_module::zarku_lyd.enabled) {
        grid.frame = molecule_frame(mol::xyz, frame_weights());
        // Every grid laid for a basis or nuclear charges that the atoms' symmetry does not turn
        // into themselves, for external charges (their field breaks the symmetry), and for an
        // open shell, whose lowest state may break it (a grid's images would hold it to it).
        if (!grid.frame.image.empty() &&
            (job.unrst || mol::zarku_molspec.nextatom > 0 || !symmetric_charges(grid.frame) ||
             !make_basis_images(grid))) {
            // The frame is made again with sharing switched off, so tied maxima become parts of
            // their own and each gets its grid laid. The flag is global, so its former value is
            // put back straight after the call. make_basis_images may have stored some images
            // before it failed, hence the clear.
            const bool images = share_symmetric_images;
            share_symmetric_images = false;
            grid.frame = molecule_frame(mol::xyz, frame_weights());
            share_symmetric_images = images;
            grid.basis_image.clear();
        }
    }
    timers::begin_phase(&timers::Timer_phases::t_grid_weights);
    // The release at the top dropped these radii, and pack_xc_grid stops unless they match the
    // basis.
    allocate_sigrad_phi();
    get_sigrad();
    timers::end_phase(&timers::Timer_phases::t_grid_weights);

    // A ring's product rule about the grid's third axis holds more directions than the Lebedev
    // rule it stands for.
    const int lebedev_most = tmp.max_ang;
    // One raw record serves all parts in turn, so it needs room for the largest rule. The bound is
    // taken from the Lebedev limit and not from the raised max_ang, so several ring parts do not
    // enlarge it step by step.
    for (int k = 0; k < grid.frame.nparts; ++k)
        if (const int fold = grid.frame.part[static_cast<std::size_t>(k)].fold; fold > 0)
            tmp.max_ang = std::max(tmp.max_ang, product_direction_bound(lebedev_most, fold));
    alloc_xcg_tmp_variables(tmp);
    const auto capacity = static_cast<std::int64_t>(tmp.raw_x.size());
    // Every atom's standard grid with its directions on the part's axes (columns), weights times
    // its share: a ring's part lays the product rule of each shell's Lebedev rule about its third
    // axis.
    auto lay = [&](const Frame_part& part, Zarku_xc_grid_type& into) {
        const std::array<double, 9>& e = part.axis;
        const double share = part.share;
        timers::begin_phase(&timers::Timer_phases::t_grid_points);
        std::int64_t n = 0;
        for (int a = 1; a <= mol::natom; ++a) {
            const int z = mol::zarku_molspec.atomicno[static_cast<std::size_t>(a - 1)];
            const int shells = uniform ? uniform_grid.shells : sg1 ? 50 : sg0_shell_count(z);
            const double r = sg1 ? zarku_constants_module::radii[static_cast<std::size_t>(z)]
                                 : zarku_constants_module::radii2[static_cast<std::size_t>(z)];
            for (int i = 1; i <= shells; ++i) {
                int count = 0;
                if (uniform)
                    lebedev_directions(uniform_grid.order, count);
                else if (sg1)
                    gridformnew(a, rgrid[static_cast<std::size_t>(i - 1)], count);
                else
                    gridformsg0(a, shells - i + 1, count, rgrid, rwt);
                // This must precede the capacity check, because it replaces the shell's directions
                // and changes their count.
                if (part.fold > 0)
                    product_directions(count, part.fold, count);
                if (n + count > capacity)
                    zarku_exception_module::stop_with_error("DFT grid: more raw points than the " +
                                                            std::to_string(capacity) + " reserved");
                const double shell = r * rgrid[static_cast<std::size_t>(i - 1)];
                for (int j = 1; j <= count; ++j) {
                    const auto s = static_cast<std::size_t>(j - 1);
                    const std::int64_t p = n + j;
                    const double d[3] = {xang[s], yang[s], zang[s]};
                    // The direction's components are taken along the part's axes: e[0..2] is the
                    // first axis, e[3..5] the second and e[6..8] the third, about which a product
                    // rule has its rings.
                    tmp.raw_x(p) = xyz(1, a) + shell * (e[0] * d[0] + e[3] * d[1] + e[6] * d[2]);
                    tmp.raw_y(p) = xyz(2, a) + shell * (e[1] * d[0] + e[4] * d[1] + e[7] * d[2]);
                    tmp.raw_z(p) = xyz(3, a) + shell * (e[2] * d[0] + e[5] * d[1] + e[8] * d[2]);
                    tmp.raw_atom(p) = a;
                    tmp.raw_angwt(p) = wtang[s];
                    tmp.raw_radwt(p) = rwt[static_cast<std::size_t>(i - 1)];
                    // The radial rule is written for the scaled distance x = R / r, and R^2 dR =
                    // r^3 x^2 dx, so the atom's radius enters the weight cubed.
                    tmp.raw_rad3(p) = r * r * r;
                }
                n += count;
            }
        }
        into.npt_initial = static_cast<int>(n);
        timers::end_phase(&timers::Timer_phases::t_grid_points);

        timers::begin_phase(&timers::Timer_phases::t_grid_weights);
        // A point is dropped for a weight that does not depend on the geometry (its shell's share
        // below MATRIXZERO in size) or for a partition weight of exactly zero, never for a product
        // that passes a threshold as the atoms move: that would make the energy jump. Some angular
        // rules (74 directions) have negative weights; those points belong to the rule as well.
        for (std::int64_t p = 1; p <= n; ++p) {
            tmp.raw_partwt(p) = ssw(tmp.raw_x(p), tmp.raw_y(p), tmp.raw_z(p), tmp.raw_atom(p));
            // The share is kept out of the tested value because it varies with the geometry inside
            // a band. It multiplies only the final weight, and raw_partwt stays the bare partition
            // weight.
            const double fixed = tmp.raw_angwt(p) * tmp.raw_radwt(p) * tmp.raw_rad3(p);
            tmp.raw_wt(p) =
                std::abs(fixed) < job.matrixzero ? 0.0 : fixed * tmp.raw_partwt(p) * share;
        }
        timers::end_phase(&timers::Timer_phases::t_grid_weights);

        timers::begin_phase(&timers::Timer_phases::t_grid_pack);
        const Packer_seconds packer = pack_xc_grid(into, tmp);
        timers::end_phase(&timers::Timer_phases::t_grid_pack);
        // The packer reports its octree and list times separately, so they are taken out of the
        // enclosing phase to avoid counting them twice.
        timers::timer_cumer.t_grid_pack -= packer.octree + packer.lists;
        timers::timer_cumer.t_grid_octree += packer.octree;
        timers::timer_cumer.t_grid_screening += packer.lists;
    };
    // Each frame's grid after the one before; a molecule whose frame is decided lays one.
    grid.part_bins = {};
    for (int k = 0; k < grid.frame.nparts; ++k) {
        const Frame_part& part = grid.frame.part[static_cast<std::size_t>(k)];
        if (k == 0) {
            lay(part, grid);
        } else {
            Zarku_xc_grid_type more;
            lay(part, more);
            append_grid(grid, more);
        }
        // The running end of each part's bins: parts of 40 and 30 bins give 40 and 70, so part k
        // holds the bins from the entry before it up to its own. This lets energies and torques be
        // summed per part.
        grid.part_bins[static_cast<std::size_t>(k)] = grid.nbin;
    }
    dealloc_xcg_tmp_variables(tmp);
    tmp.max_rad = standard_rad;
    tmp.max_ang = standard_ang;
}

Packer_seconds pack_xc_grid(Zarku_xc_grid_type& grid, Zarku_xcg_tmp_type& tmp) {
    const auto& job = zarku_method_module::zarku_method;
    const int points = grid.npt_initial;
    const int natom = mol::natom;
    if (points < 0 || points > tmp.raw_x.size())
        zarku_exception_module::stop_with_error("DFT grid: " + std::to_string(points) +
                                                " raw points do not fit the raw record");
    // The packer gets the radii as a bare pointer together with nbasis, so a length left from
    // another basis has to be caught here.
    if (sigrad2.size() != basis::nbasis)
        zarku_exception_module::stop_with_error(
            "DFT grid: the significance radii are not made for the basis");
    Packer_seconds t;
    // Points whose weight is zero (in size); form_xc_quadrature zeroes those it drops.
    const double kept_above = 0.0;
    // The arrays are made for this packing's counts.
    for_grid_arrays(grid, [](auto& a) { a.release(); });
    // The packer's working arrays are checked as it makes them.
    gpack_set_memory_check([](const char* what, double bytes) {
        zarku_memory_module::refuse_beyond_memory(std::string("The DFT grid packer's ") + what,
                                                  kestro::memory_bounds::bytes_of(bytes, 1));
    });
    gpack_initialize_();
    // The weights passed already contain the part's share. The packer writes its four counts
    // straight into the grid, which lets alloc_grid_variables size the arrays before the results
    // are copied out; gpack_finalize_ has to wait until after that copy.
    gpack_pack_pts_(tmp.raw_x.data(), tmp.raw_y.data(), tmp.raw_z.data(), tmp.raw_atom.data(),
                    tmp.raw_partwt.data(), tmp.raw_wt.data(), &points, &natom, &basis::nbasis,
                    &basis::maxcontract, &kept_above, &job.xccutoff, sigrad2.data(),
                    basis::ncontract.data(), basis::aexp.data(), basis::dcoeff.data(),
                    basis::zarku_basis.basis_atom.data(), basis::itype.data(), mol::xyz.data(),
                    &grid.npt, &grid.nbin, &grid.nfn_entries, &grid.nprim_entries, &t.octree,
                    &t.lists);
    alloc_grid_variables(grid);
    get_cpu_grid_info_(grid.pt_x.data(), grid.pt_y.data(), grid.pt_z.data(), grid.pt_partwt.data(),
                       grid.pt_wt.data(), grid.pt_atom.data(), grid.bin_fn.data(),
                       grid.bin_prim.data(), grid.bin_fn_start.data(), grid.fn_prim_start.data(),
                       grid.bin_pt_start.data());
    gpack_finalize_();
    return t;
}

// With several frame parts the counts are sums over all of them; images add nothing, as their
// grids are not laid. The function and primitive numbers count entries in the bins' lists, so a
// function significant in three bins counts three times.
void print_grid_information(const Zarku_xc_grid_type& grid) {
    namespace u = kestro::units;
    const int unit = zarku_files_module::ioutfile;
    u::write_line(unit, " OCTAGO: OCTree Algorithm for Grid Operations ");
    u::write(unit, "(a,e10.3)",
             {"   PRUNING CUTOFF       =", zarku_method_module::zarku_method.xccutoff});
    u::write(unit, "(a,i12)", {"   INITIAL GRID POINTS  =", grid.npt_initial});
    u::write(unit, "(a,i12)", {"|   FINAL GRID POINTS    =", grid.npt});
    u::write(unit, "(a,i12)",
             {"|   SIGNIFICANT NUMBER OF BASIS FUNCTIONS     =", grid.nfn_entries});
    u::write(unit, "(a,i12)",
             {"|   SIGNIFICANT NUMBER OF PRIMITIVE FUNCTIONS =", grid.nprim_entries});
}

} // namespace zarku::zarku_gridpoints_module
