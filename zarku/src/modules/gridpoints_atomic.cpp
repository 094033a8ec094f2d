/*
 * Generates the pieces of an atom-centred integration grid, radial shells and directions on the
 * sphere, and the radii beyond which basis functions are cut off. The angular generators write
 * into the same module arrays and report the number of directions through count, so a rule must be
 * used or copied before the next one is requested. Atoms, shells, orders and functions are
 * numbered from 1 at the interface and shifted to 0 on array access. Unsupported input ends the
 * job through refuse instead of returning a status. For the radii, allocate_sigrad_phi has to run
 * before get_sigrad.
 */
#include "zarku/src/modules/gridpoints_atomic.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_lebedev.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_gridpoints_module {

// Filled by gridform_euler_maclaurin up to its n; entries past n keep whatever an earlier, longer
// grid left there.
std::array<double, radial_capacity> rgrid{};
std::array<double, radial_capacity> rwt{};
// Directions are unit vectors, valid for the first count entries of the latest rule; wtang then
// sums to 4 pi.
std::array<double, angular_capacity> xang{};
std::array<double, angular_capacity> yang{};
std::array<double, angular_capacity> zang{};
std::array<double, angular_capacity> wtang{};
// Squared radii per basis function, indexed from 1: taper2 is where tapering begins, sigrad2 where
// the function is taken as zero.
zarku_calculated_module::Qm_array<double> sigrad2;
zarku_calculated_module::Qm_array<double> taper2;

namespace {

namespace mol = zarku_molspec_module;
namespace constants = zarku_constants_module;
using zarku_exception_module::stop_with_error;

// Being noreturn, it lets callers go on after a failed check without an else branch, as where
// sg0_scheme_of_atom dereferences its pointer.
[[noreturn, gnu::cold]] void refuse(const std::string& text) {
    stop_with_error(text);
}

std::string element_of(int z) {
    return std::string(constants::symbol[static_cast<std::size_t>(z)].trimmed());
}

// Atomic number of `atom` for the grid tables; ends the job when the atom or its element has no
// grid radius.
int grid_atomic_number(int atom) {
    // The size test catches an atomic number list shorter than natom, which the index test alone
    // would let through.
    if (atom < 1 || atom > mol::natom ||
        mol::zarku_molspec.atomicno.size() < static_cast<std::size_t>(mol::natom))
        refuse("DFT grid: atom " + std::to_string(atom) + " is not an atom of the molecule (1 to " +
               std::to_string(mol::natom) + ")");
    const int z = mol::zarku_molspec.atomicno[static_cast<std::size_t>(atom - 1)];
    // This range test must precede the next one, whose message looks the element up in the symbol
    // table by z. Zero passes: gridformnew then gives such a centre 194 directions, while SG-0
    // refuses it for want of a scheme.
    if (z < 0 || z > constants::max_atomic_number)
        refuse("DFT grid: atom " + std::to_string(atom) + " has atomic number " +
               std::to_string(z));
    if (z > constants::max_grid_atomic_number)
        refuse("DFT grid: no grid radius for element " + element_of(z) + " (atom " +
               std::to_string(atom) + "); the grids end at atomic number " +
               std::to_string(constants::max_grid_atomic_number));
    return z;
}

// Writes the rule of `order` points into the angular arrays and scales its weights by 4 pi.
void write_angular_rule(int order, int& count) {
    if (order == 6) {
        double a = 0.0;
        double b = 0.0;
        // gen_oh treats count as the next free position counted from 1 and moves it past the
        // points it writes: 1 becomes 7, and the subtraction leaves 6.
        count = 1;
        gen_oh(1, count, xang, yang, zang, wtang, a, b, 0.1666666666666667);
        count -= 1;
    } else {
        const auto rules = lebedev_rules();
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const Lebedev_rule& r) { return r.order == order; });
        // The search result is used untested, so the order must be 6 or present in the table;
        // lebedev_directions checks this for orders that come from outside.
        rule->fn(xang, yang, zang, wtang, count);
    }
    // The rules come normalised to a weight sum of one; scaling makes them integrate over the
    // sphere. For six points, 6 x 1/6 x 4 pi = 4 pi.
    for (int j = 0; j < count; ++j)
        wtang[static_cast<std::size_t>(j)] *= four_pi;
}

