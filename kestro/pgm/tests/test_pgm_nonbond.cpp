// The pGM nonbonded driver: the periodic energy of a neutral cluster against its vacuum sum as the
// box grows; forces and the molecular virial of a water box against central differences of the
// energy; the energy step's bond-direction forces; and the driver's switches (no reciprocal part,
// no box, the dipole printout, the bond-length stop).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/pgm/tests/pgm_box.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace pr = pol_gauss_recip;
namespace mp = pol_gauss_multipoles;
namespace pgi = pol_gauss_induced;
namespace pgf = pol_gauss_interface;

// Two atom types, Lennard-Jones on O-O only.
struct Water_lj {
    std::vector<std::int32_t> iac, ico{1, 2, 2, 3};
    std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{595.0, 0.0, 0.0}, zero{0.0, 0.0, 0.0};
    explicit Water_lj(int nwater) {
        for (int w = 0; w < nwater; ++w)
            iac.insert(iac.end(), {1, 2, 2});
    }
    pol_gauss_direct::Lj_tables view() const { return {2, iac, ico, cn1, cn2}; }
};

// The energy of Gaussian charges and dipoles over all pairs in vacuum (e^2/A):
// 1/2 sum_i [q_i phi_i + p_i . grad phi_i], the potential of every other site in closed form.
double vacuum_energy(const std::vector<double>& xyz) {
    const int n = mp::num_multipoles;
    double u = 0;
    for (int i = 0; i < n; ++i) {
        const double* gi = &mp::global_multipole[10 * i];
        double phi = 0, grad[3] = {};
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const double* gj = &mp::global_multipole[10 * j];
            double s[3];
            for (int a = 0; a < 3; ++a)
                s[a] = xyz[3 * i + a] - xyz[3 * j + a];
            const double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            const auto b = erf_radial(1.0 / std::sqrt(mp::r_gauss[i] + mp::r_gauss[j]), r);
            const double ps = gj[1] * s[0] + gj[2] * s[1] + gj[3] * s[2];
            phi += gj[0] * b[0] + b[1] * ps;
            for (int a = 0; a < 3; ++a)
                grad[a] += -gj[0] * b[1] * s[a] + b[1] * gj[1 + a] - b[2] * ps * s[a];
        }
        u += 0.5 * (gi[0] * phi + gi[1] * grad[0] + gi[2] * grad[1] + gi[3] * grad[2]);
    }
    return u;
}

class Pgm_nonbond : public ::testing::Test {
protected:
    void SetUp() override {
        reset_pgm_box();
        pgm_ctrl_int.dipole_scf_init = 1;
        pgm_ctrl_int.scf_solv_opt = 2;
        pgm_ctrl_int.scf_cg_niter = 500;
        pgm_ctrl_dbl.dipole_scf_tol = 1e-11;
        pgm_ctrl_dbl.ee_dsum_cut = 9.0;
        run_options::boxi.ntb = 1;
    }
    void TearDown() override { reset_pgm_box(); }
    Pgm_ewald box_;
};

std::vector<std::array<double, 3>> lattice(int per_side, double spacing, double jitter,
                                           std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    std::vector<std::array<double, 3>> c;
    for (int i = 0; i < per_side * per_side * per_side; ++i)
        c.push_back({spacing * (i % per_side) + u(gen),
                     spacing * ((i / per_side) % per_side) + u(gen),
                     spacing * (i / (per_side * per_side)) + u(gen)});
    return c;
}

