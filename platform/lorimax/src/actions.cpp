/*
 * Implements the basic trajectory actions: measurements such as RMSD, distances, angles and cell
 * volume, and changes to atoms, coordinates, imaging or box. For each, Init reads the command's
 * words, Setup resolves masks and masses on a topology, and DoAction handles one frame, so the
 * calls must come in that order, with a new Setup when the topology changes. Measurements create
 * their result set in make_result and store by frame number through add_value. The others edit the
 * frame in place, except strip, which hands on a topology and frame of its own. Align is built on
 * rmsd, and autoimage on image.
 */
#include "lorimax/actions.h"

#include "command_words.h"
#include "fit.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/geometry.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

namespace lorimax {

namespace {
// Multiplying turns radians into degrees; rotate divides by it to go the other way.
constexpr double rad_to_deg = 180.0 / std::numbers::pi;

// Coordinates of the masked atoms of a frame, contiguous.
void gather(const Frame& f, const AtomMask& m, std::vector<double>& out) {
    // The order is that of the mask, not of the topology: if the mask's third atom is atom 17, its
    // x, y and z go to entries 6, 7 and 8. A vector kept between frames is not allocated again
    // while the mask stays the same size.
    out.resize(3 * static_cast<std::size_t>(m.Nselected()));
    for (int k = 0; k < m.Nselected(); ++k)
        for (int c = 0; c < 3; ++c)
            out[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] = f.XYZ(m[k])[c];
}

// Weights in the order gather uses, so w[k] belongs to the atom at 3k. With weighting off the
// vector is empty, which the users of it take as a weight of 1 for each atom.
std::vector<double> masked_weights(const std::vector<double>& mass, const AtomMask& m, bool on) {
    std::vector<double> w;
    if (!on)
        return w;
    for (const int i : m)
        w.push_back(mass[static_cast<std::size_t>(i)]);
    return w;
}

// The (mass-weighted) centre of the masked atoms, summed in place: no storage per frame.
Vec3 centre(const Frame& f, const AtomMask& m, const std::vector<double>& mass, bool useMass) {
    double c[3] = {0, 0, 0}, total = 0.0;
    for (const int i : m) {
        const double wi = useMass ? mass[static_cast<std::size_t>(i)] : 1.0;
        const double* p = f.XYZ(i);
        for (int k = 0; k < 3; ++k)
            c[k] += wi * p[k];
        total += wi;
    }
    // A total of 0, from an empty mask or masses that are all 0, gives the origin and not a
    // division by 0.
    if (total == 0.0)
        return Vec3();
    return Vec3(c[0] / total, c[1] / total, c[2] / total);
}

// Indexed by topology atom, not by position in the mask, as centre and masked_weights look masses
// up by the mask's atom numbers.
std::vector<double> masses_of(const Topology& top) {
    std::vector<double> m;
    for (const Atom& a : top.Atoms())
        m.push_back(a.Mass());
    return m;
}

// The "x", "y" and "z" keywords into v (def where one is absent); refused with `message` when
// one is not finite.
bool xyz_keys(ArgList& args, double def, double (&v)[3], std::string_view message) {
    // All three keys are taken from the list before one is judged. The default is the caller's, as
    // the value that changes nothing differs: 0 for a shift or an angle, 1 for a factor.
    v[0] = args.getKeyDouble("x", def);
    v[1] = args.getKeyDouble("y", def);
    v[2] = args.getKeyDouble("z", def);
    for (const double d : v)
        if (!std::isfinite(d)) {
            refuse(message);
            return false;
        }
    return true;
}

// The scalar types a dihedral's "type" names.
const struct {
    const char* word;
    MetaData::scalarType type;
} dihedral_types[] = {
    {"alpha", MetaData::ALPHA},  {"beta", MetaData::BETA},       {"gamma", MetaData::GAMMA},
    {"delta", MetaData::DELTA},  {"epsilon", MetaData::EPSILON}, {"zeta", MetaData::ZETA},
    {"nu1", MetaData::NU1},      {"nu2", MetaData::NU2},         {"h1p", MetaData::H1P},
    {"c2p", MetaData::C2P},      {"chin", MetaData::CHIN},       {"phi", MetaData::PHI},
    {"psi", MetaData::PSI},      {"chip", MetaData::CHIP},       {"omega", MetaData::OMEGA},
    {"pucker", MetaData::PUCKER}};

} // namespace

// ---- Shared parts -------------------------------------------------------------------------

Action_Computed::~Action_Computed() = default;

// Takes "name" and "out", adds the set that add_value fills, and links it to a data file when
// "out" is given. Non-zero means failure. Callers run it last in Init, after their own words have
// been accepted, so that a bad command adds no set.
int Action_Computed::make_result(ArgList& args, ActionInit& init, DataSet::DataType type,
                                 const char* base, MetaData::scalarType st) {
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    if (!have_result_list(init.DSL(), base))
        return 1;
    MetaData meta(name);
    meta.SetScalarType(st);
    DataSet* s = init.DSL()->AddSet(type, meta, base);
    if (s == nullptr)
        return 1;
    legend_from_name(s);
    result_ = Held<DataSet>(s);
    if (!out.empty()) {
        if (init.DFL() == nullptr)
            return refuse(std::string("Error: ") + base + ": no data-file list for 'out " + out +
                          "'.");
        if (init.DFL()->AddSetToFile(FileName(out), s) == nullptr)
            return 1;
    }
    return 0;
}

Action::RetType Action_Computed::setup_mask(AtomMask& m, const Topology& top,
                                            const char* what) const {
    return mask_setup(m, top, what);
}

void Action_Computed::add_value(int frameNum, double v) {
    // A negative frame number goes to entry 0. When no set was made, as for an action that moves
    // the frame, the cast gives null and the value is dropped.
    if (auto* d = dynamic_cast<DataSet_1D*>(result_.get()))
        d->SetY(static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum), v);
}

