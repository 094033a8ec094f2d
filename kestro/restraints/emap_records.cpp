/*
 * Resets a body's placement and gathers the value statistics of a map, whose dstd and dmean later
 * scale and offset the restraint energy.
 */
#include "kestro/restraints/emap_records.h"

#include <cmath>

namespace kestro::emap {

void reset_transform(Emaprigid& body) {
    body.energy = 1e9;
    body.tran = {};
    body.center = {};
    body.rot = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    body.frc = {};
    body.trq = {};
}

void mapstat(Emapobject& map) {
    const std::size_t n = map.rdata.size();
    double sum = 0, sum2 = 0, dmax = -1e9, dmin = 1e9;
    for (const float v : map.rdata) {
        sum += v;
        sum2 += static_cast<float>(v * v);
        dmax = std::max(dmax, double{v});
        dmin = std::min(dmin, double{v});
    }
    // An empty map keeps whatever statistics it had.
    if (n == 0)
        return;
    map.dmean = sum / static_cast<double>(n);
    const double s = sum2 / static_cast<double>(n) - map.dmean * map.dmean;
    // Rounding can leave the variance of a flat map slightly negative, which must not reach the
    // square root.
    map.dstd = s > 0 ? std::sqrt(s) : s;
    map.dmax = dmax;
    map.dmin = dmin;
}

void mapstat(std::int32_t mapid) {
    mapstat(emaps.at(static_cast<std::size_t>(mapid - 1)));
}

} // namespace kestro::emap
