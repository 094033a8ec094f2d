// Default fills of the interface input record, through the exported entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kestro/api/exports.h"
#include "lib/units.h"

namespace {

using kestro::kestro_api::Kestro_input;

// A nonzero byte pattern shows up a field that a fill skips: an int32 left alone reads 0xABABABAB,
// which is -1414812757, and no default in this file has that value. Zeroed memory would hide a
// skipped field whose default is 0.
constexpr unsigned char garbage = 0xAB;

// The memset runs over sizeof r, so it sets the padding between fields too. That gives expected
// and filled records the same bytes wherever neither side writes.
Kestro_input garbage_record() {
    Kestro_input r;
    std::memset(&r, garbage, sizeof r);
    return r;
}

// The gas-phase column of the record's table, written out independently of the code.
Kestro_input gas_column() {
    // Starting from garbage rather than from a value-initialized record matters for the byte
    // comparison in expect_record: padding here has to match that of the record handed to the
    // fill.
    Kestro_input r = garbage_record();
    r.extdiel = 1.0;
    r.intdiel = 1.0;
    r.rgbmax = 25.0;
    r.saltcon = 0.0;
    r.cut = 1000.0;
    r.dielc = 1.0;
    r.rdt = 0.0;
    r.fswitch = -1.0;
    r.restraint_wt = 0.0;
    r.igb = 6;
    r.alpb = 0;
    r.gbsa = 0;
    r.lj1264 = 0;
    r.plj1264 = 0;
    r.ipb = 0;
    r.inp = 0;
    r.vdwmeth = 0;
    r.ew_type = 0;
    r.ntb = 0;
    r.ifqnt = 0;
    r.jfastw = 0;
    r.ntf = 1;
    r.ntc = 1;
    r.ntr = 0;
    r.ibelly = 0;
    r.mask_from_ref = 0;
    // The texts are fixed 256-character fields filled with blanks, with no terminating zero.
    std::memset(r.restraintmask.data(), ' ', 256);
    std::memset(r.bellymask.data(), ' ', 256);
    std::memset(r.refc.data(), ' ', 256);
    return r;
}

// Built on the gas column, so a changed shared default needs editing only there. The overrides
// turn igb 6 into 0, cut 1000 into 8, and ntb and vdwmeth from 0 into 1.
Kestro_input pme_column() {
    Kestro_input r = gas_column();
    r.igb = 0;
    r.cut = 8.0;
    r.ntb = 1;
    r.vdwmeth = 1;
    return r;
}

// Byte comparison covers every field, the three texts and the padding (which must keep the
// garbage it had before the call); the field list names the first field that differs.
void expect_record(const Kestro_input& got, const Kestro_input& want, const std::string& name) {
    SCOPED_TRACE(name);
// Doubles are compared exactly, without a tolerance, because a default is a plain constant and not
// the result of arithmetic.
#define FIELD(f) EXPECT_EQ(got.f, want.f) << #f
    FIELD(extdiel);
    FIELD(intdiel);
    FIELD(rgbmax);
    FIELD(saltcon);
    FIELD(cut);
    FIELD(dielc);
    FIELD(rdt);
    FIELD(fswitch);
    FIELD(restraint_wt);
    FIELD(igb);
    FIELD(alpb);
    FIELD(gbsa);
    FIELD(lj1264);
    FIELD(plj1264);
    FIELD(ipb);
    FIELD(inp);
    FIELD(vdwmeth);
    FIELD(ew_type);
    FIELD(ntb);
    FIELD(ifqnt);
    FIELD(jfastw);
    FIELD(ntf);
    FIELD(ntc);
    FIELD(ntr);
    FIELD(ibelly);
    FIELD(mask_from_ref);
#undef FIELD
    EXPECT_EQ(got.restraintmask.view(), std::string(256, ' '));
    EXPECT_EQ(got.bellymask.view(), std::string(256, ' '));
    EXPECT_EQ(got.refc.view(), std::string(256, ' '));
    // This also catches a field missing from the list above: if the fill sets it and gas_column
    // does not, want still holds garbage there.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "record bytes (padding included)";
}

// The expected record comes from a function pointer, which is why the table's lambdas must stay
// captureless.
struct Fill_case {
    const char* name;
    std::optional<std::int32_t> gb; // nullopt: null model address
    Kestro_input (*expected)();
    const char* stderr_text;
};

// igb is the value expected in the record, not the model asked for: a request for model 0 expects
// 6 here.
Kestro_input gas_model(std::int32_t igb, bool pb) {
    Kestro_input r = gas_column();
    r.igb = igb;
    r.extdiel = 78.5;
    if (pb)
        r.ipb = r.inp = 1;
    return r;
}

// A null address and a refused model both expect the plain gas column, with igb 6 and extdiel 1.0.
// Models 0 and 6 expect igb 6 as well, but with extdiel 78.5, so the dielectric is what tells them
// apart.
const Fill_case gas_cases[] = {
    {"null model address", std::nullopt, gas_column, ""},
    {"model 0 is vacuum GB with solvent dielectric", 0, [] { return gas_model(6, false); }, ""},
    {"model 1", 1, [] { return gas_model(1, false); }, ""},
    {"model 5", 5, [] { return gas_model(5, false); }, ""},
    {"model 6", 6, [] { return gas_model(6, false); }, ""},
    {"model 8", 8, [] { return gas_model(8, false); }, ""},
    {"model 10 switches PB and nonpolar on", 10, [] { return gas_model(10, true); }, ""},
    {"model 3 is refused", 3, gas_column, " Illegal gb model. Setting to vacuum\n"},
    {"model 4 is refused", 4, gas_column, " Illegal gb model. Setting to vacuum\n"},
    {"negative model is refused", -1, gas_column, " Illegal gb model. Setting to vacuum\n"},
};

TEST(KestroInputDefaults, GasPhaseTable) {
    for (const Fill_case& c : gas_cases) {
        Kestro_input r = garbage_record();
        testing::internal::CaptureStderr();
        if (c.gb) {
            // The entry point takes the model by address, so the value needs a named variable that
            // outlives the call.
            const std::int32_t gb = *c.gb;
            ext_gas_kestro_input_(&r, &gb);
        } else {
            ext_gas_kestro_input_(&r, nullptr);
        }
        // Flush before the capture ends, or a message still held in the unit's buffer would be
        // missing from err.
        kestro::units::flush(0);
        const std::string err = testing::internal::GetCapturedStderr();
        expect_record(r, c.expected(), c.name);
        EXPECT_EQ(err, c.stderr_text) << c.name;
    }
}

TEST(KestroInputDefaults, PeriodicDiffersFromGasOnlyInFourFields) {
    Kestro_input r = garbage_record();
    testing::internal::CaptureStderr();
    ext_pme_kestro_input_(&r);
    kestro::units::flush(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_record(r, pme_column(), "periodic defaults");
}

// The first fill and the edits leave values the gas fill must overwrite, such as cut 12.0 back to
// 1000.0 and ntb 1 back to 0. The short mask must return to 256 blanks.
TEST(KestroInputDefaults, RefillAfterChangesRestoresDefaults) {
    Kestro_input r = garbage_record();
    ext_pme_kestro_input_(&r);
    r.restraintmask = ":1-10@CA";
    r.ntc = 2;
    r.cut = 12.0;
    ext_gas_kestro_input_(&r, nullptr);
    expect_record(r, gas_column(), "gas fill over a changed periodic record");
}

using kestro::qmmm_module::Qmmm_input_options;

// Pointers to members let one loop check many fields by name.
struct Real_default {
    const char* name;
    double Qmmm_input_options::*field;
    double value;
};
struct Int_default {
    const char* name;
    std::int32_t Qmmm_input_options::*field;
    std::int32_t value;
};

// One macro serves both tables because it expands to a bare initializer list. A field put in the
// table of the wrong type does not compile, since pointers to double and int32 members do not
// convert.
#define R(f, v)                                                                                    \
    { #f, &Qmmm_input_options::f, v }
const Real_default qm_real_defaults[] = {
    R(qmcut, 9999.0),       R(lnk_dis, 1.09),
    R(scfconv, 1.0e-8),     R(errconv, 0.1),
    R(dftb_telec, 0.0),     R(dftb_telec_step, 0.0),
    R(fockp_d1, 2.4),       R(fockp_d2, -1.2),
    R(fockp_d3, -0.8),      R(fockp_d4, 0.6),
    R(damp, 1.0),           R(vshift, 0.0),
    R(kappa, -1.0),         R(pseudo_diag_criteria, 0.05),
    R(min_heavy_mass, 4.0), R(r_switch_hi, 9999.0),
    R(r_switch_lo, 9997.0),
};
const Int_default qm_int_defaults[] = {
    R(qmgb, 0),
    R(lnk_atomic_no, 1),
    R(ndiis_matrices, 6),
    R(ndiis_attempts, 0),
    R(lnk_method, 1),
    R(qmcharge, 0),
    R(corecharge, 0),
    R(buffercharge, 0),
    R(spin, 1),
    R(qmqmdx, 1),
    R(verbosity, 0),
    R(printcharges, 0),
    R(printdipole, 0),
    R(print_eigenvalues, 1),
    R(peptide_corr, 0),
    R(itrmax, 1000),
    R(printbondorders, 0),
    R(qmshake, 1),
    R(qmmmrij_incore, 1),
    R(qmqm_erep_incore, 1),
    R(pseudo_diag, 1),
    R(qm_ewald, 1),
    R(qm_pme, 1),
    R(kmaxqx, 8),
    R(kmaxqy, 8),
    R(kmaxqz, 8),
    R(ksqmaxq, 100),
    R(qmmm_int, 1),
    R(adjust_q, 2),
    R(tight_p_conv, 0),
    R(diag_routine, 0),
    R(density_predict, 0),
    R(fock_predict, 0),
    R(vsolv, 0),
    R(dftb_maxiter, 70),
    R(dftb_disper, 0),
    R(dftb_chg, 0),
    R(abfqmmm, 0),
    R(hot_spot, 0),
    R(qmmm_switch, 0),
};
#undef R
// Pins the row counts, so a row lost in an edit stops the build instead of quietly shrinking the
// test.
static_assert(std::size(qm_real_defaults) == 17);
static_assert(std::size(qm_int_defaults) == 40);

TEST(KestroInputDefaults, QmOptionTable) {
    // On the heap because the record is large: its four 8192-character masks alone take 32 KB,
    // besides three atom lists.
    auto r = std::make_unique<Qmmm_input_options>();
    // There is no byte comparison in this test, so a new option is checked only once it has a row
    // or a line of its own.
    std::memset(r.get(), garbage, sizeof *r);
    ext_qm_kestro_input_(r.get());
    for (const Real_default& d : qm_real_defaults)
        EXPECT_EQ((*r).*(d.field), d.value) << d.name;
    for (const Int_default& d : qm_int_defaults)
        EXPECT_EQ((*r).*(d.field), d.value) << d.name;
    for (int i = 0; i < kestro::qmmm_module::max_quantum_atoms; ++i) {
        // ASSERT ends the test at the first bad entry instead of printing a failure for each atom
        // slot.
        ASSERT_EQ(r->iqmatoms[i], 0) << "iqmatoms " << i;
        ASSERT_EQ(r->core_iqmatoms[i], 0) << "core_iqmatoms " << i;
        ASSERT_EQ(r->buffer_iqmatoms[i], 0) << "buffer_iqmatoms " << i;
    }
    const std::string blank8192(8192, ' ');
    EXPECT_EQ(r->qmmask.view(), blank8192);
    EXPECT_EQ(r->coremask.view(), blank8192);
    EXPECT_EQ(r->buffermask.view(), blank8192);
    EXPECT_EQ(r->centermask.view(), blank8192);
    // The 4 letters and 252 blanks make up the full 256 characters, so leftover garbage after the
    // word would fail.
    EXPECT_EQ(r->dftb_3rd_order.view(), "NONE" + std::string(252, ' '));
    EXPECT_EQ(r->dftb_slko_path.view(), std::string(256, ' '));
    EXPECT_EQ(r->qm_theory.view(), std::string(12, ' '));
}

} // namespace
