// The analysis library's action and analysis commands: each line is a command whose first word
// picks the action (initialised, set up on a small periodic system and run on two frames) or the
// analysis (set up and run over sets made by actions). Trajectory output is left out: its
// command names files to write.
#include "fuzz/fuzz_support.h"
#include "lorimax/actions.h"
#include "lorimax/analyses.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
// Finds the action by an exact, case-sensitive match of the whole word and hands the caller a new
// object to own. An unknown word gives null, which the main loop takes as a line to skip.
std::unique_ptr<lorimax::Action> make(const std::string& word) {
    using namespace lorimax;
    // Built once, on the first call, and kept for the process. It holds functions rather than
    // objects, so every lookup makes a fresh action and no state passes from one command to the
    // next through the action itself.
    static const std::vector<std::pair<const char*, std::function<Action*()>>> table = {
        {"rmsd", [] { return new Action_Rmsd; }},
        {"align", [] { return new Action_Align; }},
        {"radgyr", [] { return new Action_Radgyr; }},
        {"distance", [] { return new Action_Distance; }},
        {"angle", [] { return new Action_Angle; }},
        {"dihedral", [] { return new Action_Dihedral; }},
        {"strip", [] { return new Action_Strip; }},
        {"unstrip", [] { return new Action_Unstrip; }},
        {"translate", [] { return new Action_Translate; }},
        {"scale", [] { return new Action_Scale; }},
        {"rotate", [] { return new Action_Rotate; }},
        {"center", [] { return new Action_Center; }},
        {"principal", [] { return new Action_Principal; }},
        {"image", [] { return new Action_Image; }},
        {"autoimage", [] { return new Action_AutoImage; }},
        {"box", [] { return new Action_Box; }},
        {"volume", [] { return new Action_Volume; }},
        {"vector", [] { return new Action_Vector; }},
        {"matrix", [] { return new Action_Matrix; }},
        {"atomicfluct", [] { return new Action_AtomicFluct; }},
        {"createcrd", [] { return new Action_CreateCrd; }},
        {"average", [] { return new Action_Average; }},
        {"grid", [] { return new Action_Grid; }},
        {"dssp", [] { return new Action_DSSP; }},
        {"multidihedral", [] { return new Action_MultiDihedral; }},
        {"radial", [] { return new Action_Radial; }},
        {"hbond", [] { return new Action_HydrogenBond; }},
        {"surf", [] { return new Action_Surf; }},
        {"diffusion", [] { return new Action_Diffusion; }},
        {"watershell", [] { return new Action_Watershell; }},
        {"contacts", [] { return new Action_Contacts; }},
        {"nativecontacts", [] { return new Action_NativeContacts; }},
        {"density", [] { return new Action_Density; }},
        {"closest", [] { return new Action_Closest; }},
        {"pairdist", [] { return new Action_PairDist; }},
        {"volmap", [] { return new Action_Volmap; }},
        {"bounds", [] { return new Action_Bounds; }},
        {"minimage", [] { return new Action_MinImage; }},
        {"distrmsd", [] { return new Action_DistRmsd; }},
        {"unwrap", [] { return new Action_Unwrap; }},
        {"checkstructure", [] { return new Action_CheckStructure; }},
        {"checkchirality", [] { return new Action_CheckChirality; }},
        {"jcoupling", [] { return new Action_Jcoupling; }},
        {"temperature", [] { return new Action_Temperature; }},
        {"velocityautocorr", [] { return new Action_VelocityAutoCorr; }},
        {"mask", [] { return new Action_Mask; }},
        {"pucker", [] { return new Action_Pucker; }},
        {"multivector", [] { return new Action_MultiVector; }},
        {"areapermol", [] { return new Action_AreaPerMol; }},
        {"runningavg", [] { return new Action_RunningAvg; }},
        {"fiximagedbonds", [] { return new Action_FixImagedBonds; }},
        {"setvelocity", [] { return new Action_SetVelocity; }},
        {"filterbydata", [] { return new Action_FilterByData; }},
        {"makestructure", [] { return new Action_MakeStructure; }},
        {"randomizeions", [] { return new Action_RandomizeIons; }},
        {"clusterdihedral", [] { return new Action_ClusterDihedral; }},
        {"atomiccorr", [] { return new Action_AtomicCorr; }},
        {"gridfreeenergy", [] { return new Action_GridFreeEnergy; }},
        {"replicatecell", [] { return new Action_ReplicateCell; }},
        {"fixatomorder", [] { return new Action_FixAtomOrder; }},
        {"dnaiontracker", [] { return new Action_DNAionTracker; }},
        {"channel", [] { return new Action_Channel; }},
        {"lessplit", [] { return new Action_LESsplit; }},
        {"atommap", [] { return new Action_AtomMap; }},
        {"remap", [] { return new Action_Remap; }},
        {"dipole", [] { return new Action_Dipole; }},
        {"pairwise", [] { return new Action_Pairwise; }},
        {"lie", [] { return new Action_LIE; }},
        {"energy", [] { return new Action_Energy; }},
        {"ekestro", [] { return new Action_Ekestro; }},
        {"symmrmsd", [] { return new Action_SymmetricRmsd; }},
        {"projection", [] { return new Action_Projection; }},
        {"orderparameter", [] { return new Action_OrderParameter; }},
        {"lipidorder", [] { return new Action_LipidOrder; }},
        {"molsurf", [] { return new Action_Molsurf; }},
        {"gist", [] { return new Action_GIST; }},
        {"spam", [] { return new Action_Spam; }}};
    for (const auto& [name, f] : table)
        if (word == name)
            return std::unique_ptr<Action>(f());
    return nullptr;
}

