/*
 * Turns a closure name into one live closure record and passes later calls on to it. Creation
 * clears any earlier record, borrows the grid, solvent and solute pointers from the potential, and
 * then fills one of three owning pointers; the other functions find the active closure by testing
 * which pointer is set. The potential has to outlive the record.
 */
#include "rism/rism3d_closure.h"

#include <string>

#include "rism/rism_report.h"
#include "rism/rism_util.h"

namespace kestro::rism3d_closure_c {

namespace {

[[noreturn]] void not_a_closure(const Fixed_text<4>& type) {
    rism_report_c::error("'" + type.str() + "' not a valid closure");
}

} // namespace

void rism3d_closure_new(Rism3d_closure& self, std::string_view name,
                        rism3d_potential_c::Rism3d_potential& potential) {
    // Releases the previous closure first, so that switching kinds cannot leave two pointers set,
    // where the order of the tests would decide which one answers.
    rism3d_closure_destroy(self);
    self.potential = &potential;
    self.grid = potential.grid;
    self.solvent = potential.solvent;
    self.solute = potential.solute;
    self.type.assign(name);
    rism_util::caseup(std::span<char>(self.type.data(), self.type.size()));
    if (self.type == "KH") {
        self.kh = std::make_unique<rism3d_kh_c::Rism3d_kh>();
        rism3d_kh_c::rism3d_kh_new(*self.kh, potential);
    } else if (self.type.view().starts_with("PSE")) {
        // The fourth character is the order of the expansion: "pse3" is upper-cased to "PSE3" and
        // passes 3 on. Only one digit is read, so "PSE12" means order 1.
        const char digit = self.type.view()[3];
        if (digit < '0' || digit > '9')
            not_a_closure(self.type);
        self.psen = std::make_unique<rism3d_psen_c::Rism3d_psen>();
        rism3d_psen_c::rism3d_psen_new(*self.psen, potential, digit - '0');
    } else if (self.type == "HNC") {
        self.hnc = std::make_unique<rism3d_hnc_c::Rism3d_hnc>();
        rism3d_hnc_c::rism3d_hnc_new(*self.hnc, potential);
    } else {
        not_a_closure(self.type);
    }
}

// Each closure's own destroy routine runs before its memory is freed. The borrowed pointers are
// only cleared.
void rism3d_closure_destroy(Rism3d_closure& self) {
    if (self.kh) {
        rism3d_kh_c::rism3d_kh_destroy(*self.kh);
        self.kh.reset();
    }
    if (self.psen) {
        rism3d_psen_c::rism3d_psen_destroy(*self.psen);
        self.psen.reset();
    }
    if (self.hnc) {
        rism3d_hnc_c::rism3d_hnc_destroy(*self.hnc);
        self.hnc.reset();
    }
    self.potential = nullptr;
    self.grid = nullptr;
    self.solvent = nullptr;
    self.solute = nullptr;
}

Fixed_text<4> rism3d_closure_type(const Rism3d_closure& self) {
    return self.type;
}

bool rism3d_closure_cancalc_dt(const Rism3d_closure& self) {
    return self.kh || self.psen || self.hnc;
}

void rism3d_closure_guv(const Rism3d_closure& self, Out_array guv, In_array huv, In_array cuv) {
    if (self.kh)
        rism3d_kh_c::rism3d_kh_guv(*self.kh, guv, huv, cuv);
    else if (self.psen)
        rism3d_psen_c::rism3d_psen_guv(*self.psen, guv, huv, cuv);
    else if (self.hnc)
        rism3d_hnc_c::rism3d_hnc_guv(*self.hnc, guv, huv, cuv);
}

void rism3d_closure_guv_dt(const Rism3d_closure& self, Out_array guv_dT, In_array huv_dT,
                           In_array cuv_dT, In_array guv, In_array huv, In_array cuv) {
    // Only the PSE form also needs huv and cuv; KH and HNC work from guv and the derivatives.
    if (self.kh)
        rism3d_kh_c::rism3d_kh_guv_dt(*self.kh, guv_dT, huv_dT, cuv_dT, guv);
    else if (self.psen)
        rism3d_psen_c::rism3d_psen_guv_dt(*self.psen, guv_dT, huv_dT, cuv_dT, guv, huv, cuv);
    else if (self.hnc)
        rism3d_hnc_c::rism3d_hnc_guv_dt(*self.hnc, guv_dT, huv_dT, cuv_dT, guv);
}

} // namespace kestro::rism3d_closure_c
