// The stochastic isokinetic Nose-Hoover RESPA integrator (ntt 10). Every Cartesian degree of
// freedom carries L = nkija thermostat velocities of two sets and keeps
//   m v^2 + lratio * sum_j q1 y_j^2 = lkt,
// so that the coordinates sample the canonical distribution at temp0 (the velocities do not).
// Times and velocities in internal units; atom ranges 1-based and inclusive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestro::sinr_t {

// The thermostat state of one run (held by the MD loop).
struct Sinr {
    std::int32_t nkija = 0; // L
    std::int32_t nsy = 3;   // Suzuki-Yoshida weights
    std::int32_t nc = 2;    // repeats of each weight
    std::int32_t natom = 0;
    double boltz = 0;
    std::array<double, 3> w_sy{};
    double dt = 0, half_dt = 0, temp0 = 0, kt = 0;
    double sigma = 0, ou_decay = 0, ou_noise = 0;
    double q1 = 0, q2 = 0, gamma = 0, lkt = 0, lratio = 0;
    // (L, 3 natom) column-major: element (j, d) at (d-1) L + (j-1).
    std::vector<double> therm_v1, therm_v2;

    bool allocated() const { return !therm_v1.empty(); }
    double& v1(std::int64_t j, std::int64_t d) { return therm_v1[(d - 1) * nkija + (j - 1)]; }
    double& v2(std::int64_t j, std::int64_t d) { return therm_v2[(d - 1) * nkija + (j - 1)]; }
};

inline constexpr const char* restart_name = "sinrvels.rst";

void sinr_init(std::int32_t natom, std::int32_t nkija, double dt, double half_boltz, double temp0,
               double gamma, double sinrtau, Sinr& rec);
// A new target temperature: kT and the masses that scale with it, and the velocities of the
// natom atoms scaled onto the new constraint (the thermostat velocities keep theirs).
void sinr_retarget(double temp0, double* v, std::int32_t natom, Sinr& rec);
void init_sinr_vels(double* v, const double* mass, Sinr& rec);
void sinr_read_vels(double* v, double sinrtau, Sinr& rec);
// `istart` and `iend` are accepted and not used: the whole system is written.
void sinr_write_vels(const double* v, std::int32_t nstep, std::int32_t istart, std::int32_t iend,
                     double sinrtau, Sinr& rec);
void ilvdt(double* v, const double* f, const double* mass, std::int32_t istart, std::int32_t iend,
           Sinr& rec);
void ilndt(double* v, const double* mass, std::int32_t istart, std::int32_t iend, Sinr& rec);
void iludt(double* x, const double* v, std::int32_t istart, std::int32_t iend, Sinr& rec);
// `istart` and `iend` are accepted and not used: the report sums over every atom.
void sinr_temp(const double* v, const double* mass, std::int32_t istart, std::int32_t iend,
               Sinr& rec);
void sinr_cleanup(Sinr& rec);

// The kinetic sum of the report divided by natom (3 L kt when every constraint holds).
double kinetic_per_atom(const double* v, const double* mass, const Sinr& rec);

// What a restart file holds, parsed without touching any run state.
enum class Restart_status { ok, natom, nkija, sinrtau, unreadable };
struct Restart_contents {
    std::int32_t natom = 0, nstep = 0, nkija = 0;
    double sinrtau = 0;
    std::vector<double> v, v1, v2; // 3 natom; (L, 3 natom) each
    std::int64_t bad_line = 0;     // 1-based line that could not be read
};
// Parses the text of a restart file against a run of `natom` atoms, `nkija` chain variables and
// `sinrtau`, stopping at the first mismatch in file order (atom count, chain count, sinrtau),
// before a count sizes anything; every number must be finite.
Restart_status parse_restart(const std::string& text, std::int32_t natom, std::int32_t nkija,
                             double sinrtau, Restart_contents& got);

} // namespace kestro::sinr_t
