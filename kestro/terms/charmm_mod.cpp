/*
 * Adds the Urey-Bradley, improper and CMAP terms of a CHARMM force field to running energies and
 * forces. A scan of text lines sets the flag that marks CHARMM as active, while the term tables
 * and their counts are shared module state that the energy calls read. In a QM/MM run the filter
 * packs those tables and lowers their counts, so it has to run before the energy calls if terms
 * lying wholly in the QM region are to be left out. The release calls free the tables, and the
 * dump writes energy parts and gradients to a text file.
 */
#include "kestro/core/charmm_mod.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/core/am_val_geom_torsion.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "kestro/terms/term_links.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::charmm_mod {

namespace {
constexpr int out = units::run_log;
constexpr const char* source = "kestro/charmm";

// Views the leading entries of a table. The count is clamped to the range 0 to the table's size,
// so a negative count gives an empty span and a count past the end stops at the last entry.
template <class T> std::span<const T> first(const Allocatable<T>& a, std::int32_t count) {
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, a.size()));
    return std::span<const T>(a.data(), n);
}

// Stops the run with the term and its 1-based atoms named, for example " charmm_calc_urey_bradley:
// Urey-Bradley term 3 (atoms 5 7) has both atoms at one point".
[[noreturn]] void undefined(const std::string& what, std::initializer_list<std::int32_t> atoms,
                            const std::string& why) {
    std::string line = " " + what + " (atoms";
    for (std::int32_t a : atoms)
        line += " " + std::to_string(a);
    fatal_line(line + ") " + why);
}
} // namespace

void check_for_charmm(std::int32_t count, std::span<const Fixed_text<80>> lines) {
    // Cleared first, so a later call with other lines can turn the flag off again. The mask
    // switch, by contrast, is written only when a match is found.
    charmm_active = 0;
    const auto n =
        std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count), lines.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (lines[i].view().find("CHARMM") != std::string_view::npos)
            charmm_active = 1;
    }
    if (charmm_active == 1)
        ewald::ewcntrl.chngmask = 0;
}

bool am_val_geom_torsion(const double* crd, double* grad, double& cos_phi, double& sin_phi) {
    if (!kestro::am_val_geom_torsion(crd, grad, cos_phi, sin_phi))
        return false;
    // Rounding can leave a cosine such as 1.0000000000000002, for which std::acos returns NaN;
    // improper_energy takes the arc cosine without a check of its own and relies on this clamp.
    cos_phi = std::clamp(cos_phi, -1.0, 1.0);
    sin_phi = std::clamp(sin_phi, -1.0, 1.0);
    return true;
}

