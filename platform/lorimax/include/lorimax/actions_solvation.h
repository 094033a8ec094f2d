// Solvation of a solute by its waters from the frames: a grid of water populations, energies and
// translational entropy (gist), and the waters of given hydration sites with their energies and
// free energies relative to bulk (spam).
#pragma once

#include "lorimax/action.h"

#include <memory>
#include <string>
#include <vector>

namespace lorimax {

#define LORIMAX_SOLVATION_ACTION(Name)                                                             \
    class LORIMAX_EXPORT Name : public Action {                                                    \
    public:                                                                                        \
        Name();                                                                                    \
        ~Name() override;                                                                          \
        void Help() const override;                                                                \
        RetType Init(ArgList& args, ActionInit& init, int debug) override;                         \
        RetType Setup(ActionSetup& setup) override;                                                \
        RetType DoAction(int frameNum, ActionFrame& frm) override;                                 \
        void Finish() override;                                                                    \
                                                                                                   \
    private:                                                                                       \
        struct State;                                                                              \
        std::unique_ptr<State> s_;                                                                 \
    };

// Per cube of a grid: the water oxygens counted over the frames, their density relative to bulk
// (g_O), the mean solute-water and water-water energies of those waters (vacuum Lennard-Jones +
// Coulomb within a cutoff) and the first-order translational entropy -k rho0 V g ln g.
LORIMAX_SOLVATION_ACTION(Action_GIST)
// Per site (a centre and a radius) and frame: the water whose oxygen is nearest the centre within
// the radius and its energy with every other atom; per site its occupancy, mean energy and
// -kT ln <exp(-(E - E_bulk) / kT)> over the frames it is occupied.
LORIMAX_SOLVATION_ACTION(Action_Spam)

#undef LORIMAX_SOLVATION_ACTION

// Site centres (Å, 3 a site, appended to xyz) from the text of a sites file: PDB ATOM and HETATM
// records (their coordinate columns), or lines of three numbers x y z; blank lines, lines from
// '#' and other records (a line from a letter) are passed over. False with `error` naming
// `source`, the line and what is wrong.
LORIMAX_EXPORT bool read_sites(const std::string& text, const std::string& source,
                               std::vector<double>& xyz, std::string& error);

} // namespace lorimax
