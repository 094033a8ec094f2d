// Loads both engine builds into one process and checks the LES build's generalized-Born and
// bonded terms against the standard build's: a system marked LES with one copy gives the
// standard terms and forces (bit for bit when no atom is a copy), and the 3-copy dipeptide with
// its copies in three rotamers gives the mean of the three single-copy systems (rdt 0), every
// term and every force. Periodic systems with PME give the standard terms too, all but the two
// 1-4 sums bit for bit, and the standard virial.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/kestro_input.h"
#include "kestro/core/state.h"
#include "kestro/tests/engine_probe_util.h"

namespace {

using kestro::kestro_api::Kestro_input;
using kestro::probe::bind;
using kestro::probe::coordinates;
using kestro::probe::field;
using kestro::probe::open_engine;
using kestro::qmmm_module::Qmmm_input_options;
using kestro::state::Potential_energy_rec;

constexpr int nterms = Potential_energy_rec::count;
const char* const term_names[nterms] = {
    "tot",        "vdw",   "elec",  "gb",   "bond", "angle", "dihedral", "vdw_14",    "elec_14",
    "constraint", "polar", "hbond", "surf", "scf",  "disp",  "dvdl",     "angle_ub",  "imp",
    "cmap",       "emap",  "les",   "noe",  "pb",   "rism",  "ct",       "amd_boost", "ml"};

struct Engine {
    const char* path = nullptr;
    void* handle = nullptr;
    void (*gas_input)(Kestro_input*, const std::int32_t*) = nullptr;
    void (*pme_input)(Kestro_input*) = nullptr;
    void (*setup)(const char*, const double*, const double*, const Kestro_input*,
                  const Qmmm_input_options*, std::int32_t*) = nullptr;
    void (*energy_forces)(Potential_energy_rec*, double*) = nullptr;
    void (*virial)(double*) = nullptr;
    void (*cleanup)() = nullptr;
};

bool load(Engine& e) {
    e.handle = open_engine(e.path);
    if (!e.handle)
        return false;
    return bind(e.handle, "ext_gas_kestro_input_", e.gas_input) &&
           bind(e.handle, "ext_pme_kestro_input_", e.pme_input) &&
           bind(e.handle, "ext_kestro_setup_", e.setup) &&
           bind(e.handle, "ext_energy_forces_", e.energy_forces) &&
           bind(e.handle, "ext_get_virial_", e.virial) &&
           bind(e.handle, "ext_kestro_cleanup_", e.cleanup);
}

struct Result {
    std::array<double, nterms> terms{};
    std::vector<double> f;
    std::array<double, 9> virial{}; // of the periodic sum
    bool ok = false;
};

// One energy call of a gas-phase system with igb, or (igb 0) of a periodic one in `box` with the
// PME defaults.
Result evaluate(const Engine& e, const std::string& top, const std::vector<double>& x, int igb,
                const std::array<double, 6>& box = {0, 0, 0, 90, 90, 90}) {
    Result r;
    Kestro_input in;
    const std::int32_t model = igb;
    if (igb == 0)
        e.pme_input(&in);
    else
        e.gas_input(&in, &model);
    in.rdt = 0.0;
    std::int32_t ierr = -1;
    e.setup(field(top).c_str(), x.data(), box.data(), &in, nullptr, &ierr);
    if (ierr != 0) {
        std::fprintf(stderr, "%s: set-up of %s with igb %d failed\n", e.path, top.c_str(), igb);
        return r;
    }
    Potential_energy_rec pe;
    r.f.assign(x.size(), 0.0);
    e.energy_forces(&pe, r.f.data());
    e.virial(r.virial.data());
    e.cleanup();
    const double* p = reinterpret_cast<const double*>(&pe);
    std::copy(p, p + nterms, r.terms.begin());
    r.ok = true;
    return r;
}

// The integers or words of one section of a topology file.
std::vector<std::string> section(const std::string& top, const std::string& flag, int width) {
    std::ifstream in(top);
    std::string line;
    std::vector<std::string> out;
    bool on = false;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            on = line.substr(6, flag.size()) == flag &&
                 (line.size() == 6 + flag.size() || line[6 + flag.size()] == ' ');
            continue;
        }
        if (!on || line.rfind("%FORMAT", 0) == 0)
            continue;
        for (std::size_t c = 0; c < line.size(); c += width)
            out.push_back(line.substr(c, width));
    }
    return out;
}

