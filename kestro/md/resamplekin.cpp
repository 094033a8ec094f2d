/*
 * Draws a new kinetic energy from normal and gamma deviates. resamplekin takes one normal deviate
 * itself and gets the other ndeg - 1 squared ones summed from sumnoises. The Boost gamma
 * distribution reads the engine's uniform stream through a small adapter.
 */
#include "kestro/md/resamplekin.h"

#include <boost/random/gamma_distribution.hpp>
#include <cmath>
#include <memory>
#include <mutex>

#include "lib/mexit.h"
#include "lib/random.h"

namespace {

// The engine's uniform stream as a Boost.Random engine.
struct VxrandGenerator {
    using result_type = double;
    static constexpr result_type min() { return 0.0; }
    static constexpr result_type max() { return 1.0; }
    result_type operator()() {
        double x = 0;
        vxrand_c_alias(&x);
        return x;
    }
};

} // namespace

extern "C" void vxrand_c_alias(double* x) {
    kestro::random::vxrand(*x);
}

extern "C" double gamdev(int ia) {
    using Gamma = boost::random::gamma_distribution<double>;
    static std::once_flag once;
    static std::unique_ptr<Gamma> gamma;
    std::call_once(once, [] { gamma = std::make_unique<Gamma>(1.0, 1.0); });
    // One distribution object serves every call, so its shape is set anew each time.
    gamma->param(Gamma::param_type(static_cast<double>(ia), 1.0));
    VxrandGenerator engine;
    return (*gamma)(engine);
}

namespace kestro::resamplekin_mod {

namespace {

// Sum of nn squared standard normal deviates.
double sumnoises(std::int32_t nn) {
    if (nn == 0)
        return 0.0;
    if (nn == 1) {
        const double r = gasdev();
        return r * r;
    }
    // The squares of 2k normals sum to twice a gamma deviate of shape k: nn = 6 takes shape 3, nn
    // = 5 takes shape 2 plus one squared normal.
    if (nn % 2 == 0)
        return 2.0 * gamdev(nn / 2);
    const double r = gasdev();
    const double g = r * r;
    return 2.0 * gamdev((nn - 1) / 2) + g;
}

} // namespace

double gasdev() {
    double r = 0;
    random::gauss(0.0, 1.0, r);
    return r;
}

double ran1() {
    double u = 0;
    random::vxrand(u);
    return u;
}

double resamplekin(double kk, double sigma, std::int32_t ndeg, double taut) {
    if (ndeg < 1)
        aass("ndeg >= 1", __FILE__, __LINE__);
    // The threshold is 0.1 as a single-precision value.
    const double factor = taut > 0.10000000149011612 ? std::exp(-1.0 / taut) : 0.0;
    // Drawn before the sum: swapping the two changes a seeded run.
    const double rr = gasdev();
    const double s = sumnoises(ndeg - 1);
    // With factor 0, kk cancels out and the last term vanishes.
    return kk + (1.0 - factor) * (sigma * (s + rr * rr) / ndeg - kk) +
           2.0 * rr * std::sqrt((1.0 - factor) * (sigma * kk / ndeg) * factor);
}

} // namespace kestro::resamplekin_mod
