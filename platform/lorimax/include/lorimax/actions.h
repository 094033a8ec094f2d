// The library's actions. The ones computed here have their commands in their Help(); the others
// are complete classes that refuse their command with "<Class>: not available in this build".
#pragma once

#include "lorimax/action.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"
#include "lorimax/geometry.h"
#include "lorimax/meta_data.h"
#include "lorimax/trajectory.h"

#include <memory>
#include <string>
#include <vector>

namespace lorimax {

// An action of this build that refuses its command.
class LORIMAX_EXPORT Action_Unavailable : public Action {
public:
    explicit Action_Unavailable(const char* name) : name_(name) {}
    void Help() const override;
    RetType Init(ArgList&, ActionInit&, int) override;
    RetType Setup(ActionSetup&) override { return ERR; }
    RetType DoAction(int, ActionFrame&) override { return ERR; }
    const char* ClassName() const { return name_; }

private:
    const char* name_;
};

// The part most computed actions share: result set, output file, masks and mass weighting.
class LORIMAX_EXPORT Action_Computed : public Action {
public:
    ~Action_Computed() override;

protected:
    // Reads "name <set>" and "out <file>", creates the result set (default name `base`) of
    // `type` in the init's list and registers it with the file. Return 0 or 1.
    int make_result(ArgList& args, ActionInit& init, DataSet::DataType type, const char* base,
                    MetaData::scalarType st = MetaData::UNDEFINED);
    // Sets up a mask on the topology: OK, ERR, or SKIP when it selects nothing.
    RetType setup_mask(AtomMask& m, const Topology& top, const char* what) const;
    // Appends a value to the result set (frame order).
    void add_value(int frameNum, double v);

    Held<DataSet> result_;
    bool useMass_ = false;
    std::vector<double> mass_; // per atom of the set-up topology
};

// Root-mean-square deviation from a reference, after an optimal superposition unless nofit.
class LORIMAX_EXPORT Action_Rmsd : public Action_Computed {
public:
    Action_Rmsd() = default;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

protected:
    // Takes the reference from the frame (first) or the reference set.
    int set_reference(const Frame& frame);
    virtual bool moves_frame() const { return false; }

    AtomMask mask_;
    AtomMask refMask_;
    bool fit_ = true;
    enum { REF_FIRST, REF_SET } refMode_ = REF_FIRST;
    Held<DataSet> refSet_;
    std::vector<double> ref_; // reference coordinates of the masked atoms
    bool haveRef_ = false;
    std::vector<double> x_; // the frame's masked coordinates (kept between frames)
    std::vector<double> w_; // their weights with mass, else empty
};

// Superposes every frame onto the reference (whole frame moved; the fit is over the mask).
class LORIMAX_EXPORT Action_Align : public Action_Rmsd {
public:
    Action_Align() = default;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;

protected:
    bool moves_frame() const override { return true; }
};

class LORIMAX_EXPORT Action_Radgyr : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask mask_;
};

// Distance, angle and dihedral between the centres of two, three or four masks, across the
// box by the shortest images when the frame has one.
class LORIMAX_EXPORT Action_Distance : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

protected:
    int read_masks(ArgList& args, int n);
    // The frame's cell for shortest images, reduced once per frame; no cell without a box or
    // with noimage.
    Reduced_cell image_cell(const Frame& f) const;
    std::vector<AtomMask> masks_;
    bool image_ = true;
};

class LORIMAX_EXPORT Action_Angle : public Action_Distance {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
};

class LORIMAX_EXPORT Action_Dihedral : public Action_Distance {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
};

// Removes the selected atoms: later actions see the smaller topology and frame.
class LORIMAX_EXPORT Action_Strip : public Action {
public:
    Action_Strip();
    ~Action_Strip() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask strip_;
    AtomMask keep_;
    std::unique_ptr<Topology> newTop_;
    Frame newFrame_;
};

// Later actions see the list's original topology and frame again.
class LORIMAX_EXPORT Action_Unstrip : public Action {
public:
    Action_Unstrip();
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup&) override { return OK; }
    RetType DoAction(int, ActionFrame&) override { return OK; }
    bool RestoresOriginal() const override { return true; }
};

