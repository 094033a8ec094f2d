/*
 * Sets up, advances, reports and restarts the thermostatted velocities that the isokinetic
 * integrator keeps in one Sinr record. sinr_init must come first, since it derives the constants
 * and sizes the two thermostat arrays; init_sinr_vels or sinr_read_vels then gives them their
 * values. ilvdt, ilndt and iludt each advance a range of atoms in place, and each leaves intact
 * the constraint that ties a velocity to its first thermostat set. The restart writer and
 * parse_restart share one line layout and must change together. Failures go through stop, which
 * does not return.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <sstream>
#include <string_view>

#include "kestro/core/fatal.h"
#include "kestro/output/restart_writers.h"
#include "kestro/sampling/sinr_t.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"
#include "lib/whole_file.h"

namespace kestro::sinr_t {

namespace {

constexpr int out = 6;

// Writes every line but the last to the log and hands the last to fatal_line, so the list must
// hold at least one entry. The views may point at temporary strings, which live until the calling
// expression ends.
[[noreturn]] void stop(std::initializer_list<std::string_view> lines) {
    for (auto l = lines.begin(); l + 1 != lines.end(); ++l)
        units::write_line(out, *l);
    fatal_line(*(lines.end() - 1));
}

double normal() {
    double g = 0;
    random::gauss(0.0, 1.0, g);
    return g;
}

// Degrees of freedom of atoms istart..iend, 1-based, refused when outside the record.
struct Range {
    std::int64_t first, last;
};
// Also serves as the set-up check for callers that discard the result. An empty range is accepted
// when istart is iend + 1: atoms 5 to 4 give 13 to 12, and the callers' loops do nothing.
Range dofs(std::int32_t istart, std::int32_t iend, const Sinr& rec, const char* routine) {
    if (!rec.allocated())
        stop({std::string(" ") + routine + ": the SINR thermostat is not set up"});
    if (istart < 1 || iend > rec.natom || istart > iend + 1)
        stop({std::string(" ") + routine + ": atom range " + std::to_string(istart) + " to " +
              std::to_string(iend) + " is not within 1 to " + std::to_string(rec.natom)});
    // Atom a owns degrees of freedom 3a-2 to 3a, so atoms 2 to 3 give 4 to 9. The widening comes
    // before the product, so that large atom numbers do not overflow 32 bits.
    return {3 * std::int64_t{istart} - 2, 3 * std::int64_t{iend}};
}

// Whitespace-separated words of one line.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > b)
            w.push_back(line.substr(b, i - b));
    }
    return w;
}

// The whole word must be consumed, so "12x" is refused, as are a leading plus sign and a value
// beyond 32 bits.
bool to_int(std::string_view s, std::int32_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool to_real(std::string_view s, double& v) {
    // The writer's exponents may carry a D; a leading plus sign is accepted.
    std::string t(s);
    std::replace(t.begin(), t.end(), 'D', 'E');
    std::replace(t.begin(), t.end(), 'd', 'e');
    const char* b = t.data();
    // std::from_chars does not take a leading plus sign, so it is stepped over.
    if (!t.empty() && t[0] == '+')
        ++b;
    const auto r = std::from_chars(b, t.data() + t.size(), v);
    // from_chars accepts "inf" and "nan", hence the separate finiteness test.
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

class Lines {
public:
    // Keeps a reference, and the words handed out are views into the same text, so the string must
    // outlive both.
    explicit Lines(const std::string& text) : text_(text) {}
    // The next line's words; false at the end of the text.
    bool next(std::vector<std::string_view>& w) {
        // A final newline leaves pos_ at the size and a last line without one leaves it one past,
        // hence >=. Neither case yields an extra empty line.
        if (pos_ >= text_.size())
            return false;
        std::size_t e = text_.find('\n', pos_);
        if (e == std::string::npos)
            e = text_.size();
        w = words(std::string_view(text_).substr(pos_, e - pos_));
        pos_ = e + 1;
        ++line_;
        return true;
    }
    // The number of lines handed out so far, which is the 1-based number of the latest one and 0
    // before the first.
    std::int64_t line() const { return line_; }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
    std::int64_t line_ = 0;
};

// n lines of three finite reals appended to `to`.
bool triples(Lines& in, std::int64_t n, std::vector<double>& to) {
    std::vector<std::string_view> w;
    for (std::int64_t i = 0; i < n; ++i) {
        // Blank lines are not skipped: they have no words and fail here.
        if (!in.next(w) || w.size() != 3)
            return false;
        for (const std::string_view s : w) {
            double x = 0;
            if (!to_real(s, x))
                return false;
            to.push_back(x);
        }
    }
    return true;
}

void write_triples(int unit, const double* a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        units::write(unit, "(3(1x,es24.16e3))", {a[3 * i], a[3 * i + 1], a[3 * i + 2]});
}

// The thermostat block of chain index j: one record per atom, the atom's three components.
void write_chain(int unit, std::vector<double>& t, const Sinr& rec) {
    // With L = 2, the record of chain 2 and the second atom (a = 1) takes elements 7, 9 and 11:
    // the three components lie L apart because the chain index runs fastest in memory.
    const std::int64_t L = rec.nkija;
    for (std::int64_t j = 1; j <= L; ++j)
        for (std::int64_t a = 0; a < rec.natom; ++a)
            units::write(unit, "(3(1x,es24.16e3))",
                         {t[(3 * a) * L + (j - 1)], t[(3 * a + 1) * L + (j - 1)],
                          t[(3 * a + 2) * L + (j - 1)]});
}

// The file's chain blocks (chain outer, atom inner) into the record layout.
void to_layout(const std::vector<double>& file, std::int64_t L, std::int64_t natom,
               std::vector<double>& t) {
    // Inverse of write_chain. With two atoms and L = 2, chain j = 1, atom a = 0, component c = 2
    // is read from file[8] and stored in t[5].
    t.assign(static_cast<std::size_t>(3 * natom * L), 0.0);
    for (std::int64_t j = 0; j < L; ++j)
        for (std::int64_t a = 0; a < natom; ++a)
            for (std::int64_t c = 0; c < 3; ++c)
                t[(3 * a + c) * L + j] = file[(j * natom + a) * 3 + c];
}

} // namespace

void sinr_init(std::int32_t natom, std::int32_t nkija, double dt, double half_boltz, double temp0,
               double gamma, double sinrtau, Sinr& rec) {
    if (rec.allocated())
        stop({" sinr_init: the SINR thermostat is already set up"});
    if (natom < 1 || nkija < 1)
        stop({" sinr_init: natom = " + std::to_string(natom) +
              " and nkija = " + std::to_string(nkija) + " must both be at least 1"});
    // Written as a negated conjunction, so NaN is refused along with zero, negatives and
    // infinities.
    for (const double p : {dt, half_boltz, temp0, gamma, sinrtau})
        if (!(std::isfinite(p) && p > 0.0))
            stop({" sinr_init: dt, Boltzmann's constant, temp0, gamma_ln and sinrtau must be "
                  "positive numbers"});
    rec.nkija = nkija;
    rec.nsy = 3;
    rec.nc = 2;
    rec.natom = natom;
    rec.boltz = 2.0 * half_boltz;
    // The three weights sum to dt / nc, since 1.35121 - 1.70241 + 1.35121 is 1 to rounding; nc
    // repeats of each therefore add up to dt. The middle weight is negative, so that sub-step runs
    // backwards.
    rec.w_sy[0] = rec.w_sy[2] = 1.3512071919596578 * dt / rec.nc;
    rec.w_sy[1] = -(1.2599210498948732 * rec.w_sy[0]);
    rec.dt = dt;
    rec.half_dt = 0.5 * dt;
    rec.temp0 = temp0;
    rec.kt = rec.boltz * temp0;
    rec.q1 = rec.kt * sinrtau * sinrtau;
    rec.q2 = rec.q1;
    rec.gamma = gamma;
    rec.sigma = std::sqrt(2.0 * gamma * rec.kt / rec.q2);
    rec.ou_decay = std::exp(-gamma * dt);
    // Chosen so that the random update in iludt keeps the variance of the second set at kt / q2:
    // the decay leaves exp(-2 gamma dt) of it and the noise supplies the rest.
    rec.ou_noise = rec.sigma * std::sqrt((1.0 - std::exp(-2.0 * gamma * dt)) / (2.0 * gamma));
    rec.lkt = nkija * rec.kt;
    rec.lratio = static_cast<double>(nkija) / (nkija + 1.0);
    // The product is formed in size_t, not in 32 bits.
    const std::size_t n = static_cast<std::size_t>(nkija) * 3 * static_cast<std::size_t>(natom);
    try {
        rec.therm_v1.assign(n, 0.0);
        rec.therm_v2.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        // allocated() looks at therm_v1, so both arrays are emptied to keep the record from
        // appearing set up.
        rec.therm_v1.clear();
        rec.therm_v2.clear();
        stop({" sinr_init: could not allocate 2 x " + std::to_string(n * sizeof(double)) +
              " bytes for the thermostat velocities"});
    }
    units::write(out, "(/,a,/,a,/)",
                 {"| Using Stochastic Isokinetic Nose-Hoover RESPA (SINR) integrator (ntt=10)",
                  "| " + std::string(72, '-')});
    for (const char* l :
         {"| NOTE: Only the coordinates are canonical while the velocites are NOT.",
          "| The reported temperature will thus appear anomolous, being about half",
          "| the desired simulation temperature for 1 thermostat DOF (nkija = 1)",
          "| and will approach but not exceed the set simulation temperature, temp0.",
          "| However the coordinates are canonical and represent configurations",
          "| sampled from a Boltzman distribution at the specfied temperature, temp0.",
          "| See SINR related references in the VELMO manual for a full explanation."})
        units::write_line(out, l);
    units::write_line(out, "");
    units::write(out, "(a,i2)", {"| Number of SINR thermostat chain variables (DOF): ", nkija});
    units::write(out, "(a,f12.3,/)", {"| Thermostat mass Q1: ", rec.q1});
}

// Multiplying v by the root of the temperature ratio multiplies m v^2 by the ratio itself; q1 and
// lkt grow by the same factor, so the constraint holds with the thermostat velocities untouched.
// Going from 300 to 1200 doubles v. The noise constants need no update, because kt / q2 stays at 1
// / sinrtau^2.
void sinr_retarget(double temp0, double* v, std::int32_t natom, Sinr& rec) {
    const double scale = std::sqrt(temp0 / rec.temp0);
    for (std::int64_t k = 0; k < 3 * std::int64_t{natom}; ++k)
        v[k] *= scale;
    // Must be taken before kt and q1 are overwritten; it recovers the square of sinrtau, which the
    // record does not store.
    const double sinrtau2 = rec.q1 / rec.kt;
    rec.temp0 = temp0;
    rec.kt = rec.boltz * temp0;
    rec.q1 = rec.q2 = rec.kt * sinrtau2;
    rec.lkt = rec.nkija * rec.kt;
}

// For each degree of freedom, draws L + 1 normal numbers, normalises them to a unit vector and
// scales its parts so that the constraint holds exactly. With L = 1 and draws 3 and 4, the length
// is 5, m v^2 becomes 0.36 kt, the thermostat term 0.64 kt, and they add up to lkt = kt.
void init_sinr_vels(double* v, const double* mass, Sinr& rec) {
    const Range r = dofs(1, rec.natom, rec, "init_sinr_vels");
    const std::int32_t L = rec.nkija;
    const double zscale = std::sqrt(rec.kt / rec.q2);
    const double yscale = std::sqrt((L + 1) * rec.kt / rec.q1);
    for (std::int64_t d = r.first; d <= r.last; ++d) {
        double u = normal();
        double sum = u * u;
        for (std::int32_t j = 1; j <= L; ++j) {
            double& y = rec.v1(j, d);
            // Holds the raw draw for now; the scaling has to wait until the length over all L + 1
            // draws is known.
            y = normal();
            // The second set is not part of the constraint, so it gets its final value at once.
            rec.v2(j, d) = normal() * zscale;
            sum += y * y;
        }
        const double c = std::sqrt(sum);
        // Integer division maps the 1-based degree of freedom to a 0-based atom: 4, 5 and 6 all
        // give 1.
        const double m = mass[(d - 1) / 3];
        v[d - 1] = u / c * std::sqrt(L * rec.kt / m);
        for (std::int32_t j = 1; j <= L; ++j)
            rec.v1(j, d) = rec.v1(j, d) / c * yscale;
    }
}

// Applies the force over half a time step with the exact solution under the constraint. With p = m
// v / b, the new p is (p ch + sh) / (p sh + ch), which stays within -1 and 1, so even a huge force
// cannot push m v^2 above lkt. From rest, v becomes (b / m) tanh(s).
void ilvdt(double* v, const double* f, const double* mass, std::int32_t istart, std::int32_t iend,
           Sinr& rec) {
    const Range r = dofs(istart, iend, rec, "ilvdt");
    const std::int32_t L = rec.nkija;
    const double h = rec.half_dt;
    for (std::int64_t d = r.first; d <= r.last; ++d) {
        const double m = mass[(d - 1) / 3];
        const double b = std::sqrt(m * rec.lkt);
        const double s = h * f[d - 1] / b;
        const double sh = std::sinh(s), ch = std::cosh(s);
        double& vd = v[d - 1];
        // Taken from the old velocity and needed again for the thermostat velocities: dividing
        // both by the same den is what preserves the constraint. It is positive as long as m v^2
        // does not exceed lkt.
        const double den = (m * vd / b) * sh + ch;
        vd = (vd + ((ch - 1.0) * m * vd + b * sh) / m) / den;
        double* y = &rec.v1(1, d);
        for (std::int32_t j = 0; j < L; ++j)
            y[j] /= den;
    }
}

// Couples each velocity to its thermostats over half a time step in total: the sub-steps delta add
// up to dt, while each one damps y by exp(-delta z / 2) and kicks z twice by a quarter of delta.
// The sub-steps are symmetric, with the damping and rescaling between two equal kicks.
void ilndt(double* v, const double* mass, std::int32_t istart, std::int32_t iend, Sinr& rec) {
    const Range r = dofs(istart, iend, rec, "ilndt");
    const std::int32_t L = rec.nkija;
    std::vector<double> e(static_cast<std::size_t>(L));
    const double q1 = rec.q1, q2 = rec.q2, kt = rec.kt;
    for (std::int64_t d = r.first; d <= r.last; ++d) {
        const double m = mass[(d - 1) / 3];
        double* y = &rec.v1(1, d);
        double* z = &rec.v2(1, d);
        double& vd = v[d - 1];
        for (std::int32_t k = 0; k < rec.nsy; ++k) {
            const double delta = rec.w_sy[static_cast<std::size_t>(k)];
            for (std::int32_t rep = 0; rep < rec.nc; ++rep) {
                // z rises while q1 y^2 exceeds kt and falls below it, so a hot thermostat velocity
                // is damped harder.
                for (std::int32_t j = 0; j < L; ++j)
                    z[j] += (delta * 0.25) * (q1 * y[j] * y[j] - kt) / q2;
                double sum = 0;
                for (std::int32_t j = 0; j < L; ++j) {
                    // Every factor and the full sum are needed before H is known, so no y may
                    // change in this loop.
                    e[j] = std::exp(-delta * z[j]);
                    sum += q1 * y[j] * y[j] * e[j];
                }
                // Rescales v and the damped y together so that m v^2 + lratio * q1 * sum y^2 is
                // lkt again, which also removes rounding drift at every sub-step.
                const double H = std::sqrt(rec.lkt / (m * vd * vd + rec.lratio * sum));
                vd *= H;
                for (std::int32_t j = 0; j < L; ++j)
                    y[j] *= H * std::sqrt(e[j]);
                // The second kick must use the rescaled y; reusing the earlier values would break
                // the symmetry.
                for (std::int32_t j = 0; j < L; ++j)
                    z[j] += (delta * 0.25) * (q1 * y[j] * y[j] - kt) / q2;
            }
        }
    }
}

// Moves the coordinates by a full time step, then renews the second thermostat set with decay plus
// noise. v and the first set are left alone, so the constraint is unaffected. Each degree of
// freedom consumes L random numbers, so the range processed determines how many are drawn.
void iludt(double* x, const double* v, std::int32_t istart, std::int32_t iend, Sinr& rec) {
    const Range r = dofs(istart, iend, rec, "iludt");
    const std::int32_t L = rec.nkija;
    for (std::int64_t d = r.first; d <= r.last; ++d) {
        x[d - 1] += v[d - 1] * rec.dt;
        double* z = &rec.v2(1, d);
        for (std::int32_t j = 0; j < L; ++j)
            z[j] = z[j] * rec.ou_decay + rec.ou_noise * normal();
    }
}

double kinetic_per_atom(const double* v, const double* mass, const Sinr& rec) {
    const std::int64_t L = rec.nkija;
    double k = 0;
    for (std::int64_t d = 1; d <= 3 * std::int64_t{rec.natom}; ++d) {
        double s = 0;
        for (std::int64_t j = 0; j < L; ++j) {
            // Indexed by hand because the v1 accessor is not const and rec is.
            const double y = rec.therm_v1[(d - 1) * L + j];
            s += y * y;
        }
        k += mass[(d - 1) / 3] * v[d - 1] * v[d - 1] + rec.q1 * rec.lratio * s;
    }
    return k / rec.natom;
}

void sinr_temp(const double* v, const double* mass, std::int32_t, std::int32_t, Sinr& rec) {
    // Called for its set-up check; the returned range is not needed.
    dofs(1, rec.natom, rec, "sinr_temp");
    units::write(out, "(/,a25,f12.5)",
                 {" SINR kinetic energy / N: ", kinetic_per_atom(v, mass, rec)});
}

// Empties both arrays, which makes allocated() false, so sinr_init accepts the record again. The
// scalar constants keep their last values.
void sinr_cleanup(Sinr& rec) {
    if (!rec.allocated())
        stop({" sinr_cleanup: the SINR thermostat is not set up"});
    rec.therm_v1 = {};
    rec.therm_v2 = {};
}

// Writes a header, natom velocity lines, a V1 line, L blocks of natom lines, a V2 line and L more
// such blocks. Two atoms with L = 2 give 13 lines.
void sinr_write_vels(const double* v, std::int32_t nstep, std::int32_t, std::int32_t,
                     double sinrtau, Sinr& rec) {
    dofs(1, rec.natom, rec, "sinr_write_vels");
    const int unit = units::first_free_unit();
    write_replacing(unit, restart_name, 'R', [&](int u) {
        units::write(u, "(a,i0,a,i0)", {"NATOMS: ", rec.natom, "      STEPS: ", nstep});
        write_triples(u, v, rec.natom);
        // The 17 significant digits bring a double back unchanged, which the exact comparison of
        // sinrtau on reading relies on.
        units::write(u, "(a,i0,1x,es24.16e3)", {"V1 ", rec.nkija, sinrtau});
        write_chain(u, rec.therm_v1, rec);
        units::write(u, "(a,i0)", {"V2 ", rec.nkija});
        write_chain(u, rec.therm_v2, rec);
    });
}

Restart_status parse_restart(const std::string& text, std::int32_t natom, std::int32_t nkija,
                             double sinrtau, Restart_contents& got) {
    Lines in(text);
    std::vector<std::string_view> w;
    const auto unreadable = [&] {
        got.bad_line = in.line() + (in.line() == 0 ? 1 : 0);
        return Restart_status::unreadable;
    };
    // Values are found by position among the words; the labels themselves are not compared.
    if (!in.next(w) || w.size() != 4 || !to_int(w[1], got.natom) || !to_int(w[3], got.nstep))
        return unreadable();
    if (got.natom != natom)
        return Restart_status::natom;
    got.v.clear();
    got.v.reserve(3 * static_cast<std::size_t>(natom));
    if (!triples(in, natom, got.v))
        return unreadable();
    if (!in.next(w) || w.size() != 3 || !to_int(w[1], got.nkija) || !to_real(w[2], got.sinrtau))
        return unreadable();
    if (got.nkija != nkija)
        return Restart_status::nkija;
    // An exact comparison: any difference in the saved value, however small, is a mismatch.
    if (got.sinrtau != sinrtau)
        return Restart_status::sinrtau;
    const std::int64_t n = std::int64_t{nkija} * natom;
    std::vector<double> block;
    block.reserve(static_cast<std::size_t>(3 * n));
    if (!triples(in, n, block))
        return unreadable();
    to_layout(block, nkija, natom, got.v1);
    // The second count is not compared with the run's.
    std::int32_t count = 0;
    if (!in.next(w) || w.size() != 2 || !to_int(w[1], count))
        return unreadable();
    // Must be emptied first, because triples appends and would leave the V1 numbers in front.
    block.clear();
    if (!triples(in, n, block))
        return unreadable();
    to_layout(block, nkija, natom, got.v2);
    return Restart_status::ok;
}

// The file is parsed completely into got before v or rec changes, so they are not left half
// filled. Constants such as kt and q1 are not in the file and stay as sinr_init or sinr_retarget
// set them.
void sinr_read_vels(double* v, double sinrtau, Sinr& rec) {
    dofs(1, rec.natom, rec, "sinr_read_vels");
    std::string text;
    switch (read_whole_file(restart_name, text)) {
    case Whole_file::read:
        break;
    case Whole_file::missing:
        stop({"| Cannot restart run: SINR restart file 'sinrvels.rst' not present.", ""});
    case Whole_file::unreadable:
        stop({"| Cannot restart run: SINR restart file 'sinrvels.rst' cannot be read.", ""});
    }
    Restart_contents got;
    switch (parse_restart(text, rec.natom, rec.nkija, sinrtau, got)) {
    case Restart_status::ok:
        break;
    case Restart_status::natom:
        stop({"| Cannot restart: SINR restart file 'sinrvels.rst' holds " +
                  std::to_string(got.natom) + " atoms, the run " + std::to_string(rec.natom) + ".",
              "| Exiting.", ""});
    case Restart_status::nkija:
        units::write_line(
            out, "| Number of specified chains does not match number in SINR restart file.");
        units::write(
            out, "(a,i2,a)",
            {"| Change 'nkija' to value saved in file, which is: '", got.nkija, "' to restart."});
        stop({"| Exiting.", ""});
    case Restart_status::sinrtau:
        units::write_line(out, "| Cannot restart: saved thermostat mass scale parameter 'sinrtau' "
                               "does not");
        units::write_line(out, "| match that specified in input file - change sinrtau to match "
                               "that in restart");
        units::write(out, "(a,f12.5)", {"| file, which is: ", got.sinrtau});
        stop({"| Exiting.", ""});
    case Restart_status::unreadable:
        stop({"| Cannot restart: SINR restart file 'sinrvels.rst' is unreadable at line " +
                  std::to_string(got.bad_line) + ".",
              ""});
    }
    // parse_restart has matched the atom count, so exactly 3 natom values are copied, and v must
    // have room for them.
    std::copy(got.v.begin(), got.v.end(), v);
    rec.therm_v1 = std::move(got.v1);
    rec.therm_v2 = std::move(got.v2);
}

} // namespace kestro::sinr_t