// SG-0 angular scheme: runs of shells (last shell of the run, rule order), innermost first;
// unused runs stay {0, 0}.
struct Shell_run {
    // Inclusive, and rising from run to run, because the lookup takes the first run whose last
    // shell reaches the wanted one.
    int last_shell;
    int order;
};
struct Sg0_scheme {
    int atomic_number;
    std::array<Shell_run, 12> runs;
};

// clang-format off
constexpr Sg0_scheme sg0_schemes[] = {
    {1,  {{{6, 6}, {10, 26}, {11, 38}, {12, 74}, {13, 110}, {19, 146}, {20, 86}, {21, 50},
           {22, 38}, {23, 26}}}},
    {3,  {{{6, 6}, {10, 26}, {11, 38}, {12, 74}, {13, 110}, {19, 146}, {20, 86}, {21, 50},
           {22, 38}, {23, 26}}}},
    {6,  {{{6, 6}, {9, 26}, {11, 38}, {13, 50}, {14, 86}, {15, 110}, {16, 146}, {18, 170},
           {20, 146}, {21, 86}, {22, 38}, {23, 26}}}},
    {7,  {{{6, 6}, {10, 26}, {12, 38}, {14, 74}, {15, 110}, {17, 170}, {20, 146}, {21, 86},
           {23, 50}}}},
    {8,  {{{5, 6}, {8, 26}, {9, 38}, {13, 50}, {14, 86}, {19, 110}, {20, 86}, {21, 50},
           {22, 38}, {23, 6}}}},
    {9,  {{{4, 6}, {6, 38}, {10, 50}, {12, 74}, {14, 110}, {16, 146}, {18, 110}, {21, 86},
           {22, 50}, {23, 6}}}},
    {15, {{{5, 6}, {9, 26}, {13, 38}, {16, 50}, {17, 74}, {19, 110}, {20, 146}, {23, 170},
           {24, 86}, {25, 50}, {26, 6}}}},
    {16, {{{4, 6}, {13, 26}, {15, 38}, {16, 50}, {18, 74}, {19, 110}, {22, 170}, {23, 146},
           {24, 110}, {25, 50}, {26, 6}}}},
    {17, {{{4, 6}, {13, 26}, {15, 38}, {16, 50}, {17, 74}, {19, 110}, {22, 170}, {23, 146},
           {24, 110}, {25, 86}, {26, 6}}}},
};
// clang-format on

const Sg0_scheme* sg0_scheme(int z) {
    // A missing element yields null rather than an error, leaving the message, which names the
    // atom, to sg0_scheme_of_atom.
    for (const Sg0_scheme& s : sg0_schemes)
        if (s.atomic_number == z)
            return &s;
    return nullptr;
}

const Sg0_scheme& sg0_scheme_of_atom(int atom) {
    const int z = grid_atomic_number(atom);
    const Sg0_scheme* scheme = sg0_scheme(z);
    if (!scheme)
        refuse("SG0 grid: no angular scheme for element " + element_of(z) + " (atom " +
               std::to_string(atom) + "); SG0 covers H, Li, C, N, O, F, P, S and Cl");
    return *scheme;
}

// MultiExp radial tables (x_i, w_i): the w_i integrate against ln^2 x on (0, 1).
struct Radial_node {
    double x, w;
};
// Nodes ascend in x, so the radii -ln x derived from them descend.
constexpr Radial_node sg0_radial_23[] = {
    {0.001505892474584, 0.19397997519818},  {0.009949112846861, 0.262363963659648},
    {0.026212787562514, 0.26742812676397},  {0.050215014094684, 0.248662024728409},
    {0.081660512821456, 0.219828495609352}, {0.120092694277137, 0.187495823926848},
    {0.164915797166005, 0.155234272915304}, {0.215411397226014, 0.12506617470764},
    {0.270754073298502, 0.098100418872551}, {0.330027592716307, 0.074860364849399},
    {0.392241993524124, 0.055477247414685}, {0.456351572232027, 0.039817159733692},
    {0.521273620526389, 0.027571576765108}, {0.585907670629421, 0.018325604666402},
    {0.649154963911799, 0.011611019656801}, {0.709937833943106, 0.006947749930384},
    {0.767218686284763, 0.003875771461057}, {0.820018260579743, 0.00197856350685},
    {0.867432877982759, 0.00089889253063},  {0.908650423041717, 0.000347557889758},
    {0.942964955771737, 0.000105728680567}, {0.969790557585917, 2.1565953939e-05},
    {0.988681214124179, 1.920578888e-06},
};
constexpr Radial_node sg0_radial_26[] = {
    {0.00121189595314421, 0.165909597900741},  {0.00795083508342117, 0.229969050948748},
    {0.0209119707010145, 0.24044079379164},    {0.040062890303616, 0.229758620259279},
    {0.065227756094948, 0.209301634430997},    {0.0961248739663807, 0.184563873212425},
    {0.132381145124222, 0.158605827354705},    {0.173541771179187, 0.133246033424505},
    {0.21907886291166, 0.109577661754471},     {0.268400049319685, 0.0882300767430008},
    {0.320857458070521, 0.0695182568002067},   {0.37575717144833, 0.0535371508529839},
    {0.432369144701918, 0.0402264558385049},   {0.48993751506622, 0.0294181396250844},
    {0.547691197495453, 0.0208730234574819},   {0.604854644468783, 0.0143097962966441},
    {0.660658636490247, 0.00942831962752039},  {0.714350964474867, 0.00592827752359897},
    {0.765206863851496, 0.00352379596677165},  {0.812539062502577, 0.0019544295871423},
    {0.855707311124978, 0.000992804711502569}, {0.89412727813919, 0.000449166032352755},
    {0.927278723938938, 0.000173072023044939}, {0.954712978447157, 5.25042596156813e-05},
    {0.976060296284965, 1.06871851953229e-05}, {0.991042553891775, 9.50391838932671e-07},
};

