// multivector and makestructure: vectors within residues, backbone dihedrals set.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "lorimax/geometry.h"
#include "messages.h"
#include "residue_atoms.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

// ---- multivector ---------------------------------------------------------------------------

struct Action_MultiVector::State {
    std::string atom1, atom2, name, out;
    // Residue numbers count from 1. A last of -1 means no resrange was given, and Setup then runs
    // to the final residue of the topology.
    int first = 1, last = -1;
    // Kept because the sets are created in Setup, once the matching residues are known, and that
    // step still needs the set and file lists handed to Init.
    ActionInit init;
    // Entry k of atoms, labels and sets belongs to the same residue; DoAction pairs atoms and sets
    // by that index alone.
    std::vector<std::array<int, 2>> atoms;
    std::vector<std::string> labels;
    std::vector<Held<DataSet>> sets;
};

Action_MultiVector::Action_MultiVector() : s_(std::make_unique<State>()) {}
Action_MultiVector::~Action_MultiVector() = default;

void Action_MultiVector::Help() const {
    output_line("multivector [name <set>] name1 <atom> name2 <atom> [resrange <a>[-<b>]]\n"
                "  [out <file>]\n"
                "  The vector from atom name1 to atom name2 of each residue of the range (Å), a\n"
                "  vector set a residue with atom name1 as origin.");
}

Action::RetType Action_MultiVector::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"multivector"});
    State& s = *s_;
    s.name = args.GetStringKey("name");
    s.out = args.GetStringKey("out");
    s.atom1 = args.GetStringKey("name1");
    s.atom2 = args.GetStringKey("name2");
    const std::string range = args.GetStringKey("resrange");
    if (s.atom1.empty() || s.atom2.empty()) {
        refuse("Error: multivector: name1 <atom> and name2 <atom> are needed (e.g. name1 N "
               "name2 H).");
        return ERR;
    }
    if (!range.empty() && !residue_range(range, s.first, s.last)) {
        refuse("Error: multivector: resrange '" + range +
               "' is not a residue number or a range a-b of residue numbers from 1.");
        return ERR;
    }
    // The set list has to be checked before free_set_name dereferences it below. A file list is
    // required only when an out file was named.
    if (!have_result_list(init.DSL(), "multivector") || (!s.out.empty() && init.DFL() == nullptr))
        return ERR;
    s.init = init;
    s.name = free_set_name(s.name, *init.DSL(), "MV");
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_MultiVector::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    // The upper end is clipped to the topology. With resrange 3-5 the loop takes r = 2, 3, 4; in a
    // topology of 4 residues it stops after r = 3.
    const int last = s.last < 0 ? top.Nres() : std::min(s.last, top.Nres());
    std::vector<std::array<int, 2>> found;
    std::vector<std::string> labels;
    for (int r = s.first - 1; r < last; ++r) {
        const int a = named_atom(top, r, s.atom1.c_str());
        const int b = named_atom(top, r, s.atom2.c_str());
        // A residue without one of the two atoms gets no set, as with a proline when name2 is H.
        // Labels carry the residue's own number, so N-H:7 stays residue 7 whatever was passed over
        // before it.
        if (a < 0 || b < 0)
            continue;
        found.push_back({a, b});
        labels.push_back(s.atom1 + "-" + s.atom2 + ":" + std::to_string(r + 1));
    }
    // The sets member is empty until sets have been made, which is how a first set-up is told from
    // a later one. The lambda names the sets from s.labels, not from the local labels, so the
    // member must be filled by the time it runs.
    return take_labelled(found, labels, s.atoms, s.labels, s.sets.empty(),
                         "Warning: multivector: no residue of the range has atoms " + s.atom1 +
                             " and " + s.atom2 + ".",
                         "Error: multivector: the residues are not those of the first set-up.",
                         [&] {
                             return labelled_sets(*s.init.DSL(), DataSet::VECTOR, s.name, "MV",
                                                  s.labels, s.sets, s.init.DFL(), s.out);
                         });
}

Action::RetType Action_MultiVector::DoAction(int, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    for (std::size_t k = 0; k < s.atoms.size(); ++k) {
        const Vec3 a = f.XYZvec(s.atoms[k][0]);
        // The cast relies on Setup having asked for DataSet::VECTOR. With name1 at (1, 0, 0) and
        // name2 at (1, 2, 0), the stored vector is (0, 2, 0) and its origin (1, 0, 0).
        static_cast<DataSet_Vector*>(s.sets[k].get())->AddVxyz(f.XYZvec(s.atoms[k][1]) - a, a);
    }
    return OK;
}

// ---- makestructure -------------------------------------------------------------------------

