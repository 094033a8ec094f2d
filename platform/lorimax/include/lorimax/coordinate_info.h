// What the frames of a trajectory hold: replica dimensions, a periodic box, and whether
// velocities, forces, temperatures and times are present.
#pragma once

#include "lorimax/box.h"
#include "lorimax/export.h"

#include <vector>

namespace lorimax {

class LORIMAX_EXPORT ReplicaDimArray {
public:
    enum RemDimType { UNKNOWN = 0, TEMPERATURE, PARTIAL, HAMILTONIAN, PH, RXSGLD };

    void AddRemdDimension(RemDimType d) { dims_.push_back(d); }
    int Ndims() const { return static_cast<int>(dims_.size()); }
    // Dimension i (0-based); UNKNOWN outside 0 .. Ndims()-1.
    RemDimType operator[](int i) const {
        return (i >= 0 && i < Ndims()) ? dims_[static_cast<std::size_t>(i)] : UNKNOWN;
    }
    void clear() { dims_.clear(); }

private:
    std::vector<RemDimType> dims_;
};

class LORIMAX_EXPORT CoordinateInfo {
public:
    // No replica dimensions, no box, no velocities, forces, temperatures or times.
    CoordinateInfo();
    CoordinateInfo(const CoordinateInfo& o);
    CoordinateInfo& operator=(const CoordinateInfo&) = default;
    ~CoordinateInfo();

    void SetBox(const Box& b) { box_ = b; }
    void SetVelocity(bool v) { hasVel_ = v; }
    void SetForce(bool f) { hasFrc_ = f; }
    void SetTemperature(bool t) { hasTemp_ = t; }
    void SetTime(bool t) { hasTime_ = t; }
    void SetReplicaDims(const ReplicaDimArray& r) { remdDim_ = r; }

    const ReplicaDimArray& ReplicaDimensions() const { return remdDim_; }
    const Box& TrajBox() const { return box_; }
    bool HasBox() const { return box_.HasBox(); }
    bool HasVel() const { return hasVel_; }
    bool HasForce() const { return hasFrc_; }
    bool HasTemp() const { return hasTemp_; }
    bool HasTime() const { return hasTime_; }

private:
    ReplicaDimArray remdDim_;
    Box box_;
    bool hasVel_ = false;
    bool hasFrc_ = false;
    bool hasTemp_ = false;
    bool hasTime_ = false;
};

} // namespace lorimax