// The largest difference of two virials against the largest element of either.
bool virials_differ(const std::array<double, 9>& a, const std::array<double, 9>& b, double rel,
                    double& diff, double& scale) {
    diff = scale = 0.0;
    for (int k = 0; k < 9; ++k) {
        scale = std::max({scale, std::fabs(a[k]), std::fabs(b[k])});
        diff = std::max(diff, std::fabs(a[k] - b[k]));
    }
    return rel == 0 ? diff != 0.0 : diff > rel * scale;
}

// Terms within rel of each other (relative to the larger, or absolutely below 1e-9 kcal/mol),
// forces within rel of the largest force, the virial within rel of its largest element; rel 0
// asks for equal bits.
int compare(const std::string& what, const Result& les, const Result& ref, double rel) {
    int bad = 0;
    for (int t = 0; t < nterms; ++t) {
        const double a = les.terms[t], b = ref.terms[t];
        const double scale = std::max({std::fabs(a), std::fabs(b), 1.0e-9 / std::max(rel, 1e-300)});
        if (rel == 0 ? a != b : std::fabs(a - b) > rel * scale) {
            std::fprintf(stderr, "%s: %s %.17g, expected %.17g\n", what.c_str(), term_names[t], a,
                         b);
            ++bad;
        }
    }
    double fmax = 0.0, dmax = 0.0;
    for (std::size_t k = 0; k < ref.f.size(); ++k) {
        fmax = std::max(fmax, std::fabs(ref.f[k]));
        dmax = std::max(dmax, std::fabs(les.f[k] - ref.f[k]));
    }
    if (rel == 0 ? dmax != 0.0 : dmax > rel * fmax) {
        std::fprintf(stderr, "%s: forces differ by %.3g (largest force %.3g)\n", what.c_str(), dmax,
                     fmax);
        ++bad;
    }
    double vdiff = 0.0, vscale = 0.0;
    if (virials_differ(les.virial, ref.virial, rel, vdiff, vscale)) {
        std::fprintf(stderr, "%s: virials differ by %.3g (largest element %.3g)\n", what.c_str(),
                     vdiff, vscale);
        ++bad;
    }
    return bad;
}

// The coordinates of the 3-copy system with its copies in three rotamers about the CA-CB bond
// (copy s: the hydrogens turned by angle[s], the group moved a little), and the standard
// system with the side chain at copy s, for s = 0, 1, 2; map[k] is the standard atom of LES
// atom k and cnum[k] its copy number.
struct Copies {
    std::vector<double> les;
    std::array<std::vector<double>, 3> single;
    std::vector<int> map, cnum;
};

