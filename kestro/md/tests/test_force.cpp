/*
 * Runs the molecular force routine on a small dipeptide and checks its energies, forces and stop
 * messages. Force_driver loads the topology and fills the generalized Born inputs, run makes one
 * call through kestro::force_routine, and fd_error compares the returned forces with central
 * differences of the total energy. Expected values come from separate sums over the same parameter
 * tables or from closed formulas. Options live in global records that outlast a test, so load and
 * TearDown put them back. The two Accelerated_md tests at the end work without the fixture.
 */
#include "kestro/md/force.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/core/sebomd_module.h"
#include "kestro/core/tmd_records.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/methods/method_switches.h"
#include "kestro/output/debug_options.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/restraints/cns_xref.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/sampling/accelerated_md.h"
#include "kestro/terms/bonded.h"
#include "kestro/terms/gb_setup.h"
#include "kestro/terms/term_links.h"
#include "kestro/terms/tests/test_gb_system.h"
#include "lib/ffmt.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace mm = kestro::memory_module;
using kestro::run_options::mdi;
using kestro::run_options::mdr;
using kestro::state::Potential_energy_rec;
using kestro::state::State_rec;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

const std::string data_dir = KESTRO_TEST_DATA;

// The records a test may switch, at the values of a plain gas-phase run.
void reset_switches() {
    // The assignments below leave mdi, mdr and boxi alone. A test that changes those in mid-run
    // has to set them back itself, as MethodsNotBuiltStopTheRun does.
    kestro::load_debug();
    kestro::restraints::nmr1 = {};
    kestro::restraints::tmd_int = {};
    kestro::restraints::align = {};
    kestro::restraints::wremar = {};
    kestro::ewald::ew_comm3 = {};
    kestro::sebomd_module::sebomd_obj = {};
    kestro::qmmm_module::qmmm_nml.ifqnt = 0;
    kestro::qmmm_module::qmmm_nml.vsolv = 0;
    kestro::amoeba_mdin::iamoeba = 0;
    kestro::amoeba_mdin::am_nbead = 1;
    kestro::amd_mod::iamd = kestro::amd_mod::iamdlag = kestro::amd_mod::w_amd = 0;
    kestro::scaledmd_mod::scaledmd = 0;
    // Energy and forces are multiplied by this factor, so 1.0 is the neutral value where 0 would
    // wipe them out.
    kestro::scaledmd_mod::scaledmd_lambda = 1.0;
    kestro::cns_xref::is_xref_on = false;
    kestro::charmm_mod::charmm_active = 0;
    kestro::terms::links = {};
    kestro::file_io_dat::iredir = {};
}

// The gas-phase dipeptide read through the topology reader, with the generalized Born tables of
// model igb filled as the second option pass would.
class Force_driver : public ::testing::Test {
protected:
    void TearDown() override {
        // The check lets TearDown run when load stopped before the allocation, and lets it run
        // twice, as happens after the loop in GeneralizedBornModels.
        if (kestro::genborn::gb_arrays.allocated)
            kestro::genborn::deallocate_gb();
        kestro::testing::release_topology();
        reset_switches();
        // Restores the real routine even when a test that swapped the pointer ended early on a
        // failed assertion.
        kestro::force_routine = &kestro::force;
    }

    // Steps depend on their order: defaults, then the caller's before hook, then the topology,
    // then the Born tables sized by natom. The hook therefore can override any default and is seen
    // by the topology reader. A failed ASSERT returns from load alone; the calling test carries
    // on.
    void load(int igb, const std::function<void()>& before = {}) {
        kestro::testing::reset_topology_state();
        reset_switches();
        mdi.igb = igb;
        mdi.ntf = 1;
        mdi.nrespa = mdi.nrespai = mdi.respa_step = 1;
        mdr.intdiel = 1.0;
        mdr.extdiel = 78.5;
        mdr.arad = 15.0;
        mdr.rgbmax = 25.0;
        mdr.gbneckscale = igb == 8 ? 0.826836 : 0.361825;
        mdr.offset = igb == 8 ? 0.195141 : 0.09;
        mdr.surften = 0.005;
        mdr.cut_inner = 64.0;
        // A cutoff this far beyond the size of the molecule drops no pair, which the comparison
        // with vacuum_nonbonded needs, since that sum has no cutoff.
        kestro::run_options::boxr.cut = 9999.0 * 9999.0;
        if (before)
            before();
        // Takes what is written to unit 6 until load returns.
        Unit_capture log(6);
        ASSERT_EQ(kestro::testing::load_topology(data_dir + "/ala2_gas/system.top"), 0);
        natom = mm::memory.natom;
        int ier = 0;
        kestro::genborn::allocate_gb(natom, ier);
        if (igb == 7 || igb == 8)
            kestro::genborn::igb7_init(natom, mm::radii.data());
        double smax = 0;
        for (int i = 1; i <= natom; ++i) {
            // Turns the screening factor into a screened radius in place: a factor of 0.8 with
            // radius 1.5 and offset 0.09 becomes 0.8 * 1.41 = 1.128. This may happen just once per
            // topology read, as a second pass would multiply again.
            mm::screen(i) *= mm::radii(i) - mdr.offset;
            smax = std::max(smax, mm::screen(i));
        }
        // Has to be the maximum of the scaled values above, not of the raw factors.
        mdr.screen_radius_max = smax;
        // Row igb holds the alpha, beta and gamma of that model, and an empty row means zeros. The
        // last row is 8, so a higher igb would index past the table.
        const double abc[9][3] = {{},
                                  {},
                                  {0.8, 0.0, 2.909125},
                                  {},
                                  {},
                                  {1.0, 0.8, 4.85},
                                  {},
                                  {1.09511284, 1.90792938, 2.50798245},
                                  {0.788440, 0.798699, 0.437334}};
        const std::int32_t offs[3] = {mm::memory.gb_alpha_off, mm::memory.gb_beta_off,
                                      mm::memory.gb_gamma_off};
        // The offsets are 1-based positions in the shared real array x, hence the - 1 for the
        // 0-based pointer. Each atom receives the same three values of its model.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < natom; ++i)
                mm::x.data()[offs[k] - 1 + i] = abc[igb][k];
        x = gb_test::coordinates(data_dir + "/ala2_gas/system.crd", natom);
        ASSERT_EQ(static_cast<int>(x.size()), 3 * natom);
        reff.assign(natom, 0.0);
        onereff.assign(natom, 0.0);
    }

