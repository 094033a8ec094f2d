// Test support for the QM/MM option reader: the small hand-built system of the mask tests laid
// out in work arrays at the offsets of memory, and one reader call on either road with unit 6
// captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qmmm_read_and_alloc.h"
#include "xjq/tests/qmmm_work_arrays.h"

namespace kestro::qmmm_test {

struct Road {
    std::int32_t igb = 0;
    double cut = 8.0;
    std::int32_t use_pme = 0;
    std::int32_t ntb = 0;
    std::int32_t external_selection = 0;
    std::vector<std::int32_t> external_mask;
    std::int32_t external_qmcharge = 0;
};

struct Outcome {
    int status = -1; // -1: returned
    std::string out; // unit 6
};

// Frees every QM/MM record.
inline void release_qmmm() {
    qmmm_module::deallocate_qmmm(qmmm_module::qmmm_nml, qmmm_module::qmmm_struct,
                                 qmmm_module::qmmm_vsolv, qmmm_module::qm2_params);
    qmmm_module::qmmm_nml = {};
    qmmm_module::qmmm_struct = {};
}

// Each test starts and ends with no QM/MM record allocated.
class Released_records : public ::testing::Test {
protected:
    void SetUp() override { release_qmmm(); }
    void TearDown() override {
        release_qmmm();
        EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
    }
};

// One reader call. A non-empty `group` is the option-file road (unit 5 holds a title line and
// the group); otherwise the record road with the defaults of the record changed by `change`.
inline Outcome read_options(const std::string& group,
                            const std::function<void(qmmm_module::Qmmm_input_options&)>& change,
                            const Road& road = {}, bool with_elements = true) {
    const Work w = work_arrays(with_elements);
    auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
    qmmm_module::default_qmmm_input_options(*options);
    if (change)
        change(*options);
    std::unique_ptr<testing::Unit_input> mdin;
    if (!group.empty())
        mdin = std::make_unique<testing::Unit_input>(5, "title\n &cntrl\n /\n" + group);
    testing::Unit_capture log(6);
    Outcome r;
    r.status = testing::exit_status_of([&] {
        qmmm_read_and_alloc::read_qmmm_nm_and_alloc(
            road.igb, w.ih, w.ix, w.x, road.cut, road.use_pme, road.ntb, road.external_selection,
            road.external_mask, road.external_qmcharge, group.empty() ? 0 : 1, *options);
    });
    r.out = log.text();
    return r;
}

// The QM/MM option group around `keys`.
inline std::string qmmm_group(const std::string& keys) {
    return " &qmmm\n " + keys + "\n /\n";
}

} // namespace kestro::qmmm_test
