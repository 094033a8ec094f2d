/*
 * Turns the user's constraint specifications into coordinates that a residue's optimisation can
 * hold fixed. assign_cons filters the specifications into a 7-row table, ci_cons converts that
 * table to integers and ties stretches to connections, and ck_angle_cons ties bends, torsions and
 * Cartesians to primitive numbers. ortho_cons then rebuilds the coordinate matrix so that the
 * constrained directions fill its last rows. split_cons and rest_cons rely on that order when they
 * cut the constrained values off the coordinate vector and put them back. Each stage reads what
 * the one before left in the table, with the type in row 5 and the primitive number in row 6, so
 * the stages cannot be swapped.
 */
#include "zarku/src/vantor/vnt_hdlc_constraint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku::vnthdlc_constraint {

namespace units = kestro::units;
using kestro::ffmt::Arg;

namespace {

const int out = vnt_global::stdout_unit;

// Callers have no return after a call to this and free their work arrays before it. The noreturn
// mark makes it a rule that hdlc_errflag does not come back.
[[noreturn]] void fail(std::string_view action) {
    hdlc_errflag("Constraints error", action);
}

// Atoms a constraint names, by type (0 for a type outside 1..5).
std::int32_t atom_count(std::int32_t type) {
    switch (type) {
    case 1:
        return 2;
    case 2:
    case 5:
        return 3;
    case 3:
        return 4;
    case 4:
        return 1;
    default:
        return 0;
    }
}

// Last position of the global atom in the residue's list, 0 when absent.
std::int32_t local(std::int32_t atom, std::span<const std::int32_t> at, std::int32_t natom) {
    // Searching from the end makes the last entry win if an atom is listed twice. Positions count
    // from 1, which leaves 0 free to mean absent.
    for (std::int32_t p = natom; p >= 1; --p)
        if (at[static_cast<std::size_t>(p - 1)] == atom)
            return p;
    return 0;
}

// The length comes from a alone, so b must be at least as long.
double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// Column j, counted from 1, of a matrix stored column by column. With rows = 5 and j = 2 it views
// elements 5 to 9 of the flat array. It is a view, so writing to it changes the matrix.
std::span<double> column(std::span<double> a, std::int32_t rows, std::int32_t j) {
    return a.subspan(static_cast<std::size_t>(j - 1) * rows, static_cast<std::size_t>(rows));
}

// Coordinates of a residue in the optimiser's vector.
std::int32_t total_of(bool dlc, std::int32_t natom) {
    // With DLC six coordinates fewer are left: 4 atoms give 12 - 6 = 6 coordinates, against 12
    // without it.
    return 3 * natom - (dlc ? 6 : 0);
}

} // namespace

