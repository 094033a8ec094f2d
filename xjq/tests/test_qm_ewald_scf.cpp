// The QM/MM step with the k-vector Ewald terms: a semi-empirical water among point-charge waters
// in a periodic cell, through the QM/MM driver. Forces equal central differences of the step's
// energy on QM atoms and on MM atoms inside and outside the pair list; the mode that keeps the
// image potential through the SCF reaches the self-consistent energy when a geometry repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm_ewald.h"
#include "xjq/qm_link_atoms.h"
#include "xjq/qm_mm.h"
#include "xjq/tests/nddo_scf_setup.h"
#include "xjq/tests/qm_boundary_region.h"
#include "xjq/tests/qm_ewald_box.h"

namespace kestro {
namespace {

using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// Point-charge waters around a QM region in a 16 A cube: three within the 6 A QM-MM cut-off,
// three beyond it (one across the cell face). The region is a QM water at the centre, or the
// methyl group of a methanol whose C-O bond the region cuts (a link atom on the oxygen's side).
struct Periodic_water {
    std::vector<double> x;
    std::vector<double> q;
    std::vector<Word4> names;
    std::vector<double> mass;
    std::vector<std::int32_t> qm, z;
    std::vector<std::pair<int, int>> bonds;

    void add(const char* name, double m, double charge, double px, double py, double pz) {
        x.insert(x.end(), {px, py, pz});
        q.push_back(charge);
        names.push_back(Word4(name));
        mass.push_back(m);
    }

    explicit Periodic_water(bool methanol = false) {
        if (methanol) {
            const double t = 1.09 / std::sqrt(3.0);
            add("C", 12.011, 0.12, 8.0, 8.0, 8.0);
            add("H", 1.008, 0.03, 8.0 - t, 8.0 + t, 8.0 + t);
            add("H", 1.008, 0.03, 8.0 - t, 8.0 - t, 8.0 - t);
            add("H", 1.008, 0.03, 8.0 - t, 8.0 + t, 8.0 - t);
            add("O", 15.999, -0.65, 9.43, 8.0, 8.0);
            add("H", 1.008, 0.44, 9.75, 8.9, 8.1);
            qm = {1, 2, 3, 4};
            z = {6, 1, 1, 1};
            bonds = {{1, 5}};
        } else {
            add("O", 15.999, -0.834, 8.0, 8.0, 8.0);
            add("H", 1.008, 0.417, 8.9572, 8.0, 8.0);
            add("H", 1.008, 0.417, 7.76, 8.9266, 8.0);
            qm = {1, 2, 3};
            z = {8, 1, 1};
        }
        const double w[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.9266, 0}};
        const double centres[6][3] = {{10.9, 8.4, 5.6},  {5.9, 10.3, 9.6},  {8.3, 4.6, 10.2},
                                      {13.4, 12.6, 3.1}, {1.0, 14.7, 13.5}, {15.6, 2.2, 8.4}};
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 3; ++k)
                add(k == 0 ? "O" : "H", k == 0 ? 15.999 : 1.008, k == 0 ? -0.834 : 0.417,
                    centres[m][0] + w[k][m % 3], centres[m][1] + w[k][(m + 1) % 3],
                    centres[m][2] + w[k][(m + 2) % 3]);
    }
    std::int32_t natom() const { return static_cast<std::int32_t>(q.size()); }
};

class Qm_ewald_scf : public ::testing::Test {
protected:
    void TearDown() override {
        qmmm_test::release_region_records();
        qmmm_module::qmmm_mpi = {};
        qmmm_module::qmewald = {};
        qmmm_module::qm2_struct = {};
        ewald::unitcell = {};
        get_qm2_forces_reset();
    }

    // The region, options and Ewald arrays of a fresh set-up.
    void set_up(const Periodic_water& s, std::int32_t mode) {
        qmmm_test::region(s.natom(), s.qm, s.z);
        if (!s.bonds.empty())
            qmmm_test::link(s.bonds);
        qmmm_test::set_cubic_cell(16.0);
        qmmm_test::scf_defaults();
        qmmm_test::tight_scf();
        auto& nml = qmmm_nml;
        qmmm_qmtheorymodule::qmtheory_from_text(nml.qmtheory, "MNDO");
        nml.spin = 1;
        nml.qmcut = 6.0;
        nml.qmcut2 = 36.0;
        nml.qmqm_analyt = 1;
        nml.qmqm_erep_incore = 1;
        nml.qmmmrij_incore = 1;
        nml.qm_ewald = mode;
        nml.qm_pme = 0;
        nml.kmaxqx = nml.kmaxqy = nml.kmaxqz = 7;
        nml.ksqmaxq = 49;
        nml.kappa = 0.3;
        auto& r = qmmm_struct;
        qmmm_module::qm_assign_atom_types();
        qmmm_module::qmmm_mpi.is_master = 1;
        const std::int32_t n = r.nquant_plus_nlink;
        r.qm_gradient.allocate(3 * std::int64_t{n});
        qmmm_module::qm2_struct.scf_mchg.allocate(n);
        qmmm_module::qmmm_scratch.real_per_atom.allocate(4 * std::int64_t{s.natom()});
        qmmm_module::qmmm_scratch.int_per_atom.allocate(3 * std::int64_t{s.natom()});
        qmmm_module::qm2_struct.mulliken_in_scf = mode == 1 ? 1 : 0;
        qmmm_struct_module::set_first_call_flags(r);
        // The QM atoms and the MM atoms the link atoms replace carry no MM charge.
        for (std::int32_t a = 1; a <= s.natom(); ++a)
            r.mm_charges_scaled(a) = r.qm_atom_mask(a) != 0 || r.link_partner_mask(a) != 0
                                         ? 0.0
                                         : s.q[static_cast<std::size_t>(a - 1)];
        qm_ewald::allocate_qmewald(s.natom());
        get_qm2_forces_reset();
    }

