/*
 * Tests the engine's forces and virials against finite differences of the potential energy, prints
 * both and ends the run. debug_frc drives the sequence: it checks the chosen atoms, switches terms
 * off as the options ask, makes one analytic evaluation and then compares it with energies at
 * displaced atoms and at scaled or sheared cells. These evaluations go through the replaceable
 * force_routine pointer, so a routine put in its place is the one tested. Coordinates, the unit
 * cell, the term switches and ifbox are changed in place and put back, so a new probe must undo
 * its own change before the next one starts.
 */
#include "kestro/md/force_check.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/md/force.h"
#include "kestro/md/force_check_internal.h"
#include "kestro/output/debug_options.h"
#include "kestro/output/energy_report.h"
#include "kestro/output/velocities.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::force_check {

namespace mm = memory_module;
using run_options::mdi;

// The pair-list update flag is a fresh local on each call and its result is dropped, while the
// setup flag lives behind w.setup_flag and so carries over from one evaluation to the next. The
// virial is written into ener's own storage, and the step number is always 0.
void evaluate(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener) {
    bool update = false;
    bool& setup = *w.setup_flag;
    force_routine(w.x, w.ix, w.ih, w.ipairs, crd, frc, ener, ener.virial(), mm::screen.data(),
                  mm::radii.data(), mm::reff.data(), mm::onereff.data(), setup, update, 0);
}

double potential(const state::State_rec& ener) {
    return ener.pot.tot;
}

void dashes(int n) {
    units::write_list(6, {std::string(static_cast<std::size_t>(n), '-')});
}

namespace {

// Positions relative to the molecules' centres of mass for the molecular virial.
std::vector<double> relative_positions;

void atom_block(std::int32_t atom, const double* numerical, const double* analytic) {
    units::write(6, "(9x,a,i9)", {"NUMERICAL, ANALYTICAL FORCES (diff) from atom ", atom});
    for (int k = 0; k < 3; ++k)
        units::write(6, "(1x,i6,3(1x,f14.8))",
                     {k + 1, numerical[k], analytic[k], numerical[k] - analytic[k]});
    units::write(6, "(1x,a,e10.3)", {"RMS force error = ", rmsdiff(numerical, analytic)});
}

// Tensors are stored with the row index running fastest, element (i, j) at i + 3 * j, so the
// diagonal sits at 0, 4 and 8.
double trace(const Tensor& t) {
    return t[0] + t[4] + t[8];
}

// Scales the cell isotropically by s and moves the atoms with it.
void scale_cell(double s, double* crd, int mode) {
    const std::int32_t natom = mm::memory.natom;
    const std::size_t n = 3 * static_cast<std::size_t>(natom);
    // The factor acts on the present cell, not on a remembered start, which is why callers undo a
    // step by passing 1/s.
    ewald::redo_ucell({s, s, s});
    ewald::ew_pscale(natom, {crd, n}, {mm::mass.data(), static_cast<std::size_t>(natom)}, mdi.nspm,
                     {mm::atoms_per_molecule.data(), static_cast<std::size_t>(mdi.nspm)}, mode);
}

// Takes a whole cell matrix instead of a factor, so single elements can be changed. As in
// scale_cell, the cell is replaced before ew_pscale moves the atoms; mode is 1 for the checks of
// the molecular virial and 2 for those of the atomic one.
void install_cell(const ewald::Mat3& m, double* crd, int mode) {
    const std::int32_t natom = mm::memory.natom;
    ewald::new_ucell_gen(m);
    ewald::ew_pscale(natom, {crd, 3 * static_cast<std::size_t>(natom)},
                     {mm::mass.data(), static_cast<std::size_t>(natom)}, mdi.nspm,
                     {mm::atoms_per_molecule.data(), static_cast<std::size_t>(mdi.nspm)}, mode);
}

} // namespace