// Builds cons with one column per constraint that belongs to this residue, in specification order.
// Rows 1 to 4 hold positions within the residue instead of global atom numbers, row 5 the type and
// row 7 the target value, which is 0 when vflag is not positive. For a Cartesian constraint row 1
// holds a flat component index instead. The previous contents of cons are destroyed.
void assign_cons(Matrix& cons, std::span<const std::int32_t> iconstr, std::int32_t nspec,
                 std::span<const double> values, std::int32_t vflag, std::int32_t natom,
                 std::span<const std::int32_t> at, bool dlc, std::int32_t& ncons) {
    if (vnt_global::printl > 4)
        units::write(out, "(3X,A,/)", {"Looking for constraints"});
    // The sign tests come first so that the casts to an unsigned size only see non-negative
    // counts. The length of values matters only when vflag asks for them.
    if (nspec < 0 || natom < 0 || iconstr.size() < 5 * static_cast<std::size_t>(nspec) ||
        at.size() < static_cast<std::size_t>(natom) ||
        (vflag > 0 && values.size() < static_cast<std::size_t>(nspec))) {
        units::write(out, "(A,I8,A,I8)",
                     {"Constraint specifications: ", nspec, " for residue atoms: ", natom});
        fail("stop");
    }
    ncons = 0;
    vnt_allocate::Real2 work;
    vnt_allocate::allocate_r2(work, 7, 3 * std::max(nspec, 1));
    for (std::int32_t n = 1; n <= nspec; ++n) {
        const std::int32_t* s = &iconstr[static_cast<std::size_t>(n - 1) * 5];
        const std::int32_t type = s[0], i = s[1], j = s[2], k = s[3], l = s[4];
        const std::int32_t pi = local(i, at, natom), pj = local(j, at, natom),
                           pk = local(k, at, natom), pl = local(l, at, natom);
        // A specification with no atom here is skipped, but one with only some of its atoms here
        // is an error. With residue atoms 12, 15 and 20, a bond 30 - 40 is passed over, while 15 -
        // 40 gives pi = 2 and pj = 0 and stops the run.
        if (pi == 0 && pj == 0 && pk == 0 && pl == 0)
            continue; // another residue's
        bool inside = false;
        switch (type) {
        case 1:
            inside = pi > 0 && pj > 0;
            break;
        case 2:
        case 5:
            inside = pi > 0 && pj > 0 && pk > 0;
            break;
        case 3:
            inside = pi > 0 && pj > 0 && pk > 0 && pl > 0;
            break;
        case 4:
            // A Cartesian constraint names one atom; its component is stored negated in the k
            // slot, so a positive number in any of the last three slots is rejected.
            inside = j <= 0 && k <= 0 && l <= 0 && pi > 0;
            break;
        default:
            break;
        }
        if (!inside) {
            units::write(
                out, "(A,I5,A,I5,A,I5,A,I5,A)",
                {"Constraint ", i, " - ", j, " - ", k, " - ", l, " crosses residue boundary!"});
            vnt_allocate::deallocate_r2(work);
            fail("stop");
        }
        const double value = vflag > 0 ? values[static_cast<std::size_t>(n - 1)] : 0.0;
        ++ncons;
        if (type == 4) {
            // DLC coordinates offer no single Cartesian component to hold, so this combination
            // ends the run instead of being ignored.
            if (dlc) {
                units::write(
                    out, "(A,I5,A)",
                    {"Constraint ", i, ": no Cartesian components can be constrained with DLC"});
                vnt_allocate::deallocate_r2(work);
                fail("stop");
            }
            // Any other component would name a coordinate of a neighbouring atom.
            if (-k < 1 || -k > 3) {
                units::write(out, "(A,I5,A,I5,A)",
                             {"Constraint ", i, ": Cartesian component ", -k, " is not 1, 2 or 3"});
                vnt_allocate::deallocate_r2(work);
                fail("stop");
            }
            if (vnt_global::printl > 1)
                units::write(out, "(3X,A,I5,A,I5,/)",
                             {"Found constrained Cartesian, atom ", i, ", component ", -k});
            // As k is the negated component, subtracting it adds the component. The third atom of
            // the residue with k = -2 gives 3 * 2 + 2 = 8, the index of its second component.
            work(1, ncons) = 3 * (pi - 1) - k;
            work(5, ncons) = 4;
        } else {
            if (vnt_global::printl > 1) {
                std::vector<Arg> args{"Found constraint between atoms ", i, j};
                if (type == 2 || type == 3 || type == 5)
                    args.emplace_back(k);
                if (type == 3)
                    args.emplace_back(l);
                units::write(out, "(3X,A,4I7,/)", args);
            }
            work(1, ncons) = pi;
            work(2, ncons) = pj;
            work(3, ncons) = pk;
            // A bond difference uses three atoms, so row 4 is cleared here; ci_cons later stores
            // the number of the second bond in it.
            work(4, ncons) = type == 5 ? 0 : pl;
            work(5, ncons) = type;
        }
        work(7, ncons) = value;
    }
    // The old matrix is released before the new one takes its place. Only the first ncons columns
    // are copied, since work was sized before the number of matches was known.
    vnthdlc_matrixlib::matrix_destroy(cons);
    cons = vnthdlc_matrixlib::matrix_create(7, ncons, "constraints");
    for (std::int32_t c = 1; c <= ncons; ++c)
        for (std::int32_t r = 1; r <= 7; ++r)
            cons(r, c) = work(r, c);
    vnt_allocate::deallocate_r2(work);
}