// The counterpart of make for analyses, with the same exact match, ownership and null for an
// unknown word. The main loop asks this table first, so a word in both tables, such as runningavg,
// means the analysis unless the line says otherwise.
std::unique_ptr<lorimax::Analysis> make_analysis(const std::string& word) {
    using namespace lorimax;
    static const std::vector<std::pair<const char*, std::function<Analysis*()>>> table = {
        {"statistics", [] { return new Analysis_Statistics; }},
        {"avg", [] { return new Analysis_Average; }},
        {"hist", [] { return new Analysis_Hist; }},
        {"integrate", [] { return new Analysis_Integrate; }},
        {"runningavg", [] { return new Analysis_RunningAvg; }},
        {"rms2d", [] { return new Analysis_Rms2d; }},
        {"cluster", [] { return new Analysis_Clustering; }},
        {"diagmatrix", [] { return new Analysis_Matrix; }},
        {"corr", [] { return new Analysis_Corr; }},
        {"autocorr", [] { return new Analysis_AutoCorr; }},
        {"crosscorr", [] { return new Analysis_CrossCorr; }},
        {"fft", [] { return new Analysis_FFT; }},
        {"kde", [] { return new Analysis_KDE; }},
        {"lifetime", [] { return new Analysis_Lifetime; }},
        {"crankshaft", [] { return new Analysis_CrankShaft; }},
        {"timecorr", [] { return new Analysis_Timecorr; }},
        {"regression", [] { return new Analysis_Regression; }},
        {"vectormath", [] { return new Analysis_VectorMath; }},
        {"divergence", [] { return new Analysis_Divergence; }},
        {"modes", [] { return new Analysis_Modes; }},
        {"multihist", [] { return new Analysis_MultiHist; }},
        {"overlap", [] { return new Analysis_Overlap; }},
        {"lowestcurve", [] { return new Analysis_LowestCurve; }},
        {"hausdorff", [] { return new Analysis_HausdorffDistance; }},
        {"meltcurve", [] { return new Analysis_MeltCurve; }},
        {"ti", [] { return new Analysis_TI; }},
        {"amdbias", [] { return new Analysis_AmdBias; }},
        {"spline", [] { return new Analysis_Spline; }},
        {"phipsi", [] { return new Analysis_PhiPsi; }},
        {"ired", [] { return new Analysis_IRED; }},
        {"crdfluct", [] { return new Analysis_CrdFluct; }},
        {"state", [] { return new Analysis_State; }},
        {"rmsavgcorr", [] { return new Analysis_RmsAvgCorr; }},
        {"wavelet", [] { return new Analysis_Wavelet; }},
        {"curvefit", [] { return new Analysis_CurveFit; }},
        {"multicurve", [] { return new Analysis_Multicurve; }},
        {"rotdif", [] { return new Analysis_Rotdif; }}};
    for (const auto& [name, f] : table)
        if (word == name)
            return std::unique_ptr<Analysis>(f());
    return nullptr;
}
} // namespace