    // One force call at positions p; forces into f, the record into ener.
    const Potential_energy_rec& run(const std::vector<double>& p) {
        // The routine gets the copy pos, so x stays the reference point for fd_error. The returned
        // reference points into ener, which the next run overwrites; a test that compares two runs
        // must copy the record first.
        pos = p;
        // The filler also shows up forces that are added to old contents instead of starting from
        // zero: they would be off by 5.
        f.assign(3 * natom + 1, -5.0); // one word past the forces must stay untouched
        // Both flags are passed by reference, so they are made anew and each call starts with them
        // true, whatever the previous call left in them.
        bool qsetup = true, update = true;
        kestro::force_routine(mm::x.data(), mm::ix.data(), mm::ih.data(), pairs.data(), pos.data(),
                              f.data(), ener, ener.virial(), mm::screen.data(), mm::radii.data(),
                              reff.data(), onereff.data(), qsetup, update, 1);
        return ener.pot;
    }
    const Potential_energy_rec& run() { return run(x); }

    // Largest |f + dE/dx| over the given coordinates (all by default), relative to the largest
    // force (at least 1).
    double fd_error(std::vector<int> coords = {}) {
        // An empty list stands for all coordinates, which for 22 atoms costs 2 * 66 + 2 = 134
        // force calls.
        if (coords.empty())
            for (int c = 0; c < 3 * natom; ++c)
                coords.push_back(c);
        run();
        // Must be a copy, because each displaced run below overwrites f.
        const std::vector<double> f0(f.begin(), f.begin() + 3 * natom);
        // Starting at 1.0 keeps the relative error from blowing up when the forces are close to
        // zero.
        double scale = 1.0, worst = 0.0;
        for (double v : f0)
            scale = std::max(scale, std::abs(v));
        const double h = 1e-5;
        for (int c : coords) {
            std::vector<double> p = x;
            p[c] = x[c] + h;
            const double ep = run(p).tot;
            p[c] = x[c] - h;
            const double em = run(p).tot;
            // The force is minus the gradient, so the two parts should cancel: with f0 = -3 and ep
            // - em = 6e-5, the quotient is 6e-5 / 2e-5 = 3 and the sum is 0.
            worst = std::max(worst, std::abs(f0[c] + (ep - em) / (2 * h)));
        }
        // Brings f, ener and the module results back to the undisplaced point, so callers can go
        // on reading them.
        run();
        return worst / scale;
    }

    int natom = 0;
    std::vector<double> x, pos, f, reff, onereff;
    std::vector<std::int32_t> pairs = std::vector<std::int32_t>(8, 0);
    State_rec ener;
};

double distance(const std::vector<double>& x, int a, int b) { // 1-based atoms
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = x[3 * (a - 1) + k] - x[3 * (b - 1) + k];
        s += d * d;
    }
    return std::sqrt(s);
}