// Counts the constraints that lie wholly in the inner region (code 1) and wholly in the outer one
// (code 0). Here the specifications still carry global atom numbers, which index spec and region
// directly. The first bad constraint ends the run, so the two counts are complete whenever the
// function returns.
void get_cons_regions(std::int32_t nspec, std::span<const std::int32_t> iconstr, std::int32_t,
                      std::span<const std::int32_t> spec, std::span<const std::int32_t> region,
                      std::int32_t& ninner, std::int32_t& nouter) {
    ninner = nouter = 0;
    if (nspec < 0 || iconstr.size() < 5 * static_cast<std::size_t>(nspec)) {
        units::write(out, "(A,I8)", {"Constraint specifications: ", nspec});
        fail("stop");
    }
    for (std::int32_t n = 1; n <= nspec; ++n) {
        const std::span<const std::int32_t> s =
            iconstr.subspan(static_cast<std::size_t>(n - 1) * 5, 5);
        const auto spec_line = [&] {
            units::write(out, "(A,5I5)", {"iconstr=", s[0], s[1], s[2], s[3], s[4]});
        };
        const std::int32_t type = s[0];
        if (atom_count(type) == 0) {
            units::write(out, "(A,I5,A,I5,A)",
                         {"Constraint ", n, " type ", type, " not recognised!"});
            fail("stop");
        }
        std::int32_t r = 0;
        // Only the slots that the type uses as atoms are checked. A Cartesian constraint therefore
        // has just its first slot tested, and its negated component is not mistaken for an atom
        // number.
        for (std::int32_t m = 1; m <= atom_count(type); ++m) {
            const std::int32_t a = s[static_cast<std::size_t>(m)];
            // This range test must come before the lookups below, which use the atom number as an
            // index into both arrays.
            if (a < 1 || static_cast<std::size_t>(a) > std::min(spec.size(), region.size())) {
                units::write(out, "(A,I5,A,I8,A)",
                             {"Constraint ", n, " names atom ", a, " outside the system"});
                spec_line();
                fail("stop");
            }
            const auto ia = static_cast<std::size_t>(a - 1);
            if (spec[ia] == -1) {
                units::write(out, "(A,I5,A,I5)", {"Constraint ", n, " includes frozen atom ", a});
                spec_line();
                fail("stop");
            }
            // The first atom sets the region and each later one must match it. Without the m > 1
            // test, the starting r = 0 would reject a constraint whose atoms are all inner.
            if (m > 1 && region[ia] != r) {
                units::write(out, "(A,I5,A)", {"Constraint ", n, " crosses inner/outer boundary!"});
                spec_line();
                fail("stop");
            }
            r = region[ia];
        }
        if (r == 1) {
            ++ninner;
        } else if (r == 0) {
            ++nouter;
        } else {
            units::write(out, "(A,I5,A,I5)", {"Constraint ", n, " iregion=", r});
            spec_line();
            fail("stop");
        }
    }
}

