// The residues of the hybrid delocalised internal coordinates and the process-wide control
// record that lists them: taking residues down, moving Cartesians and connections into residue
// arrays, and the non-fatal linear-dependence report.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/view.h"
#include "zarku/src/vantor/vnt_hdlc_matrixlib.h"

namespace zarku::vnthdlc_hdlclib {

// A by-reference array of a residue (rows x cols, column-major, 1-based): copies of the handle
// share the elements, so values stored through a copy reach the slot's record at once. Only
// release() lets go of them; an absent array has no elements.
template <class T> class Shared_array {
public:
    bool present() const { return store_ != nullptr; }
    std::int32_t rows() const { return rows_; }
    std::int32_t cols() const { return cols_; }
    std::int64_t size() const { return present() ? static_cast<std::int64_t>(store_->size()) : 0; }

    // Fresh zeroed elements; extents below 0 count as 0.
    void allocate(std::int32_t rows, std::int32_t cols = 1) {
        rows_ = rows > 0 ? rows : 0;
        cols_ = cols > 0 ? cols : 0;
        store_ = std::make_shared<std::vector<T>>(static_cast<std::size_t>(rows_) * cols_, T{});
    }
    void release() {
        store_.reset();
        rows_ = cols_ = 0;
    }

    T& operator()(std::int32_t i) const { return view1()(i); }
    T& operator()(std::int32_t i, std::int32_t j) const { return view2()(i, j); }
    kestro::View1<T> view1() const { return kestro::View1<T>(base(), size()); }
    kestro::View2<T> view2() const { return kestro::View2<T>(base(), rows_, cols_); }
    std::span<T> flat() const { return {base(), static_cast<std::size_t>(size())}; }

private:
    T* base() const { return present() ? store_->data() : nullptr; }

    std::shared_ptr<std::vector<T>> store_;
    std::int32_t rows_ = 0;
    std::int32_t cols_ = 0;
};

using Int_list = Shared_array<std::int32_t>;
using Real_list = Shared_array<double>;

struct Residue_type {
    std::int32_t id = 0;
    std::int32_t natom = 0;
    bool valid = false;
    std::int32_t np = 0;
    std::int32_t nconn = 0;
    std::int32_t nbend = 0;
    std::int32_t nrots = 0;
    std::int32_t ncons = 0;
    bool lbias = false;
    std::int32_t next = 0;
    std::int32_t prev = 0;
    std::int32_t start = 0;
    std::int32_t gauge = 0;
    Real_list x, y, z;
    Int_list iconn;  // 2 x nconn
    Int_list ibend;  // 4 x nbend: (a, centre, b, kind)
    Int_list irots;  // 4 x nrots
    Int_list icons;  // 6 x ncons
    Real_list vcons; // ncons
    Real_list bias;  // np
    Int_list at;     // natom, released by the interface
    Real_list weight;
    vnthdlc_matrixlib::Matrix ut;
    vnthdlc_matrixlib::Matrix oldxyz;
    vnthdlc_matrixlib::Matrix iweight;
};

struct Hdlc_ctrl {
    bool initialised = false;
    bool created = false;
    bool internal = false;
    std::int32_t ngroups = 0;
    bool tc = false;
    std::vector<std::int32_t> atomres;
    std::vector<std::int32_t> gaugesave; // one per slot
    std::int32_t ndrop = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::vector<Residue_type> res; // slot j is res[j - 1]; see slot()
    std::int32_t nconstr = 0;
    std::vector<std::int32_t> iconstr; // 5 x nconstr
    std::int32_t nconn = 0;
    std::vector<std::int32_t> iconn; // 2 x nconn, system-wide atom numbers
    std::int32_t giveup = 0;
    std::int32_t nremoved = 0;
    std::int32_t nfrozen = 0;
};

extern Hdlc_ctrl hdlc;

// Residue slot j (1-based) of `hdlc`; a slot outside the list ends the run.
Residue_type& slot(std::int32_t j);

void hdlc_destroy(Residue_type& residue);
// Gauges are saved by slot: saved(slot) holds the gauge of a residue that keeps it (below 2000
// or constrained) and 0 for one that gives it up, so restoring by slot never shifts a gauge
// onto another residue. n is the caller's length of saved and is not used.
void hdlc_destroy_all(bool lsave, std::int32_t n, std::span<std::int32_t> saved);
void hdlc_linear_checkin(const vnthdlc_matrixlib::Matrix& xyz, std::int32_t natom,
                         std::span<double> x, std::span<double> y, std::span<double> z);
void hdlc_con_checkin(vnthdlc_matrixlib::Int_matrix& con, std::int32_t nconn, Int_list& iconn);
void hdlc_report_failure(Residue_type& residue, bool ierr, std::string_view routine);
void vector_initialise(std::span<double> vector, std::int32_t n, double value);

// Delocalised coordinates of a residue. Primitive order: stretches in iconn order, bend entries
// (inactive ones, first atom <= 0, skipped; a linear bend takes two slots), torsions, then for
// HDLC x, y, z of each atom. A linear bend a-b-c measures its bending against a fixed direction
// d as angle(a - b, d) + angle(c - b, d): d = y for its first slot, z (kind -1) or x (kind -2)
// for its second.
std::array<double, 3> linear_bend_direction(std::int32_t kind, int slot);

struct Primitive_lists {
    std::int32_t nconn = 0;
    const Int_list* iconn = nullptr;
    std::int32_t nbend = 0;
    const Int_list* ibend = nullptr;
    std::int32_t nrots = 0;
    const Int_list* irots = nullptr;
};

// Wilson B matrix of the primitives (np x 3 natom, "B matrix") and the weight of each primitive
// (np x 1, "Prim Weight") from the atom weights; nprim the rows counted beforehand.
void hdlc_make_bprim(std::int32_t natom, std::span<const double> x, std::span<const double> y,
                     std::span<const double> z, const Primitive_lists& lists, std::int32_t& np,
                     vnthdlc_matrixlib::Matrix& b, std::int32_t& nprim,
                     std::span<const double> weight, vnthdlc_matrixlib::Matrix& pw);
// UT: the eigenvectors of G = B B^T with the largest eigenvalues, one per required coordinate.
void hdlc_make_ut(vnthdlc_matrixlib::Matrix& ut, const vnthdlc_matrixlib::Matrix& b);
void hdlc_make_bhdlc(const vnthdlc_matrixlib::Matrix& b, vnthdlc_matrixlib::Matrix& bhdlc,
                     const vnthdlc_matrixlib::Matrix& ut);
// ig = (bhdlc bhdlc^T)^-1; ierr when det^(1/n) < 1e-8 (judged from the unbounded determinant).
void hdlc_make_ighdlc(const vnthdlc_matrixlib::Matrix& bhdlc, vnthdlc_matrixlib::Matrix& ig,
                      bool& ierr);
// Cut the constrained values off a full coordinate vector (saving them in vcons when lsave), and
// append them again.
void hdlc_split_cons(Residue_type& residue, vnthdlc_matrixlib::Matrix& q, bool lsave);
void hdlc_rest_cons(Residue_type& residue, vnthdlc_matrixlib::Matrix& q);

// Conversions of one residue. Cartesian vectors hold x1 y1 z1 x2 ...; nh = 3 natom (HDLC) or
// 3 natom - 6 (DLC).
// q receives as many leading entries as it has of the primitives' combinations UT prim, padded
// for DLC with six zeros. keep: prim is the caller's (np entries, gets the primitive values);
// otherwise prim is scratch and xyz becomes the residue's oldxyz.
void coord_cart_to_hdlc(Residue_type& residue, const vnthdlc_matrixlib::Matrix& xyz,
                        vnthdlc_matrixlib::Matrix& q, std::span<double> prim, bool keep);
// Fits xyz (in: the start) to the values qt; on failure `valid` is false and xyz as on entry.
void coord_hdlc_to_cart(Residue_type& residue, vnthdlc_matrixlib::Matrix& xyz,
                        const vnthdlc_matrixlib::Matrix& qt);
void grad_cart_to_hdlc(Residue_type& residue, const vnthdlc_matrixlib::Matrix& xyz,
                       const vnthdlc_matrixlib::Matrix& gx, vnthdlc_matrixlib::Matrix& gq);
void hess_cart_to_hdlc(Residue_type& residue, const vnthdlc_matrixlib::Matrix& xyz,
                       const vnthdlc_matrixlib::Matrix& hx, vnthdlc_matrixlib::Matrix& hq);

// Builds residue id from its Cartesians (3 natom x 1), connections (no storage: every pair a
// stretch, no constraints) and constraint specifications (7 x ncons, may have no storage).
void hdlc_create(Residue_type& residue, const vnthdlc_matrixlib::Matrix& xyz,
                 vnthdlc_matrixlib::Int_matrix& con, const vnthdlc_matrixlib::Matrix& cns,
                 std::int32_t id);

// The control record and every residue slot on an open checkpoint unit. Reading fills residues
// the run has already created; counts that differ are taken over only where the residue's
// arrays can hold them. Neither ends the run: fail / tok report the outcome. lform: the unit is
// formatted and the records are text lines.
void hdlc_wr_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& fail);
void hdlc_rd_hdlc(int unit, Hdlc_ctrl& h, bool lform, bool& tok);

} // namespace zarku::vnthdlc_hdlclib
