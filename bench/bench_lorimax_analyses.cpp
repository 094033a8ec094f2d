// The analysis library's pair, surface and secondary-structure actions on one frame: g(r) of
// the water oxygens, hydrogen bonds among all waters and the Shrake-Rupley surface of every
// atom of water_box_large (21480 atoms, a 61 Å cube), and the secondary structure of villin;
// the grid, correlation and bond-mending actions;
// then the same actions' frames measured on 1 to 8 threads (ActLane::DoFrames), and the
// mean-square displacement of every atom (its time origins on the threads), over 8 frames of
// the water box moved by noise (64 for the displacements: the 8 eight times over;
// `frames_on_threads_<action>/<threads>`, the frames' wall time).
#include "lorimax/action.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"
#include "lorimax/parm_file.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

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
// 8 frames of the water box, each atom moved by noise of 0.1 Å.
std::vector<lorimax::Frame>& water_frames() {
    static std::vector<lorimax::Frame> frames = [] {
        std::vector<lorimax::Frame> out;
        std::mt19937_64 rng(266);
        std::normal_distribution<double> kick(0.0, 0.1);
        for (int k = 0; k < 8; ++k) {
            lorimax::Frame f = water().frame;
            for (int i = 0; i < 3 * f.Natom(); ++i)
                f.xAddress()[i] += kick(rng);
            out.push_back(f);
        }
        return out;
    }();
    return frames;
}

template <class A> void run_frames(benchmark::State& state, const char* command, int rounds = 1) {
    lorimax::SuppressErrorMsg(true);
    System& sys = water();
    const int threads_were = lorimax::FrameThreads();
    lorimax::SetFrameThreads(static_cast<int>(state.range(0)));
    std::vector<lorimax::Frame*> frames;
    for (int r = 0; r < rounds; ++r)
        for (lorimax::Frame& f : water_frames())
            frames.push_back(&f);
    for (auto _ : state) {
        state.PauseTiming();
        lorimax::DataSetList dsl;
        lorimax::DataFileList dfl;
        lorimax::ActionInit init(dsl, dfl);
        lorimax::ActLane lane;
        lorimax::ArgList args(command);
        lorimax::ActionSetup setup(&sys.top, sys.info, static_cast<int>(frames.size()));
        if (lane.AddAction(new A, args, init) != 0 || lane.SetupActions(setup, true) != 0) {
            state.SkipWithError(command);
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(lane.DoFrames(0, frames));
    }
    lorimax::SetFrameThreads(threads_were);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(frames.size()));
}

void BM_frames_on_threads_radial(benchmark::State& state) {
    run_frames<lorimax::Action_Radial>(state, "radial 0.1 10.0 :WAT@O");
}
void BM_frames_on_threads_hbond(benchmark::State& state) {
    run_frames<lorimax::Action_HydrogenBond>(state, "hbond water");
}
void BM_frames_on_threads_surf(benchmark::State& state) {
    run_frames<lorimax::Action_Surf>(state, "surf");
}
// Frames in order (the 8 frames 8 times over); each frame's time origins on the threads.
void BM_frames_on_threads_diffusion(benchmark::State& state) {
    run_frames<lorimax::Action_Diffusion>(state, "diffusion", 8);
}

// The frames on 1, 2, 4 and 8 threads, in wall time.
void on_1_to_8_threads(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(BM_frames_on_threads_radial)->Apply(on_1_to_8_threads);
BENCHMARK(BM_frames_on_threads_hbond)->Apply(on_1_to_8_threads);
BENCHMARK(BM_frames_on_threads_surf)->Apply(on_1_to_8_threads);
BENCHMARK(BM_frames_on_threads_diffusion)->Apply(on_1_to_8_threads);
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

// The solvation actions over the water box: a 20 Å grid of gist about the waters' centre (the
// populations and both energies of the ~270 waters inside), and ten spam sites with a given
// bulk energy (the occupying waters' energies only); one spam site with and without a bulk
// energy (then every water at no site gives its energy, each water pair once) in the solvated
// dipeptide (732 waters, a 28.7 Å cube) and the water box (7160 waters). Threads:
// OMP_NUM_THREADS.
namespace {
System& dipeptide() {
    static System s("ala2_water");
    return s;
}
void BM_spam_dipeptide_bulk_given(benchmark::State& state) {
    run_action<lorimax::Action_Spam>(state, dipeptide(), "spam bulk -20 sites 0,0,0");
}
void BM_spam_dipeptide_bulk_of_the_free_waters(benchmark::State& state) {
    run_action<lorimax::Action_Spam>(state, dipeptide(), "spam sites 0,0,0");
}
void BM_spam_water_bulk_given(benchmark::State& state) {
    run_action<lorimax::Action_Spam>(state, water(), "spam bulk -20 sites 0,0,0");
}
void BM_spam_water_bulk_of_the_free_waters(benchmark::State& state) {
    run_action<lorimax::Action_Spam>(state, water(), "spam sites 0,0,0");
}
void BM_gist_water(benchmark::State& state) {
    run_action<lorimax::Action_GIST>(state, water(), "gist counts 40,40,40 spacing 0.5 cut 12");
}
void BM_spam_water_ten_sites(benchmark::State& state) {
    run_action<lorimax::Action_Spam>(
        state, water(),
        "spam bulk -20 sites 0,0,0,3,0,0,6,0,0,9,0,0,12,0,0,0,3,0,0,6,0,0,9,0,0,12,0,0,15,0");
}
} // namespace

BENCHMARK(BM_gist_water)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spam_water_ten_sites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spam_dipeptide_bulk_given)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spam_dipeptide_bulk_of_the_free_waters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spam_water_bulk_given)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spam_water_bulk_of_the_free_waters)->Unit(benchmark::kMicrosecond);
