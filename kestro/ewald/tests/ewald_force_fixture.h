// Test support of the Ewald force driver: a periodic system built in the test, the options of
// its run, the set-up through the work-array layout and the first pair-list build, and one
// evaluation with a fresh list.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/ewald_mem.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/terms/extra_pts.h"

namespace kestro::ewald_testing {

using namespace ewald;

namespace mm = memory_module;
using namespace ewald;

// One periodic system of point charges with one or two Lennard-Jones types in a cubic cell.
struct Periodic {
    // iac holds 1-based types, and ico maps a pair of types to a 1-based entry of cn1 and cn2. xx
    // and ix are the work arrays of the run: they stay empty until set_up sizes them.
    double side = 0;
    std::vector<double> crd, charge;
    std::vector<std::int32_t> iac, ico, numex, natex;
    std::vector<double> cn1, cn2;
    std::vector<double> pol; // polarizabilities: empty without induced dipoles
    int ntypes = 1;
    std::vector<double> xx;
    std::vector<std::int32_t> ix;
    int natom() const { return int(charge.size()); }
};

// Random charged atoms of two types, at least 2 A apart, with a few excluded close pairs.
inline Periodic random_system(int natom, double side, unsigned seed) {
    Periodic s;
    s.side = side;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Atoms are drawn until enough are accepted. There is no limit on the attempts, so a natom too
    // large for the cell would keep the loop running.
    while (s.natom() < natom) {
        const int i = s.natom();
        double p[3];
        // Atoms come in threes, the second tied to the first. It is not wrapped into the cell:
        // with side 20 and a first atom at x = 19.5 it lies at 20.6.
        if (i % 3 == 1) { // bonded to the previous atom at 1.1 A: an excluded pair
            for (int a = 0; a < 3; ++a)
                p[a] = s.crd[3 * (i - 1) + a] + (a == 0 ? 1.1 : 0.0);
        } else {
            for (double& v : p)
                v = side * u(gen);
        }
        bool clear = true;
        for (int j = 0; j < i && clear; ++j) {
            double r2 = 0;
            for (int a = 0; a < 3; ++a) {
                double d = p[a] - s.crd[3 * j + a];
                // Nearest periodic image: with side 20, a difference of 19 becomes -1.
                d -= side * std::round(d / side);
                r2 += d * d;
            }
            // The bonded partner sits at r2 = 1.21 and would fail the general limit of 4.0, so
            // that one pair is tested against 1.0.
            clear = r2 >= (i % 3 == 1 && j == i - 1 ? 1.0 : 4.0);
        }
        if (!clear) {
            // The second atom's place is fixed by the first, so trying again alone would fail for
            // ever. The first atom is removed too, which brings i back to a multiple of 3 and
            // draws a new pair.
            if (i % 3 == 1) { // start the pair again
                s.crd.resize(3 * (i - 1));
                s.charge.pop_back();
                s.iac.pop_back();
            }
            continue;
        }
        s.crd.insert(s.crd.end(), p, p + 3);
        s.charge.push_back(18.2223 * (u(gen) - 0.5));
        s.iac.push_back(1 + i % 2);
    }
    s.ntypes = 2;
    // For types (1,1), (1,2), (2,1), (2,2) this gives entries 1, 2, 2, 3, so the mixed pair has
    // the same coefficients in either order.
    s.ico = {1, 2, 2, 3};
    s.cn1 = {6.0e5, 8.0e5, 1.0e6};
    s.cn2 = {500.0, 600.0, 700.0};
    for (int i = 0; i < natom; ++i) {
        // Each atom has exactly one entry in natex. The first atom of a pair names the next one by
        // its 1-based number (i = 0 lists atom 2); the others hold 0 as a placeholder, so numex
        // and natex stay in step.
        if (i % 3 == 0 && i + 1 < natom) {
            s.numex.push_back(1);
            s.natex.push_back(i + 2);
        } else {
            s.numex.push_back(1);
            s.natex.push_back(0);
        }
    }
    return s;
}

// nfft = 0 and eedmeth = 0 leave in place what load_ewald_info set; larger values override it in
// set_up.
struct Options {
    double cut = 8.0, skin = 2.0, dsum_tol = 1e-5;
    int nfft = 0, order = 4;
    int netfrc = 0;
    int induced = 0, indmeth = 0; // induced dipoles and their method
    int eedmeth = 0;              // 0: the default
};

class EwaldForce : public ::testing::Test {
protected:
    void SetUp() override {
        stack::lastrst = 4;
        stack::lastist = 4;
        stack::stack_setup();
    }
    // The pair-list arrays are released only if they exist, so a test that ends before set_up can
    // still be torn down.
    void TearDown() override {
        stack::deallocate_stacks();
        if (nblist::nblist_allocated())
            nblist::nblist_deallocate();
        parms::clean_parms();
    }

