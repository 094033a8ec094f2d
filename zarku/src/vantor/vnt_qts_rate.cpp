/*
 * Turns a converged half path into a tunnelling rate. The image Hessians are mirrored into a
 * closed path there and back, made into the Hessian of the action and diagonalised, and the logs
 * of the eigenvalues give the fluctuation factor once the zero modes are left out. That factor,
 * the action and the rotational weight of the path are then set against the reactant's partition
 * functions. Sums are kept as logarithms until they are printed. The path record is checked first,
 * because the later steps index it without tests, and only rank 0 does the work.
 */
#include "zarku/src/vantor/vnt_qts_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_reactant.h"
#include "zarku/src/vantor/vnt_qts_tunnel.h"
#include "zarku/src/vantor/vnt_time.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using kestro::ffmt::list_directed;
using kestro::units::write;
using kestro::units::write_line;
using vnt_constants::constant;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
using vnt_qts::qts;
constexpr int out = vnt_global::stdout_unit;
constexpr int standard_output = kestro::units::run_log;

// A negative count becomes zero instead of wrapping round to a huge unsigned size.
std::size_t count(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
}

// The sizes the rate works on, checked against the records before anything is indexed.
struct Path_sizes {
    std::size_t n = 0; // images
    std::size_t v = 0; // variables per image
    std::size_t N = 0; // variables of the closed path
    // Zero modes from rotation and translation; the shift along the path is one more and is not
    // counted here.
    std::int32_t z = 0;
};