    // One QM/MM step: the energy (kcal/mol) and the forces into f.
    double step(const Periodic_water& s, std::vector<double>& f, std::string* text = nullptr) {
        f.assign(s.x.size(), 0.0);
        double e = 0;
        testing::Unit_capture log(6);
        const int status = testing::exit_status_of([&] {
            qmmm_module::qm_mm(s.x.data(), s.natom(), qmmm_struct.mm_charges_scaled.data(),
                               f.data(), e, 1, nullptr, nullptr, 1, 80, 0, 8, nullptr, 0,
                               s.names.data(), nullptr, s.mass.data(), nullptr, 0);
        });
        EXPECT_EQ(status, -1) << log.text();
        if (text)
            *text = log.text();
        return e;
    }
};

TEST_F(Qm_ewald_scf, ForcesAreCentralDifferencesOfTheEnergy) {
    struct Case {
        const char* name;
        bool methanol;
        std::vector<int> sample; // QM atoms, the link partner, MM atoms near and far
    };
    const Case cases[] = {{"QM water", false, {1, 2, 3, 4, 6, 8, 13, 16, 19}},
                          {"methyl group with a link atom", true, {1, 2, 5, 6, 7, 10, 16, 19, 22}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Periodic_water s(c.methanol);
        set_up(s, 1);
        std::vector<double> f, scratch;
        step(s, f);
        EXPECT_EQ(qmmm_module::qmewald.totkq, qm_ewald::count_kvectors({7, 7, 7, 49}));
        EXPECT_EQ(qmmm_struct.nlink, c.methanol ? 1 : 0);
        double largest_far = 0;
        for (int a : c.sample) {
            for (int k3 = 0; k3 < 3; ++k3) {
                const auto k = 3 * static_cast<std::size_t>(a - 1) + static_cast<std::size_t>(k3);
                const double keep = s.x[k], h = 1e-4;
                s.x[k] = keep + h;
                const double ep = step(s, scratch);
                s.x[k] = keep - h;
                const double em = step(s, scratch);
                s.x[k] = keep;
                EXPECT_NEAR(f[k], -(ep - em) / (2 * h), 1e-4) << "atom " << a << " axis " << k3;
                if (a >= s.natom() - 8)
                    largest_far = std::max(largest_far, std::abs(f[k]));
            }
        }
        // The atoms beyond the cut-off feel the QM charges only through the reciprocal sum.
        EXPECT_GT(largest_far, 1e-3);
    }
}

TEST_F(Qm_ewald_scf, FirstStepWritesTheEwaldSummary) {
    Periodic_water s;
    set_up(s, 1);
    qmmm_nml.verbosity = 3;
    qmmm_nml.kappa = -1;
    std::vector<double> f;
    std::string log;
    step(s, f, &log);
    // A negative kappa is the default for the cell, written back to the options.
    EXPECT_DOUBLE_EQ(qmmm_nml.kappa, 10.0 / std::pow(4096.0, 0.333333333));
    EXPECT_EQ(qmmm_module::qmewald.kappa, qmmm_nml.kappa);
    const std::string summary = "\nQMMM: Ewald - kmaxq(x,y,z) = 7,7,7\n"
                                "QMMM: Ewald -      ksqmaxq = 49\n"
                                "QMMM: Ewald - Total number of k vectors = " +
                                std::to_string(qm_ewald::count_kvectors({7, 7, 7, 49})) +
                                "\nQMMM: Ewald - Kappa =   0.625000\n\n";
    EXPECT_NE(log.find(summary), std::string::npos) << log.substr(0, 600);
    // Later steps keep the summary to the first.
    step(s, f, &log);
    EXPECT_EQ(log.find("QMMM: Ewald -"), std::string::npos);
}

TEST_F(Qm_ewald_scf, HeldImagePotentialReachesTheSelfConsistentEnergy) {
    Periodic_water s;
    set_up(s, 1);
    std::vector<double> f;
    for (std::size_t k = 0; k < 9; ++k)
        s.x[k] += 0.05 * std::cos(static_cast<double>(k));
    const double self_consistent = step(s, f);
    const std::vector<double> moved = s.x;

    // Mode 2: the first step at the start geometry, then the moved one repeated; the charges of
    // each step's start make the image potential, so a repeated geometry converges to the same
    // energy.
    Periodic_water t;
    set_up(t, 2);
    step(t, f);
    t.x = moved;
    double previous = step(t, f), last = previous;
    for (int n = 0; n < 12; ++n) {
        last = step(t, f);
        if (std::abs(last - previous) < 1e-9)
            break;
        previous = last;
    }
    EXPECT_NEAR(last, self_consistent, 1e-6);
}

} // namespace
} // namespace kestro
