/*
 * Splits the electrostatics of atoms on a finite-difference grid into a smooth grid part and a
 * short-range part summed pair by pair. p3m_init with option 1 spreads the charges to cell corners
 * and builds their near lists; p3m_fdpotential turns these into aphi, the grid potential due to
 * near charges, and p3m_qefrc fits phi minus aphi at each atom. p3m_init with option 2 then
 * replaces the corners by the atoms themselves for p3m_dbfrc and p3m_direct. The steps share ncrg,
 * the charge and scratch arrays and the lists of density_surface, so p3m_fdpotential has to run
 * before the second set-up. p3m_vdw uses the pair list alone and can run at any point.
 */
#include "solvix/pb_p3m.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_dbfrc.h"
#include "solvix/pb_print.h"

namespace kestro::pb_p3m {

namespace {

namespace ds = density_surface;
using ds::quadratic_row;
using poisson_boltzmann::Grid_dims;
using poisson_boltzmann::Pb_pairs;
using B1 = std::array<std::int64_t, 1>;
using B2 = std::array<std::int64_t, 2>;
using B3 = std::array<std::int64_t, 3>;
using B4 = std::array<std::int64_t, 4>;

constexpr double coulomb = 332.05221729;

// The cast wraps a negative value to a huge index, so signs are checked before a count or index
// goes through here.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

[[noreturn]] void refuse(const char* routine, const std::string& what) {
    fatal_line(std::string(" PB Bomb in ") + routine + "(): " + what);
}

// The old contents are lost, even when the bounds stay the same, and nothing is cleared: a caller
// that needs zeros fills the array itself. The line is passed in so that a failure names the call
// and not this helper.
template <class A, class L, class H> void renew(A& a, const L& lo, const H& hi, int line) {
    if (a.allocated() && !a.release())
        croak("pb_p3m", line);
    if (!a.allocate(lo, hi))
        croak("pb_p3m", line);
}

// The count is clamped at zero before the cast; otherwise a negative natom would wrap and the size
// products would mean nothing. Cell indices and corner charges are demanded only when cells is
// set, as the atom set-up does not read them.
void check_atoms(const char* routine, const P3m_atoms& at_, bool cells) {
    const auto n = at(std::max(at_.natom, 0));
    if (at_.natom < 1 || at_.acrd.size() < 3 * n || at_.acrg.size() < n ||
        (cells && (at_.icrd.size() < 3 * n || at_.gcrg.size() < 8 * n)))
        refuse(routine, "atom arrays shorter than " + std::to_string(at_.natom) + " atoms");
}

// Partners of atom a (1-based) in the pair-list entries first..last (1-based into iprshrt).
struct Sections {
    const Pb_pairs& p;
    std::int32_t natom;
    // Index of the last entry in section m (1 to 4) of atom a. Row 0 belongs to no atom: its
    // fourth entry is where atom 1 begins. So end(1, 2) reads iar1pb[5], and the list of atom 1
    // starts at end(0, 4) + 1, from iar1pb[3].
    std::int64_t end(std::int32_t a, int m) const { return p.iar1pb[at(4 * a + m - 1)]; }
    template <class F>
    void each(const char* routine, std::int32_t a, std::int64_t first, std::int64_t last,
              F&& f) const {
        // A section with last < first is empty and gives no calls. Entry and partner are both
        // checked here, because callers use the partner directly as an array index. The entry
        // number is passed on as well since p3m_vdw finds its coefficients by it.
        for (std::int64_t e = first; e <= last; ++e) {
            if (e < 1 || at(e) > p.iprshrt.size())
                refuse(routine, "pair-list entry " + std::to_string(e) + " of atom " +
                                    std::to_string(a) + " is outside the list");
            const std::int32_t b = p.iprshrt[at(e - 1)];
            if (b < 1 || b > natom)
                refuse(routine, "atom " + std::to_string(a) + " has partner " + std::to_string(b) +
                                    ", which does not exist");
            f(e, b);
        }
    }
    // Sections 1 and 2: the excluded partners and those within cutfd.
    template <class F> void near(const char* routine, std::int32_t a, F&& f) const {
        // Callers of near and section2 book a pair for a and for b, so the pair list has to hold
        // it under one of the two atoms only.
        each(routine, a, end(a - 1, 4) + 1, end(a, 2), f);
    }
    template <class F> void section2(const char* routine, std::int32_t a, F&& f) const {
        each(routine, a, end(a, 1) + 1, end(a, 2), f);
    }
};

void check_pairs(const char* routine, const Pb_pairs& p, std::int32_t natom) {
    // One row more than there are atoms, for the leading row 0. The pointer values themselves are
    // tested as each() walks them.
    if (p.iar1pb.size() < 4 * at(natom + 1))
        refuse(routine,
               "the pair-list pointers are shorter than " + std::to_string(natom) + " atoms");
}

// The list of charge c grows by one atom.
void append(std::int64_t c, std::int32_t a) {
    // tempcnt(c) is the fill level of the list, raised first because entries are 1-based: with
    // bndatmptr(c - 1) = 40 and an empty list, the atom lands in entry 41. There is no bounds test
    // here, so the pass that counted the partners must walk the same sections as the pass that
    // appends them.
    ++ds::tempcnt(c);
    ds::bndatmlst(ds::bndatmptr(c - 1) + ds::tempcnt(c)) = a;
}

// Room for the near lists behind the boundary points' lists: nbnd + count lists, `entries`
// entries after those of the boundary points. A list that the surface sized too small grows,
// keeping the boundary points' entries.
void list_room(std::int32_t nbnd, std::int64_t count, std::int64_t entries) {
    if (!ds::bndatmptr.allocated() || ds::bndatmptr.last() < nbnd + count ||
        !ds::tempcnt.allocated() || ds::tempcnt.last() < nbnd + count) {
        // With boundary points present, the pointers up to nbnd carry lists that the surface
        // built. Allocating afresh would wipe them, so this is allowed only when there are none.
        if (nbnd != 0)
            refuse("p3m_init", "the near-atom lists of the boundary points are not built");
        // No boundary: the lists start empty here.
        renew(ds::bndatmptr, B1{0}, B1{count}, __LINE__);
        renew(ds::tempcnt, B1{1}, B1{std::max<std::int64_t>(count, 1)}, __LINE__);
        ds::bndatmptr.fill(0);
        ds::tempcnt.fill(0);
        // An empty array with lower bound 1 gives the size test below something valid to look at.
        if (!ds::bndatmlst.allocated())
            renew(ds::bndatmlst, B1{1}, B1{0}, __LINE__);
    }
    // bndatmptr(nbnd) is the last entry owned by a boundary point; whatever lies behind it is free
    // to overwrite. With 500 such entries and 32 wanted, the list must hold 532.
    const std::int64_t used = ds::bndatmptr(nbnd), need = used + entries;
    if (ds::bndatmlst.allocated() && ds::bndatmlst.size() >= need && ds::bndatmlst.first() == 1)
        return;
    // The array has to be released before it can be allocated larger, so the boundary points'
    // entries wait in a second array meanwhile.
    Bounded_array<std::int32_t, 1> grown;
    if (!grown.allocate(B1{1}, B1{need}))
        croak("pb_p3m", __LINE__);
    for (std::int64_t e = 1; e <= used; ++e)
        grown(e) = ds::bndatmlst(e);
    ds::bndatmlst.release();
    if (!ds::bndatmlst.allocate(B1{1}, B1{need}))
        croak("pb_p3m", __LINE__);
    for (std::int64_t e = 1; e <= need; ++e)
        ds::bndatmlst(e) = e <= used ? grown(e) : 0;
}

void charge_setup(std::int32_t nbnd, const P3m_atoms& A, const P3m_grid& grid,
                  std::span<std::int32_t> iepsav, const Pb_pairs& pairs, double factor) {
    const std::int32_t natom = A.natom;
    // Charges are numbered with the nbnd boundary points first, then eight corners per atom:
    // corner l of atom a is nbnd + 8 * (a - 1) + l.
    const std::int64_t total = nbnd + 8 * static_cast<std::int64_t>(natom);
    renew(tmpind, B3{1, 1, 1}, B3{3, 8, natom}, __LINE__);
    renew(du, B2{1, 1}, B2{3, natom}, __LINE__);
    renew(grdcrg, B1{1}, B1{total}, __LINE__);
    renew(grdcrd, B2{1, 1}, B2{3, total}, __LINE__);
    renew(aphi, B4{-1, -1, -1, 1}, B4{1, 1, 1, natom}, __LINE__);
    renew(ndenatm, B1{1}, B1{natom}, __LINE__);
    grdcrg.fill(0);
    grdcrd.fill(0);
    ncrg = static_cast<std::int32_t>(total);
    double sum = 0;
    // The charges of the boundary points go to the front of grdcrg through a span of length nbnd,
    // which is empty without a boundary. They outlive the charge set-up: atom_setup keeps them and
    // replaces only what follows.
    poisson_boltzmann::get_charge_pol(nbnd, iepsav, grid.g, grid.h, grid.epsin, grid.phi, grid.cphi,
                                      grid.chgrd,
                                      std::span<double>(grdcrg.at(1), at(std::max(nbnd, 0))), sum);
    for (std::int32_t a = 1; a <= natom; ++a) {
        const std::int32_t* ic = A.icrd.data() + 3 * at(a - 1);
        for (int l = 1; l <= 8; ++l) {
            // The bits of l - 1 are the steps along x, y and z. Corner 6 has l - 1 = 5, binary
            // 101, and so lies one step up in x and z but not in y. gcrg must hold its eight
            // charges in this same order.
            const int dx = (l - 1) & 1, dy = ((l - 1) >> 1) & 1, dz = ((l - 1) >> 2) & 1;
            const std::int32_t node[3] = {ic[0] + dx, ic[1] + dy, ic[2] + dz};
            const std::int64_t c = nbnd + 8 * static_cast<std::int64_t>(a - 1) + l;
            for (int r = 0; r < 3; ++r) {
                tmpind(r + 1, l, a) = node[r];
                // The corner nodes are stored behind those of the boundary points in iepsav, so
                // that p3m_fdpotential can treat both kinds of charge in one loop. The fourth
                // number of the row is left untouched.
                iepsav[at(4 * (c - 1) + r)] = node[r];
            }
            grdcrg(c) = factor * A.gcrg[at(8 * (a - 1) + l - 1)];
        }
    }
    const Sections sec{pairs, natom};
    // Starts at one because an atom is also listed with its own corners: the grid potential of its
    // own spread charge has to be taken out too.
    ndenatm.fill(1);
    for (std::int32_t a = 1; a <= natom; ++a)
        sec.near("p3m_init", a, [&](std::int64_t, std::int32_t b) {
            ++ndenatm(a);
            ++ndenatm(b);
        });
    // All eight corners of an atom carry the same list. For two atoms that form one near pair,
    // ndenatm is 2 for both, which gives 16 lists of 2 and 32 entries.
    std::int64_t entries = 0;
    for (std::int32_t a = 1; a <= natom; ++a)
        entries += 8 * static_cast<std::int64_t>(ndenatm(a));
    list_room(nbnd, 8 * static_cast<std::int64_t>(natom), entries);
    for (std::int32_t a = 1; a <= natom; ++a)
        for (int l = 1; l <= 8; ++l) {
            // bndatmptr becomes a running sum of list lengths, so c must rise by one at a time
            // from nbnd + 1. tempcnt returns to zero because append counts from there.
            const std::int64_t c = nbnd + 8 * static_cast<std::int64_t>(a - 1) + l;
            ds::bndatmptr(c) = ds::bndatmptr(c - 1) + ndenatm(a);
            ds::tempcnt(c) = 0;
        }
    auto corner = [&](std::int32_t a, int l) {
        return nbnd + 8 * static_cast<std::int64_t>(a - 1) + l;
    };
    // The second pass fills exactly the places counted above: both directions of every near pair,
    // then the atom itself.
    for (std::int32_t a = 1; a <= natom; ++a) {
        sec.near("p3m_init", a, [&](std::int64_t, std::int32_t b) {
            for (int l = 1; l <= 8; ++l) {
                append(corner(a, l), b);
                append(corner(b, l), a);
            }
        });
        for (int l = 1; l <= 8; ++l)
            append(corner(a, l), a);
    }
}

void atom_setup(std::int32_t nbnd, const P3m_atoms& A, const Pb_pairs& pairs, double factor) {
    const std::int32_t natom = A.natom;
    // This set-up allocates no charge arrays of its own. It reuses grdcrg, grdcrd and ndenatm from
    // charge_setup, whose boundary charges are still needed.
    if (!grdcrg.allocated() || grdcrg.size() < nbnd + static_cast<std::int64_t>(natom) ||
        !ndenatm.allocated() || ndenatm.size() < natom)
        refuse("p3m_init", "the atom set-up needs the charge set-up of this grid first");
    if (nbnd > 0 && (!ds::cirreg.allocated() || ds::cirreg.last(1) < nbnd))
        refuse("p3m_init", "the boundary points have no projections on this grid");
    // Shrinking ncrg keeps later loops away from the corner charges and pointers left behind the
    // atoms. It also marks which set-up is current: p3m_fdpotential expects nbnd + 8 * natom,
    // p3m_dbfrc and p3m_direct expect nbnd + natom.
    ncrg = nbnd + natom;
    // Boundary charges now sit at their projections on the surface, not at their grid nodes, since
    // the direct sum needs real distances.
    for (std::int32_t c = 1; c <= nbnd; ++c)
        for (int r = 1; r <= 3; ++r)
            grdcrd(r, c) = ds::cirreg(r, c);
    for (std::int32_t a = 1; a <= natom; ++a) {
        grdcrg(nbnd + a) = factor * A.acrg[at(a - 1)];
        for (int r = 1; r <= 3; ++r)
            grdcrd(r, nbnd + a) = A.acrd[at(3 * (a - 1) + r - 1)];
    }
    const Sections sec{pairs, natom};
    // Starts at zero here: an atom is not its own partner, as the direct sum would divide by a
    // zero distance. Section 1 is left out too, so for excluded pairs the grid interaction is
    // removed without a direct term in its place.
    ndenatm.fill(0);
    for (std::int32_t a = 1; a <= natom; ++a)
        sec.section2("p3m_init", a, [&](std::int64_t, std::int32_t b) {
            ++ndenatm(a);
            ++ndenatm(b);
        });
    std::int64_t entries = 0;
    for (std::int32_t a = 1; a <= natom; ++a)
        entries += ndenatm(a);
    list_room(nbnd, natom, entries);
    for (std::int32_t a = 1; a <= natom; ++a) {
        ds::bndatmptr(nbnd + a) = ds::bndatmptr(nbnd + a - 1) + ndenatm(a);
        ds::tempcnt(nbnd + a) = 0;
    }
    for (std::int32_t a = 1; a <= natom; ++a)
        sec.section2("p3m_init", a, [&](std::int64_t, std::int32_t b) {
            append(nbnd + a, b);
            append(nbnd + b, a);
        });
}

// Atom a's near-list range of charge c.
template <class F> void each_listed(std::int64_t c, F&& f) {
    // The range runs to the pointer and not to the fill level in tempcnt, so a list has to be full
    // before it is read.
    for (std::int64_t e = ds::bndatmptr(c - 1) + 1; e <= ds::bndatmptr(c); ++e)
        f(ds::bndatmlst(e));
}

// The fitted potential and gradient at atom a from the solute-side nodes about its cell node.
struct Local_fit {
    double phi = 0, grad[3] = {0, 0, 0};
};
// Least-squares fit of a quadratic to phi - aphi on the nodes within one step of the atom's cell
// node. With the near charges' share removed the remainder is smooth enough for ten coefficients.
// The fit is centred on the atom, so value and gradient there are simply the first four
// coefficients.
Local_fit p3m_onesided(std::int32_t a, const std::int32_t node[3], const double r[3],
                       const P3m_grid& grid) {
    constexpr int rows = 10, max_points = 100, lwork = 1000;
    double A[rows * 27], U[rows * rows], VT[max_points * 27], s[rows], work[lwork], b[27];
    int n = 0;
    const Grid_dims& g = grid.g;
    for (std::int64_t di = -1; di <= 1; ++di)
        for (std::int64_t dj = -1; dj <= 1; ++dj)
            for (std::int64_t dk = -1; dk <= 1; ++dk) {
                // Classes above 3 are the solvent side, which is kept out of the fit. At most 27
                // nodes can pass, the size of b.
                const std::int64_t i = node[0] + di, j = node[1] + dj, k = node[2] + dk;
                // phi exists on the interior grid only.
                if (i < 1 || i > g.xm || j < 1 || j > g.ym || k < 1 || k > g.zm ||
                    ds::index(i, j, k) > 3)
                    continue;
                const double dx = ds::x(i) - r[0], dy = ds::y(j) - r[1], dz = ds::z(k) - r[2];
                quadratic_row(dx, dy, dz, A + rows * n);
                // aphi is indexed by the offset from the atom's cell node, so this must be the
                // same node p3m_fdpotential used for the atom.
                b[n] = grid.phi[at(g.interior(i, j, k))] - aphi(di, dj, dk, a);
                ++n;
            }
    Local_fit out;
    // With no usable node the atom gets zero potential and gradient, and adds nothing to energy or
    // force.
    if (n == 0)
        return out;
    const int m = rows, lda = rows, ldu = rows, ldvt = max_points, lw = lwork;
    int info = 0;
    // Each node is a column of A, the transpose of the usual fit matrix: U spans the coefficients
    // and VT the nodes. The solution is therefore U times 1/s times VT times b. A is overwritten,
    // and the last two arguments are the lengths of the two option strings.
    dgesvd_("A", "A", &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lw, &info, 1, 1);
    if (info != 0) {
        units::write(6, "(a,2i6)", {"PB Bomb in p3m_qefrc(): SVD failed on atom", a, info});
        mexit(6, 1);
    }
    double c[4] = {0, 0, 0, 0};
    for (int kk = 0; kk < std::min(rows, n); ++kk) {
        // Directions the nodes do not determine, for instance when they all lie in one plane, are
        // dropped, which gives the smallest solution instead of a division by almost zero. Written
        // as a negation, the test drops a NaN as well.
        if (!(std::abs(s[kk]) > 1e-9))
            continue;
        double vb = 0;
        // VT has leading dimension 100 although fewer columns are used, hence the stride ldvt
        // between nodes.
        for (int p = 0; p < n; ++p)
            vb += VT[kk + ldvt * p] * b[p];
        for (int r4 = 0; r4 < 4; ++r4)
            c[r4] += U[r4 + ldu * kk] / s[kk] * vb;
    }
    out.phi = c[0];
    out.grad[0] = c[1];
    out.grad[1] = c[2];
    out.grad[2] = c[3];
    return out;
}

void check_classes(const char* routine, const Grid_dims& g) {
    // The classes and coordinates are shared state of density_surface and may belong to another
    // grid, so their upper bounds must match this one exactly.
    if (!ds::index.allocated() || ds::index.last(0) != g.xm || ds::index.last(1) != g.ym ||
        ds::index.last(2) != g.zm || !ds::x.allocated() || ds::x.last() != g.xm + 1 ||
        ds::y.last() != g.ym + 1 || ds::z.last() != g.zm + 1)
        refuse(routine, "the grid point classes of this grid are not built");
}

} // namespace

void p3m_init(std::int32_t p3mopt, std::int32_t nbnd, const P3m_atoms& at_, const P3m_grid& grid,
              std::span<std::int32_t> iepsav, const Pb_pairs& pairs, double factor) {
    if (p3mopt != 1 && p3mopt != 2) {
        units::write(6, "(a)", {"PB Bomb in p3m_init(): Unknow p3mopt"});
        mexit(6, 1);
    }
    // The arguments are tested before either set-up starts to replace the shared arrays.
    check_atoms("p3m_init", at_, p3mopt == 1);
    check_pairs("p3m_init", pairs, at_.natom);
    const std::int64_t total = nbnd + 8 * static_cast<std::int64_t>(at_.natom);
    if (nbnd < 0 || iepsav.size() < 4 * at(total))
        refuse("p3m_init",
               "the boundary list has no room for " + std::to_string(total) + " charges");
    if (!std::isfinite(factor))
        refuse("p3m_init", "the charge factor is not finite");
    if (p3mopt == 1) {
        const Grid_dims& g = grid.g;
        for (std::int32_t a = 0; a < at_.natom; ++a) {
            const std::int32_t* ic = at_.icrd.data() + 3 * at(a);
            // The cell's far corner is one step up and must still be an interior node: with xm =
            // 65 the highest cell index is 64.
            if (ic[0] < 1 || ic[0] >= g.xm || ic[1] < 1 || ic[1] >= g.ym || ic[2] < 1 ||
                ic[2] >= g.zm)
                refuse("p3m_init",
                       "atom " + std::to_string(a + 1) + " has a cell outside the interior grid");
        }
        charge_setup(nbnd, at_, grid, iepsav, pairs, factor);
    } else {
        atom_setup(nbnd, at_, pairs, factor);
    }
}

void p3m_fdpotential(std::int32_t nbnd, const P3m_atoms& at_, std::span<const std::int32_t> iepsav,
                     double h, double eps0) {
    const std::int32_t natom = at_.natom;
    // Besides the array sizes, ncrg shows that the corner charges are still in place and have not
    // been replaced by the atom set-up.
    if (!aphi.allocated() || aphi.last(3) != natom || ncrg != nbnd + 8 * natom ||
        at_.icrd.size() < 3 * at(natom) || iepsav.size() < 4 * at(ncrg))
        refuse("p3m_fdpotential", "the charge set-up of these atoms has not run");
    if (!(h > 0) || !(eps0 > 0))
        refuse("p3m_fdpotential", "the spacing or permittivity is invalid");
    aphi.fill(0);
    for (std::int64_t c = 1; c <= ncrg; ++c) {
        const std::int32_t* g = iepsav.data() + 4 * at(c - 1);
        const double q = grdcrg(c);
        each_listed(c, [&](std::int32_t a) {
            const std::int32_t* ic = at_.icrd.data() + 3 * at(a - 1);
            // Offset from the atom's cell node to the charge's node. For a charge two steps up in
            // x, the node at o1 = 1 is 1 - 2 = -1 step away from it, which is the first argument
            // of l_green.
            const std::int64_t d[3] = {g[0] - ic[0], g[1] - ic[1], g[2] - ic[2]};
            // The 27 values of an atom are contiguous with x fastest, so the x offset has to be
            // the innermost loop for the pointer to stay in step.
            double* out = aphi.at(-1, -1, -1, a);
            for (std::int64_t o3 = -1; o3 <= 1; ++o3)
                for (std::int64_t o2 = -1; o2 <= 1; ++o2)
                    for (std::int64_t o1 = -1; o1 <= 1; ++o1)
                        *out++ += poisson_boltzmann::l_green(o1 - d[0], o2 - d[1], o3 - d[2]) * q;
        });
    }
    // The factor is common to all terms and is applied once, after the sums are complete.
    const double scale = 0.07957747154594767 / (h * eps0);
    double* p = aphi.at(-1, -1, -1, 1);
    for (std::int64_t e = 0; e < aphi.size(); ++e)
        p[e] *= scale;
}

void p3m_qefrc(const P3m_atoms& at_, const P3m_grid& grid, double& energy,
               std::span<double> force) {
    const std::int32_t natom = at_.natom;
    check_atoms("p3m_qefrc", at_, true);
    check_classes("p3m_qefrc", grid.g);
    if (!aphi.allocated() || aphi.last(3) < natom || force.size() < 3 * at(natom) ||
        grid.phi.size() < at(grid.g.interior_count()))
        refuse("p3m_qefrc", "the mesh potential, forces or potential do not fit these atoms");
    // Energy and forces are overwritten here, while p3m_dbfrc and p3m_direct add to their force
    // array. If one array is shared, this call comes first.
    energy = 0;
    std::fill_n(force.begin(), 3 * at(natom), 0.0);
    for (std::int32_t a = 1; a <= natom; ++a) {
        const std::int32_t* node = at_.icrd.data() + 3 * at(a - 1);
        const double* r = at_.acrd.data() + 3 * at(a - 1);
        const Local_fit f = p3m_onesided(a, node, r, grid);
        const double q = at_.acrg[at(a - 1)];
        energy += q * f.phi;
        for (int k = 0; k < 3; ++k)
            force[at(3 * (a - 1) + k)] -= q * f.grad[k];
    }
    // Summing charge times potential over the atoms counts an interaction from both ends, so the
    // energy is halved. The forces are not: an atom feels the full field.
    energy *= 0.5;
}

void p3m_dbfrc(std::int32_t nbnd, const P3m_atoms& at_, const P3m_grid& grid, double dprob,
               std::span<const double> radip3, std::span<const std::int32_t> iepsav, double eps0,
               std::span<double> force) {
    if (nbnd <= 0)
        return;
    const std::int32_t natom = at_.natom;
    const Grid_dims& g = grid.g;
    check_classes("p3m_dbfrc", g);
    // du is only scratch space here, but charge_setup allocates it, so both set-ups must have run.
    if (ncrg != nbnd + natom || !du.allocated() || du.last(1) < natom ||
        radip3.size() < at(natom) || force.size() < 3 * at(natom) || iepsav.size() < 4 * at(nbnd))
        refuse("p3m_dbfrc", "the atom set-up of these atoms has not run");
    if (!(dprob > 0) || !(grid.h > 0) || !(eps0 > 0) || !std::isfinite(grid.epsin) ||
        !std::isfinite(grid.epsout))
        refuse("p3m_dbfrc", "the probe radius, spacing or permittivity is invalid");
    const std::size_t N = at(g.interior_count());
    if (grid.phi.size() < N || grid.cphi.size() < N)
        refuse("p3m_dbfrc", "the potential does not fit the grid");
    // J measures distance beyond an atom's radius in probe diameters. With dprob = 1.4, an atom
    // can shape the surface at a point up to 2.8 outside its radius.
    const double kappa = -1.0 / (grid.h * eps0), J = 1.0 / (2 * dprob);
    // The tangential field presses on the interface with (epsout - epsin)/2 E_t^2 towards the
    // solute (the charge term carries the normal field's part). A crossing edge along axis m
    // stands for h^2 |n_m| of surface and has one solvent-side end, which takes it: there the
    // normal field is epsout/epsin times weaker, so an error in the normal leaks little into E_t.
    const double pressure = -0.5 * (grid.epsout - grid.epsin) * grid.h * grid.h;
    auto phi = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return grid.phi[at(g.interior(i, j, k))];
    };
    auto total = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const auto e = at(g.interior(i, j, k));
        return grid.phi[e] + grid.cphi[e];
    };
    auto solute = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return ds::index(i, j, k) <= 3;
    };
    // Sum over the node's crossing edges of |n_m| E_t^2, the field -grad phi taken on the node's
    // side (one-sided along an axis that crosses).
    auto tangential_field2 = [&](std::int64_t i, std::int64_t j, std::int64_t k,
                                 const double n[3]) {
        const bool in = solute(i, j, k);
        const double f0 = total(i, j, k);
        double field[3], weight = 0;
        for (int m = 0; m < 3; ++m) {
            std::int64_t up[3] = {i, j, k}, down[3] = {i, j, k};
            ++up[m];
            --down[m];
            // su and sd are true when the neighbour lies on the node's own side, so a false one
            // marks a crossing edge. With n = (0.6, 0, 0.8) and one crossing along x and one along
            // z, the weight is 1.4.
            const bool su = solute(up[0], up[1], up[2]) == in,
                       sd = solute(down[0], down[1], down[2]) == in;
            weight += ((su ? 0 : 1) + (sd ? 0 : 1)) * std::abs(n[m]);
            const double fu = total(up[0], up[1], up[2]), fd = total(down[0], down[1], down[2]);
            // A single crossing takes the difference to the neighbour on the node's own side. If
            // neither edge crosses, or both do, the central difference over two steps is used.
            field[m] = su == sd ? -(fu - fd) / (2 * grid.h)
                       : su     ? -(fu - f0) / grid.h
                                : -(f0 - fd) / grid.h;
        }
        const double En = n[0] * field[0] + n[1] * field[1] + n[2] * field[2];
        double Et2 = 0;
        for (int m = 0; m < 3; ++m)
            Et2 += (field[m] - En * n[m]) * (field[m] - En * n[m]);
        return weight * Et2;
    };
    for (std::int32_t c = 1; c <= nbnd; ++c) {
        const std::int32_t* node = iepsav.data() + 4 * at(c - 1);
        const std::int64_t i = node[0], j = node[1], k = node[2];
        // The field needs a neighbour on both sides along each axis, and phi ends at the interior
        // grid, so nodes 2 to xm - 1 are allowed.
        if (i < 2 || i >= g.xm || j < 2 || j >= g.ym || k < 2 || k >= g.zm)
            refuse("p3m_dbfrc", "boundary point " + std::to_string(c) +
                                    " lies on or outside the grid's outer layer");
        const double p[3] = {grdcrd(1, c), grdcrd(2, c), grdcrd(3, c)};
        const double q = grdcrg(c);
        double s[3] = {0, 0, 0};
        each_listed(c, [&](std::int32_t a) {
            double* d = du.at(1, a);
            // Cleared before the early return below, because the second pass over this list reads
            // du for every listed atom and would otherwise pick up the gradient of an earlier
            // boundary point.
            d[0] = d[1] = d[2] = 0;
            const double e[3] = {p[0] - grdcrd(1, nbnd + a), p[1] - grdcrd(2, nbnd + a),
                                 p[2] - grdcrd(3, nbnd + a)};
            const double rho = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            const double R = radip3[at(a - 1)];
            const double u = (rho - R) * J;
            // Atoms of zero radius form no surface, and those beyond the density's reach add
            // nothing. The negated test also skips a NaN.
            if (R == 0 || !(u <= 1))
                return;
            for (int m = 0; m < 3; ++m) {
                d[m] = ds::density_deriv_atom(u, rho, e[m] * J);
                s[m] += d[m];
            }
        });
        const double s2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        // No listed atom's density changes here: the point has no normal.
        if (!(s2 > 0))
            continue;
        const double sw = 1 / std::sqrt(s2);
        const double n[3] = {s[0] * sw, s[1] * sw, s[2] * sw};
        double E[3] = {0, 0, 0};
        // The flux is taken on the edge that holds the projection, above or below the node. Both
        // branches subtract the lower node from the upper, so the sign does not depend on the
        // side. A projection level with the node leaves this component zero. The division by the
        // spacing is part of kappa.
        if (p[0] > ds::x(i))
            E[0] = grid.epsx[at(g.x_edge(i, j, k))] * (phi(i + 1, j, k) - phi(i, j, k));
        else if (p[0] < ds::x(i))
            E[0] = grid.epsx[at(g.x_edge(i - 1, j, k))] * (phi(i, j, k) - phi(i - 1, j, k));
        if (p[1] > ds::y(j))
            E[1] = grid.epsy[at(g.y_edge(i, j, k))] * (phi(i, j + 1, k) - phi(i, j, k));
        else if (p[1] < ds::y(j))
            E[1] = grid.epsy[at(g.y_edge(i, j - 1, k))] * (phi(i, j, k) - phi(i, j - 1, k));
        if (p[2] > ds::z(k))
            E[2] = grid.epsz[at(g.z_edge(i, j, k))] * (phi(i, j, k + 1) - phi(i, j, k));
        else if (p[2] < ds::z(k))
            E[2] = grid.epsz[at(g.z_edge(i, j, k - 1))] * (phi(i, j, k) - phi(i, j, k - 1));
        double mag = 0.5 * q * kappa * (n[0] * E[0] + n[1] * E[1] + n[2] * E[2]);
        if (!solute(i, j, k))
            mag += pressure * tangential_field2(i, j, k, n);
        // The surface here moves with atom a along a's own density gradient: a takes the
        // force along that gradient, not along the normal.
        each_listed(c, [&](std::int32_t a) {
            const double* d = du.at(1, a);
            // The gradients of the listed atoms add up to s, and sw is 1/|s|, so the shares of one
            // boundary point sum to mag times the unit normal.
            for (int m = 0; m < 3; ++m)
                force[at(3 * (a - 1) + m)] += mag * d[m] * sw;
        });
    }
}

