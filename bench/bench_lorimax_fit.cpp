// The fitted RMSD of the analysis library's rmsd action on villin_gas frames (every atom).
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/parm_file.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {
void BM_RmsdFit(benchmark::State& state) {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/villin_gas/";
    lorimax::Topology top;
    lorimax::ParmFile().ReadTopology(top, lorimax::FileName(dir + "system.top"));
    lorimax::DataSet_Coords_TRJ crd;
    lorimax::ArgList none;
    crd.AddSingleTrajin(dir + "system.crd", none, &top);
    lorimax::Frame ref = crd.AllocateFrame();
    crd.ReadFrame(0, ref);
    std::vector<lorimax::Frame> frames(8, ref);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        lorimax::Matrix_3x3 r;
        r.CalcRotationMatrix(lorimax::Vec3(1.0, 0.3 * f, -0.2), 0.4 + 0.3 * f);
        frames[f].Rotate(r);
        for (int k = 0; k < frames[f].size(); k += 7)
            frames[f].xAddress()[k] += 0.01 * (k % 5);
    }
    lorimax::DataSetList dsl;
    lorimax::DataFileList dfl;
    lorimax::ActionInit init(dsl, dfl);
    lorimax::Action_Rmsd rmsd;
    lorimax::ArgList args("rmsd * first");
    rmsd.Init(args, init, 0);
    lorimax::ActionSetup setup(&top, crd.CoordsInfo(), 0);
    rmsd.Setup(setup);
    int n = 0;
    for (auto _ : state) {
        lorimax::ActionFrame af(&frames[static_cast<std::size_t>(n % 8)], 0);
        rmsd.DoAction(0, af); // frame 0 again: the result set does not grow
        ++n;
    }
    state.counters["ns_per_atom"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * top.Natom(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RmsdFit)->Unit(benchmark::kMicrosecond);
} // namespace
