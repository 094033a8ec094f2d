// The MuSiC terms on a platinum slab of 2 x 12 x 12 atoms under 150 waters, the pair list built
// once: the Gaussian and angle terms with the Coulomb correction, and the 1989 surface potential.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestro/terms/music_module.h"
#include "kestro/terms/tests/music_slab.h"

namespace {

using namespace kestro;

testing::Slab big_slab() {
    testing::Slab s;
    s.ucell = {33.6, 0, 0, 0, 33.6, 0, 0, 0, 60};
    for (int layer = 0; layer < 2; ++layer)
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                s.atom(1.4 + 2.8 * i + 1.4 * layer, 1.4 + 2.8 * j + 1.4 * layer, 10 + 2.3 * layer,
                       0.05, "Pt");
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int w = 0; w < 150; ++w)
        s.water(2 + 29 * u(rng), 2 + 29 * u(rng), 15 + 20 * u(rng));
    return s;
}

void music(benchmark::State& state, const char* group) {
    const testing::Slab s = big_slab();
    const testing::List l = testing::build_list(s);
    music_module::options = {};
    music_module::init = 1;
    music_module::init_plane = 0;
    if (state.range(0) == 1) {
        music_module::options.do_spohr89 = true;
        music_module::options.do_gauss = music_module::options.do_angle = false;
    } else {
        music_module::options.do_coulomb_correction = true;
    }
    std::vector<double> f;
    for (auto _ : state)
        benchmark::DoNotOptimize(testing::evaluate(s, l, f).total());
    state.SetLabel(group);
}
BENCHMARK_CAPTURE(music, gauss_angle_correction, "Gaussian, angle, correction")->Arg(0);
BENCHMARK_CAPTURE(music, spohr89, "1989 surface potential")->Arg(1);

} // namespace