Copies rotamers(const std::string& data) {
    Copies c;
    const std::string les_top = data + "/les/ala2_gas_les3/system.top";
    const std::vector<double> x0 = coordinates(data + "/ala2_gas/system.crd");
    for (const auto& v : section(les_top, "LES_CNUM", 8))
        c.cnum.push_back(std::stoi(v));
    const std::vector<std::string> names = section(data + "/ala2_gas/system.top", "ATOM_NAME", 4);
    int ca = -1;
    for (std::size_t a = 0; a < names.size() && ca < 0; ++a)
        if (names[a] == "CA  ")
            ca = static_cast<int>(a);
    int atom = -1;
    for (const int n : c.cnum) {
        if (n <= 1)
            ++atom;
        c.map.push_back(atom);
    }
    const int cb = c.map[static_cast<std::size_t>(
        std::find_if(c.cnum.begin(), c.cnum.end(), [](int n) { return n != 0; }) - c.cnum.begin())];
    double u[3];
    double norm = 0.0;
    for (int d = 0; d < 3; ++d) {
        u[d] = x0[3 * cb + d] - x0[3 * ca + d];
        norm += u[d] * u[d];
    }
    for (double& v : u)
        v /= std::sqrt(norm);
    const double angle[3] = {0.0, 0.95, 2.8};
    const double shift[3][3] = {{0, 0, 0}, {0.02, -0.015, 0.01}, {-0.01, 0.025, 0.02}};
    // Rodrigues' rotation of p about the axis u through CB.
    const auto place = [&](int a, int s, double* out) {
        double p[3];
        for (int d = 0; d < 3; ++d)
            p[d] = x0[3 * a + d] - x0[3 * cb + d];
        const double cs = std::cos(angle[s]), sn = std::sin(angle[s]);
        const double dot = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
        const double cr[3] = {u[1] * p[2] - u[2] * p[1], u[2] * p[0] - u[0] * p[2],
                              u[0] * p[1] - u[1] * p[0]};
        for (int d = 0; d < 3; ++d)
            out[d] =
                x0[3 * cb + d] + p[d] * cs + cr[d] * sn + u[d] * dot * (1.0 - cs) + shift[s][d];
    };
    for (int s = 0; s < 3; ++s) {
        c.single[s] = x0;
        for (std::size_t k = 0; k < c.cnum.size(); ++k)
            if (c.cnum[k] == s + 1)
                place(c.map[k], s, &c.single[s][3 * static_cast<std::size_t>(c.map[k])]);
    }
    for (std::size_t k = 0; k < c.cnum.size(); ++k) {
        const int s = c.cnum[k] == 0 ? 0 : c.cnum[k] - 1;
        for (int d = 0; d < 3; ++d)
            c.les.push_back(c.single[s][3 * static_cast<std::size_t>(c.map[k]) + d]);
    }
    return c;
}

// The values of one section of a topology file at the width its %FORMAT line gives.
std::vector<std::string> section_values(const std::string& top, const std::string& flag) {
    std::ifstream in(top);
    std::string line;
    std::vector<std::string> out;
    bool on = false;
    std::size_t width = 0;
    while (std::getline(in, line)) {
        if (line.rfind("%FLAG", 0) == 0) {
            on = line.substr(6, flag.size()) == flag &&
                 (line.size() == 6 + flag.size() || line[6 + flag.size()] == ' ');
            continue;
        }
        if (!on)
            continue;
        if (line.rfind("%FORMAT", 0) == 0) {
            // (10I8), (5E16.8), (3E24.16), (20a4): the width follows the type letter.
            const std::size_t t = line.find_first_of("IEae", 8);
            width = std::stoul(line.substr(t + 1));
            continue;
        }
        for (std::size_t c = 0; c + width <= line.size(); c += width)
            out.push_back(line.substr(c, width));
    }
    return out;
}

std::vector<double> reals(const std::string& top, const std::string& flag) {
    std::vector<double> v;
    for (const auto& s : section_values(top, flag))
        v.push_back(std::stod(s));
    return v;
}

std::vector<int> ints(const std::string& top, const std::string& flag) {
    std::vector<int> v;
    for (const auto& s : section_values(top, flag))
        v.push_back(std::stoi(s));
    return v;
}

// The difference the LES pair factors make to a periodic system against the same atoms with
// every factor 1, summed pair by pair at the stored positions: (lfac - 1) q q / r over the
// unexcluded pairs whose factor is off 1 (the adjust list), (lfac - 1) times the Lennard-Jones
// term over those within the cut-off, and (lfac - 1) times each 1-4 pair's energy. Forces too.
struct Factor_sums {
    double elec = 0, vdw = 0, elec_14 = 0, vdw_14 = 0;
    std::vector<double> f;
    std::array<double, 9> virial{}; // column by column
};