// Ten waters without polarizabilities: with the surface term 2 pi |M|^2 / (3 V) put back, the
// periodic energy approaches the vacuum sum faster than 1/L^3 (what remains is of higher order
// in 1/L).
TEST_F(Pgm_nonbond, LargeBoxApproachesTheVacuumSum) {
    auto centres = lattice(3, 3.1, 0.3, 17);
    centres.resize(10);
    std::vector<Pgm_molecule> mols;
    Pgm_cluster c = water_cluster(centres, 23, &mols);
    for (auto& m : mols)
        m.polarizability.assign(3, 0.0);
    install_molecules(mols);
    pgm_ctrl_dbl.ee_dsum_cut = 15.0;
    const Water_lj lj(10);
    const pol_gauss_direct::Lj_tables none{2, lj.iac, lj.ico, lj.zero, lj.zero};
    std::vector<double> diff;
    double e_vac = 0;
    for (const double box : {30.0, 40.0, 60.0}) {
        const int nfft = 2 * static_cast<int>(std::ceil(box / 1.5));
        box_.setup({box, box, box, 90.0, 90.0, 90.0}, {nfft, nfft, nfft}, 10, 0.3);
        hand_list(c.xyz, all_pairs(c.natom()), box);
        const Pgm_result r = evaluate(c, box_.x(), none);
        e_vac = pgf::coulomb * vacuum_energy(c.xyz);
        double m[3] = {};
        for (int i = 0; i < c.natom(); ++i)
            for (int a = 0; a < 3; ++a)
                m[a] += mp::global_multipole[10 * i] * c.xyz[3 * i + a] +
                        mp::global_multipole[10 * i + 1 + a];
        const double surface = pgf::coulomb * 2.0 * M_PI *
                               (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) /
                               (3.0 * ewald::unitcell.volume);
        diff.push_back(std::abs(r.e_elec + surface - e_vac));
        EXPECT_EQ(r.e_vdw, 0.0);
        std::cout << "  box " << box << ": periodic " << r.e_elec << " + surface " << surface
                  << " vs vacuum " << e_vac << " kcal/mol, difference " << diff.back() << "\n";
    }
    EXPECT_LT(diff[1], diff[0] * std::pow(30.0 / 40.0, 3));
    EXPECT_LT(diff[2], diff[1] * std::pow(40.0 / 60.0, 3));
    EXPECT_LT(diff[2], 1e-4 * std::abs(e_vac));
}

// 64 polarizable waters in a 24 A cube: forces (bond directions included) against central
// differences of the energy with the dipoles solved again at each displacement, and the molecular
// virial against the volume derivative of the energy under scaling of the molecules' centres
// (rigid molecules): sum_k vir(k) = 3/2 V dE/dV, the engine's virial being -1/2 sum r F.
class Pgm_water_box : public Pgm_nonbond {
protected:
    static constexpr double side = 24.0;
    void SetUp() override {
        Pgm_nonbond::SetUp();
        std::vector<Pgm_molecule> mols;
        cluster_ = water_cluster(lattice(4, side / 4, 0.6, 5), 31, &mols);
        for (auto& m : mols)
            m.polarizability = {1.2, 0.35, 0.35};
        install_molecules(mols);
        place(cluster_.xyz, side);
        entries_ = minimum_image_pairs(cluster_.xyz, side, 10.5);
    }
    void place(const std::vector<double>& xyz, double box) {
        box_.setup({box, box, box, 90.0, 90.0, 90.0}, {32, 32, 32}, 6, 0.4);
        hand_list(xyz, entries_, box);
    }
    Pgm_result at(const std::vector<double>& xyz, double box = side) {
        Pgm_cluster c = cluster_;
        c.xyz = xyz;
        place(xyz, box);
        return evaluate(c, box_.x(), lj_.view());
    }
    Pgm_cluster cluster_;
    std::vector<Hand_entry> entries_;
    Water_lj lj_{64};
};

TEST_F(Pgm_water_box, ForcesAreCentralDifferencesOfTheEnergy) {
    const Pgm_result r0 = at(cluster_.xyz);
    EXPECT_GT(r0.iters, 1.0);
    EXPECT_LT(r0.e_vdw, 0.0);
    double rms = 0;
    for (const double f : r0.frc)
        rms += f * f;
    rms = std::sqrt(rms / r0.frc.size());
    const double h = 1e-4;
    double worst = 0;
    for (const int atom : {0, 1, 2, 94, 95, 190})
        for (int a = 0; a < 3; ++a) {
            std::vector<double> xyz = cluster_.xyz;
            const std::size_t k = 3 * std::size_t(atom) + a;
            xyz[k] += h;
            const Pgm_result plus = at(xyz);
            xyz[k] -= 2 * h;
            const Pgm_result minus = at(xyz);
            const double fd =
                -((plus.e_elec + plus.e_vdw) - (minus.e_elec + minus.e_vdw)) / (2 * h);
            worst = std::max(worst, std::abs(fd - r0.frc[k]) / std::max(std::abs(r0.frc[k]), rms));
            EXPECT_NEAR(r0.frc[k], fd, 1e-5 * std::max(std::abs(r0.frc[k]), rms))
                << "atom " << atom + 1 << " component " << a;
        }
    std::cout << "  largest relative force difference " << worst << " (rms force " << rms << ")\n";
}

