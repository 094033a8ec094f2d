/*
 * Holds the coordinates of a set of atoms with their masses, box, time and temperature, plus
 * velocities and forces where present. x_ points either into xblock_, a counted block that views
 * may share, or at memory lent by a caller and noted in external_. SetupFrame, SetFrame and
 * assignment go through resize_coordinates, which settles where x_ points before they write. It
 * deals with coordinates alone, so those methods bring velocities, forces and masses to the new
 * atom count themselves.
 */
#include "lorimax/frame.h"

#include "live_counts.h"
#include "lorimax/atom.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lorimax {

namespace {
// Copies 3 doubles per selected atom from src into dst.
void gather(const double* src, const AtomMask& mask, double* dst) {
    // Mask entries are used unchecked, so check_mask_inside has to pass first. The atoms are
    // packed in mask order: entries 4 and 7 land at dst[0] and dst[3].
    for (int k = 0; k < mask.Nselected(); ++k)
        std::copy_n(src + 3 * mask[k], 3, dst + 3 * k);
}

Frame::Block copy_block(const Frame::Block& src, int natom) {
    // An absent block stays absent, so a frame without velocities or forces is copied as one
    // without them.
    if (!src)
        return nullptr;
    Frame::Block b(new double[static_cast<std::size_t>(3 * natom)]);
    std::copy_n(src.get(), 3 * natom, b.get());
    return b;
}

int check_mask_inside(const AtomMask& mask, int natom) {
    // Mask entries count from 0 but the message counts from 1: entry 10 in a frame of 10 atoms is
    // refused as atom 11.
    for (const int i : mask)
        if (i < 0 || i >= natom)
            return refuse("Error: mask atom " + std::to_string(i + 1) +
                          " lies outside the frame of " + std::to_string(natom) + " atoms.");
    return 0;
}
} // namespace

Frame::Block Frame::new_block(int n) {
    // The trailing () fills the block with zeros, which SetHasVelocity and SetHasForce rely on for
    // their starting values.
    Block b(new double[static_cast<std::size_t>(3 * std::max(n, 0))]());
    return b;
}

Frame::Frame() {
    ++live::frames;
}

Frame::Frame(int natom) {
    ++live::frames;
    if (natom > 0) {
        resize_coordinates(natom);
        mass_.assign(static_cast<std::size_t>(natom), 1.0);
    }
}

Frame::Frame(const Frame& o)
    : natom_(o.natom_), v_(copy_block(o.v_, o.natom_)), f_(copy_block(o.f_, o.natom_)),
      box_(o.box_), time_(o.time_), temperature_(o.temperature_), mass_(o.mass_) {
    ++live::frames;
    // The copy gets a block of its own even when o runs on lent memory, so it does not depend on
    // how long that memory lives.
    xblock_ = new_block(natom_);
    block_atoms_ = natom_;
    x_ = xblock_.get();
    std::copy_n(o.x_, 3 * natom_, x_);
}

Frame::Frame(const Frame& f, const AtomMask& mask) {
    ++live::frames;
    // A constructor has no return code, so a bad mask leaves a frame into which nothing was
    // copied.
    if (check_mask_inside(mask, f.natom_) != 0)
        return;
    SetFrame(f, mask);
}

Frame& Frame::operator=(const Frame& o) {
    // Without this test, a viewed frame assigned to itself would drop its block below and then
    // copy from the fresh, zeroed one.
    if (this == &o)
        return *this;
    // A view of the old block keeps the old values: the frame moves on.
    if (xblock_ && xblock_.use_count() > 1) {
        xblock_.reset();
        block_atoms_ = 0;
    }
    // If this frame runs on lent memory of the same atom count, the new values are written into
    // that memory.
    resize_coordinates(o.natom_);
    std::copy_n(o.x_, 3 * natom_, x_);
    v_ = copy_block(o.v_, o.natom_);
    f_ = copy_block(o.f_, o.natom_);
    box_ = o.box_;
    time_ = o.time_;
    temperature_ = o.temperature_;
    mass_ = o.mass_;
    return *this;
}

Frame::~Frame() {
    --live::frames;
}

// Old coordinates are not carried into a new block. Going from 10 atoms to 10, an unshared block
// is kept with its values; going to 12, or while a view holds the block, a zeroed one replaces it.
void Frame::resize_coordinates(int n) {
    n = std::max(n, 0);
    // The length of lent memory is known only through natom_, so it stays in use just for an
    // unchanged count.
    if (external_ != nullptr && n == natom_) {
        x_ = external_;
        return;
    }
    external_ = nullptr;
    const bool viewed = xblock_ && xblock_.use_count() > 1;
    if (!xblock_ || viewed || block_atoms_ != n) {
        xblock_ = new_block(n);
        block_atoms_ = n;
    }
    natom_ = n;
    x_ = xblock_.get();
}

int Frame::SetupFrame(int natom) {
    if (natom < 0)
        return refuse("Error: frame atom count " + std::to_string(natom) + " is negative.");
    resize_coordinates(natom);
    // A reused block or lent memory still holds its old values, so the zeros of new_block are not
    // enough here.
    ZeroCoords();
    v_.reset();
    f_.reset();
    mass_.assign(static_cast<std::size_t>(natom), 1.0);
    return 0;
}