// Fails before any indexing when the record is too small, so the functions below can take these
// sizes as given.
Path_sizes checked_sizes() {
    Path_sizes s;
    if (neb.nimage < 1 || neb.varperimage < 1)
        vnt_fail("vnt_qts_rate: the path has no images or no variables");
    s.n = count(neb.nimage);
    s.v = count(neb.varperimage);
    // The path runs out and back through the same images: 10 images of 9 variables give 180.
    s.N = 2 * s.n * s.v;
    s.z = glob.nzero;
    const std::size_t nat = count(glob.nat);
    const auto at_least = [](const auto& a, std::size_t m) {
        return a.allocated() && static_cast<std::size_t>(a.size()) >= m;
    };
    // The number of matrix elements must fit a 32-bit integer, which limits N to 46340.
    if (s.N * s.N > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        vnt_fail("vnt_qts_rate: the Hessian of the closed path is too large");
    if (!at_least(qts.dtau, s.n + 1) || !at_least(qts.hess, s.v * s.v * s.n) ||
        !at_least(glob.icoords, s.n * s.v) || !at_least(neb.ene, s.n) ||
        !at_least(neb.xcoords_img, 3 * nat * s.n) || !at_least(qts.path_length, s.n + 1) ||
        !at_least(glob.mass, nat) || !at_least(glob.znuc, nat))
        vnt_fail("vnt_qts_rate: the instanton record does not hold the path's images");
    // The closed-path functions find image k at offset (k - 1) v and never consult cstart or cend.
    // With 9 variables per image, image 2 must therefore span 10 to 18.
    for (std::size_t k = 1; k <= s.n; ++k)
        if (neb.cstart(static_cast<std::int64_t>(k)) !=
                static_cast<std::int32_t>((k - 1) * s.v + 1) ||
            neb.cend(static_cast<std::int64_t>(k)) != static_cast<std::int32_t>(k * s.v))
            vnt_fail("vnt_qts_rate: the images do not lie one after another in the variables");
    // Mode 1, the z rotations and translations and the shift along the path.
    if (s.z < 0 || count(s.z) + 2 > s.N)
        vnt_fail("vnt_qts_rate: the closed path has fewer modes than " + std::to_string(s.z + 2) +
                 " (the reaction mode and the zero modes)");
    return s;
}

// ln of the rotational factor of the path: the images weighted by their time steps.
double path_rotation(const Path_sizes& s, std::span<const double> dtau) {
    double total = 0.0;
    for (std::size_t l = 0; l <= s.n; ++l)
        total += dtau[l];
    // Each image weighs half the sum of the steps on both sides, so the end steps count by half
    // and the weights add up to one. Steps 2, 4, 2 give a total of 6 and two images of weight 3/6.
    // The result is the log of a weighted geometric mean.
    total -= 0.5 * (dtau[0] + dtau[s.n]);
    const std::size_t nx = 3 * count(glob.nat);
    const auto x = neb.xcoords_img.flat();
    double ln_q = 0.0;
    for (std::size_t l = 0; l < s.n; ++l) {
        double q = 1.0;
        rotational_partition_function(glob.nat, s.z, x.subspan(l * nx, nx), q);
        ln_q += 0.5 * (dtau[l] + dtau[l + 1]) / total * std::log(q);
    }
    return ln_q;
}

// The length of a decides, so b must be at least as long.
double dot(std::span<const double> a, std::span<const double> b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

// Eigenvalues and eigenvectors of the action Hessian of the closed path with their squared
// projections onto the tangent.
struct Modes {
    // The eigenvalues are used in ascending order, with the reaction mode first. The eigenvectors
    // lie one after another in vec, N entries each, and mode() counts from 0.
    std::vector<double> eig, vec, proj;
    std::span<const double> mode(std::size_t i, std::size_t N) const {
        return std::span<const double>(vec).subspan(i * N, N);
    }
};

// A negative eigenvalue means an imaginary frequency, which is shown as a negative wavenumber.
double wavenumber(double eig) {
    const double nu = std::sqrt(std::abs(eig * constant("AMU"))) * constant("CM_INV_FOR_AMU");
    return eig < 0.0 ? -nu : nu;
}

void eigenvalue_table(const Modes& m, const Path_sizes& s) {
    write(out, "(a)", {"Eigenvalues of the qTS Hessian"});
    write(out, "(a)", {"Number    Eigenvalue      Wave Number        Projection onto tangent"});
    for (std::size_t i = 1; i <= std::min<std::size_t>(s.N, 15); ++i) {
        // With z = 6 the modes 2 to 8 are marked: the six of the molecule and the shift along the
        // path.
        const bool zero = i >= 2 && i <= count(s.z) + 2;
        write(
            out,
            zero ? "(i6,1x,es18.9,2x,f10.3,' cm^-1 ',f5.3,', treated as zero')"
                 : "(i6,1x,es18.9,2x,f10.3,' cm^-1 ',f5.3)",
            {static_cast<std::int32_t>(i), m.eig[i - 1], wavenumber(m.eig[i - 1]), m.proj[i - 1]});
    }
}

void gap_warnings(const Modes& m, const Path_sizes& s) {
    const auto factor = [](double f) {
        write(out, "('  Factor by which they differ',f10.5)", {f});
    };
    // The zero modes should be well separated from their neighbours. A lowest pair of -0.02 and
    // 0.001 has the ratio -20 and passes, while -0.005 and 0.001 give -5 and a warning.
    const double low = m.eig[0] / m.eig[1];
    if (std::abs(low) < 10.0) {
        write(out, "(a)",
              {"Warning: negative eigenvalue and the lowest zero eigenvalue differ by less than a "
               "factor of 10"});
        factor(low);
    }
    const std::size_t top = count(s.z) + 2; // 1-based index of the highest zero mode
    // With no mode above the zero modes there is nothing to compare, and eig[top] would lie past
    // the end.
    if (top < s.N) {
        const double high = m.eig[top] / m.eig[top - 1];
        if (std::abs(high) < 10.0) {
            write(out, "(a)",
                  {"Warning: first positive eigenvalue and highest zero eigenvalue differ by less "
                   "than a factor of 10"});
            factor(high);
        }
    }
}

// One frame per slot of `vector` in Cartesians.
void mode_file(const std::string& name, std::span<const double> vector, const Path_sizes& s,
               std::span<double> mode_cart) {
    const int unit = kestro::units::first_free_unit(501);
    std::string error;
    if (!kestro::units::open(unit, name, kestro::units::Status::replace,
                             kestro::units::Form::formatted, kestro::units::Position::rewind,
                             &error))
        vnt_fail("Cannot write file " + name + ": " + error);
    const auto v32 = static_cast<std::int32_t>(s.v);
    // One frame for each of the 2n slots, so the animation runs along the path and back.
    for (std::size_t slot = 0; slot < 2 * s.n; ++slot) {
        vnt_cartesian_itox(glob.nat, v32, v32, glob.mass_weight, vector.subspan(slot * s.v, s.v),
                           mode_cart);
        vnt_util::write_xyz(unit, glob.nat, glob.znuc.flat(), mode_cart);
    }
    // A write error may show only when the buffer is flushed, so the close is checked as well.
    if (!kestro::units::close_checked(unit))
        vnt_fail("Cannot write file " + name);
}

void mode_files(const Modes& m, std::span<const double> vec0, const Path_sizes& s) {
    vnt_allocate::Real_work mode_cart(3 * static_cast<std::int64_t>(count(glob.nat)));
    // With several tasks the files go one directory up. Nine modes at most keep the number in the
    // name to one digit.
    const std::string parent = glob.ntasks > 1 ? "../" : "";
    for (std::size_t i = 1; i <= std::min<std::size_t>(s.N, 9); ++i)
        mode_file(parent + "qtsmode0" + std::to_string(i) + ".xyz", m.mode(i - 1, s.N), s,
                  mode_cart.flat());
    mode_file(parent + "qtsmode_vec0.xyz", vec0, s, mode_cart.flat());
}

// Effective mass of the tunnelling mode per image and over the path (print level 2 up).
void effective_masses(std::span<const double> e1, const Path_sizes& s) {
    const double amu = constant("AMU");
    const std::size_t nat = count(glob.nat);
    vnt_allocate::Real_work x(3 * static_cast<std::int64_t>(nat));
    const auto v32 = static_cast<std::int32_t>(s.v);
    const auto mass = glob.mass.flat();
    double C = 0.0, D = 0.0;
    for (std::size_t k = 0; k < s.n; ++k) {
        const auto part = e1.subspan(k * s.v, s.v);
        // Cleared for every image, so a displacement from the previous one cannot pass for motion
        // of an atom here.
        std::fill(x.flat().begin(), x.flat().end(), 0.0);
        vnt_cartesian_itox(glob.nat, v32, v32, glob.mass_weight, part, x.flat());
        std::size_t m = 0;
        double c = 0.0, d = 0.0;
        for (std::size_t a = 0; a < nat; ++a) {
            // Atoms without displacement are taken to own no variables, while each moving atom
            // uses up the next three. This only works if the variables are mass-weighted
            // Cartesians in atom order, which the count after the loop tests.
            const auto xa = x.flat().subspan(3 * a, 3);
            if (dot(xa, xa) <= 1e-20)
                continue;
            if (m + 3 > s.v) {
                // More moving atoms than the image's variables hold: no mass for this image.
                m = s.v + 1;
                break;
            }
            const double u =
                part[m] * part[m] + part[m + 1] * part[m + 1] + part[m + 2] * part[m + 2];
            m += 3;
            // c sums the squared mass-weighted displacements and d the squared Cartesian ones, so
            // c / d is the effective mass. Equal shares of 1 on atoms of mass 2 and 4 give 2 /
            // 0.75 = 2.67.
            c += u;
            d += u / mass[a];
        }
        // If the moving atoms do not account for exactly all variables the assignment above is
        // unreliable, and the image is left out of the total too.
        if (m != s.v)
            continue;
        write(out, "('Effective mass at image ',i5,':     ',es17.10,' amu')",
              {static_cast<std::int32_t>(k + 1), c / d / amu});
        C += c;
        D += d;
    }
    if (D > 0.0)
        write(out, "('Effective mass of whole path       ',es17.10,' amu')", {C / D / amu});
}

// S is the action of the closed path, so half of it belongs to one crossing, and phi is the
// fluctuation term from qts_det_tsplitting. The result is an energy in atomic units; S = 4 pi with
// phi = 0 gives 2 exp(-2 pi), about 0.0037.
double splitting(double S, double phi) {
    return 2.0 * std::sqrt(S / (4.0 * vnt_global::pi)) * std::exp(-0.5 * S - phi);
}

} // namespace

// Places each image's Hessian twice on the diagonal, in its own slot and in the mirrored one, and
// leaves the rest zero. With 2 images of 3 variables, N is 12, image 1 starts at 0 and 9 and image
// 2 at 3 and 6. The couplings between neighbours are not added here.
std::vector<double> qts_closed_path_hessian(std::int32_t nimage, std::int32_t varperimage,
                                            std::span<const double> hess) {
    const std::size_t n = count(nimage), v = count(varperimage), N = 2 * n * v;
    if (hess.size() < v * v * n)
        vnt_fail("qts_closed_path_hessian: fewer image Hessians than images");
    std::vector<double> H(N * N, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto block = hess.subspan(k * v * v, v * v);
        // The image's own slot and its mirror, with the variables in the same order.
        for (const std::size_t first : {k * v, N - (k + 1) * v})
            for (std::size_t c = 0; c < v; ++c)
                for (std::size_t r = 0; r < v; ++r)
                    H[(first + r) + (first + c) * N] = block[r + c * v];
    }
    return H;
}

// Unit vector along the motion, by differences between the images on both sides. At a turning
// point the neighbour beyond the end is the image's own mirror at the same place, so the image
// itself stands in for it. The way back has the opposite sign in the mirrored slots.
std::vector<double> qts_closed_path_tangent(std::int32_t nimage, std::int32_t varperimage,
                                            std::span<const double> icoords,
                                            std::span<const double> dtau) {
    const std::size_t n = count(nimage), v = count(varperimage), N = 2 * n * v;
    if (icoords.size() < n * v || dtau.size() < n + 1)
        vnt_fail("qts_closed_path_tangent: fewer variables or time steps than images");
    std::vector<double> t(N, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t before = k > 0 ? k - 1 : 0, after = std::min(k + 1, n - 1);
        const double steps = dtau[k] + dtau[k + 1];
        for (std::size_t j = 0; j < v; ++j) {
            t[k * v + j] = (icoords[after * v + j] - icoords[before * v + j]) / steps;
            t[N - (k + 1) * v + j] = -t[k * v + j];
        }
    }
    // A path whose images coincide has no direction; it keeps the zero vector instead of dividing
    // by zero.
    const double norm = std::sqrt(dot(t, t));
    if (norm > 0.0)
        for (double& x : t)
            x /= norm;
    return t;
}

// Needs a finished path in the record: variables, image Hessians, time steps, beta hbar and the
// actions. Results are only printed or written to files, none are returned.
void vnt_qts_rate() {
    if (glob.rank > 0) {
        if (printl >= 4)
            write(out, "(a,i4,a)",
                  {"Process ", glob.rank, " returning. Rate is calculated by master"});
        return;
    }
    const vnt_time::Scoped_clock clock("COORDS");
    const Path_sizes s = checked_sizes();
    const std::size_t N = s.N, z = count(s.z);
    const auto p = printl;
    const double pi = vnt_global::pi, bh = vnt_neb::beta_hbar;
    const auto dtau = std::span<const double>(qts.dtau.flat()).first(s.n + 1);

    // The Hessians are saved before the long diagonalisation. The suffix keeps those of a search
    // apart from the ones formed with glob.iopt 12.
    if (glob.inithessian != 5)
        write_qts_hessian(glob.nat, neb.nimage, neb.varperimage, glob.temperature, neb.ene.flat(),
                          neb.xcoords_img.flat(), qts.hess.flat(), qts.etunnel,
                          qts.path_length.flat(), glob.iopt == 12 ? "" : "upd");
    if (p >= 4)
        report_qts_pathlength();

    const double ln_qrot_path = path_rotation(s, dtau);

    Modes m;
    std::vector<double> vec0;
    double phi = 0.0;
    {
        // H lives in a block of its own so that its N by N storage is freed before the rest goes
        // on.
        std::vector<double> H =
            qts_closed_path_hessian(neb.nimage, neb.varperimage, qts.hess.flat());
        // Has to run while H still holds just the image Hessians, because qts_hessian_etos next
        // turns it into the Hessian of the action.
        if (qts.tsplit == 1)
            qts_det_tsplitting(neb.nimage, neb.varperimage, dtau, H, phi);
        qts_hessian_etos(2, neb.nimage, neb.varperimage, dtau, H);
        if (p >= 6) {
            write(out, "(a)", {"Total Hessian"});
            std::vector<kestro::ffmt::Arg> row;
            for (std::size_t i = 0; i < N; ++i) {
                row.assign(1, static_cast<std::int32_t>(i + 1));
                for (std::size_t j = 0; j < std::min<std::size_t>(N, 10); ++j)
                    row.emplace_back(H[j + i * N]);
                write(out, "(i5,1x,10f10.5)", row);
            }
        }
        vec0 = qts_closed_path_tangent(neb.nimage, neb.varperimage, glob.icoords.flat(), dtau);
        std::vector<double> Hv(N, 0.0);
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t i = 0; i < N; ++i)
                Hv[i] += H[i + j * N] * vec0[j];
        // vec0 has unit length, so this is the curvature of the action along the path; near zero
        // means that shifting the images along the path costs nothing.
        write(standard_output, "(a,es18.9)", {"Expectation value of vec0:", dot(vec0, Hv)});
        if (p >= 4)
            write(out, "(a)", {"Diagonalising the Hessian matrix ..."});
        m.eig.resize(N);
        m.vec.resize(N * N);
        vnt_matrix_diagonalise(static_cast<std::int32_t>(N), H, m.eig, m.vec);
    }
    // For orthonormal modes the squared projections add up to one, so a value near 1 singles out
    // the mode that is the shift along the path.
    m.proj.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double c = dot(m.mode(i, N), vec0);
        m.proj[i] = c * c;
    }
    if (p >= 4)
        eigenvalue_table(m, s);
    if (p >= 2)
        gap_warnings(m, s);
    if (vnt_global::printf >= 4)
        mode_files(m, vec0, s);

    // Fluctuations of the reaction mode and the vibrations; modes 2 .. z + 2 are zero modes.
    double L = std::log(std::abs(m.eig[0]));
    for (std::size_t j = z + 2; j < N; ++j)
        L += std::log(std::abs(m.eig[j]));
    // Half the sum of logs stands for the log of the product of square roots, which as a plain
    // product could overflow. With z = 6 it covers mode 1 and modes 9 to N.
    L *= 0.5;
    double t = 0.0;
    // Largest share of the path's shift found in any of the modes treated as zero.
    for (std::size_t j = 1; j <= z + 1; ++j)
        t = std::max(t, m.proj[j]);
    if (t < 0.1) {
        // The shift along the path is not among the zero modes: take the vibration that is.
        for (std::size_t j = z + 2; j < N; ++j) {
            // As the projections add up to one, at most one mode can exceed 0.8, so the first hit
            // is the only one.
            if (m.proj[j] <= 0.8)
                continue;
            if (p >= 2) {
                write(out,
                      "('Warning: Mode',i4,' appears to be the mode responsible for image "
                      "rotation.', f10.5)",
                      {static_cast<std::int32_t>(j + 1), m.proj[j]});
                write(out, "('Treating that as zero instead of mode',i3)",
                      {static_cast<std::int32_t>(z + 2)});
            }
            // Swaps the two modes in the sum: the highest assumed zero mode is counted and mode j
            // is taken out. With eigenvalues 0.01 and 1, L changes by half of ln 0.01, about
            // -2.30.
            L += 0.5 * (std::log(std::abs(m.eig[z + 1])) - std::log(std::abs(m.eig[j])));
            break;
        }
    }
    if (p >= 2)
        effective_masses(m.mode(0, N), s);

    double ln_q_rs = 0.0, e_rs = 0.0, ln_qrot_rs = 0.0;
    bool bimolecular = false, found = false;
    qts_reactant(ln_q_rs, e_rs, ln_qrot_rs, bimolecular, found);
    const double ln_qrot_rel = ln_qrot_path - ln_qrot_rs;
    // Without reactant data the energies and actions below are printed on their absolute scale.
    if (!found)
        e_rs = 0.0;
    if (p < 2)
        return;

    // Energies are measured from the reactant, which takes e_rs times beta hbar off the potential
    // part. The kinetic part S_0 / 2 is unaffected, and their sum A is the action in the exponent.
    const double S_pot = qts.S_pot - e_rs * bh;
    const double A = S_pot + 0.5 * qts.S_0;
    const double ln_sqrt_s0 = 0.5 * std::log(qts.S_0 / (2.0 * pi));
    // Log of the rate times the reactant's partition function: the weight of the shift along the
    // path, the action and the fluctuations.
    const double R = ln_sqrt_s0 - A - L;
    write(out, "('S_0                                ',es17.10,' hbar')", {qts.S_0});
    write(out, "('S_pot                              ',es17.10,' hbar')", {S_pot});
    write(out, "('S_ins                              ',es17.10,' hbar')", {qts.S_ins - e_rs * bh});
    write(out, "('E_eff                              ',es17.10)", {qts.S_ins / bh - e_rs});
    write(out, "('beta*hbar                          ',es17.10)", {bh});
    write(out, "('ln SQRT(S_0/2pi)                   ',es17.10)", {ln_sqrt_s0});
    write(out, "('  SQRT(S_0/2pi)                    ',es17.10)",
          {std::sqrt(qts.S_0 / (2.0 * pi))});
    write(out, "('-ln Prod( SQRT( eigvals))          ',es17.10)", {-L});
    write(out, "('ln dtau                            ',es17.10)",
          {std::log(bh / (2.0 * static_cast<double>(s.n)))});
    write(out, "('-S_ins/hbar                        ',es17.10)", {-A});
    write(out, "('ln(RATE * Q(RS))                   ',es18.9)", {R});
    write(out, "('   RATE * Q(RS)                    ',es18.9)", {std::exp(R)});
    // Everything beyond this point divides by the reactant's partition functions.
    if (!found) {
        write(out, "('No rate information is printed, as no file qts_reactant.txt is present')",
              {});
        return;
    }

    const double ln_k = R + ln_qrot_rel - ln_q_rs;
    // The rate is per atomic unit of time up to here; adding this log turns it into a rate per
    // second.
    const double ln_second = std::log(constant("SECOND_AU")), ln10 = 2.302585092994046;
    write(out, "('Energy of the Reactant             ',es17.10,' Hartree')", {e_rs});
    write(out, "('ln(Q(RS))                          ',es18.9)", {ln_q_rs});
    write(out, "('ln Qrot_rel                        ',es18.9)", {ln_qrot_rel});
    write(out, "(' The following should be as independent of nimage as possible:')", {});
    write(out, "('ln(Q_TS/Q_RS)_vib                  ',es18.9)", {-L - ln_q_rs});
    write(out, "('Q(RS)                              ',es18.9)", {std::exp(ln_q_rs)});
    if (qts.tsplit == 1) {
        const double cm = constant("CM_INV_FROM_HARTREE");
        // Two estimates of the same action. On a path at the reactant's energy the potential and
        // kinetic parts are equal, so twice S_pot can stand in for S_0.
        const double from_length = splitting(qts.S_0, phi),
                     from_potential = splitting(2.0 * S_pot, phi);
        write_line(out, "");
        write(out, "('Tunnelling splitting assuming a symmetric potential:')", {});
        write_line(
            out, list_directed({"Tunnelling splitting with S_0 calculated from the path length"}));
        write(out, "('S_0/2 from the path length         ',es18.9)", {0.5 * qts.S_0});
        write(out, "('Tunnelling splitting linear path S0 ',es18.9,' Hartree')", {from_length});
        write(out, "('Tunnelling splitting linear path S0 ',es18.9,' cm^-1')", {from_length * cm});
        write(out, "(a)",
              {" Tunnelling splitting with S_0 calculated from S_pot and E_RS (recommended)"});
        write(out, "('S_0/2 from S_pot and E_RS          ',es18.9)", {S_pot});
        write(out, "('Tunnelling splitting linear path p  ',es18.9,' Hartree')", {from_potential});
        write(out, "('Tunnelling splitting linear path p  ',es18.9,' cm^-1')",
              {from_potential * cm});
        write_line(out, "");
    }
    write(out, "('ln(Rate)                           ',es18.9)", {ln_k});
    write(out, "('Rate                               ',es18.9)", {std::exp(ln_k)});
    // The barrier F that would give the same rate in k = exp(-F beta) / (2 pi beta), with hbar =
    // 1. For ln k = -20 and beta = 1000 it is (20 - 8.75) / 1000, about 0.0113 Hartree.
    write(out, "('Effective free-energy barrier      ',es18.9)",
          {-(std::log(2.0 * pi * bh) + ln_k) / bh});
    write(out, "('log10(second_au)                   ',es18.9)", {ln_second / ln10});
    if (!bimolecular) {
        const double l = ln_k + ln_second;
        write(out, "('ln(Rate)                           ',es18.9,' per second')", {l});
        write(out, "('log10(Rate per second)             ',es18.9, ' at ', f10.5, ' K')",
              {l / ln10, glob.temperature});
    } else {
        // A bimolecular rate also carries a volume: three times the log of the length unit in
        // metres, and ln 1e6 to go from cubic metres to cubic centimetres.
        const double l =
            ln_k + ln_second + 13.815510557964274 + 3.0 * std::log(1e-10 * constant("ANG_AU"));
        write(out, "('ln(Rate)                           ',es18.9,' cm^3 per second')", {l});
        write(out, "('log10(Rate in cm^3 per second)     ',es18.9, ' at ', f10.5, ' K')",
              {l / ln10, glob.temperature});
    }
    // The point for an Arrhenius plot: 1000 / T, which is 4 at 250 K, and log10 of the rate still
    // in atomic units.
    write(out, "('Arrhenius (log10)',2f12.6)", {1000.0 / glob.temperature, ln_k / ln10});
}

} // namespace zarku