// Copies rows 1 to 6 of the constraint table to icons and row 7 to vcons, then makes sure that
// every bond along a constraint's atom chain is in the connection list. For a stretch, row 6
// receives the connection number; for a bond difference, row 6 receives the first bond and row 4
// the second. Bends and torsions get their row 6 in ck_angle_cons. nconn and iconn change only if
// bonds had to be added.
void ci_cons(const Matrix& cons, std::int32_t ncons, Int_list& icons, Real_list& vcons,
             std::int32_t& nconn, Int_list& iconn) {
    if (cons.nrow < 7 || cons.ncol < ncons || icons.rows() < 6 || icons.cols() < ncons ||
        vcons.size() < ncons || iconn.cols() < nconn)
        fail("stop");
    // entry stays at the number of connections on arrival, which bounds the search below, while
    // count runs ahead as missing bonds are queued in added. iconn itself is grown once, after the
    // loop.
    const std::int32_t entry = nconn;
    std::int32_t count = nconn;
    std::vector<std::array<std::int32_t, 2>> added;
    // No type has more than three neighbouring pairs, so 3 * ncons entries are enough.
    added.reserve(static_cast<std::size_t>(3 * ncons));
    for (std::int32_t c = 1; c <= ncons; ++c) {
        for (std::int32_t r = 1; r <= 6; ++r)
            icons(r, c) = static_cast<std::int32_t>(cons(r, c));
        vcons(c) = cons(7, c);
        const std::int32_t t = icons(5, c);
        if (vnt_global::printl > 3) {
            const std::int32_t shown = t <= 3 ? t + 1 : (t == 4 ? 4 : 3);
            std::vector<Arg> args{"Considering constraint (type ", t, "): "};
            for (std::int32_t r = 1; r <= std::clamp(shown, 0, 4); ++r)
                args.emplace_back(icons(r, c));
            units::write(out, "(5X,A,I1,A,4I5)", args);
        }
        // Pairs are neighbours in the chain: a torsion 1-2-3-4 needs 1-2, 2-3 and 3-4, and a bond
        // difference a-b-c needs a-b and b-c. A Cartesian constraint needs none, and its row 1
        // must not be read as an atom.
        const std::int32_t pairs = t == 1 ? 1 : (t == 2 || t == 5) ? 2 : t == 3 ? 3 : 0;
        for (std::int32_t p = 1; p <= pairs; ++p) {
            const std::int32_t a = icons(p, c), b = icons(p + 1, c);
            std::int32_t m = 0;
            // A bond matches in either direction, and the search ends at the first hit because m
            // is then no longer 0.
            for (std::int32_t q = 1; q <= entry && m == 0; ++q)
                if ((iconn(1, q) == a && iconn(2, q) == b) ||
                    (iconn(1, q) == b && iconn(2, q) == a))
                    m = q;
            if (m > 0) {
                if (t == 1) {
                    icons(6, c) = m;
                    if (vnt_global::printl > 3)
                        units::write(out, "(7X,A,I4)", {"... constraining bond ", m});
                } else if (t == 5) {
                    // Suppose there are 10 connections and a bond difference over atoms 4, 7 and
                    // 9, where 4-7 is connection 3 and 7-9 is missing. The first pass sets row 6
                    // to 3; the second takes the adding branch and sets row 4 to 11. Row 4 can be
                    // reused because this type reads only rows 1 to 3 as atoms.
                    icons(p == 1 ? 6 : 4, c) = m;
                    if (vnt_global::printl > 3)
                        units::write(out, "(7X,A,I4)",
                                     {p == 1 ? "... positive part of diffbond: "
                                             : "... negative part of diffbond: ",
                                      m});
                }
                continue;
            }
            ++count;
            added.push_back({a, b});
            if (t == 1) {
                icons(6, c) = count;
                if (vnt_global::printl > 3)
                    units::write(
                        out, "(9X,A,I4,A,I4,A,I4,/)",
                        {"... adding stretch ", a, " - ", b, " to constrain it as bond ", count});
            } else {
                if (t == 5)
                    icons(p == 1 ? 6 : 4, c) = count;
                if (vnt_global::printl > 3)
                    units::write(out, "(9X,A,I4,A,I4,/)", {"... adding stretch ", a, " - ", b});
            }
        }
    }
    if (count > entry) {
        // The queued bonds go into columns entry + 1 to count in the order they were numbered, so
        // the numbers already written to icons point at the right columns.
        vnthdlc_primitive::conn_grow(iconn, count, entry);
        for (std::int32_t q = entry + 1; q <= count; ++q) {
            iconn(1, q) = added[static_cast<std::size_t>(q - entry - 1)][0];
            iconn(2, q) = added[static_cast<std::size_t>(q - entry - 1)][1];
        }
        nconn = count;
    }
}

