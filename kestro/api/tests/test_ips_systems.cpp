// Isotropic periodic sums on the solvated dipeptide: forces against central differences of the
// total energy for each method, no net force, and the electrostatic energy approaching the PME
// value as the cut-off grows. The library record has no IPS option, so the tests set the option
// and its derived switches after the set-up, as the option-file reader would before it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nbips.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/ips_grid.h"
#include "kestro/ewald/short_ene_pair.h"
#include "kestro/input/option_pass.h"
#include "kestro/output/decomp.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::energy;
using testing::Energy;
using testing::expect_no_net_force;
using testing::sampled_force_check;

// The solvated dipeptide with the PME defaults at `cut`, then switched to `ips` (0: PME).
int set_up(std::vector<double>& x, int ips, double cut = 8.0) {
    const char* name = "ala2_water";
    x = testing::restart_coordinates(name);
    const auto box = testing::restart_box(name);
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    in.cut = cut;
    const auto r =
        testing::setup_captured(testing::name_field(testing::topology_of(name)), x, in, box.data());
    EXPECT_EQ(r.ierr, 0) << r.out << r.err;
    if (ips > 0) {
        nbips::ips = ips;
        option_pass::ips_switches();
        ::testing::internal::CaptureStdout();
        kestro_api::setup_ips();
        ::testing::internal::GetCapturedStdout();
    }
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    return natom;
}

class Ips_methods : public Api_test, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        Api_test::TearDown();
        nbips::ips = 0;
        option_pass::ips_switches();
    }
};

TEST_P(Ips_methods, ForcesAreTheEnergyGradientAndSumToZero) {
    std::vector<double> x;
    const int natom = set_up(x, GetParam());
    const Energy e = energy(natom);
    ASSERT_TRUE(std::isfinite(e.pot.tot));
    expect_no_net_force(e, natom);

    const auto fd = sampled_force_check(x, e, natom);
    EXPECT_LT(fd.worst / fd.scale, 1e-5) << "largest force " << fd.scale;
}

std::string ips_name(const ::testing::TestParamInfo<int>& info) {
    return "ips_" + std::to_string(info.param);
}
INSTANTIATE_TEST_SUITE_P(PairMethods, Ips_methods, ::testing::Values(1, 2, 3), ips_name);
INSTANTIATE_TEST_SUITE_P(GridMethods, Ips_methods, ::testing::Values(4, 5, 6), ips_name);

TEST_F(Api_test, IpsElectrostaticsApproachPmeAsTheCutoffGrows) {
    std::vector<double> x;
    int natom = set_up(x, 0, 12.0);
    const double pme = energy(natom).pot.elec;
    ext_kestro_cleanup_();
    double last = 1.0;
    for (double cut : {8.0, 10.0, 12.0}) {
        natom = set_up(x, 2, cut);
        const double ips = energy(natom).pot.elec;
        ext_kestro_cleanup_();
        const double rel = std::abs(ips - pme) / std::abs(pme);
        EXPECT_LT(rel, last) << "cut " << cut;
        if (cut == 8.0)
            EXPECT_LT(rel, 2e-3);
        std::printf("cut %.0f: IPS %.4f, PME %.4f, relative difference %.2e\n", cut, ips, pme, rel);
        last = rel;
    }
    nbips::ips = 0;
    option_pass::ips_switches();
}

