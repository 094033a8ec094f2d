// Set-up of path integrals whose beads are the LES copies of each atom, all in this process: the
// bead count and centroid set from the copy numbers, the per-copy work arrays, the barostat over
// the centroid set and the centroid velocities' start.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/lesi.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/pimd_cnst_press.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"
#include "lib/mexit.h"

namespace kestro {

namespace {

namespace pv = pimd_vars;
namespace pp = part_pimd_vars;

// Copy numbers 0 and 1: one atom per physical atom.
bool in_centroid_set(std::int32_t i) {
    return static_cast<std::uint32_t>(les::lesi.les_cnum[static_cast<std::size_t>(i - 1)]) < 2;
}

} // namespace

void part_pimd_init() {
    const auto& m = memory_module::memory;
    if (m.ncopy < 1)
        fatal_line(" part_pimd_init: the system holds no LES copies (ncopy = " +
                   std::to_string(m.ncopy) + "), so there are no beads");
    pv::nbead = m.ncopy;
    // The transforms and springs index each family from its copy numbers.
    part_check_copy_layout();
    std::int32_t n = 0;
    for (std::int32_t i = 1; i <= m.natom; ++i)
        n += in_centroid_set(i) ? 1 : 0;
    pv::natomcl = n;
    if (!pp::frcx_copy.empty() || !pp::ftmp.empty() || !pp::pimd_mmchg.empty())
        aass(" alloc_error == 0 ", "part_pimd_init", __LINE__);
    pp::frcx_copy.assign(3 * static_cast<std::size_t>(m.ncopy), 0.0);
    pp::ftmp.assign(3 * static_cast<std::size_t>(m.natom), 0.0);
    pp::pimd_mmchg.assign(static_cast<std::size_t>(m.natom), 0.0);
}

void part_pimd_finalize() {
    if (pp::frcx_copy.empty())
        fatal_line(" part_pimd_finalize: the array frcx_copy is not allocated");
    std::vector<double>().swap(pp::frcx_copy);
    if (pp::ftmp.empty())
        aass(" alloc_error == 0 ", "part_pimd_finalize", __LINE__);
    std::vector<double>().swap(pp::ftmp);
    if (pp::pimd_mmchg.empty())
        aass(" alloc_error == 0 ", "part_pimd_finalize", __LINE__);
    std::vector<double>().swap(pp::pimd_mmchg);
}

void part_setup_cnst_press_pimd(double& ekin_ref, double tau) {
    setup_cnst_press_pimd_over(pv::natomcl, ekin_ref, tau);
}

void part_scale_vel_centroid(double* v, const double* amass, std::int32_t istart,
                             std::int32_t iend) {
    const std::int32_t natom = memory_module::memory.natom, n = pv::natomcl;
    if (istart < 1 || iend > natom || istart > iend)
        fatal_line(" part_scale_vel_centroid: atom range " + std::to_string(istart) + " to " +
                   std::to_string(iend) + " is not within 1 to " + std::to_string(natom));
    if (les::lesi.les_cnum.size() < static_cast<std::size_t>(natom) || n < 1)
        fatal_line(" part_scale_vel_centroid: the centroid set is not set up (natomcl = " +
                   std::to_string(n) + ")");
    double p[3] = {0, 0, 0};
    for (std::int32_t i = istart; i <= iend; ++i)
        if (in_centroid_set(i))
            for (int c = 0; c < 3; ++c)
                p[c] += amass[i - 1] * v[3 * (i - 1) + c];
    double s = 0;
    for (std::int32_t i = istart; i <= iend; ++i)
        if (in_centroid_set(i))
            for (int c = 0; c < 3; ++c) {
                double& w = v[3 * (i - 1) + c];
                w -= p[c] / n / amass[i - 1];
                s += amass[i - 1] * w * w;
            }
    // No motion left: no factor reaches temp0, and the velocities stay.
    if (!(s > 0.0))
        return;
    const double factor = std::sqrt(run_options::mdr.temp0 / (s / 3.0 / pimd_boltzmann / n));
    for (std::int32_t i = istart; i <= iend; ++i)
        if (in_centroid_set(i))
            for (int c = 0; c < 3; ++c)
                v[3 * (i - 1) + c] *= factor;
}

} // namespace kestro
