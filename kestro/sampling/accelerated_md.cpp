/*
 * Computes the energy boosts of accelerated dynamics with their force weights, and the plain force
 * scaling of scaled dynamics, each with its own log. amd_setup comes first, since it sets the sign
 * and counters the rest relies on. Within a step the dihedral weights must precede the total ones,
 * because the total boost adds e_dih_boost to its energy and then advances the lag counter both
 * share. The dihedral term picks up its weight through terms::links.
 */
#include "kestro/sampling/accelerated_md.h"

#include <algorithm>
#include <cmath>

#include "kestro/core/file_io_dat.h"
#include "kestro/terms/term_links.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::amd_mod {

namespace {

// Pairs amd_setup with amd_cleanup: a second setup or a cleanup without setup is reported through
// aass.
bool allocated = false;

struct Boost {
    double energy = 0;
    double weight = 1; // 1 + d(energy)/dE, so that weight * (-grad E) = -grad(E + energy)
    bool applied = false;
};

// The boost of energy e against threshold `ethresh` with factor `alpha`; windowed with centre
// `ethresh_w` and width `alpha_w` when `windowed`. The weight is the derivative of the boosted
// energy in both variants (the window's logistic factor s is differentiated too).
Boost boost_of(double e, double ethresh, double alpha, bool windowed, double ethresh_w,
               double alpha_w) {
    Boost b;
    // With w_sign 1 the distance is positive below the threshold, with -1 above it. On the other
    // side, or while the lag counter is not 0, the default boost of 0 and weight of 1 go back.
    const double d = (ethresh - e) * w_sign;
    if (d <= 0 || num_amd_lag != 0)
        return b;
    // With w_sign 1, e = 80, ethresh = 100 and alpha = 20, d is 20, the boost 400 / 40 = 10 and
    // the weight 400 / 1600 = 0.25.
    const double dv0 = d * d / (alpha + d);
    const double w0 = alpha * alpha / ((alpha + d) * (alpha + d));
    b.applied = true;
    if (!windowed) {
        b.energy = dv0;
        b.weight = w0;
        return b;
    }
    // At e = ethresh_w c is 1 and s is 0.5, so half of the boost remains; with w_sign -1 it fades
    // out as e rises further.
    const double c = std::exp((ethresh_w - e) * w_sign / alpha_w);
    const double s = 1.0 / (1.0 + c);
    b.energy = dv0 * s;
    // d(dv0)/dE = -w_sign (1 - w0); ds/dE = w_sign s^2 c / alpha_w.
    b.weight = 1.0 - w_sign * s * (1.0 - w0) + w_sign * dv0 * s * s * c / alpha_w;
    return b;
}

} // namespace

void amd_setup(std::int32_t ntwx) {
    if (allocated)
        aass("alloc_failed==0", "amd", __LINE__);
    amd_weights_and_energy.assign(6, 0.0);
    allocated = true;
    e_total_boost = e_dih_boost = 0;
    // Counting from 1 makes the counter equal amd_ntwx on exactly the ntwx-th call, when the
    // record is taken.
    num_amd_recs = 1;
    num_amd_lag = 0;
    fwgt = fwgtd = 1.0;
    amd_ntwx = ntwx;
    w_sign = w_amd != 0 ? -1.0 : 1.0;
    terms::links.iamd = iamd;
    terms::links.fwgtd = 1.0;
    vxopen(amd_unit, file_io_dat::amdlog.view(), "R", "F", "W");
    units::write_line(amd_unit, "# Accelerated Molecular Dynamics log file");
    units::write_line(amd_unit, "# All energy terms stored in units of kcal/mol");
    units::write_line(amd_unit,
                      "# ntwx,total_nstep,Unboosted-Potential-Energy, "
                      "Unboosted-Dihedral-Energy,Total-Force-Weight,Dihedral-Force-Weight,"
                      "Boost-Energy-Potential,Boost-Energy-Dihedral");
}

void calculate_amd_dih_weights(double e_dih) {
    const Boost b = boost_of(e_dih, ethreshd, alphad, w_amd != 0, ethreshd_w, alphad_w);
    e_dih_boost = b.energy;
    fwgtd = b.weight;
    // The dihedral term reads its weight through the links.
    terms::links.iamd = iamd;
    terms::links.fwgtd = fwgtd;
}

