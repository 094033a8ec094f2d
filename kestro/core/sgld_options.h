// Self-guided Langevin dynamics: its options and the record of options and running values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::sgld {

inline std::int32_t isgld = 0;
inline std::int32_t isgsta = 0;
inline std::int32_t isgend = 0;
inline std::int32_t sgtype = 0;
inline Fixed_text<256> sgmask;
inline Fixed_text<8> sglabel; // "SGLD:   " or "SGMD:   ", in front of the report's SGLD values

// 40 reals; the two spares are used by nothing.
struct Sgldr_rec {
    double sgft = 0, sgff = 0, sgfg = 0, tempsg = 0, tsgavg = 0;
    double sgtref = 0;
    double tsgavp = 0;
    double sgfric = 0;
    double sggammai = 0;
    double sgsize = 0;
    double sgavg0 = 0, sgavg1 = 0;
    double sgavp0 = 0, sgavp1 = 0;
    double sgfti = 0, sgffi = 0;
    double sgfgi = 0, fsgldg = 0;
    double psgldg = 0;
    double epotlf = 0, epothf = 0, epotllf = 0;
    double templf = 0, temphf = 0;
    double sgwt = 0;
    double sgndf = 0;
    double sgmsum = 0;
    std::array<double, 3> sgcom0{}, sgcom1{}, sgcom2{};
    double spare1 = 0;
    double sggamma = 0;
    double sgrate = 0;
    double spare2 = 0;
};
static_assert(sizeof(Sgldr_rec) == 40 * 8);
static_assert(offsetof(Sgldr_rec, sgsize) == 9 * 8);
static_assert(offsetof(Sgldr_rec, sgcom0) == 27 * 8);
static_assert(offsetof(Sgldr_rec, sggamma) == 37 * 8);

inline Sgldr_rec sgldr;

} // namespace kestro::sgld
