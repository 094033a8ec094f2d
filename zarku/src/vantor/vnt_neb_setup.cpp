// Set-up of an elastic band: the variant from glob.icoord, the variables of every image, the
// input geometries placed along the path, the images between them interpolated in the
// optimiser variables and converted back to Cartesians; the string fit and the bend angle.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_frames.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_interface.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_store.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {

namespace {

using namespace vnt_neb::images;
using vnt_global::glob;
using vnt_global::printl;
using vnt_neb::neb;
namespace units = kestro::units;
constexpr int out = vnt_global::stdout_unit;
constexpr int screen = units::run_log;

void say(std::string_view text) {
    units::write_line(out, text);
}

void sayf(std::string_view fmt, std::initializer_list<kestro::ffmt::Arg> args) {
    units::write(out, fmt, args);
}

// Called once during set-up and again when the switch to Cartesians changes the number of
// variables, so each array is released before it is allocated. glob.nivar, neb.nimage and
// neb.varperimage must be up to date first, and cstart and cend must already exist. Whatever the
// arrays held is lost.
void allocate_variables() {
    using namespace vnt_allocate;
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight}) {
        deallocate_r1(*a);
        allocate_r1(*a, glob.nivar);
    }
    for (auto* a : {&neb.grad_true, &neb.tangent}) {
        deallocate_r1(*a);
        allocate_r1(*a, glob.nivar);
    }
    for (std::int32_t i = 1; i <= neb.nimage; ++i) {
        // Both bounds are 1-based and inclusive. With 6 variables per image, image 3 covers 13 to
        // 18.
        neb.cstart(i) = (i - 1) * neb.varperimage + 1;
        neb.cend(i) = i * neb.varperimage;
    }
}

// Frame i (1-based) of glob.xcoords2.
std::span<double> frame(std::int32_t i, std::size_t rows) {
    // This is a view, not a copy, so writing through it changes glob.xcoords2 itself.
    return glob.xcoords2.flat().subspan(count(i - 1) * rows, rows);
}

// HDLCs built from the start geometry and the frames that are used.
void internal_coordinates(std::int32_t c, std::int32_t nused, std::size_t rows) {
    vnt_hdlc_init(glob.nat, glob.spec.flat(), c, glob.ncons, glob.icons.flat(), glob.nconn,
                  glob.iconn.flat());
    vnt_hdlc_get_nivar(0, neb.varperimage);
    vnt_hdlc_get_nivar(1, neb.coreperimage);
    // One column more than the used frames: the start geometry goes first, then the first nused
    // frames in input order. Frames cut off by the caller do not take part in building the
    // coordinates.
    vnt_allocate::Real_work geometries(static_cast<std::int64_t>(rows) * (nused + 1));
    const auto g = geometries.flat();
    std::copy_n(glob.xcoords.flat().begin(), rows, g.begin());
    std::copy_n(glob.xcoords2.flat().begin(), rows * count(nused), g.begin() + rows);
    vnt_hdlc_create(glob.nat, neb.coreperimage, glob.spec.flat(), glob.micspec.flat(),
                    glob.znuc.flat(), nused + 1, g, glob.weight.flat(), glob.mass.flat());
}

void internal_weights() {
    vnt_hdlc_getweight(glob.nat, neb.varperimage, neb.coreperimage, glob.micspec.flat(),
                       glob.weight.flat(), glob.iweight.flat());
    // Image 1's block is the source for the others. weights() reads just that block, so all the
    // blocks have to agree.
    const auto w = glob.iweight.flat();
    for (std::int32_t i = 2; i <= neb.nimage; ++i)
        std::copy_n(w.begin(), count(neb.varperimage), of(glob.iweight, i).begin());
}

void open_image_files() {
    if (vnt_global::printf <= 3)
        return;
    // Files are limited to max_image_files, so a longer band leaves its later images without one.
    // Image i writes to unit image_file_unit + i.
    const std::int32_t n = std::min(neb.nimage, vnt_neb::max_image_files);
    if (glob.rank == 0)
        for (std::int32_t i = 1; i <= n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "neb_%04d.xyz", i);
            if (!units::open(vnt_neb::image_file_unit + i, name, units::Status::replace,
                             units::Form::formatted, units::Position::rewind))
                vnt_fail(std::string("Error opening ") + name);
        }
    // Each file starts with the image's initial geometry, so the columns of neb.xcoords_img have
    // to be final, after any back-transformation, before this runs.
    if (glob.rank == 0)
        for (std::int32_t i = 1; i <= n; ++i)
            vnt_util::write_xyz(vnt_neb::image_file_unit + i, glob.nat, glob.znuc.flat(),
                                column(i));
}

