// Periodic QM/MM through the library: the solvated dipeptide as an MNDO region under PME, its
// reciprocal QM-MM terms from the particle mesh (qm_pme 1) or from the QM k-vector sum
// (qm_pme 0). Forces on QM atoms and on near and far MM atoms against central differences of the
// total energy; the two roads' QM energies against each other as the k vectors and the mesh
// grow; a constant-energy run through the engine's MD loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/md_access.h"
#include "kestro/api/setup.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_energies.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/md/runmd.h"
#include "kestro/qmmm/qmmm_input_options.h"
#include "lib/tests/temp_files.h"

namespace kestro {
namespace {

namespace api = kestro_api;
using Qmmm_pme = testing::Temp_dir_test;

const std::string name = "ala2_water";

struct Road {
    std::int32_t qm_pme = 1;
    std::int32_t kmax = 8, ksqmax = 100; // the QM k-vector limits
    std::int32_t nfft = 0, order = 4;    // 0: the mesh the box gives
};

// Set-up of the dipeptide as the QM region with a QM-MM cut-off of 8 A.
void set_up(const Road& r, const std::vector<double>& x, double scfconv = 1e-10) {
    const auto box = testing::restart_box(name);
    api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    in.ifqnt = 1;
    auto qm = std::make_unique<qmmm_module::Qmmm_input_options>();
    ext_qm_kestro_input_(qm.get());
    qm->qmmask = ":1-3";
    qm->qm_theory = "MNDO";
    qm->qmcut = 8.0;
    qm->scfconv = scfconv;
    qm->tight_p_conv = 1;
    qm->verbosity = 0;
    qm->diag_routine = 1;
    qm->qm_ewald = 1;
    qm->qm_pme = r.qm_pme;
    qm->kmaxqx = qm->kmaxqy = qm->kmaxqz = r.kmax;
    qm->ksqmaxq = r.ksqmax;
    // A mesh other than the box's is set between the first option pass and the layout.
    api::Topology_road road = api::file_topology_road(testing::topology_of(name));
    if (r.nfft > 0)
        road.read_head = [r, head = road.read_head](std::int32_t& e) {
            auto& g = ewald::pme_size;
            g.nfft1 = g.nfft2 = g.nfft3 = r.nfft;
            g.order = r.order;
            head(e);
        };
    std::int32_t ierr = -1;
    api::setup_system(road, x.data(), x.size(), box.data(), in, qm.get(), ierr);
    ASSERT_EQ(ierr, 0);
}

testing::Energy energy_at(const std::vector<double>& x) {
    ext_set_positions_(x.data());
    return testing::energy(static_cast<int>(x.size() / 3));
}

double distance_to_dipeptide(const std::vector<double>& x, int atom) {
    double best = 1e300;
    for (int q = 0; q < 22; ++q) {
        double r2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = x[3 * atom + c] - x[3 * q + c];
            r2 += d * d;
        }
        best = std::min(best, std::sqrt(r2));
    }
    return best;
}

// Forces on three QM atoms, two water atoms next to the dipeptide and two far from it (beyond
// the QM-MM cut-off, where only the reciprocal terms couple them to the QM charges).
TEST_F(Qmmm_pme, ForcesAreCentralDifferencesOfTheTotalEnergy) {
    const std::vector<double> x0 = testing::restart_coordinates(name);
    std::vector<int> sample = {0, 8, 16};
    int near = 0, far = 0;
    for (int a = 22; a < static_cast<int>(x0.size() / 3) && (near < 2 || far < 2); ++a) {
        const double d = distance_to_dipeptide(x0, a);
        if (near < 2 && d < 3.5) {
            sample.push_back(a);
            ++near;
        } else if (far < 2 && d > 11.0) {
            sample.push_back(a);
            ++far;
        }
    }
    ASSERT_EQ(sample.size(), 7u);
    for (std::int32_t qm_pme : {1, 0}) {
        SCOPED_TRACE("qm_pme " + std::to_string(qm_pme));
        set_up({.qm_pme = qm_pme}, x0);
        const testing::Energy e0 = energy_at(x0);
        EXPECT_NE(e0.pot.scf, 0.0);
        const double h = 1e-4;
        double worst = 0;
        for (int a : sample)
            for (int c = 0; c < 3; ++c) {
                std::vector<double> p = x0, m = x0;
                p[3 * a + c] += h;
                m[3 * a + c] -= h;
                const double fd = -(energy_at(p).pot.tot - energy_at(m).pot.tot) / (2 * h);
                const double f = e0.f[3 * a + c];
                worst = std::max(worst, std::abs(fd - f));
                EXPECT_NEAR(fd, f, 5e-4) << "atom " << a + 1 << " axis " << c;
            }
        RecordProperty("worst_force_difference_qm_pme_" + std::to_string(qm_pme),
                       std::to_string(worst));
        ext_kestro_cleanup_();
    }
}

// The roads split the QM-MM sum between real and reciprocal space alike (the mesh's Ewald
// coefficient and the QM kappa nearly agree), so their QM energies differ by the mesh's and the
// k-vector sum's truncation, which shrinks as both grow.
TEST_F(Qmmm_pme, TheTwoRoadsAgreeAndConvergeTogether) {
    const std::vector<double> x0 = testing::restart_coordinates(name);
    struct Level {
        const char* label;
        std::int32_t kmax, ksqmax, nfft, order;
    };
    const Level levels[] = {
        {"defaults", 8, 100, 0, 4}, {"finer", 12, 200, 48, 6}, {"finest", 16, 400, 64, 8}};
    const auto sci = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3e", v);
        return std::string(text);
    };
    double first = 0;
    for (const Level& l : levels) {
        SCOPED_TRACE(l.label);
        double scf[2] = {};
        for (std::int32_t qm_pme : {1, 0}) {
            set_up({qm_pme, l.kmax, l.ksqmax, l.nfft, l.order}, x0);
            EXPECT_EQ(ewald::pme_size.nfft1, l.nfft > 0 ? l.nfft : 30);
            scf[qm_pme] = energy_at(x0).pot.scf;
            ext_kestro_cleanup_();
        }
        const double diff = scf[1] - scf[0];
        RecordProperty(std::string("scf_difference_") + l.label, sci(diff));
        RecordProperty(std::string("relative_scf_difference_") + l.label,
                       sci(std::abs(diff / scf[0])));
        if (first == 0) {
            first = std::abs(diff);
            EXPECT_LT(first, 1e-4 * std::abs(scf[0]));
        } else {
            EXPECT_LT(std::abs(diff), 0.05 * first);
        }
    }
}

