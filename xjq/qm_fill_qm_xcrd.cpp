/*
 * Builds one step's QM coordinates and the packed list of MM atoms near the QM region. Both entry
 * points first mark the atoms inside a box around the QM atoms, grown by the cut-off, which is a
 * cheap test per atom; then they clear the marks of the QM atoms and hand the rest to a shared
 * distance search. The periodic entry point moves atoms into a frame centred on that box first, so
 * the search can use plain differences. Marks live in shared scratch and results in qmmm_struct,
 * so a call overwrites those of the call before.
 */
#include "xjq/qm_fill_qm_xcrd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro/core/input_checks.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::qmmm_module {
namespace {

constexpr int out = units::run_log;

// Lends out the first natom integers of the shared per-atom scratch, set to zero. The clearing
// matters to the periodic caller, which writes only ones: a mark left from an earlier call would
// let through an atom whose imaged coordinates were not written in this one.
std::int32_t* candidate_flags(std::int32_t natom) {
    auto& flags = qmmm_scratch.int_per_atom;
    if (!flags.allocated() || flags.size() < natom)
        aass("candidate flags hold natom entries", __FILE__, __LINE__);
    std::fill_n(flags.data(), natom, 0);
    return flags.data();
}

// Appends the candidates within qmcut of a QM atom (positions in pos, QM positions in qm).
void collect_pairs(const double* pos, std::int32_t natom, const std::int32_t* candidate,
                   const double* qm, std::int32_t nquant, const double* charges) {
    auto& s = qmmm_struct;
    // Compared with squared distances, so no square root is needed; an atom exactly at the cut-off
    // is left out.
    const double cut2 = qmmm_nml.qmcut2;
    if (!s.qm_mm_pair_list.allocated() || !s.pair_mm_xyzq.allocated())
        aass("pair list allocated", __FILE__, __LINE__);
    // A pair takes one list entry and four reals, so the smaller capacity governs: 1000 list
    // entries with 3600 reals leave room for 900 pairs.
    const std::int64_t room =
        std::min<std::int64_t>(s.qm_mm_pair_list.size(), s.pair_mm_xyzq.size() / 4);
    std::int32_t count = 0;
    for (std::int32_t j = 1; j <= natom; ++j) {
        if (candidate[j - 1] == 0)
            continue;
        const double* r = pos + 3 * std::int64_t{j - 1};
        bool near = false;
        // One QM atom in range is enough. The scan stops at the first hit, and an MM atom enters
        // the list once however many QM atoms it is near.
        for (std::int32_t i = 0; i < nquant && !near; ++i) {
            const double dx = r[0] - qm[3 * i], dy = r[1] - qm[3 * i + 1],
                         dz = r[2] - qm[3 * i + 2];
            near = dx * dx + dy * dy + dz * dz < cut2;
        }
        if (!near || s.qm_atom_mask(j) != 0)
            continue;
        if (count >= room)
            aass("pair list holds every MM atom", __FILE__, __LINE__);
        ++count;
        s.qm_mm_pair_list(count) = j;
        double* p = s.pair_mm_xyzq.data() + 4 * (count - 1);
        p[0] = r[0];
        p[1] = r[1];
        p[2] = r[2];
        p[3] = charges[j - 1];
    }
    s.qm_mm_pair_count = count;
}

// recip holds the reciprocal vectors one after the other, so fraction k is the dot product of r
// with the k-th of them. to_cartesian goes back by summing the cell vectors, stored the same way
// in ucell.
void to_fractional(const ewald::Unitcell_rec& uc, const double* r, double* f) {
    for (int k = 0; k < 3; ++k)
        f[k] = uc.recip[3 * k] * r[0] + uc.recip[3 * k + 1] * r[1] + uc.recip[3 * k + 2] * r[2];
}

void to_cartesian(const ewald::Unitcell_rec& uc, const double* f, double* r) {
    for (int c = 0; c < 3; ++c)
        r[c] = uc.ucell[c] * f[0] + uc.ucell[3 + c] * f[1] + uc.ucell[6 + c] * f[2];
}

// Minimum image of d through the cell.
void minimum_image(const ewald::Unitcell_rec& uc, double* d) {
    double f[3];
    to_fractional(uc, d, f);
    // Rounding takes off whole cells and leaves each fraction between -0.5 and 0.5: 0.7 becomes
    // -0.3 and 1.2 becomes 0.2.
    for (double& v : f)
        v -= std::round(v);
    to_cartesian(uc, f, d);
}

} // namespace

void qm_fill_qm_xcrd(const double* x, std::int32_t natom, const double* charges) {
    auto& s = qmmm_struct;
    const std::int32_t nq = s.nquant;
    const double cut = qmmm_nml.qmcut;
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        // The bounds start from the first QM atom, so the list must hold at least one.
        lo[c] = hi[c] = x[3 * std::int64_t{s.qm_atom_number_list(1) - 1} + c];
        for (std::int32_t i = 2; i <= nq; ++i) {
            const double v = x[3 * std::int64_t{s.qm_atom_number_list(i) - 1} + c];
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
        }
        lo[c] -= cut;
        hi[c] += cut;
    }
    std::int32_t* candidate = candidate_flags(natom);
    for (std::int32_t j = 0; j < natom; ++j) {
        const double* r = x + 3 * std::int64_t{j};
        candidate[j] = r[0] > lo[0] && r[0] < hi[0] && r[1] > lo[1] && r[1] < hi[1] &&
                       r[2] > lo[2] && r[2] < hi[2];
    }
    double* qm = s.qm_positions.data();
    for (std::int32_t i = 1; i <= nq; ++i) {
        const std::int32_t a = s.qm_atom_number_list(i);
        // Clearing the flag spares the QM atom the distance search. The loop stops at nquant
        // because the entries after it hold the MM partners of link atoms, which must stay
        // candidates.
        candidate[a - 1] = 0;
        std::copy_n(x + 3 * std::int64_t{a - 1}, 3, qm + 3 * (i - 1));
    }
    collect_pairs(x, natom, candidate, qm, nq, charges);
}

