/*
 * Computes the dispersion energy beyond the cut-off from type counts and r^-6 coefficients, either
 * as one total with its virial or as shares handed to a callback. Both functions scale by
 * correction_factor, and the shares add up to the total over divisor as long as nvdwcls agrees
 * with the types in iac.
 */
#include "kestro/ewald/vdw_correction.h"

namespace kestro::ewald {

namespace {

// 2 pi / (3 V rc^3).
double correction_factor(double volume, double cutoffnb) {
    return 6.283185307179586 / (3.0 * volume * cutoffnb * cutoffnb * cutoffnb);
}

} // namespace

void vdw_correction(const std::int32_t* ico, std::int32_t ntypes, const std::int32_t* nvdwcls,
                    double volume, double& energy, double* virial, const double* cn2,
                    double cutoffnb) {
    double sum = 0.0;
    for (std::int32_t s = 0; s < ntypes; ++s)
        for (std::int32_t t = 0; t < ntypes; ++t) {
            // The loops visit ordered pairs, so two unlike types count twice. With ntypes = 2, s =
            // 1 and t = 0 read ico[2].
            const std::int32_t ic = ico[ntypes * s + t];
            if (ic > 0) // in floating point: N^2 passes 2^31 for large systems
                sum +=
                    static_cast<double>(nvdwcls[s]) * static_cast<double>(nvdwcls[t]) * cn2[ic - 1];
        }
    const double c = correction_factor(volume, cutoffnb);
    energy = -c * sum;
    for (int k = 0; k < 9; ++k)
        virial[k] = 0.0;
    virial[0] = virial[4] = virial[8] = 2.0 * c * sum;
}

void vdwdec_correction(std::int32_t natom, std::int32_t ntypes, const std::int32_t* iac,
                       const std::int32_t* ico, const std::int32_t* nvdwcls, const double* cn2,
                       double volume, double cutoffnb, std::int32_t idecomp, double divisor,
                       terms::Decpair_fn decpair) {
    // Already carries the minus sign of the energy.
    const double share = -correction_factor(volume, cutoffnb) / divisor;
    const std::int32_t code = idecomp > 2 ? -3 : 3;
    for (std::int32_t i = 1; i <= natom; ++i) {
        const std::int32_t* row = ico + ntypes * (iac[i - 1] - 1);
        if (idecomp > 2) {
            // j includes i itself, to match the N_s N_t products of the total.
            for (std::int32_t j = 1; j <= natom; ++j) {
                const std::int32_t ic = row[iac[j - 1] - 1];
                if (ic > 0)
                    decpair(code, i, j, share * cn2[ic - 1]);
            }
        } else {
            // Partners of one type contribute equally, so nvdwcls[t] stands in for the loop over
            // atoms.
            for (std::int32_t t = 0; t < ntypes; ++t) {
                const std::int32_t ic = row[t];
                if (ic > 0)
                    decpair(code, i, i, nvdwcls[t] * share * cn2[ic - 1]);
            }
        }
    }
}

} // namespace kestro::ewald