TEST_F(Pgm_water_box, MolecularVirialIsTheVolumeDerivative) {
    const Pgm_result r0 = at(cluster_.xyz);
    const double delta = 1e-5;
    double e[2], v[2];
    for (int side_ = 0; side_ < 2; ++side_) {
        const double s = side_ == 0 ? 1 + delta : 1 - delta;
        std::vector<double> xyz = cluster_.xyz;
        for (int w = 0; w < 64; ++w) {
            double c[3] = {};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    c[a] += cluster_.mass[3 * w + k] * cluster_.xyz[9 * w + 3 * k + a] / 18.0;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    xyz[9 * w + 3 * k + a] += (s - 1) * c[a];
        }
        const Pgm_result r = at(xyz, side * s);
        e[side_] = r.e_elec + r.e_vdw;
        v[side_] = std::pow(side * s, 3);
    }
    const double dedv = (e[0] - e[1]) / (v[0] - v[1]);
    const double trace = r0.vir[0] + r0.vir[1] + r0.vir[2];
    const double expect = 1.5 * std::pow(side, 3) * dedv;
    std::cout << "  virial trace " << trace << ", 3/2 V dE/dV " << expect << " kcal/mol\n";
    EXPECT_NEAR(trace, expect, 1e-5 * std::abs(expect) + 1e-6);
    EXPECT_EQ(r0.vir[3], 0.0);
}

// The energy step on given potentials: a bonded pair's forces are those of its charges and total
// dipoles plus the derivative of p(r) . E with the fields held; an atom without moments has no
// dipole and no such force.
TEST(Pgm_energy_step, BondDirectionForcesAndAnAtomWithoutMoments) {
    reset_pgm_box();
    Pgm_molecule pair;
    pair.names = {"A", "B"};
    pair.xyz = {0.1, -0.2, 0.3, 1.0, 0.4, -0.1};
    pair.monopole = {0.3, -0.5};
    pair.radius = {0.6, 0.5};
    pair.polarizability = {0, 0};
    pair.bonds = {{1, 2, 0.07, -0.04}};
    Pgm_molecule ion;
    ion.names = {"C"};
    ion.xyz = {2.0, 1.0, 0.5};
    ion.monopole = {0.2};
    ion.radius = {0.7};
    ion.polarizability = {0};
    install_molecules({pair, ion});
    std::vector<double> xyz = pair.xyz;
    xyz.insert(xyz.end(), ion.xyz.begin(), ion.xyz.end());
    mp::pgm_mpole_local_to_global(xyz);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(mp::global_multipole[20 + 1 + a], 0.0);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> phi(30), induced(9);
    for (double& v : phi)
        v = u(gen);
    for (double& v : induced)
        v = 0.1 * u(gen);
    run_options::boxi.ntb = 0;
    const auto forces = [&](const std::vector<double>& crd, double& e) {
        std::vector<double> total = phi, recip(30, 0.0), frc(9, 0.0), vir(9, 0.0), rel(9, 0.0);
        e = 0;
        pgf::pgm_energy_force_virial(3, crd, rel, e, vir, frc, induced, total, recip);
        return frc;
    };
    double e = 0;
    const auto f = forces(xyz, e);
    // E and its gradient G from the potential array (fields are minus the derivatives).
    constexpr int grad[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
    double expect_e = 0;
    for (int i = 0; i < 3; ++i) {
        const double* g = &mp::global_multipole[10 * i];
        expect_e +=
            0.5 * g[0] * phi[10 * i] +
            0.5 * (g[1] * phi[10 * i + 1] + g[2] * phi[10 * i + 2] + g[3] * phi[10 * i + 3]);
    }
    EXPECT_NEAR(e, expect_e, 1e-14);
    // The field energy sum_i p_i(r) . E_i with the fields held, differentiated numerically.
    const auto p_dot_e = [&](const std::vector<double>& crd) {
        mp::pgm_mpole_local_to_global(crd);
        double s = 0;
        for (int i = 0; i < 3; ++i)
            for (int a = 0; a < 3; ++a)
                s -= mp::global_multipole[10 * i + 1 + a] * phi[10 * i + 1 + a];
        return s;
    };
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) {
            mp::pgm_mpole_local_to_global(xyz);
            const double* g = &mp::global_multipole[10 * i];
            double direct = -g[0] * phi[10 * i + 1 + a];
            for (int c = 0; c < 3; ++c)
                direct -= phi[10 * i + grad[a][c]] * (g[1 + c] + induced[3 * i + c]);
            std::vector<double> x = xyz;
            x[3 * i + a] += 1e-6;
            const double up = p_dot_e(x);
            x[3 * i + a] -= 2e-6;
            const double down = p_dot_e(x);
            const double bond = (up - down) / 2e-6;
            EXPECT_NEAR(f[3 * i + a], direct + bond, 1e-8) << "atom " << i + 1 << " " << a;
            if (i == 2)
                EXPECT_EQ(bond, 0.0);
        }
    reset_pgm_box();
}

