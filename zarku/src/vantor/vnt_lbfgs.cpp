/*
 * Builds optimisation steps from a limited history of coordinate and gradient changes, and keeps
 * several such histories in one linked list under padded tags. Selecting a new tag just records
 * it; the next init makes the instance and moves the current pointer to it. Step, restart, destroy
 * and the preconditioner call work on whichever instance is current, so callers select first and
 * deselect to return to "main". The first step after init or restart is steepest descent; later
 * ones form a pair and run the two-loop recursion. The checkpoint functions save the list and
 * refill instances that already exist in memory.
 */
#include "zarku/src/vantor/vnt_lbfgs.h"

#include <cmath>
#include <vector>

#include "lib/ffmt.h"
#include "lib/lapack.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::lbfgs_module {

// True from the first init until lbfgs_reset. While it is false lbfgs is null, so it is tested
// before the current instance is touched.
bool tinit = false;
Lbfgs_type* lbfgs_first = nullptr;
Lbfgs_type* lbfgs = nullptr;
// Tag that the next init gives to a new instance; "main" makes init work on the first node instead
// of appending one.
std::string newtag = "none";

namespace {
std::unique_ptr<Lbfgs_type> owner; // holds lbfgs_first and, through next, the rest
} // namespace

} // namespace zarku::lbfgs_module

namespace zarku {

namespace {

using namespace lbfgs_module;
namespace units = kestro::units;
namespace ck = vnt_checkpoint;

// Tags are stored tag_length characters wide, cut or filled with blanks: "main" becomes 4 letters
// and 36 blanks.
std::string padded_tag(std::string_view tag) {
    std::string t(tag.substr(0, std::min(tag.size(), tag_length)));
    t.resize(tag_length, ' ');
    return t;
}

std::string trimmed(std::string_view tag) {
    return std::string(vnt_util::trim_trailing(tag));
}

void say(std::initializer_list<kestro::ffmt::Arg> items) {
    units::write_line(units::run_log, kestro::ffmt::list_directed(items));
}

void report(std::string_view line) {
    units::write_line(vnt_global::stdout_unit, line);
}

// BLAS takes its counts by address. Rows of the (nmem, nvar) stores are passed with stride nmem,
// because neighbours in a row lie one column apart.
double dot(std::int32_t n, const double* x, std::int32_t incx, const double* y, std::int32_t incy) {
    return ddot_(&n, x, &incx, y, &incy);
}

// Leaves sizes, tag and links in place, so a node can stay in the list after its arrays are gone.
void free_arrays(Lbfgs_type& l) {
    vnt_allocate::deallocate_r1(l.old_gradient);
    vnt_allocate::deallocate_r1(l.old_coords);
    vnt_allocate::deallocate_r1(l.rho);
    vnt_allocate::deallocate_r1(l.alpha_coeff);
    vnt_allocate::deallocate_r2(l.step_store);
    vnt_allocate::deallocate_r2(l.grad_diff_store);
    vnt_allocate::deallocate_r2(l.precon);
}

// tinit is tested first because lbfgs is null before the first init. The second test stops work on
// a destroyed instance and on the placeholder "main" made by select.
void require_current(std::string_view no_list) {
    if (!tinit)
        vnt_fail(no_list);
    if (!lbfgs->initialised) {
        say({"Instance of L-BFGS:", trimmed(lbfgs->tag)});
        vnt_fail("This instance of LBFGS not initialised!");
    }
}

} // namespace

// Deleting the head node deletes the others through their next links. The raw pointers would
// dangle after that, so they are cleared together with the flag, and the next init starts a new
// list.
void lbfgs_module::lbfgs_reset() {
    for (Lbfgs_type* l = owner.get(); l; l = l->next.get())
        free_arrays(*l);
    owner.reset();
    tinit = false;
    lbfgs_first = nullptr;
    lbfgs = nullptr;
    newtag = "none";
}

// Takes one of three ways: the first call starts the list with "main"; a call after a select of a
// new tag appends an instance of that tag; otherwise the placeholder "main" gets its real size.
// The instance set up here ends as the current one.
void vnt_lbfgs_init(std::int32_t nvar, std::int32_t nmem) {
    if (!tinit) {
        tinit = true;
        newtag = padded_tag("main");
        if (lbfgs)
            vnt_fail("This instance of LBFGS has already been initialised");
        owner = std::make_unique<Lbfgs_type>();
        lbfgs_first = lbfgs = owner.get();
    } else if (trimmed(newtag) != "main") {
        // The loop refuses a tag that is already in the list, even that of a destroyed instance,
        // and leaves last on the tail node, to which the new one is attached.
        Lbfgs_type* last = lbfgs_first;
        for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get()) {
            if (l->tag == padded_tag(newtag)) {
                say({"Instance with name ", trimmed(newtag), " already initialised"});
                vnt_fail("Instance with name already initialised");
            }
            last = l;
        }
        last->next = std::make_unique<Lbfgs_type>();
        lbfgs = last->next.get();
    } else {
        // Select makes its placeholder with nvar 1, so that size marks a "main" that may still be
        // given other dimensions. It must also be the current instance, hence the deselect after
        // work on another one.
        if (!lbfgs || trimmed(lbfgs->tag) != "main" || lbfgs->nvar != 1)
            vnt_fail("L-BFGS main instance is allready initialised");
        free_arrays(*lbfgs);
    }
    Lbfgs_type& l = *lbfgs;
    l.initialised = true;
    l.tag = padded_tag(newtag);
    l.nvar = nvar;
    l.nmem = nmem;
    if (nvar < 1)
        vnt_fail("nvar in L-BFGS has to be > 0");
    if (nmem < 1)
        vnt_fail("Nmem in L-BFGS has to be > 0");
    // precon is not allocated here; as long as it stays so, the step scales with gamma instead of
    // a matrix.
    vnt_allocate::allocate_r1(l.old_gradient, nvar);
    vnt_allocate::allocate_r1(l.old_coords, nvar);
    vnt_allocate::allocate_r1(l.rho, nmem);
    vnt_allocate::allocate_r1(l.alpha_coeff, nmem);
    vnt_allocate::allocate_r2(l.step_store, nmem, nvar);
    vnt_allocate::allocate_r2(l.grad_diff_store, nmem, nvar);
    // iter 0 marks an empty history, so the contents of the stores are not read before a pair is
    // written.
    l.iter = 0;
    l.point = 1;
}