// Entries SG-0 clears before writing its table.
constexpr std::size_t sg0_cleared = 30;

} // namespace

void gridformsg1() {
    gridform_euler_maclaurin(50);
}

void gridform_euler_maclaurin(int n) {
    if (n < 1 || n > radial_capacity)
        refuse("DFT grid: " + std::to_string(n) + " radial shells; 1 to " +
               std::to_string(radial_capacity) + " are possible");
    for (int i = 1; i <= n; ++i) {
        // Held as doubles because the powers below exceed an int: with n = 50, o to the seventh
        // reaches about 7.8e11.
        const double di = i;
        const double o = n + 1 - i;
        // Maps the evenly spaced i to r = (i / (n + 1 - i))^2, which crowds shells near the
        // nucleus. The weight is r^2 dr/di, so the volume factor r^2 is already in it. For n = 50
        // and i = 25, o is 26, r is 625/676 = 0.925 and the weight about 0.124.
        rgrid[static_cast<std::size_t>(i - 1)] = (di * di) / (o * o);
        rwt[static_cast<std::size_t>(i - 1)] =
            2.0 * (n + 1) * (di * di * di * di * di) / (o * o * o * o * o * o * o);
    }
}

void lebedev_directions(int order, int& count) {
    const auto rules = lebedev_rules();
    // Order 6 is exempt because write_angular_rule generates it directly instead of taking it from
    // the table.
    if (order != 6 && std::none_of(rules.begin(), rules.end(),
                                   [&](const Lebedev_rule& r) { return r.order == order; }))
        refuse("DFT grid: no Lebedev rule of " + std::to_string(order) + " directions");
    write_angular_rule(order, count);
}

namespace {

// The degree of the Lebedev rule of `count` directions (0 for none).
int lebedev_degree(int count) {
    static constexpr int table[][2] = {
        {6, 3},     {14, 5},    {26, 7},    {38, 9},    {50, 11},   {74, 13},   {86, 15},
        {110, 17},  {146, 19},  {170, 21},  {194, 23},  {230, 25},  {266, 27},  {302, 29},
        {350, 31},  {434, 35},  {590, 41},  {770, 47},  {974, 53},  {1202, 59}, {1454, 65},
        {1730, 71}, {2030, 77}, {2354, 83}, {2702, 89}, {3074, 95}, {3470, 101}, {3890, 107}};
    // A count not listed gives 0, which product_directions refuses and product_direction_bound
    // skips.
    for (const auto& t : table)
        if (t[0] == count)
            return t[1];
    return 0;
}

// Gauss-Legendre nodes and weights of n points on [-1, 1] (Newton on P_n).
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
    x.assign(static_cast<std::size_t>(n), 0.0);
    w.assign(static_cast<std::size_t>(n), 0.0);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        // The usual cosine estimate lies close enough to root i for Newton to converge to that
        // root and not a neighbour; the nodes come out from +1 down to -1.
        double t = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = t;
            for (int k = 2; k <= n; ++k) {
                // Three-term Legendre recurrence: after the loop p1 is P_n(t) and p0 is
                // P_(n-1)(t), which the derivative below needs. For n = 1 the loop is skipped and
                // the starting values already serve.
                const double p2 = ((2.0 * k - 1.0) * t * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (t * p1 - p0) / (t * t - 1.0);
            const double dt = p1 / dp;
            t -= dt;
            if (std::abs(dt) < 1e-15)
                break;
        }
        x[static_cast<std::size_t>(i)] = t;
        // dp belongs to the point before the last step, which on convergence differs from t by
        // less than 1e-15.
        w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - t * t) * dp * dp);
    }
}

