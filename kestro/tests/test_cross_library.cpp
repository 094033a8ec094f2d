// The MD and QM engines loaded into one process share one run-time home: a fatal exit raised in
// either engine is caught by the one guard armed outside them, and both write one unit 6.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_records.h"
#include "lib/mexit.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"
#include "zarku/src/subs/energy.h"

namespace {

using Cross_library = kestro::testing::Temp_dir_test;

TEST_F(Cross_library, OneGuardAndOneRunLogForBothEngines) {
    namespace u = kestro::units;
    kestro::kestro_api::Kestro_input input{};
    ext_pme_kestro_input_(&input);
    const std::string data = KESTRO_TEST_DATA;
    std::vector<double> crd(3 * 2218);
    double box[6] = {};
    std::int32_t ierr = 0;
    ext_read_inpcrd_file_((data + "/ala2_water/system.crd").c_str(), crd.data(), box, &ierr);
    ASSERT_EQ(ierr, 0);

    const std::string log = path("unit6.log");
    const auto bind_log = [&] {
        ASSERT_TRUE(u::open(6, log, u::Status::unknown, u::Form::formatted, u::Position::append));
    };
    {
        kestro::Mexit_guard guard;

        // The MD engine's set-up arms and releases a guard of its own inside libkestro.
        ext_kestro_setup_("no_such_topology.top", crd.data(), box, &input, nullptr, &ierr);
        EXPECT_EQ(ierr, 1);
        EXPECT_TRUE(kestro::Mexit_guard::armed());
        ext_kestro_setup_((data + "/ala2_water/system.top").c_str(), crd.data(), box, &input,
                          nullptr, &ierr);
        ASSERT_EQ(ierr, 0);

        bind_log();
        u::write_line(6, "host line");
        // A box too small for the cut-off stops the force call inside libkestro.
        const double side = 10.0, right = 90.0;
        ext_set_box_(&side, &side, &side, &right, &right, &right);
        int kestro_status = 0;
        try {
            kestro::state::Potential_energy_rec energy{};
            std::vector<double> forces(crd.size());
            ext_energy_forces_(&energy, forces.data());
        } catch (const kestro::Fatal_exit& e) {
            kestro_status = e.status;
        }
        EXPECT_EQ(kestro_status, 1);
        ext_kestro_cleanup_();

        // The QM engine, asked for an energy with no job set up, stops inside libzarku. The fatal
        // exit closed unit 6; bound again, it appends.
        bind_log();
        int zarku_status = 0;
        try {
            int zarku_ierr = 0;
            zarku::getenergy(false, zarku_ierr);
        } catch (const kestro::Fatal_exit& e) {
            zarku_status = e.status;
        }
        EXPECT_EQ(zarku_status, 1);
        EXPECT_TRUE(kestro::Mexit_guard::armed());
    }
    EXPECT_FALSE(kestro::Mexit_guard::armed());
    u::close(6);

    const std::string text = kestro::testing::slurp(log);
    const auto host = text.find("host line");
    const auto md = text.find("Pair list: the cell is too small for the list cut-off");
    const auto qm = text.find("Unit 2021 is not open");
    ASSERT_NE(host, std::string::npos) << text;
    ASSERT_NE(md, std::string::npos) << text;
    ASSERT_NE(qm, std::string::npos) << text;
    EXPECT_LT(host, md);
    EXPECT_LT(md, qm);
}

} // namespace
