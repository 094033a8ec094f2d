// The restraint tables: a real and an integer block of the work arrays, cut into fields of
// per-restraint (mxrst), per-weight-card (mxwt) and per-group-range (mxgrp) rows, with the private
// records of the restraint code that size and steer them. Field order and lengths are fixed: the
// layout reserves int_len and real_len from the sizes before the fields exist.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::restraints {

// Energies and weights the NMR-type terms share with the force routine, in their fixed order.
struct Wremar_rec {
    double noe_weight = 1.0;   // NOESY weight (weight cards)
    double shift_weight = 1.0; // chemical-shift weight (weight cards)
    double noe = 0;
    double shift = 0;
    double pcshift = 0;
    double align = 0;
    double csa = 0;
    double spare = 0;
};
static_assert(sizeof(Wremar_rec) == 8 * 8);
inline Wremar_rec wremar;

} // namespace kestro::restraints

namespace kestro::nmr {

inline constexpr int n_kinds = 6;    // distance, angle, torsion/J, plane-point, plane-plane, gendis
inline constexpr int n_averaged = 7; // the averaged quantities: the torsion has two
inline constexpr int n_slots = 8;    // atom slots of one restraint
inline constexpr int atom_entries = 16; // rst_atoms per row: 8 first entries, 8 group ends

// Start (1-based, within its table) of every field, in table order.
struct Field_starts {
    // Integer table.
    std::int32_t rst_atoms = 0, rst_kind = 0, rst_steps = 0, grp_ranges = 0, short_flag = 0,
                 ifntyp = 0, ir6 = 0, ialtd = 0, wt_steps = 0, wt_type = 0, rst_aux = 0,
                 iconstr = 0, fxyz = 0, outxyz = 0;
    // Real table.
    std::int32_t r1_sched = 0, r2_sched = 0, r3_sched = 0, r4_sched = 0, rk2_sched = 0,
                 rk3_sched = 0, rstwt = 0, wt_vals = 0;
    std::array<std::int32_t, n_averaged> tav{}, tav0{}; // present only with tav_room 1
    std::int32_t rjcoef = 0, cnst_dir = 0, xyz_last = 0;
    std::int32_t int_end = 0, real_end = 0; // one past the last used entry
};

// Integer state of the restraint code.
struct Nmcloci_rec {
    std::int32_t call_count = 0;
    std::int32_t nstep = 0; // the restraint step: lround(call_count * stpmlt)
    Field_starts starts;
    std::int32_t nwt = 0;    // weight cards read
    std::int32_t nmrnum = 0; // restraints read
    std::int32_t ishrt = 0;  // the SHORT weight card, 0 when none
    // Per restraint kind, in rst_kind order.
    std::array<std::int32_t, n_kinds> tav_on{};    // > 0: this kind is time-averaged
    std::array<std::int32_t, n_kinds> report{};    // report integers of the deviation table
    std::array<std::int32_t, n_kinds> tav_pow{};   // exponent n of the average
    std::array<std::int32_t, n_kinds> tav_every{}; // steps between updates of the integrals
    std::array<std::int32_t, n_kinds> tav_mode{};  // 1: forces through the average; 2: direct
    std::int32_t dumpfreq = 0;                     // steps between DUMPAVE lines, 0 none
    std::int32_t mxrst = 0, tav_room = 0, mxwt = 0, mxgrp = 0;
};

// Real state of the restraint code.
struct Nmclocr_rec {
    double stpmlt = 1.0;
    double short_weight = 1.0, long_weight = 1.0;
    double dt = 0; // time step of the run, ps
    std::array<double, n_kinds> tav_tau{};
    std::array<double, n_kinds> avi_value2{};
    std::array<double, n_kinds> tav_shift{}; // applied to the first averaged value of each kind
};

// Restraint energies of the last evaluation, by kind.
struct Nmclc2_rec {
    std::array<double, n_kinds> energy{};
};

inline Nmcloci_rec nmcloci;
inline Nmclocr_rec nmclocr;
inline Nmclc2_rec nmclc2;

// Table lengths of the sizes: integers and reals reserved.
std::int32_t int_table_length(std::int32_t mxrst, std::int32_t mxwt, std::int32_t mxgrp);
std::int32_t real_table_length(std::int32_t mxrst, std::int32_t mxwt, std::int32_t tav_room);

// Every field start from the sizes, each field right after the previous one.
Field_starts field_starts(std::int32_t mxrst, std::int32_t mxwt, std::int32_t mxgrp,
                          std::int32_t tav_room);

// Rows of one field: row i (1-based) is `width` contiguous values. An index outside the field is
// an internal error that stops the run; nothing is read or written past it.
template <class T> class Rows {
public:
    Rows() = default;
    Rows(T* base, std::int32_t width, std::int32_t rows) : base_(base), w_(width), n_(rows) {}

    std::span<T> operator()(std::int64_t i) const {
        check(i, n_);
        return {base_ + (i - 1) * w_, static_cast<std::size_t>(w_)};
    }
    T& operator()(std::int64_t k, std::int64_t i) const {
        check(i, n_);
        check(k, w_);
        return base_[(i - 1) * w_ + (k - 1)];
    }
    std::int32_t rows() const { return n_; }
    std::int32_t width() const { return w_; }
    T* data() const { return base_; }

private:
    static void check(std::int64_t i, std::int64_t n);
    T* base_ = nullptr;
    std::int32_t w_ = 0, n_ = 0;
};

// One time-averaged quantity: per restraint (decayed integral, value**-n at the last update) and
// the undecayed integral.
struct Tav_field {
    Rows<double> pair;
    Rows<double> single;
};

// The fields of both tables as views.
struct Restraint_tables {
    Rows<std::int32_t> rst_atoms, rst_kind, rst_steps, grp_ranges, short_flag, ifntyp, ir6, ialtd,
        wt_steps, wt_type, rst_aux, iconstr, fxyz, outxyz;
    Rows<double> r1_sched, r2_sched, r3_sched, r4_sched, rk2_sched, rk3_sched, rstwt, wt_vals;
    std::array<Tav_field, n_averaged> tav; // empty (0 rows) without room for averaging
    Rows<double> rjcoef, cnst_dir, xyz_last;
};

// Views over the two tables, from the sizes and starts of `c`. Tables shorter than the fields
// need are an internal error.
Restraint_tables table_views(std::span<double> real_table, std::span<std::int32_t> int_table,
                             const Nmcloci_rec& c);

} // namespace kestro::nmr