// ---- rmsd and align ----------------------------------------------------------------------

void Action_Rmsd::Help() const {
    output_line("rmsd [name <set>] [<mask>] [nofit] [mass] [first | reference | ref <name>]\n"
                "     [refmask <mask>] [out <file>]\n"
                "  RMSD of the mask's atoms from the reference (first frame by default, else the\n"
                "  first reference set, or the reference set named), after the optimal\n"
                "  superposition unless nofit; mass weights by atomic mass.");
}

Action::RetType Action_Rmsd::Init(ArgList& args, ActionInit& init, int) {
    // Align comes through here as well, hence its words in this list. The two part ways at
    // moves_frame(): an action that moves the frame makes no result set.
    skip_keyword(args, {"rmsd", "rms", "superpose", "align"});
    fit_ = !args.hasKey("nofit");
    useMass_ = args.hasKey("mass");
    const bool first = args.hasKey("first");
    const bool reference = args.hasKey("reference");
    const std::string refname = args.GetStringKey("ref");
    const std::string refmask = args.GetStringKey("refmask");
    // The three choices are added as 0 or 1: "first reference" makes 2 and is refused, none at all
    // makes 0 and leaves the first frame as the reference.
    if (int(first) + int(reference) + int(!refname.empty()) > 1) {
        refuse("Error: rmsd: give one of first, reference and ref <name>.");
        return ERR;
    }
    refMode_ = REF_FIRST;
    if (reference || !refname.empty()) {
        if (init.DSL() == nullptr) {
            refuse("Error: rmsd: no data-set list to find the reference in.");
            return ERR;
        }
        DataSet* ref = nullptr;
        // The first match in the list's order wins. A plain "reference" leaves refname empty and
        // takes the first reference frame; a name may match either the set's name or its legend.
        for (DataSet* s : *init.DSL())
            if (s->Type() == DataSet::REF_FRAME &&
                (refname.empty() || s->Meta().Name() == refname || s->Legend() == refname)) {
                ref = s;
                break;
            }
        if (ref == nullptr) {
            refuse("Error: rmsd: reference '" + (refname.empty() ? std::string("(any)") : refname) +
                   "' is not in the data-set list.");
            return ERR;
        }
        refSet_ = Held<DataSet>(ref);
        refMode_ = REF_SET;
    }
    std::string m = args.GetMaskNext();
    mask_ = AtomMask(m.empty() ? "*" : m);
    // Without refmask the same expression is used, but as a mask of its own: it is resolved on the
    // reference's topology, where it may pick other atom numbers.
    refMask_ = AtomMask(refmask.empty() ? mask_.MaskString() : refmask);
    if (!moves_frame() && make_result(args, init, DataSet::DOUBLE, "RMSD") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Rmsd::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    RetType r = setup_mask(mask_, top, "rmsd");
    if (r != OK)
        return r;
    mass_ = masses_of(top);
    w_.clear(); // weights of the new set-up at the next frame
    // Coordinates kept from the previous topology are dropped. In first-frame mode the next frame
    // becomes the reference; a reference set is gathered again just below.
    haveRef_ = false;
    if (refMode_ == REF_SET) {
        // The cast holds because Init accepted the set by its REF_FRAME type.
        auto* ref = static_cast<DataSet_Coords_REF*>(refSet_.get());
        // A reference that carries no atoms in its own topology is read with the current one.
        const Topology& rtop = ref->Top().Natom() > 0 ? ref->Top() : top;
        if (rtop.SetupIntegerMask(refMask_) != 0)
            return ERR;
        // Atoms are paired by their position in the two masks, so the counts must agree; names and
        // elements are not compared.
        if (refMask_.Nselected() != mask_.Nselected()) {
            refuse("Error: rmsd: the reference mask selects " +
                   std::to_string(refMask_.Nselected()) + " atoms, the mask " +
                   std::to_string(mask_.Nselected()) + ".");
            return ERR;
        }
        // refMask_ was resolved on rtop and may name any of its atoms, so the frame must have as
        // many before gather reads from it.
        if (ref->RefFrame().Natom() != rtop.Natom()) {
            refuse("Error: rmsd: the reference frame has " +
                   std::to_string(ref->RefFrame().Natom()) + " atoms, its topology " +
                   std::to_string(rtop.Natom()) + ".");
            return ERR;
        }
        gather(ref->RefFrame(), refMask_, ref_);
        haveRef_ = true;
    }
    return OK;
}

Action::RetType Action_Rmsd::DoAction(int frameNum, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    // The mask was resolved on the topology, and a shorter frame would be read past its end, so
    // each index is checked before gather.
    for (const int i : mask_)
        if (i >= f.Natom()) {
            refuse("Error: rmsd: the frame has " + std::to_string(f.Natom()) +
                   " atoms, fewer than the topology it was set up on.");
            return ERR;
        }
    // The frame's masked coordinates and the weights in kept storage: sized once.
    std::vector<double>& x = x_;
    gather(f, mask_, x);
    // The first frame is its own reference: its value is 0 and, for align, it stays where it is
    // but for rounding.
    if (!haveRef_) {
        ref_ = x;
        haveRef_ = true;
    }
    // Setup empties w_, so with mass and 12 atoms the first frame finds 0 against 12 and builds
    // the weights, and later frames find 12. Without mass both sides are 0 and nothing is built.
    if (w_.size() != (useMass_ ? static_cast<std::size_t>(mask_.Nselected()) : 0u))
        w_ = masked_weights(mass_, mask_, useMass_);
    const std::vector<double>& w = w_;
    double value = 0.0;
    // A move needs the rotation and both centres, so the fit is done for align even when "nofit"
    // was given.
    if (fit_ || moves_frame()) {
        const Fit fit = superpose(ref_, x, w);
        value = fit.rmsd;
        if (moves_frame()) {
            // The order matters: the rotation is about the origin, so the mask's centre is first
            // brought there, and after the turn the frame goes to the reference's centre. The fit
            // uses the mask's atoms, but these calls move the whole frame.
            f.NegTranslate(fit.cmoving);
            f.Rotate(fit.rot);
            f.Translate(fit.cref);
        }
    } else {
        value = rmsd_nofit(ref_, x, w);
    }
    add_value(frameNum, value);
    return OK;
}

void Action_Align::Help() const {
    output_line("align [<mask>] [mass] [first | reference | ref <name>] [refmask <mask>]\n"
                "  Moves each whole frame onto the reference by the optimal superposition of the\n"
                "  mask's atoms.");
}

Action::RetType Action_Align::Init(ArgList& args, ActionInit& init, int debug) {
    return Action_Rmsd::Init(args, init, debug);
}

// ---- radgyr --------------------------------------------------------------------------------

void Action_Radgyr::Help() const {
    output_line("radgyr [name <set>] [<mask>] [mass] [out <file>]\n"
                "  Radius of gyration of the mask's atoms about their centre.");
}

Action::RetType Action_Radgyr::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"radgyr", "rog"});
    useMass_ = args.hasKey("mass");
    const std::string m = args.GetMaskNext();
    mask_ = AtomMask(m.empty() ? "*" : m);
    if (make_result(args, init, DataSet::DOUBLE, "RoG") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Radgyr::Setup(ActionSetup& setup) {
    mass_ = masses_of(*setup.Top());
    return setup_mask(mask_, *setup.Top(), "radgyr");
}

Action::RetType Action_Radgyr::DoAction(int frameNum, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    // The root of the weighted mean squared distance from the centre. Two atoms of equal weight 2
    // Å apart each lie 1 Å from it: s = 2, total = 2, and the radius is 1.
    std::vector<double> x;
    gather(f, mask_, x);
    const std::vector<double> w = masked_weights(mass_, mask_, useMass_);
    const Vec3 c = weighted_centre(x, w);
    double s = 0.0, total = 0.0;
    for (int k = 0; k < mask_.Nselected(); ++k) {
        // The centre and the sum must use the same weights; an empty w stands for 1 here as it
        // does in masked_weights.
        const double wk = w.empty() ? 1.0 : w[static_cast<std::size_t>(k)];
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double d =
                x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)] - c[a];
            d2 += d * d;
        }
        s += wk * d2;
        total += wk;
    }
    // If the weights add up to 0, as with masses that are all 0, the radius is given as 0 and not
    // as a NaN.
    add_value(frameNum, total > 0.0 ? std::sqrt(s / total) : 0.0);
    return OK;
}

