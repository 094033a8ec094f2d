/*
 * Obtains the Hessian of each path image and assembles from them the Hessian of the Euclidean
 * action. vnt_qts_get_hessian chooses the source: one file for the whole path, updates from stored
 * coordinates and gradients, or a cycle over the images that reads, asks the engine or takes
 * finite differences. In that cycle qts.image_status is the current image, hess_work holds its
 * Hessian while it is formed and qts.hess keeps the finished ones. need_energy = 1 asks the caller
 * for energy and gradient at glob.xcoords and another call. qts_hessian_etos_halfpath needs the
 * image Hessians complete and fills glob.ihessian.
 */
#include "zarku/src/vantor/vnt_qts_hessian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_cartesian.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using kestro::ffmt::list_directed;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
using vnt_qts::qts;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;

// Number of the next gradient calculation of a Hessian-only run, over all images; only the
// progress lines show it.
std::int32_t count_calc = 0;

void free_line(std::initializer_list<kestro::ffmt::Arg> args) {
    units::write_line(out, list_directed(args));
}

std::size_t square(std::int32_t n) {
    return count(n) * count(n);
}

// Hessian of image i in an (n, n, nimage) array.
std::span<double> image_block(vnt_allocate::Real3& h, std::int32_t i) {
    const std::size_t nn = count(h.extent(1)) * count(h.extent(2));
    return h.flat().subspan(count(i - 1) * nn, nn);
}

// Column i of an (n, nimage) array.
std::span<double> ref_column(vnt_allocate::Real2& a, std::int32_t i) {
    const std::size_t rows = count(a.extent(1));
    return a.flat().subspan(count(i - 1) * rows, rows);
}

// complete_image writes under this label and read_image_file looks for it, so a later run finds
// the images an earlier one finished.
std::string image_label(std::int32_t i) {
    return "image" + std::to_string(i);
}

// The image Hessians must exist in the shape of the path before anything reads or writes them.
void require_image_hessians(std::string_view routine) {
    const std::int32_t n = neb.varperimage, N = neb.nimage;
    // The first two extents must match exactly because image_block computes its offsets from them;
    // the third may be larger than the path.
    if (N < 1 || n < 1 || !qts.hess.allocated() || qts.hess.extent(1) != n ||
        qts.hess.extent(2) != n || qts.hess.extent(3) < N)
        vnt_fail(std::string(routine) + ": no image Hessians are held for this path");
}

void require_work_hessian() {
    const std::int32_t n = neb.varperimage;
    if (!qts.hess_work.allocated() || qts.hess_work.extent(1) != n || qts.hess_work.extent(2) != n)
        vnt_fail("vnt_qts_get_hessian: no Hessian of the image being formed is held");
}

// All image Hessians from "qts_hessian.txt".
void read_all_images() {
    const std::int32_t N = neb.nimage;
    // Capacity on entry, the file's image count afterwards. The masses start at -1, the mark for a
    // file without them.
    std::int32_t nread = N;
    std::vector<double> mass(count(glob.nat), -1.0);
    bool found = false;
    // The dtau argument of the file routines carries path_length here, as it does in the two
    // writes of this code.
    read_qts_hessian(glob.nat, nread, neb.varperimage, glob.temperature, neb.ene.flat(),
                     neb.xcoords_img.flat(), qts.hess.flat(), qts.etunnel, qts.path_length.flat(),
                     mass, "", found);
    // The count is capped at N because nread may exceed what was read. Without a file the masses
    // are still -1 and the call changes nothing.
    qts_hessians_to_run_masses(mass, std::min(nread, N), qts.hess);
    if (!found)
        vnt_fail("Error reading qts_hessian.txt");
    // A shorter file would leave zero Hessians for the missing images, and a longer one describes
    // another path.
    if (nread != N)
        vnt_fail("Wrong number of images read from qts_hessian.txt");
    glob.hessian_valid = true;
}