// Makes an existing instance current or prepares a new one. With new_instance the tag must not be
// in the list yet; the instance itself appears with the next vnt_lbfgs_init, and until then lbfgs
// points at the last existing node.
void vnt_lbfgs_select(std::string_view tag, bool new_instance) {
    // The list has to start with "main", so a named instance asked for first gets a 1 x 1
    // placeholder ahead of it. With initialised cleared, it does not pass for a usable history; a
    // later init of "main" reuses the node.
    if (!tinit) {
        vnt_lbfgs_init(1, 1);
        lbfgs->initialised = false;
    }
    const std::string want = trimmed(tag);
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get()) {
        if (trimmed(l->tag) != want)
            continue;
        if (new_instance) {
            say({"Error, instance ", want, " already exists and selected with flag 'new'"});
            vnt_fail("Error selecting new hdlcopt instance");
        }
        lbfgs = l;
        return;
    }
    if (new_instance) {
        newtag = padded_tag(tag);
        while (lbfgs->next)
            lbfgs = lbfgs->next.get();
        return;
    }
    say({"Error, instance ", want, " does not exist"});
    say({"Existing inctances:"});
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get())
        say({"--", trimmed(l->tag), "--"});
    vnt_fail("Error selecting new hdlcopt instance");
}

// Resetting newtag matters as much as the pointer: select without the flag leaves it alone, and a
// stale tag would make the next init try to append that instance again.
void vnt_lbfgs_deselect() {
    if (!tinit)
        return;
    vnt_lbfgs_select("main", false);
    newtag = padded_tag("main");
}

// A destroyed instance or the placeholder "main" gives false, although select would still find its
// node.
void vnt_lbfgs_exists(std::string_view tag, bool& exists) {
    exists = false;
    if (!tinit)
        return;
    const std::string want = trimmed(tag);
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get())
        if (trimmed(l->tag) == want && l->initialised)
            exists = true;
}

