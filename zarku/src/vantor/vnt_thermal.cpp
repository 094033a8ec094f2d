/*
 * Turns the Hessian at a stationary point into vibrational frequencies and thermal corrections.
 * vnt_thermal checks its preconditions, lets vnt_thermal_project separate overall motion from
 * vibration, sums the contributions of the real modes and passes the results to the qts writers.
 * If the projection is not possible, the full spectrum comes back and glob.nzero decides how many
 * modes count as zero. The Hessian in glob and the eigenvalues and eigenvectors in vnt_hessian
 * must be filled beforehand. transition_mode_movie overwrites glob.xcoords and glob.icoords, so it
 * has to stay the last step.
 */
#include "zarku/src/vantor/vnt_thermal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using kestro::units::write;
using kestro::units::write_line;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;
constexpr int standard_output = kestro::units::run_log;

// Negative values become 0; a plain cast would turn -1 into a huge size.
std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

void write_reals(std::string_view fmt, std::span<const double> v) {
    const std::vector<kestro::ffmt::Arg> args(v.begin(), v.end());
    write(out, fmt, args);
}

// Fall-back of the projection: every eigenvalue, nothing projected.
void unprojected(std::int32_t& npmodes, std::span<double> peigval) {
    // The copy is bounded by the shorter of the two arrays, while npmodes is set to the full
    // nivar, so peigval should be at least nivar long.
    npmodes = glob.nivar;
    const auto e = vnt_hessian::eigval.flat();
    std::copy_n(e.begin(), std::min(e.size(), peigval.size()), peigval.begin());
}

// The two frames of the transition mode, the mode amplitude making its largest mass-weighted
// component 0.5 unless glob.distort gives it.
void transition_mode_movie() {
    const int unit = kestro::units::first_free_unit(20);
    std::string error;
    if (!kestro::units::open(unit, "tsmode_mov.xyz", kestro::units::Status::replace,
                             kestro::units::Form::formatted, kestro::units::Position::rewind,
                             &error))
        vnt_fail("Cannot write file tsmode_mov.xyz: " + error);
    // Each frame with its atom count and comment line, so that viewers read the file.
    const auto frame = [&] {
        write(unit, "(i0)", {glob.nat});
        write_line(unit, "");
        vnt_util::write_xyz(unit, glob.nat, glob.znuc.flat(), glob.xcoords.flat());
    };
    frame();
    // Refreshes glob.icoords from the geometry just written, so the displacement below starts from
    // exactly the first frame.
    vnt_cartesian_xtoi(glob.nat, glob.nivar, glob.nicore, glob.mass_weight, glob.xcoords.flat(),
                       glob.xgradient.flat(), glob.icoords.flat(), glob.igradient.flat());
    const std::size_t n = count(glob.nivar);
    // The first nivar entries are the first eigenvector, which belongs to eigval[0].
    const auto mode = vnt_hessian::eigvec.flat().first(n);
    double a = glob.distort;
    if (std::abs(a) < 1e-7) {
        double largest = 0.0;
        for (const double v : mode)
            largest = std::max(largest, std::abs(v));
        // If the largest component is 0.25, the amplitude becomes 2 and that coordinate moves by
        // 0.5. A glob.distort of at least 1e-7 in magnitude is used as it stands, sign included.
        a = 0.5 / largest;
    }
    // This is a view, so the shift changes glob.icoords itself, and the conversion after it
    // replaces glob.xcoords with the displaced geometry.
    const auto x = glob.icoords.flat();
    for (std::size_t i = 0; i < n; ++i)
        x[i] += a * mode[i];
    vnt_cartesian_itox(glob.nat, glob.nivar, glob.nicore, glob.mass_weight, x, glob.xcoords.flat());
    frame();
    kestro::units::close(unit);
    // With relative frames the engine expects a direction, so the displacement alone is converted
    // and replaces the displaced geometry in glob.xcoords.
    if (glob.coords2_relative) {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = a * mode[i];
        vnt_cartesian_itox(glob.nat, glob.nivar, glob.nicore, glob.mass_weight, x,
                           glob.xcoords.flat());
    }
    if (Vnt_engine* engine = vnt_engine::current())
        engine->put_coords(glob.nvar, 2, glob.energy, glob.xcoords.flat(), glob.rank);
}

} // namespace

