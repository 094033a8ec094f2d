// bounds, minimage, distrmsd and unwrap: small per-frame measures and the unwrapping of frames.
#include "command_words.h"
#include "lorimax/actions.h"
#include "messages.h"
#include "pair_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lorimax {

namespace {
// Writes v at index at. A holder that is empty or whose set is not a DataSet_1D is passed over
// without a message.
void set_value(Held<DataSet>& set, std::size_t at, double v) {
    if (auto* d = dynamic_cast<DataSet_1D*>(set.get()))
        d->SetY(at, v);
}
} // namespace

// ---- bounds --------------------------------------------------------------------------------

struct Action_Bounds::State {
    AtomMask mask;
    Held<DataSet> set;
    double lo[3], hi[3];
};

// The limits start inverted, so the first atom seen replaces both. lowest() is needed for hi
// because min() of a double is the smallest positive value, which would hide negative coordinates.
Action_Bounds::Action_Bounds() : s_(std::make_unique<State>()) {
    for (int i = 0; i < 3; ++i) {
        s_->lo[i] = std::numeric_limits<double>::max();
        s_->hi[i] = std::numeric_limits<double>::lowest();
    }
}
Action_Bounds::~Action_Bounds() = default;

void Action_Bounds::Help() const {
    output_line("bounds [name <set>] [<mask>]\n"
                "  The smallest and largest x, y and z of the mask's atoms over the frames.");
}

Action::RetType Action_Bounds::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"bounds"});
    const std::string name = args.GetStringKey("name");
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    if (!held_result(s_->set, init.DSL(), DataSet::DOUBLE, name, "BOUNDS", "bounds"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Bounds::Setup(ActionSetup& setup) {
    return mask_setup(s_->mask, *setup.Top(), "bounds");
}

// The limits are not reset between frames or set-ups, so they cover everything read so far.
Action::RetType Action_Bounds::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    for (int a : s.mask)
        for (int i = 0; i < 3; ++i) {
            s.lo[i] = std::min(s.lo[i], f.XYZ(a)[i]);
            s.hi[i] = std::max(s.hi[i], f.XYZ(a)[i]);
        }
    // The set holds six values and not one per frame: x low, x high, y low, y high, z low, z high
    // at indices 0 to 5. They are rewritten after each frame, so no closing step is needed.
    for (int i = 0; i < 3; ++i) {
        set_value(s.set, 2 * static_cast<std::size_t>(i), s.lo[i]);
        set_value(s.set, 2 * static_cast<std::size_t>(i) + 1, s.hi[i]);
    }
    return OK;
}

// ---- minimage ------------------------------------------------------------------------------

struct Action_MinImage::State {
    AtomMask a, b;
    Held<DataSet> set;
};

Action_MinImage::Action_MinImage() : s_(std::make_unique<State>()) {}
Action_MinImage::~Action_MinImage() = default;

void Action_MinImage::Help() const {
    output_line("minimage [name <set>] <mask1> [<mask2>]\n"
                "  The shortest distance a frame between an atom of mask1 and an image of an atom\n"
                "  of mask2 (mask1 without it) shifted by the cell vectors, not its own cell.");
}

Action::RetType Action_MinImage::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"minimage"});
    const std::string name = args.GetStringKey("name");
    const std::string m1 = args.GetMaskNext();
    const std::string m2 = args.GetMaskNext();
    if (m1.empty()) {
        refuse("Error: minimage: a mask is needed.");
        return ERR;
    }
    s_->a = AtomMask(m1);
    // With one mask given, both loops of DoAction run over the same atoms. An atom is then also
    // paired with itself, and its distance to its own images counts.
    s_->b = AtomMask(m2.empty() ? m1 : m2);
    if (!held_result(s_->set, init.DSL(), DataSet::DOUBLE, name, "MINIMAGE", "minimage"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_MinImage::Setup(ActionSetup& setup) {
    const RetType r = mask_setup(s_->a, *setup.Top(), "minimage");
    // The second mask is set up only if the first went well; otherwise the first result is passed
    // on unchanged.
    return r != OK ? r : mask_setup(s_->b, *setup.Top(), "minimage");
}

// For each pair, tries the 27 cell shifts around the nearest image and keeps the shortest distance
// that is not the one within the frame itself.
Action::RetType Action_MinImage::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const Box& box = f.BoxCrd();
    if (!box.HasBox()) {
        refuse("Error: minimage: the frame has no box: there are no images.");
        return ERR;
    }
    const double* u = box.UnitCell().Dptr();
    // Holds a squared distance; the root is taken once, after all pairs are done.
    double best = std::numeric_limits<double>::max();
    for (int i : s.a)
        for (int j : s.b) {
            double d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = f.XYZ(j)[k] - f.XYZ(i)[k];
            // The images of j around the one nearest to i, its own shift left out.
            double near[3] = {d[0], d[1], d[2]};
            nearest_image(box, near);
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y)
                    for (int z = -1; z <= 1; ++z) {
                        double e[3];
                        // The cell vectors are the rows of the matrix: u[0..2], u[3..5] and
                        // u[6..8]. This also covers cells that are not rectangular.
                        for (int k = 0; k < 3; ++k)
                            e[k] = near[k] + x * u[k] + y * u[3 + k] + z * u[6 + k];
                        double own[3];
                        for (int k = 0; k < 3; ++k)
                            own[k] = e[k] - d[k];
                        // e - d is the cell shift between the image and j as stored in the frame;
                        // zero means no image at all. In a cubic cell of 30 Å, atoms 4 Å apart
                        // along x lose the 4 to this test and give 26 from x = -1. Atoms 20 Å
                        // apart give 10, as there the nearest image is already a shifted one. The
                        // small tolerance absorbs rounding.
                        if (std::abs(own[0]) + std::abs(own[1]) + std::abs(own[2]) < 1e-9)
                            continue;
                        best = std::min(best, e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                    }
        }
    set_value(s.set, static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum), std::sqrt(best));
    return OK;
}

