// Imaging of the whole system around the QM region and the list of MM atoms within the
// near-field cut-off of the QM atoms.
#include "lyd/ewald.h"

#include "lyd/vesk.h"

#include <algorithm>
#include <cmath>

namespace lyd {
namespace {

// Minimum image of p - q.
void min_image(const double* p, const double* q, const double* ucell, const double* recip,
               double* d) {
    for (int k = 0; k < 3; ++k)
        d[k] = p[k] - q[k];
    vesk::wrap(d, ucell, recip);
}

} // namespace

void qmmm_image_backend(int natom, double* pos, const double* ucell, const double* recip,
                        double cutoff, int nquant, int nqm_list, const int* qm_idxs,
                        std::vector<int>& near) {
    near.clear();
    auto at = [pos](int a) { return pos + 3 * static_cast<std::size_t>(a); };

    // Centre entry: the QM atom with the smallest sum of distances to the others.
    int c = 0;
    if (nquant > 1) {
        std::vector<double> dsum(nquant, 0.0);
        for (int i = 0; i < nquant; ++i)
            for (int j = i + 1; j < nquant; ++j) {
                double d[3];
                min_image(at(qm_idxs[i]), at(qm_idxs[j]), ucell, recip, d);
                const double r = std::sqrt(vesk::dot3(d, d));
                dsum[i] += r;
                dsum[j] += r;
            }
        double best = 1e10;
        for (int i = 0; i < nquant; ++i)
            if (dsum[i] < best) {
                best = dsum[i];
                c = i;
            }
    }
    double p[3] = {at(qm_idxs[c])[0], at(qm_idxs[c])[1], at(qm_idxs[c])[2]};
    vesk::wrap(p, ucell, recip);

    double lo[3] = {1e6, 1e6, 1e6}, hi[3] = {-1e6, -1e6, -1e6};
    for (int i = 0; i < nquant; ++i) {
        double d[3];
        min_image(at(qm_idxs[i]), p, ucell, recip, d);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], d[k]);
            hi[k] = std::max(hi[k], d[k]);
        }
    }
    if (natom <= 0)
        return;

    // Search box around the QM region, grown by the cut-off; everything is wrapped into the
    // cell-shaped region centred on the box, with the box centre moved to the origin.
    double lo_box[3], hi_box[3], centre[3];
    for (int k = 0; k < 3; ++k) {
        const double l = p[k] - cutoff + lo[k];
        const double h = p[k] + cutoff + hi[k];
        centre[k] = 0.5 * (l + h);
        lo_box[k] = l - centre[k];
        hi_box[k] = h - centre[k];
    }
    for (int a = 0; a < natom; ++a) {
        double* x = at(a);
        for (int k = 0; k < 3; ++k)
            x[k] -= centre[k];
        vesk::wrap(x, ucell, recip);
    }

    const double cut2 = cutoff * cutoff;
    for (int a = 0; a < natom; ++a) {
        const double* x = at(a);
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && lo_box[k] < x[k] && x[k] < hi_box[k];
        if (!inside || std::find(qm_idxs, qm_idxs + nqm_list, a) != qm_idxs + nqm_list)
            continue;
        for (int i = 0; i < nquant; ++i) {
            double d[3];
            min_image(x, at(qm_idxs[i]), ucell, recip, d);
            if (vesk::dot3(d, d) < cut2) {
                near.push_back(a);
                break;
            }
        }
    }
}

void Ewald::ImageCrdAroundQM() {
    std::copy(crd.begin(), crd.end(), img_crd.begin());
    qmmm_image_backend(natom, img_crd.data(), ucell.data(), recip.data(), cutoff, nquant,
                       nquant_nlink, qm_idxs.data(), near_mm_idxs);
    if (natom > 0) {
        // Rigid shift back so that the first QM entry keeps the caller's position.
        const std::size_t q0 = 3 * static_cast<std::size_t>(qm_idxs[0]);
        const double t[3] = {crd[q0] - img_crd[q0], crd[q0 + 1] - img_crd[q0 + 1],
                             crd[q0 + 2] - img_crd[q0 + 2]};
        for (std::size_t n = 0; n < img_crd.size(); ++n)
            img_crd[n] += t[n % 3];
    }
    const std::size_t m = near_mm_idxs.size();
    near_mm_crd.resize(3 * m);
    near_mm_charges.resize(m);
    for (int i = 0; i < nquant_nlink; ++i)
        for (int k = 0; k < 3; ++k)
            qm_crd[3 * i + k] = img_crd[3 * static_cast<std::size_t>(qm_idxs[i]) + k];
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t a = static_cast<std::size_t>(near_mm_idxs[i]);
        for (int k = 0; k < 3; ++k)
            near_mm_crd[3 * i + k] = img_crd[3 * a + k];
        near_mm_charges[i] = atom_charges[a];
    }
}

} // namespace lyd