// Builds an orthonormal matrix T whose first ntr columns are the overall translations and
// rotations, transforms the Hessian with it, and diagonalises just the block belonging to the
// remaining columns. Each early return goes through unprojected and leaves projected false.
void vnt_thermal_project(std::int32_t& npmodes, std::span<double> peigval, bool& projected) {
    projected = false;
    const std::int32_t nat = glob.nat, nivar = glob.nivar;
    // Frozen atoms show up as missing coordinates: three atoms with one frozen give 6 instead of
    // 9. Overall motion is then no longer free, and a single atom has no vibrations to separate.
    if (nivar != 3 * nat || nat == 1) {
        write_line(out, "");
        write_line(out, "Frozen atoms found: no modes will be projected out");
        unprojected(npmodes, peigval);
        return;
    }
    write_line(out, "");
    write_line(out, "Projecting out translational and rotational modes");

    const std::size_t na = count(nat), n = count(nivar);
    // Works on a copy, so glob.xcoords keeps its values while the geometry is rebuilt from the
    // internal coordinates and shifted.
    std::vector<double> r(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    vnt_cartesian_itox(nat, nivar, glob.nicore, glob.mass_weight, glob.icoords.flat(), r);
    const auto m = glob.mass.flat();
    double centre[3] = {0.0, 0.0, 0.0}, total = 0.0;
    for (std::size_t i = 0; i < na; ++i) {
        total += m[i];
        for (std::size_t k = 0; k < 3; ++k)
            centre[k] += m[i] * r[3 * i + k];
    }
    for (double& c : centre)
        c /= total;
    // With the origin at the centre of mass, the mass-weighted rotations are orthogonal to the
    // translations. The columns built below are normalised but not orthogonalised against each
    // other, so they rely on this shift.
    for (std::size_t i = 0; i < na; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            r[3 * i + k] -= centre[k];

    double inertia[9] = {};
    for (std::size_t i = 0; i < na; ++i) {
        const double x = r[3 * i], y = r[3 * i + 1], z = r[3 * i + 2];
        inertia[0] += m[i] * (y * y + z * z);
        inertia[4] += m[i] * (x * x + z * z);
        inertia[8] += m[i] * (x * x + y * y);
        // Off-diagonal elements carry a minus sign, and the three assignments after this block
        // mirror them to make the matrix symmetric.
        inertia[1] -= m[i] * x * y;
        inertia[2] -= m[i] * x * z;
        inertia[5] -= m[i] * y * z;
    }
    inertia[3] = inertia[1];
    inertia[6] = inertia[2];
    inertia[7] = inertia[5];
    double moments[3], axes[9];
    // Rotations about the principal axes are orthogonal to one another, which the first six
    // columns of T need.
    vnt_matrix_diagonalise(3, inertia, moments, axes);
    if (printl > 5) {
        write_line(out, "");
        write_line(out, "Centre of mass");
        write_reals("(3f15.5)", centre);
        write_line(out, "Moment of inertia tensor");
        for (std::size_t c = 0; c < 3; ++c)
            write_reals("(3f15.5)", std::span<const double>(inertia + 3 * c, 3));
        write_line(out, "Principal moments of inertia");
        write_reals("(3f15.5)", moments);
        write_line(out, "Principal axes");
        for (std::size_t c = 0; c < 3; ++c)
            write_reals("(3f15.5)", std::span<const double>(axes + 3 * c, 3));
    }

    // T (n x n by columns): the translations and rotations first, then the completion.
    std::vector<double> t(n * n, 0.0);
    const auto column = [&](std::size_t c) { return std::span<double>(t).subspan(c * n, n); };
    // Component k of principal axis a; the axes are stored as columns.
    const auto axis = [&](std::size_t a, std::size_t k) { return axes[3 * a + k]; };
    for (std::size_t i = 0; i < na; ++i) {
        // A uniform shift moves each atom by the square root of its mass in mass-weighted
        // coordinates, so mass 16 gives an entry of 4.
        const double s = std::sqrt(m[i]);
        double p[3];
        for (std::size_t a = 0; a < 3; ++a)
            p[a] = r[3 * i] * axis(a, 0) + r[3 * i + 1] * axis(a, 1) + r[3 * i + 2] * axis(a, 2);
        for (std::size_t k = 0; k < 3; ++k) {
            column(k)[3 * i + k] = s;
            // Columns 3 to 5 are the cross products of each axis with the position, scaled by the
            // same mass factor.
            column(3)[3 * i + k] = s * (p[1] * axis(2, k) - p[2] * axis(1, k));
            column(4)[3 * i + k] = s * (p[2] * axis(0, k) - p[0] * axis(2, k));
            column(5)[3 * i + k] = s * (p[0] * axis(1, k) - p[1] * axis(0, k));
        }
    }
    std::int32_t ntr = 6;
    std::size_t vanished = 6;
    for (std::size_t k = 0; k < 6; ++k) {
        double q = 0.0;
        for (const double v : column(k))
            q += v * v;
        // In a linear molecule the rotation about its own axis moves no atom, so that column is
        // zero and ntr drops to 5. A second vanishing column ends the projection.
        if (q < 1e-12) {
            --ntr;
            vanished = k;
            if (ntr <= 4) {
                write_line(out, "Error: too few rotational/translation modes");
                unprojected(npmodes, peigval);
                return;
            }
        } else {
            for (double& v : column(k))
                v /= std::sqrt(q);
        }
    }
    // Closes the gap so that the usable columns are 0 to 4. If column 3 vanished, column 5 moves
    // there and its old place is cleared for the completion.
    if (ntr == 5 && vanished != 5) {
        std::copy_n(column(5).begin(), n, column(vanished).begin());
        std::fill_n(column(5).begin(), n, 0.0);
    }
    write_line(out, "");
    write(out, "(a,i4)", {"Number of translational/rotational modes:", ntr});

    // Completes the basis by Gram-Schmidt: each unit vector loses its components along the
    // accepted columns, and what remains is normalised and added. Unit vectors already spanned
    // leave almost nothing and are passed over. A bent triatomic starts with 6 columns and needs 3
    // more.
    std::size_t accepted = count(ntr);
    for (std::size_t e = 0; e < n && accepted < n; ++e) {
        std::vector<double> v(n, 0.0);
        v[e] = 1.0;
        for (std::size_t c = 0; c < accepted; ++c) {
            const auto u = column(c);
            double d = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                d += u[i] * v[i];
            for (std::size_t i = 0; i < n; ++i)
                v[i] -= d * u[i];
        }
        double q = 0.0;
        for (const double x : v)
            q += x * x;
        if (q > 1e-12) {
            const double s = 1.0 / std::sqrt(q);
            for (std::size_t i = 0; i < n; ++i)
                column(accepted)[i] = v[i] * s;
            ++accepted;
        }
    }
    if (accepted < n) {
        write_line(out, "Error: unable to generate transformation matrix");
        unprojected(npmodes, peigval);
        return;
    }
    if (printl > 5) {
        write_line(out, "");
        write_line(out, "Transformation matrix");
        vnt_matrix_print(nivar, nivar, t);
    }
    // H' = T^T H T, as (H T) first and then T^T (H T).
    std::vector<double> ht(n * n, 0.0), tt(n * n), hp(n * n, 0.0);
    vnt_matrix_multiply(nivar, nivar, nivar, 1.0, glob.ihessian.flat(), t, 0.0, ht);
    // Transposes T, since the multiplication takes its factors as they are stored.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            tt[j + i * n] = t[i + j * n];
    vnt_matrix_multiply(nivar, nivar, nivar, 1.0, tt, ht, 0.0, hp);
    if (printl > 5) {
        write_line(out, "");
        write_line(out, "Hessian matrix after projection:");
        vnt_matrix_print(nivar, nivar, hp);
    }

    // Nine coordinates leave 3 vibrations for a bent triatomic and 4 for a linear one.
    npmodes = nivar - ntr;
    const std::size_t nv = count(npmodes), off = count(ntr);
    std::vector<double> block(nv * nv), vectors(nv * nv);
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t i = 0; i < nv; ++i)
            block[i + j * nv] = hp[(off + i) + (off + j) * n];
    vnt_matrix_diagonalise(npmodes, block, peigval.first(nv), vectors);
    if (printl > 5) {
        write_line(out, "Vibrational submatrix eigenvalues:");
        write_reals("(12f9.5)", peigval.first(nv));
        write_line(out, "Vibrational submatrix eigenvectors:");
        vnt_matrix_print(npmodes, npmodes, vectors);
    }
    std::vector<double> modes(n * nv, 0.0);
    for (std::size_t k = 0; k < nv; ++k) {
        const auto mode = std::span<double>(modes).subspan(k * n, n);
        double q = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double v = 0.0;
            // Combines the completion columns of T with the block's eigenvectors, giving the mode
            // in mass-weighted coordinates.
            for (std::size_t j = 0; j < nv; ++j)
                v += t[i + (off + j) * n] * vectors[j + k * nv];
            // Dividing by the root of the atom's mass returns to Cartesians; i / 3 is the atom, so
            // coordinate 7 belongs to atom 2. The division spoils the unit length, hence the
            // normalisation below.
            mode[i] = v / std::sqrt(m[i / 3]);
            q += mode[i] * mode[i];
        }
        if (q > 0.0)
            for (double& v : mode)
                v /= std::sqrt(q);
    }
    if (printl > 3) {
        write_line(out, "");
        write_line(out, "Normalised normal modes (Cartesian coordinates):");
        vnt_matrix_print(nivar, npmodes, modes);
    }
    // Set after the last step that can fall back, so true means peigval holds vibrations alone.
    projected = true;
}

