/*
 * Checks the state record, which can be used both through named members and as a flat run of reals
 * numbered from 1. The cases first pin down that numbering, then apply the element-wise operations
 * to records filled by ramp and compare every position. Where rounding or the sign of zero
 * matters, same_bits replaces ordinary equality. The running mean case chains the operations in
 * the order needed for statistics: accumulate, divide, subtract, clip, take the root.
 */
#include "kestro/core/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace st = kestro::state;

namespace {

// Each position gets a different value, so an operation that mixes up positions is noticed.
st::State_rec ramp(double start, double step) {
    st::State_rec r;
    for (int i = 1; i <= st::State_rec::count; ++i)
        r(i) = start + step * i;
    return r;
}

// Ordinary equality treats 0.0 and -0.0 as equal and a NaN as unequal to itself; comparing bytes
// avoids both.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(State_rec, PositionsMapOntoTheEmbeddedRecords) {
    st::State_rec r;
    r.pot.tot = 1.5;
    r.pot.ml = 2.5;
    r.pot.dvdl = 3.5;
    r.sgld.sggamma = 4.5;
    r.sgld.sgwt = 5.5;
    // Potential terms occupy positions 25 to 51 and the sgld values 64 to 70, so checking the ends
    // catches a member added or moved in between.
    EXPECT_EQ(r(25), 1.5);
    EXPECT_EQ(r(51), 2.5);
    EXPECT_EQ(r(40), 3.5);
    EXPECT_EQ(r(64), 4.5);
    EXPECT_EQ(r(70), 5.5);
    r(17) = 7.0;
    EXPECT_EQ(r.virial()[0], 7.0);
    // Every position is one distinct real of the record, in memory order.
    for (int i = 1; i <= st::State_rec::count; ++i)
        EXPECT_EQ(reinterpret_cast<const char*>(&r(i)) - reinterpret_cast<const char*>(&r),
                  8 * (i - 1))
            << "position " << i;
}

TEST(State_rec, ElementWiseArithmetic) {
    const st::State_rec a = ramp(1.0, 0.75);
    const st::State_rec b = ramp(-3.0, 0.5);
    const st::State_rec sum = st::add_state(a, b);
    const st::State_rec diff = st::sub_state(a, b);
    const st::State_rec prod = st::mul_state(a, b);
    const st::State_rec scaled = st::mul_state_by_float(a, -2.0);
    for (int i = 1; i <= st::State_rec::count; ++i) {
        EXPECT_EQ(sum(i), a(i) + b(i)) << i;
        EXPECT_EQ(diff(i), a(i) - b(i)) << i;
        EXPECT_EQ(prod(i), a(i) * b(i)) << i;
        EXPECT_EQ(scaled(i), a(i) * -2.0) << i;
    }
}

TEST(State_rec, DivisionsUseTheirExactForms) {
    const st::State_rec a = ramp(0.1, 0.37);
    const st::State_rec b = ramp(0.3, 1.13);
    // Dividing by a real or by a record multiplies by the reciprocal, which rounds twice, while
    // dividing by an integer divides once. Results can differ in the last bit, so swapping the
    // forms would change them.
    const st::State_rec by_float = st::div_state_by_float(a, 3.0);
    const st::State_rec by_int = st::div_state_by_int(a, 3);
    const st::State_rec by_rec = st::div_state(a, b);
    const double third = 1.0 / 3.0;
    int differs = 0;
    for (int i = 1; i <= st::State_rec::count; ++i) {
        EXPECT_TRUE(same_bits(by_float(i), a(i) * third)) << i;
        EXPECT_TRUE(same_bits(by_int(i), a(i) / 3.0)) << i;
        EXPECT_TRUE(same_bits(by_rec(i), a(i) * (1.0 / b(i)))) << i;
        if (!same_bits(a(i) * third, a(i) / 3.0))
            ++differs;
    }
    // The ramp holds values where the two forms differ, so the check above tells them apart.
    EXPECT_GT(differs, 0);
}

TEST(State_rec, DivisionByZeroFollowsFloatingPointRules) {
    st::State_rec a;
    a(1) = 2.0;
    a(2) = -2.0;
    // Positions from 3 on were never set and are zero, so they give 0/0, which is NaN, while the
    // first two give signed infinities.
    const st::State_rec r = st::div_state_by_int(a, 0);
    EXPECT_EQ(r(1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(r(2), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(r(3)));
}

TEST(State_rec, FluctuationOfANegativeVarianceIsZeroAfterClipping) {
    st::State_rec r;
    r(1) = -4.0;
    r(2) = 9.0;
    r(3) = -0.0;
    r(4) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(st::sqrt_state(r)(1)));
    EXPECT_EQ(st::sqrt_state(r)(2), 3.0);

    // Clipping replaces only values below zero. Neither -0.0 nor NaN compares as less than zero,
    // so both stay, and a NaN still shows in the root.
    st::zero_neg_values_state(r);
    EXPECT_TRUE(same_bits(r(1), 0.0));
    EXPECT_EQ(r(2), 9.0);
    EXPECT_TRUE(same_bits(r(3), -0.0));
    EXPECT_TRUE(std::isnan(r(4)));
    const st::State_rec s = st::sqrt_state(r);
    EXPECT_EQ(s(1), 0.0);
    EXPECT_TRUE(std::isnan(s(4)));
}

TEST(State_rec, RunningMeanAndFluctuation) {
    // Mean and fluctuation of the series 1, 2, 3, 4 in every position: 2.5 and sqrt(1.25).
    st::State_rec sum, sum2;
    // The sums start from fresh, zeroed records and reach 10 and 30, giving a mean of 2.5 and a
    // variance of 30/4 - 6.25 = 1.25.
    for (double v : {1.0, 2.0, 3.0, 4.0}) {
        st::State_rec x;
        st::assign_state_with_float(x, v);
        sum = sum + x;
        sum2 = sum2 + x * x;
    }
    const st::State_rec mean = sum / 4;
    st::State_rec var = sum2 / 4 - mean * mean;
    // Rounding can push a variance that should be zero slightly below it, and its root would then
    // be NaN, so clipping comes first.
    st::zero_neg_values_state(var);
    const st::State_rec fluct = st::sqrt_state(var);
    for (int i = 1; i <= st::State_rec::count; ++i) {
        EXPECT_EQ(mean(i), 2.5) << i;
        EXPECT_DOUBLE_EQ(fluct(i), std::sqrt(1.25)) << i;
    }
}

TEST(State_rec, ZeroPotEnergyClearsAllTerms) {
    st::State_rec r = ramp(1.0, 1.0);
    st::zero_pot_energy(r.pot);
    for (int i = 1; i <= st::Potential_energy_rec::count; ++i)
        EXPECT_EQ(r.pot(i), 0.0) << i;
    for (int i = 25; i <= 51; ++i)
        EXPECT_EQ(r(i), 0.0) << i;
    // The neighbours on both sides keep their ramp values, 1 + 24 and 1 + 52, so clearing stays
    // within the potential terms.
    EXPECT_EQ(r(24), 25.0);
    EXPECT_EQ(r(52), 53.0);
}

TEST(State_rec, SmallRecordsCopyAllValues) {
    st::Kinetic_energy_rec k;
    for (int i = 0; i < 7; ++i)
        k.v[i] = i + 1;
    const st::Kinetic_energy_rec copy = k;
    EXPECT_EQ(copy.v, k.v);
    st::Sgld_rec s{1, 2, 3, 4, 5, 6, 7};
    const st::Sgld_rec t = s;
    EXPECT_EQ(std::memcmp(&s, &t, sizeof s), 0);
}

} // namespace