// ---- distrmsd ------------------------------------------------------------------------------

struct Action_DistRmsd::State {
    AtomMask mask;
    Held<DataSet> set;
    // Both lists hold the pair distances in the same order, i < j over the mask, so index k means
    // the same pair in each.
    std::vector<double> ref, now;
};

Action_DistRmsd::Action_DistRmsd() : s_(std::make_unique<State>()) {}
Action_DistRmsd::~Action_DistRmsd() = default;

void Action_DistRmsd::Help() const {
    output_line("distrmsd [name <set>] [<mask>]\n"
                "  The RMSD of every distance between two atoms of the mask from the first\n"
                "  frame's distances (no fit is needed).");
}

Action::RetType Action_DistRmsd::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"distrmsd", "drmsd"});
    const std::string name = args.GetStringKey("name");
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    if (!held_result(s_->set, init.DSL(), DataSet::DOUBLE, name, "DRMSD", "distrmsd"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_DistRmsd::Setup(ActionSetup& setup) {
    const RetType r = mask_setup(s_->mask, *setup.Top(), "distrmsd");
    // With fewer than two atoms there are no pairs, and DoAction would divide by zero.
    if (r == OK && s_->mask.Nselected() < 2) {
        refuse("Error: distrmsd: the mask selects one atom: there is no distance.");
        return ERR;
    }
    return r;
}

// Four atoms give 6 distances, as n atoms give n(n - 1)/2; time and memory therefore grow with the
// square of the mask.
Action::RetType Action_DistRmsd::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const int n = s.mask.Nselected();
    s.now.clear();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double* p = f.XYZ(s.mask[i]);
            const double* q = f.XYZ(s.mask[j]);
            s.now.push_back(std::sqrt((p[0] - q[0]) * (p[0] - q[0]) +
                                      (p[1] - q[1]) * (p[1] - q[1]) +
                                      (p[2] - q[2]) * (p[2] - q[2])));
        }
    // The first frame handled becomes the reference, so its own value is 0. The reference is kept
    // through later set-ups.
    if (s.ref.empty())
        s.ref = s.now;
    double sum = 0.0;
    for (std::size_t k = 0; k < s.now.size(); ++k)
        sum += (s.now[k] - s.ref[k]) * (s.now[k] - s.ref[k]);
    // The mean is over pairs, not atoms. Reference distances 3, 4, 5 against 3, 4, 8 give sqrt(9 /
    // 3), about 1.73.
    set_value(s.set, static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum),
              std::sqrt(sum / static_cast<double>(s.now.size())));
    return OK;
}

