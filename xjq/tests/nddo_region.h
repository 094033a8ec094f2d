// Test and benchmark support: a QM region of given elements and positions in the QM/MM records,
// with the options of a gas-phase NDDO run, ready for the semi-empirical set-up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro::qmmm_test {

// Frees every QM/MM record and clears the options.
inline void release_region() {
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    qmmm_module::qmmm_nml = {};
    qmmm_module::qmmm_struct = {};
    qmmm_module::qm2_struct = {};
    qmmm_module::qmmm_mpi = {};
}

// The region `elements` at `xyz` (3 per atom, A) under `method` (a qm_theory text); false when
// the text names no method.
inline bool set_region(const std::vector<std::int32_t>& elements, const std::vector<double>& xyz,
                       std::string_view method, std::int32_t charge = 0, std::int32_t spin = 1) {
    release_region();
    auto& nml = qmmm_module::qmmm_nml;
    if (!qmmm_qmtheorymodule::qmtheory_from_text(nml.qmtheory, method))
        return false;
    nml.qmcharge = charge;
    nml.spin = spin;
    nml.ndiis_matrices = 6;
    nml.qmmm_int = 1;
    nml.diag_routine = 1;
    nml.qmqm_analyt = 1;
    nml.qmqm_erep_incore = 1;
    nml.qmmmrij_incore = 1;
    nml.r_switch_lo = 8;
    nml.r_switch_hi = 10;
    auto& r = qmmm_module::qmmm_struct;
    const auto n = static_cast<std::int32_t>(elements.size());
    r.nquant = r.nquant_plus_nlink = n;
    r.qm_type_count = 0;
    r.qm_atomic_number_list.allocate(n);
    r.qm_atom_type_index.allocate(n);
    r.qm_positions.allocate(3 * std::int64_t{n});
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t z = elements[static_cast<std::size_t>(i - 1)];
        r.qm_atomic_number_list(i) = z;
        auto* end = r.qm_type_atomic_numbers.begin() + r.qm_type_count;
        auto* found = std::find(r.qm_type_atomic_numbers.begin(), end, z);
        if (found == end)
            r.qm_type_atomic_numbers[static_cast<std::size_t>(r.qm_type_count++)] = z;
        r.qm_atom_type_index(i) =
            static_cast<std::int32_t>(found - r.qm_type_atomic_numbers.begin()) + 1;
    }
    std::copy(xyz.begin(), xyz.end(), r.qm_positions.begin());
    r.qm_mm_first_call = 1;
    qmmm_module::qmmm_mpi.is_master = 1;
    return true;
}

// Net charge of each QM atom (core charge minus the diagonal population) at the packed density p;
// needs the set-up's orbital ranges.
inline std::vector<double> net_charges(const std::vector<double>& p) {
    const auto& prm = qmmm_module::qm2_params;
    std::vector<double> q;
    for (int i = 1; i <= qmmm_module::qmmm_struct.nquant_plus_nlink; ++i) {
        double pop = 0;
        for (int k = prm.atom_orb_range(2 * i - 1); k <= prm.atom_orb_range(2 * i); ++k)
            pop += p[static_cast<std::size_t>(k * (k + 1) / 2 - 1)];
        q.push_back(prm.atom_core_chg(i) - pop);
    }
    return q;
}

// count waters on a 3 A grid (3 x 3 per layer): elements and positions (A).
inline void water_grid(int count, std::vector<std::int32_t>& z, std::vector<double>& xyz) {
    const double w[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.9266, 0}};
    for (int m = 0; m < count; ++m)
        for (int k = 0; k < 3; ++k) {
            z.push_back(k == 0 ? 8 : 1);
            xyz.insert(xyz.end(), {w[k][0] + 3.0 * (m % 3), w[k][1] + 3.0 * (m / 3 % 3),
                                   w[k][2] + 3.0 * (m / 9)});
        }
}

} // namespace kestro::qmmm_test
