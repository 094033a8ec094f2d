// Actions over the topology's charges and Lennard-Jones parameters (dipole, pairwise, lie), the
// engine's energy terms, symmetry-aware RMSD, projections on modes, C-H order parameters and the
// molecular surface.
#pragma once

#include "lorimax/action.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lorimax {

// The engine's energy calls, handed to the library by a host that links the engine (the Python
// modules hand the engine's guarded entry points). Each returns the empty text or what failed;
// none ends the process. Coordinates are 3 an atom; the box a, b, c, alpha, beta, gamma.
struct Engine_energy_calls {
    std::string (*setup)(const std::string& topology, const double* xyz, std::size_t natom,
                         const double* box, int igb, bool pme, double cut);
    std::string (*energy)(const double* xyz, std::size_t natom, const double* box, bool pme,
                          double* terms); // the engine's 27 terms in record order
    void (*cleanup)();
    bool (*busy)(); // whether another caller holds the engine
};
// The calls in use (null: none, and energy refuses its command).
LORIMAX_EXPORT void set_engine_energy(const Engine_energy_calls* calls);
LORIMAX_EXPORT const Engine_energy_calls* engine_energy();

#define LORIMAX_STATEFUL_ACTION(Name)                                                              \
    class LORIMAX_EXPORT Name : public Action {                                                    \
    public:                                                                                        \
        Name();                                                                                    \
        ~Name() override;                                                                          \
        void Help() const override;                                                                \
        RetType Init(ArgList& args, ActionInit& init, int debug) override;                         \
        RetType Setup(ActionSetup& setup) override;                                                \
        RetType DoAction(int frameNum, ActionFrame& frm) override;                                 \
        void Print() override;                                                                     \
                                                                                                   \
    private:                                                                                       \
        struct State;                                                                              \
        std::unique_ptr<State> s_;                                                                 \
    };

// Dipole moment of a mask's charges about its centre of mass: x, y, z and size in debye a frame.
LORIMAX_STATEFUL_ACTION(Action_Dipole)
// Vacuum Coulomb and Lennard-Jones energies between two masks (or within one), pairs three
// bonds apart or closer left out: two sets (vdw, elec), and per atom of the first mask with
// peratom.
LORIMAX_STATEFUL_ACTION(Action_Pairwise)
// Linear interaction energy of a ligand mask with the rest (or a second mask): vdw, elec and
// alpha vdw + beta elec a frame.
LORIMAX_STATEFUL_ACTION(Action_LIE)
// RMSD to the first frame (or a reference) over the best mapping of symmetry-equivalent atoms.
LORIMAX_STATEFUL_ACTION(Action_SymmetricRmsd)
// Projections of each frame's mask coordinates (less the average) on the vectors of a modes set.
LORIMAX_STATEFUL_ACTION(Action_Projection)
// Order parameter S_CH = <(3 cos^2 theta - 1) / 2> of each carbon of a mask bonded to hydrogens,
// theta the C-H angle with an axis: one set a carbon.
LORIMAX_STATEFUL_ACTION(Action_OrderParameter)
// Solvent-excluded surface of a mask (Å²) a frame.
LORIMAX_STATEFUL_ACTION(Action_Molsurf)
// The engine's energy terms of each frame, the engine set up from the topology's file.
LORIMAX_STATEFUL_ACTION(Action_Energy)

#undef LORIMAX_STATEFUL_ACTION

class LORIMAX_EXPORT Action_LipidOrder : public Action_OrderParameter {};
class LORIMAX_EXPORT Action_Ekestro : public Action_Energy {};

} // namespace lorimax
