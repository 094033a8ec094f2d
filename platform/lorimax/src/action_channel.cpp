// channel: the free space about a seed point inside a solute, by a flood of grid cells.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "messages.h"
#include "pair_grid.h"

#include <cmath>
#include <string>
#include <vector>

namespace lorimax {

struct Action_Channel::State {
    AtomMask solute, seed;
    bool haveSeed = false;
    double cut = 3.0, dx = 0.5;
    Held<DataSet> set;
    std::vector<double> x;
    std::vector<char> state; // per cell: 0 unknown, 1 occupied, 2 free and reached
    std::vector<std::size_t> todo;
    Pair_grid grid;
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
    DataSet* set = result_set(init.DSL(), DataSet::DOUBLE, name, "Channel", "channel");
    if (set == nullptr)
        return ERR;
    s.set = Held<DataSet>(set);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Channel::Setup(ActionSetup& setup) {
    RetType r = masked_setup(s_->solute, *setup.Top(), "channel");
    if (r == OK && s_->haveSeed)
        r = masked_setup(s_->seed, *setup.Top(), "channel");
    return r;
}

Action::RetType Action_Channel::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const int n = s.solute.Nselected();
    s.x.resize(3 * static_cast<std::size_t>(n));
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = f.XYZ(s.solute[0])[i];
        hi[i] = lo[i];
    }
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) {
            const double v = f.XYZ(s.solute[k])[i];
            s.x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] = v;
            lo[i] = std::min(lo[i], v);
            hi[i] = std::max(hi[i], v);
        }
    std::size_t c[3];
    double cells = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) {
            refuse("Error: channel: frame " + std::to_string(frameNum + 1) +
                   " has a coordinate that is not a finite number.");
            return ERR;
        }
        const double span = std::floor((hi[i] - lo[i]) / s.dx) + 1.0;
        cells *= span;
        c[i] = static_cast<std::size_t>(std::min(span, 1.0e9));
    }
    if (cells > 1.0e7) {
        refuse("Error: channel: the solute's box needs " + std::to_string(cells) +
               " cells of dx; at most 1e7 (make dx larger).");
        return ERR;
    }
    Vec3 seed = mask_centre(f, s.haveSeed ? s.seed : s.solute);
    double volume = 0.0;
    std::size_t at[3];
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        const double q = std::floor((seed[i] - lo[i]) / s.dx + 0.5);
        inside = inside && q >= 0.0 && q < static_cast<double>(c[i]);
        at[i] = inside ? static_cast<std::size_t>(q) : 0;
    }
    if (inside) {
        s.grid.build(s.x, s.cut, Box());
        s.state.assign(c[0] * c[1] * c[2], 0);
        auto free_cell = [&](std::size_t ix, std::size_t iy, std::size_t iz) {
            const double p[3] = {lo[0] + s.dx * static_cast<double>(ix),
                                 lo[1] + s.dx * static_cast<double>(iy),
                                 lo[2] + s.dx * static_cast<double>(iz)};
            bool near = false;
            s.grid.near(p, [&](int, double, double, double, double) { near = true; });
            return !near;
        };
        s.todo.clear();
        const std::size_t first = (at[0] * c[1] + at[1]) * c[2] + at[2];
        if (free_cell(at[0], at[1], at[2])) {
            s.state[first] = 2;
            s.todo.push_back(first);
        }
        std::size_t reached = 0;
        while (!s.todo.empty()) {
            const std::size_t k = s.todo.back();
            s.todo.pop_back();
            ++reached;
            const std::size_t ix = k / (c[1] * c[2]), iy = (k / c[2]) % c[1], iz = k % c[2];
            const long step[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
            for (const auto& d : step) {
                const long jx = static_cast<long>(ix) + d[0], jy = static_cast<long>(iy) + d[1],
                           jz = static_cast<long>(iz) + d[2];
                if (jx < 0 || jy < 0 || jz < 0 || jx >= static_cast<long>(c[0]) ||
                    jy >= static_cast<long>(c[1]) || jz >= static_cast<long>(c[2]))
                    continue;
                const std::size_t j =
                    (static_cast<std::size_t>(jx) * c[1] + static_cast<std::size_t>(jy)) * c[2] +
                    static_cast<std::size_t>(jz);
                if (s.state[j] != 0)
                    continue;
                s.state[j] = free_cell(static_cast<std::size_t>(jx), static_cast<std::size_t>(jy),
                                       static_cast<std::size_t>(jz))
                                 ? 2
                                 : 1;
                if (s.state[j] == 2)
                    s.todo.push_back(j);
            }
        }
        volume = static_cast<double>(reached) * s.dx * s.dx * s.dx;
    }
    put_at_frame(s.set, frameNum, volume);
    return OK;
}

} // namespace lorimax