// Gauss-Legendre rings for the degree, an odd number of them, so that one lies on the equator
// (a flat ring's bonds lie there: with the equator's ring SG-1's N5- lies 7.6e-5 hartree below
// the dense grid, without it 1.7e-4).
int polar_rings(int degree) {
    // n Gauss points are exact to degree 2n - 1, so the integer division gives the fewest that
    // suffice. Degree 23 needs 12 and is raised to 13 for the equator; degree 29 needs 15 and
    // keeps it.
    const int n = (degree + 2) / 2;
    return n % 2 == 0 ? n + 1 : n;
}

// A ring's azimuths at polar sine `sine`: about (degree + 1) sine, a multiple of `fold`.
int ring_count(int degree, double sine, int fold) {
    // Rings near a pole are short and need fewer points; the clamp keeps at least one. The 1e-9
    // stops rounding noise from adding a point when the product is a whole number.
    const int n =
        std::clamp(static_cast<int>(std::ceil((degree + 1) * sine - 1e-9)), 1, degree + 1);
    // Rounds up to a multiple of fold: degree 23 at sine 0.5 asks for 12 points, which a five-fold
    // axis turns into 15.
    return fold * ((n + fold - 1) / fold);
}

} // namespace

// Builds a rule of latitude rings about the z axis, as exact as the Lebedev rule of the given
// count, whose pattern repeats under a rotation by 1/fold of a turn. The axis is z of the arrays,
// so directions meant for another axis must be rotated afterwards.
void product_directions(int lebedev_count, int fold, int& count) {
    const int degree = lebedev_degree(lebedev_count);
    // A fold below 1 must be stopped here, since ring_count divides by it.
    if (degree == 0 || fold < 1)
        refuse("DFT grid: no product rule for " + std::to_string(lebedev_count) +
               " directions about a " + std::to_string(fold) + "-fold axis");
    const int rings = polar_rings(degree);
    // Called for every shell of every atom: the nodes are kept for the next shell of the degree.
    static thread_local std::vector<double> x, w;
    // Keyed by ring count, not degree, as the nodes depend on nothing else: degrees 23 and 25 both
    // use 13 rings and share them. Being thread-local, the cache needs no lock.
    static thread_local int made = -1;
    if (made != rings) {
        gauss_legendre(rings, x, w);
        made = rings;
    }
    const double pi = 3.14159265358979323846;
    count = 0;
    for (int i = 0; i < rings; ++i) {
        // Rounding could push 1 - c^2 slightly below zero, and the square root would then be NaN.
        const double c = x[static_cast<std::size_t>(i)], s = std::sqrt(std::max(0.0, 1.0 - c * c));
        const int n = ring_count(degree, s, fold);
        // Tested before the ring is written, so the angular arrays cannot be overrun.
        if (count + n > angular_capacity)
            refuse("DFT grid: a product rule of more than " + std::to_string(angular_capacity) +
                   " directions");
        for (int j = 0; j < n; ++j) {
            // Every ring starts at azimuth zero; together with n being a multiple of fold, this
            // gives the whole rule its rotational symmetry.
            const double phi = 2.0 * pi * j / n;
            const auto k = static_cast<std::size_t>(count + j);
            xang[k] = s * std::cos(phi);
            yang[k] = s * std::sin(phi);
            zang[k] = c;
            // The ring shares 2 pi times its Gauss weight equally. Gauss weights sum to 2, so the
            // total is 4 pi, the same scale as the Lebedev rules.
            wtang[k] = 2.0 * pi * w[static_cast<std::size_t>(i)] / n;
        }
        count += n;
    }
}

// Upper bound on the directions product_directions can yield for this count or any smaller rule,
// for sizing storage. It charges each ring with the equator's number of points, the largest:
// degree 23 with fold 5 gives 13 x 25 = 325.
int product_direction_bound(int lebedev_count, int fold) {
    int most = 0;
    const auto rules = lebedev_rules();
    for (const Lebedev_rule& r : rules)
        if (r.order <= lebedev_count && lebedev_degree(r.order) > 0) {
            const int degree = lebedev_degree(r.order);
            most = std::max(most, polar_rings(degree) * ring_count(degree, 1.0, fold));
        }
    // Added separately so that the bound holds even if the table has no entry for 6; with fold 1
    // it is 3 x 4 = 12.
    return std::max(most, polar_rings(3) * ring_count(3, 1.0, fold)); // the 6 directions' rule
}

