// Test support: a QM region in the QM/MM option record and state, as the bonded-term filters
// read it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"

namespace kestro::testing {

// QM atoms with their atomic numbers; link-pair MM atoms.
inline void set_qm(const std::vector<std::int32_t>& atoms, const std::vector<std::int32_t>& numbers,
                   int qmshake, int lnk_method = 1,
                   const std::vector<std::int32_t>& link_mask = {}) {
    auto& nml = qmmm_module::qmmm_nml;
    nml = {};
    nml.ifqnt = 1;
    nml.qmshake = qmshake;
    nml.lnk_method = lnk_method;
    nml.nquant = static_cast<std::int32_t>(atoms.size());
    nml.iqmatoms = std::vector<std::int32_t>(atoms);
    auto& s = qmmm_module::qmmm_struct;
    s = {};
    s.nquant = nml.nquant;
    auto fill = [](Allocatable<std::int32_t>& a, const std::vector<std::int32_t>& v) {
        a.release();
        ASSERT_TRUE(a.allocate(static_cast<std::int64_t>(v.size())));
        std::copy(v.begin(), v.end(), a.begin());
    };
    fill(s.qm_atom_number_list, atoms);
    fill(s.qm_atomic_number_list, numbers);
    fill(s.link_partner_mask, link_mask);
}

} // namespace kestro::testing
