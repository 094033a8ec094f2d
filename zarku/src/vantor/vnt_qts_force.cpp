// The instanton path after each evaluation of all its images: the gradient of the Euclidean
// action of the closed path, the actions and the tunnelling energy, a step of the rotation of
// the lowest mode or the translation gradient, the path length and the files "qts_coords.txt",
// "qtsinfo", "qtspath.xyz", "qtspath2.xyz" and "etunnel".
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
using vnt_qts::qts;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;
// One unit serves "qtsinfo" and both xyz files in turn, so each of them must be closed before the
// next is opened.
constexpr int report_unit = 501;
constexpr int etunnel_unit = 110;

// With several tasks the file goes to the parent folder. "etunnel" is opened without this and
// stays in the run's own folder.
std::string shared_name(const char* name) {
    return glob.ntasks > 1 ? std::string("../") + name : std::string(name);
}

bool open_file(int unit, const std::string& name) {
    if (!units::open(unit, name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        vnt_fail("Error opening " + name);
    return true;
}

// The distance is taken in the variables of glob.icoords, which are mass-weighted, so a squared
// distance over a squared time step is twice a kinetic energy with no mass factor.
double squared_distance(std::int32_t a, std::int32_t b) {
    const auto ya = of(glob.icoords, a), yb = of(glob.icoords, b);
    double s = 0.0;
    for (std::size_t k = 0; k < ya.size(); ++k)
        s += (yb[k] - ya[k]) * (yb[k] - ya[k]);
    return s;
}

// The file "etunnel"; etunnel becomes the median of the geometric-mean estimates.
void write_etunnel_file(std::span<const double> D, double c_eV) {
    const std::int32_t N = neb.nimage;
    const double bh = vnt_neb::beta_hbar;
    const auto& dtau = qts.dtau;
    // d(i) is the length of the segment from image i to image i+1, and dtau(i+1) is the time step
    // across it. dtau(1) and dtau(N+1) belong to the two ends and to no segment.
    std::vector<double> d(count(N), 0.0);
    for (std::int32_t i = 1; i <= N - 1; ++i)
        d[count(i - 1)] = std::sqrt(D[count(i - 1)]);
    auto di = [&](std::int32_t i) { return d[count(i - 1)]; };
    double L = 0.0;
    for (std::int32_t i = 1; i <= N - 1; ++i)
        L += di(i);
    // S_0 / 2 is the kinetic part of the action, so this is potential minus kinetic, averaged over
    // beta hbar. It is written at 0 and at L to give a level line across the plot.
    const double e_act = (qts.S_pot - qts.S_0 / 2.0) / bh;
    const int u = etunnel_unit;
    open_file(u, "etunnel");
    units::write_list(u, {"#r(iimage), tunnelling energy"});
    units::write_list(u, {0.0, e_act});
    units::write_list(u, {L, e_act});
    units::write_line(u, "");
    units::write_list(u, {"# Average energy"});
    double arc = 0.0;
    for (std::int32_t i = 1; i <= N - 1; ++i) {
        arc += di(i);
        // One estimate per segment, placed at its midpoint: mean potential less half the squared
        // speed. Energies 0.010 and 0.014 with di = 0.2 and dtau = 2 give 0.012 - 0.5 * 0.04 / 4 =
        // 0.007.
        units::write_list(u, {arc - di(i) / 2.0, 0.5 * (neb.ene(i) + neb.ene(i + 1)) -
                                                     0.5 * di(i) * di(i) /
                                                         (dtau(i + 1) * dtau(i + 1))});
    }
    units::write_line(u, "");
    units::write_list(u, {"# geometric mean"});
    std::vector<double> eps;
    arc = 0.0;
    for (std::int32_t k = 2; k <= N - 1; ++k) {
        arc += di(k - 1);
        // The squared speed at image k is the product of the speeds on its two sides, so only
        // interior images have an estimate. Speeds 0.1 and 0.2 take 0.5 * 0.02 = 0.01 off the
        // energy.
        const double e = neb.ene(k) - 0.5 * di(k - 1) * di(k) / (dtau(k) * dtau(k + 1));
        eps.push_back(e);
        units::write_list(u, {arc, e});
    }
    if (eps.empty()) {
        // Two images give no estimate: the previous value stands.
        units::write_line(out, "Tunnelling energy not estimated: the path has no interior image");
    } else {
        // This changes the run's state as well as the report: vnt_qts_trans_force takes its
        // reference energy for the path ends from qts.etunnel, and the path files record it.
        vnt_util::median(static_cast<std::int32_t>(eps.size()), eps, qts.etunnel);
        units::write(out, "(a,2es15.7,a)",
                     {"Tunnelling energy ", qts.etunnel, qts.etunnel * c_eV,
                      " (average along the path)"});
    }
    units::write_line(u, "");
    units::write_list(u, {"# arithmetic mean"});
    arc = 0.0;
    for (std::int32_t k = 2; k <= N - 1; ++k) {
        arc += di(k - 1);
        // With equal lengths d and equal steps t on both sides the term below is 0.25 * 4 d*d / (2
        // t*t) = 0.5 d*d / (t*t), the same as the geometric mean gives.
        const double s = di(k - 1) + di(k);
        units::write_list(u, {arc, neb.ene(k) - 0.25 * s * s /
                                                    (dtau(k) * dtau(k) + dtau(k + 1) * dtau(k + 1))});
    }
    units::write_line(u, "");
    units::write_list(u, {"#r(iimage), tunnelling energy: median of geometric mean"});
    units::write_list(u, {0.0, qts.etunnel});
    units::write_list(u, {L, qts.etunnel});
    units::write_line(u, "");
    units::close(u);
}

// Distance from an end image back to where its energy, extrapolated along the end segment,
// reaches e_ref.
double end_length(std::int32_t end, std::int32_t next, double e_ref) {
    const auto y = of(glob.icoords, end), yn = of(glob.icoords, next);
    const auto g = of(glob.igradient, end);
    const double len = std::sqrt(squared_distance(end, next));
    if (!(len > 0.0))
        vnt_fail("Instanton path: images " + std::to_string(end) + " and " +
                 std::to_string(next) + " coincide; the end segment has no direction");
    // Slope of the energy per unit length towards the inner neighbour. An end energy 0.012 with
    // e_ref 0.010 and slope 0.004 gives a length of 0.5; an end already below e_ref on a rising
    // slope gives a negative one.
    double slope = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k)
        slope += g[k] * (yn[k] - y[k]) / len;
    // A gradient across the end segment gives no extrapolation: the path ends at the image.
    if (slope == 0.0)
        return 0.0;
    return (neb.ene(end) - e_ref) / slope;
}

void write_qtsinfo() {
    const std::int32_t N = neb.nimage;
    const auto& pl = qts.path_length;
    const int u = report_unit;
    open_file(u, shared_name("qtsinfo"));
    units::write(u, "(a,f20.10)", {"# S_0:   ", qts.S_0});
    units::write(u, "(a,f20.10)", {"# S_pot: ", qts.S_pot});
    units::write(u, "(a,f20.10)", {"# S_ins: ", qts.S_ins});
    units::write(u, "(a,f18.10)",
                 {"# Etunnel from those:          ",
                  (qts.S_pot - qts.S_0 / 2.0) / vnt_neb::beta_hbar});
    units::write(u, "(a,f18.10)", {"# Etunnel energy conservation: ", qts.etunnel});
    units::write_line(u, "# Unit of path length: mass-weighted Cartesians (sqrt(m_e)*Bohr)");
    units::write_line(u, "");
    units::write_line(u, "# Path length  Energy-E_b         Energy          dtau            deltay");
    for (std::int32_t i = 1; i <= N; ++i) {
        const double deltay = i == 1 ? pl(1) : pl(i) - pl(i - 1);
        units::write(u, "(f10.5,4f17.10)",
                     {pl(i), neb.ene(i) - qts.etunnel, neb.ene(i), qts.dtau(i), deltay});
    }
    // Entry N+1 of the path length and of dtau belongs to no image, so this row starts with "#"
    // and leaves the energy columns blank.
    units::write(u, "(a,f9.5,34x,2f17.10)",
                 {"#", pl(N + 1), qts.dtau(N + 1), pl(N + 1) - pl(N)});
    units::write_line(u, "");
    // Two points at the same energy, one at each end of the path length, draw the tunnelling
    // energy as a level line under the table.
    units::write(u, "(f10.5,2f17.10)", {0.0, 0.0, qts.etunnel});
    units::write(u, "(f10.5,2f17.10)", {pl(N + 1), 0.0, qts.etunnel});
    units::close(u);
}

void write_path_files() {
    const std::int32_t N = neb.nimage;
    const int u = report_unit;
    Vnt_engine* engine = vnt_engine::current();
    open_file(u, shared_name("qtspath.xyz"));
    for (std::int32_t i = 1; i <= N; ++i) {
        vnt_util::write_xyz(u, glob.nat, glob.znuc.flat(), column(i));
        if (engine && glob.rank == 0)
            engine->put_coords(glob.nvar, -i, neb.ene(i), column(i), glob.rank);
    }
    units::close(u);
    if (vnt_global::printf > 3) {
        // The closed path as 2 N frames, out and back, with the turning image written twice: three
        // images give 1 2 3 3 2 1.
        open_file(u, shared_name("qtspath2.xyz"));
        for (std::int32_t i = 1; i <= N; ++i)
            vnt_util::write_xyz(u, glob.nat, glob.znuc.flat(), column(i));
        for (std::int32_t i = N; i >= 1; --i)
            vnt_util::write_xyz(u, glob.nat, glob.znuc.flat(), column(i));
        units::close(u);
    }
}

} // namespace

