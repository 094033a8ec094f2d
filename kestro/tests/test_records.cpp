// The records of the run options and of the neighbouring subsystems start zero with blank texts,
// whatever was compiled; a layout mistake would show up in the static checks of their headers.
#include <gtest/gtest.h>

#include <string>

#include "kestro/core/run_options.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/nbips.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/core/md_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/linear_response.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/tmd_records.h"
#include "kestro/core/lesr.h"
#include "kestro/core/pb_partition.h"

namespace {

// Reads the globals as they stand, with no set-up, so it holds only while nothing in the same
// process has written to them before. The same goes for the test of the numbers.
TEST(Records, TextsStartBlank) {
    namespace ro = kestro::run_options;
    for (const auto* mask :
         {&ro::mds.restraintmask, &ro::mds.bellymask, &ro::mds.tgtfitmask, &ro::mds.tgtrmsmask,
          &ro::mds.noshakemask, &ro::mds.crgmask, &ro::mds.iwrap_mask, &kestro::sgld::sgmask})
        EXPECT_EQ(mask->view(), std::string(256, ' '));
    // Blank means the full width filled with spaces, four here and 256 for the masks, not an empty
    // text.
    for (const auto& w : ro::mds.water_names)
        EXPECT_EQ(w.view(), "    ");
}

// Samples members of each record instead of walking through all of them.
TEST(Records, NumbersStartZero) {
    namespace ro = kestro::run_options;
    EXPECT_EQ(ro::mdi.ig, 0);
    EXPECT_EQ(ro::mdi.iextpot, 0);
    EXPECT_EQ(ro::mdr.solve, 0.0);
    // An element far into the array shows that more than its start is zero; les_fac is sampled at
    // its 250000th entry for the same reason.
    EXPECT_EQ(ro::boxr.nmr_box_d[199], 0.0);
    EXPECT_EQ(ro::boxi.nmr_box_count, 0);
    EXPECT_EQ(kestro::ewald::ewcntrl.fix_quad, 0);
    EXPECT_EQ(kestro::ewald::unitcell.filter_cut, 0.0);
    EXPECT_EQ(kestro::restraints::nmr1.jar, 0);
    EXPECT_EQ(kestro::restraints::nmrstf.nmr_int_off, 0);
    EXPECT_EQ(kestro::restraints::tmd_int.itgtmd, 0);
    EXPECT_EQ(kestro::sgld::sgldr.spare2, 0.0);
    EXPECT_EQ(kestro::les::lesr.les_fac[249999], 0.0);
    EXPECT_EQ(kestro::les::lesr.temp0les, 0.0);
    EXPECT_EQ(kestro::nbips::ips, 0);
    EXPECT_EQ(kestro::poisson_boltzmann::outwat, 0);
    EXPECT_EQ(kestro::linear_response::ilrt, 0);
    EXPECT_FALSE(kestro::emap::temap);
}

} // namespace
