// Internal-coordinate constraints of the HDLC residues: bond lengths, angles, torsions,
// Cartesian components and bond differences held fixed. Each is tied to a primitive; the
// residue's UT is rebuilt with the constraint vectors as its last rows, and those values are cut
// off the optimiser's vector and restored around every conversion.
#pragma once

#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

namespace zarku::vnthdlc_constraint {

using vnthdlc_hdlclib::Int_list;
using vnthdlc_hdlclib::Real_list;
using vnthdlc_matrixlib::Matrix;

// The constraints (iconstr: 5 x nspec, global atoms) that lie in the residue whose global atom
// numbers are at(1..natom), as a 7 x ncons matrix "constraints" of local positions, type and
// value (values(n) when vflag > 0, else 0).
void assign_cons(Matrix& cons, std::span<const std::int32_t> iconstr, std::int32_t nspec,
                 std::span<const double> values, std::int32_t vflag, std::int32_t natom,
                 std::span<const std::int32_t> at, bool dlc, std::int32_t& ncons);
// Constraints per microiterative region (region 1 inner, 0 outer; spec code -1 frozen).
void get_cons_regions(std::int32_t nspec, std::span<const std::int32_t> iconstr,
                      std::int32_t natoms, std::span<const std::int32_t> spec,
                      std::span<const std::int32_t> region, std::int32_t& ninner,
                      std::int32_t& nouter);
// icons/vcons from the constraint matrix; bonds and bond differences tied to stretches, and the
// stretches the constraints need appended to iconn.
void ci_cons(const Matrix& cons, std::int32_t ncons, Int_list& icons, Real_list& vcons,
             std::int32_t& nconn, Int_list& iconn);
// Angles, torsions and Cartesians tied to their primitives; missing bends and torsions appended.
void ck_angle_cons(std::int32_t ncons, Int_list& icons, std::int32_t nconn, Int_list& ibend,
                   std::int32_t& nbend, Int_list& irots, std::int32_t& nrots);
// UT with the constraint vectors as its last ncons rows and the active rows orthogonal to them.
void ortho_cons(Matrix& ut, std::int32_t ncons, const Int_list& icons);

// The steps of ortho_cons, on column-major arrays (vectors np x ncons, ut n x np).
void gen_cons(std::span<double> vectors, const Int_list& icons, std::int32_t ncons,
              std::int32_t np);
void proj_cons(std::span<double> vectors, std::span<const double> ut, std::span<double> work,
               std::int32_t n, std::int32_t ncons, std::int32_t np);
void merge_cons(std::span<double> v, std::span<const double> c, std::span<const double> ut,
                std::int32_t n, std::int32_t ncons, std::int32_t np);
void ortho_mat(std::span<double> v, std::int32_t n, std::int32_t ncons, std::int32_t np);
void move_cons(std::span<const double> v, std::span<double> ut, std::int32_t n, std::int32_t ncons,
               std::int32_t np);
void unproj_cons(std::span<double> ut, std::span<const double> c, std::int32_t n,
                 std::int32_t ncons, std::int32_t np);

// q (3 natom values, less 6 for DLC) loses its last ncons values ("HDLC active"), saved in
// vcons when save; rest_cons appends vcons again ("HDLC all").
void split_cons(Matrix& q, bool save, bool dlc, std::int32_t natom, std::int32_t ncons,
                Real_list& vcons);
void rest_cons(Matrix& q, bool dlc, std::int32_t natom, std::int32_t ncons, const Real_list& vcons);

// The first n values of source into destination; n beyond either is refused.
void copy_coords(std::span<double> destination, std::span<const double> source, std::int32_t n);

} // namespace zarku::vnthdlc_constraint