// Finds the bend, torsion or Cartesian behind each constraint, appends a bend or torsion that is
// missing, and writes its primitive number to row 6 of icons. Primitives are numbered as
// stretches, bends, torsions, then Cartesians. nconn must already include the bonds that ci_cons
// added, or all these numbers would come out too low. Types 1 and 5 pass through untouched and
// keep the numbers from ci_cons.
void ck_angle_cons(std::int32_t ncons, Int_list& icons, std::int32_t nconn, Int_list& ibend,
                   std::int32_t& nbend, Int_list& irots, std::int32_t& nrots) {
    // The column (bend or torsion) or Cartesian index of each constraint; the primitive index
    // is formed once all bends and torsions are in, so appended ones move it along.
    std::vector<std::int32_t> place(static_cast<std::size_t>(std::max(ncons, 0)), 0);
    // Counts the bends among the first k whose fourth entry is negative. Each of them takes two
    // primitive numbers instead of one, so everything numbered after it moves up by one.
    const auto linear_before = [&](std::int32_t k) {
        std::int32_t l = 0;
        for (std::int32_t j = 1; j <= k; ++j)
            if (ibend(4, j) < 0)
                ++l;
        return l;
    };
    for (std::int32_t c = 1; c <= ncons; ++c) {
        const std::int32_t a1 = icons(1, c), a2 = icons(2, c), a3 = icons(3, c), a4 = icons(4, c);
        std::int32_t& k = place[static_cast<std::size_t>(c - 1)];
        switch (icons(5, c)) {
        case 2:
            // Only an ordinary bend, with 0 in its fourth entry, can match. The middle atom must
            // agree, while the outer two may be swapped.
            for (std::int32_t j = 1; j <= nbend && k == 0; ++j)
                if (ibend(4, j) == 0 && ibend(2, j) == a2 &&
                    ((ibend(1, j) == a1 && ibend(3, j) == a3) ||
                     (ibend(1, j) == a3 && ibend(3, j) == a1)))
                    k = j;
            if (k == 0) {
                if (vnt_global::printl > 3)
                    units::write(out, "(A,I5,A,I5,A,I5,A)",
                                 {"Constrained angle ", a1, " - ", a2, " - ", a3,
                                  " not found - adding to primitive list"});
                // The list is enlarged only when its columns are full. The new bend counts in
                // nbend at once, so a later constraint on the same angle finds it instead of
                // appending it again.
                if (nbend >= ibend.cols())
                    vnthdlc_primitive::rots_grow(ibend, nbend + 1, nbend);
                ++nbend;
                ibend(1, nbend) = a1;
                ibend(2, nbend) = a2;
                ibend(3, nbend) = a3;
                ibend(4, nbend) = 0;
                k = nbend;
            }
            if (vnt_global::printl > 3)
                units::write(out, "(5X,A,I3,A,4I5)",
                             {"Constraining angle ", k + linear_before(k), ": ", a1, a2, a3});
            break;
        case 3:
            for (std::int32_t j = 1; j <= nrots && k == 0; ++j) {
                const std::array<std::int32_t, 4> t = {irots(1, j), irots(2, j), irots(3, j),
                                                       irots(4, j)};
                // A torsion read backwards is the same torsion, so 1-2-3-4 also matches 4-3-2-1;
                // no other order does.
                if (t == std::array{a1, a2, a3, a4} || t == std::array{a4, a3, a2, a1})
                    k = j;
            }
            if (k == 0) {
                if (vnt_global::printl > 3)
                    units::write(out, "(A,I5,A,I5,A,I5,A,I5,A)",
                                 {"Constrained torsion ", a1, " - ", a2, " - ", a3, " - ", a4,
                                  " not found - adding to primitive list"});
                if (nrots >= irots.cols())
                    vnthdlc_primitive::rots_grow(irots, nrots + 1, nrots);
                ++nrots;
                irots(1, nrots) = a1;
                irots(2, nrots) = a2;
                irots(3, nrots) = a3;
                irots(4, nrots) = a4;
                k = nrots;
            }
            if (vnt_global::printl > 3)
                units::write(out, "(5X,A,I3,A,4I5)",
                             {"Constraining torsion ", k, ": ", a1, a2, a3, a4});
            break;
        case 4:
            // Row 1 already holds the flat component index from assign_cons, so nothing has to be
            // looked up.
            k = a1;
            if (vnt_global::printl > 3)
                units::write(out, "(5X,A,I3)", {"Constraining Cartesian ", a1});
            break;
        default:
            break;
        }
    }
    const std::int32_t l = linear_before(nbend);
    for (std::int32_t c = 1; c <= ncons; ++c) {
        const std::int32_t k = place[static_cast<std::size_t>(c - 1)];
        switch (icons(5, c)) {
        case 2:
            // With 10 connections, a constraint on bend 4 and one two-primitive bend before it,
            // the number is 10 + 4 + 1 = 15.
            icons(6, c) = nconn + k + linear_before(k);
            break;
        case 3:
            icons(6, c) = nconn + nbend + l + k;
            break;
        case 4:
            icons(6, c) = nconn + nbend + l + nrots + k;
            break;
        default:
            break;
        }
    }
}

