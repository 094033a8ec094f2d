// Reading frames of water_box_large from a NetCDF trajectory through the analysis library's
// on-demand trajectory set, whole or masked, and the transformations an action list runs on each
// frame in place (centring, superposition onto the first frame).
#include "lorimax/action.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/parm_file.h"
#include "lorimax/trajectory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {
// Owns the trajectory on disk that the benchmarks read: the constructor writes it and the
// destructor deletes it. The topology is kept as a member because the reading sets are opened with
// a pointer to it.
struct Traj_file {
    lorimax::Topology top;
    std::string path = "/tmp/bench_lorimax_water_box_large.nc";
    int nframes = 16;
    Traj_file() {
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/water_box_large/";
        lorimax::ParmFile().ReadTopology(top, lorimax::FileName(dir + "system.top"));
        lorimax::DataSet_Coords_TRJ crd;
        lorimax::ArgList none;
        crd.AddSingleTrajin(dir + "system.crd", none, &top);
        lorimax::Frame f = crd.AllocateFrame();
        crd.ReadFrame(0, f);
        lorimax::TrajoutList out;
        // The argument list is empty, so the path's .nc ending is the only sign of the format
        // given here.
        out.AddTrajout(path, lorimax::ArgList(), &top);
        out.SetupTrajout(&top, crd.CoordsInfo(), 0);
        for (int i = 0; i < nframes; ++i) {
            // The shifts add up because the same frame is moved each time: frame 0 is written at
            // 0.01 along x and frame 15 at 0.16, so no two frames are equal.
            f.Translate(lorimax::Vec3(0.01, 0.0, 0.0));
            out.WriteTrajout(i, f);
        }
        // Closed before the constructor returns, since the benchmarks then open the same path for
        // reading.
        out.CloseTrajout();
    }
    ~Traj_file() { std::remove(path.c_str()); }
};

// The file is written on the first call, shared by the benchmarks that follow and removed when the
// program ends. A run that selects none of them does not write it.
Traj_file& traj_file() {
    static Traj_file file;
    return file;
}

// The written trajectory as an on-demand set; a set that cannot be read skips the benchmark.
bool open_frames(benchmark::State& state, Traj_file& file, lorimax::DataSet_Coords_TRJ& trj) {
    lorimax::ArgList none;
    // A non-zero return means failure. The caller must then return at once, as the benchmark has
    // already been marked as skipped.
    if (trj.AddSingleTrajin(file.path, none, &file.top) != 0) {
        state.SkipWithError("trajectory not readable");
        return false;
    }
    return true;
}

void BM_ReadNetcdfFrame(benchmark::State& state) {
    Traj_file& file = traj_file();
    lorimax::DataSet_Coords_TRJ trj;
    if (!open_frames(state, file, trj))
        return;
    lorimax::Frame f = trj.AllocateFrame();
    int i = 0;
    for (auto _ : state) {
        trj.ReadFrame(i, f);
        benchmark::DoNotOptimize(f.xAddress()[0]);
        // Wraps round the set, so any number of iterations can be run: with 16 frames, 15 is
        // followed by 0.
        i = (i + 1) % static_cast<int>(trj.Size());
    }
    state.counters["atoms"] = f.Natom();
}
BENCHMARK(BM_ReadNetcdfFrame)->Unit(benchmark::kMicrosecond);

void BM_ReadMaskedNetcdfFrame(benchmark::State& state) {
    Traj_file& file = traj_file();
    lorimax::DataSet_Coords_TRJ trj;
    if (!open_frames(state, file, trj))
        return;
    const int n = file.top.Natom();
    // Selects atoms 0 to n/2 - 1 of n, so the frame below is made for n/2 atoms. The two sizes
    // must be changed together.
    const lorimax::AtomMask half(0, n / 2, n);
    lorimax::Frame f(n / 2);
    int i = 0;
    for (auto _ : state) {
        trj.ReadFrame(i, f, half);
        benchmark::DoNotOptimize(f.xAddress()[0]);
        i = (i + 1) % static_cast<int>(trj.Size());
    }
    // Counts the atoms of the masked frame, half the topology's, so times per atom can be compared
    // with the whole-frame read.
    state.counters["atoms"] = f.Natom();
}
BENCHMARK(BM_ReadMaskedNetcdfFrame)->Unit(benchmark::kMicrosecond);

void BM_TransformFrame(benchmark::State& state) {
    Traj_file& file = traj_file();
    lorimax::DataSet_Coords_TRJ trj;
    if (!open_frames(state, file, trj))
        return;
    // The lists, the lane and its two actions are set up once, outside the timing, and serve all
    // iterations of this call.
    lorimax::DataSetList dsl;
    lorimax::DataFileList dfl;
    lorimax::ActionInit init(dsl, dfl);
    lorimax::ActLane lane;
    lorimax::ArgList center("origin"), align("first");
    auto* c = new lorimax::Action_Center();
    auto* a = new lorimax::Action_Align();
    if (lane.AddAction(c, center, init) != 0 || lane.AddAction(a, align, init) != 0) {
        state.SkipWithError("actions refused");
        return;
    }
    lorimax::ActionSetup setup(&file.top, trj.CoordsInfo(), 0);
    lane.SetupActions(setup, true);
    lorimax::Frame f = trj.AllocateFrame();
    int i = 0, k = 0;
    for (auto _ : state) {
        // The actions change f in place, so each iteration has to read a fresh frame, or it would
        // transform one already centred and superposed. The clock is stopped meanwhile to keep the
        // cost of reading out of the result.
        state.PauseTiming();
        trj.ReadFrame(i, f);
        state.ResumeTiming();
        lorimax::ActionFrame frm(&f, k++);
        lane.DoActions(k, frm);
        benchmark::DoNotOptimize(f.xAddress()[0]);
        // Only the index into the file wraps; k keeps rising, so a frame that is read again still
        // comes with a new number.
        i = (i + 1) % static_cast<int>(trj.Size());
    }
    state.counters["atoms"] = f.Natom();
}
BENCHMARK(BM_TransformFrame)->Unit(benchmark::kMicrosecond);
} // namespace