Factor_sums factor_sums(const std::string& top, const std::vector<double>& x, double cut) {
    Factor_sums s;
    const std::vector<double> q = reals(top, "CHARGE"), a = reals(top, "LENNARD_JONES_ACOEF"),
                              b = reals(top, "LENNARD_JONES_BCOEF"), fac = reals(top, "LES_FAC"),
                              scee = reals(top, "SCEE_SCALE_FACTOR"),
                              scnb = reals(top, "SCNB_SCALE_FACTOR");
    const std::vector<int> iac = ints(top, "ATOM_TYPE_INDEX"),
                           nbi = ints(top, "NONBONDED_PARM_INDEX"), lt = ints(top, "LES_TYPE"),
                           nex = ints(top, "NUMBER_EXCLUDED_ATOMS"),
                           exl = ints(top, "EXCLUDED_ATOMS_LIST");
    const int natom = static_cast<int>(q.size());
    const int ntypes = static_cast<int>(std::lround(std::sqrt(nbi.size())));
    const int nles = static_cast<int>(std::lround(std::sqrt(fac.size())));
    s.f.assign(3 * static_cast<std::size_t>(natom), 0.0);
    const auto lfac = [&](int i, int j) { return fac[(lt[i] - 1) * nles + lt[j] - 1]; };
    // Adds energy e(r) with -(1/r) de/dr = g for the pair (i, j).
    const auto pair = [&](int i, int j, double& sum, double e, double g, const double* d) {
        sum += e;
        for (int k = 0; k < 3; ++k) {
            s.f[3 * j + k] += g * d[k];
            s.f[3 * i + k] -= g * d[k];
            for (int a = 0; a < 3; ++a)
                s.virial[a + 3 * k] -= g * d[a] * d[k];
        }
    };
    const auto geometry = [&](int i, int j, double* d) {
        for (int k = 0; k < 3; ++k)
            d[k] = x[3 * j + k] - x[3 * i + k];
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    };
    const auto lj = [&](int i, int j, double r, double& g) {
        const int n = nbi[(iac[i] - 1) * ntypes + iac[j] - 1];
        if (n <= 0) {
            g = 0;
            return 0.0;
        }
        const double r6 = 1.0 / std::pow(r, 6);
        g = (12.0 * a[n - 1] * r6 * r6 - 6.0 * b[n - 1] * r6) / (r * r);
        return a[n - 1] * r6 * r6 - b[n - 1] * r6;
    };
    std::vector<char> excluded(static_cast<std::size_t>(natom), 0);
    int at = 0;
    for (int i = 0; i < natom; ++i) {
        for (int k = 0; k < nex[i]; ++k)
            if (exl[at + k] > 0)
                excluded[exl[at + k] - 1] = 1;
        at += nex[i];
        for (int j = i + 1; j < natom; ++j) {
            const double w = lfac(i, j) - 1.0;
            if (!excluded[j] && std::fabs(w) > 0.01f) {
                double d[3];
                const double r = geometry(i, j, d);
                const double e = w * q[i] * q[j] / r;
                pair(i, j, s.elec, e, e / (r * r), d);
                if (r < cut) {
                    double g = 0;
                    const double v = lj(i, j, r, g);
                    pair(i, j, s.vdw, w * v, w * g, d);
                }
            }
        }
        for (int k = 0; k < nex[i]; ++k)
            if (exl[at - nex[i] + k] > 0)
                excluded[exl[at - nex[i] + k] - 1] = 0;
    }
    for (const char* list : {"DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"}) {
        const std::vector<int> h = ints(top, list);
        for (std::size_t p = 0; p + 5 <= h.size(); p += 5) {
            if (h[p + 2] < 0 || h[p + 3] < 0)
                continue;
            const int i = h[p] / 3, l = h[p + 3] / 3, t = h[p + 4] - 1;
            const double w = lfac(i, l) - 1.0;
            double d[3];
            const double r = geometry(i, l, d);
            const double e = w * q[i] * q[l] / r / scee[t];
            pair(i, l, s.elec_14, e, e / (r * r), d);
            double g = 0;
            const double v = lj(i, l, r, g);
            pair(i, l, s.vdw_14, w * v / scnb[t], w * g / scnb[t], d);
        }
    }
    return s;
}