// Finds the Ewald share by difference: the virial of all forces minus that of the forces left when
// the Ewald terms are off. If an element is -10 in full and -4 without those terms, the held part
// is -6. On return frc and ener belong to the full evaluation.
Tensor ewald_held_virial(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener) {
    const std::int32_t natom = mm::memory.natom;
    const Tensor zero{};
    Tensor all{}, rest{};
    // The terms whose virial the Ewald sum holds: direct, reciprocal, adjustment, self and 1-4.
    Saved_flow saved;
    save_flow(saved);
    // term_14 is kept and put back by hand beside save_flow and restore_flow; both must be
    // restored before the full evaluation below, or it would lack these terms.
    const int term_14 = flocntrl.term_14;
    flocntrl.term_direct = flocntrl.term_recip = flocntrl.term_adjust = flocntrl.term_self = 0;
    flocntrl.term_14 = 0;
    // A separate force buffer and energy record keep the partial evaluation out of the caller's
    // frc and ener.
    std::vector<double> others(3 * static_cast<std::size_t>(natom));
    state::State_rec scratch;
    evaluate(w, crd, others.data(), scratch);
    restore_flow(saved);
    flocntrl.term_14 = term_14;
    get_intvir(natom, crd, others.data(), zero, rest);
    // The full evaluation last, so forces, energies and the Ewald tensors are its own.
    get_analfrc(w, crd, frc, ener);
    get_intvir(natom, crd, frc, zero, all);
    Tensor held{};
    for (int e = 0; e < 9; ++e)
        held[e] = all[e] - rest[e];
    return held;
}

// The difference is relative to b, so the arguments are not interchangeable: callers pass the
// analytic force second. The 1e-6 keeps the quotient finite when b is zero. For a = (1.1, 0, 0)
// and b = (1, 0, 0) the result is about 0.1; for a = (0.001, 0, 0) and b = 0 it is 1.
double rmsdiff(const double* a, const double* b) {
    double d = 0, n = 0;
    for (int k = 0; k < 3; ++k) {
        d += (a[k] - b[k]) * (a[k] - b[k]);
        n += b[k] * b[k];
    }
    return std::sqrt(d / (n + 1e-6));
}

// Both atom and k count from 1: atom 2 with k = 3 is crd[5].
void crd_rst(double* crd, std::int32_t atom, int k, double value) {
    crd[3 * (atom - 1) + (k - 1)] = value;
}

// Hands back the untouched value through old, so the caller can restore it exactly instead of
// subtracting delta and keeping a rounding error.
void crd_mod(double* crd, std::int32_t atom, int k, double delta, double& old) {
    double& c = crd[3 * (atom - 1) + (k - 1)];
    old = c;
    c = c + delta;
}

// Works on a copy, so crd itself stays as it is. Without molecules the copy keeps the absolute
// positions. The molecule masses are found in the big real array through a 1-based offset, hence
// the -1.
void fix_xr(double* crd, std::int32_t natom) {
    const std::size_t n = 3 * static_cast<std::size_t>(natom);
    relative_positions.assign(crd, crd + n);
    std::array<double, 3> ekcmt{};
    if (mdi.nspm > 0 && !mm::atoms_per_molecule.empty())
        ekcmr(mdi.nspm, mm::atoms_per_molecule.data(),
              mm::x.data() + (mm::memory.molecule_mass_off - 1), ekcmt.data(),
              relative_positions.data(), mm::velocity.data(), mm::mass.data(), 1, natom);
}

// The analytic evaluation, and the one place here that supplies molecular_relative. The
// finite-difference probes call evaluate directly, since they use just the energy.
void get_analfrc(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener) {
    fix_xr(crd, mm::memory.natom);
    // The relative positions belong to this evaluation only.
    struct Relative_scope {
        // The old pointer is taken when scope is constructed, so this object must stand before the
        // assignment below; the destructor then puts it back on every way out. A pointer left set
        // would describe stale positions once the atoms move.
        const double* before = molecular_relative;
        ~Relative_scope() { molecular_relative = before; }
    } scope;
    molecular_relative = relative_positions.data();
    evaluate(w, crd, frc, ener);
}

