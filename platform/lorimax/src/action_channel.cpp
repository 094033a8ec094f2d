// channel: the free space about a seed point inside a solute, by a flood of grid cells.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lorimax {

struct Action_Channel::State {
    AtomMask solute, seed;
    bool haveSeed = false;
    double cut = 3.0, dx = 0.5;
    Held<DataSet> set;
    // The coordinates, grid marks and work list are refilled for every frame that needs them; they
    // are kept here so that their storage is reused.
    std::vector<double> x;
    std::vector<char> state; // per grid point: 0 free, 1 within cut of the solute, 2 reached
    std::vector<std::size_t> todo;
};

Action_Channel::Action_Channel() : s_(std::make_unique<State>()) {}
Action_Channel::~Action_Channel() = default;

void Action_Channel::Help() const {
    output_line("channel [name <set>] <solute mask> [seed <mask>] [cut <d>] [dx <d>]\n"
                "  The volume (Å³) of the cells of a grid (spacing dx, 0.5 Å) over the solute's\n"
                "  bounding box whose centres are farther than cut (3 Å) from every solute atom\n"
                "  and that are joined face to face to the cell of the seed's centre (the\n"
                "  solute's centre by default): the pore or cavity about the seed.");
}

Action::RetType Action_Channel::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"channel"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string seed = args.GetStringKey("seed");
    s.cut = args.getKeyDouble("cut", 3.0);
    s.dx = args.getKeyDouble("dx", 0.5);
    // The finite test is needed beside the ranges: a NaN makes every comparison false and would
    // pass them all.
    if (!std::isfinite(s.cut) || !std::isfinite(s.dx) || s.cut <= 0.0 || s.cut > 100.0 ||
        s.dx < 0.05 || s.dx > 10.0) {
        refuse("Error: channel: cut must be above 0 and at most 100 Å, dx from 0.05 to 10 Å.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    if (m.empty()) {
        refuse("Error: channel: the mask of the solute is needed.");
        return ERR;
    }
    s.solute = AtomMask(m);
    s.haveSeed = !seed.empty();
    if (s.haveSeed)
        s.seed = AtomMask(seed);
    if (!held_result(s.set, init.DSL(), DataSet::DOUBLE, name, "Channel", "channel"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Channel::Setup(ActionSetup& setup) {
    // The seed mask is set up only when one was given and the solute's mask was accepted;
    // otherwise the solute's result is returned as it is.
    RetType r = masked_setup(s_->solute, *setup.Top(), "channel");
    if (r == OK && s_->haveSeed)
        r = masked_setup(s_->seed, *setup.Top(), "channel");
    return r;
}

// Copies the solute's coordinates and finds their bounds, sizes a grid over them, marks the points
// near solute atoms, then floods the free points from the seed and stores the volume reached.
Action::RetType Action_Channel::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const int n = s.solute.Nselected();
    s.x.resize(3 * static_cast<std::size_t>(n));
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // The bounds start from the first solute atom, so the mask must hold at least one atom
        // here.
        lo[i] = f.XYZ(s.solute[0])[i];
        hi[i] = lo[i];
    }
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) {
            const double v = f.XYZ(s.solute[k])[i];
            // Such a value would reach the casts to grid indices below, where converting it to an
            // integer is undefined.
            if (!std::isfinite(v)) {
                refuse("Error: channel: frame " + std::to_string(frameNum + 1) + ": atom " +
                       std::to_string(s.solute[k] + 1) +
                       " has a coordinate that is not a finite number.");
                return ERR;
            }
            s.x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = v;
            lo[i] = std::min(lo[i], v);
            hi[i] = std::max(hi[i], v);
        }
    std::size_t c[3];
    double cells = 1.0;
    for (int i = 0; i < 3; ++i) {
        // Counts the points from lo up to at most hi: an extent of 10 Å with dx 0.5 gives 21, and
        // a flat extent gives 1.
        const double span = std::floor((hi[i] - lo[i]) / s.dx) + 1.0;
        // The product is kept as a double, so a huge grid is caught by the limit below instead of
        // wrapping round an integer.
        cells *= span;
        // The cap keeps the cast in range. A capped count is not used, since its grid is over the
        // point limit and is refused.
        c[i] = static_cast<std::size_t>(std::min(span, 1.0e9));
    }
    // Each atom may touch a cube of 2 * reach + 1 points a side. With cut 3 and dx 0.5 reach is 6,
    // so 13 cubed = 2197 points an atom, and about 45500 atoms fit the work limit.
    const double reach = std::ceil(s.cut / s.dx);
    if (cells > 2.0e6 || static_cast<double>(n) * std::pow(2.0 * reach + 1.0, 3) > 1.0e8) {
        refuse("Error: channel: frame " + std::to_string(frameNum + 1) + ": " +
               std::to_string(static_cast<long>(cells)) +
               " grid points over the solute's box, or cut over dx this large, are too much "
               "work (at most 2e6 points); make dx larger.");
        return ERR;
    }
    // Every point within cut of a solute atom is taken; the rest are free.
    s.state.assign(c[0] * c[1] * c[2], 0);
    for (int k = 0; k < n; ++k) {
        const double* a = &s.x[3 * static_cast<std::size_t>(k)];
        std::size_t from[3], to[3];
        // The range is clamped to the grid before the cast, as a negative double cannot become an
        // unsigned index. For an atom at lo with cut 3 and dx 0.5, -6 becomes 0 and the end is 6.
        // When no point is in reach along an axis, from exceeds to and the loops do nothing.
        for (int i = 0; i < 3; ++i) {
            const double f0 = std::ceil((a[i] - s.cut - lo[i]) / s.dx);
            const double t0 = std::floor((a[i] + s.cut - lo[i]) / s.dx);
            from[i] = static_cast<std::size_t>(std::max(f0, 0.0));
            to[i] = static_cast<std::size_t>(std::min(t0, static_cast<double>(c[i] - 1)));
        }
        for (std::size_t ix = from[0]; ix <= to[0]; ++ix)
            for (std::size_t iy = from[1]; iy <= to[1]; ++iy)
                for (std::size_t iz = from[2]; iz <= to[2]; ++iz) {
                    const double d0 = lo[0] + s.dx * static_cast<double>(ix) - a[0];
                    const double d1 = lo[1] + s.dx * static_cast<double>(iy) - a[1];
                    const double d2 = lo[2] + s.dx * static_cast<double>(iz) - a[2];
                    // The index range is a cube, so this test leaves its corners free; a point
                    // exactly at cut is taken.
                    if (d0 * d0 + d1 * d1 + d2 * d2 <= s.cut * s.cut)
                        s.state[(ix * c[1] + iy) * c[2] + iz] = 1;
                }
    }
    const Vec3 seed = mask_centre(f, s.haveSeed ? s.seed : s.solute);
    double volume = 0.0;
    std::size_t at[3];
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        // Rounds to the nearest grid point: 1.3 Å above lo with dx 0.5 gives floor(2.6 + 0.5) = 3,
        // the point at 1.5 Å.
        const double q = std::floor((seed[i] - lo[i]) / s.dx + 0.5);
        // Once false it stays false. A NaN fails the comparisons, so a seed centre that is not a
        // number counts as outside.
        inside = inside && q >= 0.0 && q < static_cast<double>(c[i]);
        at[i] = inside ? static_cast<std::size_t>(q) : 0;
    }
    const std::size_t first = (at[0] * c[1] + at[1]) * c[2] + at[2];
    // A seed outside the grid or on a taken point leaves the volume at 0, which is still stored
    // for the frame.
    if (inside && s.state[first] == 0) {
        // A walk over the free points joined face to face; reached points are marked 2.
        s.state[first] = 2;
        s.todo.assign(1, first);
        std::size_t reached = 0;
        while (!s.todo.empty()) {
            // Points are marked when pushed, so none is pushed twice and reached counts each one
            // once; the order of the walk does not change the count.
            const std::size_t k = s.todo.back();
            s.todo.pop_back();
            ++reached;
            // Undoes the index formula, in which z runs fastest. With counts 4, 5, 6 the point (1,
            // 2, 3) is 45, and 45 / 30 = 1, (45 / 6) % 5 = 2, 45 % 6 = 3.
            const std::size_t ix = k / (c[1] * c[2]), iy = (k / c[2]) % c[1], iz = k % c[2];
            const std::size_t stride[3] = {c[1] * c[2], c[2], 1};
            const std::size_t pos[3] = {ix, iy, iz};
            for (int axis = 0; axis < 3; ++axis) {
                // The position is tested before the neighbour is read: at iz 0, k - 1 would be the
                // last point of another row, or wrap below zero at the first point.
                if (pos[axis] > 0 && s.state[k - stride[axis]] == 0) {
                    s.state[k - stride[axis]] = 2;
                    s.todo.push_back(k - stride[axis]);
                }
                if (pos[axis] + 1 < c[axis] && s.state[k + stride[axis]] == 0) {
                    s.state[k + stride[axis]] = 2;
                    s.todo.push_back(k + stride[axis]);
                }
            }
        }
        // Each reached point stands for a cell of dx cubed: 800 points at 0.5 Å make 100 Å³.
        volume = static_cast<double>(reached) * s.dx * s.dx * s.dx;
    }
    put_at_frame(s.set, frameNum, volume);
    return OK;
}

} // namespace lorimax
