/*
 * Turns the option groups of an input unit into the body and map records used by the restraint.
 * The unit is read twice: the first pass counts the groups so that emrigs can be sized once, and
 * the second fills one body per group and numbers the maps. emaps is created last, when the number
 * of distinct files is known, and receives only file names; grids and data stay empty.
 */
#include "kestro/restraints/emap_options.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/option_group.h"
#include "kestro/core/value_checks.h"
#include "kestro/restraints/emap_records.h"
#include "lib/units.h"

namespace kestro::emap {

namespace {

// These initial values are what a body gets for each key its group leaves out.
struct Emap_keys {
    Fixed_text<80> mapfile, mapfit, molfit;
    Fixed_text<256> atmask{":*"};
    double fcons = 0.05;
    std::int32_t move = 0;
    std::int32_t ifit = 0;
    std::array<std::int32_t, 6> grids{1, 1, 1, 1, 1, 1};
    std::int32_t minim = 100;
    double resolution = 2.0;
};

option_group::Group emap_group(Emap_keys& k) {
    option_group::Group g("emap");
    g.add("mapfile", k.mapfile)
        .add("mapfit", k.mapfit)
        .add("molfit", k.molfit)
        .add("atmask", k.atmask)
        .add("fcons", k.fcons)
        .add("move", k.move)
        .add("ifit", k.ifit)
        .add_array("grids", std::span<std::int32_t, 6>(k.grids))
        .add("minim", k.minim)
        .add("resolution", k.resolution);
    return g;
}

[[noreturn]] void group_error(std::int32_t number, const std::string& message) {
    fatal_line(" emap_options: &emap group " + std::to_string(number) + ": " + message);
}

void check_real(std::int32_t number, const char* key, double v) {
    if (!std::isfinite(v))
        group_error(number, std::string(key) + " = " + value_checks::number_text(v) +
                                " is not a finite number");
}

} // namespace

void emap_options(int unit) {
    nrigid = 0;
    nemap = 0;
    units::rewind(unit);
    for (;;) {
        // A fresh set of keys for each group keeps the values of one group from leaking into the
        // next as defaults.
        Emap_keys k;
        const option_group::Result r = option_group::read(unit, emap_group(k));
        if (r.status == option_group::Status::not_found)
            break;
        if (r.status == option_group::Status::read_error)
            group_error(nrigid + 1, r.message);
        ++nrigid;
    }
    try {
        emrigs.assign(static_cast<std::size_t>(nrigid), Emaprigid{});
    } catch (const std::bad_alloc&) {
        fatal_line(" unable to allocate EMRIGS");
    }
    units::rewind(unit);
    for (std::int32_t i = 1; i <= nrigid; ++i) {
        Emap_keys k;
        const option_group::Result r = option_group::read(unit, emap_group(k));
        // Finding no group here is an error too, since the first pass counted one in this place.
        if (!r.ok())
            group_error(i, r.message.empty() ? "the group could not be read again" : r.message);
        check_real(i, "fcons", k.fcons);
        check_real(i, "resolution", k.resolution);
        Emaprigid& b = emrigs[static_cast<std::size_t>(i - 1)];
        b.mapid = 0;
        if (!k.mapfile.blank())
            for (std::int32_t j = 1; j < i && b.mapid == 0; ++j)
                if (emrigs[static_cast<std::size_t>(j - 1)].mapfile.view() == k.mapfile.view())
                    b.mapid = emrigs[static_cast<std::size_t>(j - 1)].mapid;
        if (b.mapid == 0)
            b.mapid = ++nemap;
        b.id = i;
        b.fcons = k.fcons;
        b.resolution = k.resolution;
        b.atmask = k.atmask;
        b.mapfile = k.mapfile;
        b.mapfit = k.mapfit;
        b.molfit = k.molfit;
        b.grids = k.grids;
        b.minim = k.minim;
        b.tmove = k.move > 0;
        // ifit = 1 sets tfit alone, while 2 or more sets tfitcrd as well.
        b.tfit = k.ifit > 0;
        b.tfitcrd = k.ifit > 1;
        reset_transform(b);
    }
    try {
        emaps.assign(static_cast<std::size_t>(nemap), Emapobject{});
    } catch (const std::bad_alloc&) {
        fatal_line(" unable to allocate EMAPS");
    }
    std::int32_t seen = 0;
    // Map numbers were handed out in rising order, so a number above seen marks the first body of
    // a new map; for 1, 2, 1, 3 the third body is passed over.
    for (const Emaprigid& b : emrigs)
        if (b.mapid > seen) {
            emaps[static_cast<std::size_t>(b.mapid - 1)].mapfile = b.mapfile;
            seen = b.mapid;
        }
}

} // namespace kestro::emap
