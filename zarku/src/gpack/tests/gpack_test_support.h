// Test support for the grid packer: a small molecule with a made-up contracted basis in the
// packer's flat layout, raw grid points around its atoms, one packing cycle, and reference
// evaluations of the basis written from the function definitions.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "zarku/src/gpack/gpack.h"
#include "zarku/src/modules/gridpoints_atomic.h"

namespace zarku::testing {

struct Packer_input {
    int natom = 0;
    std::vector<double> atom_xyz; // 3 x natom
    int nbasis = 0;
    int maxcontract = 0;
    std::vector<double> radius_sq, exponent, coefficient; // exponent/coefficient mc x nbasis
    std::vector<int> primitive_count, basis_atom, lxyz;
    // Raw points.
    std::vector<double> x, y, z, partition_weight, weight;
    std::vector<int> atom;
    double weight_threshold = 1e-10;
    double xc_cutoff = 1e-7;

    int points() const { return static_cast<int>(x.size()); }
};

struct Packer_output {
    int npt = -1, nbin = -1, nfn = -1, nprim = -1;
    double t_octree = -1, t_lists = -1;
    std::vector<double> x, y, z, partition_weight, weight;
    std::vector<int> atom, bin_basis, bin_primitive, bin_basis_start, basis_primitive_start,
        bin_point_start;
};

// Atoms with shells of one to three primitives: on every atom an s of 3, an s of 1, a p of 2
// (x, y, z) and, on heavy atoms, a d_xy of 1.
inline Packer_input molecule_input(const std::vector<int>& elements,
                                   const std::vector<double>& xyz) {
    Packer_input in;
    in.natom = static_cast<int>(elements.size());
    in.atom_xyz = xyz;
    in.maxcontract = 3;
    struct Function {
        std::vector<double> a, d;
        int l[3];
    };
    for (int at = 1; at <= in.natom; ++at) {
        const double scale = elements[at - 1] == 1 ? 1.0 : 6.0;
        std::vector<Function> fns = {
            {{18.7 * scale, 2.8 * scale, 0.64 * scale}, {0.03, 0.2, 0.5}, {0, 0, 0}},
            {{0.16 * scale}, {1.0}, {0, 0, 0}},
            {{1.1 * scale, 0.27}, {0.4, 0.7}, {1, 0, 0}},
            {{1.1 * scale, 0.27}, {0.4, 0.7}, {0, 1, 0}},
            {{1.1 * scale, 0.27}, {0.4, 0.7}, {0, 0, 1}}};
        if (elements[at - 1] != 1)
            fns.push_back({{0.8}, {1.0}, {1, 1, 0}});
        for (const Function& f : fns) {
            ++in.nbasis;
            in.primitive_count.push_back(static_cast<int>(f.a.size()));
            in.basis_atom.push_back(at);
            in.lxyz.insert(in.lxyz.end(), f.l, f.l + 3);
            double alpha = 1e11;
            for (int k = 0; k < in.maxcontract; ++k) {
                const bool used = k < static_cast<int>(f.a.size());
                in.exponent.push_back(used ? f.a[k] : 0.0);
                in.coefficient.push_back(used ? f.d[k] : 0.0);
                if (used)
                    alpha = std::min(alpha, f.a[k]);
            }
            const double r =
                zarku_gridpoints_module::significance_radius(alpha, f.l[0] + f.l[1] + f.l[2], 1e-6);
            in.radius_sq.push_back(r * r);
        }
    }
    return in;
}

// Raw points around every atom at distances up to 12 bohr, weights spread over 1e-14..1.
inline void add_raw_points(Packer_input& in, int per_atom, unsigned seed = 5) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int a = 1; a <= in.natom; ++a)
        for (int k = 0; k < per_atom; ++k) {
            double d[3] = {normal(gen), normal(gen), normal(gen)};
            const double r = 12.0 * unit(gen) * unit(gen);
            const double s = r / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            in.x.push_back(in.atom_xyz[3 * (a - 1)] + s * d[0]);
            in.y.push_back(in.atom_xyz[3 * (a - 1) + 1] + s * d[1]);
            in.z.push_back(in.atom_xyz[3 * (a - 1) + 2] + s * d[2]);
            in.partition_weight.push_back(unit(gen));
            in.weight.push_back(std::pow(10.0, -14.0 * unit(gen)));
            in.atom.push_back(a);
        }
}

inline const Packer_input water_input() {
    return molecule_input({8, 1, 1}, {0, 0, 0.2214, 0, 1.4309, -0.8856, 0, -1.4309, -0.8856});
}
inline const Packer_input six_atom_input() {
    return molecule_input({6, 8, 1, 1, 7, 1}, {0.0, 0.0, 0.0, 2.3, 0.1, -0.2, -0.9, 1.7, 0.3, -1.1,
                                               -1.6, -0.4, 0.4, 0.2, 2.8, 3.2, 1.6, 0.5});
}

// gpack_initialize_, gpack_pack_pts_ and get_cpu_grid_info_; the record stays until
// gpack_finalize_.
inline Packer_output pack(const Packer_input& in) {
    Packer_output out;
    gpack_initialize_();
    const int npts = in.points();
    gpack_pack_pts_(in.x.data(), in.y.data(), in.z.data(), in.atom.data(),
                    in.partition_weight.data(), in.weight.data(), &npts, &in.natom, &in.nbasis,
                    &in.maxcontract, &in.weight_threshold, &in.xc_cutoff, in.radius_sq.data(),
                    in.primitive_count.data(), in.exponent.data(), in.coefficient.data(),
                    in.basis_atom.data(), in.lxyz.data(), in.atom_xyz.data(), &out.npt, &out.nbin,
                    &out.nfn, &out.nprim, &out.t_octree, &out.t_lists);
    for (auto* v : {&out.x, &out.y, &out.z, &out.partition_weight, &out.weight})
        v->assign(static_cast<std::size_t>(out.npt), -1.0);
    out.atom.assign(static_cast<std::size_t>(out.npt), -1);
    out.bin_basis.assign(static_cast<std::size_t>(out.nfn), -1);
    out.bin_primitive.assign(static_cast<std::size_t>(out.nprim), -1);
    out.bin_basis_start.assign(static_cast<std::size_t>(out.nbin) + 1, -1);
    out.basis_primitive_start.assign(static_cast<std::size_t>(out.nfn) + 1, -1);
    out.bin_point_start.assign(static_cast<std::size_t>(out.nbin) + 1, -1);
    get_cpu_grid_info_(out.x.data(), out.y.data(), out.z.data(), out.partition_weight.data(),
                       out.weight.data(), out.atom.data(), out.bin_basis.data(),
                       out.bin_primitive.data(), out.bin_basis_start.data(),
                       out.basis_primitive_start.data(), out.bin_point_start.data());
    return out;
}

// Squared distance of a point from the atom of function j (0-based), and whether the point lies
// strictly inside the function's radius, where the quadrature sees the function.
struct Function_reach {
    bool inside;
    double r2;
};
inline Function_reach function_at(const Packer_input& in, int j, double x, double y, double z) {
    const double* a = &in.atom_xyz[3 * (in.basis_atom[j] - 1)];
    const double d[3] = {x - a[0], y - a[1], z - a[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return {r2 < in.radius_sq[j], r2};
}

} // namespace zarku::testing
