// Ring puckers, per-residue vectors, area per molecule, frames averaged, bonds made whole,
// velocities drawn, frames marked by data, dihedrals set, ions swapped and followed, frames
// clustered by dihedrals, correlated moves, grid free energies, cells repeated, atoms put in
// molecule order, the free space about a point, the copies of a LES system taken apart and the
// atoms matched to and put in a reference topology's order.
#pragma once

#include "lorimax/action.h"

#include <memory>

namespace lorimax {

#define LORIMAX_STATE_ACTION(Name)                                                                 \
    class LORIMAX_EXPORT Name : public Action {                                                    \
    public:                                                                                        \
        Name();                                                                                    \
        ~Name() override;                                                                          \
        void Help() const override;                                                                \
        RetType Init(ArgList& args, ActionInit& init, int debug) override;                         \
        RetType Setup(ActionSetup& setup) override;                                                \
        RetType DoAction(int frameNum, ActionFrame& frm) override;                                 \
                                                                                                   \
    private:                                                                                       \
        struct State;                                                                              \
        std::unique_ptr<State> s_;                                                                 \
    };

// The pucker of a five- or six-membered ring given atom by atom (a mask's centre each): phase
// and amplitude by Altona-Sundaralingam (five atoms) or Cremer-Pople (five or six, with theta
// for six); degrees, amplitudes of Cremer-Pople in Å. A set each.
LORIMAX_STATE_ACTION(Action_Pucker)
// The vector between two named atoms of each residue of a range, a vector set a residue (the
// first atom its origin).
LORIMAX_STATE_ACTION(Action_MultiVector)
// The area of a cell face over the molecules of a mask per layer (area per lipid): one set.
LORIMAX_STATE_ACTION(Action_AreaPerMol)
// The frames handed on are the mean of the last `window` frames' coordinates.
LORIMAX_STATE_ACTION(Action_RunningAvg)
// Bonded atoms split across the cell walls are put back next to each other: each molecule's
// atoms are moved, bond by bond from its first atom, to the nearest image of the atom they
// are bonded to.
LORIMAX_STATE_ACTION(Action_FixImagedBonds)
// Maxwell-Boltzmann velocities at a temperature for a mask's atoms, from the library's random
// stream (the frame gets velocities when it has none).
LORIMAX_STATE_ACTION(Action_SetVelocity)
// 1 for the frames whose values of the named sets are all within their bounds, else 0.
LORIMAX_STATE_ACTION(Action_FilterByData)
// Sets the backbone dihedrals of residues to a secondary structure's or to given values by
// turning the part of the molecule beyond each bond.
LORIMAX_STATE_ACTION(Action_MakeStructure)
// Swaps each ion of a mask with a solvent molecule drawn at random from those far enough from a
// solute mask and from the other ions.
LORIMAX_STATE_ACTION(Action_RandomizeIons)
// Each frame's dihedrals binned; every combination of bins a cluster, numbered from 0 in the
// order of first appearance: one integer set.
LORIMAX_STATE_ACTION(Action_ClusterDihedral)
// The correlation of the atoms' (or residues' centres') moves from one frame to the next, over
// the frames: a half-stored matrix.
LORIMAX_STATE_ACTION(Action_AtomicCorr)
// -k_B T ln of each grid cell's share of a mask's atoms over its mean share: a grid.
LORIMAX_STATE_ACTION(Action_GridFreeEnergy)
// The mask's atoms repeated in neighbouring cells: later actions see a topology and frames of
// every copy (image by image).
LORIMAX_STATE_ACTION(Action_ReplicateCell)
// Later actions see the atoms molecule by molecule (molecules by bonds), with a topology of that
// order.
LORIMAX_STATE_ACTION(Action_FixAtomOrder)
// Ions between two groups across a groove: the count within a cylinder about the line joining
// the groups' centres, or the shortest distance of an ion from its midpoint.
LORIMAX_STATE_ACTION(Action_DNAionTracker)
// The volume of the free space about a seed point inside a solute's bounding box: the grid
// points farther than a cutoff from every solute atom, joined face to face to the seed's point.
LORIMAX_STATE_ACTION(Action_Channel)
// One copy of a LES system, or the mean of its copies: later actions see the single-copy
// topology and frames.
LORIMAX_STATE_ACTION(Action_LESsplit)
// For each atom of a reference topology file, the atom of the trajectory's topology in the same
// residue with the same name: one integer set.
LORIMAX_STATE_ACTION(Action_AtomMap)
// Later actions see the atoms in the order of a reference topology file (matched as atommap
// matches them), with that topology.
LORIMAX_STATE_ACTION(Action_Remap)

#undef LORIMAX_STATE_ACTION

} // namespace lorimax
