/*
 * Advances, checks, samples and saves a thermostat that keeps m v^2 plus a share proportional to
 * u^2 constant for one atom at a time. constants derives the numbers the other routines take,
 * State::resize must first give the per-atom arrays their length, then random_start or
 * read_restart fills them and reset_work takes the energy reference from the result. step moves an
 * atom through substep and kick, which rescale v and u together so that their sum is kept. check
 * and sample_histograms add to running totals in State, which mean_fluctuation and
 * write_histograms turn into an average and densities.
 */
#include "kestro/md/isokinetic.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "lib/ffmt_read.h"
#include "lib/lapack.h"
#include "lib/units.h"

namespace kestro::isokinetic {

namespace {

constexpr int unit_vfreez = 578, unit_tfreez = 579, unit_hist = 26, unit_hist2 = 27;
// In reduced units; with 250 bins a histogram reaches 250 * 0.02 = 5 on a side.
constexpr double width = 0.02;

// Share of the thermostat in the constrained kinetic energy: L kT Q u^2 / 4.
double thermostat_share(double u, const Constants& c) {
    return 0.25 * dof * c.kt * c.q * u * u;
}

// Twice the kinetic energy, which is why the constrained sum is 3 kT and not 3/2 kT.
double mv2(double mass, const double* v) {
    return mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The damping velocity p over half a sub-step with friction zeta.
double damp(double p, double u, double zeta, const Constants& c) {
    // What follows is the exact solution of dp/dt = drive - zeta p over the time h / 2 with u and
    // zeta held fixed. drive is zero at u = 1 / tau, as q = tau^2.
    const double drive = u * u - 1.0 / c.q;
    // The general formula divides by zeta; this is its limit for zeta = 0.
    if (zeta == 0.0)
        return p + 0.5 * c.h * drive;
    const double x = -0.5 * c.h * zeta;
    // expm1 keeps the digits that exp(x) - 1 would lose for a small zeta.
    return std::exp(x) * p - drive * std::expm1(x) / zeta;
}

// Signed bin of y for width w: +(k+1) or -(k+1), k = int(|y| / w); 0 when outside +-250.
int signed_bin(double y, double w) {
    const double k = std::floor(std::abs(y) / w);
    // The negated comparison also sends a NaN to 0, and it comes before the cast because a huge k
    // would not fit an int.
    if (!(k < nbins))
        return 0;
    const int j = static_cast<int>(k) + 1;
    return y >= 0.0 ? j : -j;
}

// Middle of a bin in reduced units: y = 0.05 has k = 2 and j = 3, whose centre is 0.06 - 0.01 =
// 0.05, and y = -0.05 gives j = -3 and centre -0.05.
double centre(int j) {
    return j > 0 ? width * j - 0.5 * width : width * j + 0.5 * width;
}

// The length of a sets the number of lines, so b and c must be at least as long. The format
// carries 17 significant digits, enough to tell neighbouring doubles apart.
void write_triples(int unit, const std::string& name, std::span<const double> a,
                   std::span<const double> b, std::span<const double> c) {
    vxopen(unit, name, "R", "F", "W");
    for (std::size_t i = 0; i < a.size(); ++i)
        units::write(unit, "(3(1x,es24.16e3))", {a[i], b[i], c[i]});
    units::close(unit);
}

bool slurp(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

} // namespace

// Clears the per-atom values; the histograms, sums and counters keep what they hold.
void State::resize(std::int32_t natom) {
    const auto n = static_cast<std::size_t>(natom);
    for (auto* a : {&u, &p, &zeta, &work, &e0})
        a->assign(n, 0.0);
}

Constants constants(double temp0, double gamma_int, double half_dt, std::int32_t nkija) {
    Constants c;
    c.temp0 = temp0;
    c.kt = boltzmann * temp0;
    c.tau = 1.0 / gamma_int;
    c.q = c.tau * c.tau;
    c.nkija = nkija;
    // With half_dt = 0.5 and nkija = 5 a sub-step is 0.1 long. With nkija = 0 the loops in step
    // run no sub-step and the kick acts alone.
    c.h = nkija > 0 ? half_dt / nkija : 0.0;
    return c;
}

void random_start(std::span<double> v, std::span<const double> mass, const Constants& c,
                  double tempi, State& s) {
    int seed[4] = {0, 1, 2, 3};
    const int uniform = 2, three = 3;
    for (std::size_t i = 0; i < mass.size(); ++i) {
        double r[3];
        // dlarnv_ advances seed in place, so the next atom continues the sequence and the same
        // atoms get the same start in a new run.
        dlarnv_(&uniform, seed, &three, r);
        double* vi = v.data() + 3 * i;
        const double m = mass[i];
        const double sd = std::sqrt(c.kt / m);
        for (int k = 0; k < 3; ++k)
            vi[k] = sd * r[k];
        if (tempi >= 0.0) {
            const double now = mv2(m, vi);
            // (4/3) (m v^2 / 3) / kB = tempi
            const double want = 2.25 * boltzmann * tempi;
            const double f = now > 0.0 ? std::sqrt(want / now) : 0.0;
            for (int k = 0; k < 3; ++k)
                vi[k] *= f;
        }
        // u takes what m v^2 leaves of 3 kT. With tempi = temp0, m v^2 is 2.25 kT, rest is 0.25
        // and u = 1 / tau. A tempi above 4/3 temp0 makes rest negative; the clamp then gives u = 0
        // and the sum starts above 3 kT.
        const double rest = 1.0 - mv2(m, vi) / (3.0 * c.kt);
        s.u[i] = std::sqrt(4.0 * std::max(rest, 0.0)) / c.tau;
        s.p[i] = 0.0;
        s.zeta[i] = 0.0;
    }
}

// Needs the start values of p and zeta, so it follows random_start or read_restart; check measures
// the drift from this e0.
void reset_work(const Constants& c, State& s) {
    for (std::size_t i = 0; i < s.u.size(); ++i) {
        s.work[i] = 0.0;
        s.e0[i] = 0.5 * c.q * (s.p[i] * s.p[i] + s.zeta[i] * s.zeta[i]);
    }
}

void substep(double mass, double* v, double& u, double& p, double& zeta, double& work,
             const Constants& c) {
    const double h = c.h, iq = 1.0 / c.q;
    const double z0 = zeta, p0 = p, u0 = u;
    zeta += 0.25 * h * (p * p - iq);
    // Half of a trapezoid rule for dW/dt = zeta + p - Q u^2 p, the rate that cancels the change of
    // Q (p^2 + zeta^2) / 2. It needs the values from before the sub-step, hence z0; the last line
    // adds the other half from the final values.
    work += 0.5 * h * (z0 + p0 - c.q * u0 * u0 * p0);
    p = damp(p, u, zeta, c);
    const double s = std::exp(-h * p);
    const double k = mv2(mass, v) + thermostat_share(u, c);
    // lambda^2 is (m v^2 + s^2 share) / k, so dividing v and s u by lambda leaves k unchanged.
    // With both parts at k / 2 and s^2 = 0.5, lambda^2 is 0.75 and the parts become 2/3 k and 1/3
    // k.
    const double lambda =
        std::sqrt(1.0 + (dof * c.kt * c.q / (2.0 * k)) * u * u * (s * s - 1.0) * 0.5);
    for (int j = 0; j < 3; ++j)
        v[j] /= lambda;
    u = s * u / lambda;
    // The updates of zeta mirror each other as 1/4, 1/2, 1/4 of h around two half updates of p,
    // which keeps the sub-step symmetric in time.
    zeta += 0.5 * h * (p * p - iq);
    p = damp(p, u, zeta, c);
    zeta += 0.25 * h * (p * p - iq);
    work += 0.5 * h * (zeta + p - c.q * u * u * p);
}

void kick(double mass, double* v, const double* f, double& u, double dt, const Constants& c) {
    // The sum is measured, not taken as 3 kT, so a deviation already present is carried along and
    // not corrected.
    const double k = mv2(mass, v) + thermostat_share(u, c);
    const double a = (v[0] * f[0] + v[1] * f[1] + v[2] * f[2]) / k;
    const double b = (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) / mass / k;
    const double rb = std::sqrt(b);
    const double x = dt * rb;
    // S / sqrt(b) and (C - 1) / b, by their series where the quotients lose digits.
    double s_over, c_over;
    // A zero force gives b = 0 and x = 0, where the quotients would be 0 / 0; the series gives d =
    // dt and n = 1, which leaves v and u as they were.
    if (x < 1e-4) {
        s_over = dt * (1.0 + x * x / 6.0);
        c_over = 0.5 * dt * dt * (1.0 + x * x / 12.0);
    } else {
        s_over = std::sinh(x) / rb;
        c_over = (std::cosh(x) - 1.0) / b;
    }
    const double d = s_over + c_over * a;
    // n is the time derivative of d, and dividing both v and u by it restores the sum k after the
    // push along f.
    const double n = s_over * a + std::cosh(x);
    for (int j = 0; j < 3; ++j)
        v[j] = (v[j] + f[j] / mass * d) / n;
    u /= n;
}

// The sub-steps on both sides add up to dt when c was built with half_dt = dt / 2; f must be the
// force that belongs to this whole kick.
void step(std::span<double> v, std::span<const double> f, std::span<const double> mass, double dt,
          const Constants& c, State& s) {
    for (std::size_t i = 0; i < mass.size(); ++i) {
        double* vi = v.data() + 3 * i;
        for (std::int32_t k = 0; k < c.nkija; ++k)
            substep(mass[i], vi, s.u[i], s.p[i], s.zeta[i], s.work[i], c);
        kick(mass[i], vi, f.data() + 3 * i, s.u[i], dt, c);
        for (std::int32_t k = 0; k < c.nkija; ++k)
            substep(mass[i], vi, s.u[i], s.p[i], s.zeta[i], s.work[i], c);
    }
}

void check(std::span<const double> v, std::span<const double> mass, const Constants& c, State& s) {
    for (std::size_t i = 0; i < mass.size(); ++i) {
        const double e =
            0.5 * c.q * (s.p[i] * s.p[i] + s.zeta[i] * s.zeta[i]) + s.work[i] - s.e0[i];
        s.conservation_sum += e * e;
        // A sum of exactly 3 kT divided by 3 kB gives temp0 back, so the deviation is in kelvin.
        const double t = (mv2(mass[i], v.data() + 3 * i) + thermostat_share(s.u[i], c)) / three_kb;
        s.max_deviation = std::max(s.max_deviation, std::abs(t - c.temp0));
    }
    ++s.tested_steps;
}

double mean_fluctuation(const State& s) {
    if (s.tested_steps == 0 || s.u.empty())
        return 0.0;
    // Root mean square over atoms and checks: two atoms with e = 0.1 in three checks give
    // sqrt(0.06 / 6) = 0.1.
    return std::sqrt(s.conservation_sum /
                     (static_cast<double>(s.tested_steps) * static_cast<double>(s.u.size())));
}

void sample_histograms(std::span<const double> v, std::span<const double> mass, const Constants& c,
                       State& s) {
    double sum = 0;
    for (std::size_t i = 0; i < mass.size(); ++i)
        sum += mv2(mass[i], v.data() + 3 * i);
    // Scales the bins by the current root mean square of sqrt(m) v. If that is 2, w is 0.04 and a
    // component of 1.01 falls in bin 26, centred at 0.51 in reduced units. Zero velocities make w
    // zero and are not counted.
    const double w = width * std::sqrt(sum / (3.0 * static_cast<double>(mass.size())));
    for (std::size_t i = 0; i < mass.size(); ++i) {
        const double rm = std::sqrt(mass[i]);
        for (int k = 0; k < 3; ++k)
            if (const int j = w > 0.0 ? signed_bin(rm * v[3 * i + k], w) : 0; j != 0)
                ++s.velocity[static_cast<std::size_t>(j + nbins)];
        // u has no negative side here; while the constraint holds, u tau is at most 2, well inside
        // the range of 5.
        const double uk = std::floor(s.u[i] * c.tau / width);
        if (uk >= 0.0 && uk < nbins)
            ++s.u_hist[static_cast<std::size_t>(uk)];
        if (const int j = signed_bin(s.p[i] * c.tau, width); j != 0)
            ++s.p_hist[static_cast<std::size_t>(j + nbins)];
        if (const int j = signed_bin(s.zeta[i] * c.tau, width); j != 0)
            ++s.zeta_hist[static_cast<std::size_t>(j + nbins)];
    }
    ++s.samples;
}

void write_histograms(const State& s, std::int32_t natom) {
    if (s.samples <= 0)
        return;
    // Turns counts into densities per unit of reduced value: 100 atoms and 10 samples give 20, so
    // a count of 10 becomes 0.5. The velocities have three entries per atom, hence the extra
    // factor 3.
    const double norm = static_cast<double>(natom) * static_cast<double>(s.samples) * width;
    vxopen(unit_hist, "velocds.dat", "R", "F", "W");
    for (int j = -nbins; j <= nbins; ++j) {
        if (j == 0)
            continue;
        const double x = centre(j);
        units::write(unit_hist, "(1x, f10.5, 2(2x, f10.5))",
                     {x, static_cast<double>(s.velocity[j + nbins]) / (norm * 3.0),
                      std::exp(-0.5 * x * x) * 0.3989422804014327});
    }
    units::close(unit_hist);
    vxopen(unit_hist2, "velocds1.dat", "R", "F", "W");
    for (int k = 0; k < nbins; ++k)
        units::write(unit_hist2, "(1x, f10.5, 2x, f10.5)",
                     {width * k + 0.5 * width, static_cast<double>(s.u_hist[k]) / norm});
    // The next file uses the same unit, so this one has to be closed first.
    units::close(unit_hist2);
    vxopen(unit_hist2, "velocd23.dat", "R", "F", "W");
    for (int j = -nbins; j <= nbins; ++j) {
        if (j == 0)
            continue;
        units::write(unit_hist2, "(1x, f10.5, 2(2x, f10.5))",
                     {centre(j), static_cast<double>(s.p_hist[j + nbins]) / norm,
                      static_cast<double>(s.zeta_hist[j + nbins]) / norm});
    }
    units::close(unit_hist2);
}

void write_restart(const std::string& vfile, const std::string& tfile, std::span<const double> v,
                   const State& s) {
    // The atom count comes from State, so v must hold three reals for each of its atoms. work and
    // e0 are not saved.
    const std::size_t n = s.u.size();
    std::vector<double> vx(n), vy(n), vz(n);
    for (std::size_t i = 0; i < n; ++i) {
        vx[i] = v[3 * i];
        vy[i] = v[3 * i + 1];
        vz[i] = v[3 * i + 2];
    }
    write_triples(unit_vfreez, vfile, vx, vy, vz);
    write_triples(unit_tfreez, tfile, s.u, s.p, s.zeta);
}

// On a false return out may already hold part of the values; a negative n leaves it untouched.
bool read_triples(const std::string& text, std::int32_t n, std::vector<double>& out) {
    if (n < 0)
        return false;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ffmt::Text_line_source src(std::move(lines));
    out.assign(3 * static_cast<std::size_t>(n), 0.0);
    try {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            // A value that read_list leaves unset stays NaN and is refused by the test below.
            double a = NAN, b = NAN, c = NAN;
            ffmt::read_list(src, {&a, &b, &c});
            if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
                return false;
            out[3 * i] = a;
            out[3 * i + 1] = b;
            out[3 * i + 2] = c;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool read_restart(const std::string& vfile, const std::string& tfile, std::span<double> v,
                  State& s) {
    // State must be resized before the call, since its length says how many lines are read.
    const auto n = static_cast<std::int32_t>(s.u.size());
    std::string vt, tt;
    std::vector<double> vv, tv;
    if (!slurp(vfile, vt) || !slurp(tfile, tt) || !read_triples(vt, n, vv) ||
        !read_triples(tt, n, tv))
        return false;
    // Both files have passed in full before the first write to v or s, so a failure leaves the
    // caller's start values usable.
    std::copy(vv.begin(), vv.end(), v.begin());
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        s.u[i] = tv[3 * i];
        s.p[i] = tv[3 * i + 1];
        s.zeta[i] = tv[3 * i + 2];
    }
    return true;
}

} // namespace kestro::isokinetic
