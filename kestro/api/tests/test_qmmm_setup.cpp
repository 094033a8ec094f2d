// QM/MM through the library set-up: the caller's option record read under the set-up guard, and
// the elements of a topology without atomic numbers guessed for the implicit-solvent terms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/memory.h"
#include "kestro/qmmm/qmmm_module.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::gas_input;
using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;
using Record = qmmm_module::Qmmm_input_options;

struct Qm_setup {
    std::int32_t ierr = -1;
    std::string out;
};

Qm_setup setup_with_qmmm(const std::function<void(Record&)>& change) {
    const std::vector<double> x = restart_coordinates("ala2_gas");
    kestro_api::Kestro_input in = gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<Record>();
    ext_qm_kestro_input_(options.get());
    change(*options);
    Qm_setup r;
    ::testing::internal::CaptureStdout();
    ext_kestro_setup_(name_field(topology_of("ala2_gas")).c_str(), x.data(),
                      std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in, options.get(),
                      &r.ierr);
    units::flush_all();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

class Qmmm_setup : public Api_test {};

TEST_F(Qmmm_setup, EveryStopReturnsFlagOneAndFreesTheQmmmState) {
    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        std::string first_line; // the output starts with it
    };
    const Case cases[] = {
        {"options read, later steps missing", [](Record& o) { o.qmmask = ":2"; },
         " kestro_setup: not implemented yet: QM/MM link atoms and the QM/MM steps after the "
         "option reader\n"},
        {"a range check",
         [](Record& o) {
             o.qmmask = ":2";
             o.ksqmaxq = 513;
         },
         "\n PARAMETER RANGE CHECKING: \n parameter QMMM: (QM Ewald ksqmaxq)  has value      "
         "513\n"},
        {"an engine this build lacks",
         [](Record& o) {
             o.qmmask = ":2";
             o.qm_theory = "XTB";
         },
         " KESTRO BOMB in subroutine read_qmmm_namelist\n"
         " Code was compiled without XTB support. Please change qm_theory\n"},
        {"an empty selection", [](Record& o) { o.qmmask = "@ZZ"; },
         " QM ATOM VALIDATION: nquant has a value of        0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Qm_setup r = setup_with_qmmm(c.change);
        EXPECT_EQ(r.ierr, 1);
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
        EXPECT_EQ(qmmm_module::allocated_qmmm_arrays(), 0);
        EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
        std::int32_t flag = -1;
        ext_is_setup_(&flag);
        EXPECT_EQ(flag, 0);
        const auto good = testing::setup_captured(name_field(topology_of("ala2_gas")),
                                                  restart_coordinates("ala2_gas"), gas_input());
        EXPECT_EQ(good.ierr, 0) << good.out << good.err;
        ext_kestro_cleanup_();
    }
}

// Without the ATOMIC_NUMBER section every element is guessed from the atom's name and mass, and
// the GB screening, neck constants and surface rows come out the same.
TEST_F(Qmmm_setup, ElementsGuessedWithoutAtomicNumbersGiveTheSameGbSaParameters) {
    testing::Topology_text text(topology_of("ala2_gas"));
    ASSERT_TRUE(text.find("ATOMIC_NUMBER"));
    text.drop("ATOMIC_NUMBER");
    const std::string stripped = text.write("ala2_no_atomic_numbers");
    const std::vector<double> x = restart_coordinates("ala2_gas");
    for (const std::int32_t igb : {7, 8}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        std::vector<std::vector<double>> work;
        for (const std::string& path : {topology_of("ala2_gas"), stripped}) {
            kestro_api::Kestro_input in = gas_input(&igb);
            in.gbsa = 1;
            const auto r = testing::setup_captured(name_field(path), x, in);
            ASSERT_EQ(r.ierr, 0) << r.out << r.err;
            const auto& w = memory_module::x;
            work.emplace_back(w.data(), w.data() + w.size());
            ext_kestro_cleanup_();
        }
        ASSERT_EQ(work[0].size(), work[1].size());
        EXPECT_TRUE(work[0] == work[1]);
    }
    std::remove(stripped.c_str());
}

} // namespace
} // namespace kestro
