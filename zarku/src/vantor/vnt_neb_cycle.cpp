// The image cycle of an elastic band: one image evaluated at a time until the whole path has its
// gradient; after the step, frozen images held, kinked stretches straightened, the climbing
// image spawned and every image converted back. The clean-up and the restart file.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_hdlclib.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"
#include "zarku/src/vantor/vnt_linalg.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;
constexpr int screen = units::run_log;
constexpr const char* checkpoint_file = "vnt_neb.chk";

void zero(std::span<double> v) {
    std::fill(v.begin(), v.end(), 0.0);
}

// A frozen image passed over in the cycle: no gradient; without its own evaluation nothing of it
// is kept for the task-farm sums.
void pass_over(std::int32_t j, bool clear_all) {
    // The skipped image exerts no force, but ene and grad_true keep the values of its last
    // evaluation unless clear_all is set, because the next force pass still reads them for
    // tangents and for the freezing test.
    zero(of(glob.igradient, j));
    if (clear_all) {
        zero(of(glob.icoords, j));
        zero(of(neb.grad_true, j));
        neb.ene(j) = 0.0;
    }
    // load overwrites glob.xcoords, so the image to be evaluated next has to be loaded after the
    // skipping is finished.
    if (has_file(j)) {
        load(j);
        append_to_file(j, glob.xcoords.flat());
    }
}

void sum_over_task_farms() {
    if (glob.ntasks <= 1)
        return;
    // This farm adds a count of zero. A positive total means that another one reported a failure,
    // and the sums below would then lack its images.
    std::int32_t failed = 0;
    vnt_tasks_int_sum(std::span<std::int32_t>(&failed, 1), 1);
    if (failed > 0)
        vnt_fail("Task-farmed gradient evaluations failed");
    if (glob.all_tasks_compute)
        return;
    // Plain sums rebuild the full arrays only if one farm holds an image and the others have
    // zeroed it, as vnt_neb_xtoi does without do_task and pass_over does with clear_all. A second
    // copy would double the energy and gradient of that image.
    vnt_tasks_real_sum(glob.icoords.flat(), glob.nivar);
    vnt_tasks_real_sum(glob.igradient.flat(), glob.nivar);
    vnt_tasks_real_sum(neb.ene.flat(), neb.nimage);
    vnt_tasks_real_sum(neb.grad_true.flat(), glob.nivar);
}

bool internal_system() {
    // The last decimal digit selects the coordinate system: 112 gives 2 and is internal, 190 gives
    // 0 and is not.
    const std::int32_t c = glob.icoord % 10;
    return c >= 1 && c <= 4;
}

// The instanton gradient of the whole path; a rotation step asks for the displaced path, whose
// images are converted back and evaluated from image 1.
void instanton_gradient(std::int32_t& more_images, std::int32_t& next) {
    if (neb.tfreeze) {
        neb.frozen(1) = 1;
        neb.frozen(neb.nimage) = 1;
        zero(of(glob.igradient, 1));
        zero(of(glob.igradient, neb.nimage));
    }
    more_images = 0;
    next = 1;
    if (glob.iopt == 12)
        return;
    std::int32_t found = 0;
    // When this call sets more_images, glob.icoords holds a displaced path. load reads only the
    // stored Cartesians, so every image is converted back before image 1 is loaded.
    vnt_qts_trans_force(more_images, found);
    if (more_images == 0)
        return;
    for (std::int32_t j = 1; j <= neb.nimage; ++j) {
        bool ok = true;
        vnt_direct_itox(glob.nvar, neb.varperimage, neb.coreperimage, of(glob.icoords, j),
                        column(j), ok);
        if (!ok)
            vnt_fail("Error in i->x coordinate conversion after qTS");
    }
    neb.iimage = 1;
    load(1);
}

} // namespace