void p3m_direct(std::int32_t nbnd, const P3m_atoms& at_, double& energy, std::span<double> force) {
    const std::int32_t natom = at_.natom;
    if (ncrg != nbnd + natom || !grdcrd.allocated() || at_.acrg.size() < at(natom) ||
        force.size() < 3 * at(natom))
        refuse("p3m_direct", "the atom set-up of these atoms has not run");
    // Forces are collected apart so that coulomb scales this sum alone and not what the force
    // array already holds.
    std::vector<double> local(3 * at(natom), 0.0);
    double sum = 0;
    for (std::int64_t c = 1; c <= ncrg; ++c) {
        const double qc = grdcrg(c);
        const double pc[3] = {grdcrd(1, c), grdcrd(2, c), grdcrd(3, c)};
        each_listed(c, [&](std::int32_t a) {
            const double e[3] = {pc[0] - grdcrd(1, nbnd + a), pc[1] - grdcrd(2, nbnd + a),
                                 pc[2] - grdcrd(3, nbnd + a)};
            const double r2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2], r = std::sqrt(r2);
            // Only the charge qc carries the factor given to p3m_init; the atom's own charge is
            // used unscaled, so the factor enters once.
            const double t = qc * at_.acrg[at(a - 1)] / r;
            sum += t;
            for (int m = 0; m < 3; ++m)
                local[at(3 * (a - 1) + m)] -= e[m] * t / r2;
        });
    }
    // A pair of atoms is met twice, once in each list, which the half makes up for. The same half
    // applies to boundary charges, which appear on one side only. The energy is added to, not
    // reset.
    energy += 0.5 * coulomb * sum;
    for (std::size_t p = 0; p < local.size(); ++p)
        force[p] += coulomb * local[p];
}