// The driver's switches, each case on a fresh model: eedmeth 4 leaves the reciprocal and self
// parts out (the energy is the plain Gaussian pair sum, no reciprocal arrays are made); without a
// box the virial comes back untouched; partners at 3.0 A are accepted and at 3.0001 A stop.
TEST_F(Pgm_nonbond, DriverCases) {
    std::vector<Pgm_molecule> mols;
    Pgm_cluster c = water_cluster(lattice(2, 3.0, 0.2, 9), 4, &mols);
    for (auto& m : mols)
        m.polarizability.assign(3, 0.0);
    install_molecules(mols);
    const Water_lj lj(8);
    const pol_gauss_direct::Lj_tables none{2, lj.iac, lj.ico, lj.zero, lj.zero};
    for (const int ntb : {1, 0}) {
        run_options::boxi.ntb = ntb;
        box_.setup({30.0, 30.0, 30.0, 90.0, 90.0, 90.0}, {32, 32, 32}, 6, 0.3, 4);
        hand_list(c.xyz, all_pairs(c.natom()), 30.0);
        pol_gauss_interface::Nonbond_inputs in;
        in.natom = c.natom();
        in.crd = c.xyz;
        in.x = box_.x();
        in.atoms_per_molecule = c.per_molecule;
        in.mass = c.mass;
        in.ipairs = nblist::ipairs;
        in.lj = none;
        std::vector<double> frc(c.xyz.size(), 0.0);
        std::array<double, 4> vir{1.0, 2.0, 3.0, 4.0};
        double ev = 0, ee = 0, conv = -7, iters = -7;
        pgf::pgm_nonbond_run(in, frc, vir, ev, ee, conv, iters);
        EXPECT_TRUE(pr::q1.empty()) << ntb;
        EXPECT_NEAR(ee, pgf::coulomb * vacuum_energy(c.xyz), 1e-9 * std::abs(ee)) << ntb;
        EXPECT_EQ(conv, -7) << "no solve without polarizabilities";
        if (ntb == 0)
            EXPECT_EQ(vir, (std::array<double, 4>{1.0, 2.0, 3.0, 4.0}));
        else
            EXPECT_EQ(vir[3], 0.0);
    }
    struct Bond_case {
        double length;
        int status;
    };
    for (const Bond_case b : {Bond_case{3.0, -1}, Bond_case{3.0001, 1}}) {
        Pgm_molecule m;
        m.names = {"A", "B"};
        m.xyz = {0.0, 0.0, 0.0, b.length, 0.0, 0.0};
        m.monopole = {0.2, -0.2};
        m.radius = {0.6, 0.6};
        m.polarizability = {0.0, 0.0};
        m.bonds = {{1, 2, 0.05, 0.05}};
        install_molecules({m});
        Pgm_cluster p;
        p.xyz = m.xyz;
        p.mass = {1.0, 1.0};
        p.per_molecule = {2};
        hand_list(p.xyz, all_pairs(2), 30.0);
        const Water_lj l(1);
        const pol_gauss_direct::Lj_tables t{2, {l.iac.data(), 2}, l.ico, l.cn1, l.cn2};
        const auto [status, log] = stop_of([&] { evaluate(p, box_.x(), t); });
        EXPECT_EQ(status, b.status) << b.length;
        EXPECT_EQ(log.find("pGM Fatal Error: covalent bond too long!") != std::string::npos,
                  b.status == 1)
            << log;
    }
}

