// Test support for the real-space sums: the van der Waals water systems of the peer fixture
// (tests/data/amoeba_peer/*.vdw), the engine's pair list built on them in a periodic cell (each
// water's atoms excluded from one another), the van der Waals parameters put into the term's
// records, and seeded global multipoles, polarizabilities and induced dipoles.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/amoeba_vdw.h"
#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"

namespace kestro::testing {

// Filled by read_vdw_water from a peer file and handed to load_vdw, which copies the parameters
// into the term's records. The per-atom vectors run in parallel: one entry per atom in type,
// parent and weight, three in xyz and in the force arrays, so natom() may take its count from type
// alone.
struct Vdw_water {
    double box = 0;
    double cut = 0; // 0: the peer without cut-off
    double delta = 0, gamma = 0;
    int ntypes = 0;
    // Keys are 1-based and ordered: (1, 2) and (2, 1) are separate entries. A full table needs
    // both, since load_vdw fills just the slots whose key is present.
    std::map<std::pair<int, int>, std::array<double, 2>> mixed; // (P, Q) -> radius, depth
    std::vector<int> type, parent;                              // parent 1-based
    std::vector<double> weight, xyz;
    std::vector<std::pair<int, int>> excluded; // 1-based, i < j; empty: each water's own atoms
    double energy = 0, boundary_energy = 0;
    std::vector<double> forces, boundary_forces;
    int natom() const { return static_cast<int>(type.size()); }
};

// The first word of each line selects the field, and lines with another key are skipped. A file
// that cannot be opened records a non-fatal test failure and gives back a record without atoms, so
// the caller still runs on.
inline Vdw_water read_vdw_water(const std::string& name) {
    std::ifstream in(peer_file(name));
    EXPECT_TRUE(in.good()) << name;
    Vdw_water w;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "box") {
            l >> w.box;
        } else if (key == "cut") {
            std::string c;
            l >> c;
            // "none" becomes 0, the mark for no cut-off; other text must be a number, or std::stod
            // throws.
            w.cut = c == "none" ? 0.0 : std::stod(c);
        } else if (key == "buffer") {
            l >> w.delta >> w.gamma;
        } else if (key == "types") {
            l >> w.ntypes;
        } else if (key == "mixed") {
            int P = 0, Q = 0;
            double r = 0, e = 0;
            l >> P >> Q >> r >> e;
            w.mixed[{P, Q}] = {r, e};
        } else if (key == "atom") {
            int i = 0, t = 0, p = 0;
            double wt = 0, x = 0, y = 0, z = 0;
            l >> i >> t >> p >> wt >> x >> y >> z;
            w.type.push_back(t);
            w.parent.push_back(p);
            w.weight.push_back(wt);
            // The atom number on the line is read but not used for placing: atoms are stored in
            // file order, so they must be listed as 1, 2, 3 and so on for the force lines to match
            // them.
            w.xyz.insert(w.xyz.end(), {x, y, z});
        } else if (key == "exclude") {
            auto& e = w.excluded.emplace_back();
            l >> e.first >> e.second;
        } else if (key == "energy") {
            l >> w.energy;
        } else if (key == "boundary_energy") {
            l >> w.boundary_energy;
        } else if (key == "force" || key == "boundary_force") {
            auto& f = key == "force" ? w.forces : w.boundary_forces;
            // The size comes from the atoms read so far, so the atom lines must come before the
            // force lines. Later calls with the same size keep the values already stored. Atom 2
            // fills elements 3 to 5.
            f.resize(w.xyz.size(), 0.0);
            int i = 0;
            l >> i;
            for (int c = 0; c < 3; ++c)
                l >> f[3 * static_cast<std::size_t>(i - 1) + c];
        }
    }
    // Atoms without a boundary_force line keep zero, and a file with none of these lines still
    // gets a full-length array to compare against.
    w.boundary_forces.resize(w.xyz.size(), 0.0);
    return w;
}