// Vacuum Coulomb and Lennard-Jones energies over every pair that is not excluded.
void vacuum_nonbonded(const std::vector<double>& x, double& elec, double& vdw) {
    // The exclusion list is flat: atom i owns the next number_excluded_atoms(i) entries, so k runs
    // on across atoms and must advance for each entry, used or not. With counts 3 and 1, atom 1
    // owns entries 1 to 3 and atom 2 entry 4. An entry of 0 names no atom and is skipped.
    const int n = mm::memory.natom;
    std::vector<std::vector<bool>> excluded(n + 1, std::vector<bool>(n + 1, false));
    int k = 1;
    for (int i = 1; i <= n; ++i)
        for (int e = 0; e < mm::number_excluded_atoms(i); ++e, ++k)
            if (const int j = mm::excluded_atoms_list(k); j > 0)
                excluded[i][j] = excluded[j][i] = true;
    elec = vdw = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j) {
            if (excluded[i][j])
                continue;
            const double r = distance(x, i, j);
            // No conversion constant appears, so the stored charges must already be scaled to give
            // energy units when divided by the distance.
            elec += mm::charge(i) * mm::charge(j) / r;
            const int ti = mm::atom_type_index(i), tj = mm::atom_type_index(j);
            // The type table is flat and 1-based: with 7 types, the pair (2, 3) is found at (2 -
            // 1) * 7 + 3 = 10.
            const int ic = mm::nonbonded_parm_index((ti - 1) * mm::memory.ntypes + tj);
            vdw +=
                kestro::parms::cn1(ic) / std::pow(r, 12) - kestro::parms::cn2(ic) / std::pow(r, 6);
        }
}

TEST_F(Force_driver, VacuumRoadSumsTheValenceAndPairTerms) {
    load(6);
    // Marks each slot with a value the routine would not produce, so that the checks further down
    // can tell written slots from untouched ones.
    for (int i = 1; i <= State_rec::count; ++i)
        ener(i) = 7.0;
    const Potential_energy_rec pe = run();
    // The 1-4 parts are separate fields, so leaving one out of the total, or counting it twice,
    // breaks this sum.
    const double sum = pe.bond + pe.angle + pe.dihedral + pe.vdw + pe.elec + pe.vdw_14 + pe.elec_14;
    EXPECT_NEAR(pe.tot, sum, 1e-12 * std::abs(sum));
    for (double term : {pe.bond, pe.angle, pe.dihedral, pe.vdw, pe.elec, pe.vdw_14, pe.elec_14})
        EXPECT_NE(term, 0.0);
    // Fields from 10 on belong to methods that are off here; since they held 7.0 before the call,
    // a zero proves that they were cleared.
    for (int i = 10; i <= Potential_energy_rec::count; ++i)
        EXPECT_EQ(pe(i), 0.0) << "field " << i;
    EXPECT_EQ(pe.gb, 0.0);

    double elec, vdw;
    vacuum_nonbonded(x, elec, vdw);
    EXPECT_NEAR(pe.elec, elec, 1e-10 * std::abs(elec));
    EXPECT_NEAR(pe.vdw, vdw, 1e-10 * std::abs(vdw));

    // Only the potential record, the dipole averages and the virial are written.
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(ener(i), 7.0) << "slot " << i;
    for (int i = 17; i <= 20; ++i)
        EXPECT_EQ(ener(i), 0.0) << "virial slot " << i;
    for (int i = 52; i <= 54; ++i)
        EXPECT_EQ(ener(i), 0.0) << "slot " << i;
    for (int i = 55; i <= State_rec::count; ++i)
        EXPECT_EQ(ener(i), 7.0) << "slot " << i;
    EXPECT_EQ(f[3 * natom], -5.0);

    EXPECT_LT(fd_error(), 1e-6);
}

TEST_F(Force_driver, GeneralizedBornModels) {
    for (int igb : {1, 2, 5, 7, 8}) {
        SCOPED_TRACE("igb " + std::to_string(igb));
        load(igb);
        const Potential_energy_rec pe = run();
        const double sum =
            pe.bond + pe.angle + pe.dihedral + pe.vdw + pe.elec + pe.vdw_14 + pe.elec_14 + pe.gb;
        EXPECT_NEAR(pe.tot, sum, 1e-12 * std::abs(sum));
        EXPECT_LT(pe.gb, -1.0); // solvation of a polar molecule lowers the energy
        for (int i = 10; i <= Potential_energy_rec::count; ++i)
            EXPECT_EQ(pe(i), 0.0) << "field " << i;
        EXPECT_LT(fd_error(), 1e-6);
        // Frees the Born arrays and the topology before the next load allocates them again for
        // another model.
        TearDown();
    }
}

// Energies of each bonded list alone, from the valence terms directly.
struct List_energies {
    // The suffix _h marks the lists with hydrogen and _a those without, because ntf drops the two
    // at different values.
    double bond_h = 0, bond_a = 0, angle_h = 0, angle_a = 0;
    double dih_h[3] = {}, dih_a[3] = {}; // dihedral, 1-4 vdw, 1-4 elec
};

