// The solvated dipeptide with induced point dipoles through the library: a copy of its topology
// with IPOL 1 and per-atom polarizabilities. Vanishing polarizabilities give the point-charge
// results; with real ones every call converges the dipoles, and the forces are the derivatives
// of the converged energy; the same with Gaussian dipoles set up from the topology's exponents
// and the pairs of its bonds, angles and dihedrals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/polarizable_topology.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/bndpol.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/pol_gauss.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::Api_test;
using testing::Energy;
using testing::Topology_text;

using testing::polarizable_topology;

class Polarizable : public Api_test {
protected:
    void TearDown() override {
        pol_gauss::reset();
        Api_test::TearDown();
        for (const std::string& p : files)
            std::remove(p.c_str());
    }
    // Sets up the system from `topology`; x gets the restart positions.
    void set_up(const std::string& topology, std::vector<double>& x) {
        x = testing::restart_coordinates("ala2_water");
        const auto box = testing::restart_box("ala2_water");
        kestro_api::Kestro_input in;
        ext_pme_kestro_input_(&in);
        const auto r = testing::setup_captured(testing::name_field(topology), x, in, box.data());
        ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    }
    std::vector<std::string> files;
};

// Pairs (coded pointers) of the first and last atom of every `stride` values of the sections;
// with `dihedral`, only proper dihedrals whose 1-4 pair counts.
std::vector<long long> pairs_of(Topology_text& t, std::initializer_list<const char*> sections,
                                int stride, int last, bool dihedral = false) {
    std::set<std::pair<long long, long long>> seen;
    std::vector<long long> out;
    for (const char* name : sections) {
        const std::vector<long long> v = testing::ints_of(t.at(name));
        for (std::size_t k = 0; k + stride <= v.size(); k += stride) {
            if (dihedral && (v[k + 2] < 0 || v[k + 3] < 0))
                continue;
            const long long a = v[k], b = std::abs(v[k + last]);
            if (seen.insert({std::min(a, b), std::max(a, b)}).second) {
                out.push_back(a);
                // Negative pointers name the same atom.
                out.push_back(out.size() % 4 == 1 ? -b : b);
            }
        }
    }
    return out;
}

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

TEST_F(Polarizable, VanishingPolarizabilitiesGiveThePointChargeResults) {
    std::vector<double> x;
    set_up(testing::topology_of("ala2_water"), x);
    const Energy plain = testing::energy(int(x.size() / 3));
    ext_kestro_cleanup_();
    files.push_back(polarizable_topology(1e-7, "ala2_pol_small"));
    set_up(files.back(), x);
    ASSERT_EQ(ewald::ewcntrl.induced, 1);
    const Energy pol = testing::energy(int(x.size() / 3));
    EXPECT_EQ(ewald::ew_comm3.n_polarizable, 0.0);
    EXPECT_EQ(pol.pot.polar, 0.0);
    for (int k = 1; k <= state::Potential_energy_rec::count; ++k)
        EXPECT_NEAR(pol.pot(k), plain.pot(k), 1e-12 * std::abs(plain.pot.tot) + 1e-300) << k;
    double worst = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::abs(pol.f[k] - plain.f[k]));
    EXPECT_LT(worst, 1e-12 * max_abs(plain.f));
}

TEST_F(Polarizable, ConvergedForcesAreDerivativesOfTheConvergedEnergy) {
    std::vector<double> x;
    files.push_back(polarizable_topology(1.0, "ala2_pol"));
    set_up(files.back(), x);
    const int natom = int(x.size() / 3);
    ewald::inddipi.maxiter = 50;
    ewald::inddipr.diptol = 1e-9;
    const Energy e = testing::energy(natom);
    EXPECT_EQ(ewald::ew_comm3.n_polarizable, double(natom));
    EXPECT_LT(ewald::ew_comm3.dip_rms_residual, 1e-9);
    // Polarization lowers the energy: the induction term is about minus the polar term.
    EXPECT_LT(e.pot.polar, 0.0);
    EXPECT_GT(ewald::ew_comm3.e_dip_pot, 0.0);
    EXPECT_TRUE(std::isfinite(e.pot.tot));
    // The solute's atoms: the central carbon and its neighbours.
    const double h = 1e-4;
    for (int c : {0, 13, 25, 31, 47}) {
        SCOPED_TRACE(c);
        std::vector<double> p = x, q = x;
        p[c] += h;
        q[c] -= h;
        ext_set_positions_(p.data());
        const double ep = testing::energy(natom).pot.tot;
        ext_set_positions_(q.data());
        const double eq = testing::energy(natom).pot.tot;
        const double fd = -(ep - eq) / (2 * h);
        EXPECT_NEAR(fd, e.f[c], 1e-5 * max_abs(e.f));
    }
    ext_set_positions_(x.data());
    // Each call converges afresh: the same positions give the same energy.
    EXPECT_NEAR(testing::energy(natom).pot.tot, e.pot.tot, 1e-9 * std::abs(e.pot.tot));
}

