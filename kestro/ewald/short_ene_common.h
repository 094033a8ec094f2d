// Pieces the direct-space kernels share: the per-call translation table, the home atom's running
// sums and the report of a method a kernel does not implement.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/ewald/short_ene.h"

namespace kestro::ewald {

// The 18 translations of the list minus the home image position: d = image + T_t points from
// the home atom to its partner.
struct Translations {
    double v[54];
    Translations(const double* tranvec, const double* xi) {
        for (int t = 0; t < 18; ++t)
            for (int a = 0; a < 3; ++a)
                v[3 * t + a] = tranvec[3 * t + a] - xi[a];
    }
};

// The home atom's force sum (+F of every pair; the atom gets minus it) and the six distinct
// virial sums xx, xy, xz, yy, yz, zz, kept in locals during a call and written once.
struct Home_sums {
    std::array<double, 3> f{};
    std::array<double, 6> v{};
    void add_to(double* fi, std::array<double, 9>& vir) const {
        fi[0] -= f[0];
        fi[1] -= f[1];
        fi[2] -= f[2];
        vir[0] += v[0];
        vir[4] += v[3];
        vir[8] += v[5];
        vir[1] += v[1];
        vir[3] += v[1];
        vir[2] += v[2];
        vir[6] += v[2];
        vir[5] += v[4];
        vir[7] += v[4];
    }
};

// Where the point-charge kernel finds its partners' charges, types and forces: by atom
// (entry j - 1 of partner atom j) or by image (entry k of the partner's 0-based image k).
struct Partner_data {
    const double* charge = nullptr;
    const std::int32_t* iac = nullptr;
    double* force = nullptr; // force_stride per entry
    bool by_image = false;
    std::int32_t force_stride = 3;
    // By image, optional: x, y, z and charge of each image (4 reals, 32-byte aligned), and the
    // Lennard-Jones coefficients cn1, cn2 by type pair (2 reals at 2 (ntypes (s - 1) + t - 1)).
    const double* xq = nullptr;
    const double* lj = nullptr;
    const std::int64_t* lj_offset = nullptr; // by image: 2 (type - 1), with lj
};

// short_ene with its partners' data where `partners` says, atom i's charge and type at entry
// home of them and its force at home_force.
template <class Policy>
void short_ene_partners(std::int32_t i, const double* xi, const std::uint32_t* sublist,
                        std::int32_t numvdw, std::int32_t numhbnd, const Pair_list_view& list,
                        const Direct_inputs& in, const Partner_data& partners, std::int32_t home,
                        double* home_force, Direct_sums& sums, const Direct_scratch& scratch);

// Writes `text` and the method on unit 6 and ends the run.
[[noreturn]] void bad_eedmeth(std::string_view text, std::int32_t eedmeth);

} // namespace kestro::ewald
