// First option pass of the library road: defaults, record transfer and the derived settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestro/api/api_mdread1.h"
#include "kestro/core/build_info.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sgld_options.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/qmmm/qm_gb.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
using kestro_api::Kestro_input;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;
using run_options::mds;

// The set-up fills the unit cell from the caller's box before the pass.
void caller_box(double a, double b, double c) {
    auto& uc = ewald::unitcell;
    uc.a = a;
    uc.b = b;
    uc.c = c;
    uc.alpha = uc.beta = uc.gamma = 90.0;
}

// Returns a fresh copy of the periodic defaults on each call, so a case can edit its record
// without touching the others.
Kestro_input pme() {
    Kestro_input r;
    kestro_api::pme_kestro_input(r);
    return r;
}

// The argument selects the solvent model: the cases use 1, 2, 5, 7 and 8 for GB, 6 for vacuum and
// 10 for Poisson-Boltzmann.
Kestro_input gas(int gb) {
    Kestro_input r;
    kestro_api::gas_kestro_input(r, gb);
    return r;
}

// Runs the pass with unit 6 captured; returns the error flag and the text written.
std::pair<int, std::string> run_pass(const Kestro_input& in) {
    // Starts at a value that no test expects, so a pass that returns without setting the flag is
    // not taken for success (0) or failure (1).
    std::int32_t ierr = -7;
    testing::internal::CaptureStdout();
    kestro_api::api_mdread1(in, ierr);
    // Without this flush, text still held in unit 6 would miss the capture.
    units::flush(6);
    return {ierr, testing::internal::GetCapturedStdout()};
}

// The record is built by a function, when the case runs and not when the table is initialized.
// `check` takes no arguments because the pass leaves its results in global records, which have to
// be read before the next case runs.
struct Derivation {
    const char* name;
    std::function<Kestro_input()> record;
    std::function<void()> check;
};