// Writes the gradient of S_0 / 2 + S_pot, divided by beta hbar, to path_grad. It reads the images'
// own gradients from glob.igradient, so that array must not yet hold a path gradient when this is
// called.
void qts_gradient_etos(std::span<double> path_grad) {
    const std::int32_t N = neb.nimage;
    const std::size_t n = count(neb.varperimage);
    if (N < 2)
        vnt_fail("An instanton path needs at least 2 images");
    const auto& dtau = qts.dtau;
    const double bh = vnt_neb::beta_hbar;
    const double c_eV = vnt_constants::constant("HARTREE") / vnt_constants::constant("ECHARGE");
    std::vector<double> D(count(N), 0.0);

    // The first step sets the reference gradients from which the later Hessian updates start. Mode
    // 33 keeps one per image.
    if (vnt_stat::stat.steps == 1 && qts.hessian_update == 1) {
        auto og = qts.old_grad.flat();
        const auto g = glob.igradient.flat();
        if (qts.hessian_mode == 33) {
            std::copy_n(g.begin(), std::min(og.size(), g.size()), og.begin());
        } else if (qts.hessian_mode == 31) {
            // In mode 31 one gradient from the middle of the path stands for the whole path,
            // matching the single Hessian that spread_from_middle spreads. Five images use image
            // 3; four use the mean of images 2 and 3.
            std::vector<double> mid(n);
            if (N % 2 == 1) {
                const auto gm = of(glob.igradient, (N + 1) / 2);
                std::copy(gm.begin(), gm.end(), mid.begin());
            } else {
                const auto a = of(glob.igradient, N / 2), b = of(glob.igradient, N / 2 + 1);
                for (std::size_t k = 0; k < n; ++k)
                    mid[k] = 0.5 * (a[k] + b[k]);
            }
            for (std::int32_t i = 1; i <= N; ++i)
                std::copy(mid.begin(), mid.end(), og.begin() + static_cast<long>(count(i - 1) * n));
        }
    }

    for (std::int32_t i = 1; i <= N; ++i) {
        const auto y = of(glob.icoords, i), g = of(glob.igradient, i);
        const auto out_i = path_grad.subspan(count(neb.cstart(i) - 1), n);
        // The closed path passes each image on the way out and on the way back, so the potential
        // counts with the sum of both neighbouring time steps, not half of it.
        const double w = dtau(i) + dtau(i + 1);
        if (i == 1) {
            const auto y2 = of(glob.icoords, 2);
            for (std::size_t k = 0; k < n; ++k)
                out_i[k] = 2.0 * (y[k] - y2[k]) / dtau(2) + w * g[k];
        } else if (i == N) {
            const auto yp = of(glob.icoords, N - 1);
            for (std::size_t k = 0; k < n; ++k)
                out_i[k] = 2.0 * (y[k] - yp[k]) / dtau(N) + w * g[k];
        } else {
            const auto yp = of(glob.icoords, i - 1), yn = of(glob.icoords, i + 1);
            const double a = 1.0 / dtau(i), b = 1.0 / dtau(i + 1);
            // The chain term pulls towards the neighbours. In one dimension, y = 1 between 0 and 3
            // with both steps 2 gives 2 * (1 - 0 - 1.5) = -1, so descent moves y up to the farther
            // one.
            for (std::size_t k = 0; k < n; ++k)
                out_i[k] = 2.0 * ((a + b) * y[k] - yp[k] * a - yn[k] * b) + w * g[k];
        }
        if (i < N)
            D[count(i - 1)] = squared_distance(i, i + 1);
    }
    // qts_hessian_etos_halfpath divides by the same factor; gradient and Hessian must keep the
    // same scale.
    for (std::int32_t i = 1; i <= N; ++i)
        for (double& v : path_grad.subspan(count(neb.cstart(i) - 1), n))
            v /= bh;

    double L = 0.0;
    for (std::int32_t i = 1; i <= N - 1; ++i)
        L += std::sqrt(D[count(i - 1)]);
    // In status 2 and 3, the rotation steps, the actions keep their values from the last call with
    // status 1.
    if (qts.status == 1) {
        qts.S_0 = 0.0;
        // S_0 holds twice the kinetic part, which is why S_ins takes half of it: D = 0.04 over a
        // step of 2 adds 0.04 to S_0 and 0.02 to S_ins.
        for (std::int32_t i = 1; i <= N - 1; ++i)
            qts.S_0 += 2.0 * D[count(i - 1)] / dtau(i + 1);
        qts.S_pot = 0.0;
        for (std::int32_t i = 1; i <= N; ++i)
            qts.S_pot += (dtau(i) + dtau(i + 1)) * neb.ene(i);
        qts.S_ins = qts.S_0 / 2.0 + qts.S_pot;
        if (printl > 3) {
            units::write_line(out, "Euclidean action in  Hartree   and      eV");
            units::write(out, "(a,2es15.7)", {"Total action      ", qts.S_ins, qts.S_ins * c_eV});
            units::write(out, "(a,2es15.7)", {"S_0               ", qts.S_0, qts.S_0 * c_eV});
            units::write(out, "(a,2es15.7)", {"S_pot             ", qts.S_pot, qts.S_pot * c_eV});
            units::write(out, "(a,es15.7)", {"Total path length ", L});
        }
    }
    if (L < 1e-7 && printl >= 0)
        units::write_line(out, "Warning: Path is collapsed to a point, rate not well-defined.");
    if (vnt_global::printf > 3)
        write_etunnel_file(D, c_eV);
}