// 200 steps of 0.5 fs from 300 K through the MD loop: the ratio of the total energy's spread to
// the kinetic energy's is the flexible water's integration error, which the QM region on the QM
// PME road leaves as the classical system has it.
struct Run_figures {
    double ratio = 0, drift = 0, kinetic_spread = 0;
};

Run_figures constant_energy_run(const std::string& dir) {
    const testing::Md_energies e = testing::constant_energy_run(dir, 200);
    EXPECT_GE(e.total.size(), 199u);
    ext_kestro_cleanup_();
    const double k = testing::spread(e.kinetic);
    return {testing::spread(e.total) / k, testing::half_means_drift(e.total), k};
}

TEST_F(Qmmm_pme, ConstantEnergyRunThroughTheMdLoop) {
    const std::vector<double> x0 = testing::restart_coordinates(name);
    set_up({.qm_pme = 1}, x0, 1e-9);
    const Run_figures qm = constant_energy_run(dir.string());
    const auto box = testing::restart_box(name);
    api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    std::int32_t ierr = -1;
    ext_kestro_setup_(testing::name_field(testing::topology_of(name)).c_str(), x0.data(),
                      box.data(), &in, nullptr, &ierr);
    ASSERT_EQ(ierr, 0);
    const Run_figures mm = constant_energy_run(dir.string());
    RecordProperty("total_over_kinetic_fluctuation", std::to_string(qm.ratio));
    RecordProperty("classical_total_over_kinetic_fluctuation", std::to_string(mm.ratio));
    // The classical system's own ratio is about 0.0196 at this step: the QM region may add no
    // visible error to it.
    EXPECT_LT(qm.ratio, 1.05 * mm.ratio);
    EXPECT_LT(qm.ratio, 0.021);
    EXPECT_LT(std::abs(qm.drift), 0.02 * qm.kinetic_spread);
}

} // namespace
} // namespace kestro