// ---- distance, angle, dihedral ----------------------------------------------------------

int Action_Distance::read_masks(ArgList& args, int n) {
    // Shared by distance, angle and dihedral, which ask for 2, 3 and 4 masks. The order given is
    // the order of the points, so masks_[1] is the vertex of an angle and masks_[1] to masks_[2]
    // the middle bond of a dihedral.
    masks_.clear();
    for (int k = 0; k < n; ++k) {
        const std::string m = args.GetMaskNext();
        if (m.empty())
            return refuse("Error: " + std::string(args.Command().empty() ? "action" : "") +
                          std::to_string(n) + " masks are needed, " + std::to_string(k) +
                          " were given.");
        masks_.emplace_back(m);
    }
    return 0;
}

void Action_Distance::Help() const {
    output_line("distance [name <set>] <mask1> <mask2> [mass] [noimage] [out <file>]\n"
                "  Distance between the centres of the two masks: the shortest periodic image\n"
                "  when the frame has a box, unless noimage.");
}

Action::RetType Action_Distance::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"distance"});
    useMass_ = args.hasKey("mass");
    image_ = !args.hasKey("noimage");
    // The || stops at the first failure, so no result set is added when a mask is missing.
    if (read_masks(args, 2) != 0 || make_result(args, init, DataSet::DOUBLE, "Dis") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Distance::Setup(ActionSetup& setup) {
    mass_ = masses_of(*setup.Top());
    return masks_setup(masks_, *setup.Top(), "distance");
}

Action::RetType Action_Distance::DoAction(int frameNum, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    const Vec3 a = centre(f, masks_[0], mass_, useMass_), b = centre(f, masks_[1], mass_, useMass_);
    // The image is chosen for the difference of the centres, not for each atom. In a rectangular
    // cell 30 Å wide, centres at x = 2 and x = 28 differ by 26, whose shortest image is -4, so the
    // distance is 4.
    add_value(frameNum, std::sqrt(image_cell(f).Shortest(b - a).Magnitude2()));
    return OK;
}

Reduced_cell Action_Distance::image_cell(const Frame& f) const {
    // Made from the frame's own box at each call, so a box that changes along the trajectory is
    // followed. With imaging off or no box a default cell is returned, and callers use the same
    // expression in both cases.
    return image_ && f.BoxCrd().HasBox() ? Reduced_cell(f.BoxCrd().UnitCell()) : Reduced_cell();
}

void Action_Angle::Help() const {
    output_line("angle [name <set>] <mask1> <mask2> <mask3> [mass] [noimage] [out <file>]\n"
                "  Angle in degrees at the centre of mask2, between the shortest periodic images\n"
                "  of its two arms when the frame has a box, unless noimage.");
}

Action::RetType Action_Angle::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"angle"});
    useMass_ = args.hasKey("mass");
    image_ = !args.hasKey("noimage");
    if (read_masks(args, 3) != 0 || make_result(args, init, DataSet::DOUBLE, "Ang") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Angle::DoAction(int frameNum, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    Vec3 c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = centre(f, masks_[static_cast<std::size_t>(k)], mass_, useMass_);
    const Reduced_cell cell = image_cell(f);
    // Both arms start at the middle centre, so three points in a line with mask2 between the
    // others give 180 and not 0. Each arm is imaged by itself, as either end may lie across a cell
    // face.
    const Vec3 a = cell.Shortest(c[0] - c[1]), b = cell.Shortest(c[2] - c[1]);
    add_value(frameNum, a.Angle(b) * rad_to_deg);
    return OK;
}

void Action_Dihedral::Help() const {
    output_line("dihedral [name <set>] <mask1> <mask2> <mask3> <mask4> [mass]\n"
                "         [type alpha|beta|gamma|delta|epsilon|zeta|nu1|nu2|h1p|c2p|chin|phi|psi|\n"
                "               chip|omega|pucker] [noimage] [out <file>]\n"
                "  Dihedral angle in degrees, in (-180, 180], over the shortest periodic images\n"
                "  of its three bonds when the frame has a box, unless noimage.");
}

Action::RetType Action_Dihedral::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"dihedral"});
    useMass_ = args.hasKey("mass");
    image_ = !args.hasKey("noimage");
    // Without "type" the set is marked UNDEFINED. A given word must match the table exactly; the
    // type labels the set and does not change how the angle is computed.
    MetaData::scalarType st = MetaData::UNDEFINED;
    const std::string type = args.GetStringKey("type");
    if (!type.empty()) {
        bool known = false;
        for (const auto& t : dihedral_types)
            if (type == t.word) {
                st = t.type;
                known = true;
            }
        if (!known) {
            refuse("Error: dihedral: type '" + type + "' is not a dihedral type.");
            return ERR;
        }
    }
    if (read_masks(args, 4) != 0 || make_result(args, init, DataSet::DOUBLE, "Dih", st) != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Dihedral::DoAction(int frameNum, ActionFrame& frm) {
    const Frame& f = *frm.ModifyFrm();
    Vec3 c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = centre(f, masks_[static_cast<std::size_t>(k)], mass_, useMass_);
    // The chain laid out bond by bond, each bond its shortest image.
    const Reduced_cell cell = image_cell(f);
    Vec3 p[4] = {c[0], {}, {}, {}};
    // In a cubic cell of 20 Å, centres at x = 19 and x = 1 are 2 apart through the face, so the
    // second point is placed at 21. Adding the imaged bonds keeps the points one connected chain;
    // imaging each point by itself could break a bond.
    for (int k = 1; k < 4; ++k)
        p[k] = p[k - 1] + cell.Shortest(c[k] - c[k - 1]);
    add_value(frameNum, Torsion(p[0].Dptr(), p[1].Dptr(), p[2].Dptr(), p[3].Dptr()) * rad_to_deg);
    return OK;
}

// ---- strip and unstrip ------------------------------------------------------------------

Action_Strip::Action_Strip() = default;
Action_Strip::~Action_Strip() = default;

void Action_Strip::Help() const {
    output_line(
        "strip <mask>\n"
        "  Removes the mask's atoms: later actions see the topology and frames of the rest.");
}

Action::RetType Action_Strip::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"strip"});
    const std::string m = args.GetMaskNext();
    // The mask has no default here, unlike most actions: taking all atoms would leave nothing.
    if (m.empty()) {
        refuse("Error: strip: a mask of the atoms to remove is needed.");
        return ERR;
    }
    strip_ = AtomMask(m);
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Strip::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(strip_) != 0)
        return ERR;
    if (strip_.None()) {
        error_line("Warning: strip: mask '" + strip_.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    // The command names what to remove, but the topology and the frames are cut down by what
    // stays, so the mask is inverted once here and used for both.
    keep_ = strip_;
    keep_.InvertMask();
    newTop_.reset(top.ModifyStateByMask(keep_));
    if (!newTop_)
        return ERR;
    // The action keeps the new topology in newTop_ and passes on a plain pointer, so it must
    // outlive the later actions' use of it; the next Setup replaces it.
    setup.SetTopology(newTop_.get());
    return OK;
}

Action::RetType Action_Strip::DoAction(int, ActionFrame& frm) {
    // NmaskAtoms is the number of atoms the mask was resolved on, not the number kept: with 3 of
    // 10 atoms stripped it is 10, which the incoming frame must match.
    if (keep_.NmaskAtoms() != frm.ModifyFrm()->Natom()) {
        refuse("Error: strip: the frame has " + std::to_string(frm.ModifyFrm()->Natom()) +
               " atoms, the topology " + std::to_string(keep_.NmaskAtoms()) + ".");
        return ERR;
    }
    if (newFrame_.SetFrame(*frm.ModifyFrm(), keep_) != 0)
        return ERR;
    // The kept atoms are copied into newFrame_ and later actions are pointed at that copy, so the
    // incoming frame stays as it was. The copy is overwritten at the next frame.
    frm.SetFrame(&newFrame_);
    return OK;
}

Action_Unstrip::Action_Unstrip() = default;

void Action_Unstrip::Help() const {
    output_line("unstrip\n  Later actions see the original topology and frames again.");
}

Action::RetType Action_Unstrip::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"unstrip"});
    return words_left(args) ? ERR : OK;
}

