// Coordinate sets (a topology with frames) and topology sets.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/data_set.h"
#include "lorimax/frame.h"
#include "lorimax/topology.h"

namespace lorimax {

class LORIMAX_EXPORT DataSet_Coords : public DataSet {
public:
    explicit DataSet_Coords(DataType type);
    int Allocate(const SizeArray& sizes) override;
    void Add(std::size_t, const void*) override {}
    int Append(DataSet*) override { return 1; }

    // A copy of the frame after the last one (a reference set keeps it as its one frame).
    virtual int AppendFrame(const Frame& f) = 0;
    // A copy of the frame as frame idx (idx == Size() appends). Return 0, or 1 with an error line
    // for an index outside 0 .. Size().
    virtual int ReplaceFrame(int idx, const Frame& f) = 0;
    // Frame idx into f, which must hold as many atoms as that frame. Return 0, or 1 with an error
    // line for an index outside the set or another atom count (f unchanged).
    virtual int ReadFrame(int idx, Frame& f) const = 0;
    // Only the masked atoms of frame idx into f (mask size atoms).
    virtual int ReadFrame(int idx, Frame& f, const AtomMask& mask) const;
    // The set's topology and coordinate information for the frames to come. Return 0.
    virtual int SetTopologyAndInfo(const Topology& top, const CoordinateInfo& info);

    // A frame sized for the topology with what the coordinate information holds.
    Frame AllocateFrame() const;
    const Topology& Top() const { return top_; }
    Topology* TopPtr() { return &top_; }
    const CoordinateInfo& CoordsInfo() const { return cInfo_; }

protected:
    // Atom count of stored frame idx (idx inside the set).
    virtual int FrameAtoms(int) const { return top_.Natom(); }

    Topology top_;
    CoordinateInfo cInfo_;

private:
    mutable Frame scratch_; // the whole frame a masked read gathers from, kept between reads
};

// Frames held in memory as doubles, each with its own atom count; read back bit for bit.
class LORIMAX_EXPORT DataSet_Coords_CRD : public DataSet_Coords {
public:
    DataSet_Coords_CRD();
    std::size_t Size() const override { return frames_.size(); }
    std::size_t MemUsageInBytes() const override;
    DataSet* Copy() const override { return new DataSet_Coords_CRD(*this); }
    int AppendFrame(const Frame& f) override;
    int ReplaceFrame(int idx, const Frame& f) override;
    int ReadFrame(int idx, Frame& f) const override;
    using DataSet_Coords::ReadFrame;
    int Append(DataSet* other) override;

private:
    int FrameAtoms(int idx) const override;
    std::vector<Frame> frames_;
};

// One reference frame.
class LORIMAX_EXPORT DataSet_Coords_REF : public DataSet_Coords {
public:
    DataSet_Coords_REF();
    std::size_t Size() const override { return frame_.empty() ? 0 : 1; }
    std::size_t MemUsageInBytes() const override { return frame_.size() * sizeof(double); }
    DataSet* Copy() const override { return new DataSet_Coords_REF(*this); }
    int AppendFrame(const Frame& f) override;
    int ReplaceFrame(int idx, const Frame& f) override;
    int ReadFrame(int idx, Frame& f) const override;
    using DataSet_Coords::ReadFrame;
    const Frame& RefFrame() const { return frame_; }
    // Takes the frame and its topology as the reference.
    int SetRefFrame(const Topology& top, const Frame& f);

private:
    int FrameAtoms(int idx) const override;
    Frame frame_;
};

// Frames read on demand from trajectory files (nothing held in memory).
class LORIMAX_EXPORT DataSet_Coords_TRJ : public DataSet_Coords {
public:
    DataSet_Coords_TRJ();
    ~DataSet_Coords_TRJ() override;
    std::size_t Size() const override;
    std::size_t MemUsageInBytes() const override { return 0; }
    DataSet* Copy() const override;
    // Adds a file (its format from its content) with the frame range the arguments give as
    // "start stop step" (from 1; stop -1 or past the end: the last frame). The first file
    // takes the topology (when the set has none yet) and its coordinate information. Return 0,
    // or 1 with an error line (file not added) for an unreadable file, another atom count, a
    // start before 1 or past the end, a step below 1 or a stop before the start.
    int AddSingleTrajin(const std::string& name, ArgList& args, Topology* top);
    // Frames are read from the files; adding or replacing one is refused (return 1).
    int AppendFrame(const Frame& f) override;
    int ReplaceFrame(int idx, const Frame& f) override;
    int ReadFrame(int idx, Frame& f) const override;
    using DataSet_Coords::ReadFrame;
    // Closes every file: the set then holds no frames (its topology stays).
    void CloseFiles();

private:
    struct Files;
    Files* files_;
};

class LORIMAX_EXPORT DataSet_Topology : public DataSet {
public:
    DataSet_Topology();
    std::size_t Size() const override { return static_cast<std::size_t>(top_.Natom()); }
    void Info() const override;
    int Allocate(const SizeArray&) override { return 0; }
    void Add(std::size_t, const void*) override {}
    int Append(DataSet*) override { return 1; }
    std::size_t MemUsageInBytes() const override { return 0; }
    void WriteBuffer(LorimaxFile&, const SizeArray&) const override {}
    DataSet* Copy() const override { return new DataSet_Topology(*this); }
    const Topology& Top() const { return top_; }
    Topology* TopPtr() { return &top_; }
    void SetTop(const Topology& t) { top_ = t; }

private:
    Topology top_;
};

} // namespace lorimax
