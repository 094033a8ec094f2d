// Output file names of the 3D-RISM interface, set by the command-line reader and named in the run
// log's file assignments. A blank name means that output is not written.
#pragma once

#include <array>
#include <climits>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::velmo_rism_interface {

// As long as the engine's file names (the command line sets both).
using Rism_file_name = Fixed_text<PATH_MAX>;

inline Rism_file_name xvvfile, guvfile, huvfile, cuvfile, uuvfile, asympfile, quvfile, chgdistfile,
    electronmapfile, excesschemicalpotentialfile, solvationenergyfile, entropyfile,
    excesschemicalpotentialgffile, solvationenergygffile, entropygffile,
    excesschemicalpotentialpcplusfile, solvationenergypcplusfile, entropypcplusfile,
    excesschemicalpotentialucfile, solvationenergyucfile, entropyucfile, solventpotentialenergyfile;
inline Rism_file_name crdfile; // the input-coordinate name

struct Rism_output_name {
    std::string_view label; // as the file assignments print it (cut to six columns)
    Rism_file_name* name;
};

// The output names in the order of the file assignments.
inline const std::array<Rism_output_name, 22> output_names = {{
    {"Xvv", &xvvfile},
    {"Guv", &guvfile},
    {"Huv", &huvfile},
    {"Cuv", &cuvfile},
    {"Uuv", &uuvfile},
    {"Asymptotics", &asympfile},
    {"Quv", &quvfile},
    {"ChgDist", &chgdistfile},
    {"ElectronMap", &electronmapfile},
    {"ExChem", &excesschemicalpotentialfile},
    {"SolvEne", &solvationenergyfile},
    {"Entropy", &entropyfile},
    {"ExChGF", &excesschemicalpotentialgffile},
    {"SolvEneGF", &solvationenergygffile},
    {"-TS_GF", &entropygffile},
    {"exchemPCPLUS", &excesschemicalpotentialpcplusfile},
    {"SolvEnePCPLUS", &solvationenergypcplusfile},
    {"-TS_PCPLUS", &entropypcplusfile},
    {"exchemUC", &excesschemicalpotentialucfile},
    {"SolvEneUC", &solvationenergyucfile},
    {"-TS_UC", &entropyucfile},
    {"PotUV", &solventpotentialenergyfile},
}};

} // namespace kestro::velmo_rism_interface