void get_numfrc(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                std::int32_t atom, double delta, double* numfrc) {
    for (int k = 1; k <= 3; ++k) {
        double c = 0;
        crd_mod(crd, atom, k, delta, c);
        evaluate(w, crd, frc, ener);
        const double e_plus = potential(ener);
        // Set from the saved value, not by stepping back from the plus point, so both points lie
        // about the same centre.
        crd_rst(crd, atom, k, c - delta);
        evaluate(w, crd, frc, ener);
        const double e_minus = potential(ener);
        crd_rst(crd, atom, k, c);
        numfrc[k - 1] = -(e_plus - e_minus) / (2.0 * delta);
    }
}

// Each element is minus the sum over atoms of force component i times coordinate j, less sub. One
// atom at x = 2 with an x force of 3 gives out[0] = -6 - sub[0]. Absolute coordinates are used, so
// crd and frc must belong to the same configuration.
void get_intvir(std::int32_t natom, const double* crd, const double* frc, const Tensor& sub,
                Tensor& out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (std::int32_t a = 0; a < natom; ++a)
                s += frc[3 * a + i] * crd[3 * a + j];
            out[i + 3 * j] = -s - sub[i + 3 * j];
        }
}

// Returns dU/dV by central difference. delta is a fraction of the volume, hence the cube root for
// the edge factor: delta = 0.001 compares 1.001 V with 0.999 V.
double check_virial(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                    double delta, int mode) {
    const auto& uc = ewald::unitcell;
    double s = std::cbrt(1.0 + delta);
    scale_cell(s, crd, mode);
    evaluate(w, crd, frc, ener);
    // uc refers to the live cell, so the volume must be read before the cell is scaled back.
    const double u1 = potential(ener), v1 = uc.volume;
    scale_cell(1.0 / s, crd, mode);
    s = std::cbrt(1.0 - delta);
    scale_cell(s, crd, mode);
    evaluate(w, crd, frc, ener);
    const double u2 = potential(ener), v2 = uc.volume;
    scale_cell(1.0 / s, crd, mode);
    // Evaluates once more at the restored cell, so frc and ener match the starting configuration
    // again.
    evaluate(w, crd, frc, ener);
    return (u1 - u2) / (v1 - v2);
}

// Fills duda with the numerical derivative of the energy by each cell element, and vta with the
// analytic counterpart, the product of tensor and the reciprocal matrix. debug_frc prints the two
// side by side.
void check_vtens(const Work_arrays& w, double* crd, double* frc, state::State_rec& ener,
                 double delta, Tensor& vta, const Tensor& tensor, Tensor& duda, int mode) {
    const ewald::Mat3 start = ewald::unitcell.ucell;
    ewald::Mat3 cell = start;
    // A sheared step leaves the orthogonal box: the pair list and the reciprocal sum then take
    // the general-cell road, as the engine does for any cell whose angles are not all 90 degrees.
    const std::int32_t ifbox = run_options::boxi.ifbox;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int e = i + 3 * j;
            // Set afresh for every element, so a diagonal one that follows a sheared one gets the
            // original box type back.
            run_options::boxi.ifbox = ifbox == 1 && i != j ? 3 : ifbox;
            cell[e] = start[e] + delta;
            install_cell(cell, crd, mode);
            evaluate(w, crd, frc, ener);
            const double u_plus = potential(ener);
            cell[e] = start[e] - delta;
            install_cell(cell, crd, mode);
            evaluate(w, crd, frc, ener);
            const double u_minus = potential(ener);
            duda[e] = (u_plus - u_minus) / (2.0 * delta);
            // Just one element may differ from the start at a time; without this the next
            // derivative would be taken about a shifted cell.
            cell[e] = start[e];
        }
    run_options::boxi.ifbox = ifbox;
    install_cell(start, crd, mode);
    evaluate(w, crd, frc, ener);
    // Read after the starting cell is back in place, since the reciprocal matrix must be that of
    // the unperturbed cell.
    const auto& r = ewald::unitcell.recip;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += tensor[i + 3 * k] * r[k + 3 * j];
            vta[i + 3 * j] = s;
        }
}

