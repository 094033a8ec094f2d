/*
 * Takes the classical charges away from the QM atoms and the MM ends of link bonds, moves the
 * resulting charge difference onto other MM atoms, and puts saved charges back. The zeroing
 * functions keep the old values in qmmm_struct, while the restoring one takes its saved values as
 * arguments, so the caller connects the two. The charge shift sums the QM region from the live
 * charge array and therefore has to run before that region is zeroed. With qmmm_int 5 neither
 * zeroing nor restoring touches the charge arrays.
 */
#include "xjq/qm_boundary_charges.h"

#include <string>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_module {
namespace {

constexpr int out = units::run_log;
constexpr double to_e = 0.05487781454591352;
// Reciprocal of to_e to rounding, so the two have to change together or a restored charge and its
// scaled copy would disagree.
constexpr double to_internal = 18.2223;

} // namespace

// Covers the nquant real QM atoms only; link bonds are handled by the next function. Pass save
// only while charge still holds the originals, since a saving call after zeroing would overwrite
// the stored values with zeros.
void qm_zero_charges(double* charge, double* scaled, bool save) {
    auto& s = qmmm_struct;
    if (qmmm_nml.qmmm_int == 5) {
        std::fill(s.qm_topology_charges.begin(), s.qm_topology_charges.end(), 0.0);
        return;
    }
    for (std::int32_t i = 1; i <= s.nquant; ++i) {
        const std::int32_t a = s.qm_atom_number_list(i);
        if (save)
            s.qm_topology_charges(i) = charge[a - 1];
        charge[a - 1] = 0;
        scaled[a - 1] = 0;
    }
}

void qm_zero_mm_link_pair_main_chg(std::int32_t nlink, std::span<const std::int32_t> pairs,
                                   double* charge, double* scaled, bool save) {
    auto& s = qmmm_struct;
    if (nlink < 0 || 2 * static_cast<std::size_t>(nlink) > pairs.size())
        aass("pair array holds nlink pairs", __FILE__, __LINE__);
    if (s.link_charge_first_call != 0 && save) {
        s.link_partner_charges.release();
        if (!s.link_partner_charges.allocate(nlink))
            aass("ier == 0", "qm_boundary_charges", __LINE__);
        s.link_charge_first_call = 0;
        // Raising the flag again makes the next saving call release and reallocate the store
        // instead of reusing it.
        if (s.qm_report_switch == 1)
            s.link_charge_first_call = 1;
    }
    if (qmmm_nml.qmmm_int == 5)
        return;
    for (std::int32_t i = 1; i <= nlink; ++i) {
        // Each bond takes two entries and the first is the 1-based number of its MM atom: bond 3
        // reads pairs[4].
        const std::int32_t a = pairs[2 * static_cast<std::size_t>(i - 1)];
        scaled[a - 1] = 0;
        if (save)
            s.link_partner_charges(i) = charge[a - 1];
        charge[a - 1] = 0;
    }
}