List_energies list_energies(const std::vector<double>& x) {
    namespace k = kestro;
    const auto& m = mm::memory;
    // The terms insist on a force array; its contents are dropped, as only the energies matter
    // here. The same goes for dvdl below.
    std::vector<double> f(x.size());
    List_energies e;
    k::bond(m.nbonh, mm::bonds_inc_hydrogen_1.data(), mm::bonds_inc_hydrogen_2.data(),
            mm::bonds_inc_hydrogen_type.data(), x.data(), f.data(), e.bond_h);
    k::bond(m.nbona, mm::bonds_without_hydrogen_1.data(), mm::bonds_without_hydrogen_2.data(),
            mm::bonds_without_hydrogen_type.data(), x.data(), f.data(), e.bond_a);
    k::angl(m.ntheth, mm::angles_inc_hydrogen_1.data(), mm::angles_inc_hydrogen_2.data(),
            mm::angles_inc_hydrogen_3.data(), mm::angles_inc_hydrogen_type.data(), x.data(),
            f.data(), e.angle_h);
    k::angl(m.ntheta, mm::angles_without_hydrogen_1.data(), mm::angles_without_hydrogen_2.data(),
            mm::angles_without_hydrogen_3.data(), mm::angles_without_hydrogen_type.data(), x.data(),
            f.data(), e.angle_a);
    double dvdl = 0;
    // One call yields three energies, as the 1-4 pairs are handled along with the dihedrals; that
    // is why charges and atom types are passed.
    k::ephi(m.nphih, mm::dihedrals_inc_hydrogen_1.data(), mm::dihedrals_inc_hydrogen_2.data(),
            mm::dihedrals_inc_hydrogen_3.data(), mm::dihedrals_inc_hydrogen_4.data(),
            mm::dihedrals_inc_hydrogen_type.data(), mm::charge.data(), mm::atom_type_index.data(),
            x.data(), f.data(), dvdl, e.dih_h[0], e.dih_h[1], e.dih_h[2], nullptr);
    k::ephi(m.nphia, mm::dihedrals_without_hydrogen_1.data(),
            mm::dihedrals_without_hydrogen_2.data(), mm::dihedrals_without_hydrogen_3.data(),
            mm::dihedrals_without_hydrogen_4.data(), mm::dihedrals_without_hydrogen_type.data(),
            mm::charge.data(), mm::atom_type_index.data(), x.data(), f.data(), dvdl, e.dih_a[0],
            e.dih_a[1], e.dih_a[2], nullptr);
    return e;
}

// Sum of squared deviations from the ideal bond lengths (A^2) and angles (rad^2) of one list.
double bond_deviations(const mm::Int_view& i, const mm::Int_view& j, const mm::Int_view& t,
                       const std::vector<double>& x) {
    double s = 0;
    for (int n = 1; n <= i.size(); ++n) {
        // The lists store coordinate offsets, not atom numbers: 0, 3 and 12 stand for atoms 1, 2
        // and 5.
        const double d = distance(x, i(n) / 3 + 1, j(n) / 3 + 1) - kestro::parms::req(t(n));
        s += d * d;
    }
    return s;
}

// The second atom is the vertex. The angle is the arc cosine of the normalised dot product of the
// two arms, in radians like teq, so perpendicular arms give pi / 2.
double angle_deviations(const mm::Int_view& i, const mm::Int_view& j, const mm::Int_view& k,
                        const mm::Int_view& t, const std::vector<double>& x) {
    double s = 0;
    for (int n = 1; n <= i.size(); ++n) {
        // Here the atom index stays 0-based, without the + 1 used for bonds, because x is indexed
        // directly.
        const int a = i(n) / 3, b = j(n) / 3, c = k(n) / 3;
        double u[3], v[3], uv = 0, uu = 0, vv = 0;
        for (int q = 0; q < 3; ++q) {
            u[q] = x[3 * a + q] - x[3 * b + q];
            v[q] = x[3 * c + q] - x[3 * b + q];
            uv += u[q] * v[q], uu += u[q] * u[q], vv += v[q] * v[q];
        }
        const double d = std::acos(uv / std::sqrt(uu * vv)) - kestro::parms::teq(t(n));
        s += d * d;
    }
    return s;
}