    // Options and layout of the run, then the first pair-list call (start-up and build).
    void set_up(Periodic& s, const Options& o) {
        // The run's options live in globals that outlast a test. They are cleared before being
        // filled so that no value carries over from an earlier set_up.
        auto& r = run_options::mdi;
        r = {};
        r.nrespa = 1;
        run_options::boxi = {};
        run_options::boxi.ntb = 1;
        run_options::boxi.ifbox = 1;
        run_options::boxr = {};
        run_options::boxr.cut = o.cut;
        run_options::mdr = {};
        run_options::mdr.fswitch = -1.0;
        ewcntrl = {};
        ewcntrl.periodic = 1;
        ewcntrl.use_pme = 1;
        unitcell = {};
        auto& uc = unitcell;
        uc.a = uc.b = uc.c = s.side;
        uc.alpha = uc.beta = uc.gamma = 90.0;
        // The cell and the cut-off must be in place before this call, and the overrides come after
        // it. cutoffnb is not written here, so it can only be read from this point on.
        load_ewald_info(0, 0);
        uc.skinnb = o.skin;
        uc.cutlist = uc.cutoffnb + uc.skinnb;
        pme_pars_real.dsum_tol = o.dsum_tol;
        // The coefficient follows from the cut-off and the tolerance, and the table's argument
        // scale must equal it; changing one without the other would make the direct sum disagree
        // with the reciprocal one.
        find_ewaldcof(uc.cutoffnb, o.dsum_tol, pme_pars_real.ew_coeff);
        tabpars.erfc_arg_scale = pme_pars_real.ew_coeff;
        if (o.nfft > 0)
            pme_size.nfft1 = pme_size.nfft2 = pme_size.nfft3 = o.nfft;
        pme_size.order = o.order;
        ewcntrl.netfrc = o.netfrc;
        ewcntrl.induced = ewcntrl.polarizable = o.induced;
        inddipi = {};
        inddipi.indmeth = o.indmeth;
        inddipi.maxiter = 20;
        inddipr = {};
        inddipr.diptol = 1e-4;
        if (o.eedmeth > 0)
            eedctab.eedmeth = o.eedmeth;
        ewcntrl.frameon = 0;
        fr_ptr = {};
        extra_logical.master = 1;
        ewald_self_reset();

        const int n = s.natom();
        mm::memory = {};
        mm::memory.natom = n;
        mm::memory.ntypes = s.ntypes;
        mm::memory.nnb = std::int32_t(s.natex.size());
        mm::atom_type_index = mm::Int_view(s.iac.data(), n);
        // Number of unordered type pairs: two types give 2 * 3 / 2 = 3, the length of cn1 and cn2.
        parms::nttyp = s.ntypes * (s.ntypes + 1) / 2;
        parms::allocate_parms();
        std::int32_t x = 1, ix = 1, x_end = 0, ix_end = 0;
        // Lays out the work arrays from position 1 and returns their ends, which then size xx and
        // ix. The list can be built only after both are allocated.
        ewald_mem(4 * n, n, mm::memory.nnb, x, x_end, ix, ix_end);
        s.xx.assign(x_end, 0.0);
        s.ix.assign(ix_end, 0);
        build(s, s.crd);
    }

    // first is true on every call, and the flags that come back are dropped, so no state of an
    // earlier list is carried on by the caller. It needs the layout made by set_up.
    void build(Periodic& s, const std::vector<double>& crd) {
        const nblist::Pair_rules rules{s.iac, s.ico, s.ntypes, {}, 0};
        int balance = 0;
        bool first = true, update = false;
        nblist::nonbond_list(crd, rules, s.numex, s.natex, s.natom(), s.xx, s.ix, nblist::ipairs, 0,
                             balance, first, update);
    }

    // The offsets are 1-based, hence the -1. The pointer is valid until the next set_up, which
    // assigns xx again.
    static double* dipoles(Periodic& s) { return s.xx.data() + (multpole.dipole_off - 1); }
    static double* fields(Periodic& s) { return s.xx.data() + (multpole.field_off - 1); }

    struct Out {
        double e_elec = 0, e_polar = 0, e_total = 0;
        std::vector<double> f;
    };
    // One evaluation at crd with a fresh list.
    Out evaluate(Periodic& s, std::vector<double> crd) {
        build(s, crd);
        Out o;
        o.f.assign(crd.size(), 0.0);
        double err = 0;
        // A system without polarizabilities passes null rather than a pointer to an empty array.
        ewald_force(crd.data(), s.natom(), s.iac.data(), s.ico.data(), s.charge.data(),
                    s.cn1.data(), s.cn2.data(), o.e_elec, o.e_polar, o.f.data(), s.xx.data(),
                    s.ix.data(), s.pol.empty() ? nullptr : s.pol.data(), err, 0);
        // The van der Waals energy is returned through the global ew_comm3, so it has to be read
        // before another evaluation replaces it.
        o.e_total = o.e_elec + o.e_polar + ew_comm3.e_vdw;
        return o;
    }
};

} // namespace kestro::ewald_testing