// Returns to the caller only when checking is off; otherwise it finishes through mexit.
void debug_frc(const Work_arrays& w, double* crd, double* frc, std::span<double> cn1,
               std::span<double> cn2) {
    if (debug.check_on == 0)
        return;
    const std::int32_t natom = mm::memory.natom;
    // Chosen atoms are checked before anything is evaluated.
    std::vector<std::int32_t> chosen;
    // A zero ends the list, so entries behind it are ignored. Since each earlier entry was
    // accepted, chosen.size() + 1 is the position of the bad one: with 100 atoms and the list 5,
    // 12, 999 the message names entry 3.
    for (std::int32_t a : debug.check_atoms) {
        if (a == 0)
            break;
        if (a < 1 || a > natom) {
            units::write(6, "(1x,a,i0,a,i0)",
                         {"debug_frc: check_atoms entry ", static_cast<int>(chosen.size()) + 1,
                          " names atom ", a});
            units::write(6, "(1x,a,i0)", {"atoms are numbered 1 to ", natom});
            mexit(6, 1);
        }
        chosen.push_back(a);
    }

    Term_arrays arrays = term_arrays();
    arrays.cn1 = cn1;
    arrays.cn2 = cn2;
    save_terms(arrays);
    // Must precede the first evaluation, so that the analytic and numerical results cover the same
    // set of terms.
    apply_zero_options(arrays);

    state::State_rec ener;
    units::write_list(6, {"DEBUG FORCE!; calling force routine"});
    subtracted_virial = ewald_held_virial(w, crd, frc, ener);
    auto& ew = ewald::ew_comm3;
    Tensor internal{};
    // Subtracting the Ewald share leaves the virial of the remaining terms, which is added to the
    // atomic Ewald tensor. With -10 in full and -6 held, -4 is added; without the subtraction the
    // Ewald part would count twice.
    get_intvir(natom, crd, frc, subtracted_virial, internal);
    for (int e = 0; e < 9; ++e)
        ew.vir_atomic[e] += internal[e];
    // Kept as plain numbers, so the trace comparison at the end refers to this evaluation whatever
    // later ones write to the shared tensors.
    const double atomic_trace = trace(ew.vir_atomic);
    const double molecular_trace = trace(ew.vir_molecular);
    units::write_list(6, {"DEBUG FORCE!; back from force routine"});

    // A copy, so filling in the printed quantities leaves ener unchanged for the steps that
    // follow.
    state::State_rec report = ener;
    const double volume = ewald::unitcell.volume;
    report(1) = ener.pot.tot;
    report(2) = 0.0;
    report(3) = 0.0;
    report(12) = volume;
    report(58) = run_options::mdr.tmass / (0.602204 * volume);
    // No region temperatures here: the LES build passes the one factor.
    const double onefac[3] = {1.0, 1.0, 1.0};
    prntmd(0, run_options::mdr.t, report, std::span(onefac, build::les ? 1 : 3), 0, false);

    if (debug.dump_forces == 1)
        force_dump(natom, w, crd, frc, ener, arrays);
    if (debug.compare_forces == 1) {
        const std::size_t n3 = 3 * static_cast<std::size_t>(natom);
        double* xx = mm::x.data();
        // The stored offsets count from 1 into the big real array; each buffer holds three reals
        // per atom.
        auto buffer = [&](int k) {
            return std::span<double>(xx + (deb_heap.compare_buffers[k] - 1), n3);
        };
        rms_check(natom, w, crd, frc, ener,
                  {xx + (deb_heap.compare_scratch - 1), static_cast<std::size_t>(natom)}, buffer(0),
                  buffer(1), buffer(2), buffer(3), buffer(4), arrays);
    }

    // step_exponent = 4 gives 0.0001. The same number serves as coordinate step, fractional volume
    // change and cell-element step.
    double delta = 1.0;
    for (int n = 0; n < debug.step_exponent; ++n)
        delta = delta / 10.0;

    std::vector<std::array<double, 3>> analytic;
    for (std::int32_t a : chosen)
        analytic.push_back({frc[3 * (a - 1)], frc[3 * (a - 1) + 1], frc[3 * (a - 1) + 2]});
    std::vector<std::int32_t> random_atoms;
    std::vector<std::array<double, 3>> random_analytic;
    if (debug.n_random_atoms > 25) {
        units::write(6, "(1x,a,i6)", {"MAX NUM Random atoms: ", 25});
        mexit(6, 1);
    }
    if (debug.n_random_atoms > 0) {
        // Seeding here makes the choice repeatable for a given random_seed. Draws are independent,
        // so an atom may come up twice and is then checked twice.
        random::vxrset(debug.random_seed);
        for (int k = 0; k < debug.n_random_atoms; ++k) {
            double r = 0;
            random::vxrand(r);
            // A draw below 1/natom would give atom 0: it takes atom 1.
            const std::int32_t a = std::max<std::int32_t>(1, static_cast<std::int32_t>(natom * r));
            random_atoms.push_back(a);
            random_analytic.push_back(
                {frc[3 * (a - 1)], frc[3 * (a - 1) + 1], frc[3 * (a - 1) + 2]});
        }
    }
    // Takes the forces of the probes, so frc is not overwritten by them.
    std::vector<double> scratch(3 * static_cast<std::size_t>(natom));
    double numerical[3];
    if (!chosen.empty()) {
        units::write_list(6, {"Checking numerical force for user chosen atoms"});
        dashes(46);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            get_numfrc(w, crd, scratch.data(), ener, chosen[k], delta, numerical);
            atom_block(chosen[k], numerical, analytic[k].data());
        }
    }
    dashes(44);
    if (!random_atoms.empty()) {
        units::write_list(6, {"Checking numerical force for random atoms"});
        dashes(44);
        for (std::size_t k = 0; k < random_atoms.size(); ++k) {
            get_numfrc(w, crd, scratch.data(), ener, random_atoms[k], delta, numerical);
            atom_block(random_atoms[k], numerical, random_analytic[k].data());
        }
        dashes(44);
    }

    if (debug.check_virial_on != 0) {
        const Tensor molecular = ew.vir_molecular, atomic = ew.vir_atomic;
        const double v = ewald::unitcell.volume;
        // The factor 3V turns dU/dV into the quantity compared with the trace of the virial. v is
        // read before the cell is scaled, and the mode must go with the tensor: 1 for molecular, 2
        // for atomic.
        const double mol_numerical = 3.0 * v * check_virial(w, crd, scratch.data(), ener, delta, 1);
        Tensor vta_mol{}, duda_mol{}, vta_atom{}, duda_atom{};
        check_vtens(w, crd, scratch.data(), ener, delta, vta_mol, molecular, duda_mol, 1);
        const double atom_numerical =
            3.0 * v * check_virial(w, crd, scratch.data(), ener, delta, 2);
        check_vtens(w, crd, scratch.data(), ener, delta, vta_atom, atomic, duda_atom, 2);
        units::write_list(6, {"Checking analytic virial trace versus"});
        units::write_list(6, {"Numerical calculation of 3V dU/dV"});
        dashes(44);
        compare(molecular_trace, mol_numerical, "Molecular virial:      ");
        compare(atomic_trace, atom_numerical, "Atomic virial:         ");
        dashes(44);
        units::write_list(6, {"Checking numerical calculation of DU/da_ij"});
        units::write_list(6, {"where a is the unit cell matrix, against"});
        units::write_list(6, {"VTa^-1, where T is molecular or atomic virial tensor"});
        units::write_list(6, {"(the cell derivative of the PME energy: see the engine's notes "
                              "on the Ewald virial)"});
        dashes(44);
        for (const auto& [prefix, vta, duda] :
             {std::tuple{"Molec.   dUda_", &vta_mol, &duda_mol},
              std::tuple{"Atomic   dUda_", &vta_atom, &duda_atom}})
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const std::string label = std::string(prefix) + "(" + std::to_string(i + 1) +
                                              "," + std::to_string(j + 1) + ")    ";
                    compare((*vta)[i + 3 * j], (*duda)[i + 3 * j], label);
                }
        dashes(44);
    }
    mexit(6, 0);
}

} // namespace kestro::force_check
