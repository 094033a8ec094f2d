// Restraint tables filled directly, the way the restraint reader stores rows, over a small
// coordinate set; and the ala2_gas coordinates and masses.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/restraint_geometry.h"
#include "kestro/restraints/restraint_tables.h"

namespace restraint_test {

using namespace kestro::nmr;

// A slot: one atom (1-based) or a group of atom ranges.
struct Slot {
    int atom = 0;
    // A non-empty list makes the slot a group, and add then ignores atom. Each pair gives the two
    // ends of one atom range, stored unchanged.
    std::vector<std::pair<int, int>> ranges;
};
inline Slot atom(int a) {
    return {a, {}};
}
inline Slot group(std::vector<std::pair<int, int>> r) {
    return {0, std::move(r)};
}

// One restraint in the form that Tables::add stores. Left alone, the defaults give kind 1, steps 0
// to 0 with increment 1, and zero weights.
struct Spec {
    int kind = 1;
    std::vector<Slot> slots;
    Targets tg;
    int first = 0, last = 0, inc = 1;
    int ialtd = 0, ir6 = 0, iconstr = 0, ifntyp = 0, outxyz = 0;
    std::array<int, 5> fxyz = {1, 1, 1, 0, 0};
    std::array<double, 4> rstwt{};
    std::array<double, 3> rjcoef{};
    std::array<double, 3> cnst_dir{};
};

// A distance restraint between two atoms.
inline Spec distance(int a, int b, Targets tg) {
    Spec s;
    s.slots = {atom(a), atom(b)};
    s.tg = tg;
    return s;
}

// Tables with room for `mxrst` restraints and `mxgrp` group ranges.
struct Tables {
    std::vector<double> real;
    std::vector<std::int32_t> ints;
    Nmcloci_rec c;
    Nmclocr_rec r;
    Restraint_tables t;
    // Group ranges stored so far, counted over all restraints, so a later group continues the
    // numbering where the previous one stopped.
    int ranges = 0;

    explicit Tables(int mxrst = 8, int mxgrp = 16, int tav_room = 0, int mxwt = 1) {
        c.mxrst = mxrst;
        c.mxgrp = mxgrp;
        c.mxwt = mxwt;
        c.tav_room = tav_room;
        // Offsets, array lengths and views rest on the same sizes, so c is filled first. The
        // vectors must have their final length before the views are taken, because a later
        // reallocation would leave the views pointing at freed storage.
        c.starts = field_starts(mxrst, mxwt, mxgrp, tav_room);
        real.assign(real_table_length(mxrst, mxwt, tav_room), 0.0);
        ints.assign(int_table_length(mxrst, mxwt, mxgrp), 0);
        t = table_views(real, ints, c);
        r.tav_tau.fill(1.0e7);
        c.tav_every.fill(1);
    }

