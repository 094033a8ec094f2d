// Construction and release of the records whose live count tests watch.
#include "live_counts.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/residue.h"

namespace lorimax {

namespace live {
// Atomic, so that records built and released on several threads at once lose no step. The constant
// initialiser sets the count before dynamic initialisation, so records of static lifetime are
// counted too.
std::atomic<long> atoms{0};
std::atomic<long> molecules{0};
std::atomic<long> coordinate_infos{0};
std::atomic<long> frames{0};
std::atomic<long> topologies{0};
std::atomic<long> data_sets{0};
std::atomic<long> data_set_lists{0};
std::atomic<long> data_files{0};
std::atomic<long> data_file_lists{0};
std::atomic<long> actions{0};
std::atomic<long> analyses{0};
std::atomic<long> arg_lists{0};
std::atomic<long> atom_masks{0};
std::atomic<long> boxes{0};
} // namespace live

// Adds `by` as it stands, so a release passes a negative number. A kind without a case here
// changes no count.
void live_change(Live_kind kind, int by) {
    switch (kind) {
    case Live_kind::arg_lists:
        live::arg_lists += by;
        break;
    case Live_kind::atom_masks:
        live::atom_masks += by;
        break;
    case Live_kind::boxes:
        live::boxes += by;
        break;
    }
}

Molecule::Molecule() {
    ++live::molecules;
}
Molecule::Molecule(int begin, int end) : unit_(begin, end) {
    ++live::molecules;
}
// A copy is one more live record whose destructor will subtract one, so it must add one as well.
Molecule::Molecule(const Molecule& o) : isSolvent_(o.isSolvent_), unit_(o.unit_) {
    ++live::molecules;
}
Molecule::~Molecule() {
    --live::molecules;
}

CoordinateInfo::CoordinateInfo() {
    ++live::coordinate_infos;
}
// Members are copied by name: one added to the class but not to this list would silently start at
// its default in the copy.
CoordinateInfo::CoordinateInfo(const CoordinateInfo& o)
    : remdDim_(o.remdDim_), box_(o.box_), hasVel_(o.hasVel_), hasFrc_(o.hasFrc_),
      hasTemp_(o.hasTemp_), hasTime_(o.hasTime_) {
    ++live::coordinate_infos;
}
CoordinateInfo::~CoordinateInfo() {
    --live::coordinate_infos;
}

} // namespace lorimax
