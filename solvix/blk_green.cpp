/*
 * Copies the delivered entries into the global table at static initialization; index orders
 * outside i >= j >= k read as 0 until pb_green mirrors them.
 */
#include "solvix/blk_green.h"

namespace kestro::poisson_boltzmann {

namespace {

Blk_green_rec delivered_table() {
    Blk_green_rec t;
    std::size_t at = 0;
    for (int i = 0; i < green_size; ++i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k <= j; ++k)
                t(i, j, k) = blk_green_delivered[at++];
    return t;
}

} // namespace

Blk_green_rec blk_green = delivered_table();

void pb_green() {
    Blk_green_rec& t = blk_green;
    for (int i = 0; i < green_size; ++i)
        for (int j = 0; j <= i; ++j)
            for (int k = 0; k <= j; ++k) {
                // With equal indices some targets coincide or are the source itself, which then
                // receives its own value.
                const double v = t(i, j, k);
                t(i, k, j) = v;
                t(j, i, k) = v;
                t(k, i, j) = v;
                t(j, k, i) = v;
                t(k, j, i) = v;
            }
}

} // namespace kestro::poisson_boltzmann