// One image Hessian copied from the last image updated and updated over the step between them.
// Returns whether the update was applied.
bool update_from(std::int32_t target, std::int32_t source) {
    const std::size_t n = count(neb.varperimage);
    if (printl > 3)
        free_line({"Updating hessian", target, " from image", source, " (classical)"});
    const auto h_source = image_block(qts.hess, source), h_target = image_block(qts.hess, target);
    // std::copy must not write onto the start of its own source range, so the middle image, its
    // own source, is left in place.
    if (source != target)
        std::copy(h_source.begin(), h_source.end(), h_target.begin());
    // The gradient comes from grad_store because vnt_qts_trans_force has replaced glob.igradient
    // by the gradient of the action. The step runs from the source's reference point to the
    // target's present geometry.
    const auto y = of(glob.icoords, target), g = of(qts.grad_store, target);
    bool have_hessian = true, recalc = false, updated = false;
    vnt_hessian_update(neb.varperimage, y, ref_column(qts.old_coords, source), g,
                       ref_column(qts.old_grad, source), h_target, have_hessian, recalc, updated);
    // The reference point moves with the Hessian, so the next update measures its step from here.
    // Without an update the target keeps a plain copy of the source Hessian and its old reference.
    if (updated && n > 0) {
        const auto c = ref_column(qts.old_coords, target), r = ref_column(qts.old_grad, target);
        std::copy(y.begin(), y.end(), c.begin());
        std::copy(g.begin(), g.end(), r.begin());
    }
    return updated;
}

// One Hessian read from file serves the whole path: it spreads from the middle image outward,
// each image updated from its inner neighbour's Hessian.
void spread_from_middle() {
    const std::int32_t N = neb.nimage;
    if (!qts.old_coords.allocated() || !qts.old_grad.allocated() || !qts.grad_store.allocated())
        vnt_fail("vnt_qts_get_hessian: the image Hessians of this path are not updated");
    // Five images start both ways from image 3; four go down from image 2 and up from image 3.
    const std::int32_t down_from = N % 2 == 1 ? (N + 1) / 2 : N / 2;
    const std::int32_t up_from = N % 2 == 1 ? (N + 1) / 2 : N / 2 + 1;
    std::int32_t source = down_from;
    // The source moves on only after an applied update, so an image whose update was refused is
    // passed over and the next one starts from the last good Hessian.
    for (std::int32_t t = down_from; t >= 1; --t)
        if (update_from(t, source))
            source = t;
    source = up_from;
    for (std::int32_t t = up_from; t <= N; ++t)
        if (update_from(t, source))
            source = t;
    // The images now have their own Hessians, so later calls in mode 31 go to
    // vnt_qts_update_hessian.
    qts.hessian_first = 0;
}

// Hessian of image `image` from its own file into hess_work, with the image's energy and
// geometry; false when there is none.
bool read_image_file(std::int32_t image) {
    bool found = false;
    auto work = qts.hess_work.flat();
    // A task that reads nothing must add zeros to the sum over tasks below.
    std::fill(work.begin(), work.end(), 0.0);
    if (glob.do_task) {
        std::int32_t nread = 1;
        const std::size_t nx = 3 * count(glob.nat);
        // Reading goes into local buffers so that a rejected file leaves the path untouched. One
        // image has nimage + 1 = 2 lengths.
        std::vector<double> mass(count(glob.nat), -1.0), lengths(2, -1.0), energy(1), x(nx),
            h(work.size());
        double etunnel = qts.etunnel;
        read_qts_hessian(glob.nat, nread, neb.varperimage, glob.temperature, energy, x, h, etunnel,
                         lengths, mass, image_label(image), found);
        // A file of another image count is no Hessian of this one image.
        if (found && nread != 1) {
            if (printl > 1)
                free_line({qts_hessian_file_name(image_label(image)) + " holds", nread,
                           " images, not one: not used"});
            found = false;
        }
        if (found) {
            neb.ene(image) = energy[0];
            const auto c = column(image);
            std::copy_n(x.begin(), std::min(nx, c.size()), c.begin());
            std::copy(h.begin(), h.end(), work.begin());
            qts.etunnel = etunnel;
        }
    }
    // The tasks must agree on whether the file was found, or they would take different branches in
    // form_image_hessian and their later sums would not match.
    if (glob.ntasks > 1 && vnt_qts::taskfarm_mode == 1) {
        std::array<std::int32_t, 1> flag = {found ? 1 : 0};
        vnt_tasks_int_sum(flag, 1);
        found = flag[0] > 0;
        if (found)
            vnt_tasks_real_sum(work, static_cast<std::int32_t>(work.size()));
    }
    if (!found)
        return false;
    if (printl > 3)
        units::write(out, "(a,i4,a)", {"Hessian of image ", image, " read from file"});
    if (glob.ntasks > 1 && vnt_qts::taskfarm_mode == 2 && !glob.do_task)
        std::fill(work.begin(), work.end(), 0.0);
    return true;
}