// ---- coordinate transformations --------------------------------------------------------

Action::RetType Action_Transform::Setup(ActionSetup& setup) {
    // The set-up of the coordinate changes, which keep their mask in mask_. They pass on what
    // GetMaskNext returned, so an empty expression is turned into all atoms here.
    const Topology& top = *setup.Top();
    mass_ = masses_of(top);
    if (mask_.MaskString().empty())
        mask_.SetMaskString("*");
    if (top.SetupIntegerMask(mask_) != 0)
        return ERR;
    if (mask_.None()) {
        error_line("Warning: mask '" + mask_.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    return OK;
}

void Action_Translate::Help() const {
    output_line("translate [x <dx>] [y <dy>] [z <dz>] [<mask>]\n  Moves the mask's atoms.");
}

Action::RetType Action_Translate::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"translate"});
    if (!xyz_keys(args, 0.0, d_, "Error: translate: a shift is not finite."))
        return ERR;
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Translate::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    // Only the mask's atoms move, so a mask that covers part of a molecule shifts that part
    // against the rest.
    for (const int i : mask_)
        for (int k = 0; k < 3; ++k)
            f.XYZ(i)[k] += d_[k];
    return OK;
}

void Action_Scale::Help() const {
    output_line("scale [x <sx>] [y <sy>] [z <sz>] [<mask>]\n"
                "  Multiplies the mask's coordinates by the factors.");
}

