// pucker: the pucker of a five- or six-membered ring, by Altona-Sundaralingam or Cremer-Pople.
#include "command_words.h"
#include "frame_values.h"
#include "lorimax/actions.h"
#include "lorimax/geometry.h"
#include "messages.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace lorimax {

namespace {
constexpr double degrees = 180.0 / std::numbers::pi;

// fmod keeps the sign of its argument, so a negative remainder needs one more turn: -30 becomes
// 330 and -390 also becomes 330.
double in_0_360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

// Five ring atoms (x: 15 values): phase and amplitude in degrees from the ring's torsions,
// nu_k the torsion about the bond from atom k to k + 1, from 0 (nu_2 about the third and fourth
// atoms, between the second and the fifth).
void altona(const double* x, double out[3]) {
    // Each torsion runs over atoms k - 1, k, k + 1 and k + 2 around the ring. Writing k - 1 as (k
    // + 4) % 5 avoids a negative index: nu_0 uses atoms 4, 0, 1, 2.
    double nu[5];
    for (int k = 0; k < 5; ++k)
        nu[k] = Torsion(x + 3 * ((k + 4) % 5), x + 3 * k, x + 3 * ((k + 1) % 5),
                        x + 3 * ((k + 2) % 5)) *
                degrees;
    const double s = std::sin(36.0 / degrees) + std::sin(72.0 / degrees);
    // atan2 on the unreduced fraction keeps the quadrant, so the sign of nu_2 decides between the
    // two halves of the circle. With a zero numerator and nu_2 = -38 the phase is 180, and
    // dividing by its cosine gives an amplitude of +38.
    const double phase = std::atan2((nu[4] + nu[1]) - (nu[3] + nu[0]), 2.0 * nu[2] * s);
    out[0] = in_0_360(phase * degrees);
    out[1] = nu[2] / std::cos(phase);
    // Five-membered rings have no theta; this fills the shared three-value result and is not
    // stored.
    out[2] = 0.0;
}

// n ring atoms (5 or 6): phase (degrees) and amplitude (Å) of the m = 2 term of the
// displacements from the mean plane; for six, the total amplitude and theta (degrees).
void cremer_pople(const double* x, int n, double out[3]) {
    Vec3 c;
    for (int j = 0; j < n; ++j)
        c += Vec3(x + 3 * j);
    // The plain mean of the positions, without masses. The displacements z below are then measured
    // from a plane through this centre.
    c *= 1.0 / n;
    Vec3 r1, r2;
    Vec3 r[6];
    for (int j = 0; j < n; ++j) {
        r[j] = Vec3(x + 3 * j) - c;
        const double a = 2.0 * std::numbers::pi * j / n;
        r1 += r[j] * std::sin(a);
        r2 += r[j] * std::cos(a);
    }
    // The sine and cosine sums of the positions span the mean plane, so their cross product is its
    // normal. Its direction follows the ring order: listing the atoms the other way round flips
    // the normal and every z.
    Vec3 normal = r1.Cross(r2);
    normal *= 1.0 / std::sqrt(normal.Magnitude2());
    double qc = 0.0, qs = 0.0, q3 = 0.0;
    for (int j = 0; j < n; ++j) {
        const double z = r[j] * normal;
        const double a = 4.0 * std::numbers::pi * j / n;
        qc += z * std::cos(a);
        qs -= z * std::sin(a);
        // Alternating sum for the m = 3 term, which exists only for an even ring; the results
        // below ignore it for five atoms.
        q3 += (j % 2 == 0 ? z : -z);
    }
    // These factors make the squared amplitudes add up to the sum of the squared z. A six-ring
    // with z = +0.25 and -0.25 Å in turn gives q2 = 0 and q3 = 6 * 0.25 / sqrt(6) = 0.61, the same
    // as sqrt(6 * 0.0625).
    qc *= std::sqrt(2.0 / n);
    qs *= std::sqrt(2.0 / n);
    q3 /= std::sqrt(static_cast<double>(n));
    const double q2 = std::sqrt(qc * qc + qs * qs);
    out[0] = in_0_360(std::atan2(qs, qc) * degrees);
    out[1] = n == 6 ? std::sqrt(q2 * q2 + q3 * q3) : q2;
    // q2 is not negative, so theta lies from 0 to 180: the alternating ring above gives 0, and its
    // mirror image with every z reversed gives 180.
    out[2] = n == 6 ? std::atan2(q2, q3) * degrees : 0.0;
}
} // namespace