void p3m_vdw(std::int32_t natom, const Pb_pairs& pairs, std::span<const double> cn1pb,
             std::span<const double> cn2pb, std::span<const double> acrd, std::span<double> force,
             double& evdw) {
    if (natom < 0 || acrd.size() < 3 * at(natom) || force.size() < 3 * at(natom))
        refuse("p3m_vdw", "atom arrays shorter than " + std::to_string(natom) + " atoms");
    check_pairs("p3m_vdw", pairs, natom);
    evdw = 0;
    const Sections sec{pairs, natom};
    // Starts after section 1, so excluded partners have no van der Waals term. A pair is visited
    // once, so both atoms get their force here and the energy needs no half. The last atom's own
    // list is not read.
    for (std::int32_t i = 1; i <= natom - 1; ++i)
        sec.each("p3m_vdw", i, sec.end(i, 1) + 1, sec.end(i, 4),
                 [&](std::int64_t p, std::int32_t j) {
                     if (at(p) > cn1pb.size() || at(p) > cn2pb.size())
                         refuse("p3m_vdw",
                                "pair-list entry " + std::to_string(p) + " has no coefficients");
                     const double* ri = acrd.data() + 3 * at(i - 1);
                     const double* rj = acrd.data() + 3 * at(j - 1);
                     const double e[3] = {ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]};
                     const double a = 1 / (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                     const double b6 = a * a * a, c12 = cn1pb[at(p - 1)] * b6 * b6;
                     const double c6 = cn2pb[at(p - 1)] * b6;
                     evdw += c12 - c6;
                     // Derivative of c12 - c6 divided by the distance, so that multiplying by e
                     // gives the gradient at atom i. At distance 1 with both coefficients 1 it is
                     // 6 * (1 - 2) = -6: atom i is pushed away from j, and j by the same amount
                     // the other way.
                     const double gg = 6 * (c6 - 2 * c12) * a;
                     for (int m = 0; m < 3; ++m) {
                         force[at(3 * (j - 1) + m)] += gg * e[m];
                         force[at(3 * (i - 1) + m)] -= gg * e[m];
                     }
                 });
}

// Can be called repeatedly, as each array is tested before its release. The near lists in
// density_surface are left standing.
void p3m_free() {
    for (auto* a : {&grdcrg})
        if (a->allocated())
            a->release();
    for (auto* a : {&grdcrd, &du})
        if (a->allocated())
            a->release();
    if (aphi.allocated())
        aphi.release();
    if (tmpind.allocated())
        tmpind.release();
    if (ndenatm.allocated())
        ndenatm.release();
    // With the count at zero the later steps refuse to run until p3m_init has been called again.
    ncrg = 0;
}

} // namespace kestro::pb_p3m