// Each step of ntf drops one more list: 2 bonds with hydrogen, 3 the other bonds, 4 and 5 the
// angles likewise, 6 and 7 the dihedrals with their 1-4 terms. At 8 the expected values are those
// of 7.
TEST_F(Force_driver, NtfRemovesTermsInOrder) {
    load(6);
    const List_energies e = list_energies(x);
    const auto& m = mm::memory;
    const double bdev_h = bond_deviations(mm::bonds_inc_hydrogen_1, mm::bonds_inc_hydrogen_2,
                                          mm::bonds_inc_hydrogen_type, x);
    const double bdev_a =
        bond_deviations(mm::bonds_without_hydrogen_1, mm::bonds_without_hydrogen_2,
                        mm::bonds_without_hydrogen_type, x);
    const double adev_h =
        angle_deviations(mm::angles_inc_hydrogen_1, mm::angles_inc_hydrogen_2,
                         mm::angles_inc_hydrogen_3, mm::angles_inc_hydrogen_type, x);
    const double adev_a =
        angle_deviations(mm::angles_without_hydrogen_1, mm::angles_without_hydrogen_2,
                         mm::angles_without_hydrogen_3, mm::angles_without_hydrogen_type, x);
    // The deviations are averaged over both lists even when ntf has dropped one: at ntf 2 the bond
    // value is sqrt(bdev_a / nb), still with the full count.
    const int nb = m.nbonh + m.nbona, na = m.ntheth + m.ntheta;
    // A list with zero energy would make its removal invisible, so the test stops here in that
    // case.
    for (double v : {e.bond_h, e.bond_a, e.angle_h, e.angle_a, e.dih_h[0], e.dih_a[0]})
        ASSERT_NE(v, 0.0);

    for (int ntf = 1; ntf <= 8; ++ntf) {
        SCOPED_TRACE("ntf " + std::to_string(ntf));
        mdi.ntf = ntf; // read again at every call
        const Potential_energy_rec pe = run();
        const double tol = 1e-12;
        EXPECT_NEAR(pe.bond, (ntf < 2 ? e.bond_h : 0) + (ntf < 3 ? e.bond_a : 0), tol);
        EXPECT_NEAR(pe.angle, (ntf < 4 ? e.angle_h : 0) + (ntf < 5 ? e.angle_a : 0), tol);
        for (int c = 0; c < 3; ++c) {
            const double expected = (ntf < 6 ? e.dih_h[c] : 0) + (ntf < 7 ? e.dih_a[c] : 0);
            EXPECT_NEAR((c == 0   ? pe.dihedral
                         : c == 1 ? pe.vdw_14
                                  : pe.elec_14),
                        expected, tol)
                << "dihedral output " << c;
        }
        const double bdev = ntf < 2 ? bdev_h + bdev_a : ntf < 3 ? bdev_a : 0.0;
        EXPECT_NEAR(kestro::restraints::nmr1.bond_deviation, std::sqrt(bdev / nb), 1e-12);
        const double adev = ntf < 4 ? adev_h + adev_a : ntf < 5 ? adev_a : 0.0;
        // Converts radians to degrees with the constant as written. Using 180 / pi = 57.29578
        // instead would differ in the sixth digit, enough to fail the 1e-9 tolerance.
        EXPECT_NEAR(kestro::restraints::nmr1.angle_deviation,
                    std::sqrt(adev / na) * 57.29600143432617, 1e-9);
        EXPECT_NE(pe.vdw, 0.0); // the pair terms stay
        EXPECT_LT(fd_error(), 1e-6);
    }
}

TEST_F(Force_driver, BellyZeroesTheForcesOfFixedAtoms) {
    const int moving = 10;
    load(6);
    mm::memory.ibelly = 1;
    mm::memory.natbel = moving;
    // The group array is 1-based and holds 1 for a moving atom, 0 for a fixed one; natbel above
    // must agree with the number of ones.
    for (int i = 1; i <= natom; ++i)
        mm::belly_group(i) = i <= moving ? 1 : 0;
    run();
    for (int c = 3 * moving; c < 3 * natom; ++c)
        EXPECT_EQ(f[c], 0.0) << "coordinate " << c;
    std::vector<int> free_coords;
    for (int c = 0; c < 3 * moving; ++c)
        free_coords.push_back(c);
    // The check is limited to the moving atoms. The energy still depends on the positions of the
    // fixed ones, so their zeroed forces don't match its gradient.
    EXPECT_LT(fd_error(free_coords), 1e-6);
}

TEST_F(Force_driver, FrozenMoleculeKeepsTheEnergy) {
    load(5);
    // Kept by value, since the second run writes into the same record.
    const Potential_energy_rec free = run();
    kestro::restraints::align.freezemol = 1;
    const Potential_energy_rec frozen = run();
    for (int i = 1; i <= Potential_energy_rec::count; ++i)
        EXPECT_EQ(frozen(i), free(i)) << "field " << i;
    // run fills f with -5.0 beforehand, so zeros here were really written by the frozen call.
    for (int c = 0; c < 3 * natom; ++c)
        EXPECT_EQ(f[c], 0.0) << "coordinate " << c;
}

TEST_F(Force_driver, PositionalRestraints) {
    // The hook sets ntr before load_topology, so the topology is read with restraints already on.
    load(6, [] { mdi.ntr = 1; });
    const int atoms[3] = {1, 9, 17};
    const double weights[3] = {2.0, 5.0, 1.5};
    mm::memory.natrest = 3;
    for (int n = 0; n < 3; ++n) {
        mm::restraint_group(n + 1) = atoms[n];
        mm::group_weight(n + 1) = weights[n];
    }
    const double shift[3] = {0.1, -0.2, 0.3};
    // Shifting the reference of each atom by the same vector gives each restrained atom the
    // squared distance 0.01 + 0.04 + 0.09 = 0.14. With weights adding up to 8.5 the energy is
    // 1.19, which shows that there is no factor of one half.
    for (int i = 1; i <= natom; ++i)
        for (int k = 1; k <= 3; ++k)
            mm::ref_coordinate(k, i) = x[3 * (i - 1) + k - 1] + shift[k - 1];

    const Potential_energy_rec pe = run();
    EXPECT_NEAR(pe.constraint, (2.0 + 5.0 + 1.5) * (0.01 + 0.04 + 0.09), 1e-12);
    const double sum = pe.bond + pe.angle + pe.dihedral + pe.vdw + pe.elec + pe.vdw_14 +
                       pe.elec_14 + pe.constraint;
    EXPECT_NEAR(pe.tot, sum, 1e-12 * std::abs(sum));
    EXPECT_LT(fd_error(), 1e-6);

    // Either switch is enough to remove the term: first ntr alone, then term_posres with ntr back
    // at 1.
    mdi.ntr = 0;
    EXPECT_EQ(run().constraint, 0.0);
    mdi.ntr = 1;
    kestro::flocntrl.term_posres = 0;
    EXPECT_EQ(run().constraint, 0.0);
}