double urey_bradley_energy(std::span<const Chm_ang_ub_struct> terms, const double* x, double* f) {
    double sum = 0.0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const Chm_ang_ub_struct& ub = terms[t];
        const double* xi = x + 3 * (ub.atom_i - 1);
        const double* xk = x + 3 * (ub.atom_k - 1);
        const double d[3] = {xi[0] - xk[0], xi[1] - xk[1], xi[2] - xk[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as a negated comparison so that a NaN distance is caught as well as a zero one;
        // the force below divides by r.
        if (!(r > 0))
            undefined("charmm_calc_urey_bradley: Urey-Bradley term " + std::to_string(t + 1),
                      {ub.atom_i, ub.atom_k}, "has both atoms at one point");
        // The energy is K dr^2 without a factor of one half, hence the 2 in the derivative. With K
        // = 50, r0 = 2.0 and r = 2.1, dr is 0.1, the energy 0.5 and the force on each atom 2 * 50
        // * 0.1 = 10.
        const double dr = r - ub.r0;
        sum += ub.force_constant * dr * dr;
        const double g = 2.0 * ub.force_constant * dr / r;
        double* fi = f + 3 * (ub.atom_i - 1);
        double* fk = f + 3 * (ub.atom_k - 1);
        for (int c = 0; c < 3; ++c) {
            // The vector d points from k to i, so a stretched pair (g > 0) is pulled together. The
            // two updates are equal and opposite and leave the net force unchanged.
            fi[c] -= g * d[c];
            fk[c] += g * d[c];
        }
    }
    return sum;
}

double improper_energy(std::span<const Chm_imp_struct> terms, const double* x, double* f) {
    constexpr double pi = std::numbers::pi;
    double sum = 0.0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const Chm_imp_struct& imp = terms[t];
        const std::int32_t atoms[4] = {imp.atom_i, imp.atom_j, imp.atom_k, imp.atom_l};
        double crd[12], grad[12], c, s;
        for (int k = 0; k < 4; ++k)
            for (int d = 0; d < 3; ++d)
                crd[3 * k + d] = x[3 * (atoms[k] - 1) + d];
        // The four atoms are gathered into one block because the torsion routine takes consecutive
        // coordinates; grad comes back in the same order, three values per atom.
        if (!am_val_geom_torsion(crd, grad, c, s))
            undefined("charmm_calc_impropers: improper " + std::to_string(t + 1),
                      {imp.atom_i, imp.atom_j, imp.atom_k, imp.atom_l},
                      "has an undefined torsion angle: a zero central bond or an atom on the "
                      "central bond's line");
        // The arc cosine covers only 0 to pi; the sign of the sine picks the half of the circle.
        const double psi = s < 0 ? -std::acos(c) : std::acos(c);
        // The difference on the circle: across the +-pi seam the energy stays continuous.
        double delta = psi - imp.phase;
        // Brings the difference into (-pi, pi]. With phase pi and psi = -3.04 the raw difference
        // is -6.18, the ceiling gives -1, and adding 2 pi leaves 0.10: a small displacement
        // instead of nearly a full turn.
        delta -= 2.0 * pi * std::ceil((delta - pi) / (2.0 * pi));
        sum += imp.force_constant * delta * delta;
        // Minus the derivative of K delta^2 by the angle; multiplied by the angle's gradient it
        // gives the force. The shift by whole turns is constant and does not enter.
        const double g = -2.0 * imp.force_constant * delta;
        for (int k = 0; k < 4; ++k)
            for (int d = 0; d < 3; ++d)
                f[3 * (atoms[k] - 1) + d] += g * grad[3 * k + d];
    }
    return sum;
}

// Adds to eub and f without clearing either, so the caller sets their starting values.
void charmm_calc_urey_bradley(const double* x, double& eub, double* f) {
    eub += urey_bradley_energy(first(charmm_ang_ub, charmm_nub), x, f);
}

void charmm_calc_impropers(const double* x, double& eimp, double* f) {
    eimp += improper_energy(first(charmm_imp, charmm_nimphi), x, f);
}

void charmm_calc_cmap(const double* x, double& ecmap, double* f) {
    if (cmap_term_count <= 0)
        return;
    // Passes the clamping torsion wrapper of this namespace, and a name that an undefined-angle
    // message will carry.
    ff11_mod::cmap_energy({cmap_types.data(), static_cast<std::size_t>(cmap_types.size())},
                          {cmap_index.data(), static_cast<std::size_t>(cmap_index.size())},
                          cmap_term_count, x, f, ecmap, am_val_geom_torsion, "charmm_calc_cmap");
}