// More frames than images of an instanton path: the middle ones give way to the later ones.
void drop_middle_frames(std::int32_t nimage, std::int32_t nframe, std::size_t rows) {
    if (printl > 1)
        sayf("(a,i4,a)", {"Warning: too may frames input in qTS. The middle ", nframe - nimage,
                          " frames will be removed"});
    // With 10 images and 12 frames, j runs from 5 to 10 and reads frames 7 to 12, so the old
    // frames 5 and 6 disappear. Going upwards matters: the source lies ahead of the target, so no
    // frame is overwritten before it has been read.
    for (std::int32_t j = nimage / 2; j <= nimage; ++j) {
        const auto from = frame(j + nframe - nimage, rows);
        std::copy(from.begin(), from.end(), frame(j, rows).begin());
    }
}

// Last digit of icoord: 1 to 4 select an HDLC variant, 0 means direct variables, and the set-up
// rejects the rest.
bool internal_system(std::int32_t c) {
    return c >= 1 && c <= 4;
}

// Back to Cartesian variables after the path was built in internal coordinates.
void switch_to_cartesian(std::int32_t icoord) {
    using namespace vnt_allocate;
    // Drops the last digit and lowers the tens digit by 3, which removes the convert-afterwards
    // flag but keeps the mode. For example 143 becomes 140 - 30 = 110, still mode 1 but with
    // direct variables.
    glob.icoord = (icoord / 10) * 10 - 30;
    std::int32_t n = 0, core = 0;
    vnt_direct_get_nivar(0, n);
    vnt_direct_get_nivar(1, core);
    vnt_hdlc_destroy();
    say("Initial path set. Switching to Cartesian coordinates.");
    // The inner region is counted in the new variables too: the Cartesian transforms check it.
    neb.coreperimage = core;
    glob.nicore = neb.nimage * core;
    // New array sizes are needed just when the count differs. The path survives the reallocation
    // because its geometries are in neb.xcoords_img, which is not touched here.
    if (n != neb.varperimage) {
        neb.varperimage = n;
        glob.nivar = neb.nimage * n;
        allocate_variables();
    }
    // The weights still belong to the internal variables, or are freshly allocated, so they must
    // be set again for the Cartesian ones.
    cartesian_weights();
}

} // namespace

