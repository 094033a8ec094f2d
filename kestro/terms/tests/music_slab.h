// Test support: a small periodic metal slab with waters above it, and a pair list built by brute
// force in the layout of the engine's list, for the MuSiC tests and benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/terms/music_module.h"
#include "lib/fixed_text.h"

namespace kestro::testing {

inline constexpr double qscale = 18.2223;

struct Slab {
    std::vector<double> x;
    std::vector<double> q;
    std::vector<Fixed_text<4>> type;
    // Three cell vectors one after another: component c of vector k is at 3k + c. The vectors must
    // stay longer than twice `cut` (here 20 > 16), so that no pair has two images in range.
    std::array<double, 9> ucell{20, 0, 0, 0, 20, 0, 0, 0, 40};
    double cut = 8.0;

    // The three arrays grow together, so 0-based atom a has its coordinates at x[3a .. 3a + 2].
    // The charge is stored already multiplied by qscale.
    void atom(double a, double b, double c, double charge, const char* t) {
        x.insert(x.end(), {a, b, c});
        q.push_back(charge * qscale);
        type.emplace_back(t);
    }
    // The molecule is neutral either way: -0.834 + 2 * 0.417 = 0. With an extra point the negative
    // charge moves from the oxygen to the fourth site.
    void water(double a, double b, double c, bool extra_point = false) {
        atom(a, b, c, extra_point ? 0.0 : -0.834, "OW");
        atom(a + 0.7570, b, c + 0.5859, 0.417, "HW");
        atom(a - 0.7570, b + 0.2, c + 0.5859, 0.417, "HW");
        if (extra_point)
            atom(a, b + 0.01, c + 0.15, -0.834, "EP");
    }
    int natom() const { return static_cast<int>(q.size()); }
};

// Atoms 0 to 12 are the metal (nine below, four above) and 13 to 21 the three waters, oxygen first
// in each.
inline Slab slab() {
    Slab s;
    for (double a : {7.0, 9.8, 12.6})
        for (double b : {7.0, 9.8, 12.6})
            s.atom(a, b, 10.0, 0.05, "Pt");
    for (double a : {8.4, 11.2})
        for (double b : {8.4, 11.2})
            s.atom(a, b, 12.3, 0.05, "Pt");
    s.water(9.9, 9.7, 15.1);
    s.water(11.6, 11.9, 16.4);
    s.water(8.2, 12.5, 14.6);
    return s;
}

// The engine's list layout over one subcell: images are the atoms in order, each pair once with
// the translation (of the 18) that brings the partner within the cut-off.
struct List {
    // Translation number in the top five bits, 1-based partner atom in the low 27.
    std::vector<std::uint32_t> ipairs;
    std::vector<std::int32_t> bckptr, numvdw, numhbnd, numimg{0}, nlogrid{1}, nhigrid{0};
    std::vector<double> tranvec = std::vector<double>(54);
    std::vector<double> imag;

    // The view borrows the vectors' storage, so the list must outlive it and stay unresized.
    ewald::Pair_list_view view() const {
        ewald::Pair_list_view v;
        v.ipairs = ipairs.data();
        v.imagcrds = imag.data();
        v.bckptr = bckptr.data();
        v.tranvec = tranvec.data();
        v.numvdw = numvdw.data();
        v.numhbnd = numhbnd.data();
        v.myindexlo = 1;
        v.myindexhi = 1;
        v.numimg = numimg.data();
        v.nlogrid = nlogrid.data();
        v.nhigrid = nhigrid.data();
        return v;
    }
};

inline List build_list(const Slab& s) {
    List l;
    const int n = s.natom();
    for (int lz = 0; lz <= 1; ++lz)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                // Runs from 1 to 18; i = j = lz = 0 gives 5, the zero translation.
                const int t = 5 + i + 3 * j + 9 * lz;
                for (int c = 0; c < 3; ++c)
                    l.tranvec[3 * (t - 1) + c] =
                        i * s.ucell[c] + j * s.ucell[3 + c] + lz * s.ucell[6 + c];
            }
    l.imag = s.x;
    std::vector<std::vector<std::uint32_t>> entries(n);
    auto within = [&](int a, int b, int t) {
        double r2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = l.tranvec[3 * (t - 1) + c] + s.x[3 * b + c] - s.x[3 * a + c];
            r2 += d * d;
        }
        return r2 < s.cut * s.cut;
    };
    // Translations with lz = -1 are not in the table. Such a contact is found by swapping the
    // atoms and filed under b instead. Stopping at the first hit keeps each pair single.
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int t = 1; t <= 18; ++t) {
                if (within(a, b, t)) {
                    // Unsigned arithmetic is needed: from t = 16 on the shift reaches the top bit.
                    entries[a].push_back((std::uint32_t(t) << 27) | std::uint32_t(b + 1));
                    break;
                }
                if (within(b, a, t)) {
                    entries[b].push_back((std::uint32_t(t) << 27) | std::uint32_t(a + 1));
                    break;
                }
            }
    // Entries are packed in atom order, so a reader finds an atom's run by adding up the counts
    // before it.
    for (int a = 0; a < n; ++a) {
        l.bckptr.push_back(a + 1);
        l.numvdw.push_back(static_cast<std::int32_t>(entries[a].size()));
        l.numhbnd.push_back(0);
        l.ipairs.insert(l.ipairs.end(), entries[a].begin(), entries[a].end());
    }
    l.numimg[0] = n;
    l.nhigrid[0] = n;
    return l;
}

struct Energies {
    double e0 = 0, eang = 0, egauss = 0, espohr = 0;
    double total() const { return e0 + eang + egauss + espohr; }
};

// The terms on `s` with the list `l` built for it; f is resized and zeroed first.
inline Energies evaluate(const Slab& s, const List& l, std::vector<double>& f) {
    music_module::Music_system sys;
    sys.natom = s.natom();
    sys.coordinate = s.x.data();
    sys.charge = s.q.data();
    sys.atom_type = s.type.data();
    sys.ucell = &s.ucell;
    sys.cutoffnb = s.cut;
    sys.filter_cut = s.cut;
    sys.list = l.view();
    // Sized before its pointer is taken, since assign may reallocate.
    f.assign(s.x.size(), 0.0);
    sys.force = f.data();
    Energies e;
    music_module::music_energy(sys, e.e0, e.eang, e.egauss, e.espohr);
    return e;
}

// Rebuilds the list on each call, so it suits coordinates that have just been moved.
inline Energies evaluate(const Slab& s, std::vector<double>& f) {
    return evaluate(s, build_list(s), f);
}

} // namespace kestro::testing