// Called after each evaluation, with neb.iimage telling which image the results in glob belong to.
// It stores them and moves iimage to the next image that is not frozen, returning more_images 1.
// Once image nimage has been stored or passed over, it sums over the farms and forms the gradient
// of the whole path instead.
void vnt_neb_xtoi(std::int32_t& more_images, std::int32_t& next) {
    const std::int32_t i = neb.iimage;
    if (i < 1 || i > neb.nimage)
        vnt_fail(kestro::ffmt::list_directed({"vnt_neb_xtoi: image", i, "outside the path"}));
    if (glob.do_task) {
        vnt_direct_xtoi(glob.nvar, neb.varperimage, neb.coreperimage, glob.xcoords.flat(),
                        glob.xgradient.flat(), of(glob.icoords, i), of(glob.igradient, i));
        neb.ene(i) = glob.energy;
        // The unprojected gradient needs its own copy because the force pass overwrites igradient
        // with projected and spring parts.
        const auto g = of(glob.igradient, i);
        std::copy(g.begin(), g.end(), of(neb.grad_true, i).begin());
    } else {
        zero(of(glob.icoords, i));
        zero(of(glob.igradient, i));
        zero(of(neb.grad_true, i));
        neb.ene(i) = 0.0;
    }
    append_to_file(i, glob.xcoords.flat());

    more_images = 0;
    if (i < neb.nimage) {
        std::int32_t j = i + 1;
        // The loop stops at the last slot even if that is frozen, so the test after it decides
        // between evaluating the slot and ending the cycle. With five images of which 3 and 4 are
        // frozen, image 2 is followed directly by 5.
        while (neb.tfreeze && frozen(j) && j < neb.nimage) {
            pass_over(j, !glob.do_task);
            ++j;
        }
        neb.iimage = j;
        if (neb.tfreeze && frozen(j)) {
            pass_over(j, !glob.do_task);
        } else {
            more_images = 1;
            next = j;
            load(j);
            return;
        }
    }

    sum_over_task_farms();
    if (glob.icoord == 190) {
        instanton_gradient(more_images, next);
        return;
    }
    if (glob.microiter_mode < 2) {
        // The energy of a band is that of its highest path image; the climbing slot is left out.
        double highest = neb.ene(1);
        for (std::int32_t k = 2; k <= neb.nimage - 1; ++k)
            highest = std::max(highest, neb.ene(k));
        glob.energy = highest;
        vnt_neb_improved_tangent_neb();
    } else {
        // Inside microiterations the images keep their plain gradients, without springs or
        // projection, and the energy is the mean over all slots, the climbing one included.
        double sum = 0.0;
        for (std::int32_t k = 1; k <= neb.nimage; ++k)
            sum += neb.ene(k);
        glob.energy = sum / neb.nimage;
    }
    more_images = 0;
    next = 1;
}

// Works through glob.step alone: an image is repositioned by rewriting its step so that icoords
// plus step lands on the target. It therefore has to run before the step is added to the
// coordinates.
void vnt_neb_checkstep() {
    for (std::int32_t i = 1; i <= neb.nimage; ++i)
        if (frozen(i))
            zero(of(glob.step, i));
    if (glob.icoord == 190 || glob.microiter_mode == 2)
        return;
    const std::int32_t N = neb.nimage - 1;
    std::vector<std::uint8_t> kinked(count(N) + 1, 0);
    // An interior image counts as kinked when the path, after the pending steps, turns there by
    // more than 90 degrees. A straight path gives a bend of 0.
    for (std::int32_t k = 2; k <= N - 1; ++k) {
        double bend = 0.0;
        angle(k - 1, k, k, k + 1, bend);
        kinked[count(k)] = bend > vnt_global::pi / 2.0;
    }
    // With frozen endpoints the images next to them are exempt. They can still serve as the fixed
    // ends of a stretch that is straightened.
    if (neb.mode == 2 && N >= 3) {
        kinked[2] = 0;
        kinked[count(N - 1)] = 0;
    }
    const std::size_t n = count(neb.varperimage);
    for (std::int32_t k = 2; k <= N - 1; ++k) {
        // The path image closest to the climbing image is not reset, and it also ends a run of
        // kinked images in the loop below.
        if (!kinked[count(k)] || k == neb.climb_near)
            continue;
        units::write_line(screen,
                          kestro::ffmt::list_directed({"-------- Path corrections -----------"}));
        std::int32_t e = k + 1;
        // e ends up as the first image after the run. It cannot pass N, so the run has a path
        // image on either side to be stretched between.
        while (e < N && kinked[count(e)] && e != neb.climb_near) {
            kinked[count(e)] = 0;
            ++e;
        }
        units::write_line(screen,
                          kestro::ffmt::list_directed({"Resetting images", k, " to ", e - 1}));
        std::vector<double> from(n), to(n);
        for (std::size_t v = 0; v < n; ++v) {
            from[v] = of(glob.icoords, k - 1)[v] + of(glob.step, k - 1)[v];
            to[v] = of(glob.icoords, e)[v] + of(glob.step, e)[v];
        }
        for (std::int32_t j = k; j <= e - 1; ++j) {
            // Spreads the run evenly on the line between the stepped positions of images k - 1 and
            // e. If images 4 and 5 are kinked, k is 4 and e is 6, so f is 1/3 and 2/3 of the way
            // from image 3 to image 6. Subtracting q turns the target into a step.
            const double f = static_cast<double>(j - k + 1) / (e - k + 1);
            const auto q = of(glob.icoords, j);
            const auto s = of(glob.step, j);
            for (std::size_t v = 0; v < n; ++v)
                s[v] = from[v] + f * (to[v] - from[v]) - q[v];
        }
        k = e - 1;
    }
}