// Builds the band in a fixed order: check the input, decode icoord, find the variables per image,
// allocate, set weights, place the frames, complete the path, then optionally switch to
// Cartesians. Apart from icoord 190, the path proper is images 1 to nimage-1, and image nimage is
// an extra slot that starts as a copy of the start geometry.
void vnt_neb_init(std::int32_t nimage, std::int32_t icoord) {
    using namespace vnt_allocate;
    neb.nimage = nimage;
    neb.iimage = 1;
    neb.cycle = 0;
    neb.spring = glob.neb_spring;
    neb.tfreeze = icoord != 190;

    // Two path images plus the extra slot are the minimum. The path code also divides by nimage -
    // 2, which would be zero for two images.
    if (nimage < 3)
        vnt_fail("More than 2 images have to be used in NEB");
    if (!glob.frames_given || !glob.xcoords2.allocated())
        vnt_fail("Second set of coordinates required for NEB!");

    const std::size_t rows =
        count(glob.atom_input ? 3 * static_cast<std::int64_t>(glob.nat) : glob.nvar);
    // glob.xcoords2 holds whole frames one after another, so its size must be a multiple of rows.
    // With 5 atoms rows is 15, and 45 values make 3 frames.
    if (rows == 0 || static_cast<std::size_t>(glob.xcoords.size()) != rows ||
        static_cast<std::size_t>(glob.xcoords2.size()) % rows != 0)
        vnt_fail("vnt_neb_init: frames of another shape than the start geometry");
    const auto nframe = static_cast<std::int32_t>(glob.xcoords2.size() / rows);
    std::int32_t nused = nframe;
    if (icoord == 190) {
        if (nframe >= nimage)
            drop_middle_frames(nimage, nframe, rows);
    } else if (nframe >= nimage - 1) {
        sayf("(a,i4,a)", {"Warning: too many frames input in NEB. Only the first", nimage - 2,
                          " frames are used"});
        // Image 1 is the start geometry and image nimage is reserved, which leaves nimage - 2
        // places. With 10 images, 8 frames fit and a ninth is ignored.
        nused = nimage - 2;
    }

    // icoord is 100 plus a tens digit for the mode and a last digit for the variables. For example
    // 143 gives m = 4 and c = 3: mode 1, path built in HDLCs of type 3, then converted to
    // Cartesians. Tens digit 9 keeps mode 0 without conversion.
    const std::int32_t d = icoord - 100;
    if (d < 0 || d > 99)
        vnt_fail("Wrong icoord in NEB");
    const std::int32_t m = d / 10;
    neb.mode = 0;
    neb.to_cartesian = false;
    if (m != 9) {
        if (icoord > 159)
            vnt_fail("Mode in NEB has to be 0-5");
        neb.mode = m <= 2 ? m : m - 3;
        neb.to_cartesian = m >= 3;
    }

    const std::int32_t c = icoord % 10;
    if (c == 0) {
        vnt_direct_get_nivar(0, neb.varperimage);
        vnt_direct_get_nivar(1, neb.coreperimage);
    } else if (internal_system(c)) {
        internal_coordinates(c, nused, rows);
    } else {
        const std::string message =
            kestro::ffmt::format("(a,i2,a)", {"Coordinate type ", c, " not supported in NEB"});
        units::write_line(vnt_global::stderr_unit, message);
        vnt_fail(message);
    }

    // Totals over all images, since the optimiser sees the band as one long vector.
    glob.nivar = nimage * neb.varperimage;
    glob.nicore = nimage * neb.coreperimage;
    // Earlier arrays are released first, so the set-up can be run again with another number of
    // images.
    deallocate_r1(neb.ene);
    deallocate_i1(neb.cstart);
    deallocate_i1(neb.cend);
    deallocate_l1(neb.frozen);
    deallocate_r2(neb.xcoords_img);
    allocate_r1(neb.ene, nimage);
    allocate_i1(neb.cstart, nimage);
    allocate_i1(neb.cend, nimage);
    allocate_l1(neb.frozen, nimage);
    allocate_r2(neb.xcoords_img, static_cast<std::int32_t>(rows), nimage);
    allocate_variables();
    // Has to follow allocate_variables, which creates glob.iweight, and precede the path
    // construction, which measures distances with these weights.
    if (c == 0)
        cartesian_weights();
    else
        internal_weights();
    // One flag per image, index i - 1 for image i, telling which columns hold an input geometry.
    // The path construction fills in the rest.
    std::vector<std::uint8_t> defined(count(nimage), 0);
    defined[0] = 1;

    const auto x = glob.xcoords.flat();
    std::copy(x.begin(), x.end(), column(1).begin());
    for (std::int32_t i = 1; i <= std::min(nused, nimage - 1); ++i) {
        // Frame i becomes image i + 1, as image 1 is the start geometry. f is a view, so the copy
        // below picks up the frame as the alignment leaves it.
        const auto f = frame(i, rows);
        if (glob.atom_input && glob.nat > 1)
            vnt_cartesian_align(glob.nat, x, f);
        std::copy(f.begin(), f.end(), column(i + 1).begin());
        defined[count(i)] = 1;
    }

    // Instanton paths are completed by their own routines. With iopt 12 the path definition is
    // skipped, but the tangents are still derived from the path.
    if (icoord == 190) {
        vnt_qts_init();
        if (glob.iopt != 12)
            vnt_qts_definepath(nimage, defined);
        qts_tau_from_path();
    } else {
        // The extra image gets valid coordinates but is not flagged as defined, so it stays out of
        // the interpolation.
        std::copy(x.begin(), x.end(), column(nimage).begin());
        vnt_neb_definepath(nimage, defined);
        std::copy(x.begin(), x.end(), column(nimage).begin());
    }

    if (neb.to_cartesian)
        switch_to_cartesian(icoord);

    // The path construction hands glob.igradient to its coordinate conversions, so the gradients
    // are cleared before the first real evaluation.
    std::fill(neb.grad_true.flat().begin(), neb.grad_true.flat().end(), 0.0);
    std::fill(glob.igradient.flat().begin(), glob.igradient.flat().end(), 0.0);
    open_image_files();

    double tolg = 0.0;
    vnt_convergence::convergence_get("TOLG", tolg);
    neb.climb_request = 0;
    // The thresholds for freezing and climbing scale with the gradient tolerance, so tightening
    // TOLG tightens both.
    neb.freeze_tol = glob.freeze_factor * tolg;
    neb.climb_tol = glob.climb_factor * tolg;
    neb.all_frozen = 0;
    // The extra image is frozen from the start. On an instanton path the last image may hold an
    // input frame and is not frozen here.
    if (icoord != 190)
        neb.frozen(nimage) = 1;
}

