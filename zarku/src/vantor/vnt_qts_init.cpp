// Set-up and release of the instanton record: its path vectors, the image Hessians and their
// update stores, the rotation's L-BFGS instance, beta hbar; with glob.iopt 12 the stored path
// of "qts_coords.txt". The integer queries of the Hessian supply.
#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_formstep.h"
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
constexpr const char* rotation_tag = "dimer rotation";

void say(std::string_view text) {
    units::write_line(out, text);
}

void citation() {
    const char* percent = "%%%%%%%%%%%";
    say(percent);
    say("Please include these references which describe the optimisation");
    say("algorithms and the integration grid in published work using the instanton rate algorithms:");
    say("  J. Chem. Theory Comput. 7, 690 (2011)");
    say("  J. Chem. Phys. 134, 184107 (2011)");
    say("along with the original references to instanton theory.");
    say(percent);
}

// This is 1/(kT) in atomic units, so halving the temperature doubles it. The temperature must be
// positive, and callers check it first.
double beta_hbar_of(double temperature) {
    return 1.0 / (temperature * vnt_constants::constant("KBOLTZ_AU"));
}

// The path, its energies and time steps from "qts_coords.txt" (glob.iopt 12).
void read_stored_path() {
    const std::int32_t N = neb.nimage;
    const std::int32_t n = neb.varperimage;
    // Goes in as the image count the arrays are sized for and comes back as the count the file
    // holds, which is why it is compared with N only after the read.
    std::int32_t count_read = N;
    read_qts_coords(glob.nat, count_read, n, glob.temperature, qts.S_0, qts.S_pot, qts.S_ins,
                    neb.ene.flat(), neb.xcoords_img.flat(), qts.dtau.flat(), qts.etunnel,
                    qts.path_length.flat());
    if (count_read != N)
        vnt_fail("Number of images in the file qts_coords.txt is inconsistent");
    // Written as a negated comparison so that a NaN from the file is refused too, before beta hbar
    // is formed from it.
    if (!(glob.temperature > 0.0))
        vnt_fail("qts_coords.txt: the temperature must be positive");
    vnt_neb::beta_hbar = beta_hbar_of(glob.temperature);
    // A negative first step marks a file without time steps. All N + 1 steps then become beta hbar
    // / 2N: with N = 10 and beta hbar 1000 each is 50. The closed path takes the two end steps
    // once and the nine inner ones twice, 20 steps in all, which gives 1000 again.
    if (qts.dtau(1) < 0.0) {
        if (printl >= 2)
            say("Warning, dtau not read from file, setting as constant");
        for (std::int32_t j = 1; j <= N + 1; ++j)
            qts.dtau(j) = vnt_neb::beta_hbar / (2.0 * N);
    }
    // The images' variables must be in place before the loop below, which measures distances in
    // glob.icoords and not in Cartesians.
    for (std::int32_t i = 1; i <= N; ++i)
        vnt_direct_xtoi(glob.nvar, n, neb.coreperimage, column(i), glob.xgradient.flat(),
                        of(glob.icoords, i), of(glob.igradient, i));
    // The S_0 read from the file is replaced by one consistent with these images and steps. Step i
    // joins images i - 1 and i, and the factor 2 counts the way there and back: a squared distance
    // of 0.5 over a step of 50 adds 0.02. The end steps 1 and N + 1 join no two images and do not
    // enter.
    qts.S_0 = 0.0;
    for (std::int32_t i = 2; i <= N; ++i) {
        const auto a = of(glob.icoords, i), b = of(glob.icoords, i - 1);
        double d2 = 0.0;
        for (std::size_t k = 0; k < a.size(); ++k)
            d2 += (a[k] - b[k]) * (a[k] - b[k]);
        qts.S_0 += 2.0 * d2 / qts.dtau(i);
    }
}

} // namespace

