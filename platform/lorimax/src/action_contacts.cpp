// contacts and nativecontacts: pairs of a mask within a distance, a frame at a time.
#include "command_words.h"
#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "messages.h"
#include "pair_grid.h"
#include "pair_hits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lorimax {

// Init and Setup fill this, Measure only reads it through a const reference, and Record alone
// changes the reference during the frames. Everything that varies by frame in Measure lives in the
// work object.
struct Action_Contacts::State {
    AtomMask mask;
    double distance = 7.0;
    int resoffset = 1;
    Held<DataSet> count, nonnative;
    // Indexed by mask position k, not by atom number, as are the pairs below.
    std::vector<int> residue;                   // of each mask atom
    // Record walks this list in step with a frame's pairs, so both must keep the same ascending
    // order.
    std::vector<std::pair<int, int>> reference; // native pairs (mask positions), sorted
    // Kept apart from the list itself, since a first frame without contacts leaves a valid empty
    // reference.
    bool have_reference = false;
    std::unique_ptr<Frame_work> work; // of the frames run one after another
};

namespace {
struct Contacts_work : Frame_work {
    std::vector<double> x;
    Pair_grid grid;
    std::vector<int> hit_id; // a cell range's points within the distance
    std::vector<double> hit_r2;
    std::vector<std::pair<int, int>> now; // the frame's pairs (mask positions), sorted
};
} // namespace

Action_Contacts::Action_Contacts() : s_(std::make_unique<State>()) {}
Action_Contacts::~Action_Contacts() = default;

void Action_Contacts::Help() const {
    output_line("contacts|nativecontacts [name <set>] [<mask>] [distance <d>] [resoffset <n>]\n"
                "  Pairs of the mask's atoms within d (7.0 Å) under the minimum image, their\n"
                "  residues at least n (1) apart in number. contacts: their number a frame;\n"
                "  nativecontacts: how many of the first frame's pairs are in contact (native)\n"
                "  and how many others are (nonnative).");
}

Action::RetType Action_Contacts::Init(ArgList& args, ActionInit& init, int) {
    skip_keyword(args, {"contacts", "nativecontacts"});
    State& s = *s_;
    const std::string name = args.GetStringKey("name");
    s.distance = args.getKeyDouble("distance", 7.0);
    s.resoffset = args.getKeyInt("resoffset", 1);
    const char* what = native() ? "nativecontacts" : "contacts";
    // The finite test comes first because a NaN would pass both comparisons with the limits.
    if (!std::isfinite(s.distance) || s.distance <= 0.0 || s.distance > 1000.0 || s.resoffset < 0) {
        refuse(std::string("Error: ") + what +
               ": the distance must be above 0 and at most 1000, resoffset 0 or more.");
        return ERR;
    }
    const std::string m = args.GetMaskNext();
    s.mask = AtomMask(m.empty() ? "*" : m);
    if (!have_result_list(init.DSL(), what))
        return ERR;
    const std::string base = free_set_name(name, *init.DSL(), native() ? "NC" : "CT");
    DataSet* a =
        init.DSL()->AddSet(DataSet::INTEGER, MetaData(base, native() ? "native" : "", -1), "CT");
    if (a == nullptr)
        return ERR;
    legend_from_name(a);
    s.count = Held<DataSet>(a);
    // Both sets share the base name and differ by aspect, native and nonnative. Plain contacts
    // leaves the second holder empty and Record returns before using it.
    if (native()) {
        DataSet* b = init.DSL()->AddSet(DataSet::INTEGER, MetaData(base, "nonnative", -1), "CT");
        if (b == nullptr)
            return ERR;
        legend_from_name(b);
        s.nonnative = Held<DataSet>(b);
    }
    return words_left(args) ? ERR : OK;
}

Action::RetType Action_Contacts::Setup(ActionSetup& setup) {
    State& s = *s_;
    const Topology& top = *setup.Top();
    if (top.SetupIntegerMask(s.mask) != 0)
        return ERR;
    if (s.mask.None()) {
        error_line("Warning: contacts: mask '" + s.mask.MaskString() + "' selects no atoms.");
        return SKIP;
    }
    s.residue.resize(static_cast<std::size_t>(s.mask.Nselected()));
    for (int k = 0; k < s.mask.Nselected(); ++k)
        s.residue[static_cast<std::size_t>(k)] = top[s.mask[k]].ResNum();
    return OK;
}