namespace {

// Positions of the defined images along the path, in weighted variables.
struct Path_positions {
    // Running length from image 1 up to each defined image. Undefined images keep 0, so read an
    // entry only after checking its flag.
    std::vector<double> p; // by image, 1-based through at()
    // Counts the defined images without image nimage, so it can be compared directly with the
    // nimage - 1 path images.
    std::int32_t given = 0;
    std::int32_t last = 1;
    double& at(std::int32_t i) { return p[count(i - 1)]; }
};

// Each difference is multiplied by its weight before squaring: a difference of 3 with weight 2
// adds 36 to the sum, not 18.
double weighted_distance(std::int32_t a, std::int32_t b) {
    const auto xa = of(glob.icoords, a);
    const auto xb = of(glob.icoords, b);
    const auto w = weights();
    double s = 0.0;
    for (std::size_t k = 0; k < xa.size(); ++k) {
        const double v = (xb[k] - xa[k]) * w[k];
        s += v * v;
    }
    return std::sqrt(s);
}

// Placement of the given images on the path images (targets decided from last down to 2,
// then all moved at once, so that a move never overwrites an image still to be placed).
void place_images(std::span<std::uint8_t> defined, Path_positions& pos, double length) {
    const std::int32_t nimage = neb.nimage;
    std::vector<std::int32_t> target(count(nimage) + 1, 0);
    for (std::int32_t i = pos.last; i >= 2; --i) {
        if (!defined[count(i - 1)])
            continue;
        // Spreads the images by their share of the path length. With 10 images, one at half the
        // length goes to round(0.5 * 8 + 1) = 5, and one at the full length goes to 9, the last
        // path image.
        const double t = std::round(pos.at(i) / length * (nimage - 2) + 1.0);
        // Written as a negated comparison so that a NaN position also ends the run.
        if (!(t < nimage))
            vnt_fail("Problem with image distribution in NEB.");
        // Image 1 keeps its place.
        target[count(i)] = std::max(2, static_cast<std::int32_t>(t));
    }
    const std::vector<std::uint8_t> given(defined.begin(), defined.end());
    auto shared = [&](std::int32_t i, std::int32_t value, bool self_too) {
        for (std::int32_t j = 2; j <= pos.last; ++j)
            if ((self_too || j != i) && target[count(j)] == value)
                return true;
        return false;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> moves;
    for (std::int32_t i = pos.last; i >= 2; --i) {
        if (!given[count(i - 1)])
            continue;
        if (shared(i, target[count(i)], false)) {
            if (shared(i, i, true)) {
                target[count(i)] = 0;
                defined[count(i - 1)] = 0;
                if (printl > 1)
                    sayf("(a,i3,a)", {"Dropping input image ", i,
                                      " because there are too may input images in this area"});
                continue;
            }
            target[count(i)] = i;
        }
        if (printl > 3)
            sayf("(a,i4,a,i4)", {"Using input image", i, " as image", target[count(i)]});
        moves.emplace_back(i, target[count(i)]);
    }
    // Sources are read from a copy of the path as it was given.
    const std::vector<double> q(glob.icoords.flat().begin(), glob.icoords.flat().end());
    const std::vector<double> xc(neb.xcoords_img.flat().begin(), neb.xcoords_img.flat().end());
    const std::size_t n = count(neb.varperimage), rows = count(neb.xcoords_img.extent(1));
    // The flags are rebuilt from the moves alone. A slot whose image moved away counts as
    // undefined, and the interpolation later overwrites its old variables.
    std::fill(defined.begin(), defined.end(), 0);
    defined[0] = 1;
    // Variables and Cartesian column move together, because the back-transformation later starts
    // from the column of a given image.
    for (const auto& [from, to] : moves) {
        std::copy_n(q.begin() + static_cast<std::ptrdiff_t>(count(from - 1) * n), n,
                    of(glob.icoords, to).begin());
        std::copy_n(xc.begin() + static_cast<std::ptrdiff_t>(count(from - 1) * rows), rows,
                    column(to).begin());
        defined[count(to - 1)] = 1;
    }
}

// column(k) is passed with its present contents and takes the result, so an interpolated image
// needs a starting geometry there before the call. The return value reports whether the conversion
// succeeded.
bool to_cartesian(std::int32_t k) {
    bool ok = true;
    vnt_direct_itox(glob.nvar, neb.varperimage, neb.coreperimage, of(glob.icoords, k), column(k),
                    ok);
    return ok;
}

// column(k) = (1 - w) column(a) + w column(b).
void start_guess(std::int32_t k, std::int32_t a, std::int32_t b, double w) {
    const auto ca = column(a), cb = column(b), ck = column(k);
    for (std::size_t r = 0; r < ck.size(); ++r)
        ck[r] = (1.0 - w) * ca[r] + w * cb[r];
}

// Converts the inner images in two sweeps. The upward one starts each interpolated image from its
// converted neighbour below; the downward one retries what is left from the neighbour above. The
// run ends if an image is still unconverted after both.
void back_transform_path(std::span<const std::uint8_t> defined) {
    const std::int32_t N = neb.nimage - 1;
    std::vector<std::uint8_t> converted(count(N), 0);
    auto done = [&](std::int32_t k) -> std::uint8_t& { return converted[count(k - 1)]; };
    auto given = [&](std::int32_t k) { return defined[count(k - 1)] != 0; };
    // Both ends already have their input geometry, so they count as converted and give each sweep
    // a firm starting point.
    done(1) = done(N) = 1;
    auto next_given = [&](std::int32_t k) {
        std::int32_t g = k + 1;
        while (g < N && !given(g))
            ++g;
        return g;
    };
    for (std::int32_t k = 2; k <= N - 1;) {
        if (!given(k)) {
            const std::int32_t g = next_given(k);
            // The guess lies one step from image k - 1 towards the next given image g. For k = 2
            // and g = 5 there are 4 steps from 1 to 5, so the weight of g is 1/4.
            start_guess(k, k - 1, g, 1.0 / (g - k + 1));
        }
        if (to_cartesian(k)) {
            done(k) = 1;
            ++k;
        } else if (!given(k)) {
            // A failed interpolated image would be a poor start for its successor, so the sweep
            // resumes behind the next given image, whose input geometry serves instead. The images
            // skipped, that given one included, are left to the downward sweep. A failure on a
            // given image stops the upward sweep altogether.
            k = next_given(k) + 1;
        } else {
            break;
        }
    }
    if (std::find(converted.begin(), converted.end(), 0) != converted.end()) {
        for (std::int32_t k = N - 1; k >= 2; --k) {
            if (done(k))
                continue;
            // Image k + 1 is converted at this point, since the sweep comes down from the end and
            // stops at its first failure. The search for m ends at image 1 at the latest.
            std::int32_t m = k - 1;
            while (!done(m))
                --m;
            // Mirror of the upward guess: for k = 6 and m = 3 it takes 3/4 of image 7 and 1/4 of
            // image 3.
            start_guess(k, k + 1, m, 1.0 / (k - m + 1));
            if (!to_cartesian(k))
                break;
            done(k) = 1;
        }
    }
    if (std::find(converted.begin(), converted.end(), 0) != converted.end()) {
        // Prints one flag per path image, ten to a line. The 26 blanks on later lines match the
        // length of this heading.
        std::string line = "Image conversion success: ";
        for (std::size_t k = 0; k < converted.size(); ++k) {
            if (k > 0 && k % 10 == 0) {
                say(line);
                line = std::string(26, ' ');
            }
            line += kestro::ffmt::format("(i4)", {converted[k] ? 1 : 0});
        }
        say(line);
        vnt_fail("Failed converting images to Cartesians");
    }
}

} // namespace

// Converts the defined images to optimiser variables, spreads them over the path, interpolates the
// gaps linearly and converts back. Image 1 must be defined on entry, because the first distance is
// measured from it. The flags in defined may come back changed, as they follow the images to their
// new places.
void vnt_neb_definepath(std::int32_t nimage, std::span<std::uint8_t> defined) {
    const std::int32_t N = nimage - 1;
    std::fill(glob.igradient.flat().begin(), glob.igradient.flat().end(), 0.0);
    std::fill(glob.icoords.flat().begin(), glob.icoords.flat().end(), 0.0);
    Path_positions pos;
    pos.p.assign(count(nimage), 0.0);
    std::int32_t previous = 0;
    for (std::int32_t i = 1; i <= nimage; ++i) {
        if (!defined[count(i - 1)])
            continue;
        vnt_direct_xtoi(glob.nvar, neb.varperimage, neb.coreperimage, column(i),
                        glob.xgradient.flat(), of(glob.icoords, i), of(glob.igradient, i));
        if (i > 1)
            pos.at(i) = pos.at(previous) + weighted_distance(previous, i);
        previous = i;
        if (i < nimage)
            ++pos.given;
        pos.last = i == nimage ? N : i;
    }
    // With no gap to fill, the conversion to variables above is all that was needed, and the input
    // columns stay as they are.
    if (std::all_of(defined.begin(), defined.end(), [](std::uint8_t v) { return v != 0; }))
        return;

    // The length is a divisor when the images are placed, so a path of almost no length is
    // refused. The negated test also catches NaN.
    const double length = pos.at(pos.last);
    if (!(length >= 0.001))
        vnt_fail("Start and endpoint too close in NEB");
    if (printl > 3) {
        say("Constructing initial NEB path from input images");
        sayf("(a,f10.5)", {"Length of the initial path: ", length});
        sayf("(a,i3,a,i3,a)",
             {"Using ", pos.given, " input images to construct a path of ", N, " total images"});
        std::int32_t prev = 1;
        for (std::int32_t j = 1; j <= pos.last; ++j) {
            if (!defined[count(j - 1)])
                continue;
            sayf("(a,i3,a,f10.5,a,f10.5)", {"Image ", j, " along path: ", pos.at(j),
                                            " dist to prev. image:", pos.at(j) - pos.at(prev)});
            prev = j;
        }
    }
    // If every path image was given, the input spacing is kept and nothing moves.
    if (pos.given != N)
        place_images(defined, pos, length);
    if (printl > 3)
        for (std::int32_t k = 1; k <= N; ++k)
            sayf("(a,i3,a)",
                 {"Image", k,
                  defined[count(k - 1)] ? " is obtained from input" : " is interpolated"});
    if (!defined[0])
        vnt_fail("First image undefined in NEB");
    if (!defined[count(N - 1)])
        vnt_fail("Last image undefined in NEB");

    // a and b are neighbouring defined images, and the search for b ends because image N was just
    // checked. With a = 1 and b = 5, image 2 gets f = 1/4 and image 4 gets 3/4.
    for (std::int32_t a = 1; a < N;) {
        std::int32_t b = a + 1;
        while (!defined[count(b - 1)])
            ++b;
        const auto xa = of(glob.icoords, a), xb = of(glob.icoords, b);
        for (std::int32_t k = a + 1; k < b; ++k) {
            const auto xk = of(glob.icoords, k);
            const double f = static_cast<double>(k - a) / (b - a);
            for (std::size_t v = 0; v < xk.size(); ++v)
                xk[v] = xa[v] + f * (xb[v] - xa[v]);
        }
        a = b;
    }

    back_transform_path(defined);

    // Atoms with code -1 get exactly their position in image 1 throughout the path, since
    // interpolation and back-transformation may have shifted them.
    if (glob.atom_input && nimage >= 3) {
        const auto first = column(1);
        for (std::int32_t k = 2; k <= N; ++k) {
            const auto ck = column(k);
            for (std::int32_t at = 1; at <= glob.nat; ++at)
                if (glob.spec(at) == -1)
                    std::copy_n(first.begin() + 3 * (at - 1), 3, ck.begin() + 3 * (at - 1));
        }
    }
    // The columns may have just changed, so the inner images are converted once more from the
    // corrected geometries. Image N keeps its column and is not converted.
    for (std::int32_t k = 2; k <= N - 1; ++k)
        if (!to_cartesian(k))
            vnt_fail("NEB internal image initialisation failed in final test.");
}

// Fits one spline per variable through the path images and takes its slope at each image as the
// tangent, scaled to unit length. The extra image is left out.
void string_get_tau() {
    using namespace vnt_bspline;
    const std::int32_t n = neb.nimage - 1;
    std::vector<double> s(count(n)), y(count(n));
    // The images are spaced evenly in the parameter, whatever their real distances. With 10
    // images, image 1 is at 0, image 2 at 0.125 and image 9 at 1.
    for (std::int32_t k = 1; k <= n; ++k)
        s[count(k - 1)] = static_cast<double>(k - 1) / (neb.nimage - 2);
    spline_init(n, neb.varperimage);
    const auto q = glob.icoords.flat();
    const auto t = neb.tangent.flat();
    for (std::int32_t j = 1; j <= neb.varperimage; ++j) {
        // cstart and j are both 1-based, hence the - 2. With 6 variables per image, image 2 has
        // cstart 7, and its first variable is at index 6.
        for (std::int32_t k = 1; k <= n; ++k)
            y[count(k - 1)] = q[count(neb.cstart(k) + j - 2)];
        spline_create(j, s, y);
        for (std::int32_t k = 1; k <= n; ++k) {
            double value = 0.0, slope = 0.0, second = 0.0;
            spline_get(j, s[count(k - 1)], value, slope, second);
            t[count(neb.cstart(k) + j - 2)] = slope;
        }
    }
    spline_destroy();
    for (std::int32_t k = 1; k <= n; ++k) {
        const auto tk = of(neb.tangent, k);
        const double l = norm(tk);
        if (!(l > 0.0))
            vnt_fail(kestro::ffmt::list_directed({"String tangent of zero length at image", k}));
        for (double& v : tk)
            v /= l;
    }
}

// Fits a string through the positions after the step, then replaces the steps so that the unfrozen
// images land evenly spaced along it. Images marked in reset do not shape the string, but they
// still get a new step onto it.
void string_reparametrise(std::span<const std::uint8_t> reset) {
    using namespace vnt_bspline;
    const std::int32_t n = neb.nimage - 1;
    if (printl > 3)
        say("Reparametrising string");
    std::vector<std::int32_t> fitted;
    for (std::int32_t k = 1; k <= n; ++k) {
        if (reset[count(k - 1)])
            units::write(screen, "(a,i4,a)", {"Image", k, " is reset to string"});
        else
            fitted.push_back(k);
    }
    const auto c = static_cast<std::int32_t>(fitted.size());
    units::write_line(
        screen, kestro::ffmt::list_directed({"Number of images considered for the string:", c}));
    if (c < 2)
        vnt_fail("string_reparametrise: fewer than two images to fit the string through");

    const auto q = glob.icoords.flat();
    const auto st = glob.step.flat();
    const std::int32_t nv = neb.varperimage;
    spline_init(c, nv);
    std::vector<double> s(count(c)), y(count(c));
    // An image keeps the parameter of its own number even when neighbours are left out. With 10
    // images and image 3 reset, the fit has nodes at 0, 0.125, 0.375 and so on.
    for (std::size_t f = 0; f < fitted.size(); ++f)
        s[f] = static_cast<double>(fitted[f] - 1) / (neb.nimage - 2);
    for (std::int32_t j = 1; j <= nv; ++j) {
        for (std::size_t f = 0; f < fitted.size(); ++f) {
            const std::size_t at = count(neb.cstart(fitted[f]) + j - 2);
            y[f] = q[at] + st[at];
        }
        spline_create(j, s, y);
    }
    auto point = [&](double t, std::vector<double>& v) {
        for (std::int32_t j = 1; j <= nv; ++j) {
            double d1 = 0.0, d2 = 0.0;
            spline_get(j, t, v[count(j - 1)], d1, d2);
        }
    };

    constexpr int grid = 300;
    // arc[m] is the string's length from its start to parameter m / 299, summed over short
    // straight pieces without weights. It never decreases, which the search further down relies
    // on.
    std::vector<double> arc(grid, 0.0), here(count(nv)), before(count(nv));
    for (int m = 0; m + 1 < grid; ++m) {
        const double t = static_cast<double>(m + 1) / (grid - 1);
        point(t, here);
        point(t - 1.0 / (grid - 1), before);
        double s2 = 0.0;
        for (std::size_t j = 0; j < here.size(); ++j)
            s2 += (here[j] - before[j]) * (here[j] - before[j]);
        arc[count(m + 1)] = arc[count(m)] + std::sqrt(s2);
    }
    if (printl > 3)
        sayf("(a,f10.5)", {"Length of the string ", arc[grid - 1]});

    std::vector<double> position(count(n));
    for (std::int32_t k = 1; k <= n; ++k) {
        // Position of image k on the grid. With 10 images, image 2 gives 0.125 * 299 = 37.375, so
        // its length is 0.375 of the way from arc[37] to arc[38]. The last image falls on the
        // final grid point, which has no successor to interpolate with.
        const double h = static_cast<double>(k - 1) / (neb.nimage - 2) * (grid - 1);
        const auto i = static_cast<int>(h);
        position[count(k - 1)] =
            i >= grid - 1 ? arc[grid - 1]
                          : arc[count(i)] + (h - i) * (arc[count(i + 1)] - arc[count(i)]);
    }
    if (printl > 5) {
        std::vector<kestro::ffmt::Arg> args{
            std::string_view("Positions of images along the string: ")};
        for (double p : position)
            args.emplace_back(p);
        units::write(out, "(a/(6f10.5))", std::span<const kestro::ffmt::Arg>(args));
    }

    std::int32_t anchor = 1;
    for (std::int32_t k = 1; k <= n; ++k) {
        // A frozen image keeps its step and becomes the lower anchor for the images after it.
        if (frozen(k)) {
            anchor = k;
            continue;
        }
        std::int32_t b = k + 1;
        while (b <= n && !frozen(b))
            ++b;
        // Without a frozen image ahead, the last path image closes the segment and gets f = 1
        // itself. With anchor 1 and b = 9, image 3 gets f = 0.25, a quarter of the length between
        // them.
        b = std::min(b, n);
        const double f = b == anchor ? 0.0 : static_cast<double>(k - anchor) / (b - anchor);
        const double wanted = (1.0 - f) * position[count(anchor - 1)] + f * position[count(b - 1)];
        // Turns the wanted length back into a parameter. m is the first grid point at or beyond
        // it. If m is 38 and the length lies halfway between arc[37] and arc[38], t is 37.5 / 299.
        // A piece of zero length uses its lower end, which avoids dividing by zero.
        int m = 0;
        while (m < grid - 1 && arc[count(m)] < wanted)
            ++m;
        double t = 0.0;
        if (m > 0) {
            const double span = arc[count(m)] - arc[count(m - 1)];
            t = (m - 1 + (span > 0.0 ? (wanted - arc[count(m - 1)]) / span : 0.0)) / (grid - 1);
        }
        point(t, here);
        const auto sk = of(glob.step, k);
        const auto qk = of(glob.icoords, k);
        // The old step is replaced, not added to: the variables plus this step give the point on
        // the string. The fit is complete by now, so overwriting steps cannot disturb later
        // images.
        for (std::size_t j = 0; j < sk.size(); ++j)
            sk[j] = here[j] - qk[j];
    }
    for (std::int32_t k = 1; k <= n; ++k)
        units::write(screen, "(a,i3,a,f10.5)", {"Img ", k, " Step lenth:", norm(of(glob.step, k))});
    spline_destroy();
}

// Angle in radians, from 0 to pi, between segment a to b and segment c to d, taken at the
// positions after the step and in weighted variables. Segments (1, 0) and (1, 1) give pi / 4.
void angle(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, double& result) {
    const auto w = weights();
    auto moved = [&](std::int32_t i, std::size_t k) {
        return (of(glob.icoords, i)[k] + of(glob.step, i)[k]) * w[k];
    };
    double pq = 0.0, pp = 0.0, qq = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        const double p = moved(b, k) - moved(a, k);
        const double q = moved(d, k) - moved(c, k);
        pq += p * q;
        pp += p * p;
        qq += q * q;
    }
    // A segment of zero length has no direction: no bend.
    if (!(pp > 0.0 && qq > 0.0)) {
        result = 0.0;
        return;
    }
    // Rounding can push the cosine slightly past 1 or -1, where acos returns NaN, so both ends are
    // handled separately.
    const double r = pq / std::sqrt(pp * qq);
    result = r >= 1.0 ? 0.0 : r <= -1.0 ? vnt_global::pi : std::acos(r);
}

} // namespace zarku