// The term's records from the fixture, switched on, with the taper of `cut` (A).
inline void load_vdw(const Vdw_water& w, double cut) {
    namespace v = amoeba_vdw;
    // The records are shared by the whole program, so those of an earlier system are released
    // before arrays of the new size are allocated.
    v::am_vdw_deallocate();
    const int n = w.natom(), nt = w.ntypes;
    // ASSERT_TRUE returns from this function only. The caller goes on after a failed allocation
    // unless it checks for the failure itself.
    ASSERT_TRUE(v::vdw_atom_type.allocate(n) && v::vdw_atom_parent.allocate(n) &&
                v::vdw_atom_parent_crd_wt.allocate(n) && v::vdw_radius.allocate(nt * nt) &&
                v::vdw_epsilon.allocate(nt * nt));
    for (int a = 0; a < n; ++a) {
        v::vdw_atom_type.data()[a] = w.type[a];
        v::vdw_atom_parent.data()[a] = w.parent[a];
        v::vdw_atom_parent_crd_wt.data()[a] = w.weight[a];
    }
    v::num_vdw_atom_types = nt;
    for (const auto& [pq, re] : w.mixed) {
        // The first type of the pair runs fastest. With two types, (2, 1) lands in slot 1 and (1,
        // 2) in slot 2.
        const int k = (pq.first - 1) + nt * (pq.second - 1);
        v::vdw_radius.data()[k] = re[0];
        v::vdw_epsilon.data()[k] = re[1];
    }
    v::vdw_buf_delta = w.delta;
    v::vdw_buf_gamma = w.gamma;
    // The taper follows the argument, not w.cut, so a test can load one fixture with another
    // cut-off.
    v::am_vdw_switch(cut);
    v::do_flag = 3;
}

// A periodic cubic cell of side `box` and the engine's pair list of the atoms in `xyz` (atoms in
// molecules of `per_molecule`, each excluding its own molecule) reaching `cutlist`.
struct Water_list {
    // natex holds the partner lists of all atoms end to end, and numex says how many entries
    // belong to each. An atom without later partners still owns one entry, a 0, so the offsets
    // stay sums of numex.
    int natom = 0;
    std::vector<int> numex, natex, iac, ico{1}, belly;
    nblist::Pair_rules rules() const { return {iac, ico, 1, belly, 0}; }

    Water_list(int n, int per_molecule) : natom(n) {
        for (int i = 0; i < n; ++i) {
            std::vector<int> later;
            // The bound is the end of the molecule of i, and j < n cuts short an incomplete last
            // one. Six atoms in threes give numex 2 1 1 2 1 1 and natex 2 3 3 0 5 6 6 0.
            for (int j = i + 1; j < (i / per_molecule + 1) * per_molecule && j < n; ++j)
                later.push_back(j + 1);
            if (later.empty())
                later.push_back(0);
            numex.push_back(static_cast<int>(later.size()));
            natex.insert(natex.end(), later.begin(), later.end());
        }
        iac.assign(n, 1);
        belly.assign(n, 1);
    }
    // Each atom's excluded partners of higher number (1-based), as a topology lists them.
    explicit Water_list(const std::vector<std::vector<long long>>& later)
        : natom(static_cast<int>(later.size())) {
        // Partners are taken as given, without sorting or checking. Each must have a higher number
        // than its owner, because excluded() searches under the lower atom alone.
        for (const auto& partners : later) {
            numex.push_back(partners.empty() ? 1 : static_cast<int>(partners.size()));
            if (partners.empty())
                natex.push_back(0);
            for (const long long j : partners)
                natex.push_back(static_cast<int>(j));
        }
        iac.assign(natom, 1);
        belly.assign(natom, 1);
    }
    // Excluded pair (1-based atoms), either order.
    bool excluded(int i, int j) const {
        // For the pair (3, 2) of a three-atom water, lo is 2 and hi is 3; the two entries of atom
        // 1 are skipped and natex[2] is 3, a match. The placeholder 0 cannot match, as atom
        // numbers start at 1.
        int at = 0;
        const int lo = std::min(i, j), hi = std::max(i, j);
        for (int a = 0; a < lo - 1; ++a)
            at += numex[a];
        for (int k = 0; k < numex[lo - 1]; ++k)
            if (natex[at + k] == hi)
                return true;
        return false;
    }
    // Although const, this rewrites the engine's global settings and pair list. Only the list
    // built last is available, whichever object built it.
    void build(const std::vector<double>& xyz, double box, double cutlist) const {
        namespace nb = nblist;
        run_options::boxi.ifbox = 1;
        // Each settings record is reset to its defaults before single fields are set, so nothing
        // from an earlier test carries over.
        ewald::ewcntrl = {};
        ewald::ewcntrl.periodic = 1;
        ewald::nogrd_flags = {};
        ewald::ew_upd = {};
        ewald::ew_upd.nbflag = 1;
        ewald::fill_ucell(box, box, box, 90, 90, 90);
        ewald::unitcell.skinnb = 2.0;
        // Cut-off and skin add up to the list's reach: a cutlist of 9 gives 7 + 2. A cutlist of 2
        // or less would leave no positive cut-off.
        ewald::unitcell.cutoffnb = cutlist - 2.0;
        ewald::unitcell.cutlist = cutlist;
        nb::dirpars = {};
        nb::dirpars.nghb = 25;
        nb::dirpars.max_cells = 1;
        nb::dirpars.list_capacity = 16;
        // Twice the length of natex leaves room to enter each excluded pair under both of its
        // atoms.
        nb::dirpars.mask_capacity = 2 * static_cast<int>(natex.size());
        nb::ipgm = 0;
        nb::nblist_allocate(natom, 1);
        nb::ipairs.assign(16, 0);
        // rules() carries neither numex nor natex, so the exclusions reach the list through this
        // mask, which must be loaded before build_list runs.
        ewald::load_list_mask(numex, natex, natom, nb::dirpars.mask_capacity);
        nb::build_list(xyz, rules(), natom, nb::ipairs);
    }
};