namespace {

void mix_into_climbing(std::int32_t a, double wa, std::int32_t b, double wb) {
    const std::int32_t ci = neb.nimage;
    const auto qa = of(glob.icoords, a), qb = of(glob.icoords, b), qc = of(glob.icoords, ci);
    for (std::size_t v = 0; v < qc.size(); ++v)
        qc[v] = wa * qa[v] + wb * qb[v];
    // The stored Cartesians get the same mixture, because vnt_neb_itox copies them right after the
    // spawn and a coordinate rebuild would start from them.
    const auto xa = column(a), xb = column(b), xc = column(ci);
    for (std::size_t r = 0; r < xc.size(); ++r)
        xc[r] = wa * xa[r] + wb * xb[r];
}

void refuse_spawn() {
    // With the request cleared, the next force pass tests the climbing threshold afresh, so a
    // later cycle can ask again.
    neb.climb_request = 0;
    if (printl > 3)
        units::write_line(out, "No climbing image spawned because the energy maximum is an "
                               "endpoint of the path");
}

// Places the climbing image at the estimated energy maximum of the path, starting from the highest
// interior image. The request is refused if no interior image has a valid energy or if an endpoint
// next to the highest one lies above it.
void spawn_climbing_image() {
    const std::int32_t N = neb.nimage - 1;
    std::int32_t h = 0;
    for (std::int32_t k = 2; k <= N - 1; ++k)
        if (!std::isnan(neb.ene(k)) && (h == 0 || neb.ene(k) > neb.ene(h)))
            h = k;
    if (h == 0 || (h == 2 && neb.ene(1) > neb.ene(2)) ||
        (h == N - 1 && neb.ene(N) > neb.ene(N - 1)))
        return refuse_spawn();
    if (printl > 3)
        units::write_line(out, "Spawning climbing image");
    const double em = neb.ene(h - 1), e0 = neb.ene(h), ep = neb.ene(h + 1);
    // Coefficients of the parabola e0 + b x + a x^2 with x = -1, 0, 1 at images h - 1, h, h + 1.
    // Energies 1, 3, 2 give a = -1.5, b = 0.5 and x = 1/6, hence 5/6 of image h and 1/6 of image h
    // + 1. As e0 is the largest of the three, x stays between -0.5 and 0.5 and both weights are
    // non-negative.
    const double a = (em + ep) / 2.0 - e0, b = (ep - em) / 2.0;
    if (a < 0.0) {
        const double x = -b / (2.0 * a);
        std::int32_t i1 = h, i2 = h + 1;
        double w1 = 1.0 - x, w2 = x;
        if (x <= 0.0)
            i1 = h - 1, i2 = h, w1 = -x, w2 = 1.0 + x;
        mix_into_climbing(i1, w1, i2, w2);
        if (printl > 3)
            units::write(out, "(a,f5.1,a,i4,a,f5.1,a,i4)",
                         {"Initial climbing image is ", w1 * 100.0, "% of image ", i1, " and ",
                          w2 * 100.0, "% of image ", i2});
    } else {
        // A vertex at or above the image (a = 0: three equal energies): the image itself.
        mix_into_climbing(h, 1.0, h, 0.0);
        if (printl > 3)
            units::write(out, "(a,i4)", {"Initial climbing image is identical to image", h});
    }
    // The optimiser restarts because variables that were held so far begin to move. Clearing
    // frozen(nimage) also prevents a second spawn while climb_request remains 1, and a positive
    // climb_near switches the force pass to its climbing branch.
    vnt_formstep_restart();
    neb.frozen(neb.nimage) = 0;
    neb.climb_near = h;
}

// New internal coordinates from the stored Cartesians of every image; the step is dropped.
void rebuild_after_breakdown() {
    if (printl > 1)
        units::write_line(out, "HDLC coordinate breakdown. Recalculating HDLCs and restarting "
                               "optimiser and NEB.");
    // xcoords_img still holds the geometries from before the failed conversion, since vnt_neb_itox
    // converts into a copy. The new coordinates are built on those.
    vnt_hdlc_reset();
    vnt_hdlc_create(glob.nat, neb.coreperimage, glob.spec.flat(), glob.micspec.flat(),
                    glob.znuc.flat(), neb.nimage, neb.xcoords_img.flat(), glob.weight.flat(),
                    glob.mass.flat());
    vnt_hdlc_getweight(glob.nat, neb.varperimage, neb.coreperimage, glob.micspec.flat(),
                       glob.weight.flat(), glob.iweight.flat());
    const auto w = glob.iweight.flat();
    for (std::int32_t i = 2; i <= neb.nimage; ++i)
        std::copy_n(w.begin(), count(neb.varperimage), of(glob.iweight, i).begin());
    vnt_formstep_restart();
    // Marking every image as defined makes vnt_neb_definepath convert each one from its Cartesians
    // and interpolate none.
    std::vector<std::uint8_t> all(count(neb.nimage), 1);
    vnt_neb_definepath(neb.nimage, all);
}

} // namespace

