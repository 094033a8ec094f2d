// A small periodic test system for the direct-space kernels: random charged atoms of three van
// der Waals types in an orthorhombic cell, its pair list from the list builder, the inputs of the
// kernels and a brute-force double loop over minimum images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/nblist_pack.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/unitcell.h"

namespace kestro::direct_testing {

using namespace ewald;

// Half the shortest edge is 10, above cut + skin = 8, so at most one image of a partner lies
// within reach and the minimum-image loop can serve as the reference.
inline constexpr double side[3] = {20.0, 21.0, 22.0};
inline constexpr double cut = 7.0, skin = 1.0, beta = 0.4, density = 5000.0;

// Types 1, 2, 3 in turn; the (1, 3) pair is a 10-12 pair (hydrogen-bond class).
struct System {
    // ico is indexed by ntypes * (type_i - 1) + type_j - 1. Types 1 and 3 give index 2, and 3 and
    // 1 give index 6; both hold -1, where the negative sign marks the 10-12 class. Types 2 and 3
    // give entry 5.
    int natom = 0;
    std::vector<double> crd, charge;
    std::vector<std::int32_t> iac;
    std::int32_t ntypes = 3;
    std::vector<std::int32_t> ico{1, 2, -1, 2, 3, 5, -1, 5, 6};
    std::vector<double> cn1, cn2, cn3, cn4, cn5, cn6;
    std::vector<double> cubic, linear;
};

// Vector from atom i to atom j, both 0-based. Along the 20 A edge a difference of 18 becomes -2.
inline std::array<double, 3> min_image(const std::vector<double>& crd, int i, int j) {
    std::array<double, 3> d{};
    for (int a = 0; a < 3; ++a) {
        d[a] = crd[3 * j + a] - crd[3 * i + a];
        d[a] -= side[a] * std::round(d[a] / side[a]);
    }
    return d;
}

// Atoms at least 2 A apart; net charge zero.
inline System random_system(int natom, unsigned seed) {
    System s;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    while (s.natom < natom) {
        const double p[3] = {side[0] * u(gen), side[1] * u(gen), side[2] * u(gen)};
        // The candidate is appended before it is tested, so that min_image can read it as atom
        // s.natom. A rejected one is cut off again, and natom counts only the accepted atoms.
        s.crd.insert(s.crd.end(), p, p + 3);
        bool clear = true;
        for (int j = 0; j < s.natom && clear; ++j) {
            const auto d = min_image(s.crd, j, s.natom);
            clear = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= 4.0;
        }
        if (!clear) {
            s.crd.resize(3 * s.natom);
            continue;
        }
        s.charge.push_back(18.2223 * (2.0 * u(gen) - 1.0));
        s.iac.push_back(1 + s.natom % 3);
        ++s.natom;
    }
    // Taking the mean off each charge makes the total zero up to rounding.
    double mean = 0.0;
    for (double q : s.charge)
        mean += q / natom;
    for (double& q : s.charge)
        q -= mean;
    // One set of coefficients per entry of ico, from a well depth eps and a diameter sigma: 4 eps
    // sigma^12 and 4 eps sigma^6. sigma and eps grow with k, so a kernel that picks the wrong
    // entry gives a different energy.
    for (int k = 0; k < 6; ++k) {
        const double sigma = 2.4 + 0.15 * k, eps = 0.08 + 0.03 * k;
        s.cn1.push_back(4.0 * eps * std::pow(sigma, 12));
        s.cn2.push_back(4.0 * eps * std::pow(sigma, 6));
        s.cn3.push_back(3.4 + 0.1 * k);
        s.cn4.push_back(2.0e4 * (1.0 + 0.2 * k));
        s.cn5.push_back(s.cn2.back());
        s.cn6.push_back(15.0 + 4.0 * k);
    }
    // 0.4 * 5000 * 7 * 1.5 gives 21000 knots. The largest argument inside the cut-off is beta *
    // cut = 2.8, which is knot 14000, so the table reaches well past it.
    const int m = static_cast<int>(beta * density * cut * 1.5);
    s.cubic.assign(4 * m, 0.0);
    s.linear.assign(2 * m, 0.0);
    std::vector<double> scratch(m);
    // The two tables are filled by separate calls, the cubic one with 4 reals per knot and a
    // scratch array, the linear one with 2 reals per knot. The table not wanted is passed empty.
    fill_eed_table(density, m, s.cubic, scratch, {}, 1, 1);
    fill_eed_table(density, m, {}, {}, s.linear, 2, 1);
    return s;
}

// The pair-list state of a periodic run with cut-off `cut` and skin `skin`.
inline void prepare_list(const System& s) {
    // Must run before build or list_sum. The globals are reset first, then the cell and the
    // cut-offs are set, and the arrays are allocated last, since the allocation follows the sizes
    // in dirpars.
    run_options::boxi.ifbox = 1;
    ewcntrl = {};
    ewcntrl.periodic = 1;
    nogrd_flags = {};
    ew_upd = {};
    ew_upd.nbflag = 1;
    fill_ucell(side[0], side[1], side[2], 90.0, 90.0, 90.0);
    unitcell.skinnb = skin;
    unitcell.cutoffnb = cut;
    unitcell.cutlist = cut + skin;
    nblist::dirpars = {};
    nblist::dirpars.nghb = 25;
    nblist::dirpars.max_cells = 1;
    nblist::dirpars.list_capacity = 16;
    nblist::dirpars.mask_capacity = 2 * s.natom;
    nblist::ipgm = 0;
    nblist::nblist_allocate(s.natom, s.ntypes);
    // The length matches list_capacity above; the two must be changed together.
    nblist::ipairs.assign(16, 0);
    // One placeholder per atom and no partner named, so no pair is excluded and the list covers
    // the same pairs as brute_force.
    const std::vector<int> numex(s.natom, 1), natex(s.natom, 0);
    load_list_mask(numex, natex, s.natom, nblist::dirpars.mask_capacity);
}

// Only the list is rebuilt; the cell, the cut-offs and the mask stay as prepare_list left them.
// That allows repeated calls at displaced coordinates.
inline void build(const System& s, const std::vector<double>& crd) {
    const nblist::Pair_rules rules{s.iac, s.ico, s.ntypes, {}, 0};
    nblist::build_list(crd, rules, s.natom, nblist::ipairs);
}

// The result points into the vectors of s, so s must outlive it and must not be resized.
inline Direct_inputs inputs(const System& s, std::int32_t eedmeth, std::int32_t ee_type = 1) {
    Direct_inputs in;
    in.eedmeth = eedmeth;
    // Type 1 scales r by beta. Other types scale it by 1 / cut, so that the table argument reaches
    // 1 exactly at the cut-off.
    in.elec.scale = ee_type == 1 ? beta : 1.0 / cut;
    in.elec.eedtbdns = density;
    in.elec.del = 1.0 / density;
    in.elec.cubic = s.cubic.data();
    in.elec.linear = s.linear.data();
    in.elec.ee_type = ee_type;
    in.elec.cutoffnb = cut;
    in.ew_coeff = beta;
    in.filter_cut = cut;
    in.charge = s.charge.data();
    Vdw_tables& t = in.vdw.tables;
    t.ntypes = s.ntypes;
    t.iac = s.iac.data();
    t.ico = s.ico.data();
    t.cn1 = s.cn1.data();
    t.cn2 = s.cn2.data();
    t.cn3 = s.cn3.data();
    t.cn4 = s.cn4.data();
    t.cn5 = s.cn5.data();
    t.cn6 = s.cn6.data();
    return in;
}

struct Result {
    Direct_sums sums;
    std::vector<double> frc;
};

// The list-driven sum at coordinates crd (the list is rebuilt there).
inline Result list_sum(const System& s, const std::vector<double>& crd, const Direct_inputs& in,
                       const Dipole_inputs* dip = nullptr) {
    build(s, crd);
    Result r;
    // The forces start from zero, with 3 reals per atom in the order of crd.
    r.frc.assign(3 * s.natom, 0.0);
    get_nb_energy(module_pair_list(), in, dip, true, r.frc.data(), r.sums);
    return r;
}

// Pair term of a brute-force loop: charge-free electrostatic energy and force factor at r.
using Elec_closed_form = std::function<Elec_term(double r)>;
using Vdw_closed_form = std::function<Pair_term(std::int32_t ic, int i, int j, double r)>;

// Every pair i < j of minimum-image distance below the cut-off.
inline Result brute_force(const System& s, const Elec_closed_form& elec, bool traced,
                          const Vdw_closed_form& vdw) {
    Result res;
    res.frc.assign(3 * s.natom, 0.0);
    Direct_sums& sums = res.sums;
    // Each pair is visited once, and the two atoms get opposite forces, so the net force is zero
    // up to rounding.
    for (int i = 0; i < s.natom; ++i)
        for (int j = i + 1; j < s.natom; ++j) {
            const auto d = min_image(s.crd, i, j);
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (r2 >= cut * cut)
                continue;
            const double r = std::sqrt(r2);
            const double qq = s.charge[i] * s.charge[j];
            const Elec_term e = elec(r);
            sums.e_direct += qq * e.phi;
            // f is the force divided by r: f * d is the force on atom j, with d pointing from i to
            // j, so a positive f is repulsive.
            double f = qq * e.dphi;
            // The trace takes only the electrostatic part, so it must be added before the van der
            // Waals force joins f.
            if (traced)
                sums.ee_dir_vir_trace -= f * r2;
            const std::int32_t ic = s.ico[s.ntypes * (s.iac[i] - 1) + s.iac[j] - 1];
            // A negative entry (types 1 and 3) is left out of the van der Waals sum, though its
            // charges have been counted above.
            if (ic > 0) {
                const Pair_term v = vdw(ic, i + 1, j + 1, r);
                sums.e_vdw += v.energy;
                f += v.force;
            }
            for (int a = 0; a < 3; ++a) {
                res.frc[3 * j + a] += f * d[a];
                res.frc[3 * i + a] -= f * d[a];
                for (int b = 0; b < 3; ++b)
                    sums.vir_direct[a + 3 * b] -= d[b] * f * d[a];
            }
        }
    return res;
}

inline double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Forces against central differences of `energy` over the coordinates of the first atoms.
inline void expect_fd_forces(const System& s, const std::vector<double>& frc,
                             const std::function<double(const std::vector<double>&)>& energy,
                             int atoms, double rel) {
    const double h = 1e-5;
    // The tolerance is relative to the largest force in the system, so that a component near zero
    // is not held to its own tiny size.
    const double scale = max_abs(frc);
    std::vector<double> x = s.crd;
    for (int k = 0; k < 3 * atoms; ++k) {
        x[k] = s.crd[k] + h;
        const double ep = energy(x);
        x[k] = s.crd[k] - h;
        const double em = energy(x);
        // Put back from the original instead of subtracting h, so no rounding builds up as the
        // loop moves through the coordinates.
        x[k] = s.crd[k];
        EXPECT_NEAR(frc[k], -(ep - em) / (2.0 * h), rel * scale)
            << "atom " << k / 3 + 1 << " component " << k % 3 + 1;
    }
}

// One home atom at the origin with hand-made partners (translation code 5 is no translation).
struct Hand_list {
    // The home atom is image 1 and atom 1. The 54 zeros in tranvec are 18 translations of 3 reals,
    // so the coordinates passed to add are used as separations directly.
    std::vector<double> imagcrds{0, 0, 0};
    std::vector<std::int32_t> bckptr{1};
    std::vector<std::uint32_t> entries;
    std::vector<double> tranvec = std::vector<double>(54, 0.0);
    void add(double x, double y, double z) {
        imagcrds.insert(imagcrds.end(), {x, y, z});
        // The new atom number is the old size plus 1; after the push the size itself is the
        // 1-based image number. The first add therefore makes image 2 stand for atom 2 and packs
        // entry 2.
        bckptr.push_back(static_cast<std::int32_t>(bckptr.size()) + 1);
        entries.push_back(nblist::pack_entry(static_cast<std::uint32_t>(bckptr.size()), 5));
    }
    // The view points into the vectors, which add may reallocate. Take it after the last add, and
    // keep the list alive while it is used.
    Pair_list_view view() const {
        Pair_list_view v;
        v.ipairs = entries.data();
        v.imagcrds = imagcrds.data();
        v.bckptr = bckptr.data();
        v.tranvec = tranvec.data();
        return v;
    }
};

// Scratch stacks and pair-list arrays for the life of a test.
class Direct_test : public ::testing::Test {
protected:
    void SetUp() override {
        stack::lastrst = 4; // small, so the kernels' requests make the stacks grow
        stack::lastist = 4;
        stack::stack_setup();
    }
    void TearDown() override {
        stack::deallocate_stacks();
        if (nblist::nblist_allocated())
            nblist::nblist_deallocate();
    }
};

} // namespace kestro::direct_testing
