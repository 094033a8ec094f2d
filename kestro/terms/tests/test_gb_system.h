// Builds the generalized Born inputs of a test system from its topology and coordinate files.
#pragma once

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/terms/gb_kernels.h"
#include "lib/tests/text_restart_coordinates.h"

namespace gb_test {

// Returns the blank-separated words of one %FLAG section of a topology file. Neighbouring values
// therefore need a blank between them, since the field widths of the %FORMAT line are not used.
inline std::vector<std::string> section(const std::string& top, const std::string& flag) {
    std::ifstream in(top);
    std::string line;
    std::vector<std::string> out;
    bool on = false;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            // A new flag after the wanted section means it is complete, so the rest of the file is
            // not read.
            if (on)
                break;
            std::istringstream ls(line.substr(5));
            std::string name;
            ls >> name;
            on = name == flag;
            continue;
        }
        if (!on || line.rfind("%FORMAT", 0) == 0)
            continue;
        std::istringstream ls(line);
        std::string w;
        while (ls >> w)
            out.push_back(w);
    }
    // A file that does not open, a missing flag and a section without values all end here, so
    // callers can index the result without checking for an empty one.
    if (out.empty())
        throw std::runtime_error("no section " + flag);
    return out;
}

inline std::vector<double> reals(const std::string& top, const std::string& flag) {
    std::vector<double> v;
    for (auto& w : section(top, flag))
        v.push_back(std::stod(w));
    return v;
}

inline std::vector<int> ints(const std::string& top, const std::string& flag) {
    std::vector<int> v;
    for (auto& w : section(top, flag))
        v.push_back(std::stoi(w));
    return v;
}

// Coordinates of a text restart.
inline std::vector<double> coordinates(const std::string& crd, int natom) {
    return kestro::test_files::text_restart_coordinates(crd, natom);
}

// Per-atom arrays of a system; unset model arrays default to one Lennard-Jones type, no
// exclusions and the igb 5 parameters.
struct Small {
    int ntypes = 1;
    std::vector<double> crd, radii, screen, q, a, b, g, cn1{0.0}, cn2{0.0};
    std::vector<int> neck, types, nbidx{1}, nex, excl, surf_list;
    std::vector<double> vdw_radii, p1, p2, p3, p4, rnp, signp, epsnp, maxnp;
    // The returned struct holds raw pointers into the vectors of this object. It is valid only
    // while the object lives and its vectors are not reallocated, so take a new view after
    // changing sizes.
    kestro::genborn::Gb_system view() {
        const int n = static_cast<int>(radii.size());
        // resize() fills only the entries that are absent, so values a test has already set are
        // kept.
        a.resize(n, 1.0), b.resize(n, 0.8), g.resize(n, 4.85), neck.resize(n, 10);
        types.resize(n, 1);
        // Each atom gets one list entry holding atom 0, which is how the topology format writes an
        // atom without exclusions.
        if (nex.empty())
            nex.assign(n, 1), excl.assign(n, 0);
        kestro::genborn::Gb_system s;
        s.natom = n;
        s.crd = crd.data();
        s.radii = radii.data();
        s.screen = screen.data();
        s.charge = q.data();
        s.gbalpha = a.data();
        s.gbbeta = b.data();
        s.gbgamma = g.data();
        s.neckidx = neck.data();
        s.ntypes = ntypes;
        s.atom_type_index = types.data();
        s.nonbonded_parm_index = nbidx.data();
        s.cn1 = cn1.data();
        s.cn2 = cn2.data();
        s.number_excluded_atoms = nex.data();
        s.excluded_atoms_list = excl.data();
        if (!vdw_radii.empty()) {
            // Room for n entries plus one more for each of the n atoms, 30 for five atoms. The
            // capacity below must follow the size of this list.
            surf_list.assign(n * n + n, -1);
            s.gb_vdw_radii = vdw_radii.data();
            s.gb_p1 = p1.data(), s.gb_p2 = p2.data(), s.gb_p3 = p3.data(), s.gb_p4 = p4.data();
            s.egb_neighbor_list = surf_list.data();
            s.egb_neighbor_capacity = static_cast<std::int32_t>(surf_list.size());
        }
        // The pwSASA arrays are handed over independently of the LCPO ones, so a system can carry
        // either set, both or none.
        if (!rnp.empty()) {
            s.radiusnp = rnp.data(), s.sigmanp = signp.data(), s.epsilonnp = epsnp.data();
            s.maxsasanp = maxnp.data();
        }
        return s;
    }
};

// Rescaling parameters alpha, beta, gamma of an OBC or GBn model as the set-up gives them.
inline std::array<double, 3> model_abg(int igb) {
    if (igb == 2)
        return {0.8, 0.0, 2.90912499999};
    if (igb == 5)
        return {1.0, 0.8, 4.85};
    // igb 7 and 8 use the same three values here; they differ in the offset and neck scale that
    // System::options() sets.
    if (igb == 7 || igb == 8)
        return {1.09511284, 1.90792938, 2.50798245};
    return {1.0, 0.0, 0.0};
}