// Hessian of image `image` from the engine into hess_work; false when the engine has none.
bool engine_hessian(std::int32_t image) {
    if (qts.hessian_pending == 0 || !glob.do_task)
        return false;
    Vnt_engine* engine = vnt_engine::current();
    vnt_allocate::Real_work cartesian(static_cast<std::int64_t>(glob.nvar) * glob.nvar);
    if (printl > 3)
        units::write(out, "(a,i4)", {"Calculating analytic Hessian for image ", image});
    // Starting from a nonzero status makes a run without an engine look like an engine without a
    // Hessian.
    std::int32_t status = 1;
    if (engine)
        engine->get_hessian(glob.nvar, column(image), cartesian.flat(), status);
    if (status == 0) {
        vnt_cartesian_hessian_xtoi(glob.nat, glob.nvar, neb.varperimage, glob.mass_weight,
                                   cartesian.flat(), glob.spec.flat(), glob.mass.flat(),
                                   qts.hess_work.flat());
        return true;
    }
    if (printl > 1)
        units::write_line(out, "External Hessian not available, using two point FD.");
    // One refusal settles it for the rest of the path: later images go to finite differences
    // without asking again.
    qts.hessian_pending = 0;
    return false;
}

// One step of the finite-difference cycle of image `image`; true once the cycle has ended.
bool difference_step(std::int32_t image, std::int32_t& need_energy) {
    const std::int32_t n = neb.varperimage, N = neb.nimage;
    // The first call of a cycle, at the undisplaced image, sums energy and gradient over the
    // tasks; calls while the cycle runs skip this.
    if (!vnt_hessian::fd_hess_running && vnt_qts::taskfarm_mode == 1 && glob.ntasks > 1) {
        vnt_tasks_real_sum(glob.xgradient.flat(), glob.nvar);
        std::array<double, 1> e = {glob.energy};
        vnt_tasks_real_sum(e, 1);
        glob.energy = e[0];
    }
    // Output of the difference routine is capped at level 3; the caller's level must be put back
    // before returning.
    const std::int32_t level = printl;
    printl = std::min(printl, 3);
    const auto y = of(glob.icoords, image), g = of(glob.igradient, image);
    // y and g are views of this image's part of the path arrays, so the conversion fills them in
    // place and vnt_fdhessian works on them directly.
    vnt_direct_xtoi(glob.nvar, n, neb.coreperimage, glob.xcoords.flat(), glob.xgradient.flat(), y,
                    g);
    vnt_fdhessian(n, false, glob.energy, y, g, qts.hess_work.flat(), glob.hessian_valid);
    // The total counts two displacements per variable and one undisplaced point for each image: 9
    // variables and 10 images make 19 * 10 = 190.
    if (level > 3 && glob.do_task)
        units::write(out, "(a,i6,a,i6,a,i4)",
                     {"Finite-difference Hessian: calculation ", count_calc, " of ",
                      (2 * n + 1) * N, ", image ", image});
    ++count_calc;
    printl = level;
    need_energy = vnt_hessian::fd_hess_running ? 1 : 0;
    if (need_energy == 0)
        return true;
    bool ok = true;
    // y now holds the geometry to evaluate next, which the caller takes from glob.xcoords.
    vnt_direct_itox(glob.nvar, n, neb.coreperimage, y, glob.xcoords.flat(), ok);
    return false;
}

// The image just formed is stored and written; the next image's geometry goes out.
void complete_image(std::int32_t& need_energy) {
    const std::int32_t n = neb.varperimage, N = neb.nimage;
    const std::int32_t image = qts.image_status;
    const auto work = qts.hess_work.flat();
    std::copy(work.begin(), work.end(), image_block(qts.hess, image).begin());
    if (vnt_qts::taskfarm_mode == 1 || glob.do_task) {
        const auto lengths = qts.path_length.flat();
        write_qts_hessian(glob.nat, 1, n, glob.temperature,
                          neb.ene.flat().subspan(count(image - 1), 1), column(image), work,
                          qts.etunnel, lengths.first(std::min<std::size_t>(2, lengths.size())),
                          image_label(image));
    }
    // Left true, the flag would make form_image_hessian take the old contents of hess_work for the
    // next image's Hessian.
    glob.hessian_valid = false;
    qts.image_status = image + 1;
    // After the last image image_status is N + 1, which form_image_hessian refuses, and
    // need_energy stays 0. In taskfarm_mode 2 the images are summed over the tasks once, here.
    if (qts.image_status > N) {
        if (glob.ntasks > 1 && vnt_qts::taskfarm_mode == 2)
            vnt_tasks_real_sum(qts.hess.flat(), static_cast<std::int32_t>(square(n) * count(N)));
        return;
    }
    const std::int32_t nat = glob.nat;
    // The Cartesian array may have the shape of the whole path; the next evaluation needs one
    // geometry of 3 by nat.
    if (glob.xcoords.extent(1) != 3 || glob.xcoords.extent(2) != nat) {
        vnt_allocate::deallocate_r2(glob.xcoords);
        vnt_allocate::allocate_r2(glob.xcoords, 3, nat);
    }
    const auto c = column(qts.image_status);
    std::copy_n(c.begin(), std::min(c.size(), count(3 * static_cast<std::int64_t>(nat))),
                glob.xcoords.flat().begin());
    need_energy = 1;
}

