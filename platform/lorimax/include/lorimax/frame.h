// One frame of a trajectory: coordinates, optional velocities and forces (x, y, z per atom,
// doubles), box, time, temperature and per-atom masses.
//
// Coordinates, velocities and forces live in shared blocks so that a view (CoordinateBlock ...)
// stays valid on its own: when a frame is resized or assigned while a view of its block is held,
// the frame moves to a new block and the old one lives, unchanged, until its last view goes.
// SetCoordinates(n, p) makes the frame work on the caller's memory without owning it.
#pragma once

#include "lorimax/atom_mask.h"
#include "lorimax/box.h"
#include "lorimax/coordinate_info.h"
#include "lorimax/export.h"
#include "lorimax/vec3.h"

#include <memory>
#include <vector>

namespace lorimax {

class Atom;

class LORIMAX_EXPORT Frame {
public:
    using Block = std::shared_ptr<double[]>;

    // No atoms, no box, time and temperature 0.
    Frame();
    // natom atoms at the origin, unit masses; a negative count gives no atoms.
    explicit Frame(int natom);
    // The selected atoms of f (coordinates, velocities, forces, masses), its box and time. Atoms
    // of the mask outside f are refused: the copy then has no atoms and an error line is written.
    Frame(const Frame& f, const AtomMask& mask);
    Frame(const Frame& o);
    Frame& operator=(const Frame& o);
    ~Frame();

    // Sizes the frame for natom atoms at the origin, unit masses, no velocities or forces. Return
    // 0, or 1 with an error line for a negative count (frame unchanged).
    int SetupFrame(int natom);
    // Sizes the frame for the atoms with their masses, and velocities, forces and box as the
    // coordinate information holds them.
    int SetupFrameV(const std::vector<Atom>& atoms, const CoordinateInfo& info);
    int SetupFrameM(const std::vector<Atom>& atoms);

    // The frame works on the caller's 3 * n doubles at p from now on and does not own them; the
    // memory must outlive that use. A later change of atom count moves it to its own block.
    // Return 0, or 1 with an error line for a negative count or a null pointer with atoms.
    int SetCoordinates(int n, double* p);
    // Coordinates of f (same atom count), or of f's atoms selected by the mask (mask size atoms).
    // Return 0, or 1 with an error line when the counts differ or a mask atom lies outside f.
    int SetCoordinates(const Frame& f);
    int SetCoordinates(const Frame& f, const AtomMask& mask);
    // As the masked SetCoordinates, with velocities, forces and masses as well.
    int SetFrame(const Frame& f, const AtomMask& mask);

    int Natom() const { return natom_; }
    // Number of coordinates, 3 * Natom().
    int size() const { return 3 * natom_; }
    bool empty() const { return natom_ == 0; }
    bool OwnsCoordinates() const { return external_ == nullptr; }

    double* xAddress() { return x_; }
    const double* xAddress() const { return x_; }
    // Atom i's three coordinates; no bounds check.
    double* XYZ(int i) { return x_ + 3 * i; }
    const double* XYZ(int i) const { return x_ + 3 * i; }
    Vec3 XYZvec(int i) const { return Vec3(XYZ(i)); }
    void SetXYZ(int i, const Vec3& v);

    bool HasVelocity() const { return v_ != nullptr; }
    bool HasForce() const { return f_ != nullptr; }
    // Null without velocities (forces).
    double* vAddress() { return v_.get(); }
    const double* vAddress() const { return v_.get(); }
    double* fAddress() { return f_.get(); }
    const double* fAddress() const { return f_.get(); }
    const double* VXYZ(int i) const { return v_.get() + 3 * i; }
    const double* FXYZ(int i) const { return f_.get() + 3 * i; }
    // Gives the frame zeroed velocities (forces) when it has none; false removes them.
    void SetHasVelocity(bool on);
    void SetHasForce(bool on);

    // Blocks for views that outlive the frame; null when absent (or, for coordinates, when the
    // frame works on caller memory).
    Block CoordinateBlock() const { return xblock_; }
    Block VelocityBlock() const { return v_; }
    Block ForceBlock() const { return f_; }

    const Box& BoxCrd() const { return box_; }
    Box& ModifyBox() { return box_; }
    void SetBox(const Box& b) { box_ = b; }
    double Time() const { return time_; }
    void SetTime(double t) { time_ = t; }
    double Temperature() const { return temperature_; }
    void SetTemperature(double t) { temperature_ = t; }
    // Atom i's mass; no bounds check.
    double Mass(int i) const { return mass_[static_cast<std::size_t>(i)]; }
    const std::vector<double>& Masses() const { return mass_; }
    // One mass per atom: return 0, or 1 with an error line for another count or a mass that is
    // not finite and above 0 (masses unchanged).
    int SetMasses(const std::vector<double>& m);

    void ZeroCoords();
    // Every atom moves by v (by -v).
    void Translate(const Vec3& v);
    void NegTranslate(const Vec3& v) { Translate(Vec3(-v[0], -v[1], -v[2])); }
    // Every atom (velocity too) is multiplied by the rotation matrix.
    void Rotate(const Matrix_3x3& r);

private:
    // Sizes the coordinate storage for n atoms; a held view or caller memory of another size
    // moves the frame to a new block. Contents are not kept.
    void resize_coordinates(int n);
    static Block new_block(int n);

    int natom_ = 0;
    double* x_ = nullptr; // the coordinates in use: xblock_ or external_
    Block xblock_;        // own coordinate block (null on caller memory)
    double* external_ = nullptr;
    int block_atoms_ = 0; // atoms the own block holds
    Block v_;
    Block f_;
    Box box_;
    double time_ = 0.0;
    double temperature_ = 0.0;
    std::vector<double> mass_;
};

} // namespace lorimax
