// Self-tests of the force field: analytic forces and virial against central finite differences of
// the potential energy, and a dump of every force term to "forcedump.dat" or a comparison of the
// present run with such a dump. An outside driver sets the check options (kestro/output/
// debug_options.h) after set-up and calls debug_frc once; it ends the process.
//
// Every evaluation made here calls the force routine with the pair-list update off and step 0,
// so all of them use the pair list of the first evaluation. Coordinates and forces are 3 reals
// per atom; atom numbers are 1-based; 3x3 tensors are stored by columns, (i, j) at i + 3 j.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"

namespace kestro::force_check {

// The work arrays and set-up flag every force evaluation takes.
struct Work_arrays {
    double* x = nullptr;
    std::int32_t* ix = nullptr;
    Word4* ih = nullptr;
    std::int32_t* ipairs = nullptr;
    bool* setup_flag = nullptr;
};

using Tensor = std::array<double, 9>;

// The live arrays the dump and comparison zero and restore, and the scratch copies beside them.
// dipoles, saved_dipoles and field may be empty when there are no induced dipoles.
struct Term_arrays {
    std::span<double> charges, cn1, cn2, dipoles;
    std::span<double> saved_charges, saved_cn1, saved_cn2, saved_dipoles;
    std::span<const double> field; // the field at each atom after an evaluation
};

// The live arrays and scratch copies of the set-up system (work arrays and parameter tables).
Term_arrays term_arrays();

// The driver: analytic evaluation, energy report, dump or comparison, numerical forces of the
// chosen and random atoms, virial checks; then ends the process through mexit (status 0, or 1
// for more than 25 random atoms). Returns at once when check_on is 0.
void debug_frc(const Work_arrays& w, double* crd, double* frc, std::span<double> cn1,
               std::span<double> cn2);

// Numerical force on `atom`: -(E(c + delta) - E(c - delta)) / (2 delta) per component.
void get_numfrc(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                std::int32_t atom, double delta, double* numfrc);

// out(i, j) = -sum over atoms of frc(i) crd(j), minus sub(i, j).
void get_intvir(std::int32_t natom, const double* crd, const double* frc, const Tensor& sub,
                Tensor& out);

// dU/dV from cells scaled to (1 +- delta) of the volume; mode 1 moves molecules, 2 atoms. Ends
// with an evaluation at the starting cell.
double check_virial(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                    double delta, int mode);

// duda(i, j) = dU/da_ij by central differences on the cell matrix, and vta = tensor x R (R the
// reciprocal-cell matrix). Ends with an evaluation at the starting cell.
void check_vtens(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                 double delta, Tensor& vta, const Tensor& tensor, Tensor& duda, int mode);

// The subtracted virial: -sum over atoms of f (x) r for the forces of the terms whose virial the
// Ewald sum already holds in its atomic tensor (direct, reciprocal, adjustment, self, 1-4), so
// that the atomic tensor plus get_intvir(frc, subtracted) is the virial of every term. Two
// evaluations, the analytic one (get_analfrc) last: forces, energies and tensors are its own.
Tensor ewald_held_virial(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener);
// Set by debug_frc; written to the force dump.
inline Tensor subtracted_virial{};

// sqrt(|a - b|^2 / (|b|^2 + 1e-6)) of two 3-vectors.
double rmsdiff(const double* a, const double* b);

void crd_rst(double* crd, std::int32_t atom, int k, double value);
void crd_mod(double* crd, std::int32_t atom, int k, double delta, double& old);
// The copy and molecular centre-of-mass step of get_analfrc without the force call.
void fix_xr(double* crd, std::int32_t natom);

// The analytic evaluation: positions copied for the molecular virial, the molecular centre-of-
// mass data refreshed, then the force routine.
void get_analfrc(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener);

// One comparison line on unit 6.
void compare(double a, double b, std::string_view label);
// Nine comparison lines of two tensors, column by column.
void compare_vir(const Tensor& a, const Tensor& b, std::string_view label);
// Absolute and relative RMS deviations of two force sets (ref_a, ref_b the references of the
// relative ones); errors receives the per-atom values.
void frc_compare(std::span<const double> a, std::span<const double> b,
                 std::span<const double> ref_a, std::span<const double> ref_b,
                 std::span<double> errors, std::int32_t natom);
// The 50th, 75th, 90th, 95th and 99th percentiles of n per-atom errors in [min, max].
void do_percentiles(std::span<const double> errors, double max, double min, std::int32_t n);

// Writes "forcedump.dat" (unit 30, must not exist) from the analytic evaluation `ener` and one
// evaluation per term; ends with a full evaluation.
void force_dump(std::int32_t natom, const Work_arrays& w, double* crd, double* frc,
                state::State_rec& ener, const Term_arrays& a);
// Reads "forcedump.dat", repeats the evaluations and reports the differences. errors: natom
// reals; the four force buffers 3 natom reals each.
void rms_check(std::int32_t natom, const Work_arrays& w, double* crd, double* frc,
               state::State_rec& ener, std::span<double> errors, std::span<double> stored,
               std::span<double> total, std::span<double> stored_total,
               std::span<double> field_total, std::span<double> stored_field_total,
               const Term_arrays& a);

} // namespace kestro::force_check
