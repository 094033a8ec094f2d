// The analysis library's action commands: each line is a command whose first word picks the
// action; it is initialised, set up on a small periodic system and run on one frame.
#include "fuzz/fuzz_support.h"
#include "lorimax/actions.h"
#include "lorimax/options.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
std::unique_ptr<lorimax::Action> make(const std::string& word) {
    using namespace lorimax;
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
        {"volume", [] { return new Action_Volume; }}};
    for (const auto& [name, f] : table)
        if (word == name)
            return std::unique_ptr<Action>(f());
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorimax;
    SuppressErrorMsg(true);
    SetWorldSilent(true);
    Topology top;
    const char* names[] = {"N", "CA", "C", "O", "H"};
    for (int i = 0; i < 10; ++i)
        top.AddTopAtom(Atom(names[i % 5], 0.0, 12.0, "CT"),
                       Residue(i < 5 ? "ALA" : "WAT", i < 5 ? 1 : 2, ' ', ' '));
    top.AddBond(0, 1);
    top.AddBond(1, 2);
    top.DetermineMolecules();
    Box box;
    box.SetupFromXyzAbg(12, 13, 14, 90, 100, 90);
    top.SetParmBox(box);
    CoordinateInfo info;
    info.SetBox(box);
    std::string_view text = kestro::fuzz::text_of(data, size);
    while (!text.empty()) {
        const std::string line(kestro::fuzz::first_line(text));
        ArgList args(line);
        auto act = make(args.Command());
        if (!act)
            continue;
        DataSetList dsl;
        DataFileList dfl;
        ActionInit init(dsl, dfl);
        if (act->Init(args, init, 0) != Action::OK)
            continue;
        ActionSetup setup(&top, info, 1);
        if (act->Setup(setup) != Action::OK)
            continue;
        Frame f;
        f.SetupFrameV(top.Atoms(), info);
        for (int k = 0; k < f.size(); ++k)
            f.xAddress()[k] = 0.7 * k - 3.0;
        f.SetBox(box);
        ActionFrame af(&f, 0);
        act->DoAction(0, af);
    }
    return 0;
}