Action::RetType Action_Scale::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"scale"});
    // An axis that is not named gets factor 1 and keeps its coordinates.
    if (!xyz_keys(args, 1.0, s_, "Error: scale: a factor is not finite."))
        return ERR;
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Scale::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    // The factors apply to coordinates measured from the origin, so the atoms' centre moves too:
    // with x 2, an atom at x = 3 goes to 6.
    for (const int i : mask_)
        for (int k = 0; k < 3; ++k)
            f.XYZ(i)[k] *= s_[k];
    return OK;
}

void Action_Rotate::Help() const {
    output_line("rotate [x <deg>] [y <deg>] [z <deg>] [<mask>]\n"
                "  Rotates the mask's atoms about the origin: about x, then y, then z.");
}

Action::RetType Action_Rotate::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"rotate"});
    double deg[3];
    if (!xyz_keys(args, 0.0, deg, "Error: rotate: an angle is not finite."))
        return ERR;
    Matrix_3x3 r;
    // The three turns are joined into one matrix here, so a frame costs one product an atom.
    r.CalcRotationMatrix(deg[0] / rad_to_deg, deg[1] / rad_to_deg, deg[2] / rad_to_deg);
    for (int k = 0; k < 9; ++k)
        r_[k] = r[k];
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Rotate::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    const Matrix_3x3 r(r_);
    // The turn is about the origin and not about the mask's centre: atoms away from the origin
    // swing around it. A center with "origin" beforehand makes them turn in place.
    for (const int i : mask_)
        f.SetXYZ(i, r * f.XYZvec(i));
    return OK;
}

