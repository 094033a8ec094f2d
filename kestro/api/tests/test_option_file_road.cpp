// The option-file road and the library road set up one system alike: the same run-option
// records, belly flags and filtered lists, constraint lengths and GB and surface arrays.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/input/tests/file_road.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

std::string mdin(const std::string& options) {
    return "both roads\n &cntrl\n " + options + ",\n /\n";
}

// What both roads leave for the force code: the option records, the belly flags and filtered
// lists, the constraint lengths and the per-atom GB and surface arrays.
struct Set_up {
    run_options::Mdi_rec mdi;
    run_options::Mdr_rec mdr;
    run_options::Boxr_rec boxr;
    run_options::Boxi_rec boxi;
    kestro::testing::Lists lists;
    std::vector<double> conp, gb;
};

Set_up snapshot() {
    Set_up s{run_options::mdi,
             run_options::mdr,
             run_options::boxr,
             run_options::boxi,
             kestro::testing::bonded_lists(),
             {},
             {}};
    const auto& m = mm::memory;
    for (int b = 1; b <= m.nbonh + m.nbona; ++b)
        s.conp.push_back(mm::conp(b));
    for (const mm::Real_view* v : {&mm::screen, &mm::radii, &mm::gb_vdw_radii, &mm::gb_p1,
                                   &mm::gb_p2, &mm::gb_p3, &mm::gb_p4})
        for (int i = 1; i <= m.natom; ++i)
            s.gb.push_back((*v)(i));
    for (std::int32_t off : {m.gb_alpha_off, m.gb_beta_off, m.gb_gamma_off})
        for (int i = 0; i < m.natom; ++i)
            s.gb.push_back(mm::x(std::int64_t{off} + i));
    for (int i = 1; i <= m.natom; ++i)
        s.gb.push_back(mm::num_bonds(i));
    return s;
}

template <class T>
bool same_bytes(const T& a, const T& b, std::initializer_list<std::size_t> skip = {}) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t k = 0; k < sizeof(T); k += 4) {
        bool skipped = false;
        for (std::size_t s : skip)
            skipped = skipped || s == k;
        if (!skipped && std::memcmp(pa + k, pb + k, 4) != 0) {
            ADD_FAILURE() << "records differ at byte " << k;
            return false;
        }
    }
    return true;
}

class EndToEnd : public kestro::testing::File_road {};

TEST_F(EndToEnd, BothRoadsSetUpTheSameSystem) {
    // GB with the LCPO surface, SHAKE on hydrogen bonds and a belly of the first two residues.
    const std::string options = "igb=5, extdiel=78.5, saltcon=0.2, cut=1000.0, ntb=0, gbsa=1, "
                                "ntc=2, ntf=2, ibelly=1, bellymask=':1-2', inp=0";
    const auto r = run(mdin(options));
    ASSERT_EQ(r.status, -1) << r.log;
    const Set_up file_road = snapshot();
    kestro::testing::release_topology();

    auto in = kestro::testing::gas_input();
    in.igb = 5;
    in.extdiel = 78.5;
    in.saltcon = 0.2;
    in.gbsa = 1;
    in.ntc = 2;
    in.ntf = 2;
    in.ibelly = 1;
    in.bellymask = ":1-2";
    const auto s = kestro::testing::setup_captured(
        kestro::testing::name_field(kestro::testing::topology_of("ala2_gas")),
        kestro::testing::restart_coordinates("ala2_gas"), in);
    ASSERT_EQ(s.ierr, 0) << s.out << s.err;
    const Set_up library = snapshot();
    ext_kestro_cleanup_();

    // The option-file road clears the relaxation intervals of constant pH and redox outside their
    // mode 2 when it reports them; the library road keeps its defaults.
    using run_options::Mdi_rec;
    EXPECT_TRUE(same_bytes(file_road.mdi, library.mdi,
                           {offsetof(Mdi_rec, ntrelax), offsetof(Mdi_rec, ntrelaxe)}));
    EXPECT_EQ(file_road.mdi.ntrelax, 0);
    EXPECT_TRUE(same_bytes(file_road.mdr, library.mdr));
    EXPECT_TRUE(same_bytes(file_road.boxr, library.boxr));
    // The packing words of the box record belong to the library set-up.
    using run_options::Boxi_rec;
    EXPECT_TRUE(same_bytes(file_road.boxi, library.boxi,
                           {offsetof(Boxi_rec, setup_int1), offsetof(Boxi_rec, setup_int2)}));
    EXPECT_EQ(file_road.lists, library.lists);
    EXPECT_EQ(file_road.conp, library.conp);
    EXPECT_EQ(file_road.gb, library.gb);
    EXPECT_EQ(file_road.mdi.ntc, 2);
}

} // namespace
