// Generalized Born radii, energies and forces against closed forms, numeric integrals and
// central finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/tests/test_gb_system.h"

namespace gb = kestro::genborn;

namespace {

double salt_kappa(double saltcon) {
    return 0.73 * std::sqrt(0.10806 * saltcon);
}

struct Result {
    gb::Gb_energies e;
    std::vector<double> frc, reff;
};

Result evaluate(const gb::Gb_options& o, const gb::Gb_system& s) {
    gb::Gb_scratch w;
    w.resize(s.natom);
    Result r;
    r.reff.assign(s.natom, 0.0);
    std::vector<double> onereff(s.natom);
    r.frc.assign(3 * s.natom, 0.0);
    if (o.igb != 6)
        gb::egb_calc_radii(o, s, r.reff.data(), onereff.data(), w);
    gb::egb(o, s, r.reff.data(), onereff.data(), r.frc.data(), r.e, w);
    return r;
}

double total(const gb::Gb_energies& e) {
    return e.gb + e.elec + e.vdw;
}

// Largest deviation of the analytic forces from central differences, relative to max(|F|, 1).
double fd_error(const gb::Gb_options& o, gb::Gb_system s, std::vector<double> crd) {
    s.crd = crd.data();
    const auto ref = evaluate(o, s);
    const double h = 1e-5;
    double worst = 0.0;
    for (int k = 0; k < 3 * s.natom; ++k) {
        const double x0 = crd[k];
        crd[k] = x0 + h;
        const double ep = total(evaluate(o, s).e);
        crd[k] = x0 - h;
        const double em = total(evaluate(o, s).e);
        crd[k] = x0;
        const double fd = -(ep - em) / (2 * h);
        const double err = std::fabs(fd - ref.frc[k]) / std::fmax(std::fabs(fd), 1.0);
        if (!(err <= worst))
            worst = std::isfinite(err) ? err : HUGE_VAL;
    }
    return worst;
}

struct Model {
    int igb, alpb;
    double saltcon;
    std::string name() const {
        return "igb " + std::to_string(igb) + " alpb " + std::to_string(alpb) + " salt " +
               std::to_string(saltcon);
    }
};

std::vector<Model> all_models() {
    std::vector<Model> m;
    for (int igb : {1, 2, 5, 7, 8, 6})
        for (int alpb : {0, 1})
            for (double salt : {0.0, 0.2})
                m.push_back({igb, alpb, salt});
    return m;
}

} // namespace

TEST(GbForces, MatchCentralDifferencesOnAPeptide) {
    gb_test::System sys("ala2_gas");
    for (const auto& m : all_models()) {
        for (double rgbmax : {25.0, 3.5}) {
            auto o = sys.options(m.igb);
            o.alpb = m.alpb;
            o.debye_kappa = salt_kappa(m.saltcon);
            o.rgbmax = rgbmax;
            EXPECT_LT(fd_error(o, sys.view(), sys.crd), 1e-6) << m.name() << " rgbmax " << rgbmax;
        }
    }
}

// Three atoms placed so that the descreening hits the close-range branches: one atom inside a
// large screening sphere, a partial overlap, and a pair just inside the cut-off.
TEST(GbForces, MatchCentralDifferencesInCloseRangeBranches) {
    std::vector<double> crd = {0.0, 0.0, 0.0, 0.9, 0.3, -0.2, 2.1, -0.4, 0.5, 0.2, 3.3, 0.1};
    std::vector<double> radii = {1.7, 1.2, 1.5, 1.55}, screen = {3.2, 0.8, 1.4, 1.1};
    std::vector<double> q = {5.0, -7.0, 3.0, -2.0}, a(4), b(4), g(4);
    std::vector<int> neck = {14, 4, 10, 11}, types = {1, 1, 1, 1}, nbidx = {0}, nex = {1, 1, 1, 1},
                     excl = {0, 0, 0, 0};
    std::vector<double> cn(1, 0.0);
    for (int igb : {1, 2, 5, 7, 8}) {
        gb_test::System unused("ala2_gas");
        auto o = unused.options(igb);
        o.max_screen_radius = 3.2;
        o.debye_kappa = salt_kappa(0.1);
        const double p[5][3] = {{1, 0, 0},
                                {0.8, 0, 2.90912499999},
                                {1.0, 0.8, 4.85},
                                {1.09511284, 1.90792938, 2.50798245},
                                {1.09511284, 1.90792938, 2.50798245}};
        const int row = igb == 1 ? 0 : igb == 2 ? 1 : igb == 5 ? 2 : 3;
        a.assign(4, p[row][0]);
        b.assign(4, p[row][1]);
        g.assign(4, p[row][2]);
        gb::Gb_system s;
        s.natom = 4;
        s.radii = radii.data();
        s.screen = screen.data();
        s.charge = q.data();
        s.gbalpha = a.data();
        s.gbbeta = b.data();
        s.gbgamma = g.data();
        s.neckidx = neck.data();
        s.ntypes = 1;
        s.atom_type_index = types.data();
        s.nonbonded_parm_index = nbidx.data();
        s.cn1 = cn.data();
        s.cn2 = cn.data();
        s.number_excluded_atoms = nex.data();
        s.excluded_atoms_list = excl.data();
        EXPECT_LT(fd_error(o, s, crd), 1e-6) << "igb " << igb;
    }
}
