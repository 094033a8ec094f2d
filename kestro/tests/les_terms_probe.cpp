// Loads both engine builds into one process and checks the LES build's generalized-Born and
// bonded terms against the standard build's: a system marked LES with one copy gives the
// standard terms and forces (bit for bit when no atom is a copy), and the 3-copy dipeptide with
// its copies in three rotamers gives the mean of the three single-copy systems (rdt 0), every
// term and every force.
#include <dlfcn.h>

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
    void (*setup)(const char*, const double*, const double*, const Kestro_input*,
                  const Qmmm_input_options*, std::int32_t*) = nullptr;
    void (*energy_forces)(Potential_energy_rec*, double*) = nullptr;
    void (*cleanup)() = nullptr;
};

bool load(Engine& e) {
    e.handle = dlopen(e.path, RTLD_NOW | RTLD_LOCAL);
    if (!e.handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", e.path, dlerror());
        return false;
    }
    return bind(e.handle, "ext_gas_kestro_input_", e.gas_input) &&
           bind(e.handle, "ext_kestro_setup_", e.setup) &&
           bind(e.handle, "ext_energy_forces_", e.energy_forces) &&
           bind(e.handle, "ext_kestro_cleanup_", e.cleanup);
}

struct Result {
    std::array<double, nterms> terms{};
    std::vector<double> f;
    bool ok = false;
};

Result evaluate(const Engine& e, const std::string& top, const std::vector<double>& x, int igb) {
    Result r;
    Kestro_input in;
    const std::int32_t model = igb;
    e.gas_input(&in, &model);
    in.rdt = 0.0;
    const double box[6] = {0, 0, 0, 90, 90, 90};
    std::int32_t ierr = -1;
    e.setup(field(top).c_str(), x.data(), box, &in, nullptr, &ierr);
    if (ierr != 0) {
        std::fprintf(stderr, "%s: set-up of %s with igb %d failed\n", e.path, top.c_str(), igb);
        return r;
    }
    Potential_energy_rec pe;
    r.f.assign(x.size(), 0.0);
    e.energy_forces(&pe, r.f.data());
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

// Terms within rel of each other (relative to the larger, or absolutely below 1e-9 kcal/mol),
// forces within rel of the largest force; rel 0 asks for equal bits.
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
    if (bad == 0)
        std::puts("the LES terms agree with the standard build's");
    return bad == 0 ? 0 : 1;
}