// Fills an np by ncons matrix whose column c describes constraint c in terms of primitives. Most
// types have a single 1 at the primitive from row 6; a bond difference has entries of opposite
// sign at its two stretches. An index outside 1 to np ends the run before anything is written
// there.
void gen_cons(std::span<double> vectors, const Int_list& icons, std::int32_t ncons,
              std::int32_t np) {
    std::fill(vectors.begin(), vectors.end(), 0.0);
    const auto set = [&](std::int32_t index, std::int32_t c, double value) {
        if (index < 1 || index > np) {
            units::write(out, "(A,I5,A,I8,A,I8)",
                         {"Constraint ", c, " points at primitive ", index, " of ", np});
            fail("abort");
        }
        column(vectors, np, c)[static_cast<std::size_t>(index - 1)] = value;
    };
    for (std::int32_t c = 1; c <= ncons; ++c) {
        if (icons(5, c) == 5) {
            set(icons(6, c), c, std::sqrt(2.0));
            set(icons(4, c), c, -std::sqrt(2.0));
        } else {
            set(icons(6, c), c, 1.0);
        }
    }
}

// Replaces each constraint vector v by U^T (U v), where the n rows of ut are the current
// coordinates. When those rows are orthonormal, this is the part of v that the coordinates can
// express. work holds the intermediate U v and needs at least n elements.
void proj_cons(std::span<double> vectors, std::span<const double> ut, std::span<double> work,
               std::int32_t n, std::int32_t ncons, std::int32_t np) {
    const auto u = [&](std::int32_t i, std::int32_t j) {
        return ut[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n];
    };
    for (std::int32_t c = 1; c <= ncons; ++c) {
        std::span<double> v = column(vectors, np, c);
        for (std::int32_t i = 1; i <= n; ++i) {
            double s = 0.0;
            for (std::int32_t j = 1; j <= np; ++j)
                s += u(i, j) * v[static_cast<std::size_t>(j - 1)];
            work[static_cast<std::size_t>(i - 1)] = s;
        }
        for (std::int32_t j = 1; j <= np; ++j) {
            double s = 0.0;
            for (std::int32_t i = 1; i <= n; ++i)
                s += u(i, j) * work[static_cast<std::size_t>(i - 1)];
            v[static_cast<std::size_t>(j - 1)] = s;
        }
    }
}

// Places the constraint vectors in the first ncons columns of v and the rows of ut, turned into
// columns, after them. That order gives the constraints precedence in ortho_mat.
void merge_cons(std::span<double> v, std::span<const double> c, std::span<const double> ut,
                std::int32_t n, std::int32_t ncons, std::int32_t np) {
    std::copy_n(c.begin(), static_cast<std::size_t>(ncons) * np, v.begin());
    for (std::int32_t i = 1; i <= n; ++i) {
        std::span<double> col = column(v, np, ncons + i);
        for (std::int32_t j = 1; j <= np; ++j)
            col[static_cast<std::size_t>(j - 1)] =
                ut[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n];
    }
}

