// Creation of one HDLC residue: primitives, constraints, UT, the inverse G matrix and the
// reference values of the primitives at the start geometry.
#include <algorithm>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_constraint.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

namespace zarku::vnthdlc_hdlclib {

namespace units = kestro::units;
using vnthdlc_matrixlib::Int_matrix;
using vnthdlc_matrixlib::Matrix;
namespace ml = vnthdlc_matrixlib;

// Builds a residue in a fixed sequence: connections, constraints, bends and torsions, B, UT, then
// one forward conversion that fills the reference values. Each step reads what the one before left
// in r. The residue is also linked behind number id - 1, so once a group exists that residue must
// exist too. r.weight is read but not set here, and the caller must have filled it with a value
// per atom.
void hdlc_create(Residue_type& r, const Matrix& xyz, Int_matrix& con, const Matrix& cns,
                 std::int32_t id) {
    if (vnt_global::printl > 1)
        units::write(vnt_global::stdout_unit, "(3x,a,i4)", {"Generating HDLC for residue ", id});
    r.id = id;
    r.next = -1;
    if (hdlc.ngroups != 0) {
        r.prev = id - 1;
        slot(id - 1).next = id;
    } else {
        r.prev = -1;
    }
    hdlc.ngroups += 1;

    // r may hold an earlier residue. The tests for present lists further down depend on the old
    // storage being gone.
    for (Real_list* a : {&r.x, &r.y, &r.z, &r.vcons, &r.bias})
        a->release();
    for (Int_list* a : {&r.iconn, &r.ibend, &r.irots, &r.icons})
        a->release();
    for (Matrix* m : {&r.ut, &r.oldxyz, &r.iweight})
        ml::matrix_destroy(*m);
    r.nconn = r.nbend = r.nrots = r.ncons = 0;

    r.natom = xyz.nrow / 3;
    r.x.allocate(r.natom);
    r.y.allocate(r.natom);
    r.z.allocate(r.natom);
    hdlc_linear_checkin(xyz, r.natom, r.x.flat(), r.y.flat(), r.z.flat());

    const auto placeholders = [&] {
        r.icons.allocate(6, 1);
        r.vcons.allocate(1);
    };
    // Without a connection matrix the residue gets stretches alone: valcoor is not called, nbend
    // and nrots stay 0, and cns is not read.
    if (!con.data.allocated()) {
        vnthdlc_primitive::connect_all(r.natom, r.nconn, r.iconn);
        placeholders();
    } else {
        r.nconn = con.ncol;
        r.iconn.allocate(2, std::max(r.nconn, 1));
        hdlc_con_checkin(con, r.nconn, r.iconn);
        if (cns.has_storage()) {
            r.ncons = cns.ncol;
            r.icons.allocate(6, std::max(r.ncons, 1));
            r.vcons.allocate(std::max(r.ncons, 1));
            // Must come before valcoor, because it can append stretches, and the bends and
            // torsions are derived from the connections.
            vnthdlc_constraint::ci_cons(cns, r.ncons, r.icons, r.vcons, r.nconn, r.iconn);
        } else {
            placeholders();
        }
        vnthdlc_primitive::valcoor(r.nconn, r.iconn, r.natom, r.x.flat(), r.y.flat(), r.z.flat(),
                                   r.nbend, r.ibend, r.nrots, r.irots);
    }
    if (r.ncons > 0)
        vnthdlc_constraint::ck_angle_cons(r.ncons, r.icons, r.nconn, r.ibend, r.nbend, r.irots,
                                          r.nrots);
    if (!r.ibend.present())
        r.ibend.allocate(4, 1);
    if (!r.irots.present())
        r.irots.allocate(4, 1);
    vnthdlc_primitive::valcoor_print(r.nconn, r.iconn, r.nbend, r.ibend, r.nrots, r.irots,
                                     r.x.flat(), r.y.flat(), r.z.flat(), r.natom);

    Matrix b, pw, bhdlc, ig;
    std::int32_t nprim = 0;
    hdlc_make_bprim(r.natom, r.x.flat(), r.y.flat(), r.z.flat(),
                    {r.nconn, &r.iconn, r.nbend, &r.ibend, r.nrots, &r.irots}, r.np, b, nprim,
                    r.weight.flat(), pw);
    hdlc_make_ut(r.ut, b);
    // Rearranges UT so that the constraints fill its last ncons rows. B_HDLC is formed afterwards
    // and so matches the final rows.
    if (r.ncons > 0)
        vnthdlc_constraint::ortho_cons(r.ut, r.ncons, r.icons);
    hdlc_make_bhdlc(b, bhdlc, r.ut);

    r.iweight = ml::matrix_create(bhdlc.nrow - r.ncons, 1, "i weight");
    for (std::int32_t i = 1; i <= r.ut.nrow - r.ncons; ++i) {
        // Each active coordinate is weighted by its squared coefficients. A row (0.6, 0.8) over
        // primitives of weight 1 and 2 gives 0.36 + 1.28 = 1.64.
        double s = 0.0;
        for (std::int32_t j = 1; j <= r.ut.ncol; ++j)
            s += r.ut(i, j) * r.ut(i, j) * pw(j, 1);
        r.iweight(i, 1) = s;
    }
    ml::matrix_destroy(pw);

    bool ierr = false;
    // Only the success of the inversion matters here, and ig itself is discarded.
    hdlc_make_ighdlc(bhdlc, ig, ierr);
    hdlc_report_failure(r, ierr, "create");

    r.bias.allocate(r.np);
    r.oldxyz = ml::matrix_create(3 * r.natom, 1, "old XYZ");
    std::copy_n(xyz.data.flat().begin(), std::min<std::int64_t>(xyz.data.size(), 3 * r.natom),
                r.oldxyz.data.flat().begin());
    r.gauge = 0;
    // With the flag down, the conversion below takes its values as references and raises it.
    // r.bias has to be allocated by then, and the HDLC values in tmp are thrown away.
    r.lbias = false;

    Matrix tmp = ml::matrix_create(3 * r.natom - hdlc.ndrop, 1, "CHDLC tmp");
    coord_cart_to_hdlc(r, xyz, tmp, {}, false);
    for (Matrix* m : {&b, &bhdlc, &ig, &tmp})
        ml::matrix_destroy(*m);
}

} // namespace zarku::vnthdlc_hdlclib
