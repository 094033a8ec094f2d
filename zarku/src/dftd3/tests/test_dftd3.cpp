// The dispersion correction: anchors of the reference data and the parameter tables, the
// analytic gradient against central differences of the energy for every version with and
// without the three-body term, invariances, and the correction in whole HF jobs.
#include "zarku/src/dftd3/dftd3_api.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/job_folder.h"
#include "zarku/src/modules/zarku_api.h"

namespace zarku {
namespace {

namespace core = dftd3_core;
namespace d3 = dftd3_api;
namespace api = zarku_api_module;
constexpr double bohr_per_angstrom = 1.8897261328856432;

// The error is relative to the second argument, which must therefore be the nonzero reference
// value.
double rel(double a, double b) {
    return std::abs(a - b) / std::abs(b);
}

// The list is taken by value, so scaling it in place leaves the caller's coordinates in angstrom.
std::vector<double> bohr(std::vector<double> angstrom) {
    for (double& v : angstrom)
        v *= bohr_per_angstrom;
    return angstrom;
}

// Water dimer and a slightly distorted benzene, Å.
const std::vector<int> dimer_z = {8, 1, 1, 8, 1, 1};
const std::vector<double> dimer = bohr(
    {-1.551007, -0.114520, 0.000000, -1.934259, 0.762503, 0.000000, -0.599677, 0.040712, 0.000000,
     1.350625, 0.111469, 0.000000, 1.680398, -0.373741, -0.758561, 1.680398, -0.373741, 0.758561});
const std::vector<int> benzene_z = {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1};
// The first pass places the ring at radius 1.39 and the second the ring at 2.47, matching the
// order of six carbons then six hydrogens in benzene_z. The small offsets break the ring's
// symmetry, so gradient components do not vanish by symmetry alone. Carbon k = 3, for example, has
// x = -1.39 + 0.03 = -1.36.
const std::vector<double> benzene = [] {
    std::vector<double> a;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 6; ++k) {
            const double r = pass == 0 ? 1.39 : 2.47, phi = k * M_PI / 3;
            a.insert(a.end(), {r * std::cos(phi) + 0.01 * k, r * std::sin(phi) - 0.007 * pass,
                               0.02 * std::sin(3.0 * k + pass)});
        }
    return bohr(a);
}();

TEST(D3Data, Anchors) {
    const auto& r0 = core::default_r0();
    // The radius is stored in bohr. The division repeats the conversion constant in double
    // precision, because a more modern value of the bohr would shift the last digits.
    EXPECT_DOUBLE_EQ(r0[0], 2.1823 / 0.52917726);
    // The radii form a full 94 by 94 square with zero-based indices, so both triangles must hold
    // the same value for a pair.
    for (int i = 0; i < 94; ++i)
        for (int j = 0; j < 94; ++j)
            ASSERT_EQ(r0[i + 94 * j], r0[j + 94 * i]);
    const auto t = core::default_tables();
    EXPECT_EQ(t->n_ref[0], 2);
    EXPECT_EQ(t->n_ref[5], 5);
    // Every filled entry equals its mirror with the two coordination numbers exchanged.
    for (int z1 = 1; z1 <= 94; ++z1)
        for (int z2 = 1; z2 <= 94; ++z2)
            for (int r1 = 1; r1 <= t->n_ref[z1 - 1]; ++r1)
                for (int r2 = 1; r2 <= t->n_ref[z2 - 1]; ++r2) {
                    // Elements and references count from 1 here, while n_ref is indexed from 0.
                    // That is why the loop bounds use z1 - 1 and z2 - 1.
                    const auto& a = t->at(z1, z2, r1, r2);
                    const auto& b = t->at(z2, z1, r2, r1);
                    ASSERT_GT(a.c6, 0.0) << z1 << " " << z2 << " " << r1 << " " << r2;
                    ASSERT_EQ(a.c6, b.c6);
                    ASSERT_EQ(a.cn1, b.cn2);
                }
    // Two hydrogens at coordination number 0: every reference pair with its weight.
    EXPECT_NEAR(core::getc6(*t, 1, 1, 0.0, 0.0), 7.3949, 5e-5);
    const struct {
        const char* name;
        double got, want;
    } anchors[] = {
        {"Q H", core::r2r4()[0], 2.00734898},    {"Q He", core::r2r4()[1], 1.56637132},
        {"Q C", core::r2r4()[5], 3.10492822},    {"rcov H", core::rcov()[0], 0.80628308},
        {"rcov C", core::rcov()[5], 1.88972601}, {"rcov Pu", core::rcov()[93], 3.90543362},
    };
    for (const auto& a : anchors)
        EXPECT_LT(rel(a.got, a.want), 1e-7) << a.name;
    // An index packs the element with its reference number in steps of 100. 394 is 94 plus three
    // hundreds, which gives reference 4, and 101 is 1 plus one hundred, which gives reference 2.
    int ia = 394, ja = 101, ra = 0, rb = 0;
    dftd3_common::limit(ia, ja, ra, rb);
    EXPECT_EQ(ia, 94);
    EXPECT_EQ(ra, 4);
    EXPECT_EQ(ja, 1);
    EXPECT_EQ(rb, 2);
    // The pair index ignores the order of its arguments. The value agrees with smaller + larger *
    // (larger - 1) / 2, here 3 + 5 * 4 / 2 = 13.
    EXPECT_EQ(core::lin(3, 5), 13);
    EXPECT_EQ(core::lin(5, 3), 13);
}

// Hydrogen on the min list keeps one reference: for each partner reference the row of the
// smallest hydrogen reference CN (hydrogen's references have CN 0.9118 and 0).
TEST(D3Data, MinAndMaxListsCollapseAnElementToOneReference) {
    // Entry 0 of the list stands for hydrogen, so this one-element list flags hydrogen and nothing
    // else.
    const bool h[1] = {true};
    const auto tmin = core::copyc6(true, h, false, {});
    const auto tmax = core::copyc6(false, {}, true, h);
    const auto t = core::default_tables();
    EXPECT_EQ(tmin.n_ref[0], 1);
    EXPECT_EQ(tmax.n_ref[0], 1);
    for (int r = 1; r <= t->n_ref[5]; ++r) {
        // Carbon reference r with hydrogen: the CN-0 and the CN-0.9118 hydrogen references.
        const auto& lo = tmin.at(1, 6, 1, r);
        const auto& hi = tmax.at(1, 6, 1, r);
        EXPECT_EQ(lo.cn1, 0.0) << r;
        EXPECT_EQ(hi.cn1, 0.9118) << r;
        // The full table may list hydrogen's two references in either order for a given carbon
        // reference. The expected C6 is therefore taken from whichever row has coordination number
        // 0.
        const bool lo_is_first = t->at(1, 6, 1, r).cn1 == 0.0;
        EXPECT_EQ(lo.c6, lo_is_first ? t->at(1, 6, 1, r).c6 : t->at(1, 6, 2, r).c6) << r;
        // The collapsed table must keep its mirror symmetry, so the carbon-hydrogen entry has to
        // carry the same C6 as the hydrogen-carbon one.
        EXPECT_EQ(tmin.at(6, 1, r, 1).c6, lo.c6);
    }
}

TEST(D3Params, LookUpCases) {
    struct Case {
        const char* name;
        const char* func;
        int version;
        bool tz;
        int ierr;
        double s6, sr6, s8, sr8, alpha;
    };
    // Every output starts at this marker, which no parameter set uses. A case that expects it
    // checks that the lookup left that argument untouched.
    const double keep = -7.0;
    // The comparisons are exact, so the precision of each literal matters. A value given as 1.682f
    // and widened differs from the double 1.682, and 1.2000000476837158 is 1.2f written out.
    // Failed lookups also show which defaults are set regardless: "hf" with D2 returns 34 but
    // still sets sr6 to 1.1, s8 to 0 and alpha to 20.
    const Case cases[] = {
        {"zero damping b-lyp", "b-lyp", 3, false, 0, 1.0, 1.093999981880188,
         static_cast<double>(1.682f), 1.0, 14.0},
        {"D2 default sr6 in double", "b-lyp", 2, false, 0, 1.2000000476837158, 1.1, 0.0, keep,
         20.0},
        {"D2 dsd-blyp alpha", "dsd-blyp", 2, false, 0, static_cast<double>(0.41f), 1.1, 0.0, keep,
         60.0},
        {"BJ b2-plyp s6 in double", "b2-plyp", 4, false, 0, 0.64, static_cast<double>(0.3065f),
         static_cast<double>(0.9147f), static_cast<double>(5.057f), 14.0},
        {"BJ dftb3 in double", "dftb3", 4, false, 0, 1.0, 0.5719, 0.5883, 3.6017, 14.0},
        {"slater-dirac-exchange", "slater-dirac-exchange", 3, false, 0, 1.0,
         static_cast<double>(0.999f), static_cast<double>(-1.957f), static_cast<double>(0.697f),
         14.0},
        {"pbeh-3c", "pbeh-3c", 4, false, 0, 1.0, 0.486, 0.0, 4.5, 14.0},
        {"capitals miss", "B3-LYP", 3, false, 34, 1.0, keep, keep, 1.0, 14.0},
        {"hf not in the second table", "hf", 3, true, 34, 1.0, keep, keep, 1.0, 14.0},
        {"hf with D2", "hf", 2, false, 34, keep, 1.1, 0.0, keep, 20.0},
        {"blank name", "        ", 4, false, 34, 1.0, keep, keep, keep, 14.0},
        {"version 1", "b3-lyp", 1, false, 0, keep, keep, keep, keep, keep},
        {"version 7", "b3-lyp", 7, false, 0, keep, keep, keep, keep, keep},
        {"padded name", "b3-lyp  ", 3, false, 0, 1.0, static_cast<double>(1.261f),
         static_cast<double>(1.703f), 1.0, 14.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double s6 = keep, sr6 = keep, s8 = keep, sr8 = keep, alpha = keep;
        // Starting from -1 makes an expected 0 prove that the call wrote the code itself, even for
        // versions 1 and 7, where no parameter changes.
        int ierr = -1;
        core::setfuncpar(c.func, c.version, c.tz, s6, sr6, s8, sr8, alpha, ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(s6, c.s6);
        EXPECT_EQ(sr6, c.sr6);
        EXPECT_EQ(s8, c.s8);
        EXPECT_EQ(sr8, c.sr8);
        EXPECT_EQ(alpha, c.alpha);
    }
    double a[5], b[5];
    int ierr = 0;
    // Both spellings must lead to the same five parameters.
    core::setfuncpar("pbeh3c", 4, false, a[0], a[1], a[2], a[3], a[4], ierr);
    core::setfuncpar("pbeh-3c", 4, false, b[0], b[1], b[2], b[3], b[4], ierr);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(a[k], b[k]);
}

TEST(D3Symbols, AtomicNumbers) {
    // Letter case does not matter, and digits are dropped before the symbol is formed. "C12" thus
    // reads as C, while "H2O" reads as "Ho" and gives 67, holmium. Text that leaves no known
    // symbol gives 0.
    const struct {
        const char* s;
        int z;
    } cases[] = {{"Fe", 26}, {"FE", 26}, {"fe", 26},  {"", 0},   {"X", 0},
                 {"C12", 6}, {"Cl", 17}, {"H2O", 67}, {"123", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(d3::get_atomic_number(c.s), c.z) << c.s;
}

// Builds a ready calculator in the required order, initialisation before the choice of functional.
// A failed lookup marks the test as failed but does not stop it, so the calculator is still
// returned.
d3::Dftd3_calc calculator(int version, bool three_body, const char* func = "b3-lyp") {
    d3::Dftd3_input in;
    in.three_body = three_body;
    d3::Dftd3_calc calc;
    d3::dftd3_init(calc, in);
    int ierr = 0;
    d3::dftd3_set_functional(calc, func, version, false, ierr);
    EXPECT_EQ(ierr, 0);
    return calc;
}

double energy(const d3::Dftd3_calc& calc, const std::vector<double>& x, const std::vector<int>& z) {
    double e = 0;
    // The empty gradient argument requests the energy only, which keeps the many displaced
    // evaluations of the difference test cheap.
    d3::dftd3_dispersion(calc, x, z, e, {});
    return e;
}

TEST(D3Gradient, AnalyticEqualsCentralDifferences) {
    struct Molecule {
        const char* name;
        const std::vector<double>* x;
        const std::vector<int>* z;
    };
    for (const Molecule& m :
         {Molecule{"water dimer", &dimer, &dimer_z}, Molecule{"benzene", &benzene, &benzene_z}})
        for (int version = 2; version <= 6; ++version)
            for (bool three : {false, true}) {
                SCOPED_TRACE(std::string(m.name) + " version " + std::to_string(version) +
                             (three ? " three-body" : ""));
                const d3::Dftd3_calc calc = calculator(version, three);
                std::vector<double> g(m.x->size());
                double e = 0;
                d3::dftd3_dispersion(calc, *m.x, *m.z, e, g);
                EXPECT_LT(e, 0.0);
                double sum[3] = {0, 0, 0};
                for (std::size_t k = 0; k < m.x->size(); ++k) {
                    // One coordinate is moved by 1e-4 bohr each way and the energy difference is
                    // divided by the full span, 2e-4. The error of a central difference falls with
                    // the square of the step, which leaves room for the 1e-9 tolerance.
                    std::vector<double> p = *m.x, q = *m.x;
                    p[k] += 1e-4;
                    q[k] -= 1e-4;
                    EXPECT_NEAR(g[k], (energy(calc, p, *m.z) - energy(calc, q, *m.z)) / 2e-4, 1e-9)
                        << k;
                    // k % 3 picks x, y or z. Moving the whole molecule leaves the energy
                    // unchanged, so the forces over all atoms must cancel in each direction.
                    sum[k % 3] += g[k];
                }
                for (double s : sum)
                    EXPECT_NEAR(s, 0.0, 1e-12);
            }
}

TEST(D3Energy, InvariantUnderRotationAndTranslation) {
    for (int version = 2; version <= 6; ++version) {
        const d3::Dftd3_calc calc = calculator(version, true);
        const double e = energy(calc, benzene, benzene_z);
        std::vector<double> moved(benzene.size());
        // A rotation by 0.7 radians about the y axis followed by a shift. Both keep every
        // interatomic distance, so only rounding may change the energy.
        const double c = std::cos(0.7), s = std::sin(0.7);
        for (std::size_t a = 0; a < benzene.size() / 3; ++a) {
            const double x = benzene[3 * a], y = benzene[3 * a + 1], z = benzene[3 * a + 2];
            moved[3 * a] = c * x - s * z + 3.0;
            moved[3 * a + 1] = y - 1.5;
            moved[3 * a + 2] = s * x + c * z + 0.25;
        }
        EXPECT_NEAR(energy(calc, moved, benzene_z), e, 1e-14) << version;
    }
    // One atom: no energy and no gradient.
    const d3::Dftd3_calc calc = calculator(4, true);
    // The gradient and the energy start at 1 so that zeros afterwards prove both were overwritten,
    // rather than left alone or added to.
    std::vector<double> g(3, 1.0);
    double e = 1.0;
    d3::dftd3_dispersion(calc, std::vector<double>{0.1, 0.2, 0.3}, std::vector<int>{6}, e, g);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(g, std::vector<double>(3, 0.0));
}

TEST(D3Energy, BadAtomsAreRefused) {
    const d3::Dftd3_calc calc = calculator(4, false);
    // 0 and 95 lie just outside the range 1 to 94 of the reference data. The bad atom is the
    // second of the two, and the message counts atoms from 1.
    for (int z : {0, 95}) {
        const testing::Failure f = testing::failure_of([&] {
            double e = 0;
            d3::dftd3_dispersion(calc, std::vector<double>{0, 0, 0, 0, 0, 2},
                                 std::vector<int>{6, z}, e, {});
        });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find("atom 2 has atomic number " + std::to_string(z)), std::string::npos)
            << f.output;
    }
}

struct Nwchem_case {
    std::string molecule, functional, damping;
    double energy = 0;
    std::vector<double> grad;
    // Filled only by the "fd" lines of the data file. The entry is the flat index 3 * atom +
    // coordinate, with both counted from zero.
    std::vector<std::pair<int, double>> differences; // gradient entry, value
};

std::vector<Nwchem_case> nwchem_cases() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/dftd3/nwchem_dispersion.txt");
    std::vector<Nwchem_case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        // "fd molecule functional damping atom coordinate value": one gradient component
        // from the program's energy differences, kept on the case it belongs to.
        if (line.rfind("fd ", 0) == 0) {
            std::istringstream s(line.substr(3));
            std::string m, f, d;
            int atom = 0, coordinate = 0;
            double v = 0;
            s >> m >> f >> d >> atom >> coordinate >> v;
            // Only cases already read are searched, so an "fd" line has to follow the case it
            // names. The atom counts from 1 and the coordinate from 0: atom 2, coordinate 1
            // becomes entry 3 * 1 + 1 = 4.
            for (Nwchem_case& c : cases)
                if (c.molecule == m && c.functional == f && c.damping == d)
                    c.differences.push_back({3 * (atom - 1) + coordinate, v});
            continue;
        }
        // A line that begins with a letter opens a new case. Any other line holds numbers that are
        // appended to the gradient of the latest case, so a gradient can span several lines but
        // needs its header line first.
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            cases.emplace_back();
            s >> cases.back().molecule >> cases.back().functional >> cases.back().damping >>
                cases.back().energy;
        } else {
            double v;
            while (s >> v)
                cases.back().grad.push_back(v);
        }
    }
    return cases;
}

// Appends to both lists, so the caller passes empty ones. The coordinates are already in bohr and
// are not converted.
void read_molecule(const std::string& name, std::vector<double>& x, std::vector<int>& z) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/dftd3/" + name + ".xyz_bohr");
    std::string sym;
    double a, b, c;
    while (in >> sym >> a >> b >> c) {
        x.insert(x.end(), {a, b, c});
        z.push_back(d3::get_atomic_number(sym));
    }
}