// Coordinate transformations over a mask (every atom by default).
class LORIMAX_EXPORT Action_Transform : public Action {
public:
    RetType Setup(ActionSetup& setup) override;

protected:
    AtomMask mask_;
    bool useMass_ = false;
    std::vector<double> mass_;
};

class LORIMAX_EXPORT Action_Translate : public Action_Transform {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    double d_[3] = {0, 0, 0};
};

class LORIMAX_EXPORT Action_Scale : public Action_Transform {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    double s_[3] = {1, 1, 1};
};

class LORIMAX_EXPORT Action_Rotate : public Action_Transform {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    double r_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class LORIMAX_EXPORT Action_Center : public Action_Transform {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    bool origin_ = false;
};

// Principal axes of a mask; with dorotation the frame is turned so they lie along x, y, z.
class LORIMAX_EXPORT Action_Principal : public Action_Transform {
public:
    Action_Principal();
    ~Action_Principal() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    bool rotate_ = false;
    Held<DataSet> axes_; // MAT3X3 set of the axes per frame, with "name"
};

// Wraps molecules (residues, atoms) into the primary cell.
class LORIMAX_EXPORT Action_Image : public Action {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

protected:
    // Atom groups (first atom, one past the last) imaged as units.
    std::vector<std::vector<int>> groups_;
    AtomMask mask_;
    enum { BYMOL, BYRES, BYATOM } mode_ = BYMOL;
    bool origin_ = false;
};

// Puts the anchor (first molecule by default) in the cell centre and images the rest around it.
class LORIMAX_EXPORT Action_AutoImage : public Action_Image {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask anchor_;
    bool anchorGiven_ = false;
};

// Sets the box of every frame (and of the coordinate information handed on).
class LORIMAX_EXPORT Action_Box : public Action {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    double xyzabg_[6] = {0, 0, 0, 0, 0, 0};
    bool given_[6] = {false, false, false, false, false, false};
    bool nobox_ = false;
    CoordinateInfo info_;
};

class LORIMAX_EXPORT Action_Volume : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
};

// Vector between two masks' centres, or a mask's principal axis, with its origin.
class LORIMAX_EXPORT Action_Vector : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask mask1_;
    AtomMask mask2_;
    bool principal_ = false;
};

// Covariance, mass-weighted covariance, mean distance or correlation matrix over a mask,
// brought up to date at every frame.
class LORIMAX_EXPORT Action_Matrix : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    enum Kind { COVAR, MWCOVAR, DIST, CORREL } kind_ = COVAR;
    AtomMask mask_;
    std::vector<double> sum_;   // per coordinate (covariances) or per atom (distances)
    std::vector<double> sum2_;  // per stored element
    std::vector<double> sumr2_; // per atom: |r|^2 (correlation)
    long nframes_ = 0;
};

// Per-atom root-mean-square fluctuation about the mean position, as x (atom number) and y.
class LORIMAX_EXPORT Action_AtomicFluct : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask mask_;
    std::vector<double> sum_, sum2_;
    long nframes_ = 0;
};

// Keeps a copy of every frame in a coordinate set.
class LORIMAX_EXPORT Action_CreateCrd : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
};

// The mean structure of the mask's atoms as a reference set, brought up to date at every frame.
class LORIMAX_EXPORT Action_Average : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask mask_;
    std::vector<double> sum_;
    long nframes_ = 0;
};

// Counts of the mask's atoms on a grid centred on the origin.
class LORIMAX_EXPORT Action_Grid : public Action_Computed {
public:
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    AtomMask mask_;
    std::size_t n_[3] = {0, 0, 0};
    double d_[3] = {0, 0, 0};
};

// Writes every frame to a trajectory file.
class LORIMAX_EXPORT Action_Outtraj : public Action {
public:
    Action_Outtraj();
    ~Action_Outtraj() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    void Print() override;

private:
    std::unique_ptr<TrajoutList> out_;
    Topology top_;
    CoordinateInfo info_;
    int written_ = 0;
};