TEST_F(Polarizable, BondPolarizabilitiesAreListedByTheLibrarySetUp) {
    testing::Topology_text t(testing::topology_of("ala2_water"));
    const auto p = t.pointers();
    const long long nbonh = p[2], nbona = p[12];
    // The listing files go to a folder of the test's own.
    testing::Scratch_folder folder("bndpol_library");
    {
        std::ofstream in("fort.100");
        in << nbonh << "\n";
        for (long long k = 0; k < nbonh; ++k)
            in << "0.1\n";
        in << nbona << "\n";
        for (long long k = 0; k < nbona; ++k)
            in << "0.2\n";
    }
    files.push_back(polarizable_topology(1.0, "ala2_bondpol", 5));
    std::vector<double> x;
    set_up(files.back(), x);
    ASSERT_EQ(ewald::ewcntrl.induced, 5);
    long long ends = 0;
    for (std::int32_t n : bndpol::nbnd)
        ends += n;
    EXPECT_EQ(ends, 2 * (nbonh + nbona));
    EXPECT_TRUE(std::filesystem::exists("fort.200"));
    const Energy e = testing::energy(int(x.size() / 3));
    EXPECT_TRUE(std::isfinite(e.pot.tot));
    EXPECT_LT(e.pot.polar, 0.0);
}

TEST_F(Polarizable, GaussianDipolesConvergeAndTheirForcesAreDerivatives) {
    files.push_back(testing::polarizable_topology(1.0, "ala2_gauss_pol"));
    testing::Topology_text t(files.back());
    // Gaussians wide enough for the bonded dipole couplings to stay below the polarization
    // catastrophe of these polarizabilities (1.2 and 1.6 per A already pass it).
    std::vector<double> widths;
    for (const std::string& line : t.at("ATOM_NAME").lines)
        for (std::size_t c = 0; c + 4 <= line.size(); c += 4)
            widths.push_back(line[c] == 'H' ? 1.0 : 0.8);
    t.set("POLARIZABILITY EXPONENT", "5E16.8", testing::real_lines(widths));
    const auto l12 = pairs_of(t, {"BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN"}, 3, 1);
    const auto l13 = pairs_of(t, {"ANGLES_INC_HYDROGEN", "ANGLES_WITHOUT_HYDROGEN"}, 4, 2);
    const auto l14 =
        pairs_of(t, {"DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"}, 5, 3, true);
    t.set("1-2 LIST", "10I8", testing::int_lines(l12));
    t.set("1-3 LIST", "10I8", testing::int_lines(l13));
    t.set("1-4 LIST", "10I8", testing::int_lines(l14));
    files.push_back(t.write("ala2_gauss_engine"));
    const std::string engine_topology = files.back();
    // The model's counts are integers 32 to 34 of POINTERS, which the engine's reader takes
    // for other counts: the model reads its own copy.
    std::vector<long long> p = testing::ints_of(t.at("POINTERS"));
    p.resize(34, 0);
    p[31] = long(l12.size() / 2);
    p[32] = long(l13.size() / 2);
    p[33] = long(l14.size() / 2);
    t.set("POINTERS", "10I8", testing::int_lines(p));
    files.push_back(t.write("ala2_gauss_model"));
    const std::string model_topology = files.back();

    std::vector<double> x = testing::restart_coordinates("ala2_water");
    const auto box = testing::restart_box("ala2_water");
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    const auto r = testing::setup_captured(testing::name_field(engine_topology), x, in, box.data());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
    const int natom = int(x.size() / 3);
    ewald::inddipi.maxiter = 100;
    ewald::inddipr.diptol = 1e-9;
    const double point_dipoles = testing::energy(natom).pot.tot;

    testing::Scratch_folder folder("gauss_library");
    pol_gauss::ipolg = 1;
    pol_gauss::read_pol_gauss();
    file_io_dat::parm = model_topology;
    pol_gauss::setup_pol_gauss();
    ASSERT_EQ(pol_gauss::n_list_12 * 2, int(l12.size()));
    ASSERT_EQ(pol_gauss::q_tot.size(), std::size_t(natom));

    const Energy e = testing::energy(natom);
    EXPECT_EQ(ewald::ew_comm3.n_polarizable, double(natom));
    EXPECT_LT(ewald::ew_comm3.dip_rms_residual, 1e-9);
    EXPECT_TRUE(std::isfinite(e.pot.tot));
    EXPECT_GT(std::abs(e.pot.tot - point_dipoles), 1e-3);
    const double h = 1e-4;
    // Solute atoms with their 1-2, 1-3 and 1-4 partners, and a water oxygen and hydrogen.
    for (int c : {0, 13, 25, 47, 3 * 41 + 2}) {
        SCOPED_TRACE(c);
        std::vector<double> pp = x, q = x;
        pp[c] += h;
        q[c] -= h;
        ext_set_positions_(pp.data());
        const double ep = testing::energy(natom).pot.tot;
        ext_set_positions_(q.data());
        const double eq = testing::energy(natom).pot.tot;
        EXPECT_NEAR(-(ep - eq) / (2 * h), e.f[c], 1e-5 * max_abs(e.f));
    }
}

} // namespace
} // namespace kestro
