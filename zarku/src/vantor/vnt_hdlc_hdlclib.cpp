/*
 * Holds the one control record hdlc, takes its residues down and copies coordinates and
 * connections into plain or residue arrays. Residues live in a vector addressed by 1-based slots
 * and are chained through next and prev, with -1 as the end mark, so taking one down relinks its
 * neighbours through slot(). Size mismatches end the run through hdlc_errflag, whereas a linearly
 * dependent matrix is merely recorded in the residue's valid flag.
 */
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"

#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"

namespace zarku::vnthdlc_hdlclib {

namespace units = kestro::units;
using vnthdlc_matrixlib::Int_matrix;
using vnthdlc_matrixlib::Matrix;

Hdlc_ctrl hdlc;

// Slot 1 is res[0]. Passing -1, the end mark of the chain, ends the run here instead of indexing
// before the vector.
Residue_type& slot(std::int32_t j) {
    if (j < 1 || j > static_cast<std::int32_t>(hdlc.res.size()))
        hdlc_errflag("Error: HDLC residue slot " + std::to_string(j) + " out of range", "stop");
    return hdlc.res[static_cast<std::size_t>(j - 1)];
}

void hdlc_destroy(Residue_type& r) {
    if (vnt_global::printl > 4)
        units::write(vnt_global::stdout_unit, "(a,i4,/)", {"Destroying HDLC residue ", r.id});
    // Removing an end of the chain moves hdlc.first or hdlc.last. In a chain 1-2-3, removing 2
    // sets next of slot 1 to 3 and prev of slot 3 to 1.
    if (r.next == -1 && r.prev == -1) {
        hdlc.first = hdlc.last = -1;
    } else if (r.next == -1) {
        hdlc.last = r.prev;
        slot(r.prev).next = -1;
    } else if (r.prev == -1) {
        hdlc.first = r.next;
        slot(r.next).prev = -1;
    } else {
        slot(r.prev).next = r.next;
        slot(r.next).prev = r.prev;
    }
    // The atom list at, natom and the weight array stay, because vnt_hdlc_create reads natom and
    // at again when it rebuilds after a reset.
    for (Real_list* a : {&r.x, &r.y, &r.z, &r.vcons, &r.bias})
        a->release();
    for (Int_list* a : {&r.iconn, &r.ibend, &r.irots, &r.icons})
        a->release();
    vnthdlc_matrixlib::matrix_destroy(r.ut);
    vnthdlc_matrixlib::matrix_destroy(r.oldxyz);
    vnthdlc_matrixlib::matrix_destroy(r.iweight);
    r.id = -1;
    hdlc.ngroups -= 1;
}

void hdlc_destroy_all(bool lsave, std::int32_t, std::span<std::int32_t> saved) {
    // hdlc_destroy moves hdlc.first on to the successor, so the slot number is read afresh on
    // every pass.
    while (hdlc.ngroups != 0) {
        const std::int32_t s = hdlc.first;
        Residue_type& r = slot(s);
        // Without constraints a gauge of 2500 is saved as 0, with constraints as 2500.
        if (lsave && static_cast<std::size_t>(s) <= saved.size())
            saved[static_cast<std::size_t>(s - 1)] = (r.gauge < 2000 || r.ncons > 0) ? r.gauge : 0;
        hdlc_destroy(r);
    }
}

void hdlc_linear_checkin(const Matrix& xyz, std::int32_t natom, std::span<double> x,
                         std::span<double> y, std::span<double> z) {
    // The arrays must take as many atoms as natom promises.
    const auto room = static_cast<std::int32_t>(std::min({x.size(), y.size(), z.size()}));
    const std::int32_t capacity = std::min(natom, room);
    vnt_allocate::Real1 work;
    vnt_allocate::allocate_r1(work, xyz.nrow * xyz.ncol);
    if (xyz.has_storage())
        std::copy_n(xyz.data.flat().begin(), std::min(work.size(), xyz.data.size()),
                    work.flat().begin());
    const kestro::View1<double> w = work.view1();
    // A single column packs x1 y1 z1 x2 and so on: atom 2 is read from w(4), w(5) and w(6).
    if (xyz.ncol == 1) {
        const std::int32_t n = xyz.nrow / 3;
        if (capacity < n) {
            vnt_allocate::deallocate_r1(work);
            hdlc_errflag("Error in hdlc_linear_checkin A", "stop");
        }
        if (xyz.nrow >= 3)
            for (std::int32_t i = 1; i <= n; ++i) {
                x[i - 1] = w(3 * i - 2);
                y[i - 1] = w(3 * i - 1);
                z[i - 1] = w(3 * i);
            }
    } else {
        const std::int32_t n = xyz.ncol;
        // Columns are atoms: each needs its three rows.
        if (capacity < n || (n > 0 && xyz.nrow < 3)) {
            vnt_allocate::deallocate_r1(work);
            hdlc_errflag("Error in hdlc_linear_checkin B", "stop");
        }
        for (std::int32_t i = 1; i <= n; ++i) {
            const std::int32_t c = (i - 1) * xyz.nrow;
            x[i - 1] = w(c + 1);
            y[i - 1] = w(c + 2);
            z[i - 1] = w(c + 3);
        }
    }
    vnt_allocate::deallocate_r1(work);
}

void hdlc_con_checkin(Int_matrix& con, std::int32_t nconn, Int_list& iconn) {
    // With nconn 0 a con without storage passes, since the storage tests apply to positive counts.
    if (nconn != con.ncol || (nconn > 0 && (con.nrow < 2 || iconn.rows() < 2 ||
                                            iconn.cols() < nconn || !con.data.allocated())))
        hdlc_errflag("Error in hdlc_con_checkin", "stop");
    for (std::int32_t i = 1; i <= nconn; ++i) {
        iconn(1, i) = con(1, i);
        iconn(2, i) = con(2, i);
    }
}

void hdlc_report_failure(Residue_type& r, bool ierr, std::string_view routine) {
    r.valid = !ierr;
    if (ierr && vnt_global::printl > 1)
        units::write(vnt_global::stdout_unit, "(/,A,I3,A,A,/)",
                     {"G matrix linear dependent in residue ", r.id, ", routine: ", routine});
}

// A negative n fills nothing, and an n beyond the span stops at its end.
void vector_initialise(std::span<double> vector, std::int32_t n, double value) {
    const auto k = std::min<std::size_t>(vector.size(), n > 0 ? static_cast<std::size_t>(n) : 0);
    std::fill_n(vector.begin(), k, value);
}

} // namespace zarku::vnthdlc_hdlclib