// Orthonormalises the n + ncons columns from left to right, each against those before it. The
// constraint columns come first and so keep their span, while the coordinates behind them lose any
// part along a constraint.
void ortho_mat(std::span<double> v, std::int32_t n, std::int32_t ncons, std::int32_t np) {
    std::vector<double> proj;
    for (std::int32_t m = 1; m <= n + ncons; ++m) {
        std::span<double> col = column(v, np, m);
        // Classical Gram-Schmidt: every projection from the column as it came.
        proj.assign(static_cast<std::size_t>(m - 1), 0.0);
        for (std::int32_t e = 1; e < m; ++e)
            proj[static_cast<std::size_t>(e - 1)] = dot(column(v, np, e), col);
        for (std::int32_t e = 1; e < m; ++e) {
            const std::span<double> prev = column(v, np, e);
            const double p = proj[static_cast<std::size_t>(e - 1)];
            for (std::size_t j = 0; j < col.size(); ++j)
                col[j] -= p * prev[j];
        }
        const double norm2 = dot(col, col);
        // A column with squared length below 1e-10, that is, a length below 1e-5, depends on
        // earlier ones and is set to zero instead of having rounding noise scaled up to unit
        // length. move_cons recognises dropped columns by this.
        const double f = norm2 < 1e-10 ? 0.0 : 1.0 / std::sqrt(norm2);
        for (double& x : col)
            x *= f;
    }
}

// Writes the surviving vectors back to ut, with the active ones in rows 1 to n - ncons and the
// constraints in the last ncons rows. split_cons and rest_cons depend on this layout.
void move_cons(std::span<const double> v, std::span<double> ut, std::int32_t n, std::int32_t ncons,
               std::int32_t np) {
    const auto vcol = [&](std::int32_t j) {
        return v.subspan(static_cast<std::size_t>(j - 1) * np, static_cast<std::size_t>(np));
    };
    // After the projection all columns lie in the space of the n old rows. With n = 3 and one
    // constraint there are four columns in three dimensions, so one of the last three vanishes and
    // two stay active. More than n - ncons survivors means that the constraints are not
    // independent within that space. The count is taken before ut is touched, because extra rows
    // would run into the constraint rows.
    std::int32_t active = 0;
    for (std::int32_t m = ncons + 1; m <= ncons + n; ++m)
        if (dot(vcol(m), vcol(m)) > 1e-10)
            ++active;
    if (active > n - ncons) {
        units::write(out, "(A,I5)", {"Too many active vectors, required: ", n - ncons});
        fail("abort");
    }
    const auto set_row = [&](std::int32_t row, std::span<const double> from) {
        for (std::int32_t j = 1; j <= np; ++j)
            ut[static_cast<std::size_t>(row - 1) + static_cast<std::size_t>(j - 1) * n] =
                from[static_cast<std::size_t>(j - 1)];
    };
    for (std::int32_t i = 1; i <= ncons; ++i)
        set_row(n - ncons + i, vcol(i));
    std::int32_t row = 0;
    for (std::int32_t m = ncons + 1; m <= ncons + n; ++m)
        if (dot(vcol(m), vcol(m)) > 1e-10)
            set_row(++row, vcol(m));
}

// Overwrites the last ncons rows of ut with the vectors in c, so that those rows measure the
// constrained primitives themselves and not their projections.
void unproj_cons(std::span<double> ut, std::span<const double> c, std::int32_t n,
                 std::int32_t ncons, std::int32_t np) {
    for (std::int32_t i = 1; i <= ncons; ++i)
        for (std::int32_t j = 1; j <= np; ++j)
            ut[static_cast<std::size_t>(n - ncons + i - 1) + static_cast<std::size_t>(j - 1) * n] =
                c[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(i - 1) * np];
}