int Frame::SetupFrameM(const std::vector<Atom>& atoms) {
    if (SetupFrame(static_cast<int>(atoms.size())) != 0)
        return 1;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        mass_[i] = atoms[i].Mass();
    return 0;
}

int Frame::SetupFrameV(const std::vector<Atom>& atoms, const CoordinateInfo& info) {
    if (SetupFrameM(atoms) != 0)
        return 1;
    // These calls must follow SetupFrameM, which drops both blocks.
    SetHasVelocity(info.HasVel());
    SetHasForce(info.HasForce());
    box_ = info.TrajBox();
    return 0;
}

int Frame::SetCoordinates(int n, double* p) {
    if (n < 0)
        return refuse("Error: frame atom count " + std::to_string(n) + " is negative.");
    if (n > 0 && p == nullptr)
        return refuse("Error: no memory given for " + std::to_string(n) + " atoms.");
    // The frame only borrows p: the caller must keep 3 * n doubles alive for as long as the frame
    // uses them. Views of the old block hold their own share of it and stay valid.
    xblock_.reset();
    block_atoms_ = 0;
    external_ = p;
    x_ = p;
    // This comparison needs the old natom_, so it comes before the update. With an equal count,
    // velocities, forces and masses are kept.
    if (n != natom_) {
        v_.reset();
        f_.reset();
        mass_.assign(static_cast<std::size_t>(n), 1.0);
    }
    natom_ = n;
    return 0;
}

int Frame::SetCoordinates(const Frame& f) {
    if (f.natom_ != natom_)
        return refuse("Error: frame of " + std::to_string(f.natom_) +
                      " atoms cannot set coordinates of " + std::to_string(natom_) + " atoms.");
    // The values are written in place, so views of this frame and lent memory see them; box, time
    // and masses stay as they were.
    std::copy_n(f.x_, 3 * natom_, x_);
    return 0;
}

int Frame::SetCoordinates(const Frame& f, const AtomMask& mask) {
    if (mask.Nselected() != natom_)
        return refuse("Error: mask of " + std::to_string(mask.Nselected()) +
                      " atoms cannot set coordinates of " + std::to_string(natom_) + " atoms.");
    if (check_mask_inside(mask, f.natom_) != 0)
        return 1;
    gather(f.x_, mask, x_);
    return 0;
}

int Frame::SetFrame(const Frame& f, const AtomMask& mask) {
    // The mask is tested before anything changes, so a refused one leaves the frame as it was.
    if (check_mask_inside(mask, f.natom_) != 0)
        return 1;
    const int n = mask.Nselected();
    if (xblock_ && xblock_.use_count() > 1) {
        xblock_.reset();
        block_atoms_ = 0;
    }
    resize_coordinates(n);
    gather(f.x_, mask, x_);
    v_.reset();
    f_.reset();
    if (f.v_) {
        v_ = new_block(n);
        gather(f.v_.get(), mask, v_.get());
    }
    if (f.f_) {
        f_ = new_block(n);
        gather(f.f_.get(), mask, f_.get());
    }
    mass_.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        mass_[static_cast<std::size_t>(k)] =
            f.mass_.empty() ? 1.0 : f.mass_[static_cast<std::size_t>(mask[k])];
    box_ = f.box_;
    time_ = f.time_;
    temperature_ = f.temperature_;
    return 0;
}

void Frame::SetXYZ(int i, const Vec3& v) {
    std::copy_n(v.Dptr(), 3, XYZ(i));
}

void Frame::SetHasVelocity(bool on) {
    if (!on)
        v_.reset();
    else if (!v_)
        v_ = new_block(natom_);
}

void Frame::SetHasForce(bool on) {
    if (!on)
        f_.reset();
    else if (!f_)
        f_ = new_block(natom_);
}

int Frame::SetMasses(const std::vector<double>& m) {
    if (static_cast<int>(m.size()) != natom_)
        return refuse("Error: " + std::to_string(m.size()) + " masses given for " +
                      std::to_string(natom_) + " atoms.");
    // The whole list is checked before mass_ is touched. The isfinite test is needed for NaN,
    // which would get past the comparison with 0.
    for (std::size_t i = 0; i < m.size(); ++i)
        if (!std::isfinite(m[i]) || m[i] <= 0.0)
            return refuse("Error: mass of atom " + std::to_string(i + 1) +
                          " is not a finite number above 0.");
    mass_ = m;
    return 0;
}

void Frame::ZeroCoords() {
    std::fill_n(x_, 3 * natom_, 0.0);
}

// A shift moves positions only; velocities and forces do not depend on the origin, whereas Rotate
// has to turn them too.
void Frame::Translate(const Vec3& v) {
    for (int i = 0; i < natom_; ++i)
        for (int k = 0; k < 3; ++k)
            x_[3 * i + k] += v[k];
}

void Frame::Rotate(const Matrix_3x3& r) {
    auto turn = [&](double* p) {
        for (int i = 0; i < natom_; ++i) {
            // Each new component needs all three old ones, so the product is completed in w before
            // p is overwritten.
            const Vec3 w = r * Vec3(p + 3 * i);
            std::copy_n(w.Dptr(), 3, p + 3 * i);
        }
    };
    turn(x_);
    if (v_)
        turn(v_.get());
    if (f_)
        turn(f_.get());
}

} // namespace lorimax
