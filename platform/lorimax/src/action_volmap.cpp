// volmap: a mask's atoms per Å³ on a grid of cubes, averaged over the frames.
#include "command_words.h"
#include "lorimax/actions.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace lorimax {

// The grid is laid out at the first frame that reaches DoAction and then stays fixed, through
// later set-ups too; an empty sum marks that this has not happened yet. sum holds the densities
// added up over the frames, count the atoms of the current frame, both with one entry a cube.
struct Action_Volmap::State {
    AtomMask mask;
    double spacing = 1.0, buffer = 3.0;
    Held<DataSet> grid, values;
    long n[3] = {0, 0, 0};
    double corner[3] = {0, 0, 0};
    std::vector<double> sum, count;
    int frames = 0;
};

Action_Volmap::Action_Volmap() : s_(std::make_unique<State>()) {}
Action_Volmap::~Action_Volmap() = default;

void Action_Volmap::Help() const {
    output_line("volmap [name <set>] [<mask>] [spacing <d>] [buffer <b>]\n"
                "  The mask's atoms per Å³ in cubes of side d (1 Å) over the first frame's mask\n"
                "  atoms and b (3 Å) around them, averaged over the frames.");
}

Action::RetType Action_Volmap::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"volmap"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.spacing = args.getKeyDouble("spacing", 1.0);
    s.buffer = args.getKeyDouble("buffer", 3.0);
    if (!std::isfinite(s.spacing) || !std::isfinite(s.buffer) || s.spacing <= 0.0 ||
        s.spacing > 1000.0 || s.buffer < 0.0 || s.buffer > 1000.0) {
        refuse("Error: volmap: spacing must be above 0 and buffer 0 or more, both at most 1000.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!have_result_list(init.DSL(), "volmap"))
        return ERR;
    const std::string base = free_set_name(name, *init.DSL(), "VOL");
    // Two sets under one name: "grid" describes the lattice in six numbers, "values" holds the
    // densities cube by cube.
    DataSet* g = init.DSL()->AddSet(DataSet::DOUBLE, MetaData(base, "grid", -1), "VOL");
    DataSet* v = init.DSL()->AddSet(DataSet::DOUBLE, MetaData(base, "values", -1), "VOL");
    if (g == nullptr || v == nullptr)
        return ERR;
    legend_from_name(g);
    legend_from_name(v);
    s.grid = Held<DataSet>(g);
    s.values = Held<DataSet>(v);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Volmap::Setup(ActionSetup& setup) {
    State& s = *s_;
    if (setup.Top()->SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: volmap: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    return OK;
}

Action::RetType Action_Volmap::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    if (s.sum.empty()) {
        double lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            // Starting from the opposite extremes lets the first atom replace both bounds. Setup
            // skips a mask with no atoms, so there is at least one.
            lo[i] = std::numeric_limits<double>::max();
            hi[i] = std::numeric_limits<double>::lowest();
        }
        for (int a : s.mask)
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], f.XYZ(a)[i]);
                hi[i] = std::max(hi[i], f.XYZ(a)[i]);
            }
        // The counts judged as reals before they size anything: a fine spacing overflows them.
        double count[3], cells = 1.0;
        for (int i = 0; i < 3; ++i) {
            s.corner[i] = lo[i] - s.buffer;
            // With atoms from 2 to 7.5, buffer 3 and spacing 1, the corner is -1 and the length
            // 11.5, so 12 cubes reach up to 11. At least one cube is kept when the length is 0, as
            // for a single atom with buffer 0.
            count[i] = std::max(1.0, std::ceil((hi[i] + s.buffer - s.corner[i]) / s.spacing));
            cells *= count[i];
        }
        // A length of 56 Å on each side gives 560 cubes an axis at spacing 0.1, about 1.8e8 in
        // all, and is refused; spacing 0.2 gives 280 an axis, about 2.2e7, and passes.
        if (!(cells <= 1e8)) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "Error: volmap: spacing %g gives %.4g x %.4g x %.4g cubes, more than "
                          "100000000; take a larger spacing.",
                          s.spacing, count[0], count[1], count[2]);
            refuse(why);
            return ERR;
        }
        for (int i = 0; i < 3; ++i)
            s.n[i] = static_cast<long>(count[i]);
        s.sum.assign(static_cast<std::size_t>(cells), 0.0);
        s.count.assign(s.sum.size(), 0.0);
        if (auto* d = dynamic_cast<DataSet_1D*>(s.grid.get()))
            for (int i = 0; i < 3; ++i) {
                // Entries 0 to 2 are the cube counts along x, y and z, entries 3 to 5 the lower
                // corner: what a reader needs to place the values in space.
                d->SetY(static_cast<std::size_t>(i), static_cast<double>(s.n[i]));
                d->SetY(static_cast<std::size_t>(3 + i), s.corner[i]);
            }
    }
    std::fill(s.count.begin(), s.count.end(), 0.0);
    for (int a : s.mask) {
        long c[3];
        bool inside = true;
        for (int i = 0; i < 3; ++i) {
            const double t = std::floor((f.XYZ(a)[i] - s.corner[i]) / s.spacing);
            // Compared as reals before the cast, since a far atom's cube number might not fit a
            // long. An atom outside the grid is left out of the count, and the frame still counts
            // in the average.
            inside = inside && t >= 0.0 && t < static_cast<double>(s.n[i]);
            c[i] = inside ? static_cast<long>(t) : 0;
        }
        if (inside)
            s.count[static_cast<std::size_t>((c[0] * s.n[1] + c[1]) * s.n[2] + c[2])] += 1.0;
    }
    ++s.frames;
    const double volume = s.spacing * s.spacing * s.spacing;
    auto* d = dynamic_cast<DataSet_1D*>(s.values.get());
    for (std::size_t k = 0; k < s.sum.size(); ++k) {
        // At spacing 0.5 a cube holds 0.125 Å³, so one atom adds 8. If it is there in one frame of
        // four, the average is 2.
        s.sum[k] += s.count[k] / volume;
        if (d != nullptr)
            d->SetY(k, s.sum[k] / s.frames);
    }
    return OK;
}

} // namespace lorimax