// Rebuilds ut in place, with the same shape, so that its last ncons rows are the constraints and
// the rows before them are orthogonal to the projected constraints. Row 6 of icons, and row 4 for
// a bond difference, must be final by now, as gen_cons reads them.
void ortho_cons(Matrix& ut, std::int32_t ncons, const Int_list& icons) {
    const std::int32_t n = ut.nrow, np = ut.ncol;
    if (ncons > n || icons.cols() < ncons)
        fail("abort");
    Matrix c = vnthdlc_matrixlib::matrix_create(np, ncons, "C matrix");
    Matrix v = vnthdlc_matrixlib::matrix_create(np, n + ncons, "V matrix");
    vnt_allocate::Real_work work(n + np);
    gen_cons(c.data.flat(), icons, ncons, np);
    proj_cons(c.data.flat(), ut.data.flat(), work.flat(), n, ncons, np);
    merge_cons(v.data.flat(), c.data.flat(), ut.data.flat(), n, ncons, np);
    ortho_mat(v.data.flat(), n, ncons, np);
    move_cons(v.data.flat(), ut.data.flat(), n, ncons, np);
    // proj_cons overwrote c with the projected vectors, so the plain ones are generated again
    // before they go into ut.
    gen_cons(c.data.flat(), icons, ncons, np);
    unproj_cons(ut.data.flat(), c.data.flat(), n, ncons, np);
    vnthdlc_matrixlib::matrix_destroy(c);
    vnthdlc_matrixlib::matrix_destroy(v);
}

// Shortens q to its active coordinates by dropping the last ncons entries, which are stored in
// vcons if save is set. Three atoms with DLC and one constraint give total = 3, so q keeps two
// entries. Without save, vcons stays as it was.
void split_cons(Matrix& q, bool save, bool dlc, std::int32_t natom, std::int32_t ncons,
                Real_list& vcons) {
    const std::int32_t total = total_of(dlc, natom);
    if (ncons < 0 || ncons > total || q.data.size() < total || (save && vcons.size() < ncons)) {
        units::write(out, "(A,I8,A,I8)", {"Coordinates: ", total, ", constraints: ", ncons});
        fail("abort");
    }
    Matrix active = vnthdlc_matrixlib::matrix_create(total - ncons, 1, "HDLC active");
    std::copy_n(q.data.flat().begin(), total - ncons, active.data.flat().begin());
    if (save)
        std::copy_n(q.data.flat().begin() + (total - ncons), ncons, vcons.flat().begin());
    // Both copies read from q, so it can be released only after them.
    vnthdlc_matrixlib::matrix_destroy(q);
    q = std::move(active);
}

// Reverses split_cons: the active coordinates go first and the ncons values from vcons follow,
// which restores the full length. Because vcons supplies the tail, whatever values it holds become
// the constrained coordinates.
void rest_cons(Matrix& q, bool dlc, std::int32_t natom, std::int32_t ncons,
               const Real_list& vcons) {
    const std::int32_t total = total_of(dlc, natom);
    if (ncons < 0 || ncons > total || q.data.size() < total - ncons || vcons.size() < ncons) {
        units::write(out, "(A,I8,A,I8)", {"Coordinates: ", total, ", constraints: ", ncons});
        fail("abort");
    }
    Matrix all = vnthdlc_matrixlib::matrix_create(total, 1, "HDLC all");
    std::copy_n(q.data.flat().begin(), total - ncons, all.data.flat().begin());
    std::copy_n(vcons.flat().begin(), ncons, all.data.flat().begin() + (total - ncons));
    vnthdlc_matrixlib::matrix_destroy(q);
    q = std::move(all);
}

// Copies the first n values after checking n against both arrays. Elements of destination beyond n
// keep their values, and n = 0 copies nothing.
void copy_coords(std::span<double> destination, std::span<const double> source, std::int32_t n) {
    if (n < 0 || static_cast<std::size_t>(n) > destination.size() ||
        static_cast<std::size_t>(n) > source.size()) {
        units::write_line(out, "copy_coords: " + std::to_string(n) + " values asked of arrays of " +
                                   std::to_string(source.size()) + " and " +
                                   std::to_string(destination.size()));
        fail("stop");
    }
    std::copy_n(source.begin(), n, destination.begin());
}

} // namespace zarku::vnthdlc_constraint