// Removes terms whose atoms are all in the QM region; a term reaching across the boundary keeps
// its full energy. The tables are changed in place, so a removed term cannot be brought back by a
// later call.
void charmm_filter_out_qm_atoms() {
    if (charmm_active == 0)
        return;
    if (qmmm_module::qmmm_nml.ifqnt == 0)
        kestro_bomb("charmm_filter_out_qm_atoms", "This is not a QM calculation.",
                    "We should never have gotten here, sigh.");
    const bool quiet = abfqmmm_module::abfqmmm_param.abfqmmm == 1;
    const auto qm = qmmm_module::qm_atoms();
    const std::vector<std::int32_t> region(qm.begin(), qm.end());
    auto is_qm = [&](std::int32_t atom) {
        return std::find(region.begin(), region.end(), atom) != region.end();
    };
    if (!quiet)
        units::write_line(out, "|CHARMM: adjusting for QMMM");
    auto report = [&](const char* text, std::int32_t dropped) {
        if (!quiet)
            units::write(out, "(a,i6)", {text, dropped});
    };
    // Keeps the terms with at least one MM atom, in order, packed to the front.
    auto filter = [&](auto* items, std::int32_t& count, std::size_t width, auto atoms_of) {
        // kept never runs ahead of t, so packing overwrites only entries that have already been
        // examined. The count is lowered through the reference while the storage keeps its size.
        std::int32_t kept = 0;
        for (std::int32_t t = 0; t < count; ++t) {
            const auto atoms = atoms_of(items, static_cast<std::size_t>(t));
            if (std::all_of(atoms.begin(), atoms.end(), is_qm))
                continue;
            std::copy_n(items + width * t, width, items + width * kept);
            ++kept;
        }
        const std::int32_t dropped = count - kept;
        count = kept;
        return dropped;
    };
    // The filter runs as an argument of report, so the terms are removed even when quiet
    // suppresses the printed line.
    report(
        "|CHARMM: Urey-Bradley terms removed   : ",
        filter(charmm_ang_ub.data(), charmm_nub, 1, [](const Chm_ang_ub_struct* p, std::size_t t) {
            return std::vector<std::int32_t>{p[t].atom_i, p[t].atom_k};
        }));
    report("|CHARMM: CHARMM improper terms removed: ",
           filter(charmm_imp.data(), charmm_nimphi, 1, [](const Chm_imp_struct* p, std::size_t t) {
               return std::vector<std::int32_t>{p[t].atom_i, p[t].atom_j, p[t].atom_k, p[t].atom_l};
           }));
    // A CMAP entry is six integers, five atoms and a type index. All six are moved, but only the
    // first five are tested, since a type index could happen to equal a QM atom number.
    report("|CHARMM: CMAP terms removed           : ",
           filter(cmap_index.data(), cmap_term_count, 6, [](const std::int32_t* p, std::size_t t) {
               return std::vector<std::int32_t>(p + 6 * t, p + 6 * t + 5);
           }));
}

void charmm_deallocate_arrays() {
    // The braced list is built before the loop starts, so all four releases have been attempted by
    // the time the first failure is reported.
    for (bool released : {charmm_cn114.release(), charmm_cn214.release(), charmm_imp.release(),
                          charmm_ang_ub.release()})
        if (!released)
            aass("ier==0", source, __LINE__);
    cmap_types.release();
    cmap_index.release();
    terms::links.charmm_cn114 = nullptr;
    terms::links.charmm_cn214 = nullptr;
}

// Unlike charmm_deallocate_arrays, this ignores the release results and also zeroes the counts and
// the active flag, so the energy calls then find no terms.
void release_tables() {
    charmm_cn114.release();
    charmm_cn214.release();
    charmm_imp.release();
    charmm_ang_ub.release();
    cmap_types.release();
    cmap_index.release();
    terms::links.charmm_cn114 = nullptr;
    terms::links.charmm_cn214 = nullptr;
    charmm_nub = charmm_nubtypes = charmm_nimphi = cmap_term_count = cmap_type_count = 0;
    charmm_active = 0;
}

void charmm_dump_gold(const double* f, std::int32_t natom, const state::State_rec& ener) {
    constexpr int unit = 42;
    if (!units::open(unit, "charmm_gold", units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        fatal_line(" charmm_dump_gold: cannot open charmm_gold");
    const auto& p = ener.pot;
    units::write(unit, "(a5,i12)", {"NATOM", natom});
    units::write_line(unit, "ENERGY");
    // The van der Waals and electrostatic lines include their 1-4 parts. Two blanks and a
    // four-character label fill the a6 field exactly, which is why "VDW " carries a trailing
    // blank.
    const std::pair<const char*, double> lines[] = {
        {"ENER", p.tot},
        {"BOND", p.bond},
        {"ANGL", p.angle},
        {"UREY", p.angle_ub},
        {"DIHE", p.dihedral},
        {"IMPR", p.imp},
        {"VDW ", p.vdw + p.vdw_14},
        {"ELEC", p.elec + p.elec_14},
        {"CMAP", p.cmap},
    };
    for (const auto& [label, value] : lines)
        units::write(unit, "(a6,d26.16)", {std::string("  ") + label, value});
    units::write_line(unit, "FORCE");
    // Forces are negated on output, so the section labelled FORCE holds the energy gradient, with
    // 1-based atom numbers.
    for (std::int32_t i = 0; i < natom; ++i)
        units::write(unit, "(i10,3d26.16)", {i + 1, -f[3 * i], -f[3 * i + 1], -f[3 * i + 2]});
    units::close(unit);
}

} // namespace kestro::charmm_mod