// Computes step = -H g, with H the inverse Hessian approximated from pairs s (coordinate change)
// and y (gradient change). Slots 1..nmem form a ring. x and g are read again after step is
// written, so step must not overlap them.
void vnt_lbfgs_step(std::span<const double> x, std::span<const double> g, std::span<double> step) {
    require_current("LBFGS not initialised!");
    Lbfgs_type& l = *lbfgs;
    const std::int32_t n = l.nvar;
    const std::int32_t m = l.nmem;
    // The recursion works in the storage of old_gradient. This holds together because the gradient
    // difference is taken before q is written, and g is stored back at the end.
    double* const q = l.old_gradient.flat().data();
    // A slot is a row of a column-major store: with nmem 5, slot 2 has its values at offsets 1, 6,
    // 11 and so on.
    auto s_row = [&](std::int32_t slot) { return &l.step_store(slot, 1); };
    auto y_row = [&](std::int32_t slot) { return &l.grad_diff_store(slot, 1); };

    // A steepest-descent step of length 0.02; a zero gradient gives a zero step.
    auto first_step = [&] {
        const double gnorm = std::sqrt(dot(n, g.data(), 1, g.data(), 1));
        // For g = (3, 4) the norm is 5 and the step is (-0.012, -0.016).
        for (std::int32_t i = 0; i < n; ++i)
            step[i] = gnorm > 0.0 ? -0.02 * g[i] / gnorm : 0.0;
    };

    // There is no earlier point to subtract yet, so no pair is formed. Setting iter to 1 tells the
    // next call that old_coords and old_gradient are filled.
    if (l.iter == 0) {
        l.point = 1;
        l.iter = 1;
        first_step();
    } else {
        const std::int32_t p = l.point;
        // The pair goes into slot p before it is known whether it will be kept. point does not
        // move on a rejection, so the next pair overwrites it.
        for (std::int32_t i = 0; i < n; ++i) {
            l.step_store(p, i + 1) = x[i] - l.old_coords(i + 1);
            l.grad_diff_store(p, i + 1) = g[i] - l.old_gradient(i + 1);
        }
        const double ys = dot(n, y_row(p), m, s_row(p), m);
        const double yy = dot(n, y_row(p), m, y_row(p), m);
        const double ss = dot(n, s_row(p), m, s_row(p), m);
        // A pair without positive curvature would make the inverse Hessian indefinite (or
        // divide by zero): it is not kept, and the stored pairs stay as they are.
        const bool keep = ys > 1e-12 * std::sqrt(yy) * std::sqrt(ss);
        std::int32_t k = 0;
        std::int32_t newest = p;
        double gamma = 0.0;
        if (keep) {
            // iter is one more than the number of pairs accepted before, so it counts the new one
            // too, capped at nmem. With nmem 3 and no rejections, the fourth call has iter 3 and p
            // 3: it uses 3 pairs and point wraps to 1.
            k = std::min(l.iter, m);
            l.point = p + 1 > m ? 1 : p + 1;
            ++l.iter;
            l.rho(p) = 1.0 / ys;
            // Scale of the initial inverse Hessian, from the newest pair. yy cannot be zero here,
            // since keep requires ys above zero.
            gamma = ys / yy;
        } else {
            if (vnt_global::printl >= 4)
                report(" L-BFGS pair with y.s too small not stored");
            // With a full history the slot after the newest pair holds the last direction,
            // not the oldest pair: that pair is gone.
            k = std::min(l.iter - 1, m - 1);
            // One slot back in the ring, to the last accepted pair. As rho is 1 / ys, the gamma
            // below is again ys / yy, now of that pair. With no accepted pair left, k is 0 and the
            // step falls back to steepest descent.
            newest = p == 1 ? m : p - 1;
            if (k > 0) {
                const double yyn = dot(n, y_row(newest), m, y_row(newest), m);
                gamma = 1.0 / (l.rho(newest) * yyn);
            }
        }
        if (k == 0) {
            first_step();
        } else {
            for (std::int32_t i = 0; i < n; ++i)
                q[i] = -g[i];
            std::int32_t i = newest;
            // First loop, newest pair to oldest; alpha is kept per slot for the second loop. i is
            // not moved after the last pair, so it stays on the oldest, where the second loop
            // begins. With nmem 3, k 3 and newest 1 the order is 1, 3, 2.
            for (std::int32_t c = 0; c < k; ++c) {
                l.alpha_coeff(i) = l.rho(i) * dot(n, s_row(i), m, q, 1);
                const double a = l.alpha_coeff(i);
                const double* y = y_row(i);
                for (std::int32_t j = 0; j < n; ++j)
                    q[j] -= a * y[static_cast<std::size_t>(j) * m];
                if (c + 1 < k)
                    i = i == 1 ? m : i - 1;
            }
            // A given matrix replaces the gamma scaling as the initial inverse Hessian. Columns
            // are multiplied with q, which equals the row product when the matrix is symmetric.
            // The result needs its own vector because q is read until the last product.
            if (l.precon.allocated()) {
                std::vector<double> pq(static_cast<std::size_t>(n));
                for (std::int32_t c = 1; c <= n; ++c)
                    pq[c - 1] = dot(n, &l.precon(1, c), 1, q, 1);
                std::copy(pq.begin(), pq.end(), q);
            } else {
                for (std::int32_t j = 0; j < n; ++j)
                    q[j] *= gamma;
            }
            // Second loop, oldest pair to newest: 2, 3, 1 in the example above.
            for (std::int32_t c = 0; c < k; ++c) {
                const double beta = l.rho(i) * dot(n, y_row(i), m, q, 1);
                const double a = l.alpha_coeff(i) - beta;
                const double* s = s_row(i);
                for (std::int32_t j = 0; j < n; ++j)
                    q[j] += a * s[static_cast<std::size_t>(j) * m];
                i = i == m ? 1 : i + 1;
            }
            // This has to wait until both loops are done: with a full history, slot point holds
            // the oldest pair, which they still read after a kept pair.
            for (std::int32_t j = 0; j < n; ++j)
                l.step_store(l.point, j + 1) = q[j];
            // q stands for -H g, so a positive product with g shows that H is not positive
            // definite along g, as a preconditioner can cause. The sign is then turned to make the
            // step go downhill.
            const bool uphill = dot(n, q, 1, g.data(), 1) > 0.0;
            if (uphill && vnt_global::printl >= 4)
                report("Inverting BFGS direction");
            for (std::int32_t j = 0; j < n; ++j)
                step[j] = uphill ? -q[j] : q[j];
        }
    }
    // Runs after a first step and after a rejected pair too, so the next pair spans two successive
    // calls.
    for (std::int32_t i = 0; i < n; ++i) {
        l.old_gradient(i + 1) = g[i];
        l.old_coords(i + 1) = x[i];
    }
}