struct Action_Pucker::State {
    std::vector<AtomMask> masks;
    bool cremer = false;
    std::vector<Held<DataSet>> sets; // phase, amplitude[, theta]
    // Room for the centres of six masks, three values each; a five-membered ring uses the first
    // 15.
    double x[18] = {};
};

Action_Pucker::Action_Pucker() : s_(std::make_unique<State>()) {}
Action_Pucker::~Action_Pucker() = default;

void Action_Pucker::Help() const {
    output_line(
        "pucker [name <set>] <mask1> ... <mask5> [<mask6>] [altona|cremer] [out <file>]\n"
        "  The pucker of the ring through the masks' centres in ring order: phase and amplitude\n"
        "  (degrees) by Altona-Sundaralingam (five atoms, the default for five), or by\n"
        "  Cremer-Pople (phase in degrees, amplitude in Å, and theta in degrees for six).");
}

Action::RetType Action_Pucker::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"pucker"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    const std::string out = args.GetStringKey("out");
    const bool alt = args.hasKey("altona");
    s.cremer = args.hasKey("cremer");
    // Masks are taken until none is left and kept in the order given, which is the ring order both
    // methods depend on.
    for (std::string m = args.GetMaskNext(); !m.empty(); m = args.GetMaskNext())
        s.masks.emplace_back(m);
    const std::size_t n = s.masks.size();
    if (n != 5 && n != 6) {
        refuse("Error: pucker: " + std::to_string(n) +
               " ring masks given; a ring needs five or six.");
        return ERR;
    }
    if (alt && s.cremer) {
        refuse("Error: pucker: altona and cremer are two methods; give one.");
        return ERR;
    }
    if (n == 6 && alt) {
        refuse("Error: pucker: altona is for five-membered rings; use cremer for six.");
        return ERR;
    }
    // Six masks select Cremer-Pople even without the keyword, as altona handles exactly five
    // atoms.
    s.cremer = s.cremer || n == 6;
    // A data file list is needed only when out names a file.
    if (!have_result_list(init.DSL(), "pucker") || (!out.empty() && init.DFL() == nullptr))
        return ERR;
    // The order matches the values written by both methods, which DoAction stores by index.
    std::vector<std::string> labels{"phase", "amplitude"};
    if (n == 6)
        labels.emplace_back("theta");
    if (!labelled_sets(*init.DSL(), DataSet::DOUBLE, free_set_name(name, *init.DSL(), "Pucker"),
                       "Pucker", labels, s.sets, init.DFL(), out))
        return ERR;
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Pucker::Setup(ActionSetup& setup) {
    return masks_setup(s_->masks, *setup.Top(), "pucker");
}

Action::RetType Action_Pucker::DoAction(int frameNum, ActionFrame& frm) {
    State& s = *s_;
    const Frame& f = *frm.ModifyFrm();
    const int n = static_cast<int>(s.masks.size());
    for (int j = 0; j < n; ++j) {
        const Vec3 c = mask_centre(f, s.masks[static_cast<std::size_t>(j)]);
        for (int i = 0; i < 3; ++i)
            s.x[3 * j + i] = c[i];
    }
    double v[3];
    if (s.cremer)
        cremer_pople(s.x, n, v);
    else
        altona(s.x, v);
    // The number of sets decides how much of v is used: two values for five atoms, three for six.
    for (std::size_t k = 0; k < s.sets.size(); ++k)
        put_at_frame(s.sets[k], frameNum, v[k]);
    return OK;
}

} // namespace lorimax