// A Hessian-only run: one image per call, image qts.image_status.
void form_image_hessian(std::int32_t& need_energy) {
    const std::int32_t N = neb.nimage;
    const std::int32_t image = qts.image_status;
    if (image < 1 || image > N)
        vnt_fail("vnt_qts_get_hessian: every image Hessian has been formed already");
    require_work_hessian();
    // The unit matrix would leave the image without a Hessian of its own.
    if (glob.inithessian != 0 && glob.inithessian != 2 && glob.inithessian != 6)
        vnt_fail("QTS rate calculation only possible for inithessian 0, 2, or 6");
    const std::int32_t n = neb.varperimage;
    if (image == 1 && !vnt_hessian::fd_hess_running)
        count_calc = 1;
    // A file is not looked for while a difference cycle runs, since that would break off the cycle
    // halfway. An image read from file still advances the progress count by its 2 n + 1
    // calculations.
    if (glob.inithessian == 6 && !vnt_hessian::fd_hess_running && read_image_file(image)) {
        glob.hessian_valid = true;
        count_calc += 2 * n + 1;
        return complete_image(need_energy);
    }
    if (glob.hessian_valid)
        return complete_image(need_energy);
    // engine_hessian does not sum over tasks, so with several tasks in taskfarm_mode 1 the images
    // go to finite differences. inithessian 2 goes there directly.
    if ((glob.inithessian == 0 || glob.inithessian == 6) &&
        (glob.ntasks == 1 || vnt_qts::taskfarm_mode == 2)) {
        glob.hessian_valid = engine_hessian(image);
        if (glob.hessian_valid)
            return complete_image(need_energy);
    }
    if (difference_step(image, need_energy))
        complete_image(need_energy);
}

} // namespace

// Brings Hessians weighted with the file's masses to the masses of this run, in place. Masses that
// agree within 1e-7 leave them as they are.
void qts_hessians_to_run_masses(std::span<const double> file_mass, std::int32_t nread,
                                vnt_allocate::Real3& hess) {
    const std::int32_t nat = glob.nat;
    if (file_mass.size() < count(nat) || glob.mass.size() < nat)
        vnt_fail("qts_hessians_to_run_masses: fewer masses than atoms");
    // One mass of -1 or 0 is enough to skip the conversion. A NaN is passed over here, and it also
    // fails the comparison below, so it does not count as a difference.
    double smallest = std::numeric_limits<double>::max();
    for (std::int32_t a = 1; a <= nat; ++a)
        if (!std::isnan(file_mass[count(a - 1)]))
            smallest = std::min(smallest, file_mass[count(a - 1)]);
    if (!(smallest > 0.0))
        return;
    bool differ = false;
    for (std::int32_t a = 1; a <= nat; ++a)
        if (std::abs(file_mass[count(a - 1)] - glob.mass(a)) > 1e-7) {
            differ = true;
            if (printl > 5)
                free_line({"Mass of atom ", a, " differs from Hessian file. File:",
                           file_mass[count(a - 1)], " input", glob.mass(a)});
        }
    if (!differ)
        return;
    const double amu = vnt_constants::constant("AMU");
    std::vector<double> from(file_mass.begin(), file_mass.begin() + nat),
        to(glob.mass.flat().begin(), glob.mass.flat().begin() + nat);
    for (double& m : from)
        m /= amu;
    for (double& m : to)
        m /= amu;
    const std::int32_t nimage = static_cast<std::int32_t>(hess.extent(3));
    for (std::int32_t i = 1; i <= std::min(nread, nimage); ++i)
        vnt_re_mass_weight_hessian(nat, static_cast<std::int32_t>(hess.extent(1)), from, to,
                                   image_block(hess, i));
}