TEST_F(Force_driver, RepeatedCallsAgreeBitForBit) {
    load(5);
    run();
    const State_rec first = ener;
    const std::vector<double> f1 = f;
    run();
    // Compares raw bytes, which is stricter than ==: it would tell 0.0 from -0.0. A sum taken in a
    // different order on the second call would likely fail here too.
    EXPECT_EQ(std::memcmp(&first, &ener, sizeof ener), 0);
    EXPECT_EQ(f1, f);
}

int replaced_calls = 0;
// The parameter list must match the type of force_routine, or the assignment in the test below
// won't compile. It sets just the total and one force, enough to recognise its result.
void counting_force(double*, std::int32_t*, kestro::Word4*, std::int32_t*, double*, double* f,
                    State_rec& ener, double*, const double*, const double*, double*, double*, bool&,
                    bool&, std::int32_t) {
    ++replaced_calls;
    ener.pot.tot = 42.0;
    f[0] = 1.0;
}

TEST_F(Force_driver, CallersReachTheRoutineThroughOnePointer) {
    load(6);
    kestro::force_routine = &counting_force;
    EXPECT_EQ(run().tot, 42.0);
    EXPECT_EQ(replaced_calls, 1);
    kestro::force_routine = &kestro::force;
    EXPECT_NE(run().tot, 42.0);
    // An unchanged count shows that the second run no longer went through the replacement.
    EXPECT_EQ(replaced_calls, 1);
}

TEST_F(Force_driver, MethodsNotBuiltStopTheRun) {
    // The field on switches a single option, and log is the exact unit 6 text expected, down to
    // spaces and line ends, so rewording a message means changing it here.
    struct Case {
        const char* name;
        std::function<void()> on;
        std::string log;
    };
    const Case cases[] = {
        {"periodic road without its set-up", [] { mdi.igb = 0; },
         " nonbond_list: coordinates of 22 atoms do not fit the list arrays\n"},
        {"decomposition", [] { mdi.idecomp = 1; },
         " force: idecomp > 0 but the decomposition tables are not laid out\n"},
        {"GB free energy", [] { mdi.icfe = 1; },
         " egb: not implemented yet: free-energy derivatives of the GB terms (icfe)\n"},
        {"spherical cap", [] { kestro::run_options::boxi.ifcap = 3; },
         " No energy expression for spherical boundary known yet\n"},
        {"orthorhombic cap", [] { kestro::run_options::boxi.ifcap = 4; },
         " No energy expression for orthorhombic boundary known yet\n"},
        {"AMOEBA beads",
         [] {
             kestro::amoeba_mdin::iamoeba = 1;
             // Evaluated when the case runs, after load, so ncopy is that of the loaded topology
             // and the bead count is sure to differ from it.
             kestro::amoeba_mdin::am_nbead = mm::memory.ncopy + 1;
         },
         "ASSERTion 'am_nbead .eq. ncopy' failed in kestro/force at line    340.\n"},
        {"X-ray term without its input", [] { kestro::cns_xref::is_xref_on = true; },
         " KESTRO BOMB in subroutine rdxrefin<xref>\n  file xref.in does not exist\n  construct "
         "an xref.in file.\n"},
    };
    load(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.on();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { run(); }), 1);
        EXPECT_EQ(log.text(), c.log);
        // One load serves all the cases, so each must undo its switch. The records come back
        // through reset_switches, the options in mdi and boxi by the lines after it.
        reset_switches();
        mdi.igb = 5;
        mdi.idecomp = mdi.icfe = 0;
        kestro::run_options::boxi.ifcap = 0;
        EXPECT_NE(run().tot, 0.0); // back to a run that completes
    }
}

namespace amd = kestro::amd_mod;