// Keeps the total charge of the system when the region's classical charge sum is replaced by
// qmcharge. A value of adjust_q other than 1 or 2 changes nothing.
void qmmm_adjust_q(std::int32_t adjust_q, std::int32_t natom, const Adjust_q_region& r,
                   double* charge, std::int32_t qmcharge, bool master, const double* x,
                   std::int32_t vsolv) {
    if (natom == r.nquant)
        return;
    double removed = 0;
    for (std::int32_t k = 0; k < r.nquant_plus_nlink; ++k)
        removed += charge[r.qm_atom_number_list[k] - 1];
    const double target = qmcharge * to_internal;
    // What the other MM atoms have to gain. If the region summed to +0.30 e and qmcharge is 0,
    // they receive +0.30 e in total, held here in internal units.
    const double correction = removed - target;
    // Equals the number of atoms that pass is_free only if the two masks mark exactly the listed
    // QM atoms and link partners; the uniform share below divides by it.
    const std::int32_t nfree = natom - r.nquant_plus_nlink;
    const auto is_free = [&](std::int32_t j) {
        return r.qm_atom_mask[j - 1] == 0 && r.link_partner_mask[j - 1] == 0;
    };
    const auto free_sum = [&] {
        double sum = 0;
        for (std::int32_t j = 1; j <= natom; ++j)
            if (is_free(j))
                sum += charge[j - 1];
        return sum;
    };
    const bool quiet = qmmm_struct.qm_report_switch == 1;
    const std::string dashes = "QMMM: " + std::string(70, '-');
    if (adjust_q == 1) {
        if (r.nlink < 1 || nfree < r.nlink)
            kestro_bomb("qmmm_adjust_q",
                        "QMMM: Error adjust_q=1 requires natom-(nquant+nlink)>=nlink",
                        "and nlink>0 abort");
        const double share = correction / r.nlink;
        std::vector<std::int32_t> chosen;
        // Each link atom picks its nearest free atom on its own, so one atom may be picked twice;
        // it then takes two shares and is listed twice, and the total still comes out right.
        for (std::int32_t i = 1; i <= r.nlink; ++i) {
            const double* p = x + 3 * std::int64_t{r.qm_atom_number_list[r.nquant + i - 1] - 1};
            double best = 1.0e30;
            std::int32_t closest_id = 0;
            for (std::int32_t j = 1; j <= natom; ++j) {
                if (!is_free(j))
                    continue;
                const double* y = x + 3 * std::int64_t{j - 1};
                const double d2 = (y[0] - p[0]) * (y[0] - p[0]) + (y[1] - p[1]) * (y[1] - p[1]) +
                                  (y[2] - p[2]) * (y[2] - p[2]);
                // On equal distances the atom with the higher number wins. Distances are taken
                // straight from x, without periodic images.
                if (d2 <= best) {
                    best = d2;
                    closest_id = j;
                }
            }
            if (closest_id <= 0)
                aass("closest_id>0", "qm_boundary_charges", __LINE__);
            charge[closest_id - 1] += share;
            chosen.push_back(closest_id);
        }
        // Leaves only after the charges are changed, so that every task holds the same charges and
        // the master alone reports.
        if (!master)
            return;
        std::string line;
        if (!quiet) {
            units::write(out, "(a)", {"QMMM: ADJUSTING CHARGES"});
            units::write(out, "(a)", {dashes});
            units::write(out, "(a)", {"QMMM: adjust_q = 1"});
            units::write(out, "(a)",
                         {"QMMM: Adjusting the charge of closest nlink MM atoms to MM link pairs"});
            units::write(out, "(a)", {"QMMM: to conserve total charge."});
            line = "QMMM: Atoms being adjusted = ";
        }
        for (std::int32_t id : chosen)
            line += ffmt::format("(i6)", {id});
        units::write(out, "(a)", {line});
        units::write(out, "('QMMM:                                  qm_charge = ',i4)", {qmcharge});
        units::write(out, "('QMMM:      QM atom RESP charge sum (inc MM link) = ',f8.3)",
                     {removed * to_e});
        units::write(out, "('QMMM: Adjusting selected MM atom resp charges by = ',f8.3)",
                     {share * to_e});
        // free_sum is evaluated after the shift, so the printed total shows the charge really
        // reached, not the one aimed at.
        units::write(out, "('QMMM:               Sum of MM + QM region is now = ',f8.3)",
                     {(target + free_sum()) * to_e});
        units::write(out, "(a)", {dashes});
    } else if (adjust_q == 2) {
        if (nfree < 1)
            kestro_bomb("qmmm_adjust_q", "QMMM: Error adjust_q=2 requires natom-(nquant+nlink)>=1",
                        "abort");
        if (vsolv > 0)
            kestro_bomb("qmmm_adjust_q",
                        "QMMM: Error adjust_q=2 not currently available with the vsolv method.",
                        "set either vsolv=0 or adjust_q /= 2.");
        // With +0.30 e to place and 100 free atoms, each gains 0.003 e.
        const double each = correction / nfree;
        for (std::int32_t j = 1; j <= natom; ++j)
            if (is_free(j))
                charge[j - 1] += each;
        if (!master || quiet)
            return;
        units::write(out, "(a)", {"QMMM: ADJUSTING CHARGES"});
        units::write(out, "(a)", {dashes});
        units::write(out, "(a)", {"QMMM: adjust_q = 2"});
        units::write(
            out, "(a)",
            {"QMMM: Uniformly adjusting the charge of MM atoms to conserve total charge."});
        units::write(out, "('QMMM:                             qm_charge = ',i4)", {qmcharge});
        units::write(out, "('QMMM: QM atom RESP charge sum (inc MM link) = ',f8.3)",
                     {removed * to_e});
        units::write(out, "('QMMM: Adjusting each MM atom resp charge by = ',f8.3)", {each * to_e});
        units::write(out, "('QMMM:          Sum of MM + QM region is now = ',f8.3)",
                     {(target + free_sum()) * to_e});
        units::write(out, "(a)", {dashes});
    }
}

// Puts back the n listed atoms first and the MM atoms of the link bonds after them, the latter
// only on request. Both saved arrays are in internal units.
void qmmm_restore_mm_charges(std::int32_t n, std::span<const double> saved, double* charge,
                             double* scaled, std::span<const std::int32_t> list, double chg_lambda,
                             std::int32_t nlink, std::span<const std::int32_t> pairs,
                             std::span<const double> saved_link, bool restore_links) {
    if (qmmm_nml.qmmm_int == 5)
        return;
    if (n < 0 || static_cast<std::size_t>(n) > std::min(saved.size(), list.size()))
        aass("saved charges hold n entries", __FILE__, __LINE__);
    // Writes both arrays together so that they stay in step. A saved 18.2223 with chg_lambda 0.5
    // gives charge 18.2223 and scaled 0.5: lambda acts on the scaled copy alone.
    const auto put = [&](std::int32_t a, double s) {
        charge[a - 1] = s;
        scaled[a - 1] = s * to_e * chg_lambda;
    };
    for (std::int32_t k = 0; k < n; ++k)
        put(list[k], saved[k]);
    if (!restore_links || nlink <= 0)
        return;
    if (2 * static_cast<std::size_t>(nlink) > pairs.size() ||
        static_cast<std::size_t>(nlink) > saved_link.size())
        aass("link stores hold nlink entries", __FILE__, __LINE__);
    for (std::int32_t i = 0; i < nlink; ++i)
        put(pairs[2 * static_cast<std::size_t>(i)], saved_link[i]);
}

} // namespace kestro::qmmm_module