TEST(D3Energy, AgreesWithNwchem) {
    const auto cases = nwchem_cases();
    // A data file that cannot be opened yields an empty list, and the loop below would then pass
    // without comparing anything. These counts turn that into a failure.
    ASSERT_EQ(cases.size(), 8u);
    ASSERT_EQ(cases[0].differences.size(), 1u);
    for (const Nwchem_case& c : cases) {
        SCOPED_TRACE(c.molecule + " " + c.functional + " " + c.damping);
        std::vector<double> x;
        std::vector<int> z;
        read_molecule(c.molecule, x, z);
        // Only the zero-damping cases carry a full gradient. For the others the list must be
        // empty, and the energy differences at the end of the loop take its place.
        const bool gradient = c.damping == "d3zero";
        ASSERT_EQ(c.grad.size(), gradient ? x.size() : 0u);
        // Names in the data file are mapped to the library's: "d3bj" selects version 4 and
        // anything else version 3, while any functional other than "pbe" is run as "b3-lyp".
        const d3::Dftd3_calc calc = calculator(c.damping == "d3bj" ? 4 : 3, false,
                                               c.functional == "pbe" ? "pbe" : "b3-lyp");
        std::vector<double> g(x.size());
        double e = 0;
        d3::dftd3_dispersion(calc, x, z, e, g);
        EXPECT_NEAR(e, c.energy, 1e-8);
        for (std::size_t k = 0; k < c.grad.size(); ++k)
            EXPECT_NEAR(g[k], c.grad[k], 1e-7) << k;
        // The program's Becke-Johnson gradient is not its energy's: the energy differences it
        // gives instead.
        for (const auto& [entry, value] : c.differences)
            EXPECT_NEAR(g[static_cast<std::size_t>(entry)], value, 1e-9) << entry;
    }
}