void calculate_amd_total_weights(std::int32_t natom, double v, double e_dih, double& boost,
                                 double* f) {
    if (iamd <= 0)
        return;
    e_total_boost = 0;
    fwgt = 1.0;
    // The dihedral boost of this call counts towards the energy the total boost sees.
    const double e = v + e_dih_boost;
    // For other positive values of iamd the forces stay as they are here, and only the dihedral
    // boost enters the sum returned in `boost`.
    if (iamd == 1 || iamd == 3) {
        const Boost b = boost_of(e, ethreshp, alphap, w_amd != 0, ethreshp_w, alphap_w);
        if (b.applied) {
            e_total_boost = b.energy;
            fwgt = b.weight;
            for (std::int32_t k = 0; k < 3 * natom; ++k)
                f[k] *= fwgt;
        }
    }
    // Matches once per interval. write_amd_weights must then set the counter back to 1, or it runs
    // past amd_ntwx and the record goes stale.
    if (num_amd_recs == amd_ntwx && allocated) {
        double* r = amd_weights_and_energy.data();
        r[0] = v;
        r[1] = e_dih;
        r[2] = fwgt;
        r[3] = fwgtd;
        r[4] = e_total_boost;
        r[5] = e_dih_boost;
    }
    ++num_amd_recs;
    boost = e_total_boost + e_dih_boost;
    // With iamdlag = 2 the counter runs 0, 1, 2, 0, so one call in three is boosted; with 0 every
    // call is.
    num_amd_lag = num_amd_lag == iamdlag ? 0 : num_amd_lag + 1;
}

void write_amd_weights(std::int32_t ntwx, std::int32_t total_nstep) {
    const double* r = amd_weights_and_energy.data();
    units::write(amd_unit, "(2x,2i10,6f22.12)",
                 {ntwx, total_nstep, r[0], r[1], r[2], r[3], r[4], r[5]});
    num_amd_recs = 1;
}

void amd_cleanup() {
    if (!allocated)
        aass("ier==0", "amd", __LINE__);
    units::close(amd_unit);
    amd_weights_and_energy.clear();
    amd_weights_and_energy.shrink_to_fit();
    allocated = false;
    // Puts the links back to no boost and weight 1, so the dihedral term does not keep the last
    // weight.
    terms::links.iamd = 0;
    terms::links.fwgtd = 1.0;
}

} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {

void scaledmd_setup(std::int32_t ntwx) {
    scaledmd_ntwx = ntwx;
    vxopen(scaledmd_unit, file_io_dat::scaledmdlog.view(), "R", "F", "W");
    units::write_line(scaledmd_unit, "# Accelerated Molecular Dynamics log file");
    units::write_line(scaledmd_unit, "# ntwx,total_nstep, "
                                     "scaledMD_unscaled_energy,scaledMD_lambda,scaledMD_energy,"
                                     "scaledMD_weight");
}

void scaledmd_scale_frc(std::int32_t natom, double v, double* f) {
    scaledmd_unscaled_energy = v;
    scaledmd_energy = scaledmd_lambda * v;
    // Equals the scaled minus the unscaled energy: lambda 0.8 and v = -100 give -80 and 20.
    scaledmd_weight = -(1.0 - scaledmd_lambda) * v;
    for (std::int32_t k = 0; k < 3 * natom; ++k)
        f[k] *= scaledmd_lambda;
}

void write_scaledmd_log(std::int32_t ntwx, std::int32_t total_nstep) {
    units::write(scaledmd_unit, "(2x,2i10,4f22.12)",
                 {ntwx, total_nstep, scaledmd_unscaled_energy, scaledmd_lambda, scaledmd_energy,
                  scaledmd_weight});
}

void scaledmd_cleanup() {
    units::close(scaledmd_unit);
}

} // namespace kestro::scaledmd_mod

namespace kestro {

void mix_frcti() {
    // Flushed first so that the run log is written out before the failed condition is raised.
    units::flush(units::run_log);
    aass(" .false. ", "thermo_int", 57);
}

} // namespace kestro