void vnt_qts_get_hessian(std::int32_t& need_energy) {
    need_energy = 0;
    require_image_hessians("vnt_qts_get_hessian");
    if (glob.inithessian == 5)
        return read_all_images();
    // Mode 33 updates from the first call on. Mode 31 first spreads one Hessian over the path,
    // while hessian_first is nonzero, and updates after that.
    if (qts.hessian_mode == 31 || qts.hessian_mode == 33) {
        if (qts.hessian_mode == 33 || qts.hessian_first == 0)
            return vnt_qts_update_hessian();
        return spread_from_middle();
    }
    form_image_hessian(need_energy);
}

// Second derivatives of the action whose gradient qts_gradient_etos forms, divided by beta hbar in
// the same way. Image Hessians, time steps and variable layout are checked before the matrix is
// touched.
void qts_hessian_etos_halfpath() {
    const std::int32_t N = neb.nimage, n = neb.varperimage, nivar = glob.nivar;
    qts.hessian_first = 0;
    require_image_hessians("qts_hessian_etos_halfpath");
    if (!glob.ihessian.allocated() || glob.ihessian.extent(1) != nivar ||
        glob.ihessian.extent(2) != nivar || neb.cstart.size() < N ||
        static_cast<std::int64_t>(n) * N > nivar)
        vnt_fail("qts_hessian_etos_halfpath: the Hessian does not hold the variables of the path");
    if (qts.dtau.size() < N + 1)
        vnt_fail("qts_hessian_etos_halfpath: the time steps of the path are not set");
    // The negated comparison also catches NaN. The two end steps are checked too, since they enter
    // the weights of the first and last image.
    for (std::int32_t j = 1; j <= N + 1; ++j)
        if (!(qts.dtau(j) > 0.0) || !std::isfinite(qts.dtau(j)))
            vnt_fail("qts_hessian_etos_halfpath: time step dtau(" + std::to_string(j) +
                     ") is not a positive number");
    const double bh = vnt_neb::beta_hbar;
    if (!(bh > 0.0) || !std::isfinite(bh))
        vnt_fail("qts_hessian_etos_halfpath: beta hbar is not a positive number");

    // Entries outside the image blocks and the neighbour couplings are zero in the action's
    // Hessian, whatever the matrix held before.
    auto H = glob.ihessian.flat();
    std::fill(H.begin(), H.end(), 0.0);
    const auto& t = qts.dtau;
    for (std::int32_t i = 1; i <= N; ++i) {
        const std::int32_t s = neb.cstart(i);
        // The couplings below reach the next image by adding n to the index, so the images must
        // lie one after the other: with n = 9 image 2 starts at 10.
        if (s != (i - 1) * n + 1)
            vnt_fail("qts_hessian_etos_halfpath: the variables of image " + std::to_string(i) +
                     " are not where the path keeps them");
        const double w = t(i) + t(i + 1);
        const auto h = image_block(qts.hess, i);
        for (std::int32_t c = 0; c < n; ++c)
            for (std::int32_t r = 0; r < n; ++r)
                glob.ihessian(s + r, s + c) = w * h[count(r) + count(c) * count(n)];
    }
    for (std::int32_t i = 1; i <= N; ++i) {
        // With time steps of 2 throughout, the diagonal gets 1 at the ends and 2 inside, and the
        // couplings are -1. Each row then sums to zero, as moving the whole path rigidly costs no
        // kinetic action.
        double kinetic = 0.0;
        if (i == 1)
            kinetic = 2.0 / t(2);
        else if (i < N)
            kinetic = 2.0 * (1.0 / t(i) + 1.0 / t(i + 1));
        else
            kinetic = 2.0 / t(N);
        const std::int32_t s = neb.cstart(i);
        for (std::int32_t r = s; r < s + n; ++r) {
            glob.ihessian(r, r) += kinetic;
            if (i < N) {
                // Both triangles are filled to keep the matrix symmetric. The last image has no
                // next neighbour, and r + n would lie beyond the path.
                glob.ihessian(r, r + n) = -2.0 / t(i + 1);
                glob.ihessian(r + n, r) = -2.0 / t(i + 1);
            }
        }
    }
    for (double& v : H)
        v /= bh;
    glob.hessian_valid = true;
    // The file receives the separate image Hessians, not the assembled matrix, so it can be read
    // back image by image.
    write_qts_hessian(glob.nat, N, n, glob.temperature, neb.ene.flat(), neb.xcoords_img.flat(),
                      qts.hess.flat(), qts.etunnel, qts.path_length.flat(), "intermediate");
}

} // namespace zarku