// The rows run in this order on the same globals, so each also checks that the pass clears what
// the row before it set. GB 5 leaves gbbeta at 0.8, for example, and GB 8 right after it expects
// the default 0.0.
const Derivation derivations[] = {
    {"periodic record: ntb 1, the record's vdwmeth kept over the Ewald default",
     [] {
         Kestro_input r = pme();
         r.vdwmeth = 0;
         r.ntb = 0; // the periodicity is derived from the model
         r.rdt = 3.0;
         return r;
     },
     [] {
         EXPECT_EQ(boxi.ntb, 1);
         EXPECT_EQ(ewald::ewcntrl.ew_type, 0);
         EXPECT_EQ(ewald::ewcntrl.vdwmeth, 0);
         EXPECT_EQ(ewald::ewcntrl.periodic, 1);
         // Only the LES build takes rdt from the record.
         EXPECT_EQ(mdr.rdt, kestro_build_is_les() == 1 ? 3.0 : 0.0);
         EXPECT_EQ(boxr.cut, 8.0);
         EXPECT_EQ(ewald::unitcell.cutoffnb, 8.0);
         EXPECT_EQ(ewald::unitcell.cutlist, 10.0); // cut-off plus the 2 A skin
         // The three lengths are those given to caller_box before the pass; the pass carries them
         // from the unit cell to the box record.
         EXPECT_EQ(boxr.box[0], 30.0);
         EXPECT_EQ(boxr.box[1], 40.0);
         EXPECT_EQ(boxr.box[2], 50.0);
     }},
    {"periodic record with a force switch: vdwmeth 0",
     [] {
         Kestro_input r = pme();
         r.fswitch = 6.0;
         return r;
     },
     [] {
         EXPECT_EQ(ewald::ewcntrl.vdwmeth, 0);
         EXPECT_EQ(mdr.fswitch, 6.0);
     }},
    {"periodic record, cut marker: 8",
     [] {
         Kestro_input r = pme();
         // The marker means that the caller chose no cut-off. The pass then picks one by model: 8
         // for the periodic record here, 9999 for GB and Poisson-Boltzmann in later cases.
         r.cut = 12344321.0;
         return r;
     },
     [] {
         EXPECT_EQ(boxr.cut, 8.0);
         EXPECT_EQ(ewald::unitcell.cutoffnb, 8.0);
     }},
    {"GB 5: not periodic, GB scaling and neck constants, Ewald switches as transferred",
     [] {
         Kestro_input r = gas(5);
         r.ew_type = 1;
         return r;
     },
     [] {
         EXPECT_EQ(boxi.ntb, 0);
         EXPECT_EQ(mdi.igb, 5);
         EXPECT_EQ(mdr.gbalpha, 1.0);
         EXPECT_EQ(mdr.gbbeta, 0.8);
         EXPECT_EQ(mdr.gbgamma, 4.85);
         EXPECT_EQ(mdr.offset, 0.09);
         EXPECT_EQ(mdr.gbneckscale, 0.361825);
         EXPECT_EQ(mdr.extdiel, 78.5);
         // Without a box the record's ew_type still reaches the Ewald switches unchanged, although
         // no periodic sum is asked for.
         EXPECT_EQ(ewald::ewcntrl.ew_type, 1);
         EXPECT_EQ(ewald::ewcntrl.vdwmeth, 0);
     }},
    {"GB 8: neck offsets, scaling constants at their defaults", [] { return gas(8); },
     [] {
         EXPECT_EQ(mdr.offset, 0.195141);
         EXPECT_EQ(mdr.gbneckscale, 0.826836);
         EXPECT_EQ(mdr.gbalpha, 1.0);
         EXPECT_EQ(mdr.gbbeta, 0.0);
         EXPECT_EQ(mdr.gbgamma, 0.0);
     }},
    {"GB 2 scaling constants", [] { return gas(2); },
     [] {
         EXPECT_EQ(mdr.gbalpha, 0.8);
         EXPECT_EQ(mdr.gbbeta, 0.0);
         EXPECT_EQ(mdr.gbgamma, 2.90912499999);
     }},
    {"GB 7 scaling constants", [] { return gas(7); },
     [] {
         EXPECT_EQ(mdr.gbalpha, 1.09511284);
         EXPECT_EQ(mdr.gbbeta, 1.90792938);
         EXPECT_EQ(mdr.gbgamma, 2.50798245);
         EXPECT_EQ(mdr.offset, 0.09);
     }},
    {"GB 1, cut marker: 9999",
     [] {
         Kestro_input r = gas(1);
         r.cut = 12344321.0;
         return r;
     },
     [] { EXPECT_EQ(boxr.cut, 9999.0); }},
    {"vacuum record keeps its cut-off", [] { return gas(6); },
     [] {
         // The 1000 comes with the gas record itself. It is not the marker, so the pass must not
         // put 9999 in its place.
         EXPECT_EQ(boxr.cut, 1000.0);
         EXPECT_EQ(boxi.ntb, 0);
     }},
    {"ntc 2 switches SHAKE on",
     [] {
         Kestro_input r = pme();
         r.ntc = 2;
         r.ntf = 2;
         return r;
     },
     [] {
         EXPECT_EQ(memory_module::memory.nconp, 1);
         EXPECT_EQ(mdi.ntc, 2);
         EXPECT_EQ(mdi.ntf, 2);
     }},
    {"ntc 1 leaves SHAKE off", [] { return pme(); },
     [] { EXPECT_EQ(memory_module::memory.nconp, 0); }},
    {"QM/MM with GB 1: QM switch and the two QM GB flags",
     [] {
         Kestro_input r = gas(1);
         r.ifqnt = 1;
         // A salt concentration above zero and alpb = 1 should each raise their own flag on the QM
         // side; the next case leaves both out and expects zeros.
         r.saltcon = 0.15;
         r.alpb = 1;
         return r;
     },
     [] {
         EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 1);
         EXPECT_EQ(qmmm_module::qm_gb.salt_on, 1);
         EXPECT_EQ(qmmm_module::qm_gb.alpb_on, 1);
         EXPECT_EQ(mdr.saltcon, 0.15);
     }},
    {"QM/MM with GB 1, no salt, no ALPB",
     [] {
         Kestro_input r = gas(1);
         r.ifqnt = 1;
         return r;
     },
     [] {
         EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 1);
         EXPECT_EQ(qmmm_module::qm_gb.salt_on, 0);
         EXPECT_EQ(qmmm_module::qm_gb.alpb_on, 0);
     }},
    {"record transfer of the remaining fields",
     [] {
         Kestro_input r = pme();
         r.intdiel = 2.0;
         r.rgbmax = 15.0;
         r.dielc = 1.5;
         r.restraint_wt = 5.0;
         r.gbsa = 1;
         r.lj1264 = 1;
         r.plj1264 = 1;
         r.inp = 1;
         r.jfastw = 4;
         r.ntr = 1;
         r.ibelly = 1;
         r.mask_from_ref = 1;
         r.restraintmask = ":1-5@CA";
         r.bellymask = ":6";
         r.refc = "ref.rst7";
         return r;
     },
     [] {
         EXPECT_EQ(mdr.intdiel, 2.0);
         EXPECT_EQ(mdr.rgbmax, 15.0);
         EXPECT_EQ(boxr.dielc, 1.5);
         EXPECT_EQ(mdr.restraint_wt, 5.0);
         EXPECT_EQ(mdi.gbsa, 1);
         EXPECT_EQ(mdi.lj1264, 1);
         EXPECT_EQ(mdi.plj1264, 1);
         EXPECT_EQ(mdi.inp, 1);
         EXPECT_EQ(mdi.jfastw, 4);
         EXPECT_EQ(mdi.ntr, 1);
         EXPECT_EQ(memory_module::memory.ibelly, 1);
         EXPECT_EQ(mdi.mask_from_ref, 1);
         // The masks are fixed fields of 256 characters filled up with blanks: 7 characters and
         // 249 blanks here, 2 and 254 for the belly mask.
         EXPECT_EQ(mds.restraintmask.view(), ":1-5@CA" + std::string(249, ' '));
         EXPECT_EQ(mds.bellymask.view(), ":6" + std::string(254, ' '));
         EXPECT_EQ(file_io_dat::refc.str(), "ref.rst7");
     }},
    {"options the record has no field for", [] { return pme(); },
     [] {
         EXPECT_EQ(file_io_dat::ntwr, 1); // nstlim 1
         EXPECT_EQ(mdi.ntxo, 2);
         EXPECT_EQ(mdi.imin, 0);
         EXPECT_EQ(mdi.ntp, 0);
         EXPECT_EQ(mdi.ig, 71277);
         EXPECT_EQ(mdi.ipol, -10301);
         EXPECT_EQ(mdr.tol, 9.999999747378752e-6);
         EXPECT_EQ(mdr.screen_nnu, 1.4259728);
         EXPECT_EQ(qmmm_module::qmmm_nml.ifqnt, 0);
         EXPECT_EQ(mds.water_names[0].view(), "WAT ");
         EXPECT_EQ(mds.water_names[1].view(), "O   ");
         EXPECT_EQ(mds.water_names[2].view(), "H1  ");
         EXPECT_EQ(mds.water_names[3].view(), "H2  ");
         // The test sets both lengths to 9 before each pass, so a zero shows that the pass itself
         // reset them.
         EXPECT_EQ(restraints::nmrstf.nmr_int_len, 0);
         EXPECT_EQ(restraints::nmrstf.nmr_real_len, 0);
         EXPECT_EQ(sgld::sgmask.trimmed(), ":*");
         EXPECT_EQ(file_io_dat::plumedfile.trimmed(), "plumed.dat");
         EXPECT_EQ(nbips::teips + nbips::tvips + nbips::teaips + nbips::tvaips, 0);
     }},
};

