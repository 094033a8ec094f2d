// Test helper: hand-made Slater-Koster files written from analytic tables (each integral of each
// ordered element pair a different decaying exponential, so a table read from the wrong file or
// row shows), a QM region of given elements, and the release of everything afterwards.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/process_env.h"
#include "xjq/element_orbital_index.h"

namespace kestro::dftb_test {

// On-site line of an element: Ed, Ep, Es, SPE, Ud, Up, Us, fd, fp, fs.
struct Atom_line {
    double v[10];
};

inline Atom_line atom_line(int z) {
    const double es = -0.2 - 0.05 * z, ep = -0.1 - 0.02 * z, ed = 0.05 + 0.01 * z;
    const double us = 0.3 + 0.011 * z, up = us - 0.01, ud = us - 0.02;
    double fs = 2, fp = 0, fd = 0;
    if (z == 1)
        fs = 1;
    else if (z <= 10)
        fp = z - 4;
    else
        fp = 4, fd = 0;
    return {{ed, ep, es, -0.001 * z, ud, up, us, fd, fp, fs}};
}

// Integral k (0-based, in file order dd-sigma .. ss-sigma) of the ordered pair (za, zb) at r.
// The same-shell integrals (dd, pp, ss) are symmetric in the pair, as the physics has them; the
// mixed ones (pd, sd, sp) belong to the ordered pair.
inline double model(int k, bool overlap, int za, int zb, double r) {
    const bool same_shell = k <= 2 || k == 5 || k == 6 || k == 9;
    if (same_shell && za > zb)
        std::swap(za, zb);
    const double alpha = 0.45 + 0.01 * za + 0.02 * zb + 0.015 * k;
    if (overlap)
        return (0.18 + 0.01 * k + 0.002 * za - 0.001 * zb) * std::exp(-alpha * (r - 2.0)) *
               (k % 2 == 0 ? 1.0 : -1.0) * (r > 0 ? 1.0 : 0.0) / (1 + std::exp(-3 * r));
    return (0.05 * (k + 1) + 0.003 * za + 0.007 * zb) * std::exp(-alpha * r) *
           (k % 3 == 0 ? -1.0 : 1.0);
}

inline std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

struct File_shape {
    double h = 0.02;
    int rows = 500;
    int nspl = 3;
    double cut = 4.0;
    std::string marker = "Spline";
};

// Spline of the pair: head a1..a3, intervals [1 + l, 2 + l] up to the cut-off.
inline double spline_value(int za, int zb, int interval, int c) {
    return 0.01 * (c + 1) * (1 + interval) + 0.001 * za - 0.002 * zb;
}

inline std::string slko_text(int za, int zb, const File_shape& f = {}) {
    std::string t = num(f.h) + " " + std::to_string(f.rows) + "\n";
    if (za == zb) {
        const Atom_line a = atom_line(za);
        for (double v : a.v)
            t += num(v) + " ";
        t += "\n";
    }
    for (int row = 1; row <= f.rows; ++row) {
        const double r = (row - 1) * f.h;
        for (int overlap = 0; overlap < 2; ++overlap) {
            for (int k = 0; k < 10; ++k) {
                const double v = model(k, overlap == 1, za, zb, r);
                // The lower integrals of the first row in the repeat form.
                if (row == 1 && k == 0 && overlap == 1) {
                    t += "3*" + num(v) + " ";
                    k += 2;
                    continue;
                }
                t += num(v) + (k == 9 && overlap == 1 ? "\n" : " ");
            }
        }
    }
    t += "text after the tables\n  Spline\n" + f.marker + "   \n";
    t += std::to_string(f.nspl) + " " + num(f.cut) + "\n";
    t += num(0.5 + 0.01 * za) + ", " + num(1.5) + ", " + num(-0.01 * zb) + "\n";
    for (int l = 0; l < f.nspl; ++l) {
        const double start = f.cut - (f.nspl - l) * 0.5;
        t += num(start) + " " + num(start + 0.5);
        for (int c = 0; c < (l + 1 == f.nspl ? 6 : 4); ++c)
            t += " " + num(spline_value(za, zb, l, c));
        t += "\n";
    }
    return t;
}

inline std::string symbol(int z) {
    return std::string(
        trim_right(elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)]));
}

// Writes dir/<A>-<B>.skf for every ordered pair of the elements.
inline void write_set(const std::string& dir, const std::vector<int>& zs,
                      const File_shape& f = {}) {
    std::filesystem::create_directories(dir);
    for (int a : zs)
        for (int b : zs)
            std::ofstream(dir + "/" + symbol(a) + "-" + symbol(b) + ".skf") << slko_text(a, b, f);
}

// A QM region of the given atomic numbers for the DFTB (or DFTB3) method, with the options'
// defaults and an absolute parameter directory.
inline void region(const std::vector<int>& zs, const std::string& dir, bool dftb3 = false) {
    auto& s = qmmm_module::qmmm_struct;
    auto& n = qmmm_module::qmmm_nml;
    const auto count = static_cast<std::int64_t>(zs.size());
    s.nquant = s.nquant_plus_nlink = static_cast<std::int32_t>(count);
    s.qm_atomic_number_list.release();
    s.qm_atomic_number_list.allocate(count);
    for (std::int64_t a = 1; a <= count; ++a)
        s.qm_atomic_number_list(a) = zs[static_cast<std::size_t>(a - 1)];
    s.qm_type_count = 0;
    qmmm_module::qm2_struct.scf_mchg.release();
    qmmm_module::qm2_struct.scf_mchg.allocate(count);
    n.qmtheory = {};
    n.qmtheory.DFTB = 1;
    n.qmtheory.DFTB3 = dftb3 ? 1 : 0;
    n.dftb_maxiter = 70;
    n.dftb_disper = n.dftb_chg = 0;
    n.dftb_telec = n.dftb_telec_step = 0;
    n.qmcharge = 0;
    n.dftb_slko_path = dir;
    n.dftb_3rd_order = "NONE";
}

// The DFTB records sized directly for `types` types and `atoms` atoms (no files read).
inline void size_records(int types, int atoms, bool dftb3) {
    qm2_dftb_module::qm2_dftb_cleanup();
    qmmm_module::qmmm_struct.qm_type_count = types;
    qm2_dftb_module::nndim = atoms;
    qm2_dftb_module::mdim = qm2_dftb_module::maxsiz = 9 * atoms;
    qm2_dftb_module::imatsz = qm2_dftb_module::max_brd_iter = 2;
    qm2_dftb_module::qm2_dftb_allocate(dftb3 ? 1 : 0);
}

inline void release() {
    qm2_dftb_module::qm2_dftb_cleanup();
    qm2_dftb_module::dftb_3rd_order_str.do_3rd_order = 0;
    qmmm_module::qm2_struct.scf_mchg.release();
    qmmm_module::qmmm_struct.qm_atomic_number_list.release();
    qmmm_module::qmmm_struct.qm_type_count = 0;
    process_env::reset();
}

// VELMOHOME as the tests want it (unset when home is empty).
inline void velmohome(const std::string& home) {
    process_env::Sources src;
    src.environment = [home](std::string_view name) -> std::optional<std::string> {
        if (name == "VELMOHOME" && !home.empty())
            return home;
        return std::nullopt;
    };
    process_env::install(std::move(src));
}

} // namespace kestro::dftb_test