// Spawning comes first so that the new image is converted together with the others. After the
// conversion the first image that is not frozen is loaded, and its number is returned in status.
void vnt_neb_itox(std::int32_t& status) {
    if (neb.climb_request == 1 && frozen(neb.nimage) && glob.microiter_mode < 2)
        spawn_climbing_image();
    // A completed cycle in vnt_neb_xtoi leaves iimage at nimage, even when the climbing slot was
    // passed over. Any other value is reported, but the work goes on.
    if (neb.iimage != neb.nimage)
        units::write_line(
            screen, kestro::ffmt::list_directed({"Warning, NEB images have been tampered with!"}));

    // Converting into a copy keeps the record from ending up with some images new and others old
    // when one conversion fails. Frozen images are not converted and keep the Cartesians copied
    // here.
    std::vector<double> work(neb.xcoords_img.flat().begin(), neb.xcoords_img.flat().end());
    const std::size_t rows = count(neb.xcoords_img.extent(1));
    bool ok = true;
    for (std::int32_t j = 1; j <= neb.nimage && ok; ++j) {
        if (neb.tfreeze && frozen(j))
            continue;
        vnt_direct_itox(glob.nvar, neb.varperimage, neb.coreperimage, of(glob.icoords, j),
                        std::span<double>(work).subspan(count(j - 1) * rows, rows), ok);
    }
    if (!ok)
        rebuild_after_breakdown();
    else
        std::copy(work.begin(), work.end(), neb.xcoords_img.flat().begin());

    if (!neb.tfreeze) {
        neb.iimage = 1;
    } else {
        std::int32_t first = 1;
        while (first <= neb.nimage && frozen(first))
            ++first;
        // Leading frozen images are passed over here because vnt_neb_xtoi only skips those after
        // an evaluated one. Farms other than 0 clear their values so that a later sum counts them
        // once. If every image is frozen, iimage stays as it is.
        if (first <= neb.nimage) {
            for (std::int32_t j = 1; j < first; ++j)
                pass_over(j, glob.task_index != 0);
            neb.iimage = first;
        }
    }
    status = neb.iimage;
    load(neb.iimage);
}

void vnt_neb_destroy() {
    using namespace vnt_allocate;
    if (glob.icoord == 190)
        vnt_qts_destroy();
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        deallocate_r1(*a);
    if (internal_system() && vnthdlc_hdlclib::hdlc.initialised &&
        !vnthdlc_hdlclib::hdlc.res.empty())
        vnt_hdlc_destroy();
    if (glob.rank == 0) {
        // The number of streams to close comes from neb.nimage, so this must precede neb_reset.
        const std::int32_t n = std::min(neb.nimage, vnt_neb::max_image_files);
        for (std::int32_t i = 1; i <= n; ++i)
            if (units::is_open(vnt_neb::image_file_unit + i))
                units::close(vnt_neb::image_file_unit + i);
    }
    // A failure while the path files were being written leaves their stream open.
    if (units::is_open(501))
        units::close(501);
    vnt_neb::neb_reset();
}

void vnt_checkpoint_neb_write() {
    namespace ck = vnt_checkpoint;
    const int u = ck::checkpoint_unit;
    if (!ck::open_write(u, checkpoint_file))
        vnt_fail(std::string("Error opening ") + checkpoint_file + " for writing");
    ck::write_separator(u, "NEB Sizes");
    ck::Record_out().put(neb.nimage).put(neb.varperimage).write(u);
    ck::write_separator(u, "NEB Parameters");
    ck::Record_out()
        .put(neb.iimage)
        .put(neb.cycle)
        .put(neb.climb_near)
        .put(neb.mode)
        .put(neb.spring)
        .put_logical(neb.to_cartesian)
        .write(u);
    ck::write_separator(u, "NEB Arrays");
    // The frozen flags go out twice, before and after the two large arrays. The reader takes them
    // in the same order and refuses a record with anything left over, so both sides must change
    // together.
    ck::Record_out out_arrays;
    out_arrays.put(neb.ene.flat());
    for (std::uint8_t f : neb.frozen.flat())
        out_arrays.put_logical(f != 0);
    out_arrays.put(neb.grad_true.flat()).put(neb.xcoords_img.flat());
    for (std::uint8_t f : neb.frozen.flat())
        out_arrays.put_logical(f != 0);
    out_arrays.write(u);
    ck::write_separator(u, "END");
    ck::close(u);
}