// Order matters here: the path vectors are allocated before the stored path is read into them, and
// that read sets the temperature from which beta hbar is formed further down. With glob.iopt 12
// the temperature test is therefore left to read_stored_path.
void vnt_qts_init() {
    using namespace vnt_allocate;
    if (glob.iopt == 13)
        return;
    const std::int32_t N = neb.nimage;
    const std::int32_t n = neb.varperimage;
    // The end tangents, the axis and the action gradient join neighbouring images.
    if (N < 2)
        vnt_fail("An instanton path needs at least 2 images");
    if (!(glob.temperature > 0.0) && glob.iopt != 12)
        vnt_fail("An instanton path needs a positive temperature");

    allocate_r1(qts.tau_trial, glob.nivar);
    allocate_r1(qts.tau, glob.nivar);
    allocate_r1(qts.theta, glob.nivar);
    allocate_r1(qts.coords_mid, n * N);
    allocate_r1(qts.grad_mid, n * N);
    allocate_r1(qts.path_grad, n * N);
    allocate_r1(qts.dtau, N + 1);
    allocate_r1(qts.path_length, N + 1);

    // Image Hessians are kept from glob.iopt 10 upwards except for 30; 13 has already returned.
    // The flag also decides what vnt_qts_destroy releases, so it must not change in between.
    qts.image_hessians = glob.iopt >= 10 && glob.iopt != 30 ? 1 : 0;
    if (qts.image_hessians == 1)
        glob.max_updates = 2147483647;

    // The rotation's instance lives under its own tag and is selected only while it is set up. Its
    // memory is capped at the number of variables.
    vnt_lbfgs_select(rotation_tag, true);
    vnt_lbfgs_init(glob.nivar, std::min(glob.max_rotations, glob.nivar));
    vnt_lbfgs_deselect();
    qts.status = 1;

    if (printl >= 2)
        citation();

    if (qts.image_hessians == 1) {
        if (glob.iopt == 12)
            read_stored_path();
        allocate_r3(qts.hess, n, n, N);
        allocate_r2(qts.hess_work, n, n);
    }

    vnt_neb::beta_hbar = beta_hbar_of(glob.temperature);
    qts.image_status = 1;
    vnt_hessian::fd_hess_running = false;
    {
        // Evaluation starts from image 1; the shorter of the two arrays sets how much is copied.
        const auto c = column(1);
        const auto x = glob.xcoords.flat();
        std::copy_n(c.begin(), std::min(c.size(), x.size()), x.begin());
    }

    qts.hessian_first = 1;
    if (glob.iopt == 12) {
        qts.hessian_mode = 0;
        qts.hessian_update = 0;
    } else {
        qts.hessian_mode = 33;
        // The three update stores exist exactly when hessian_update is 1. Code that touches them,
        // the release included, has to go by that flag.
        if (qts.image_hessians == 1) {
            qts.hessian_update = 1;
            allocate_r1(qts.grad_store, n * N);
            allocate_r2(qts.old_grad, n, N);
            allocate_r2(qts.old_coords, n, N);
        } else {
            qts.hessian_update = 0;
        }
    }
    qts.hessian_pending = 1;
    vnt_qts::taskfarm_mode = 1;
    // Only the last decimal digit of glob.qts_flags counts: 21 switches the splitting on, 12 does
    // not.
    qts.tsplit = glob.qts_flags % 10 == 1 ? 1 : 0;

    if (glob.ntasks > 1) {
        // Sharing out whole images needs at least one image per task: 8 images on 4 tasks give
        // mode 2, while 3 images on 4 tasks stay in mode 1.
        if (glob.iopt == 12 && N >= glob.ntasks) {
            vnt_qts::taskfarm_mode = 2;
            if (printl >= 2)
                say("Parallelisation of FD-Hessians over images");
        } else if (printl >= 2) {
            say("Parallelisation of FD-Hessians within one image");
        }
    }
}

// Undoes vnt_qts_init by the same flags, image_hessians and hessian_update, and returns early for
// the same glob.iopt.
void vnt_qts_destroy() {
    using namespace vnt_allocate;
    if (glob.iopt == 13)
        return;
    for (auto* a : {&qts.tau_trial, &qts.tau, &qts.theta, &qts.coords_mid, &qts.grad_mid,
                    &qts.path_grad, &qts.dtau, &qts.path_length})
        deallocate_r1(*a);
    bool exists = false;
    vnt_lbfgs_exists(rotation_tag, exists);
    if (exists) {
        vnt_lbfgs_select(rotation_tag, false);
        vnt_lbfgs_destroy();
        vnt_lbfgs_deselect();
    }
    if (qts.image_hessians == 1) {
        deallocate_r3(qts.hess);
        deallocate_r2(qts.hess_work);
    }
    if (qts.hessian_update == 1) {
        deallocate_r1(qts.grad_store);
        deallocate_r2(qts.old_grad);
        deallocate_r2(qts.old_coords);
    }
}

// Trailing blanks of the label are ignored; an unknown label ends the run instead of leaving value
// unset.
void vnt_qts_get_int(std::string_view label, std::int32_t& value) {
    const std::string_view l = vnt_util::trim_trailing(label);
    if (l == "TASKFARM_MODE")
        value = vnt_qts::taskfarm_mode;
    else if (l == "IMAGE_STATUS")
        value = qts.image_status;
    else
        vnt_fail("Wrong label in vnt_qts_get_int");
}

} // namespace zarku