// ---- unwrap --------------------------------------------------------------------------------

struct Action_Unwrap::State {
    AtomMask mask;
    // Three numbers per mask atom: the position as read from the last frame, and the unwrapped
    // position that was written for it.
    std::vector<double> last_read, last_out;
};

Action_Unwrap::Action_Unwrap() : s_(std::make_unique<State>()) {}
Action_Unwrap::~Action_Unwrap() = default;

void Action_Unwrap::Help() const {
    output_line("unwrap [<mask>]\n"
                "  Each atom's move from the frame before taken as its nearest image in the box:\n"
                "  the frames go on with the unwrapped positions of the mask's atoms.");
}

Action::RetType Action_Unwrap::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"unwrap"});
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Unwrap::Setup(ActionSetup& setup) {
    return mask_setup(s_->mask, *setup.Top(), "unwrap");
}

// Adds up each atom's nearest-image moves from frame to frame. The result depends on all frames
// before, so they have to come in order.
Action::RetType Action_Unwrap::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    Frame& f = *frm.ModifyFrm();
    const std::size_t n = static_cast<std::size_t>(s.mask.Nselected());
    // Has to be taken before the resize, which makes the list non-empty.
    const bool first = s.last_read.empty();
    s.last_read.resize(3 * n);
    s.last_out.resize(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        double* p = f.XYZ(s.mask[static_cast<int>(k)]);
        double d[3];
        // On the first frame this is a difference from zeros; the branch below leaves it unused.
        for (int i = 0; i < 3; ++i)
            d[i] = p[i] - s.last_read[3 * k + static_cast<std::size_t>(i)];
        // The position as read is saved before p is overwritten. Saved afterwards, the next move
        // would be measured from an unwrapped position to a wrapped one.
        for (int i = 0; i < 3; ++i)
            s.last_read[3 * k + static_cast<std::size_t>(i)] = p[i];
        // The first frame sets the starting point. A frame without a box has no images, so
        // unwrapping starts again from its coordinates as read.
        if (first || !f.BoxCrd().HasBox()) {
            for (int i = 0; i < 3; ++i)
                s.last_out[3 * k + static_cast<std::size_t>(i)] = p[i];
            continue;
        }
        // In a 30 Å box, an atom read at x = 29 and then at 1 has d = -28, whose nearest image is
        // 2, so it is written at 31. Read next at 3, it moves by 2 to 33.
        nearest_image(f.BoxCrd(), d);
        for (int i = 0; i < 3; ++i) {
            s.last_out[3 * k + static_cast<std::size_t>(i)] += d[i];
            p[i] = s.last_out[3 * k + static_cast<std::size_t>(i)];
        }
    }
    return OK;
}

// ---- temperature ---------------------------------------------------------------------------

struct Action_Temperature::State {
    AtomMask mask;
    // -1 stands for not given; DoAction then counts three per mask atom.
    double dof = -1.0;
    Held<DataSet> set;
    // One mass per mask atom, in mask order, so DoAction can index it by k and not by atom number.
    std::vector<double> mass;
};

Action_Temperature::Action_Temperature() : s_(std::make_unique<State>()) {}
Action_Temperature::~Action_Temperature() = default;

void Action_Temperature::Help() const {
    output_line(
        "temperature [name <set>] [<mask>] [dof <n>]\n"
        "  The temperature (K) of the mask's atoms from the frame's velocities (Å/ps): the\n"
        "  kinetic energy over dof k_B / 2, dof 3N unless given.");
}