void gridformnew(int atom, double r, int& count) {
    const int z = grid_atomic_number(atom);
    // Region boundaries of the three rows; every other element takes 194 points throughout.
    static constexpr std::array<double, 4> boundaries[] = {
        {0.25, 0.5, 1.0, 4.5}, {0.1667, 0.5, 0.9, 3.5}, {0.1, 0.4, 0.8, 2.5}};
    static constexpr std::array<int, 5> orders = {6, 38, 86, 194, 86};
    int order = 194;
    if (z >= 1 && z <= 18) {
        const auto& b = boundaries[z <= 2 ? 0 : z <= 10 ? 1 : 2];
        // A radius equal to a boundary belongs to the outer region. Carbon uses the second row, so
        // r = 0.5 falls in region 2 and takes 86 directions.
        const auto region = std::upper_bound(b.begin(), b.end(), r) - b.begin();
        order = orders[static_cast<std::size_t>(region)];
    }
    write_angular_rule(order, count);
}

int sg0_shell_count(int atomic_number) {
    // Has to agree with the lengths of the two radial tables and with the last shell of every
    // scheme.
    return atomic_number <= 10 ? 23 : 26;
}

void gridformsg0(int atom, int shell, int& count, std::span<double> rad_points,
                 std::span<double> rad_weights) {
    const Sg0_scheme& scheme = sg0_scheme_of_atom(atom);
    const int z = scheme.atomic_number;
    const int n = sg0_shell_count(z);
    if (shell < 1 || shell > n)
        refuse("SG0 grid: shell " + std::to_string(shell) + " is outside 1 to " +
               std::to_string(n) + " for element " + element_of(z));
    // Thirty entries are required although the tables hold 23 or 26, because the clearing below
    // always touches thirty.
    if (rad_points.size() < sg0_cleared || rad_weights.size() < sg0_cleared)
        refuse("SG0 grid: the radial arrays hold fewer than 30 entries");

    // Clearing first keeps the tail of a 26-shell atom from surviving behind a 23-shell one.
    std::fill_n(rad_points.begin(), sg0_cleared, 0.0);
    std::fill_n(rad_weights.begin(), sg0_cleared, 0.0);
    const std::span<const Radial_node> table =
        n == 23 ? std::span<const Radial_node>(sg0_radial_23) : sg0_radial_26;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Substituting r = -ln x turns the integral of r^2 f(r) dr into one over ln^2 x f / x dx,
        // hence the division by x; r^2 is contained in the weight. Index 0 is the outermost
        // radius, about 6.50 in the 23-point table, and the last about 0.011, the reverse of the
        // shell numbering in the runs.
        rad_points[i] = -std::log(table[i].x);
        rad_weights[i] = table[i].w / table[i].x;
    }

    int order = 0;
    // The first run reaching the shell wins: for oxygen, shell 13 gives 50 directions and shell 14
    // gives 86. Each scheme ends at the shell count checked above, so a run is found before the
    // {0, 0} entries come up.
    for (const Shell_run& run : scheme.runs)
        if (run.last_shell >= shell) {
            order = run.order;
            break;
        }
    write_angular_rule(order, count);
}

// Called for the refusal alone, the results being dropped: an element the chosen grid cannot treat
// ends the job here instead of midway through grid building.
void check_grid_elements() {
    const bool sg0 = zarku_method_module::zarku_method.sggrid == 0;
    for (int atom = 1; atom <= mol::natom; ++atom) {
        if (sg0)
            sg0_scheme_of_atom(atom);
        else
            grid_atomic_number(atom);
    }
}