// Builds one small system and one list of data sets for each input, then runs the input's lines in
// order against them. Because the list lives until the input ends, a set that an action adds on
// one line can be named by an analysis on a later line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorimax;
    SuppressErrorMsg(true);
    SetWorldSilent(true);
    Topology top;
    const char* names[] = {"N", "CA", "C", "O", "H"};
    // Ten atoms in two residues of five: indices 0 to 4 are ALA 1 and 5 to 9 are WAT 2. The names
    // repeat in each residue, so CA is both atom 1 and atom 6.
    for (int i = 0; i < 10; ++i)
        top.AddTopAtom(Atom(names[i % 5], 0.0, 12.0, "CT"),
                       Residue(i < 5 ? "ALA" : "WAT", i < 5 ? 1 : 2, ' ', ' '));
    // Only atoms 0, 1 and 2 are joined, in a chain; the other seven have no bond. The bonds go in
    // before the molecules are worked out, since the grouping follows from them.
    top.AddBond(0, 1);
    top.AddBond(1, 2);
    top.DetermineMolecules();
    Box box;
    // One angle is 100 rather than 90, so the cell is not rectangular and imaging cannot treat the
    // three axes as independent.
    box.SetupFromXyzAbg(12, 13, 14, 90, 100, 90);
    top.SetParmBox(box);
    CoordinateInfo info;
    // The same info later describes the coordinate set, the action set-up and every frame, so all
    // three agree on the box and the layout.
    info.SetBox(box);
    // Sets the analyses can name: a double set, a coordinate set of two frames, a matrix.
    DataSetList dsl;
    DataFileList dfl;
    // Both actions and analyses receive this one object, and it ties them to the same set list and
    // file list.
    ActionInit init(dsl, dfl);
    auto* d = static_cast<DataSet_double*>(dsl.AddSet(DataSet::DOUBLE, MetaData("d")));
    // Seven values that rise from -1.0 at k = 0 through -0.7 and 0.2 to 9.8 at k = 6, so the set
    // has both signs and uneven steps.
    for (int k = 0; k < 7; ++k)
        d->AddElement(0.3 * k * k - 1.0);
    auto* crd = static_cast<DataSet_Coords_CRD*>(dsl.AddSet(DataSet::COORDS, MetaData("crd")));
    // The set needs its topology and frame layout before the main loop can append frames to it.
    crd->SetTopologyAndInfo(top, info);
    // Two vector sets for the vector analyses.
    for (const char* vn : {"v", "w"}) {
        auto* v = static_cast<DataSet_Vector*>(dsl.AddSet(DataSet::VECTOR, MetaData(vn)));
        // Both sets have seven vectors, as many as d has values, and differ only in z: at k = 2, v
        // holds (3, 0, 2) and w holds (3, 0, -0.6).
        for (int k = 0; k < 7; ++k)
            v->AddVxyz(Vec3(1.0 + k, 0.5 * k - 1.0, vn[0] == 'v' ? 2.0 : -0.3 * k));
    }
    auto* m = static_cast<DataSet_MatrixDbl*>(dsl.AddSet(DataSet::MATRIX_DBL, MetaData("m")));
    // Symmetric storage for 4 rows keeps one triangle only, so the fill below runs to Size()
    // instead of 16. The values fall as 1, 0.5, 0.333 and so on.
    m->AllocateHalfStorage(4);
    for (std::size_t i = 0; i < m->Size(); ++i)
        (*m)[i] = 1.0 / (1.0 + static_cast<double>(i));
    std::string_view text = kestro::fuzz::text_of(data, size);
    while (!text.empty()) {
        // Taking the line also removes it from the front of text, which is what brings the loop to
        // its end.
        const std::string line(kestro::fuzz::first_line(text));
        // "action <command>": the action even where an analysis has its keyword (runningavg).
        const bool action_only = line.rfind("action ", 0) == 0;
        // Drops the seven characters of the prefix, so "action runningavg" becomes the command
        // "runningavg" and the analysis table is not consulted.
        ArgList args(action_only ? line.substr(7) : line);
        if (auto an = action_only ? nullptr : make_analysis(args.Command())) {
            // An analysis runs only when its set-up accepted the words and found what it needs.
            if (an->Setup(args, init, 0) == Analysis::OK)
                an->Analyze();
            // A line that named an analysis is finished here even if its set-up refused; it is
            // never tried as an action.
            continue;
        }
        auto act = make(args.Command());
        if (!act)
            continue;
        // The order is Init, Setup, then DoAction for each frame, and a refusal at either of the
        // first two steps drops the command before it sees a frame.
        if (act->Init(args, init, 0) != Action::OK)
            continue;
        // The action gets the shared topology by address, and the 2 matches the number of frames
        // run below.
        ActionSetup setup(&top, info, 2);
        if (act->Setup(setup) != Action::OK)
            continue;
        // Each frame is built anew for each action, so coordinates changed by one command or step
        // do not reach the next.
        for (int n = 0; n < 2; ++n) {
            Frame f;
            f.SetupFrameV(top.Atoms(), info);
            // Atom 1 is at (-0.9, -0.2, 0.5) in the first frame and (-0.9, -0.1, 0.7) in the
            // second: every atom shifts by (0, 0.1, 0.2). All atoms lie on one straight line, and
            // with ten atoms the last, at (15.9, 16.6, 17.3), is beyond the box lengths, which
            // gives imaging something to move.
            for (int k = 0; k < f.size(); ++k)
                f.xAddress()[k] = 0.7 * k - 3.0 + 0.1 * n * (k % 3);
            f.SetBox(box);
            // The frame is stored before the action can alter it. The set-up above adds no frames,
            // so crd stays empty until some action gets this far, and an analysis on an earlier
            // line finds nothing in it; the limit keeps later actions from making it grow.
            if (crd->Size() < 2)
                crd->AppendFrame(f);
            ActionFrame af(&f, n);
            // The result is not looked at, so the second frame runs whatever the first one
            // returned.
            act->DoAction(n, af);
        }
    }
    return 0;
}
