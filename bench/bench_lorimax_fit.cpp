// The fitted RMSD of the analysis library's rmsd and symmrmsd actions on villin_gas frames
// (every atom).
#include "lorimax/actions.h"
#include "lorimax/actions_charges_surfaces.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/parm_file.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {
struct Villin {
    lorimax::Topology top;
    lorimax::DataSet_Coords_TRJ crd;
    std::vector<lorimax::Frame> frames;
};

// villin_gas and eight frames of it turned and nudged.
Villin& villin() {
    // Built on the first call and then shared by all the benchmarks here, so reading the files
    // stays outside their timed loops.
    static Villin v = [] {
        Villin v;
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/villin_gas/";
        lorimax::ParmFile().ReadTopology(v.top, lorimax::FileName(dir + "system.top"));
        lorimax::ArgList none;
        v.crd.AddSingleTrajin(dir + "system.crd", none, &v.top);
        lorimax::Frame ref = v.crd.AllocateFrame();
        v.crd.ReadFrame(0, ref);
        v.frames.assign(8, ref);
        // Frame f is turned about the axis (1, 0.3 f, -0.2) by 0.4 + 0.3 f, which runs from 0.4
        // for the first frame to 2.5 for the eighth, so each has its own orientation.
        for (std::size_t f = 0; f < v.frames.size(); ++f) {
            lorimax::Matrix_3x3 r;
            r.CalcRotationMatrix(lorimax::Vec3(1.0, 0.3 * f, -0.2), 0.4 + 0.3 * f);
            v.frames[f].Rotate(r);
            // Moves every seventh coordinate by 0 to 0.04: k = 0, 7, 14, 21 gives 0, 0.02, 0.04,
            // 0.01. As 7 is not a multiple of 3, the moves fall on x, y and z in turn. They follow
            // the rotation, so turning a frame back does not restore the reference exactly.
            for (int k = 0; k < v.frames[f].size(); k += 7)
                v.frames[f].xAddress()[k] += 0.01 * (k % 5);
        }
        return v;
    }();
    return v;
}

// Lists, action and set-up are made anew on each call, ahead of the timed loop, so a new action
// meets v.frames[0] first.
template <class Action_type> void time_frames(benchmark::State& state, const char* command) {
    Villin& v = villin();
    lorimax::DataSetList dsl;
    lorimax::DataFileList dfl;
    lorimax::ActionInit init(dsl, dfl);
    Action_type action;
    lorimax::ArgList args(command);
    action.Init(args, init, 0);
    lorimax::ActionSetup setup(&v.top, v.crd.CoordsInfo(), 0);
    action.Setup(setup);
    int n = 0;
    for (auto _ : state) {
        // The 8 matches the number of stored frames: n = 8 comes back to frame 0. The action gets
        // the address of the stored frame, so a change it makes in place is still there on the
        // next round.
        lorimax::ActionFrame af(&v.frames[static_cast<std::size_t>(n % 8)], 0);
        action.DoAction(0, af); // frame 0 again: the result set does not grow
        ++n;
    }
    // Iterations times atoms as an inverted rate gives seconds per atom: 1000 iterations over 500
    // atoms in 1 ms come to 2e-9 s, or 2 ns.
    state.counters["ns_per_atom"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * v.top.Natom(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RmsdFit(benchmark::State& state) {
    time_frames<lorimax::Action_Rmsd>(state, "rmsd * first");
}
BENCHMARK(BM_RmsdFit)->Unit(benchmark::kMicrosecond);

// The symmetry groups' mappings over the fit and without it.
void BM_SymmRmsdFit(benchmark::State& state) {
    time_frames<lorimax::Action_SymmetricRmsd>(state, "symmrmsd * first");
}
BENCHMARK(BM_SymmRmsdFit)->Unit(benchmark::kMicrosecond);

void BM_SymmRmsdNofit(benchmark::State& state) {
    time_frames<lorimax::Action_SymmetricRmsd>(state, "symmrmsd * first nofit");
}
BENCHMARK(BM_SymmRmsdNofit)->Unit(benchmark::kMicrosecond);
} // namespace