// A view of the first list_tot entries, not a copy: a later build changes or invalidates it.
inline std::span<const std::uint32_t> built_list() {
    return {nblist::ipairs.data(), static_cast<std::size_t>(nblist::list_tot)};
}

// Seeded global multipoles (traceless quadrupoles, the off-diagonal slots twice the element),
// every atom polarizable, and the two dipole sets (p zero unless asked).
inline void load_multipoles(int natom, unsigned seed, bool p_set = false) {
    namespace mp = amoeba_multipoles;
    namespace ind = amoeba_induced;
    // Values depend on the order of the draws. With p_set the extra draws come in between, so the
    // same seed gives different numbers from the second d component of the first atom onwards.
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Allocatable<double>* a : {&mp::global_multipole, &mp::torque_field})
        a->release();
    for (Allocatable<double>* a :
         {&ind::sq_polinv, &ind::ind_dip_d, &ind::ind_dip_p, &ind::polarizability})
        a->release();
    ind::is_polarizable.release();
    ASSERT_TRUE(mp::global_multipole.allocate(10 * natom) && mp::torque_field.allocate(10 * natom));
    ASSERT_TRUE(ind::sq_polinv.allocate(natom) && ind::is_polarizable.allocate(natom) &&
                ind::ind_dip_d.allocate(3 * natom) && ind::ind_dip_p.allocate(3 * natom) &&
                ind::polarizability.allocate(natom));
    for (int i = 0; i < natom; ++i) {
        double* m = mp::global_multipole.data() + 10 * i;
        m[0] = 0.5 * u(g);
        for (int a = 1; a < 4; ++a)
            m[a] = 0.3 * u(g);
        // Two diagonal elements are drawn and the third is minus their sum, which keeps the trace
        // zero: 0.1 and -0.04 give -0.06.
        const double qxx = 0.2 * u(g), qyy = 0.2 * u(g);
        m[4] = qxx;
        m[5] = qyy;
        m[6] = -qxx - qyy;
        for (int a = 7; a < 10; ++a)
            m[a] = 0.2 * u(g);
        // The range is 0.3 to 1.3, above zero, so the inverse root below is finite. The two arrays
        // must agree: 0.64 goes with 1.25.
        const double alpha = 0.8 + 0.5 * u(g);
        ind::polarizability.data()[i] = alpha;
        ind::sq_polinv.data()[i] = 1.0 / std::sqrt(alpha);
        ind::is_polarizable.data()[i] = 1;
        for (int a = 0; a < 3; ++a) {
            ind::ind_dip_d.data()[3 * i + a] = 0.05 * u(g);
            ind::ind_dip_p.data()[3 * i + a] = p_set ? 0.05 * u(g) : 0.0;
        }
    }
    // Sets the lowest bit and keeps the others, so user choices already in the flag survive.
    mp::do_flag |= 1;
}

} // namespace kestro::testing