TEST(ApiMdread1, FirstPassDerivations) {
    for (const Derivation& d : derivations) {
        SCOPED_TRACE(d.name);
        // The box has to be in place before the pass, which reads it from the unit cell and not
        // from the record.
        caller_box(30.0, 40.0, 50.0);
        // Values the pass should clear are made nonzero beforehand; otherwise zeros found
        // afterwards would prove nothing.
        restraints::nmrstf.nmr_int_len = restraints::nmrstf.nmr_real_len = 9;
        nbips::teips = nbips::tvaips = 1;
        const auto [ierr, out] = run_pass(d.record());
        EXPECT_EQ(ierr, 0);
        // A pass that succeeds is expected to write nothing on unit 6.
        EXPECT_EQ(out, "");
        d.check();
    }
}

// The record's ntb is the caller's word for the box: an implicit solvent with a box, or a value
// the option file's table refuses, is refused before anything is set.
TEST(ApiMdread1, RecordIntegersGoThroughTheRangeTable) {
    struct Case {
        const char* name;
        std::function<void(Kestro_input&)> change;
        const char* message;
    };
    // Each row spoils one field of an otherwise valid periodic record, so the message can have no
    // other cause. In the first row the record still carries its ntb of 1, which igb = 10 rules
    // out.
    const Case cases[] = {
        {"PB with a box", [](Kestro_input& r) { r.igb = 10; },
         "Error: ntb = 1 must be 0 with igb = 10 and ipb = 0 (implicit solvent has no periodic "
         "box)"},
        {"ntb 3", [](Kestro_input& r) { r.ntb = 3; }, "Error: ntb = 3 must be 0, 1 or 2"},
        {"vdwmeth 3", [](Kestro_input& r) { r.vdwmeth = 3; },
         "Error: &ewald: vdwmeth = 3 must be between 0 and 2"},
        {"ntc 4", [](Kestro_input& r) { r.ntc = 4; }, "Error: ntc = 4 must be 1, 2 or 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kestro_input r = pme();
        c.change(r);
        // run_pass captures standard output by itself, so the error stream is captured around it.
        // The two texts are joined for the search, which makes the check independent of the stream
        // the message goes to.
        testing::internal::CaptureStderr();
        const auto [ierr, out] = run_pass(r);
        units::flush(0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ierr, 1);
        EXPECT_NE((out + err).find(c.message), std::string::npos) << out << err;
    }
}

TEST(ApiMdread1, QmmmWithPoissonBoltzmannFailsBeforeTheMethodSettings) {
    // Two ways to ask for Poisson-Boltzmann: igb = 10 directly, and ipb = 1 on a periodic record.
    // Both must end in the same refusal.
    for (const Kestro_input& in : {gas(10), [] {
                                       Kestro_input r = pme();
                                       r.ipb = 1;
                                       r.ntb = 0; // an implicit solvent has no box
                                       return r;
                                   }()}) {
        Kestro_input r = in;
        r.ifqnt = 1;
        // Marks a setting that a complete pass would overwrite with "WAT "; finding the mark
        // afterwards shows that the pass stopped before that step.
        mds.water_names[0] = "XXX";
        restraints::nmrstf.nmr_int_len = 9;
        const auto [ierr, out] = run_pass(r);
        EXPECT_EQ(ierr, 1);
        EXPECT_EQ(out, " QMMM is not compatible with Poisson Boltzmann (igb=10 or ipb/=0).\n\n");
        // Holds for both records, so the coupling of ipb = 1 to igb = 10 has already happened when
        // the check refuses the run.
        EXPECT_EQ(mdi.igb, 10);
        EXPECT_EQ(boxi.ntb, 0);
        // steps after the check did not run
        EXPECT_EQ(mds.water_names[0].view(), "XXX ");
        EXPECT_EQ(restraints::nmrstf.nmr_int_len, 9);
    }
}

// PB runs go through the Poisson-Boltzmann option set-up after igb and ipb are coupled; the
// library road reads no pb group, so its options are the defaults for dynamics.
TEST(ApiMdread1, PoissonBoltzmannCoupling) {
    struct Case {
        const char* name;
        int igb, ipb;
        int want_igb, want_ipb;
    };
    // The two settings imply one another: ipb = 1 alone raises igb to 10, and igb = 10 alone
    // selects ipb = 2.
    const Case cases[] = {
        {"ipb 1 alone gives igb 10", 0, 1, 10, 1},
        {"igb 10 alone gives ipb 2", 10, 0, 10, 2},
    };
    for (const Case& c : cases) {
        Kestro_input r = pme();
        r.igb = c.igb;
        r.ipb = c.ipb;
        r.ntb = 0; // an implicit solvent has no box
        r.cut = 12344321.0;
        // The guard belongs with the catch below, through which a fatal stop in the option set-up
        // becomes a failed expectation. The call is made here and not through run_pass so that the
        // captured text is still collected after such a stop.
        Mexit_guard guard;
        testing::internal::CaptureStdout();
        std::int32_t ierr = -1;
        bool stopped = false;
        try {
            kestro_api::api_mdread1(r, ierr);
        } catch (const Fatal_exit&) {
            stopped = true;
        }
        units::flush(6);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(stopped) << c.name;
        EXPECT_EQ(ierr, 0) << c.name;
        // The message comes from the Poisson-Boltzmann option set-up itself, so finding it proves
        // that the pass went through there.
        EXPECT_NE(log.find(" PB Info in pb_read(): bcopt has been reset to 7 for frcopt= 2 - 4"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(poisson_boltzmann::eneopt, 2) << c.name;
        EXPECT_EQ(poisson_boltzmann::savh[1], 0.25) << c.name;
        EXPECT_EQ(mdi.igb, c.want_igb) << c.name;
        EXPECT_EQ(mdi.ipb, c.want_ipb) << c.name;
        EXPECT_EQ(boxi.ntb, 0) << c.name;
        EXPECT_EQ(boxr.cut, 9999.0) << c.name;
    }
}

// Bytes of the records the pass names, for comparing the state after two pass sequences.
struct Snapshot {
    std::vector<std::pair<std::string, std::vector<unsigned char>>> parts;
    // Copies the object's raw bytes, padding included. This suits plain records that hold their
    // data inside themselves; for a type that owns memory elsewhere, it would compare pointers and
    // not contents.
    template <class T> void add(const char* name, const T& v) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        parts.emplace_back(name, std::vector<unsigned char>(p, p + sizeof v));
    }
};

// The parts are added in the same order on each call, so two snapshots can be compared index by
// index. A new global that the pass writes has to be added here to be covered.
Snapshot snapshot() {
    Snapshot s;
    s.add("mdi", mdi);
    s.add("mdr", mdr);
    s.add("mds", mds);
    s.add("boxi", boxi);
    s.add("boxr", boxr);
    s.add("memory", memory_module::memory);
    s.add("nmr1", restraints::nmr1);
    s.add("methylr", restraints::methylr);
    s.add("nmrstf", restraints::nmrstf);
    s.add("tmd_int", restraints::tmd_int);
    s.add("tmd_real", restraints::tmd_real);
    s.add("sgldr", sgld::sgldr);
    s.add("sgmask", sgld::sgmask);
    s.add("refc", file_io_dat::refc);
    s.add("ntwr", file_io_dat::ntwr);
    s.add("ewcntrl", ewald::ewcntrl);
    s.add("unitcell", ewald::unitcell);
    s.add("qm switch", qmmm_module::qmmm_nml.ifqnt);
    s.add("qm gb salt", qmmm_module::qm_gb.salt_on);
    s.add("qm gb alpb", qmmm_module::qm_gb.alpb_on);
    return s;
}

TEST(ApiMdread1, SecondPassLeavesNoTraceOfTheFirst) {
    // Chosen to differ from the periodic record in as many ways as possible: another model, QM/MM,
    // SHAKE, restraints, belly, masks, file name and cut-off. Whatever the last pass fails to set
    // again shows up as a difference.
    Kestro_input other = gas(8);
    other.ifqnt = 1;
    other.saltcon = 0.2;
    other.alpb = 1;
    other.ntc = 2;
    other.ntr = 1;
    other.ibelly = 1;
    other.restraintmask = "@CA";
    other.bellymask = ":1";
    other.refc = "other.rst7";
    other.fswitch = 5.0;
    other.cut = 15.0;
    other.vdwmeth = 2;
    other.ew_type = 1;

    caller_box(30.0, 40.0, 50.0);
    ASSERT_EQ(run_pass(pme()).first, 0);
    const Snapshot fresh = snapshot();
    ASSERT_EQ(run_pass(other).first, 0);
    // The caller's box is given again, so both snapshots follow from the same input and differ
    // only if the pass in between left something behind.
    caller_box(30.0, 40.0, 50.0);
    ASSERT_EQ(run_pass(pme()).first, 0);
    const Snapshot again = snapshot();
    // The loop below indexes both lists with one counter, so unequal lengths must end the test
    // first.
    ASSERT_EQ(fresh.parts.size(), again.parts.size());
    for (std::size_t i = 0; i < fresh.parts.size(); ++i)
        EXPECT_EQ(fresh.parts[i].second, again.parts[i].second) << fresh.parts[i].first;
}

} // namespace