void qts_tau_from_path() {
    if (glob.iopt == 13)
        return;
    const std::int32_t N = neb.nimage;
    const std::size_t n = count(neb.varperimage);
    if (N < 2)
        vnt_fail("An instanton path needs at least 2 images");
    for (std::int32_t i = 1; i <= N; ++i) {
        // Central difference inside the path. An end image stands in for its absent neighbour, so
        // image 1 gets half of y2 - y1.
        const std::int32_t a = i == 1 ? 1 : i - 1, b = i == N ? N : i + 1;
        const auto ya = of(glob.icoords, a), yb = of(glob.icoords, b);
        const auto t = of(qts.tau, i);
        for (std::size_t k = 0; k < n; ++k)
            t[k] = 0.5 * (yb[k] - ya[k]);
    }
    // The whole path is scaled as one vector, not image by image; the reflection in
    // vnt_qts_trans_force relies on this unit length.
    const double length = norm(qts.tau.flat());
    if (!(length > 0.0))
        vnt_fail("Instanton path: images 1 to " + std::to_string(N) +
                 " coincide; the path has no direction");
    for (double& v : qts.tau.flat())
        v /= length;
}

void vnt_qts_trans_force(std::int32_t& recompute_energy, std::int32_t& qts_found) {
    const std::int32_t N = neb.nimage;
    const double pi = vnt_global::pi;
    const double alpha = glob.rotation_tolerance * pi / 180.0;
    // Modes ending in 0 or 3, such as 33, start the image Hessians again from image 1; mode 31
    // does not.
    if (qts.hessian_mode % 10 == 0 || qts.hessian_mode % 10 == 3)
        qts.image_status = 1;
    qts_found = 1;
    qts_gradient_etos(qts.path_grad.flat());

    const bool image_hessian_run = glob.iopt > 9 && glob.iopt != 30;
    std::int32_t done = 0;
    // A tolerance of 90 degrees or more turns the rotation off: the path itself then gives the
    // direction and the step is complete at once.
    if (alpha >= pi / 2.0 || image_hessian_run) {
        qts_tau_from_path();
        std::copy(qts.path_grad.flat().begin(), qts.path_grad.flat().end(),
                  qts.grad_mid.flat().begin());
        done = 1;
    } else {
        switch (qts.status) {
        case 1:
            vnt_qts_phi_1(recompute_energy, done);
            break;
        case 2:
            vnt_qts_min_phi_part1(recompute_energy, done);
            break;
        case 3:
            vnt_qts_min_phi_part2(recompute_energy, done);
            break;
        default:
            vnt_fail("Wrong qts%status");
        }
    }

    // The end lengths read glob.igradient, so they must be found before the block below overwrites
    // it.
    const double e_ref = std::max(qts.etunnel, qts.e_rs);
    auto& pl = qts.path_length;
    // Both ends first hold their own lengths, and pl(N) is added to the last one after the loop.
    // Ends 0.3 and 0.2 around two segments of 1.0 give 0.3, 1.3, 2.3 and 2.5.
    pl(1) = end_length(1, 2, e_ref);
    pl(N + 1) = end_length(N, N - 1, e_ref);
    for (std::int32_t i = 2; i <= N; ++i)
        pl(i) = pl(i - 1) + std::sqrt(squared_distance(i - 1, i));
    pl(N + 1) += pl(N);

    if (done == 1) {
        const auto g = glob.igradient.flat();
        if (!image_hessian_run) {
            const auto gm = qts.grad_mid.flat(), t = qts.tau.flat();
            const double s = dot(gm, t);
            // Turns round the component along tau, so a descending optimizer climbs along it and
            // goes down across it. Gradient (3, 4) with tau (1, 0) becomes (-3, 4).
            for (std::size_t k = 0; k < g.size(); ++k)
                g[k] = gm[k] - 2.0 * s * t[k];
            // The path is about to move, so the rotation history no longer applies. It must be
            // selected first, or the restart would hit the optimizer's other history.
            if (alpha < pi / 2.0) {
                vnt_lbfgs_select("dimer rotation", false);
                vnt_lbfgs_restart();
                vnt_lbfgs_deselect();
            }
            qts.status = 1;
        } else {
            // update_from in the Hessian code needs the images' own gradients, so they are saved
            // before the action gradient replaces them.
            if (qts.hessian_update == 1)
                std::copy(g.begin(), g.end(), qts.grad_store.flat().begin());
            std::copy(qts.path_grad.flat().begin(), qts.path_grad.flat().end(), g.begin());
        }
    }

    write_qts_coords(glob.nat, N, neb.varperimage, glob.temperature, qts.S_0, qts.S_pot,
                     qts.S_ins, neb.ene.flat(), neb.xcoords_img.flat(), qts.dtau.flat(),
                     qts.etunnel, pl.flat());

    if (qts.status == 1 && printl > 1 && vnt_global::printf > 1) {
        write_qtsinfo();
        write_path_files();
    }
    qts_found = 1;
}

} // namespace zarku
