// Conversions of one residue between Cartesians and its delocalised coordinates: values,
// gradient and Hessian forward, and the iterative fit of Cartesians to given values.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku::vnthdlc_hdlclib {

namespace units = kestro::units;
using vnthdlc_matrixlib::Matrix;
namespace ml = vnthdlc_matrixlib;

namespace {

// Evaluates primitives one by one and contracts them with UT, while gradient, Hessian and fit go
// through the matrix from generalised_inverse. These paths share one order of primitives:
// stretches, bends, torsions, then Cartesians, which is also the order of the rows of B and of the
// columns of UT. The fit calls the forward conversion on each pass and steps the Cartesians until
// their values meet the target. The reference values in r.bias keep dihedrals on one branch, so
// the first conversion of a residue sets what later ones are measured against.
const int out = vnt_global::stdout_unit;

// Matrices with three rows per atom are expected, so a coordinate vector, a gradient and a Hessian
// can share this test.
void size_check(const Residue_type& r, std::int32_t rows) {
    if (r.natom != rows / 3) {
        units::write(out, "(A,I4,A,I4,A,I4)",
                     {"Residue ", r.id, ", natom: ", r.natom, "; coordinates, natom: ", rows / 3});
        hdlc_errflag("Size mismatch", "abort");
    }
}

// The residue's atoms as three coordinate arrays.
struct Coordinates {
    vnt_allocate::Real_work x, y, z;
    Coordinates(const Matrix& xyz, std::int32_t natom) : x(natom), y(natom), z(natom) {
        hdlc_linear_checkin(xyz, natom, x.flat(), y.flat(), z.flat());
    }
};

Primitive_lists lists_of(const Residue_type& r) {
    return {r.nconn, &r.iconn, r.nbend, &r.ibend, r.nrots, &r.irots};
}

// iG B_HDLC at the geometry (nh x ncart), with `valid` set from the inversion.
Matrix generalised_inverse(Residue_type& r, const Matrix& xyz, std::string_view routine) {
    Coordinates c(xyz, r.natom);
    Matrix b, pw, bhdlc, ig;
    std::int32_t nprim = 0;
    // r.np is passed by reference and set again from the rows written. b and pw are still empty
    // here, so the call allocates them.
    hdlc_make_bprim(r.natom, c.x.flat(), c.y.flat(), c.z.flat(), lists_of(r), r.np, b, nprim,
                    r.weight.flat(), pw);
    hdlc_make_bhdlc(b, bhdlc, r.ut);
    bool ierr = false;
    // ig becomes the inverse of B_HDLC times its transpose. The product with B_HDLC below is a
    // matrix A that takes gradients to HDLC space, while its transpose takes HDLC steps to
    // Cartesian steps.
    hdlc_make_ighdlc(bhdlc, ig, ierr);
    hdlc_report_failure(r, ierr, routine);
    Matrix a = ml::matrix_create(ig.nrow, bhdlc.ncol, "HDLC_BT");
    ml::matrix_multiply(1.0, ig, bhdlc, 0.0, a);
    for (Matrix* m : {&b, &pw, &bhdlc, &ig})
        ml::matrix_destroy(*m);
    return a;
}

double largest_abs(const Matrix& m) {
    double e = 0.0;
    for (double v : m.data.flat())
        e = std::max(e, std::abs(v));
    return e;
}

} // namespace