void Action_Center::Help() const {
    output_line("center [<mask>] [mass] [origin]\n"
                "  Moves every atom so that the mask's centre is at the box centre, or at the\n"
                "  origin (origin, or no box).");
}

Action::RetType Action_Center::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"center"});
    useMass_ = args.hasKey("mass");
    origin_ = args.hasKey("origin");
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Center::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    Vec3 target;
    if (!origin_ && f.BoxCrd().HasBox()) {
        const Matrix_3x3& u = f.BoxCrd().UnitCell();
        // Half the sum of the three cell vectors is the middle of the cell, tilted or not: a
        // rectangular cell of 40 x 50 x 60 gives (20, 25, 30).
        target = (u.Row1() + u.Row2() + u.Row3()) * 0.5;
    }
    // The mask decides the shift, but the whole frame takes it, so distances between atoms do not
    // change.
    f.Translate(target - centre(f, mask_, mass_, useMass_));
    return OK;
}

Action_Principal::Action_Principal() = default;
Action_Principal::~Action_Principal() = default;

void Action_Principal::Help() const {
    output_line("principal [<mask>] [mass] [dorotation] [name <set>]\n"
                "  Principal axes of the mask's atoms; dorotation turns the frame (about the\n"
                "  mask's centre, put at the origin) so that they lie along x, y, z, largest\n"
                "  moment last; name keeps the axes of every frame in a 3x3-matrix set.");
}

Action::RetType Action_Principal::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"principal"});
    useMass_ = args.hasKey("mass");
    rotate_ = args.hasKey("dorotation");
    const std::string name = args.GetStringKey("name");
    // The set is optional: without a name axes_ stays empty and DoAction stores nothing.
    if (!name.empty()) {
        if (init.DSL() == nullptr) {
            refuse("Error: principal: no data-set list for the axes.");
            return ERR;
        }
        DataSet* s = init.DSL()->AddSet(DataSet::MAT3X3, MetaData(name));
        legend_from_name(s);
        if (s == nullptr)
            return ERR;
        axes_ = Held<DataSet>(s);
    }
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Principal::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    const Vec3 c = centre(f, mask_, mass_, useMass_);
    // Inertia tensor about the centre.
    double I[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const int i : mask_) {
        const double w = useMass_ ? mass_[static_cast<std::size_t>(i)] : 1.0;
        const Vec3 r = f.XYZvec(i) - c;
        const double r2 = r.Magnitude2();
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                I[3 * a + b] += w * ((a == b ? r2 : 0.0) - r[a] * r[b]);
    }
    Matrix_3x3 axes(I);
    Vec3 moments;
    // Replaces the tensor in axes by its eigenvectors and fills moments; if it fails there are no
    // axes to store or turn by, and the frame ends in an error.
    if (axes.Diagonalize(moments) != 0)
        return ERR;
    // Rows of `axes` are the axes, ascending moments; right-handed.
    const Vec3 third = axes.Row1().Cross(axes.Row2());
    // An eigenvector may come with either sign, so the three could form a left-handed set, and
    // applying that would mirror the molecule. The cross product of the first two, x and y giving
    // z, fixes the third and makes the matrix a pure rotation.
    for (int k = 0; k < 3; ++k)
        axes[6 + k] = third[k];
    // Appended in the order the frames come, not placed by frame number. The axes are those of the
    // frame before it is turned.
    if (auto* m = dynamic_cast<DataSet_Mat3x3*>(axes_.get()))
        m->AddMat3x3(axes);
    if (rotate_) {
        // The centre must be at the origin before the turn, and it is left there.
        f.NegTranslate(c);
        f.Rotate(axes);
    }
    return OK;
}

// ---- imaging ------------------------------------------------------------------------------

namespace {
// Fractional coordinates of a point in the cell, and back.
Vec3 to_frac(const Box& b, const Vec3& r) {
    return b.FracCell() * r;
}
// Adds up the cell vectors by the fractions, so it holds for tilted cells too; (0.5, 0.5, 0.5)
// gives the middle of the cell.
Vec3 from_frac(const Box& b, const Vec3& s) {
    const Matrix_3x3& u = b.UnitCell();
    return u.Row1() * s[0] + u.Row2() * s[1] + u.Row3() * s[2];
}

// Moves each group by whole cell vectors so that its centre's fractional coordinates are in
// [lo, lo + 1).
void wrap_groups(Frame& f, const std::vector<std::vector<int>>& groups, const Vec3& lo) {
    // One shift is worked out from the centre and given to all the group's atoms, so a group is
    // never broken, though some of its atoms may stick out of the cell.
    const Box& b = f.BoxCrd();
    for (const auto& g : groups) {
        Vec3 c;
        for (const int i : g)
            c += f.XYZvec(i);
        // The plain mean, without masses. It divides by the size, so a group must not be empty;
        // Action_Image::Setup stores none that is.
        c *= 1.0 / static_cast<double>(g.size());
        const Vec3 s = to_frac(b, c);
        Vec3 shift;
        // With lo = 0, a centre at 1.3 has floor 1, is shifted by -1 and ends at 0.3. With lo =
        // -0.5, a centre at -0.7 has floor(-0.2) = -1, is shifted by +1 and ends at 0.3 as well.
        for (int k = 0; k < 3; ++k)
            shift[k] = -std::floor(s[k] - lo[k]);
        // A group already in the cell is not rewritten, so its coordinates keep their exact
        // values.
        if (shift.IsZero())
            continue;
        const Vec3 d = from_frac(b, shift);
        for (const int i : g)
            f.SetXYZ(i, f.XYZvec(i) + d);
    }
}
} // namespace

