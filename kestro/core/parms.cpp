/*
 * Manages the lifetime of the parameter tables and derives constants by type. The type counts must
 * be set before allocate_parms; add_qmmm_bonds then needs rk and req in place and numbnd already
 * raised. setgms reads pk and phase and overwrites gamc and gams, so it has to follow a change to
 * pk. decnvh touches no shared table and works on the spans it is given.
 */
#include "kestro/core/parms.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "lib/mexit.h"

namespace kestro::parms {

namespace {

template <class T> bool take(Allocatable<T>& table, std::int64_t n) {
    return table.allocate(n);
}

} // namespace

void allocate_parms() {
    const std::int64_t nsolty = memory_module::memory.nsolty;
    // The && chain stops at the first table that fails. cn7 takes three integers per C4 term, so
    // c4pairwise = 2 gives 6 entries there and 2 in cn8; the product is formed in 64 bits to avoid
    // overflow.
    const bool ok = take(rk, numbnd) && take(req, numbnd) && take(tk, numang) &&
                    take(teq, numang) && take(pk, nptra) && take(pn, nptra) && take(phase, nptra) &&
                    take(one_scnb, nptra) && take(one_scee, nptra) && take(gams, nptra) &&
                    take(gamc, nptra) && take(cn1, nttyp) && take(cn2, nttyp) && take(cn3, nttyp) &&
                    take(cn4, nttyp) && take(cn5, nttyp) && take(cn6, nttyp) &&
                    take(cn7, c4pairwise > 0 ? 3 * std::int64_t{c4pairwise} : 0) &&
                    take(cn8, c4pairwise) && take(solty, nsolty) && take(asol, nphb) &&
                    take(bsol, nphb) && take(hbcut, nphb);
    if (!ok)
        fatal_line(" ERROR allocating parameter arrays!");
    if (!take(ipn, nptra))
        fatal_line(" ERROR allocating ipn array!");
}

void clean_parms() {
    for (Real_table* t :
         {&rk, &req, &tk, &teq, &pk, &pn, &phase, &cn1, &cn2, &cn3, &cn4, &cn5, &cn6})
        t->release();
    // cn7 holds integers, so it cannot join the lists of Real_table pointers.
    cn7.release();
    for (Real_table* t : {&cn8, &solty, &one_scnb, &one_scee, &gamc, &gams, &asol, &bsol, &hbcut})
        t->release();
    ipn.release();
}

void add_qmmm_bonds(std::span<const double> new_rk, std::span<const double> new_req) {
    // With nothing to append, the return comes before the allocation checks.
    if (numbnd <= orig_numbnd)
        return;
    if (!rk.allocated())
        fatal_line(" add_qmmm_bonds: table rk is not allocated");
    if (!req.allocated())
        fatal_line(" add_qmmm_bonds: table req is not allocated");
    const std::int64_t added = std::int64_t{numbnd} - orig_numbnd;
    if (orig_numbnd < 0 || orig_numbnd > rk.size() || orig_numbnd > req.size()) {
        fatal_line(" add_qmmm_bonds: orig_numbnd = " + std::to_string(orig_numbnd) +
                   " exceeds the bond-type tables");
    }
    if (std::int64_t(new_rk.size()) < added || std::int64_t(new_req.size()) < added) {
        fatal_line(" add_qmmm_bonds: " + std::to_string(added) +
                   " new bond types but fewer new values given");
    }
    // The kept entries are copied out first, because the tables must be released before allocate
    // can give them the new length.
    const std::vector<double> saved_rk(rk.begin(), rk.begin() + orig_numbnd);
    const std::vector<double> saved_req(req.begin(), req.begin() + orig_numbnd);
    rk.release();
    req.release();
    if (!rk.allocate(numbnd) || !req.allocate(numbnd))
        fatal_line(" ERROR extending rk/req in add_qmmm_bonds (parms)");
    std::copy(saved_rk.begin(), saved_rk.end(), rk.begin());
    std::copy(saved_req.begin(), saved_req.end(), req.begin());
    // The tables count from 1 and the spans from 0: with orig_numbnd = 10 and numbnd = 12,
    // new_rk[0] goes to rk(11) and new_rk[1] to rk(12).
    for (std::int64_t i = 1; i <= added; ++i) {
        rk(orig_numbnd + i) = new_rk[i - 1];
        req(orig_numbnd + i) = new_req[i - 1];
    }
}

void dihedral_constants(double pk, double phase, double& gamc, double& gams) {
    constexpr double pi = 3.141592653589793;
    double phi = phase;
    // A phase of 3.1416 becomes pi; with pk = 2 this gives gamc = -2 and gams = 0, where the
    // rounded phase would leave a small sine term.
    if (std::abs(phi - pi) <= 0.001)
        phi = std::copysign(pi, phase);
    double c = std::cos(phi);
    double s = std::sin(phi);
    if (std::abs(c) <= 1e-6)
        c = 0;
    if (std::abs(s) <= 1e-6)
        s = 0;
    gamc = pk * c;
    gams = pk * s;
}

} // namespace kestro::parms

namespace kestro {

void setgms(std::int32_t ntypes) {
    using namespace parms;
    if (ntypes > pk.size() || ntypes > phase.size() || ntypes > gamc.size() || ntypes > gams.size())
        aass(" ntypes <= nptra ", __FILE__, __LINE__);
    for (std::int32_t t = 1; t <= ntypes; ++t)
        parms::dihedral_constants(pk(t), phase(t), gamc(t), gams(t));
}

void decnvh(std::span<const double> asol, std::span<const double> bsol, std::int32_t n,
            std::span<double> req, std::span<double> depth) {
    // A negative n must become 0 before the cast, or it would turn into a huge unsigned count.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (asol.size() < count || bsol.size() < count || req.size() < count || depth.size() < count)
        aass(" n <= size(req) ", __FILE__, __LINE__);
    constexpr double depth_factor = 0.06697959533607682; // 5**5 / 6**6
    for (std::size_t i = 0; i < count; ++i) {
        const double a = asol[i];
        const double b = bsol[i];
        // The minimum of a/r^12 - b/r^10 lies at r^2 = 1.2 a/b: a = 10 and b = 3 give req = 2 and
        // depth about 0.000488. The test also keeps a zero coefficient out of both divisions.
        if (std::abs(a) >= 1e-07 && std::abs(b) > 1e-07) {
            req[i] = std::sqrt(1.2 * a / b);
            depth[i] = b * depth_factor * std::pow(b / a, 5);
        } else {
            req[i] = 0;
            depth[i] = 0;
        }
    }
}

} // namespace kestro