// A test system read from its topology and coordinates.
struct System : Small {
    int natom = 0;
    // Screening factors as read from the file. options() derives screen from them and leaves them
    // unchanged, so it can be called again for another igb.
    std::vector<double> fs;

    // Leaves screen empty, so options() has to run before view() is used for an evaluation.
    explicit System(const std::string& name) {
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + name + "/";
        const std::string top = dir + "system.top";
        auto ptr = ints(top, "POINTERS");
        natom = ptr[0];
        ntypes = ptr[1];
        crd = coordinates(dir + "system.crd", natom);
        radii = reals(top, "RADII");
        fs = reals(top, "SCREEN");
        q = reals(top, "CHARGE");
        types = ints(top, "ATOM_TYPE_INDEX");
        nbidx = ints(top, "NONBONDED_PARM_INDEX");
        cn1 = reals(top, "LENNARD_JONES_ACOEF");
        cn2 = reals(top, "LENNARD_JONES_BCOEF");
        nex = ints(top, "NUMBER_EXCLUDED_ATOMS");
        excl = ints(top, "EXCLUDED_ATOMS_LIST");
    }

    // Model parameters of igb as the set-up gives them (GBn neck indices from the radii).
    kestro::genborn::Gb_options options(int igb) {
        // Besides building the options this rewrites the per-atom arrays of the system. Take the
        // view after this call, or its pointers may refer to old storage.
        kestro::genborn::Gb_options o;
        o.igb = igb;
        o.offset = igb == 8 ? 0.195141 : 0.09;
        o.gbneckscale = igb == 8 ? 0.826836 : 0.361825;
        const auto abg = model_abg(igb);
        a.assign(natom, abg[0]);
        b.assign(natom, abg[1]);
        g.assign(natom, abg[2]);
        screen.resize(natom);
        neck.resize(natom);
        o.max_screen_radius = 0.0;
        for (int i = 0; i < natom; ++i) {
            // The factor scales the radius reduced by the offset: a factor of 0.8 and a radius of
            // 1.5 with offset 0.09 give 1.128.
            screen[i] = fs[i] * (radii[i] - o.offset);
            o.max_screen_radius = std::fmax(o.max_screen_radius, screen[i]);
            // Maps radii of 1.0 to 2.0 onto indices 0 to 20 in steps of 0.05, rounding to the
            // nearest: 1.52 gives 10.4 and so 10.
            neck[i] = static_cast<int>(std::lround((radii[i] - 1.0) * 20.0));
        }
        return o;
    }
};

struct Result {
    kestro::genborn::Gb_energies e;
    std::vector<double> frc, reff;
};

// One complete energy and force evaluation with fresh scratch space and zeroed forces, so repeated
// calls do not influence each other.
inline Result evaluate(const kestro::genborn::Gb_options& o, const kestro::genborn::Gb_system& s) {
    kestro::genborn::Gb_scratch w;
    w.resize(s.natom);
    Result r;
    r.reff.assign(s.natom, 0.0);
    std::vector<double> onereff(s.natom);
    r.frc.assign(3 * s.natom, 0.0);
    // The radii have to be computed before egb() receives them. igb 6 skips this step and passes
    // zeros.
    if (o.igb != 6)
        kestro::genborn::egb_calc_radii(o, s, r.reff.data(), onereff.data(), w);
    kestro::genborn::egb(o, s, r.reff.data(), onereff.data(), r.frc.data(), r.e, w);
    return r;
}

// fd_error() differentiates this sum, so an energy term whose forces go into frc has to be part of
// it.
inline double total(const kestro::genborn::Gb_energies& e) {
    return e.gb + e.elec + e.vdw + e.surf;
}

// Largest deviation of the analytic forces from central differences, relative to max(|F|, 1).
inline double fd_error(const kestro::genborn::Gb_options& o, kestro::genborn::Gb_system s,
                       std::vector<double> crd) {
    // Points the view at the local copy of the coordinates, so the displacements below reach the
    // kernel without touching the caller's system.
    s.crd = crd.data();
    const auto ref = evaluate(o, s);
    const double h = 1e-5;
    double worst = 0.0;
    for (int k = 0; k < 3 * s.natom; ++k) {
        const double x0 = crd[k];
        crd[k] = x0 + h;
        const double ep = total(evaluate(o, s).e);
        crd[k] = x0 - h;
        const double em = total(evaluate(o, s).e);
        // Restores the saved value instead of adding h back, which keeps rounding errors from
        // building up over the loop.
        crd[k] = x0;
        const double fd = -(ep - em) / (2 * h);
        const double err = std::fabs(fd - ref.frc[k]) / std::fmax(std::fabs(fd), 1.0);
        // The negated comparison is also true when err is NaN. Such a value becomes HUGE_VAL, so a
        // broken force fails the caller's limit instead of slipping through.
        if (!(err <= worst))
            worst = std::isfinite(err) ? err : HUGE_VAL;
    }
    return worst;
}

} // namespace gb_test