// HF jobs with a dispersion keyword: the total and the gradient are the SCF ones plus the
// dispersion correction of the geometry.
class D3Job : public testing::Job_folder {};

TEST_F(D3Job, HartreeFockWithBeckeJohnsonDamping) {
    const std::vector<double> water = {0.0, -0.0757918, 0.0,       0.8668118, 0.6014358,
                                       0.0, -0.8668118, 0.6014358, 0.0};
    const std::vector<int> z = {8, 1, 1};
    struct Run {
        double e = 0;
        std::vector<double> g = std::vector<double>(9);
        std::string out;
    };
    // Runs one complete job, from setup to deletion. Both runs use the job name "d3", so the
    // output text is copied into the result before the next run starts.
    const auto run = [&](const char* keywords) {
        Run r;
        api::Host_keywords line(keywords);
        int ierr = 0;
        api::set_zarku_job("d3", line, 3, z, true, ierr);
        api::get_zarku_energy_gradients(water, 0, {}, r.e, r.g, {}, ierr);
        api::delete_zarku_job(ierr);
        r.out = testing::file_text(dir() / "d3.out");
        return r;
    };
    // The two jobs differ only in the D3BJ keyword, so subtracting them isolates the correction.
    // The tight density threshold keeps SCF convergence noise below the tolerances.
    const Run plain = run("HF BASIS=6-31G* GRADIENT DENSERMS=1.0E-10");
    const Run disp = run("HF BASIS=6-31G* GRADIENT D3BJ DENSERMS=1.0E-10");
    // Version 4 with "hf" is what the entry routine selects for a Hartree-Fock job with D3BJ.
    const d3::Dftd3_calc calc = calculator(4, false, "hf");
    std::vector<double> g(9);
    double e = 0;
    // The job takes the geometry in angstrom but the library expects bohr, hence the conversion
    // here. The gradients are added below without any conversion.
    d3::dftd3_dispersion(calc, bohr(water), z, e, g);
    EXPECT_LT(e, 0.0);
    EXPECT_NEAR(disp.e, plain.e + e, 1e-9);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(disp.g[k], plain.g[k] + g[k], 1e-8) << k;
    EXPECT_NE(disp.out.find(" DISPERSION CORRECTION  = "), std::string::npos);
    // The plain job must not print the line, which ties its appearance to the keyword.
    EXPECT_EQ(plain.out.find(" DISPERSION CORRECTION  = "), std::string::npos);
}