// The boost of energy e against a threshold: d^2/(alpha + d) for d = threshold - e > 0; windowed,
// it acts above the threshold, damped by 1/(1 + exp((e - centre)/width)).
double expected_boost(double e, double thresh, double alpha, bool windowed, double centre,
                      double width) {
    // With e = 8, thresh = 10 and alpha = 4, d is 2 and the boost 4 / 6. Windowed with e = 0,
    // thresh = -1, alpha = 4, centre = 3 and width = 2, the raw 1 / 5 is damped by 1 / (1 +
    // exp(-1.5)) to about 0.16. The width is used only when windowed, so it may be 0 otherwise.
    const double d = windowed ? e - thresh : thresh - e;
    if (d <= 0)
        return 0;
    const double b = d * d / (alpha + d);
    return windowed ? b / (1 + std::exp((e - centre) / width)) : b;
}

struct Amd_case {
    const char* name;
    // iamd 1 boosts the total energy, 2 the dihedral energy and 3 both; a nonzero w_amd selects
    // the windowed form. Columns a case doesn't use are 0.
    int iamd, w_amd;
    // Thresholds and centres relative to the unboosted total (p) and dihedral (d) energies.
    double ethreshp, alphap, ethreshp_w, alphap_w, ethreshd, alphad, ethreshd_w, alphad_w;
};

TEST_F(Force_driver, AcceleratedMdForcesAreGradientsOfTheBoostedEnergy) {
    load(6);
    const Potential_energy_rec plain = run();
    const std::vector<double> f0(f.begin(), f.begin() + 3 * natom);
    const double v0 = plain.tot, ed0 = plain.dihedral;
    const Amd_case cases[] = {
        {"total below threshold", 1, 0, 5, 4, 0, 0, 0, 0, 0, 0},
        {"total above threshold", 1, 0, -0.5, 4, 0, 0, 0, 0, 0, 0},
        {"total windowed", 1, 1, -1, 4, 3, 2, 0, 0, 0, 0},
        {"dihedral below threshold", 2, 0, 0, 0, 0, 0, 3, 2, 0, 0},
        {"dihedral windowed", 2, 1, 0, 0, 0, 0, -1, 2, 2, 1.5},
        {"both", 3, 0, 6, 5, 0, 0, 3, 2, 0, 0},
        {"both windowed", 3, 1, -2, 3, 1, 2, -1, 2, 2, 1.5},
        // The dihedral boost (1.8) lifts E above the total threshold.
        {"dihedral boost raises the total first", 3, 0, 1, 4, 0, 0, 3, 2, 0, 0},
    };
    kestro::testing::Scratch_folder scratch("amd");
    kestro::file_io_dat::amdlog = "amd.log";
    for (const Amd_case& c : cases) {
        SCOPED_TRACE(c.name);
        amd::iamd = c.iamd;
        amd::w_amd = c.w_amd;
        amd::ethreshp = v0 + c.ethreshp;
        amd::alphap = c.alphap;
        amd::ethreshp_w = v0 + c.ethreshp_w;
        amd::alphap_w = c.alphap_w;
        amd::ethreshd = ed0 + c.ethreshd;
        amd::alphad = c.alphad;
        amd::ethreshd_w = ed0 + c.ethreshd_w;
        amd::alphad_w = c.alphad_w;
        // Has to follow the settings above and be paired with amd_cleanup at the end of the pass,
        // because a second set-up without it stops the run.
        amd::amd_setup(10);
        const Potential_energy_rec pe = run();
        if (c.iamd > 1)
            EXPECT_NEAR(amd::amd_dih_noh + amd::amd_dih_h, ed0, 1e-10 * std::abs(ed0));
        const bool w = c.w_amd != 0;
        const double bd = c.iamd > 1 ? expected_boost(ed0, amd::ethreshd, c.alphad, w,
                                                      amd::ethreshd_w, c.alphad_w)
                                     : 0.0;
        // The total boost is judged on the energy that already includes the dihedral boost. In the
        // last case bd = 9 / 5 = 1.8 lifts the energy above the threshold of v0 + 1, so bp is 0;
        // judged on v0 alone it would be 1 / 5.
        const double bp = c.iamd != 2 ? expected_boost(v0 + bd, amd::ethreshp, c.alphap, w,
                                                       amd::ethreshp_w, c.alphap_w)
                                      : 0.0;
        EXPECT_NEAR(amd::e_dih_boost, bd, 1e-10);
        EXPECT_NEAR(amd::e_total_boost, bp, 1e-10);
        EXPECT_NEAR(pe.amd_boost, bd + bp, 1e-10);
        EXPECT_NEAR(pe.tot, v0 + bd + bp, 1e-9 * std::abs(v0));
        // With the total boost alone, each force is multiplied by the derivative of the boosted
        // energy, alpha^2 / (alpha + d)^2. For alpha = 4 and d = 5 that is 16 / 81; above the
        // threshold the weight is 1.
        if (c.iamd == 1 && !w) {
            const double d = amd::ethreshp - v0;
            const double weight =
                d > 0 ? c.alphap * c.alphap / ((c.alphap + d) * (c.alphap + d)) : 1.0;
            for (int k = 0; k < 3 * natom; ++k)
                EXPECT_NEAR(f[k], f0[k] * weight, 1e-12 * std::abs(f0[k]) + 1e-14);
        }
        EXPECT_LT(fd_error(), 1e-6);
        amd::amd_cleanup();
    }
}