// With keep, the caller's prim receives the primitives and r.oldxyz is left alone. Without it,
// prim is replaced by a scratch array and xyz is recorded in r.oldxyz at the end. r.bias must hold
// r.np entries in either case.
void coord_cart_to_hdlc(Residue_type& r, const Matrix& xyz, Matrix& q, std::span<double> prim,
                        bool keep) {
    size_check(r, xyz.nrow);
    const std::int32_t natom = r.natom, ncart = 3 * natom;
    Coordinates c(xyz, natom);
    const auto px = c.x.flat(), py = c.y.flat(), pz = c.z.flat();
    vnt_allocate::Real_work scratch(keep ? 0 : r.np);
    if (!keep)
        prim = scratch.flat();
    if (static_cast<std::int32_t>(prim.size()) < r.np || r.bias.size() < r.np)
        hdlc_errflag("Error converting Cartesians to HDLC", "stop");

    const auto i0 = [](std::int32_t a) { return static_cast<std::size_t>(a - 1); };
    std::int32_t count = 0;
    // The first conversion of a residue takes every value as its reference.
    const bool first = !r.lbias;
    // The count runs on past r.np without writing, so a surplus of primitives shows up in the
    // comparison further down instead of overrunning the arrays.
    const auto store = [&](double v) {
        if (++count > r.np)
            return;
        prim[static_cast<std::size_t>(count - 1)] = v;
        if (first)
            r.bias(count) = v;
    };
    const auto angle = [&](std::int32_t a, std::int32_t b, std::int32_t e) {
        return vnthdlc_primitive::vangle(px[i0(a)], px[i0(b)], px[i0(e)], py[i0(a)], py[i0(b)],
                                         py[i0(e)], pz[i0(a)], pz[i0(b)], pz[i0(e)]);
    };
    // Dihedrals are brought within pi of their reference values.
    const auto dihedral = [&](std::int32_t a, std::int32_t b, std::int32_t e, std::int32_t f) {
        double v = vnthdlc_primitive::vdihedral(px[i0(a)], py[i0(a)], pz[i0(a)], px[i0(b)],
                                                py[i0(b)], pz[i0(b)], px[i0(e)], py[i0(e)],
                                                pz[i0(e)], px[i0(f)], py[i0(f)], pz[i0(f)]);
        // The slot this dihedral will take, since store raises count before it writes.
        const std::int32_t k = count + 1;
        if (k > r.np) {
            store(v);
            return;
        }
        const double bias = r.bias(k);
        const double pi = vnt_global::pi;
        if (r.lbias) {
            // One shift by 2 pi is tried in each direction. With a bias of 3.1 and v = -3.1 the
            // difference of -6.2 lies below -pi, so v becomes about 3.183, only 0.083 from the
            // bias. A value still more than pi away ends in vnt_fail.
            if (v - bias > pi)
                v -= 2.0 * pi;
            if (v - bias < -pi)
                v += 2.0 * pi;
            if (v - bias > pi || v - bias < -pi) {
                units::write_list(units::run_log, {bias});
                units::write_list(units::run_log, {v});
                vnt_fail("HDLC Bias problem");
            }
            // This near to pi from the reference, a small further move can put the dihedral on the
            // other branch, a jump of 2 pi in its value.
            if (vnt_global::printl > 3 && std::abs(v - bias) > 3.0) {
                units::write(out,
                             "('Warning, Torsion or improper number ',i4,' differs by more than "
                             "3.0 from bias. Troubles likely')",
                             {k});
                units::write(out, "('Improper=',es15.7,' Bias=',es15.7)", {v, bias});
            }
        }
        store(v);
    };

    // The order of these loops is fixed: value k must belong to row k of hdlc_make_bprim, because
    // UT combines the primitives by that number.
    for (std::int32_t i = 1; i <= r.nconn; ++i) {
        const std::int32_t a = r.iconn(1, i), b = r.iconn(2, i);
        const double dx = px[i0(a)] - px[i0(b)], dy = py[i0(a)] - py[i0(b)],
                     dz = pz[i0(a)] - pz[i0(b)];
        store(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    for (std::int32_t i = 1; i <= r.nbend; ++i) {
        const std::int32_t a = r.ibend(1, i), b = r.ibend(2, i), e = r.ibend(3, i),
                           kind = r.ibend(4, i);
        if (a <= 0)
            continue;
        // The fourth index picks the kind: 0 is a plain bend, a positive number is the fourth atom
        // of a dihedral, and a negative one marks a linear bend that takes two slots.
        if (kind == 0) {
            store(angle(a, b, e));
        } else if (kind > 0) {
            dihedral(a, b, e, kind);
        } else {
            for (int slot = 1; slot <= 2; ++slot) {
                const auto dir = linear_bend_direction(kind, slot);
                const double tx = px[i0(b)] + dir[0], ty = py[i0(b)] + dir[1],
                             tz = pz[i0(b)] + dir[2];
                const auto arm = [&](std::int32_t end) {
                    return vnthdlc_primitive::vangle(px[i0(end)], px[i0(b)], tx, py[i0(end)],
                                                     py[i0(b)], ty, pz[i0(end)], pz[i0(b)], tz);
                };
                // A straight a-b-e at right angles to the direction gives 90 + 90 = 180 degrees.
                // If e leans 10 degrees towards the direction the sum is 170, and if it leans away
                // 190, so the value runs smoothly through the straight line where the plain angle
                // would turn back.
                store(arm(a) + arm(e));
            }
        }
    }
    for (std::int32_t i = 1; i <= r.nrots; ++i)
        dihedral(r.irots(1, i), r.irots(2, i), r.irots(3, i), r.irots(4, i));
    // The constant first was read before this, so the Cartesians stored below still become
    // reference values on the first conversion. The entry in hdlc.res gets the flag too if id lies
    // within it, since r need not be that entry.
    r.lbias = true;
    if (r.id >= 1 && r.id <= static_cast<std::int32_t>(hdlc.res.size()))
        hdlc.res[static_cast<std::size_t>(r.id - 1)].lbias = true;
    if (!hdlc.internal)
        for (std::int32_t j = 1; j <= natom; ++j) {
            store(px[i0(j)]);
            store(py[i0(j)]);
            store(pz[i0(j)]);
        }
    if (count != r.np) {
        units::write(out, "(/,A,I4,A,I4)", {"Error, nip: ", count, ", np: ", r.np});
        hdlc_errflag("Error converting Cartesians to HDLC", "stop");
    }
    if (!keep && vnt_global::printl > 5)
        for (std::int32_t k = 1; k <= r.np; ++k)
            units::write(out, "(\"Primitive \",i4,\" = \",es15.6,\" Bias = \",es15.6)",
                         {k, prim[static_cast<std::size_t>(k - 1)], r.bias(k)});

    // UT needs one column per primitive, and result has room for ncart values, hence the two
    // limits.
    const std::int32_t nh = r.ut.nrow;
    if (r.ut.ncol != r.np || nh > ncart)
        hdlc_errflag("Error converting Cartesians to HDLC", "stop");
    std::vector<double> result(static_cast<std::size_t>(ncart), 0.0);
    for (std::int32_t i = 1; i <= nh; ++i) {
        double s = 0.0;
        for (std::int32_t j = 1; j <= r.np; ++j)
            s += r.ut(i, j) * prim[static_cast<std::size_t>(j - 1)];
        result[static_cast<std::size_t>(i - 1)] = s;
    }
    // q may be shorter or longer than nh. For 3 atoms in DLC, nh is 3 and ncart is 9: a q of 3
    // values gets just those, and a q of 9 gets six zeros after them.
    const auto n = std::min<std::int64_t>(q.data.size(), ncart);
    std::copy_n(result.begin(), n, q.data.flat().begin());
    if (!keep)
        ml::matrix_copy(xyz, r.oldxyz);
}

// The chain rule gives gx as the transpose of B_HDLC times gq, and multiplying by A undoes that.
// Parts of gx that no HDLC can describe, such as a net translation in DLC, drop out.
void grad_cart_to_hdlc(Residue_type& r, const Matrix& xyz, const Matrix& gx, Matrix& gq) {
    size_check(r, gx.nrow);
    size_check(r, xyz.nrow);
    Matrix a = generalised_inverse(r, xyz, "intgrd");
    ml::matrix_multiply(1.0, a, gx, 0.0, gq);
    ml::matrix_destroy(a);
}

// Forms A hx A^T, which keeps a symmetric hx symmetric. Only first derivatives of the coordinates
// enter.
void hess_cart_to_hdlc(Residue_type& r, const Matrix& xyz, const Matrix& hx, Matrix& hq) {
    size_check(r, hx.nrow);
    size_check(r, xyz.nrow);
    Matrix a = generalised_inverse(r, xyz, "intgrd");
    // This product needs A as it stands, so it comes before the transposition in place that turns
    // A into the right-hand factor.
    Matrix t = ml::matrix_create(a.nrow, hx.ncol, "Bt**-1 x hxyz");
    ml::matrix_multiply(1.0, a, hx, 0.0, t);
    ml::matrix_transpose(a);
    ml::matrix_multiply(1.0, t, a, 0.0, hq);
    ml::matrix_destroy(t);
    ml::matrix_destroy(a);
}

// xyz is the starting guess and returns the fit, or the starting geometry if r ends up invalid. qt
// must hold a value for every row of UT, the constrained ones included.
void coord_hdlc_to_cart(Residue_type& r, Matrix& xyz, const Matrix& qt) {
    size_check(r, xyz.nrow);
    const bool verbose = vnt_global::printl > 5;
    double tol = 1e-12;
    if (verbose) {
        units::write(out, "(7X,A,/)", {"Entering fitting algorithm"});
        units::write(out, "(5X,A,E8.1)", {"Initial maximum exit error in HDLC is ", tol});
        units::write(out, "(5X,A,E8.1)",
                     {"Convergence considered poor if error greater than ", 1e-6});
    }
    const std::int32_t nh = r.ut.nrow, ncart = 3 * r.natom;
    if (qt.data.size() < nh)
        hdlc_errflag("Size mismatch", "abort");
    Matrix diff = ml::matrix_create(nh, 1, "HDLC diff");
    Matrix step = ml::matrix_create(ncart, 1, "Cart diff");
    Matrix backup, start;
    // backup follows the last accepted geometry and is restored after a bad step, while start
    // stays unchanged for a fit that fails.
    ml::matrix_copy(xyz, backup);
    ml::matrix_copy(xyz, start);
    ml::matrix_copy(xyz, r.oldxyz);
    Matrix current = ml::matrix_create(nh, 1, "old HDLC");
    vnt_allocate::Real_work prim(r.np);
    if (verbose && !hdlc.internal) {
        units::write(out, "('Fitting to non-redundant internals:')", {});
        ml::matrix_print(qt);
        units::write(out, "('Starting fit from cartesians:')", {});
        ml::matrix_print(xyz);
        units::write(out, "('Possible redundant internals:')", {});
        Matrix uts;
        ml::matrix_copy(r.ut, uts);
        ml::matrix_transpose(uts);
        Matrix redundant = ml::matrix_create(r.np, 1, "Redudant internals");
        Matrix target = ml::matrix_create(nh, 1, "HDLC target");
        std::copy_n(qt.data.flat().begin(), nh, target.data.flat().begin());
        ml::matrix_multiply(1.0, uts, target, 0.0, redundant);
        ml::matrix_print(redundant);
        for (Matrix* m : {&uts, &redundant, &target})
            ml::matrix_destroy(*m);
    }

    double scale = 1.0, last = 0.0, errmax = 0.0;
    std::int32_t i = 0;
    bool converged = false;
    for (;;) {
        coord_cart_to_hdlc(r, xyz, current, prim.flat(), true);
        // B depends on the geometry, so the inverse is rebuilt on each pass along with the values.
        // Transposed, it maps the HDLC error to a Cartesian step.
        Matrix a = generalised_inverse(r, xyz, "getcrt");
        ml::matrix_transpose(a);
        errmax = 0.0;
        double len2 = 0.0;
        for (std::int32_t k = 1; k <= nh; ++k) {
            diff(k, 1) = qt.data(k) - current(k, 1);
            len2 += diff(k, 1) * diff(k, 1);
        }
        errmax = largest_abs(diff);
        const double errlen = std::sqrt(len2);
        // The limit goes from 1e-12 to 1e-10 on pass 4 and to 1e-8 on pass 10, so a fit held up by
        // rounding can still end as converged.
        if (i == 4 || i == 10) {
            tol *= 100.0;
            if (verbose)
                units::write(out, "(5x,a,e8.1)", {"Relaxing maximum exit error to ", tol});
        }
        if (verbose)
            units::write(out, "(5x,a,i3,a,g9.3,a,g9.3,a,f6.3)",
                         {"Step ", i, ", max error= ", errmax, ", length of error= ", errlen,
                          ", step scaling factor= ", scale});
        units::flush(out);
        // Lets the first error length count as no worse than the last, whatever it is.
        if (i == 0)
            last = errlen + 1.0;
        bool leave = false;
        if (errmax < tol) {
            // A point within the tolerance can still have a longer error vector than the accepted
            // one before it, and then the earlier geometry is returned.
            if (errlen > last) {
                ml::matrix_copy(backup, xyz);
                if (verbose)
                    units::write(out, "(5x,a)", {"Recalling best step"});
            }
            converged = true;
            leave = true;
        } else if (errlen > last) {
            if (verbose)
                units::write(out, "(/,5x,a,/)", {"Rejecting step"});
            // The next pass evaluates the restored geometry, finds the same length as last and
            // steps again with 1.25 times the halved factor: 1 becomes 0.5, then 0.625. A
            // rejection therefore uses up an extra pass of the count i.
            scale *= 0.5;
            ml::matrix_copy(backup, xyz);
            // With nh = 9 the search gives up once i reaches 19. Rejected and accepted steps draw
            // on the same limit.
            if (i > 2 * nh) {
                if (verbose)
                    units::write(out, "(/,5x,a,/)", {"Cannot make step - guessing"});
                leave = true;
            }
        } else if (i > 2 * nh) {
            if (verbose)
                units::write(out, "(/,5x,a,/)", {"Step converged too slowly"});
            leave = true;
        } else {
            scale = std::min(1.25 * scale, 1.0);
            // The geometry is saved before it changes. It belongs with last, set below from the
            // same point, and a rejection relies on the two matching.
            ml::matrix_copy(xyz, backup);
            ml::matrix_multiply(1.0, a, diff, 0.0, step);
            for (std::int32_t k = 1; k <= ncart; ++k)
                xyz.data(k) += scale * step(k, 1);
            last = errlen;
        }
        ml::matrix_destroy(a);
        if (leave)
            break;
        ml::matrix_copy(xyz, r.oldxyz);
        ++i;
    }
    // An unconverged exit is accepted up to an error of 1e-6 and marks the residue invalid beyond
    // it.
    if (!converged && errmax > 1e-6)
        r.valid = false;
    // The test is on the flag, not on this loop's result, so a residue marked invalid for another
    // reason also gets its starting geometry back.
    if (!r.valid)
        ml::matrix_copy(start, xyz);
    if (vnt_global::printl == 5)
        units::write(out, "(5x,a,i3,a,/,5x,g9.3,a,/)",
                     {"Converged Cartesians in ", i, " steps to ", errmax,
                      " maximum component of error vector"});
    for (Matrix* m : {&diff, &step, &backup, &start, &current})
        ml::matrix_destroy(*m);
}

} // namespace zarku::vnthdlc_hdlclib