// One polarizable site without polarizable partners and no box: the system is diagonal, the
// first guess alpha E already solves it, and every solver returns it.
TEST_F(Pgm_nonbond, ExactGuessEndsTheSolve) {
    std::vector<Pgm_molecule> mols;
    Pgm_cluster c = water_cluster({{0.0, 0.0, 0.0}}, 2, &mols);
    install_molecules(mols);
    run_options::boxi.ntb = 0;
    box_.setup({30.0, 30.0, 30.0, 90.0, 90.0, 90.0}, {16, 16, 16}, 5, 0.3, 4);
    hand_list(c.xyz, all_pairs(3), 30.0);
    const Water_lj lj(1);
    for (const int solver : {1, 2, 3, 4, 5}) {
        pgm_ctrl_int.scf_solv_opt = solver;
        const Pgm_result r = evaluate(c, box_.x(), lj.view());
        EXPECT_TRUE(std::isfinite(r.e_elec)) << solver;
        EXPECT_LT(r.conv, 1e-12) << solver;
        std::vector<double> field(9);
        pgf::pgm_nonbond_perm_fields(3, pgi::is_polarizable, c.xyz, box_.x(), nblist::ipairs,
                                     field);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(pgi::ind_dip[a], -1.2 * field[a], 1e-12) << solver;
    }
}

// dipole_print 5: the fifth call writes the first printout, labelled 5; with 0 nothing is
// written while the counter runs.
TEST_F(Pgm_nonbond, DipolePrintoutCountsCalls) {
    std::vector<Pgm_molecule> mols;
    Pgm_cluster c = water_cluster(lattice(2, 3.0, 0.2, 9), 4, &mols);
    install_molecules(mols);
    box_.setup({20.0, 20.0, 20.0, 90.0, 90.0, 90.0}, {24, 24, 24}, 5, 0.4);
    hand_list(c.xyz, all_pairs(c.natom()), 20.0);
    const Water_lj lj(8);
    const std::string moments = ::testing::TempDir() + "pgm_moments.txt",
                      induced = ::testing::TempDir() + "pgm_induced.txt";
    const auto read = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    struct Case {
        int every, calls;
        bool printed;
    };
    for (const Case k : {Case{5, 4, false}, Case{5, 5, true}, Case{0, 6, false}}) {
        pgm_ctrl_int.pgm_step = 0;
        pgm_ctrl_int.dipole_print = k.every;
        ASSERT_TRUE(units::open(100, moments, units::Status::replace, units::Form::formatted,
                                units::Position::rewind));
        ASSERT_TRUE(units::open(200, induced, units::Status::replace, units::Form::formatted,
                                units::Position::rewind));
        for (int n = 0; n < k.calls; ++n)
            evaluate(c, box_.x(), lj.view());
        units::close(100);
        units::close(200);
        EXPECT_EQ(pgm_ctrl_int.pgm_step, k.calls);
        const std::string m = read(moments), i = read(induced);
        EXPECT_EQ(m.empty(), !k.printed) << k.every << " " << k.calls;
        if (!k.printed)
            continue;
        EXPECT_NE(m.find(" pGM Current dipole moments @ Step #            5"), std::string::npos)
            << m;
        EXPECT_NE(m.find(" Water #, induced, permanent, and total moments           8"),
                  std::string::npos)
            << m;
        EXPECT_NE(i.find(" pGM Current induced dipole vectors @ Step #            5"),
                  std::string::npos)
            << i;
        EXPECT_NE(i.find(" Atom #, induced moment          24"), std::string::npos) << i;
    }
    std::remove(moments.c_str());
    std::remove(induced.c_str());
}

} // namespace