std::unique_ptr<Frame_work> Action_Contacts::NewWork() const {
    return std::make_unique<Contacts_work>();
}

Action::RetType Action_Contacts::Measure(const Frame& f, Frame_work& work) const {
    const State& s = *s_;
    auto& w = static_cast<Contacts_work&>(work);
    const int n = s.mask.Nselected();
    // Coordinates are packed by mask position, so the ids the grid hands back index s.residue
    // directly.
    w.x.resize(3 * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
            w.x[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] =
                f.XYZ(s.mask[k])[i];
    w.grid.build(w.x, s.distance, f.BoxCrd());
    w.now.clear();
    // hits gets bare pointers without a size, so the buffers must hold a whole range of points
    // plus the grid's padding. They are sized here, before the search, and keep their memory from
    // frame to frame.
    w.hit_id.resize(static_cast<std::size_t>(n) + Pair_grid::pad);
    w.hit_r2.resize(w.hit_id.size());
    for (int i = 0; i < n; ++i) {
        double key[3];
        w.grid.near_ranges(&w.x[3 * static_cast<std::size_t>(i)], key, [&](int a, int b) {
            const std::size_t m =
                pair_hits::hits(w.grid, key, a, b, w.hit_id.data(), w.hit_r2.data());
            for (std::size_t t = 0; t < m; ++t) {
                const int j = w.hit_id[t];
                // A pair turns up from both of its ends and a point also finds itself; keeping
                // only j > i leaves it once, as (i, j). With resoffset 1, residues 4 and 4 differ
                // by 0 and are dropped, while 4 and 5 are kept; resoffset 0 also keeps pairs
                // inside a residue.
                if (j <= i || std::abs(s.residue[static_cast<std::size_t>(i)] -
                                       s.residue[static_cast<std::size_t>(j)]) < s.resoffset)
                    continue;
                w.now.emplace_back(i, j);
            }
        });
    }
    // Hits arrive in the order of the grid's cells, so j is not ascending yet. The merge in Record
    // would miss common pairs without this sort.
    std::sort(w.now.begin(), w.now.end());
    return OK;
}

// The native pairs are the first recorded frame's: records come in frame order.
Action::RetType Action_Contacts::Record(int frameNum, Frame_work& work) {
    State& s = *s_;
    const auto& now = static_cast<const Contacts_work&>(work).now;
    const auto at = static_cast<std::size_t>(frameNum < 0 ? 0 : frameNum);
    auto* count = dynamic_cast<DataSet_1D*>(s.count.get());
    if (!native()) {
        if (count != nullptr)
            count->SetY(at, static_cast<double>(now.size()));
        return OK;
    }
    // The first frame is compared with itself below, so it gives its full count as native and 0 as
    // nonnative.
    if (!s.have_reference) {
        s.reference = now;
        s.have_reference = true;
    }
    std::size_t common = 0;
    // A merge of two sorted lists: the smaller head is stepped over, equal heads count once. With
    // now (0,5) (1,7) (2,9) and reference (0,5) (2,9) (3,8), common ends at 2 and nonnative is 3 -
    // 2 = 1.
    for (std::size_t a = 0, b = 0; a < now.size() && b < s.reference.size();) {
        if (now[a] == s.reference[b]) {
            ++common;
            ++a;
            ++b;
        } else if (now[a] < s.reference[b]) {
            ++a;
        } else {
            ++b;
        }
    }
    if (count != nullptr)
        count->SetY(at, static_cast<double>(common));
    // The unsigned subtraction cannot wrap, as each common pair used up one entry of now.
    if (auto* other = dynamic_cast<DataSet_1D*>(s.nonnative.get()))
        other->SetY(at, static_cast<double>(now.size() - common));
    return OK;
}

Action::RetType Action_Contacts::DoAction(int frameNum, ActionFrame& frm) {
    return measure_and_record(frameNum, *frm.ModifyFrm(), s_->work);
}

} // namespace lorimax