void vnt_lbfgs_restart() {
    require_current("LBFGS not initialised!");
    if (vnt_global::printl >= 4) {
        if (trimmed(lbfgs->tag) == "main")
            report("Restarting L-BFGS optimiser");
        else
            report("Restarting L-BFGS optimiser, instance: " + trimmed(lbfgs->tag));
    }
    // Clearing iter is enough: the next step sets point to 1, and the number of pairs used follows
    // iter, so older pairs are not read. A given preconditioner stays in force.
    lbfgs->iter = 0;
}

// Leaves the node and its tag in the list. The first instance still initialised becomes current,
// which need not be "main"; when none is left the whole list goes, a placeholder included.
void vnt_lbfgs_destroy() {
    if (!tinit)
        return;
    free_arrays(*lbfgs);
    lbfgs->initialised = false;
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get()) {
        if (l->initialised) {
            lbfgs = l;
            return;
        }
    }
    lbfgs_reset();
}

void vnt_lbfgs_unlink(std::string_view tag) {
    if (!tinit)
        return;
    const std::string want = trimmed(tag);
    for (Lbfgs_type* l = lbfgs_first; l && l->next;) {
        // Looks one node ahead, because taking a node out means changing the next link of its
        // predecessor.
        Lbfgs_type* gone = l->next.get();
        if (gone->initialised || trimmed(gone->tag) != want) {
            l = gone;
            continue;
        }
        if (lbfgs == gone)
            lbfgs = lbfgs_first;
        free_arrays(*gone);
        // The tail is moved out of gone before gone is deleted, so the nodes behind it survive. l
        // stays where it is, and its new successor is tested next.
        l->next = std::move(gone->next);
    }
}

// Copies nvar x nvar values, so matrix must hold at least that many. It acts as an inverse
// Hessian, not a Hessian, and belongs to the current instance until its arrays are freed.
void vnt_lbfgs_precon(std::span<const double> matrix) {
    require_current("LBFGS not initialised in lbfgs_precon!");
    Lbfgs_type& l = *lbfgs;
    if (!l.precon.allocated())
        vnt_allocate::allocate_r2(l.precon, l.nvar, l.nvar);
    std::copy_n(matrix.begin(), l.precon.size(), l.precon.flat().begin());
}

double ddot_internal(std::int32_t n, std::span<const double> x, std::int32_t incx,
                     std::span<const double> y, std::int32_t incy) {
    double sum = 0.0;
    // A negative stride starts at the far end, as in BLAS: n 3 and incx -2 visit 4, 2, 0. The
    // product is formed in 64 bits, so a large n does not overflow it.
    std::int64_t ix = incx < 0 ? static_cast<std::int64_t>(1 - n) * incx : 0;
    std::int64_t iy = incy < 0 ? static_cast<std::int64_t>(1 - n) * incy : 0;
    for (std::int32_t i = 0; i < n; ++i, ix += incx, iy += incy)
        sum += x[static_cast<std::size_t>(ix)] * y[static_cast<std::size_t>(iy)];
    return sum;
}