Action::RetType Action_Temperature::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"temperature"});
    const std::string name = args.GetStringKey("name");
    s_->dof = args.getKeyDouble("dof", -1.0);
    // The exact value -1 passes as the default. Other values of 0 or less are refused, as are
    // infinity and NaN, because dof is a divisor.
    if (s_->dof != -1.0 && !(s_->dof > 0.0 && std::isfinite(s_->dof))) {
        refuse("Error: temperature: dof must be a count above 0.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s_->mask = AtomMask(m.empty() ? "*" : m);
    if (!held_result(s_->set, init.DSL(), DataSet::DOUBLE, name, "TEMP", "temperature"))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Temperature::Setup(ActionSetup& setup) {
    const RetType r = mask_setup(s_->mask, *setup.Top(), "temperature");
    // Rebuilt at each set-up, since another topology can change both the atoms selected and their
    // masses.
    s_->mass.clear();
    for (int a : s_->mask)
        s_->mass.push_back((*setup.Top())[a].Mass());
    return r;
}

Action::RetType Action_Temperature::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    if (!f.HasVelocity()) {
        refuse("Error: temperature: the frame has no velocities.");
        return ERR;
    }
    // amu Å²/ps² in kcal/mol, and k_B in kcal/(mol K).
    constexpr double energy_unit = 0.0023900573613766730;
    constexpr double boltzmann = 0.0019872041;
    double twice_kinetic = 0.0;
    for (int k = 0; k < s.mask.Nselected(); ++k) {
        const double* v = f.VXYZ(s.mask[k]);
        // The sum of m v² is twice the kinetic energy, so the factor 1/2 cancels against the one
        // in dof k_B / 2.
        twice_kinetic +=
            s.mass[static_cast<std::size_t>(k)] * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    // Three per atom counts no constraints and no removed overall motion; for those the command's
    // dof has to be given.
    const double dof = s.dof > 0.0 ? s.dof : 3.0 * s.mask.Nselected();
    // One atom of 16 amu moving at 1 Å/ps with dof 3 gives 16 x 0.00239006 / (3 x 0.0019872),
    // about 6.41 K.
    set_value(s.set, static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum),
              twice_kinetic * energy_unit / (dof * boltzmann));
    return OK;
}

// ---- mask ----------------------------------------------------------------------------------

struct Action_Mask::State {
    // The expression is kept as text, not as a parsed mask, because DoAction evaluates it afresh
    // for each frame.
    std::string text;
    Held<DataSet> count, atoms;
    // Not owned: the topology given to Setup must stay alive while frames are handled.
    const Topology* top = nullptr;
};

Action_Mask::Action_Mask() : s_(std::make_unique<State>()) {}
Action_Mask::~Action_Mask() = default;

void Action_Mask::Help() const {
    output_line("mask [name <set>] <mask>\n"
                "  The atoms the mask selects in each frame (distances taken from the frame):\n"
                "  their count, and their numbers from 0.");
}

Action::RetType Action_Mask::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"mask"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.text = args.GetMaskNext();
    if (s.text.empty()) {
        refuse("Error: mask: a mask is needed.");
        return ERR;
    }
    if (!have_result_list(init.DSL(), "mask"))
        return ERR;
    // Both sets share one base name and differ by the aspects count and atoms, so a single free
    // name serves the pair.
    const std::string base = free_set_name(name, *init.DSL(), "MASK");
    DataSet* c = init.DSL()->AddSet(DataSet::INTEGER, MetaData(base, "count", -1), "MASK");
    DataSet* a = init.DSL()->AddSet(DataSet::STRING, MetaData(base, "atoms", -1), "MASK");
    if (c == nullptr || a == nullptr)
        return ERR;
    legend_from_name(c);
    legend_from_name(a);
    s.count = Held<DataSet>(c);
    s.atoms = Held<DataSet>(a);
    return words_left(args) ? ERR : OK;
}

// Only the topology is noted here; the selection waits for coordinates, so an expression that
// fails shows up in DoAction.
Action::RetType Action_Mask::Setup(ActionSetup& setup) {
    s_->top = setup.Top();
    return OK;
}

Action::RetType Action_Mask::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    // A new mask for each frame, so nothing selected in the frame before carries over.
    AtomMask m(s.text);
    if (s.top->SetupIntegerMask(m, *frm.ModifyFrm()) != 0)
        return ERR;
    // Atoms 0, 4 and 7 give the text "0 4 7"; a frame where nothing is selected gives an empty
    // string and a count of 0.
    std::string list;
    for (int i : m)
        list += (list.empty() ? "" : " ") + std::to_string(i);
    // A negative frame number is stored at index 0, as it would turn into a huge index when made
    // unsigned.
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    set_value(s.count, at, m.Nselected());
    if (auto* d = dynamic_cast<DataSet_string*>(s.atoms.get())) {
        // The string set is indexed directly and must be long enough first: with 3 entries and at
        // = 5 it grows to 6.
        if (d->Size() <= at)
            d->Resize(at + 1);
        (*d)[at] = list;
    }
    return OK;
}

} // namespace lorimax