    // Stores a restraint row; returns its index.
    int add(const Spec& s) {
        // Restraints are numbered from 1. The caller must have chosen mxrst and mxgrp large enough
        // for what it adds.
        const int i = ++c.nmrnum;
        auto row = t.rst_atoms(i);
        for (int k = 0; k < n_slots; ++k) {
            // Unused slots keep -3, which is 3 * (0 - 1), the offset that atom number 0 would
            // give. A group starting at range 3 also has -3 here, but its entry in the second half
            // is negative instead of 0.
            row[k] = -3;
            row[n_slots + k] = 0;
        }
        for (std::size_t k = 0; k < s.slots.size(); ++k) {
            const Slot& sl = s.slots[k];
            if (sl.ranges.empty()) {
                // Zero-based offset of the atom's x coordinate: atom 1 gives 0, atom 4 gives 9.
                row[k] = 3 * (sl.atom - 1);
                continue;
            }
            // Groups store negated range numbers, the first range here and the last one after the
            // loop. A first group of two ranges gives -1 and -2; a following group of one range
            // gives -3 and -3.
            row[k] = -(ranges + 1);
            for (auto [a, b] : sl.ranges) {
                ++ranges;
                t.grp_ranges(1, ranges) = a;
                t.grp_ranges(2, ranges) = b;
            }
            row[n_slots + k] = -ranges;
        }
        t.rst_kind(1, i) = s.kind;
        t.rst_steps(1, i) = s.first;
        t.rst_steps(2, i) = s.last;
        t.rst_steps(3, i) = s.inc;
        const double rk_slope = s.inc > 0 ? 0.0 : 1.0; // constant either way
        const std::array<std::pair<Rows<double>, double>, 4> targets = {{{t.r1_sched, s.tg.r1},
                                                                         {t.r2_sched, s.tg.r2},
                                                                         {t.r3_sched, s.tg.r3},
                                                                         {t.r4_sched, s.tg.r4}}};
        for (const auto& [sched, v] : targets) {
            sched(1, i) = 0;
            sched(2, i) = v;
        }
        // With inc = 1 and rk2 = 20 the two entries are 0 and 20; with inc = 0 they are 1 and 20.
        t.rk2_sched(1, i) = rk_slope;
        t.rk2_sched(2, i) = s.tg.rk2;
        t.rk3_sched(1, i) = rk_slope;
        t.rk3_sched(2, i) = s.tg.rk3;
        t.ialtd(1, i) = s.ialtd;
        t.ir6(1, i) = s.ir6;
        t.iconstr(1, i) = s.iconstr;
        t.ifntyp(1, i) = s.ifntyp;
        t.outxyz(1, i) = s.outxyz;
        for (int k = 0; k < 5; ++k)
            t.fxyz(k + 1, i) = s.fxyz[k];
        for (int k = 0; k < 4; ++k)
            t.rstwt(k + 1, i) = s.rstwt[k];
        for (int k = 0; k < 3; ++k) {
            t.rjcoef(k + 1, i) = s.rjcoef[k];
            t.cnst_dir(k + 1, i) = s.cnst_dir[k];
        }
        return i;
    }

    // One evaluation at `nstep`; forces added to f.
    Nmrnrg_out run(const std::vector<double>& x, std::vector<double>& f,
                   const std::vector<double>& massinv, int nstep = 0) {
        c.nstep = nstep;
        Nmrnrg_out out;
        nmrnrg(x, f, massinv, t, c, r, 6, out);
        return out;
    }
};

inline double total(const Nmrnrg_out& o) {
    double e = 0;
    for (double v : o.energy)
        e += v;
    return e;
}

// The process-wide state of the restraint evaluation, cleared; no output.
inline void fresh_state() {
    nmrnrg_reset();
    r6avec.n = 0;
    kestro::extra_logical.master = 0;
    kestro::restraints::nmr1 = {};
    kestro::file_io_dat::iredir.fill(0);
}

struct Molecule {
    std::vector<double> x;
    std::vector<double> massinv;
};

// ala2_gas (or another system of the test data): coordinates from the restart file, inverse
// masses from the topology.
inline Molecule ala2(const std::string& system = "ala2_gas") {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + system + "/";
    Molecule m;
    std::ifstream crd(dir + "system.crd");
    std::string line;
    std::getline(crd, line);
    std::getline(crd, line);
    const int natom = std::stoi(line.substr(0, 6));
    // Fields are cut at fixed 12-column places, so numbers may touch: a 72-character line gives
    // six. The count is tested once per line, so the last line may bring more than 3 * natom
    // numbers.
    while (static_cast<int>(m.x.size()) < 3 * natom && std::getline(crd, line))
        for (std::size_t p = 0; p + 12 <= line.size(); p += 12)
            m.x.push_back(std::stod(line.substr(p, 12)));
    std::ifstream top(dir + "system.top");
    bool in_mass = false;
    while (std::getline(top, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            // The flag's name starts at column 6, after "%FLAG "; a name with MASS further along
            // does not open the section.
            in_mass = line.find("MASS") != std::string::npos && line.find("MASS") == 6;
            continue;
        }
        if (!in_mass || line.rfind("%FORMAT", 0) == 0)
            continue;
        std::istringstream in(line);
        double v;
        while (in >> v)
            m.massinv.push_back(1.0 / v);
    }
    // Drops surplus numbers from the last line read, or pads with zeros when the file held too
    // few.
    m.x.resize(3 * natom);
    return m;
}

} // namespace restraint_test
