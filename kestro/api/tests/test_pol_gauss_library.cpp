// Gaussian dipoles on the solvated dipeptide through the library: the polarisable topology with
// per-atom exponents and the 1-2, 1-3 and 1-4 pairs of its bonds, angles and dihedrals; the
// model's set-up after the library set-up; converged energies whose derivatives are the forces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/polarizable_topology.h"
#include "kestro/api/tests/topology_files.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/ewald/ew_comm3.h"
#include "kestro/ewald/pol_gauss.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::Energy;
using testing::Topology_text;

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

class GaussLibrary : public testing::Api_test {
protected:
    void TearDown() override {
        pol_gauss::reset();
        Api_test::TearDown();
        for (const std::string& p : files)
            std::remove(p.c_str());
    }
    std::vector<std::string> files;
};

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

TEST_F(GaussLibrary, ConvergedForcesAreDerivativesOfTheConvergedEnergy) {
    files.push_back(testing::polarizable_topology(1.0, "ala2_gauss_pol"));
    Topology_text t(files.back());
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