void vnt_thermal() {
    if (!glob.mass_weight || glob.icoord != 0)
        vnt_fail("Thermal analysis only possible in mass-weighted cartesian coordinates");
    if (!glob.hessian_valid)
        vnt_fail("No hessian present for thermal analysis");
    if (glob.microiter_mode > 0)
        vnt_fail("vnt_thermal not compatible with microiter");
    // The preconditions are tested first, so they apply even when output is off. This return also
    // skips the data files.
    if (printl < 0)
        return;

    const std::size_t n = count(glob.nivar);
    std::vector<double> peigval(n, 0.0);
    std::int32_t npmodes = 0;
    bool projected = false;
    vnt_thermal_project(npmodes, peigval, projected);
    using vnt_constants::constant;
    const double sol = constant("SOL"), planck = constant("PLANCK"), kboltz = constant("KBOLTZ"),
                 hartree = constant("HARTREE"), avogadro = constant("AVOGADRO"),
                 cm_inv = constant("CM_INV_FOR_AMU");
    const double temperature = glob.temperature;

    write_line(out, "");
    write_line(out, "Thermochemical analysis");
    write(out, "(a,f10.2,a)", {"Temperature: ", temperature, " Kelvin"});
    const auto eigval = vnt_hessian::eigval.flat().first(n);
    // A negative limit that no magnitude can fall below, so no mode counts as zero unless the
    // search below raises it.
    double v = -0.1;
    if (!projected) {
        write(out, "(a,i3)", {"Modes assumed to have zero vibrational frequency:", glob.nzero});
        if (glob.nzero >= 1) {
            std::vector<double> magnitude(eigval.size());
            for (std::size_t i = 0; i < eigval.size(); ++i)
                magnitude[i] = std::abs(eigval[i]);
            // Each pass takes the smallest remaining magnitude, so v ends as the nzero-th
            // smallest. For -0.3, 0.001, -0.002 and 0.5 with nzero 2, v becomes 0.002. NaN entries
            // are ignored.
            for (std::int32_t k = 0; k < glob.nzero; ++k) {
                std::size_t smallest = magnitude.size();
                for (std::size_t i = 0; i < magnitude.size(); ++i)
                    if (!std::isnan(magnitude[i]) &&
                        (smallest == magnitude.size() || magnitude[i] < magnitude[smallest]))
                        smallest = i;
                if (smallest == magnitude.size())
                    break;
                v = magnitude[smallest];
                // Takes this entry out of the running for the next pass.
                magnitude[smallest] = std::numeric_limits<double>::max();
            }
        }
    }
    write_line(out, " Mode     Eigenvalue Frequency Vib.T.(K)        ZPE (H)   Vib. Ene.(H)      "
                    "- T*S (H)");

    double zpe = 0.0, energy = 0.0, entropy = 0.0;
    for (std::int32_t j = 1; j <= npmodes; ++j) {
        const double e = peigval[count(j - 1)];
        const double w = std::sqrt(std::abs(e)) * cm_inv;
        // Imaginary modes are listed with an "i" and add nothing to the totals.
        if (e < 0.0) {
            write(out, "(i5,f15.10,f10.3,a)", {j, e, w, "i"});
            continue;
        }
        if (!projected && std::abs(e) <= v) {
            write(out, "(i5,f15.10,f10.3)", {j, e, w});
            continue;
        }
        // The factor 100 turns a wavenumber per centimetre into one per metre, and multiplying by
        // the speed of light and Planck's constant gives the energy quantum in joules.
        const double quantum = 100.0 * w * sol * planck;
        const double z = quantum / 2.0;
        const double theta = quantum / kboltz;
        // At T = 0 both thermal terms are at their limit 0 (the formulas give 0*inf there).
        double u = 0.0, s = 0.0;
        if (temperature > 0.0) {
            const double x = theta / temperature;
            // Mean thermal energy of a harmonic oscillator without its zero-point part. At x = 1
            // it is about 0.582 quanta, and the entropy below is about 1.041 kboltz.
            u = quantum / (std::exp(x) - 1.0);
            s = kboltz * (x / (1.0 / std::exp(-x) - 1.0) - std::log(1.0 - std::exp(-x)));
        }
        write(out, "(i5,f15.10,f10.3,f10.3,3f15.10)",
              {j, e, w, theta, z / hartree, u / hartree, -(temperature * s / hartree)});
        zpe += z;
        energy += u;
        entropy += s;
    }
    write(standard_output, "(a,35x,3f15.10)",
          {"total", zpe / hartree, energy / hartree, -(temperature * entropy / hartree)});
    write(standard_output, "(a,f15.10,a)",
          {"total vibrational energy correction to E_electronic",
           (zpe + energy - temperature * entropy) / hartree, " H"});
    write(standard_output, "(a,f15.5,a)", {"total ZPE  ", zpe * avogadro, " J/mol"});
    write(standard_output, "(a,f15.5,a)", {"total E vib", energy * avogadro, " J/mol"});
    write(standard_output, "(a,f15.5,a)", {"total S vib", entropy * avogadro, " J/mol/K"});

    const double amu = constant("AMU");
    // Scaled copies go to the files, while the stored eigenvalues and Hessian keep their units for
    // later use.
    std::vector<double> scaled_eigval(eigval.begin(), eigval.end());
    for (double& e : scaled_eigval)
        e /= amu;
    std::vector<double> scaled_hessian(glob.ihessian.flat().begin(), glob.ihessian.flat().end());
    for (double& h : scaled_hessian)
        h /= amu;
    const double energy_now = glob.energy;
    const double no_dtau[2] = {-1.0, -1.0};
    // Relies on the ascending order of peigval. After a projection the limit is still -0.1 and the
    // sign alone decides; otherwise a negative mode counted as zero, such as -0.002 at v = 0.002,
    // does not make a transition state.
    const bool transition_state = npmodes >= 1 && peigval[0] < 0.0 && std::abs(peigval[0]) > v;
    const std::string_view label = transition_state ? "ts" : "";
    if (transition_state)
        vnt_util::vnt_print_wavenumber(eigval[0], false);
    write_qts_reactant(glob.nat, glob.nivar, energy_now, glob.xcoords.flat(), scaled_eigval, label);
    write_qts_hessian(glob.nat, 1, glob.nivar, -1.0, std::span<const double>(&energy_now, 1),
                      glob.xcoords.flat(), scaled_hessian, 0.0, no_dtau,
                      transition_state ? "ts" : "rs");
    // Comes after both writers because the movie replaces the glob.xcoords they read.
    if (transition_state && vnt_global::printf > 3)
        transition_mode_movie();
}

} // namespace zarku