// Secondary structure of the protein residues of the mask (those with N, CA, C and O atoms): one
// integer set a residue, its one-letter code (H G I E B T S, C for none) as a character code per
// frame.
class LORIMAX_EXPORT Action_DSSP : public Action {
public:
    Action_DSSP();
    ~Action_DSSP() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Backbone and side-chain dihedrals (phi, psi, omega, chi1) of the residues of a range: one set a
// dihedral, degrees in (-180, 180].
class LORIMAX_EXPORT Action_MultiDihedral : public Action {
public:
    Action_MultiDihedral();
    ~Action_MultiDihedral() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Radial distribution of the pairs of two masks (one mask: its own pairs) under the minimum
// image: per frame the pair counts of each bin over the pairs' density in its shell, averaged
// over the frames; one set of the bins.
class LORIMAX_EXPORT Action_Radial : public Action {
public:
    Action_Radial();
    ~Action_Radial() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

protected:
    // pairdist: the share of the pairs a bin holds per Å, no density or shell, any frame.
    virtual bool distribution() const { return false; }

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The distribution of the distances of the pairs of two masks (pairs per Å over all pairs), the
// minimum image with a box; one set of the bins.
class LORIMAX_EXPORT Action_PairDist : public Action_Radial {
public:
    void Help() const override;

protected:
    bool distribution() const override { return true; }
};

// Hydrogen bonds donor-hydrogen...acceptor (N or O donors bonded to a hydrogen, N or O
// acceptors) within a hydrogen-acceptor distance and above a donor-hydrogen-acceptor angle,
// under the minimum image: one integer set a bond seen, 1 in the frames that have it.
class LORIMAX_EXPORT Action_HydrogenBond : public Action {
public:
    Action_HydrogenBond();
    ~Action_HydrogenBond() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Solvent-accessible surface of each atom of the mask by Shrake and Rupley (points on the
// sphere of each atom's radius plus the probe's, counted when no other atom of the mask covers
// them): one set an atom, in Å²; with lcpo the LCPO estimate instead.
class LORIMAX_EXPORT Action_Surf : public Action {
public:
    Action_Surf();
    ~Action_Surf() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Mean-square displacement of the mask's atoms over every time origin, one set of the lags in
// frames (0, 1, ...); positions unwrapped across the box (each step its nearest image) unless
// nounwrap.
class LORIMAX_EXPORT Action_Diffusion : public Action {
public:
    Action_Diffusion();
    ~Action_Diffusion() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Solvent molecules of a mask in the first and second shells of a solute mask (any solvent
// atom within the shell's distance of any solute atom, minimum image): two integer sets.
class LORIMAX_EXPORT Action_Watershell : public Action {
public:
    Action_Watershell();
    ~Action_Watershell() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Atom pairs of a mask within a distance (pairs of one residue, or of residues closer in number
// than resoffset, left out), under the minimum image. contacts: their number a frame;
// nativecontacts: of the pairs in contact in the first frame, those in contact in each frame
// (native) and the others in contact (nonnative).
class LORIMAX_EXPORT Action_Contacts : public Action {
public:
    Action_Contacts();
    ~Action_Contacts() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;
    std::unique_ptr<Frame_work> NewWork() const override;
    RetType Measure(const Frame& frame, Frame_work& work) const override;
    RetType Record(int frameNum, Frame_work& work) override;

protected:
    virtual bool native() const { return false; }

private:
    struct State;
    std::unique_ptr<State> s_;
};

class LORIMAX_EXPORT Action_NativeContacts : public Action_Contacts {
protected:
    bool native() const override { return true; }
};

// Number, mass or charge density of a mask along a cell axis: bins across the cell (their count
// fixed by the first frame's length), each frame's atoms counted by their wrapped fractional
// coordinate over the bin's slab volume, averaged over the frames; one set of the bins.
class LORIMAX_EXPORT Action_Density : public Action {
public:
    Action_Density();
    ~Action_Density() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Keeps the n solvent molecules closest to a solute mask (the smallest distance between their
// atoms, minimum image unless noimage), closest first, in the places of the first n solvent
// molecules: later actions see the other atoms and those n molecules. One integer set, the
// original number (from 0) of each atom of the cut topology.
class LORIMAX_EXPORT Action_Closest : public Action {
public:
    Action_Closest();
    ~Action_Closest() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Occupancy map of a mask: a grid of cubes over the first frame's mask atoms (their bounds and a
// buffer), each frame's atoms counted in their cubes over the cube volume, averaged over the
// frames. Two sets: the grid (nx, ny, nz, and the corner's x, y, z), and the values, x slowest.
class LORIMAX_EXPORT Action_Volmap : public Action {
public:
    Action_Volmap();
    ~Action_Volmap() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The smallest and largest x, y and z of a mask over the frames so far: one set of six values
// (x min, x max, y min, y max, z min, z max).
class LORIMAX_EXPORT Action_Bounds : public Action {
public:
    Action_Bounds();
    ~Action_Bounds() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The shortest distance a frame between an atom of one mask and a periodic image (a shift by
// one cell vector or more, not the atom's own cell) of an atom of another: one set.
class LORIMAX_EXPORT Action_MinImage : public Action {
public:
    Action_MinImage();
    ~Action_MinImage() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The RMSD of every pairwise distance of a mask from the first frame's: one set.
class LORIMAX_EXPORT Action_DistRmsd : public Action {
public:
    Action_DistRmsd();
    ~Action_DistRmsd() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Each atom's move from the frame before taken as its nearest image in the box, so that atoms
// put back into the cell keep their path: the frames handed on hold the unwrapped positions.
class LORIMAX_EXPORT Action_Unwrap : public Action {
public:
    Action_Unwrap();
    ~Action_Unwrap() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Problems of a frame's structure: pairs of atoms not bonded to each other closer than a cutoff
// (minimum image), and bonds longer than their elements' typical length and an offset. Two
// integer sets: the close pairs and the long bonds of each frame.
class LORIMAX_EXPORT Action_CheckStructure : public Action {
public:
    Action_CheckStructure();
    ~Action_CheckStructure() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The handedness of each amino acid's alpha carbon (N, C and CB about CA): one integer set a
// residue, 1 for the L form, -1 for D, a frame each.
class LORIMAX_EXPORT Action_CheckChirality : public Action {
public:
    Action_CheckChirality();
    ~Action_CheckChirality() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The 3J(HN-HA) coupling (Hz) of each residue from its phi by the Karplus relation
// A cos^2(phi - 60) + B cos(phi - 60) + C: one set a residue.
class LORIMAX_EXPORT Action_Jcoupling : public Action {
public:
    Action_Jcoupling();
    ~Action_Jcoupling() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The temperature of a mask's atoms from the frame's velocities: the kinetic energy over
// dof k_B / 2 (dof 3N unless given): one set.
class LORIMAX_EXPORT Action_Temperature : public Action {
public:
    Action_Temperature();
    ~Action_Temperature() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The velocity autocorrelation of a mask's atoms, <v(t0) . v(t0 + lag)> over the atoms and
// every time origin, by lag in frames (norm: over the lag-0 value): one set.
class LORIMAX_EXPORT Action_VelocityAutoCorr : public Action {
public:
    Action_VelocityAutoCorr();
    ~Action_VelocityAutoCorr() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The atoms a mask selects in each frame (a mask with distances depends on the frame's
// coordinates): an integer set of their count and a text set of their numbers (from 0, by
// spaces), a frame each.
class LORIMAX_EXPORT Action_Mask : public Action {
public:
    Action_Mask();
    ~Action_Mask() override;
    void Help() const override;
    RetType Init(ArgList& args, ActionInit& init, int debug) override;
    RetType Setup(ActionSetup& setup) override;
    RetType DoAction(int frameNum, ActionFrame& frm) override;

private:
    struct State;
    std::unique_ptr<State> s_;
};

#define LORIMAX_UNAVAILABLE_ACTION(Name)                                                           \
    class LORIMAX_EXPORT Name : public Action_Unavailable {                                        \
    public:                                                                                        \
        Name() : Action_Unavailable(#Name) {}                                                      \
    };

LORIMAX_UNAVAILABLE_ACTION(Action_NAstruct)
LORIMAX_UNAVAILABLE_ACTION(Action_NMRrst)
LORIMAX_UNAVAILABLE_ACTION(Action_ZOHV_Diffusion)
LORIMAX_UNAVAILABLE_ACTION(Action_XtalSymm)

#undef LORIMAX_UNAVAILABLE_ACTION

} // namespace lorimax

#include "lorimax/actions_edits_shapes.h"
#include "lorimax/actions_charges_surfaces.h"
#include "lorimax/actions_solvation.h"