// With decomposition on, the grid part hands each atom its share of the grid energy (both terms
// under the electrostatic kind), divided by the number of energy reports; with it off, nothing.
TEST_F(Api_test, GridPartSharesAddUpToItsEnergy) {
    namespace mm = memory_module;
    namespace dc = decomp;
    std::vector<double> x;
    const int natom = set_up(x, 4);
    ASSERT_TRUE(std::isfinite(energy(natom).pot.tot)); // kernels and dispersion weights set up
    auto& mdi = run_options::mdi;
    const std::int32_t nres = mm::memory.nres;
    const std::vector<double> q(mm::charge.data(), mm::charge.data() + natom);
    const auto grid_energy = [&](double& evdw, double& eelt) {
        evdw = eelt = 0;
        std::vector<double> f(3 * natom, 0.0);
        double frcx[3] = {}, vir[9] = {};
        nbips::aipspbc(evdw, eelt, natom, x.data(), q.data(), frcx, f.data(), vir);
    };
    const auto eel_total = [&] {
        double s = 0;
        for (int k : {6, 7, 8, 20, 21, 22})
            for (std::int32_t e = 0; e <= dc::ndecno; ++e)
                s += dc::dec(dc::ndecind[k - 1] + e);
        return s;
    };
    mdi.idecomp = 1;
    mdi.nstlim = 4;
    file_io_dat::ntpr = 2;
    dc::setup_int_tables(natom, nres);
    for (std::int32_t r = 1; r <= nres; ++r) {
        const std::int32_t last = r < nres ? mm::residue_pointer(r + 1) - 1 : natom;
        for (std::int32_t a = mm::residue_pointer(r); a <= last; ++a)
            dc::jgroup(a) = r;
    }
    dc::setup_real_tables(1, nres);

    double evdw = 0, eelt = 0;
    dc::decpr = 0;
    grid_energy(evdw, eelt);
    EXPECT_EQ(eel_total(), 0.0) << "not a report step";
    dc::decpr = 1;
    grid_energy(evdw, eelt);
    const double whole = evdw - nbips::eipsanb + eelt - nbips::eipsael;
    ASSERT_NE(evdw, 0.0);
    ASSERT_NE(eelt, 0.0);
    EXPECT_NEAR(eel_total(), whole / 2, 1e-10 * std::abs(whole));

    dc::release_tables();
    dc::decpr = 0;
    mdi.idecomp = 0;
    nbips::ips = 0;
    option_pass::ips_switches();
}

// The dipeptide alone, without a box (ips 5): the IPS pair terms inside the radius (summed here
// with the kernel's pair function), the self and excluded-pair terms and the grid part with its
// infinite radius together approach the plain Coulomb sum over the pairs that are not excluded.
// The library road has no finite explicit-solvent run, so the terms are called one by one on the
// topology of a gas-phase set-up.
struct Finite_system {
    int natom = 0;
    std::vector<double> x, q;
    std::vector<std::int32_t> iac, ico, numex, natex;
    std::vector<double> cn1, cn2;
    std::int32_t ntypes = 0;
    std::vector<std::vector<bool>> excluded;

    // IPS electrostatics of atoms `use` (all when empty), with the excluded pairs of the
    // topology among them.
    double ips_energy(double grid, const std::vector<int>& use = {}) {
        std::vector<int> atoms = use;
        if (atoms.empty())
            for (int i = 0; i < natom; ++i)
                atoms.push_back(i);
        const int n = static_cast<int>(atoms.size());
        std::vector<double> xs, qs;
        std::vector<std::int32_t> types, counts, partners;
        for (int a = 0; a < n; ++a) {
            const int i = atoms[a];
            xs.insert(xs.end(), {x[3 * i], x[3 * i + 1], x[3 * i + 2]});
            qs.push_back(q[i]);
            types.push_back(iac[i]);
            int c = 0;
            for (int b = a + 1; b < n; ++b)
                if (excluded[i][atoms[b]]) {
                    partners.push_back(b + 1);
                    ++c;
                }
            counts.push_back(c);
        }
        partners.push_back(0);
        nbips::ips = 5;
        nbips::teips = nbips::teaips = 1;
        nbips::tvips = nbips::tvaips = 0;
        nbips::gridips = grid;
        nbips::mipso = 4;
        nbips::raips = -1;
        nbips::dvbips = 1e-8;
        nbips::nfft1 = nbips::nfft2 = nbips::nfft3 = 0;
        const nbips::Ips_types t{ntypes, types.data(), ico.data(), cn1.data(), cn2.data()};
        ::testing::internal::CaptureStdout();
        nbips::ipssys(n, 0, qs.data(), 64.0, t, xs.data());
        ::testing::internal::GetCapturedStdout();
        std::vector<double> f(3 * n, 0.0);
        double ev = 0, ee = 0;
        nbips::eexips(ev, ee, 1, n, 0, ntypes, types.data(), ico.data(), counts.data(),
                      partners.data(), qs.data(), cn1.data(), cn2.data(), f.data(), xs.data());
        ewald::Elec_constants c;
        c.ips = nbips::elec_constants();
        double direct = 0;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                if (excluded[atoms[a]][atoms[b]])
                    continue;
                double r2 = 0;
                for (int k = 0; k < 3; ++k)
                    r2 += std::pow(xs[3 * b + k] - xs[3 * a + k], 2);
                if (r2 < nbips::rips2)
                    direct += qs[a] * qs[b] * ewald::elec_pair<6>(c, r2, 1 / std::sqrt(r2)).phi;
            }
        double eg = 0, evg = 0, frcx[3] = {}, vir[9] = {};
        nbips::aipspbc(evg, eg, n, xs.data(), qs.data(), frcx, f.data(), vir);
        return direct + ee + eg;
    }
};

