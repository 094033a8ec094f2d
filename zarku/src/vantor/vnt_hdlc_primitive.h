// Primitive internal coordinates of one HDLC residue: its connectivity (covalent bonds,
// fragments joined by a minimum spanning tree, total connection, user connections), the
// stretches, bends, linear bends, impropers and torsions built from it and their report, and
// the bend and dihedral values. Atom numbers are residue-local (1..natom); coordinates in bohr.
//
// A list's capacity is its column count: conn_grow and rots_grow are the only ways it changes.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

namespace zarku::vnthdlc_primitive {

using vnthdlc_hdlclib::Int_list;

// Covalent radius (bohr) by atomic number.
double covrad(std::int32_t z);

// Adds the covalent bonds of the geometry (xyz holds natom points, x1 y1 z1 x2 ...) and the
// spanning-tree edges that join its fragments to iconn(1..2, 1..nconn); on return iconn has
// exactly max(1, nconn) columns.
void connect_prim(std::int32_t natom, std::span<const std::int32_t> znum, std::int32_t& nconn,
                  Int_list& iconn, const vnthdlc_matrixlib::Matrix& xyz);
// True when no stored pair is {a, b} in either order (always for nconn <= 0).
bool not_connected(std::int32_t a, std::int32_t b, const Int_list& iconn, std::int32_t nconn);
// iconn becomes 2 x max(1, newsize), keeping its first `keep` columns.
void conn_grow(Int_list& iconn, std::int32_t newsize, std::int32_t keep);
// The same for a 4-row bend or torsion list.
void rots_grow(Int_list& list, std::int32_t newsize, std::int32_t keep);
// Every atom pair once: columns (i + 1, j) for i = 1..natom-1, j = 1..i.
void connect_all(std::int32_t natom, std::int32_t& nconn, Int_list& iconn);
// result = iconn(1..nconn) followed by the user pairs (global atom numbers, 2 x nuser) that lie
// inside the residue whose global atom numbers are at(1..natom), as local pairs.
void ci_conn(vnthdlc_matrixlib::Int_matrix& result, std::int32_t nconn, const Int_list& iconn,
             std::int32_t nuser, std::span<const std::int32_t> user, std::int32_t natom,
             std::span<const std::int32_t> at);
// Bends (a, centre, b, kind) and torsions (p1, p2, p3, p4) of the connections.
void valcoor(std::int32_t nconn, const Int_list& iconn, std::int32_t natom,
             std::span<const double> x, std::span<const double> y, std::span<const double> z,
             std::int32_t& nbend, Int_list& ibend, std::int32_t& nrots, Int_list& irots);
void valcoor_print(std::int32_t nconn, const Int_list& iconn, std::int32_t nbend,
                   const Int_list& ibend, std::int32_t nrots, const Int_list& irots,
                   std::span<const double> x, std::span<const double> y, std::span<const double> z,
                   std::int32_t natom);

// Angle at point 2 in degrees; 0 when point 1 or 3 coincides with point 2, exactly 180 when
// the three are straight.
double vangled(double x1, double x2, double x3, double y1, double y2, double y3, double z1,
               double z2, double z3);
double vangle(double x1, double x2, double x3, double y1, double y2, double y3, double z1,
              double z2, double z3);
// Dihedral 1-2-3-4 in radians (-pi..pi); 0 for coincident points or a near-straight bend.
double vdihedral(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                 double y3, double z3, double x4, double y4, double z4);
double vdihedrald(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                  double y3, double z3, double x4, double y4, double z4);

} // namespace zarku::vnthdlc_primitive
