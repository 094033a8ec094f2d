// The analysis library's pair, surface and secondary-structure actions on one frame: g(r) of
// the water oxygens, hydrogen bonds among all waters and the Shrake-Rupley surface of every
// atom of water_box_large (21480 atoms, a 61 Å cube), and the secondary structure of villin;
// and the grid, correlation and bond-mending actions.
#include "lorimax/action.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {
struct System {
    lorimax::Topology top;
    lorimax::Frame frame;
    lorimax::CoordinateInfo info;
    explicit System(const std::string& name) {
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + name + "/";
        lorimax::ParmFile().ReadTopology(top, lorimax::FileName(dir + "system.top"));
        lorimax::DataSet_Coords_TRJ crd;
        lorimax::ArgList none;
        crd.AddSingleTrajin(dir + "system.crd", none, &top);
        frame = crd.AllocateFrame();
        crd.ReadFrame(0, frame);
        info = crd.CoordsInfo();
    }
};

System& water() {
    static System s("water_box_large");
    return s;
}
System& villin() {
    static System s("villin_gas");
    return s;
}

template <class A> void run_action(benchmark::State& state, System& sys, const char* command) {
    lorimax::SuppressErrorMsg(true);
    lorimax::DataSetList dsl;
    lorimax::DataFileList dfl;
    lorimax::ActionInit init(dsl, dfl);
    A action;
    lorimax::ArgList args(command);
    lorimax::ActionSetup setup(&sys.top, sys.info, 1);
    if (action.Init(args, init, 0) != lorimax::Action::OK ||
        action.Setup(setup) != lorimax::Action::OK) {
        state.SkipWithError(command);
        return;
    }
    lorimax::ActionFrame frm(&sys.frame, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(action.DoAction(0, frm));
    state.counters["atoms"] = sys.top.Natom();
}

void BM_radial_water_oxygens(benchmark::State& state) {
    run_action<lorimax::Action_Radial>(state, water(), "radial 0.1 10.0 :WAT@O");
}
void BM_hbond_all_waters(benchmark::State& state) {
    run_action<lorimax::Action_HydrogenBond>(state, water(), "hbond water");
}
void BM_surf_all_atoms(benchmark::State& state) {
    run_action<lorimax::Action_Surf>(state, water(), "surf");
}
void BM_dssp_villin(benchmark::State& state) {
    run_action<lorimax::Action_DSSP>(state, villin(), "dssp");
}
// Moves of 2000 water oxygens correlated pairwise, the free space about villin's centre (about
// 12000 Å³ through its gaps with a cut of 1.2 Å), the free energy of a 60^3 grid and the
// waters made whole across the cell walls.
void BM_atomiccorr_2000_oxygens(benchmark::State& state) {
    run_action<lorimax::Action_AtomicCorr>(state, water(), "atomiccorr :1-2000@O");
}
void BM_channel_villin(benchmark::State& state) {
    run_action<lorimax::Action_Channel>(state, villin(), "channel * cut 1.2 dx 0.5");
}
void BM_gridfreeenergy_water(benchmark::State& state) {
    run_action<lorimax::Action_GridFreeEnergy>(state, water(),
                                               "gridfreeenergy 60 1.0 60 1.0 60 1.0 *");
}
void BM_fiximagedbonds_water(benchmark::State& state) {
    run_action<lorimax::Action_FixImagedBonds>(state, water(), "fiximagedbonds");
}
} // namespace

BENCHMARK(BM_radial_water_oxygens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hbond_all_waters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_surf_all_atoms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dssp_villin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_atomiccorr_2000_oxygens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_channel_villin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gridfreeenergy_water)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fiximagedbonds_water)->Unit(benchmark::kMicrosecond);

// The pair and surface kernels over the topology's parameters: every pair of villin, one residue
// against the rest, the LCPO surface of the water box and the excluded surface of villin's
// first three residues.
namespace {
void BM_pairwise_villin(benchmark::State& state) {
    run_action<lorimax::Action_Pairwise>(state, villin(), "pairwise");
}
void BM_lie_villin_residue(benchmark::State& state) {
    run_action<lorimax::Action_LIE>(state, villin(), "lie :35");
}
void BM_lcpo_all_atoms(benchmark::State& state) {
    run_action<lorimax::Action_Surf>(state, water(), "surf lcpo");
}
void BM_molsurf_villin_part(benchmark::State& state) {
    run_action<lorimax::Action_Molsurf>(state, villin(), "molsurf :1-3");
}
} // namespace

BENCHMARK(BM_pairwise_villin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lie_villin_residue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lcpo_all_atoms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_molsurf_villin_part)->Unit(benchmark::kMillisecond);
