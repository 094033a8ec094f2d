/*
 * Implements sets that hold coordinate frames: a growing in-memory list, a single reference frame,
 * and a set wrapping one topology. Readers get a frame from AllocateFrame, which is sized from the
 * topology and info stored beforehand, and pass it to ReadFrame, which fills it in place after
 * comparing atom counts. A masked read goes through the whole-frame read into a scratch frame kept
 * by the set, then picks the selected atoms.
 */
#include "lorimax/data_set_coords.h"

#include "messages.h"

#include <algorithm>

namespace lorimax {

namespace {
int refuse_index(const DataSet& s, int idx, std::size_t size) {
    // The size is made signed before 1 is taken off, so an empty set reports the range 0 to -1
    // instead of a huge wrapped number.
    return refuse("Error: set '" + s.Legend() + "': frame " + std::to_string(idx) +
                  " is outside 0 to " + std::to_string(static_cast<long long>(size) - 1) + ".");
}

int refuse_count(const DataSet& s, int have, int want) {
    return refuse("Error: set '" + s.Legend() + "': a frame of " + std::to_string(have) +
                  " atoms cannot receive a frame of " + std::to_string(want) + " atoms.");
}
} // namespace

DataSet_Coords::DataSet_Coords(DataType type) : DataSet(type, COORDINATES, TextFormat(), 1) {}

int DataSet_Coords::Allocate(const SizeArray&) {
    return 0;
}

int DataSet_Coords::SetTopologyAndInfo(const Topology& top, const CoordinateInfo& info) {
    top_ = top;
    cInfo_ = info;
    return 0;
}

// SetTopologyAndInfo must come first, because the atoms and the kinds of per-frame data are taken
// from what it stored.
Frame DataSet_Coords::AllocateFrame() const {
    Frame f;
    f.SetupFrameV(top_.Atoms(), cInfo_);
    return f;
}

// f must already have as many atoms as the mask selects. The index is checked here because
// FrameAtoms uses it unchecked. scratch_ belongs to the set and is rewritten by each masked read,
// so two such reads of one set must not run at the same time.
int DataSet_Coords::ReadFrame(int idx, Frame& f, const AtomMask& mask) const {
    if (idx < 0 || static_cast<std::size_t>(idx) >= Size())
        return refuse_index(*this, idx, Size());
    if (f.Natom() != mask.Nselected())
        return refuse_count(*this, f.Natom(), mask.Nselected());
    // The whole frame at its own size in the scratch frame (sized once), then the masked atoms.
    const int n = FrameAtoms(idx);
    if (scratch_.Natom() != n)
        scratch_.SetupFrame(n);
    if (ReadFrame(idx, scratch_) != 0)
        return 1;
    return f.SetFrame(scratch_, mask);
}

DataSet_Coords_CRD::DataSet_Coords_CRD() : DataSet_Coords(COORDS) {}

std::size_t DataSet_Coords_CRD::MemUsageInBytes() const {
    std::size_t n = 0;
    for (const Frame& f : frames_)
        n += static_cast<std::size_t>(f.size()) * sizeof(double);
    return n;
}

// The frame is stored at whatever size it has, which is why FrameAtoms takes an index and
// ReadFrame compares against the stored frame.
int DataSet_Coords_CRD::AppendFrame(const Frame& f) {
    frames_.push_back(f);
    return 0;
}

// An index equal to the count appends: with three frames, 3 adds a fourth and 4 is refused. The
// range reported is therefore one larger than the current size.
int DataSet_Coords_CRD::ReplaceFrame(int idx, const Frame& f) {
    if (idx < 0 || static_cast<std::size_t>(idx) > frames_.size())
        return refuse_index(*this, idx, frames_.size() + 1);
    if (static_cast<std::size_t>(idx) == frames_.size())
        return AppendFrame(f);
    frames_[static_cast<std::size_t>(idx)] = Frame(f);
    return 0;
}

int DataSet_Coords_CRD::FrameAtoms(int idx) const {
    return frames_[static_cast<std::size_t>(idx)].Natom();
}

int DataSet_Coords_CRD::ReadFrame(int idx, Frame& f) const {
    if (idx < 0 || static_cast<std::size_t>(idx) >= frames_.size())
        return refuse_index(*this, idx, frames_.size());
    const Frame& src = frames_[static_cast<std::size_t>(idx)];
    if (src.Natom() != f.Natom())
        return refuse_count(*this, f.Natom(), src.Natom());
    // Into the caller's storage (which may be caller memory): coordinates in place.
    f.SetCoordinates(src);
    // The flag is set both ways, so a frame reused from an earlier read does not go on claiming
    // velocities that this one lacks. Forces below follow the same pattern.
    f.SetHasVelocity(src.HasVelocity());
    if (src.HasVelocity())
        std::copy_n(src.vAddress(), src.size(), f.vAddress());
    f.SetHasForce(src.HasForce());
    if (src.HasForce())
        std::copy_n(src.fAddress(), src.size(), f.fAddress());
    f.SetBox(src.BoxCrd());
    f.SetTime(src.Time());
    f.SetTemperature(src.Temperature());
    return 0;
}

int DataSet_Coords_CRD::Append(DataSet* other) {
    if (check_append(other) != 0)
        return 1;
    // Copied first, since other may be this set and its frames would move while being inserted.
    const std::vector<Frame> add = static_cast<const DataSet_Coords_CRD*>(other)->frames_;
    frames_.insert(frames_.end(), add.begin(), add.end());
    return 0;
}

DataSet_Coords_REF::DataSet_Coords_REF() : DataSet_Coords(REF_FRAME) {}

// There is room for one frame only, so appending replaces the one held.
int DataSet_Coords_REF::AppendFrame(const Frame& f) {
    frame_ = f;
    return 0;
}

int DataSet_Coords_REF::ReplaceFrame(int idx, const Frame& f) {
    if (idx != 0)
        return refuse_index(*this, idx, 1);
    frame_ = f;
    return 0;
}

int DataSet_Coords_REF::FrameAtoms(int) const {
    return frame_.Natom();
}

int DataSet_Coords_REF::ReadFrame(int idx, Frame& f) const {
    // Index 0 is refused too while no frame has been stored.
    if (idx != 0 || frame_.empty())
        return refuse_index(*this, idx, Size());
    if (frame_.Natom() != f.Natom())
        return refuse_count(*this, f.Natom(), frame_.Natom());
    f.SetCoordinates(frame_);
    f.SetBox(frame_.BoxCrd());
    f.SetTime(frame_.Time());
    return 0;
}

// Topology and frame are replaced together, without touching the coordinate info.
int DataSet_Coords_REF::SetRefFrame(const Topology& top, const Frame& f) {
    top_ = top;
    frame_ = f;
    return 0;
}

DataSet_Topology::DataSet_Topology() : DataSet(TOPOLOGY, GENERIC, TextFormat(), 0) {}

void DataSet_Topology::Info() const {
    output_line(top_.Brief(nullptr));
}

} // namespace lorimax
