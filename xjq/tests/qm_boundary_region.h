// Test support: a hand-built QM region of a few atoms (QM atoms, their elements, the options
// the boundary code reads) and its link bonds from a bond list.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm_link_atoms.h"

namespace kestro::qmmm_test {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

inline void release_region_records() {
    qmmm_module::deallocate_qmmm(qmmm_nml, qmmm_struct, qmmm_module::qmmm_vsolv,
                                 qmmm_module::qm2_params);
    qmmm_nml = {};
    qmmm_struct = {};
}

// A region of natom atoms with the given QM atoms (ascending) and their atomic numbers.
inline void region(std::int32_t natom, const std::vector<std::int32_t>& qm,
                   const std::vector<std::int32_t>& z) {
    release_region_records();
    qmmm_nml.lnk_dis = 1.09;
    qmmm_nml.lnk_atomic_no = 1;
    qmmm_nml.qmmm_int = 1;
    qmmm_nml.chg_lambda = 1.0;
    auto& s = qmmm_struct;
    s.natom = natom;
    s.nquant = s.nquant_plus_nlink = static_cast<std::int32_t>(qm.size());
    qmmm_struct_module::new_qmmm_struct_type(s, 1, 0);
    for (std::size_t i = 0; i < qm.size(); ++i) {
        s.qm_atom_number_list(static_cast<std::int64_t>(i) + 1) = qm[i];
        s.qm_atomic_number_list(static_cast<std::int64_t>(i) + 1) = z[i];
        s.qm_atom_mask(qm[i]) = 1;
    }
}

// Bonds as coordinate offsets.
inline void link(const std::vector<std::pair<int, int>>& bonds) {
    std::vector<std::int32_t> a, b;
    for (auto [i, j] : bonds) {
        a.push_back(3 * (i - 1));
        b.push_back(3 * (j - 1));
    }
    qmmm_module::identify_link_atoms(static_cast<std::int32_t>(a.size()), a, b);
}

class Region_test : public ::testing::Test {
protected:
    void TearDown() override { release_region_records(); }
};

} // namespace kestro::qmmm_test