// Everything is read into locals and checked before the first assignment to neb, which follows the
// END label. A refused file therefore leaves the record as it was, with success still false.
void vnt_checkpoint_neb_read(bool& success) {
    namespace ck = vnt_checkpoint;
    success = false;
    const int u = ck::checkpoint_unit;
    if (!ck::open_read_or_warn(u, checkpoint_file))
        return;
    std::vector<std::byte> rec;
    auto next = [&]() {
        return ck::next_record_or_warn(u, rec, "Error reading file", "Error (EOF) reading file");
    };
    auto refuse = [&](std::string_view why) {
        ck::close(u);
        ck::warn(why);
    };
    bool label_ok = false;
    ck::read_separator(u, "NEB Sizes", label_ok);
    if (!label_ok || !next())
        return;
    {
        ck::Record_in in(rec);
        std::int32_t nimage = 0, varperimage = 0;
        if (!in.take(nimage) || !in.take(varperimage) || in.left() != 0)
            return refuse("Error reading file");
        // The buffers below are dimensioned from the present record and copied back over its
        // arrays, so a file written for another path size has to be turned away here.
        if (nimage != neb.nimage)
            return refuse("Different numbers of NEB images");
        if (varperimage != neb.varperimage)
            return refuse("Different numbers of variables per NEB image");
    }
    ck::read_separator(u, "NEB Parameters", label_ok);
    if (!label_ok || !next())
        return;
    std::int32_t iimage = 0, cycle = 0, climb_near = 0, mode = 0;
    double spring = 0.0;
    bool to_cartesian = false;
    {
        ck::Record_in in(rec);
        if (!(in.take(iimage) && in.take(cycle) && in.take(climb_near) && in.take(mode) &&
              in.take(spring) && in.take_logical(to_cartesian)) ||
            in.left() != 0)
            return refuse("Error reading file");
        // climb_near may be -1, 0 or a path image, but not the climbing slot itself, hence the
        // bound below nimage.
        if (iimage < 1 || iimage > neb.nimage || climb_near < -1 || climb_near >= neb.nimage ||
            mode < 0 || mode > 2 || !std::isfinite(spring))
            return refuse("NEB parameters out of range");
    }
    ck::read_separator(u, "NEB Arrays", label_ok);
    if (!label_ok || !next())
        return;
    std::vector<double> ene(count(neb.nimage)), grad(count(glob.nivar)),
        xc(count(neb.xcoords_img.size()));
    std::vector<std::uint8_t> frozen_flags(count(neb.nimage));
    {
        ck::Record_in in(rec);
        auto take_flags = [&]() {
            for (auto& f : frozen_flags) {
                bool v = false;
                if (!in.take_logical(v))
                    return false;
                f = v ? 1 : 0;
            }
            return true;
        };
        if (!(in.take(std::span<double>(ene)) && take_flags() && in.take(std::span<double>(grad)) &&
              in.take(std::span<double>(xc)) && take_flags()) ||
            in.left() != 0)
            return refuse("Error reading file");
        auto finite = [](const std::vector<double>& v) {
            return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
        };
        if (!finite(ene) || !finite(grad) || !finite(xc))
            return refuse("Non-finite number in the NEB arrays");
    }
    ck::read_separator(u, "END", label_ok);
    if (!label_ok)
        return;
    ck::close(u);
    neb.iimage = iimage;
    neb.cycle = cycle;
    neb.climb_near = climb_near;
    neb.mode = mode;
    neb.spring = spring;
    neb.to_cartesian = to_cartesian;
    std::copy(ene.begin(), ene.end(), neb.ene.flat().begin());
    std::copy(frozen_flags.begin(), frozen_flags.end(), neb.frozen.flat().begin());
    std::copy(grad.begin(), grad.end(), neb.grad_true.flat().begin());
    std::copy(xc.begin(), xc.end(), neb.xcoords_img.flat().begin());
    success = true;
    if (printl > 5)
        units::write_line(out, "NEB checkpoint file successfully read");
}

} // namespace zarku