// The library's stop leaves its marker file in the working folder and ends through the
// engine's fatal exit.
TEST_F(D3Job, StopLeavesTheMarkerFile) {
    const testing::Failure f = testing::failure_of([] { core::stoprun("no data"); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("| Error: Dispersion correction: no data"), std::string::npos)
        << f.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / "dscf_problem"));
}

TEST_F(D3Job, FunctionalWithoutParametersStopsWithCode34) {
    const std::vector<int> z = {8, 1, 1};
    const testing::Failure f = testing::failure_of([&] {
        // Hartree-Fock gives the name "hf", which has no D2 parameters. The lookup returns 34, and
        // the entry routine stops with the text for that code, followed by the functional and the
        // version.
        api::Host_keywords line("HF BASIS=STO-3G D2");
        int ierr = 0;
        api::set_zarku_job("d3", line, 3, z, true, ierr);
        double e = 0;
        api::get_zarku_energy(std::vector<double>{0, 0, 0, 0.9, 0, 0, 0, 0.9, 0}, 0, {}, e, ierr);
    });
    EXPECT_EQ(f.status, 1);
    // The message is looked for in the job's own output file, unlike the direct stop above, where
    // it is read from the captured output.
    const std::string out = testing::file_text(dir() / "d3.out");
    EXPECT_NE(out.find("| Error: Dispersion correction unavailable for DFT functional being used. "
                       "(functional \"hf\" with D2)"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace zarku