// A copy of the topology with NPARM 0 and without its LES sections, so that the standard build
// reads the same atoms (it refuses an LES part it would not read).
std::string standard_copy(const std::string& top) {
    std::ifstream in(top);
    std::stringstream text;
    text << in.rdbuf();
    std::string t = text.str();
    const std::size_t p = t.find("%FLAG POINTERS");
    const std::size_t line = t.find('\n', t.find('\n', p) + 1) + 1; // first line of values
    t.replace(line + 72, 8, "       0");
    for (std::size_t at = t.find("%FLAG LES_"); at != std::string::npos;
         at = t.find("%FLAG LES_", at)) {
        const std::size_t next = t.find("%FLAG ", at + 1);
        t.erase(at, next == std::string::npos ? std::string::npos : next - at);
    }
    const std::string path = "les_identity_standard.top";
    std::ofstream(path) << t;
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    Engine standard, les;
    standard.path = argv[1];
    les.path = argv[2];
    const std::string data = argv[3];
    if (!load(standard) || !load(les))
        return 1;
    int bad = 0;
    struct Twin {
        const char* system;
        const char* twin;
        double rel;
    };
    const Twin twins[] = {{"ala2_gas", "les/ala2_gas_les1", 0.0},
                          {"ala2_gas", "les/ala2_gas_les1_copy1", 1e-12},
                          {"villin_gas", "les/villin_gas_les1", 0.0}};
    for (const int igb : {1, 5, 7}) {
        for (const Twin& t : twins) {
            const std::vector<double> x = coordinates(data + "/" + t.system + "/system.crd");
            const Result ref = evaluate(standard, data + "/" + t.system + "/system.top", x, igb);
            const Result got = evaluate(les, data + "/" + t.twin + "/system.top", x, igb);
            if (!ref.ok || !got.ok)
                return 1;
            bad += compare(std::string(t.twin) + " igb " + std::to_string(igb), got, ref, t.rel);
        }
        const Copies c = rotamers(data);
        Result mean;
        mean.f.assign(c.les.size(), 0.0);
        for (int s = 0; s < 3; ++s) {
            const Result r = evaluate(standard, data + "/ala2_gas/system.top", c.single[s], igb);
            if (!r.ok)
                return 1;
            for (int t = 0; t < nterms; ++t)
                mean.terms[t] += r.terms[t] / 3.0;
            for (std::size_t k = 0; k < c.cnum.size(); ++k)
                if (c.cnum[k] == 0 || c.cnum[k] == s + 1)
                    for (int d = 0; d < 3; ++d)
                        mean.f[3 * k + d] += r.f[3 * static_cast<std::size_t>(c.map[k]) + d] / 3.0;
        }
        const Result got = evaluate(les, data + "/les/ala2_gas_les3/system.top", c.les, igb);
        if (!got.ok)
            return 1;
        bad += compare("ala2_gas_les3 in three rotamers, igb " + std::to_string(igb), got, mean,
                       1e-10);
    }
    // Periodic twins: the 1-4 sums come from the dihedral routine in the LES build, from the
    // Ewald code in the standard one.
    for (const char* system : {"ala2_water", "water_box_large"}) {
        const std::string crd = data + "/" + system + "/system.crd";
        const std::vector<double> x = coordinates(crd);
        const std::array<double, 6> box = kestro::probe::restart_box(crd);
        const Result ref = evaluate(standard, data + "/" + system + "/system.top", x, 0, box);
        const std::string twin = std::string("les/") + system + "_les1";
        const Result got = evaluate(les, data + "/" + twin + "/system.top", x, 0, box);
        if (!ref.ok || !got.ok)
            return 1;
        Result same = got, near = got;
        for (int t : {7, 8}) // vdw_14, elec_14
            same.terms[t] = ref.terms[t];
        same.f = ref.f;
        same.virial = ref.virial;
        bad += compare(twin + " but the 1-4 sums", same, ref, 0.0);
        bad += compare(twin, near, ref, 1e-12);
    }
    // The 3-copy solvated dipeptide, copies 0.8 A apart, against the same atoms with every
    // factor 1 (the standard build): the energies and forces differ by the factor sums.
    {
        const std::string top = data + "/les/ala2_water_les3/system.top";
        const std::string crd = data + "/les/ala2_water_les3/system.crd";
        std::vector<double> x = coordinates(crd);
        const std::vector<int> cnum = ints(top, "LES_CNUM");
        for (std::size_t k = 0; k < cnum.size(); ++k)
            if (cnum[k] > 1)
                x[3 * k + 1] += 0.8 * (cnum[k] - 1);
        const std::array<double, 6> box = kestro::probe::restart_box(crd);
        const std::string copy = standard_copy(top);
        const Result ref = evaluate(standard, copy, x, 0, box);
        std::remove(copy.c_str());
        const Result got = evaluate(les, top, x, 0, box);
        if (!ref.ok || !got.ok)
            return 1;
        Kestro_input in;
        les.pme_input(&in);
        const Factor_sums fs = factor_sums(top, x, in.cut);
        Result want = ref;
        want.terms[2] += fs.elec;
        want.terms[1] += fs.vdw;
        want.terms[8] += fs.elec_14;
        want.terms[7] += fs.vdw_14;
        want.terms[0] += fs.elec + fs.vdw + fs.elec_14 + fs.vdw_14;
        for (std::size_t k = 0; k < want.f.size(); ++k)
            want.f[k] += fs.f[k];
        for (int k = 0; k < 9; ++k)
            want.virial[k] += fs.virial[k];
        if (fs.elec == 0.0 || fs.vdw == 0.0) {
            std::fprintf(stderr, "ala2_water_les3: a factor sum is empty\n");
            ++bad;
        }
        // The between-copy Lennard-Jones terms the factors remove are large at 0.8 A: each
        // difference is measured against the standard build's own term and forces.
        for (int t = 0; t < nterms; ++t) {
            const double scale = std::max({std::fabs(ref.terms[t]), std::fabs(got.terms[t]), 1.0});
            if (std::fabs(got.terms[t] - want.terms[t]) > 1e-9 * scale) {
                std::fprintf(stderr, "ala2_water_les3 with factors: %s %.17g, expected %.17g\n",
                             term_names[t], got.terms[t], want.terms[t]);
                ++bad;
            }
        }
        double fmax = 0.0, dmax = 0.0;
        for (std::size_t k = 0; k < want.f.size(); ++k) {
            fmax = std::max({fmax, std::fabs(ref.f[k]), std::fabs(got.f[k])});
            dmax = std::max(dmax, std::fabs(got.f[k] - want.f[k]));
        }
        if (dmax > 1e-9 * fmax) {
            std::fprintf(stderr, "ala2_water_les3 with factors: forces differ by %.3g (%.3g)\n",
                         dmax, fmax);
            ++bad;
        }
        double vdiff = 0.0, vscale = 0.0;
        if (virials_differ(got.virial, want.virial, 1e-9, vdiff, vscale)) {
            std::fprintf(stderr, "ala2_water_les3 with factors: virials differ by %.3g (%.3g)\n",
                         vdiff, vscale);
            ++bad;
        }
    }
    if (bad == 0)
        std::puts("the LES terms agree with the standard build's");
    return bad == 0 ? 0 : 1;
}