// Largest radius, on a 0.001 mesh, at which the outward scan still finds the normalised function
// r^l exp(-alpha r^2) at or above tau.
double significance_radius(double alpha, int l, double tau) {
    // Squared norm of r^l exp(-alpha r^2): D / (2 alpha)^(l + 3/2), D with the engine's single-
    // precision 2 pi^(3/2).
    double d = 11.136655807495117;
    // Multiplies in the half-integer gamma factors: one factor 0.5 for l = 0, then 1.5 x 0.5 for l
    // = 1.
    for (int n = l; n >= 0; --n)
        d *= n + 0.5;
    // Multiplying tau by the norm lets the scan compare the bare function, without normalising it
    // at each step.
    const double threshold = tau * std::sqrt(d / std::pow(2.0 * alpha, l + 1.5));
    double r = 0.0;
    double h = 1.0;
    // Each level refines the last with a step ten times smaller, from 1 to 0.001. With alpha = 1,
    // l = 0 and tau = 1e-6 the radius goes 3, 3.6, 3.67, 3.671.
    for (int level = 0; level < 4; ++level) {
        // Step outward while the function stays at or above the threshold. A value that has
        // underflowed to zero always ends the scan, so a threshold of zero cannot hang it.
        for (;;) {
            const double f = std::pow(r + h, l) * std::exp(-alpha * (r + h) * (r + h));
            // Written as a negation so that a NaN also ends the scan.
            if (!(f >= threshold && f > 0.0))
                break;
            r += h;
        }
        h /= 10.0;
    }
    return r;
}

void get_sigrad() {
    namespace basis = zarku_basis_module;
    const int nbasis = basis::nbasis;
    // Arrays left from a basis of another size are refused, since the loop below writes one entry
    // per current function.
    if (!sigrad2.allocated() || sigrad2.size() != nbasis || taper2.size() != nbasis)
        refuse("get_sigrad: the significance radii are not made for " + std::to_string(nbasis) +
               " basis functions");
    const auto& method = zarku_method_module::zarku_method;
    const double tau = method.basiscutoff;
    if (!std::isfinite(tau) || tau <= 0.0)
        refuse("get_sigrad: the basis cutoff must be a positive number");
    const int unit = zarku_files_module::ioutfile;
    if (method.debug) {
        kestro::units::write_line(unit, "");
        kestro::units::write_line(unit, "RADII OF SIGNIFICANCE FOR THE BASIS FUNCTIONS");
    }
    const auto aexp = basis::aexp_view();
    const auto itype = basis::itype_view();
    for (int i = 1; i <= nbasis; ++i) {
        const int nprim = basis::ncontract[static_cast<std::size_t>(i - 1)];
        if (nprim < 0 || nprim > basis::maxcontract)
            refuse("get_sigrad: basis function " + std::to_string(i) + " has " +
                   std::to_string(nprim) + " primitives");
        // The smallest exponent decays slowest and so sets the reach; contraction coefficients
        // play no part. A function without primitives keeps 1e11, for which even the 0.001 step
        // underflows, and both its radii become zero.
        double alpha = 1e11;
        for (int p = 1; p <= nprim; ++p) {
            const double e = aexp(p, i);
            if (!std::isfinite(e) || e <= 0.0)
                refuse("get_sigrad: basis function " + std::to_string(i) + " has exponent " +
                       std::to_string(e) + "; exponents must be positive");
            alpha = std::min(alpha, e);
        }
        const int l = itype(1, i) + itype(2, i) + itype(3, i);
        // The function is whole out to where it falls to the cutoff and tapered from there to
        // zero where it falls to a third of it.
        const double r = significance_radius(alpha, l, tau);
        double r_out = significance_radius(alpha, l, tau / 3.0);
        // For a steep function both scans can stop on the same 0.001 mesh point; the extra step
        // keeps the taper zone from having zero width. A zero radius is left alone.
        if (r > 0.0 && r_out <= r)
            r_out = r + 0.001;
        taper2(i) = r * r;
        sigrad2(i) = r_out * r_out;
        // The table shows the inner radius, unsquared, not the point where the function reaches
        // zero.
        if (method.debug)
            kestro::units::write(unit, "(i4,7x,f12.6)", {i, r});
    }
}

void allocate_sigrad_phi() {
    namespace basis = zarku_basis_module;
    for (auto* a : {&sigrad2, &taper2}) {
        // An array sized for another basis is released first, so that the new one matches the
        // nbasis get_sigrad insists on.
        if (a->allocated() && a->size() != basis::nbasis)
            a->release();
        a->allocate(basis::nbasis);
    }
    basis::allocate_host_xc_basis(basis::zarku_basis, 1);
}

// Counterpart of allocate_sigrad_phi, which must run again before the next get_sigrad.
void deallocate_sigrad_phi() {
    namespace basis = zarku_basis_module;
    sigrad2.release();
    taper2.release();
    basis::deallocate_host_xc_basis(basis::zarku_basis, 1);
}

} // namespace zarku::zarku_gridpoints_module