void qm_fill_qm_xcrd_periodic(const double* x, std::int32_t natom,
                              std::span<const std::int32_t> iqmatoms, const double* charges,
                              double* imaged) {
    auto& s = qmmm_struct;
    const auto& uc = ewald::unitcell;
    const std::int32_t nq = s.nquant;
    const double cut = qmmm_nml.qmcut;
    constexpr double two_pi = 6.283185307179586;
    if (iqmatoms.size() < static_cast<std::size_t>(nq))
        aass("QM atom list holds nquant entries", __FILE__, __LINE__);

    // Each fraction is treated as an angle and the unit vectors are summed, so atoms on both sides
    // of a cell face average correctly: 0.95 and 0.05 give a sine sum of 0 and a centre at 0,
    // where a plain mean would give 0.5, half a cell away.
    double cs[3] = {0, 0, 0}, sn[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < nq; ++i) {
        double f[3];
        to_fractional(uc, x + 3 * std::int64_t{iqmatoms[i] - 1}, f);
        for (int k = 0; k < 3; ++k) {
            cs[k] += std::cos(two_pi * f[k]);
            sn[k] += std::sin(two_pi * f[k]);
        }
    }
    double fc[3], centre[3];
    for (int k = 0; k < 3; ++k)
        fc[k] = std::atan2(sn[k] / nq, cs[k] / nq) / two_pi;
    to_cartesian(uc, fc, centre);
    minimum_image(uc, centre);

    // Extents are measured from the centre after imaging. Starting at zero keeps the centre itself
    // inside the box.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < nq; ++i) {
        const double* r = x + 3 * std::int64_t{iqmatoms[i] - 1};
        double d[3] = {r[0] - centre[0], r[1] - centre[1], r[2] - centre[2]};
        minimum_image(uc, d);
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], d[c]);
            hi[c] = std::max(hi[c], d[c]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        lo[c] -= cut;
        hi[c] += cut;
    }
    // sphere is the radius of the largest sphere inside the cell, so a box edge may be as long as
    // its diameter and no longer. With sphere 15 and a QM extent of 10, a cut-off of 9 gives 28
    // and passes, while 11 gives 32 and stops the run.
    if (hi[0] - lo[0] > 2 * uc.sphere || hi[1] - lo[1] > 2 * uc.sphere ||
        hi[2] - lo[2] > 2 * uc.sphere) {
        const std::string stars(52, '*');
        units::write_list(out, {stars});
        units::write_list(out, {"ERROR: QM region + cutoff larger than box dimension:"});
        units::write_fitted(out, "(2x,'QM-MM Cutoff = ',f8.4)", {cut});
        units::write_list(out, {"  Coord   Lower     Upper    Size    Radius of largest "
                                "sphere inside unit cell"});
        const char* axes[3] = {"X", "Y", "Z"};
        for (int c = 0; c < 3; ++c)
            units::write_fitted(out, "(5x,a,4(2x,f8.3))",
                                {axes[c], lo[c], hi[c], hi[c] - lo[c], uc.sphere});
        units::write_list(out, {stars});
        kestro_bomb("QM_CHECK_PERIODIC<qm_mm>", "QM region + cutoff larger than box",
                    "cannot continue, need larger box.");
    }
    double mid[3], lower[3], upper[3];
    for (int c = 0; c < 3; ++c) {
        // The box need not be symmetric about the centre, so the origin moves to its middle. For
        // centre 10, lo -9 and hi 13, mid is 12 and the limits become -11 and 11, which suits
        // differences folded evenly about zero.
        mid[c] = centre[c] + 0.5 * (lo[c] + hi[c]);
        lower[c] = centre[c] + lo[c] - mid[c];
        upper[c] = centre[c] + hi[c] - mid[c];
    }
    std::int32_t* candidate = candidate_flags(natom);
    for (std::int32_t j = 0; j < natom; ++j) {
        const double* r = x + 3 * std::int64_t{j};
        double d[3] = {r[0] - mid[0], r[1] - mid[1], r[2] - mid[2]};
        minimum_image(uc, d);
        if (d[0] > lower[0] && d[0] < upper[0] && d[1] > lower[1] && d[1] < upper[1] &&
            d[2] > lower[2] && d[2] < upper[2]) {
            candidate[j] = 1;
            // Written for candidates only. Other entries of imaged keep whatever the scratch held,
            // so they may be read only behind the candidate test.
            std::copy_n(d, 3, imaged + 3 * std::int64_t{j});
        }
    }
    double* qm = s.qm_positions.data();
    for (std::int32_t i = 0; i < nq; ++i) {
        const std::int32_t a = iqmatoms[i];
        // With a positive cut-off the QM atoms lie inside the box, so their imaged entries were
        // written above. Reading them from there puts them in the same frame as the MM atoms
        // searched next.
        std::copy_n(imaged + 3 * std::int64_t{a - 1}, 3, qm + 3 * i);
        candidate[a - 1] = 0;
    }
    collect_pairs(imaged, natom, candidate, qm, nq, charges);
}

} // namespace kestro::qmmm_module
