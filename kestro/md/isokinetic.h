// The per-atom isokinetic thermostat (ntt 9): each atom's kinetic energy plus its thermostat's
// share is held at 3 kT, the thermostat velocity u of each atom is damped by a pair (p, zeta) of
// its own, and a step is a thermostat half of nkija sub-steps, a force kick in closed form and a
// second thermostat half. Also the checks of the constraint and of the conservation law, the
// velocity and thermostat histograms and the two restart files of the thermostat. Velocities and
// times in internal units.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestro::isokinetic {

inline constexpr double boltzmann = 0.001987191682600382; // kcal/(mol K)
inline constexpr double three_kb = 0.005961575047801147;
inline constexpr double dof = 3.0; // degrees of freedom per atom
inline constexpr int nbins = 250;

struct Constants {
    double temp0 = 0;
    double kt = 0;
    double tau = 0; // 1 / gamma_int
    double q = 0;   // tau^2
    double h = 0;   // half step / nkija
    std::int32_t nkija = 0;
};
Constants constants(double temp0, double gamma_int, double half_dt, std::int32_t nkija);

// Thermostat variables of every atom and the run's checks and histograms.
struct State {
    std::vector<double> u, p, zeta, work, e0;
    double max_deviation = 0; // K
    double conservation_sum = 0;
    std::int64_t tested_steps = 0;
    std::array<std::int64_t, 2 * nbins + 1> velocity{}, p_hist{}, zeta_hist{}; // -250..250
    std::array<std::int64_t, nbins> u_hist{};
    std::int64_t samples = 0;
    void resize(std::int32_t natom);
};

// Start values from the fixed LAPACK seed (0, 1, 2, 3): v = sqrt(kT/m) r with r uniform on
// (-1, 1), scaled to tempi when tempi >= 0; u from the constraint; p = zeta = 0.
void random_start(std::span<double> v, std::span<const double> mass, const Constants& c,
                  double tempi, State& s);
// W = 0 and E0 = Q (p^2 + zeta^2) / 2 for every atom.
void reset_work(const Constants& c, State& s);

// One thermostat sub-step of atom i (velocity v of 3 reals).
void substep(double mass, double* v, double& u, double& p, double& zeta, double& work,
             const Constants& c);
// The closed-form kick over dt.
void kick(double mass, double* v, const double* f, double& u, double dt, const Constants& c);
// The velocity update of a step over every atom in order.
void step(std::span<double> v, std::span<const double> f, std::span<const double> mass, double dt,
          const Constants& c, State& s);

// The checks after the atoms: conservation and constraint deviations into the run's sums.
void check(std::span<const double> v, std::span<const double> mass, const Constants& c, State& s);
double mean_fluctuation(const State& s);

void sample_histograms(std::span<const double> v, std::span<const double> mass, const Constants& c,
                       State& s);
void write_histograms(const State& s, std::int32_t natom);

// The restart pair: three reals per atom per line. read_restart is false when either file is
// missing, short or holds a value that is not a finite number; then nothing is changed.
void write_restart(const std::string& vfile, const std::string& tfile, std::span<const double> v,
                   const State& s);
bool read_restart(const std::string& vfile, const std::string& tfile, std::span<double> v,
                  State& s);
// n lines of three finite reals from a text; false when the text falls short.
bool read_triples(const std::string& text, std::int32_t n, std::vector<double>& out);

} // namespace kestro::isokinetic