// The reader takes the values back in this same sequence, so a change of order here needs the same
// change there. The preconditioner is not part of the file.
void vnt_checkpoint_lbfgs_write() {
    if (!tinit)
        vnt_fail("LBFGS not initialised! (in checkpoint write)");
    const int u = ck::checkpoint_unit;
    if (!ck::open_write(u, "vnt_lbfgs.chk"))
        vnt_fail("Error opening vnt_lbfgs.chk for writing");
    ck::write_separator(u, "current");
    ck::Record_out().put_text(lbfgs->tag, tag_length).write(u);
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get()) {
        ck::write_separator(u, "NM");
        ck::Record_out().put(l->nvar).put(l->nmem).write(u);
        // A destroyed instance keeps its place in the list but has nothing else to save.
        if (!l->old_gradient.allocated())
            continue;
        ck::write_separator(u, "Arrays");
        ck::Record_out()
            .put(l->old_gradient.flat())
            .put(l->old_coords.flat())
            .put(l->rho.flat())
            .put(l->alpha_coeff.flat())
            .put(l->step_store.flat())
            .put(l->grad_diff_store.flat())
            .write(u);
        ck::write_separator(u, "Position");
        ck::Record_out().put(l->point).put(l->iter).write(u);
    }
    ck::write_separator(u, "END");
    ck::close(u);
}

// Refills the instances now in memory and creates none, so they must have been set up with the
// same sizes and in the same list order as when the file was written. tok turns true at the very
// end.
void vnt_checkpoint_lbfgs_read(bool& tok) {
    tok = false;
    if (!tinit)
        vnt_fail("LBFGS not initialised! (in checkpoint read)");
    const int u = ck::checkpoint_unit;
    if (!ck::open_read_or_warn(u, "vnt_lbfgs.chk"))
        return;
    std::vector<std::byte> rec;
    auto next = [&]() {
        return ck::next_record_or_warn(u, rec, "Error reading LBFGS checkpoint file",
                                       "Error (EOF) reading file");
    };
    auto broken = [&]() {
        ck::close(u);
        ck::warn("Error reading LBFGS checkpoint file");
    };
    bool ok = false;
    ck::read_separator(u, "current", ok);
    if (!ok || !next())
        return;
    std::string current;
    if (!ck::Record_in(rec).take_text(current, tag_length))
        return broken();
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get()) {
        ck::read_separator(u, "NM", ok);
        if (!ok || !next())
            return;
        std::int32_t nvar = 0, nmem = 0;
        ck::Record_in sizes(rec);
        if (!sizes.take(nvar) || !sizes.take(nmem))
            return broken();
        if (nvar != l->nvar) {
            ck::close(u);
            ck::warn("Different L-BFGS system size");
            return;
        }
        if (nmem != l->nmem) {
            ck::close(u);
            ck::warn("Different L-BFGS memory size");
            return;
        }
        ck::read_separator(u, "Arrays", ok);
        if (!ok || !next())
            return;
        if (!l->old_gradient.allocated())
            return broken();
        ck::Record_in arrays(rec);
        // The byte count is compared before the first array is overwritten: nvar 3 and nmem 2 need
        // 8 (6 + 4 + 12) = 176 bytes.
        if (arrays.left() != 8u * (2u * nvar + 2u * nmem + 2u * std::size_t(nmem) * nvar) ||
            !arrays.take(l->old_gradient.flat()) || !arrays.take(l->old_coords.flat()) ||
            !arrays.take(l->rho.flat()) || !arrays.take(l->alpha_coeff.flat()) ||
            !arrays.take(l->step_store.flat()) || !arrays.take(l->grad_diff_store.flat()))
            return broken();
        ck::read_separator(u, "Position", ok);
        if (!ok || !next())
            return;
        ck::Record_in position(rec);
        std::int32_t point = 0, iter = 0;
        if (!position.take(point) || !position.take(iter))
            return broken();
        // The slot indexes the stores: a value outside 1..nmem is damage, not a position.
        if (point < 1 || point > nmem || iter < 0)
            return broken();
        l->point = point;
        l->iter = iter;
    }
    ck::read_separator(u, "END", ok);
    if (!ok)
        return;
    // Select ends in vnt_fail for an unknown tag, so the saved tag is looked up first and a
    // mismatch stays a warning.
    bool known = false;
    for (Lbfgs_type* l = lbfgs_first; l; l = l->next.get())
        known = known || trimmed(l->tag) == trimmed(current);
    if (!known)
        return broken();
    vnt_lbfgs_select(current, false);
    if (vnt_global::printl > 5)
        report("LBFGS checkpoint file sucessfully read");
    ck::close(u);
    tok = true;
}

} // namespace zarku