TEST_F(Force_driver, ScaledMdScalesForcesAndEnergy) {
    load(6);
    const Potential_energy_rec plain = run();
    const std::vector<double> f0(f.begin(), f.begin() + 3 * natom);
    for (const double lambda : {1.0, 0.5}) {
        SCOPED_TRACE(lambda);
        kestro::scaledmd_mod::scaledmd = 1;
        kestro::scaledmd_mod::scaledmd_lambda = lambda;
        const Potential_energy_rec pe = run();
        EXPECT_NEAR(pe.tot, lambda * plain.tot, 1e-12 * std::abs(plain.tot));
        EXPECT_NEAR(kestro::scaledmd_mod::scaledmd_unscaled_energy, plain.tot,
                    1e-12 * std::abs(plain.tot));
        // The weight is the scaled minus the unscaled energy: for lambda 0.5 and a total of -20 it
        // is +10, and for lambda 1 it is 0.
        EXPECT_NEAR(kestro::scaledmd_mod::scaledmd_weight, -(1 - lambda) * plain.tot, 1e-10);
        for (int k = 0; k < 3 * natom; ++k)
            EXPECT_NEAR(f[k], lambda * f0[k], 1e-12 * std::abs(f0[k]) + 1e-14);
        EXPECT_LT(fd_error(), 1e-6);
    }
}

// iamdlag 2 boosts calls 1, 4, 7; the record of call amd_ntwx is the one written, whatever the
// calls between, and a write starts the count again.
TEST(Accelerated_md, LagScheduleAndLogRecords) {
    kestro::testing::Scratch_folder scratch("amd_lag");
    kestro::file_io_dat::amdlog = "amd.log";
    amd::iamd = 1;
    amd::iamdlag = 2;
    amd::w_amd = 0;
    amd::ethreshp = 10;
    amd::alphap = 4;
    amd::amd_setup(2);
    std::vector<double> boosted;
    for (int call = 1; call <= 7; ++call) {
        // Starting boost at -1 shows that the call writes it each time, as an unboosted call must
        // return exactly 0.
        double f[3] = {1, 1, 1}, boost = -1;
        amd::calculate_amd_total_weights(1, 8.0, 0.5, boost, f);
        if (boost > 0) {
            boosted.push_back(call);
            // Energy 8 against threshold 10 gives d = 2, hence a boost of 4 / 6 and a force weight
            // of 16 / 36 with alpha 4.
            EXPECT_DOUBLE_EQ(boost, 4.0 / 6.0);
            EXPECT_DOUBLE_EQ(f[0], 16.0 / 36.0);
        } else {
            EXPECT_EQ(boost, 0.0);
            EXPECT_EQ(f[0], 1.0);
        }
        if (call == 2 || call == 4)
            amd::write_amd_weights(2, call);
    }
    EXPECT_EQ(boosted, (std::vector<double>{1, 4, 7}));
    amd::amd_cleanup();
    // There is no fixture to reset the switches here, so the test does it for whatever runs next.
    amd::iamd = amd::iamdlag = 0;
    const std::vector<std::string> lines =
        kestro::testing::lines_of(kestro::testing::slurp("amd.log"));
    // Three heading lines come first, then one record for each of the two writes.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "# Accelerated Molecular Dynamics log file");
    // Call 2 unboosted; call 4 (the second since the write) boosted.
    const std::string rec2 =
        kestro::ffmt::format("(2x,2i10,6f22.12)", {2, 2, 8.0, 0.5, 1.0, 1.0, 0.0, 0.0});
    const std::string rec4 = kestro::ffmt::format(
        "(2x,2i10,6f22.12)", {2, 4, 8.0, 0.5, 16.0 / 36.0, 1.0, 4.0 / 6.0, 0.0});
    EXPECT_EQ(lines[3], rec2);
    EXPECT_EQ(lines[4], rec4);
    // Two blanks, two fields of 10 and six of 22 add up to 2 + 20 + 132 = 154 characters.
    EXPECT_EQ(lines[4].size(), 154u);
}

TEST(Accelerated_md, SetUpTwiceAndThermodynamicMixingStop) {
    kestro::testing::Scratch_folder scratch("amd_stop");
    kestro::file_io_dat::amdlog = "amd.log";
    amd::iamd = 1;
    amd::amd_setup(1);
    {
        // The block ends this capture of unit 6 before the next one opens, so the exact comparison
        // at the end sees just the second message.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { amd::amd_setup(1); }), 1);
        EXPECT_NE(log.text().find("ASSERTion 'alloc_failed==0' failed"), std::string::npos)
            << log.text();
    }
    amd::amd_cleanup();
    amd::iamd = 0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { kestro::mix_frcti(); }), 1);
    EXPECT_EQ(log.text(), "ASSERTion ' .false. ' failed in thermo_int at line     57.\n");
}

} // namespace