TEST_F(Api_test, FiniteDipeptideApproachesThePlainCoulombSum) {
    const char* name = "ala2_gas";
    Finite_system s;
    s.x = testing::restart_coordinates(name);
    s.natom = static_cast<int>(s.x.size() / 3);
    const auto r = testing::setup_captured(testing::name_field(testing::topology_of(name)), s.x,
                                           testing::gas_input());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    namespace mm = memory_module;
    const int n = s.natom;
    s.ntypes = mm::memory.ntypes;
    s.q.assign(mm::charge.data(), mm::charge.data() + n);
    s.iac.assign(mm::atom_type_index.data(), mm::atom_type_index.data() + n);
    s.ico.assign(mm::nonbonded_parm_index.data(),
                 mm::nonbonded_parm_index.data() + s.ntypes * s.ntypes);
    const int npair = s.ntypes * (s.ntypes + 1) / 2;
    s.cn1.assign(parms::cn1.data(), parms::cn1.data() + npair);
    s.cn2.assign(parms::cn2.data(), parms::cn2.data() + npair);
    s.excluded.assign(n, std::vector<bool>(n, false));
    const std::int32_t* numex = mm::number_excluded_atoms.data();
    const std::int32_t* natex = mm::excluded_atoms_list.data();
    for (int i = 0, g = 0; i < n; g += numex[i], ++i)
        for (int k = 0; k < numex[i]; ++k)
            if (natex[g + k] > 0)
                s.excluded[i][natex[g + k] - 1] = s.excluded[natex[g + k] - 1][i] = true;
    ext_kestro_cleanup_();

    double coulomb = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (s.excluded[i][j])
                continue;
            double r2 = 0;
            for (int a = 0; a < 3; ++a)
                r2 += std::pow(s.x[3 * j + a] - s.x[3 * i + a], 2);
            coulomb += s.q[i] * s.q[j] / std::sqrt(r2);
        }
    // The grid box keeps a margin of only 2 + mipso grid points beyond the molecule, about as far
    // as the spline interpolation of the kernel reaches, so the wrapped kernel leaks in and the
    // error does not fall steadily with the spacing (with ten more points of margin it falls as
    // the fourth power of the spacing); each stays small.
    for (double grid : {2.0, 1.0, 0.5}) {
        const double e = s.ips_energy(grid);
        const double rel = std::abs(e - coulomb) / std::abs(coulomb);
        std::printf("gridips %.1f: IPS + aIPS %.6f, Coulomb %.6f, relative difference %.2e\n", grid,
                    e, coulomb, rel);
        EXPECT_LT(rel, 3e-4) << "gridips " << grid;
    }

    // An excluded pair: the two atoms together give what they give apart.
    int a = 0, b = -1;
    for (int j = 1; j < n && b < 0; ++j)
        if (s.excluded[0][j])
            b = j;
    ASSERT_GE(b, 0);
    const double together = s.ips_energy(0.5, {a, b});
    const double apart = s.ips_energy(0.5, {a}) + s.ips_energy(0.5, {b});
    double r2 = 0;
    for (int k = 0; k < 3; ++k)
        r2 += std::pow(s.x[3 * b + k] - s.x[3 * a + k], 2);
    const double bare = std::abs(s.q[a] * s.q[b]) / std::sqrt(r2);
    std::printf("excluded pair: together %.6f, apart %.6f, bare Coulomb %.6f\n", together, apart,
                bare);
    EXPECT_LT(std::abs(together - apart), 5e-3 * bare);
    nbips::ips = 0;
    option_pass::ips_switches();
}

} // namespace
} // namespace kestro
