// The density-map records: rigid bodies restrained to maps, the maps on their orthogonal work
// grids, and the module state shared by the map readers, builders and the restraint term.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/core/nmr_records.h"
#include "lib/fixed_text.h"

namespace kestro::emap {

struct Emaprigid {
    std::int32_t id = 0;
    std::int32_t mapid = 0;
    double fcons = 0.05;
    double resolution = 2.0;
    Fixed_text<256> atmask;
    Fixed_text<80> mapfile;
    Fixed_text<80> mapfit;
    Fixed_text<80> molfit;
    std::int32_t natc = 0;
    std::vector<std::int32_t> idxatom;
    bool tmove = false;
    bool tfit = false;
    bool tfitcrd = false;
    double mass = 0;
    double inertia = 0;
    double energy = 1e9;
    std::array<std::int32_t, 6> grids{1, 1, 1, 1, 1, 1};
    std::int32_t minim = 100;
    std::array<double, 3> center{};
    std::array<double, 3> eular{};
    std::array<double, 4> quad{};
    std::array<double, 3> tran{};
    std::array<double, 9> rot{1, 0, 0, 0, 1, 0, 0, 0, 1}; // column-major
    std::array<double, 3> frc{};
    std::array<double, 3> trq{};
};

struct Emapobject {
    Fixed_text<80> mapfile;
    std::int32_t mode = 2;
    Fixed_text<80> mapname;
    std::int32_t lx = 0, ly = 0, lz = 0;
    std::int32_t mx = 0, my = 0, mz = 0;
    std::int32_t nx = 0, ny = 0, nz = 0;
    double dmean = 0, dstd = 0, dmax = 0, dmin = 0;
    double alpha = 90, beta = 90, gamma = 90;
    std::array<double, 3> center{};
    double dx = 0, dy = 0, dz = 0;
    std::vector<float> rdata; // point (i, j, k) at i + lx * (j + ly * k)
};

inline std::int32_t nrigid = 0;
inline std::int32_t nemap = 0;
inline std::vector<Emaprigid> emrigs;
inline std::vector<Emapobject> emaps;
inline std::int32_t border = 6;
inline double mapdt = 0;
inline double ekmap = 0;
inline double xgamma = 0;
inline Emaprigid rigmin;

// energy 1e9, no translation, identity rotation, zero centre, force and torque.
void reset_transform(Emaprigid& body);

// Mean, standard deviation, largest and smallest value of a map's rdata.
void mapstat(Emapobject& map);
// The same for map `mapid` (from 1) of emaps.
void mapstat(std::int32_t mapid);

} // namespace kestro::emap
