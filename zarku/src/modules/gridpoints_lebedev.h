// Lebedev-Laikov angular quadratures on the unit sphere: the orbit generator under the
// octahedral group and the 32 rules of 6 to 5810 points. Weights of a rule sum to 1 (they
// average over the sphere); the atomic grids scale them by 4 pi.
//
// Output arrays are the caller's: element 0 of each span is slot 1 of the rule.
#pragma once

#include <span>

namespace zarku::zarku_gridpoints_module {

// Expands one orbit into slots count, count+1, ... (element 0 of x, y, z, w is slot count) and
// adds the orbit size to count. Codes (points; representative direction):
//   1 (6; a,0,0, a set to 1)           2 (12; 0,a,a, a set to 1/sqrt2)
//   3 (8; a,a,a, a set to 1/sqrt3)     4 (24; a,a,b, b set to sqrt(1-2a^2))
//   5 (24; a,b,0, b set to sqrt(1-a^2)) 6 (48; a,b,c, c = sqrt(1-a^2-b^2))
// Every point gets the weight v. Another code writes "Gen_Oh: Invalid Code" on standard output
// and ends the run with status 1; so do spans shorter than the orbit.
void gen_oh(int code, int& count, std::span<double> x, std::span<double> y, std::span<double> z,
            std::span<double> w, double& a, double& b, double v);

// One orbit of a rule: its code, free parameters and the weight of each of its points.
struct Lebedev_orbit {
    int code;
    double a;
    double b;
    double v;
};

// Writes the orbits one after another from slot 1 and sets n to the point count, which must be
// `order`; spans shorter than `order` end the run with a message.
void expand_lebedev_rule(std::span<const Lebedev_orbit> orbits, int order, std::span<double> x,
                         std::span<double> y, std::span<double> z, std::span<double> w, int& n);

// The rules; each fills slots 1 to N of x, y, z, w and sets n = N.
#define ZARKU_LEBEDEV_RULE(name)                                                                   \
    void name(std::span<double> x, std::span<double> y, std::span<double> z, std::span<double> w,  \
              int& n);
ZARKU_LEBEDEV_RULE(ld0006)
ZARKU_LEBEDEV_RULE(ld0014)
ZARKU_LEBEDEV_RULE(ld0026)
ZARKU_LEBEDEV_RULE(ld0038)
ZARKU_LEBEDEV_RULE(ld0050)
ZARKU_LEBEDEV_RULE(ld0074)
ZARKU_LEBEDEV_RULE(ld0086)
ZARKU_LEBEDEV_RULE(ld0110)
ZARKU_LEBEDEV_RULE(ld0146)
ZARKU_LEBEDEV_RULE(ld0170)
ZARKU_LEBEDEV_RULE(ld0194)
ZARKU_LEBEDEV_RULE(ld0230)
ZARKU_LEBEDEV_RULE(ld0266)
ZARKU_LEBEDEV_RULE(ld0302)
ZARKU_LEBEDEV_RULE(ld0350)
ZARKU_LEBEDEV_RULE(ld0434)
ZARKU_LEBEDEV_RULE(ld0590)
ZARKU_LEBEDEV_RULE(ld0770)
ZARKU_LEBEDEV_RULE(ld0974)
ZARKU_LEBEDEV_RULE(ld1202)
ZARKU_LEBEDEV_RULE(ld1454)
ZARKU_LEBEDEV_RULE(ld1730)
ZARKU_LEBEDEV_RULE(ld2030)
ZARKU_LEBEDEV_RULE(ld2354)
ZARKU_LEBEDEV_RULE(ld2702)
ZARKU_LEBEDEV_RULE(ld3074)
ZARKU_LEBEDEV_RULE(ld3470)
ZARKU_LEBEDEV_RULE(ld3890)
ZARKU_LEBEDEV_RULE(ld4334)
ZARKU_LEBEDEV_RULE(ld4802)
ZARKU_LEBEDEV_RULE(ld5294)
ZARKU_LEBEDEV_RULE(ld5810)
#undef ZARKU_LEBEDEV_RULE

// A rule routine and its order, for callers and tests that walk them all.
using Lebedev_rule_fn = void (*)(std::span<double>, std::span<double>, std::span<double>,
                                 std::span<double>, int&);
struct Lebedev_rule {
    int order;
    Lebedev_rule_fn fn;
};
// The 32 rules in ascending order.
std::span<const Lebedev_rule> lebedev_rules();

} // namespace zarku::zarku_gridpoints_module