void Action_Image::Help() const {
    output_line("image [<mask>] [bymol | byres | byatom] [origin]\n"
                "  Moves each molecule (residue, atom) of the mask by whole cell vectors so that\n"
                "  its centre lies in the primary cell (centred on the origin with origin);\n"
                "  orthorhombic and triclinic cells.");
}

Action::RetType Action_Image::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"image"});
    if (args.hasKey("byatom"))
        mode_ = BYATOM;
    else if (args.hasKey("byres"))
        mode_ = BYRES;
    else {
        // The result is not needed, as molecules are the default; the call takes the word from the
        // list so that words_left does not count it as unknown.
        args.hasKey("bymol");
        mode_ = BYMOL;
    }
    origin_ = args.hasKey("origin");
    mask_ = AtomMask(args.GetMaskNext());
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Image::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    // Skipped when the coordinate information is there and neither it nor the topology has a box.
    // In other cases the set-up goes on and DoAction checks the box of each frame.
    if (setup.CoordInfo() != nullptr && !setup.CoordInfo()->HasBox() && !top.ParmBox().HasBox()) {
        error_line("Warning: image: no box; the action is skipped.");
        return SKIP;
    }
    if (mask_.MaskString().empty())
        mask_.SetMaskString("*");
    if (top.SetupIntegerMask(mask_) != 0)
        return ERR;
    groups_.clear();
    // Takes the selected atoms from begin up to but not including end. If a residue is partly
    // selected, its centre comes from those atoms alone and they alone are moved.
    auto add = [&](int begin, int end) {
        std::vector<int> g;
        for (int i = begin; i < end; ++i)
            if (mask_.IsSelected(i))
                g.push_back(i);
        if (!g.empty())
            groups_.push_back(std::move(g));
    };
    if (mode_ == BYATOM)
        for (const int i : mask_)
            groups_.push_back({i});
    else if (mode_ == BYRES)
        for (const Residue& r : top.Residues())
            add(r.FirstAtom(), r.LastAtom());
    else
        for (const Molecule& m : top.Molecules()) {
            // A molecule may consist of several separate runs of atoms, so its segments are
            // gathered into one group and not passed to add one at a time, which would image each
            // run by itself.
            std::vector<int> g;
            for (const Segment& s : m.MolUnit().Segments())
                for (int i = s.Begin(); i < s.End(); ++i)
                    if (mask_.IsSelected(i))
                        g.push_back(i);
            if (!g.empty())
                groups_.push_back(std::move(g));
        }
    // No groups means nothing to move, for instance when imaging by molecule on a topology that
    // has none.
    return groups_.empty() ? SKIP : OK;
}

Action::RetType Action_Image::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    if (!f.BoxCrd().HasBox()) {
        refuse("Error: image: the frame has no box.");
        return ERR;
    }
    // The lower edge of the cell in fractions: from 0 the cell starts at the origin, from -0.5 it
    // is centred on it.
    const double lo = origin_ ? -0.5 : 0.0;
    wrap_groups(f, groups_, Vec3(lo, lo, lo));
    return OK;
}

void Action_AutoImage::Help() const {
    output_line(
        "autoimage [anchor <mask>] [origin]\n"
        "  Moves the anchor (the first molecule by default) to the cell centre (the origin\n"
        "  with origin) and images every other molecule into the cell around it.");
}

Action::RetType Action_AutoImage::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"autoimage"});
    const std::string a = args.GetStringKey("anchor");
    anchorGiven_ = !a.empty();
    anchor_ = AtomMask(a);
    origin_ = args.hasKey("origin");
    // Setup runs Action_Image::Setup, which groups by mode_, so it is fixed to molecules here.
    mode_ = BYMOL;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_AutoImage::Setup(ActionSetup& setup) {
    const Topology& top = *setup.Top();
    if (!anchorGiven_) {
        if (top.Nmol() == 0) {
            refuse("Error: autoimage: the topology has no molecules.");
            return ERR;
        }
        const auto& segs = top.Mol(0).MolUnit().Segments();
        // Built straight from atom numbers, so it needs no resolving on the topology, unlike an
        // anchor given as an expression.
        anchor_ = AtomMask(segs.front().Begin(), segs.back().End(), top.Natom());
    } else if (top.SetupIntegerMask(anchor_) != 0) {
        return ERR;
    }
    if (anchor_.None()) {
        error_line("Warning: autoimage: the anchor selects no atoms.");
        return SKIP;
    }
    // Must be set before Action_Image::Setup, which resolves mask_ and builds the groups from it;
    // all atoms are selected so that no molecule is left out or cut.
    mask_ = AtomMask("*");
    const RetType r = Action_Image::Setup(setup);
    if (r != OK)
        return r;
    // The anchor's molecules are not imaged: they stay whole where the anchor puts them.
    std::vector<std::vector<int>> rest;
    for (auto& g : groups_)
        if (!std::any_of(g.begin(), g.end(), [&](int i) { return anchor_.IsSelected(i); }))
            rest.push_back(std::move(g));
    groups_ = std::move(rest);
    // This is OK even when no other molecule is left: DoAction still has the anchor to put in
    // place.
    return OK;
}