namespace {
struct Shape {
    const char* name;
    double phi, psi; // degrees
};
// Init looks a shape up here before trying to read two numbers. Help and Init's error text spell
// these names out by hand, so a new entry has to be added there as well.
const Shape shapes[] = {
    {"alpha", -57.8, -47.0}, {"left", 57.8, 47.0},        {"pp2", -75.0, 145.0},
    {"beta", -139.0, 135.0}, {"parallel", -119.0, 113.0}, {"extended", 180.0, 180.0},
};

// Turns the points `moving` by `angle` (radians) about the axis through a towards b.
void turn(Frame& f, const double* a, const double* b, double angle,
          const std::vector<int>& moving) {
    // The rotation formula below holds only for an axis of unit length. The points a and b must
    // differ, or the scaling divides by zero.
    Vec3 u(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    u *= 1.0 / std::sqrt(u.Magnitude2());
    const double c = std::cos(angle), s = std::sin(angle);
    // Copied before the loop because a may point into the frame that the loop writes to.
    const Vec3 origin(a);
    for (const int i : moving) {
        const Vec3 p = f.XYZvec(i) - origin;
        // Rodrigues' rotation, right-handed about u. With u along z, an angle of 90 degrees and p
        // = (1, 0, 0), the cosine and axis terms vanish and u x p gives (0, 1, 0).
        const Vec3 q = p * c + u.Cross(p) * s + u * ((u * p) * (1.0 - c));
        f.SetXYZ(i, q + origin);
    }
}

// The atoms reached from `from` by bonds without crossing the bond to `across`; empty when
// `across` is reached too (the bond is in a ring).
std::vector<int> beyond(const Topology& top, int across, int from) {
    std::vector<char> seen(static_cast<std::size_t>(top.Natom()), 0);
    std::vector<int> out{from}, todo{from};
    seen[static_cast<std::size_t>(from)] = 1;
    // Marking across as seen keeps the walk from stepping over the bond that is to be turned.
    seen[static_cast<std::size_t>(across)] = 1;
    while (!todo.empty()) {
        const int a = todo.back();
        todo.pop_back();
        for (auto it = top[a].bondbegin(); it != top[a].bondend(); ++it) {
            // Meeting across from an atom other than from means a second path joins the two ends,
            // so one side cannot turn alone. From CA of a proline the walk goes CB, CG, CD and
            // there finds N. Larger loops of bonds around the bond count in the same way.
            if (*it == across && a != from)
                return {};
            if (seen[static_cast<std::size_t>(*it)])
                continue;
            seen[static_cast<std::size_t>(*it)] = 1;
            out.push_back(*it);
            todo.push_back(*it);
        }
    }
    // The list starts with from itself, so an empty result can only mean a closed loop. That atom
    // lies on the axis, and turning it changes nothing.
    return out;
}
} // namespace

struct Action_MakeStructure::State {
    struct Request {
        double phi, psi; // degrees
        int first, last; // residues from 1
    };
    // One dihedral to set: atoms[1] and atoms[2] span the axis, and moving holds the atoms on the
    // side of atoms[2].
    struct Turn {
        std::array<int, 4> atoms;
        double target; // radians
        std::vector<int> moving;
    };
    // Requests come from the command and last for the whole run; turns are derived from them for
    // the current topology.
    std::vector<Request> requests;
    std::vector<Turn> turns;
};

Action_MakeStructure::Action_MakeStructure() : s_(std::make_unique<State>()) {}
Action_MakeStructure::~Action_MakeStructure() = default;

void Action_MakeStructure::Help() const {
    output_line(
        "makestructure <shape>:<a>[-<b>] ...\n"
        "  Sets phi and psi of the residues a to b (from 1) by turning the chain beyond each\n"
        "  bond; <shape> is alpha (-57.8, -47), left (57.8, 47), pp2 (-75, 145), beta (-139,\n"
        "  135), parallel (-119, 113), extended (180, 180), or <phi>,<psi> in degrees. A phi\n"
        "  inside a ring (proline) is left as it is.");
}

Action::RetType Action_MakeStructure::Init(ArgList& args, ActionInit&, int) {
    skip_keyword(args, {"makestructure"});
    State& s = *s_;
    for (std::string w = args.GetStringNext(); !w.empty(); w = args.GetStringNext()) {
        // The last colon splits the word, so -60,-45:3-8 gives the shape -60,-45 and the residues
        // 3 to 8.
        const std::size_t colon = w.rfind(':');
        State::Request q{0, 0, 0, 0};
        bool ok = colon != std::string::npos && residue_range(w.substr(colon + 1), q.first, q.last);
        const std::string shape = ok ? w.substr(0, colon) : std::string();
        bool named = false;
        for (const Shape& sh : shapes)
            if (shape == sh.name) {
                q.phi = sh.phi;
                q.psi = sh.psi;
                named = true;
            }
        if (ok && !named) {
            const std::size_t comma = shape.find(',');
            char* end = nullptr;
            // Without a comma, a takes the whole text and b stays empty, which the test on b then
            // refuses.
            const std::string a = shape.substr(0, comma);
            const std::string b = comma == std::string::npos ? "" : shape.substr(comma + 1);
            q.phi = std::strtod(a.c_str(), &end);
            // The end pointer must reach the end of the text, so 60x is refused. It is tested here
            // because the next strtod call overwrites it.
            ok = !a.empty() && end == a.c_str() + a.size();
            q.psi = std::strtod(b.c_str(), &end);
            // strtod also accepts words such as inf and nan, hence the test for finite values.
            ok = ok && !b.empty() && end == b.c_str() + b.size() && std::isfinite(q.phi) &&
                 std::isfinite(q.psi) && std::abs(q.phi) <= 360.0 && std::abs(q.psi) <= 360.0;
        }
        if (!ok) {
            refuse("Error: makestructure: '" + w +
                   "' is not <shape>:<a>[-<b>] (shape alpha, left, pp2, beta, parallel, "
                   "extended, or <phi>,<psi> in degrees within 360).");
            return ERR;
        }
        s.requests.push_back(q);
    }
    if (s.requests.empty()) {
        refuse("Error: makestructure: no <shape>:<residues> given.");
        return ERR;
    }
    return OK;
}

Action::RetType Action_MakeStructure::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    // Atom numbers and bonds belong to one topology, so turns from an earlier set-up are dropped.
    s.turns.clear();
    for (const State::Request& q : s.requests)
        for (int r = q.first - 1; r < std::min(q.last, top.Nres()); ++r) {
            // Phi needs C of the residue before and psi needs N of the one after. The first
            // residue therefore gets no phi and the last no psi.
            const int c0 = r > 0 ? named_atom(top, r - 1, "C") : -1;
            const int n = named_atom(top, r, "N"), ca = named_atom(top, r, "CA"),
                      c = named_atom(top, r, "C");
            const int n1 = r + 1 < top.Nres() ? named_atom(top, r + 1, "N") : -1;
            if (n < 0 || ca < 0 || c < 0)
                continue;
            // Neighbours in number need not be neighbours in the chain; without the C-N bond, as
            // at a chain end, there is no dihedral to set.
            if (c0 >= 0 && bonded(top, c0, n)) {
                std::vector<int> moving = beyond(top, n, ca);
                if (!moving.empty())
                    s.turns.push_back(
                        {{c0, n, ca, c}, q.phi / 180.0 * std::numbers::pi, std::move(moving)});
            }
            if (n1 >= 0 && bonded(top, c, n1)) {
                // For psi, everything on the C side of the CA-C bond moves, including the carbonyl
                // oxygen and all that is bonded further on.
                std::vector<int> moving = beyond(top, ca, c);
                if (!moving.empty())
                    s.turns.push_back(
                        {{n, ca, c, n1}, q.psi / 180.0 * std::numbers::pi, std::move(moving)});
            }
        }
    if (s.turns.empty()) {
        error_line("Warning: makestructure: the residues given have no phi or psi to set.");
        return SKIP;
    }
    return OK;
}

Action::RetType Action_MakeStructure::DoAction(int, ActionFrame& frm) {
    Frame& f = *frm.ModifyFrm();
    // Turns are applied in the order of the requests. Where two requests name the same residue,
    // the later one decides its angles.
    for (const State::Turn& t : s_->turns) {
        const auto& a = t.atoms;
        // Measured on the frame as the turns before have left it, so an earlier turn about the
        // same bond is taken into account.
        const double now = Torsion(f.XYZ(a[0]), f.XYZ(a[1]), f.XYZ(a[2]), f.XYZ(a[3]));
        const double b[3] = {f.XYZ(a[2])[0], f.XYZ(a[2])[1], f.XYZ(a[2])[2]};
        const double o[3] = {f.XYZ(a[1])[0], f.XYZ(a[1])[1], f.XYZ(a[1])[2]};
        // The axis runs from atoms[1] to atoms[2] and the far side moves, so a right-handed turn
        // raises the dihedral by the same angle. From 60 to -47 degrees the turn is -107. The
        // difference needs no wrapping, since only its sine and cosine are used.
        turn(f, o, b, t.target - now, t.moving);
    }
    return OK;
}

} // namespace lorimax