Action::RetType Action_AutoImage::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    if (!f.BoxCrd().HasBox()) {
        refuse("Error: autoimage: the frame has no box.");
        return ERR;
    }
    const Box& b = f.BoxCrd();
    const Vec3 target = origin_ ? Vec3() : from_frac(b, Vec3(0.5, 0.5, 0.5));
    std::vector<double> none;
    // The whole frame moves first and the molecules are wrapped after, as wrapping depends on
    // where they then lie. In a 40 Å cube with the anchor's centre at 5 on each axis the shift is
    // 15; a molecule at 30 goes to 45, fraction 1.125, and is brought back to 5. No masses are
    // used, hence the empty vector.
    f.Translate(target - centre(f, anchor_, none, false));
    const double lo = origin_ ? -0.5 : 0.0;
    wrap_groups(f, groups_, Vec3(lo, lo, lo));
    return OK;
}

// ---- box and volume ------------------------------------------------------------------------

void Action_Box::Help() const {
    output_line("box [x <a>] [y <b>] [z <c>] [alpha <deg>] [beta <deg>] [gamma <deg>] | nobox\n"
                "  Sets the given cell values of every frame (the others kept; angles 90 when the\n"
                "  frame has no box), or removes the box.");
}

Action::RetType Action_Box::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"box"});
    nobox_ = args.hasKey("nobox");
    const char* keys[6] = {"x", "y", "z", "alpha", "beta", "gamma"};
    for (int k = 0; k < 6; ++k) {
        // Whether the key is there is noted before getKeyDouble reads it, because the 0 it returns
        // for an absent key must not be taken as a given value.
        given_[k] = args.Contains(keys[k]);
        xyzabg_[k] = args.getKeyDouble(keys[k], 0.0);
        if (given_[k] && (!std::isfinite(xyzabg_[k]) || xyzabg_[k] <= 0.0)) {
            refuse(std::string("Error: box: ") + keys[k] + " must be a finite number above 0.");
            return ERR;
        }
    }
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Box::Setup(ActionSetup& setup) {
    info_ = setup.CoordInfo() != nullptr ? *setup.CoordInfo() : CoordinateInfo();
    Box b = info_.TrajBox();
    if (nobox_) {
        b.SetNoBox();
    } else {
        double v[6] = {0, 0, 0, 90, 90, 90};
        // A given value comes first, then that of the incoming box, then the default of 90 for an
        // angle and 0 for a length. "x 50" with no box thus leaves y and z at 0, and the check
        // below decides whether the six values make a cell.
        for (int k = 0; k < 6; ++k)
            v[k] = given_[k] ? xyzabg_[k] : (b.HasBox() ? b[k] : v[k]);
        if (b.SetupFromXyzAbg(v) != 0 || !b.HasBox()) {
            refuse("Error: box: the values do not make a cell.");
            return ERR;
        }
    }
    info_.SetBox(b);
    // Later actions get a pointer to the action's own copy with the new box, and the caller's
    // information is not changed.
    setup.SetCoordInfo(&info_);
    return OK;
}

Action::RetType Action_Box::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    Box b = f.BoxCrd();
    if (nobox_) {
        b.SetNoBox();
    } else {
        double v[6];
        // Worked out for each frame, since the values not given may vary: "x 50" on a frame of 40
        // x 41 x 42 gives 50 x 41 x 42. A frame without a box takes them from the box completed in
        // Setup.
        for (int k = 0; k < 6; ++k)
            v[k] = given_[k] ? xyzabg_[k] : (b.HasBox() ? b[k] : info_.TrajBox()[k]);
        if (b.SetupFromXyzAbg(v) != 0)
            return ERR;
    }
    f.SetBox(b);
    return OK;
}

void Action_Volume::Help() const {
    output_line("volume [name <set>] [out <file>]\n  Cell volume of every frame (cubic Angstrom).");
}

Action::RetType Action_Volume::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"volume"});
    if (make_result(args, init, DataSet::DOUBLE, "Vol") != 0)
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Volume::Setup(ActionSetup& setup) {
    // The same test as for image: skipped when neither the coordinate information nor the topology
    // has a box, and carried on when there is no coordinate information to tell.
    if (setup.CoordInfo() != nullptr && !setup.CoordInfo()->HasBox() &&
        !setup.Top()->ParmBox().HasBox()) {
        error_line("Warning: volume: no box; the action is skipped.");
        return SKIP;
    }
    return OK;
}

Action::RetType Action_Volume::DoAction(int frameNum, ActionFrame& frm) {
    // Read from the frame's own box, so a cell that changes size along the trajectory is followed,
    // and a box action placed earlier counts.
    add_value(frameNum, frm.ModifyFrm()->BoxCrd().CellVolume());
    return OK;
}

} // namespace lorimax
