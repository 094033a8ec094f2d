// Geometry services of the QM engine: the PDB geometry road into the job, the restart input with
// the current geometry, the Z-matrix printout, bond and dihedral angles, and the normalisation
// constants of Cartesian Gaussian primitives and contractions.
//
// Positions are bohr (zarku_molspec_module::xyz, 3 x natom); files and printouts are ångström.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/view.h"

namespace zarku {

// Normalisation constant of the primitive x^nx y^ny z^nz exp(-alpha r^2).
double xnorm(double alpha, int nx, int ny, int nz);

// Factor that normalises the contraction sum_p d(p) x^nx y^ny z^nz exp(-alpha(p) r^2) when every
// d(p) is multiplied by it; d and alpha hold at least nprim entries.
double xnewnorm(int nx, int ny, int nz, int nprim, std::span<const double> d,
                std::span<const double> alpha);

// Angle i-j-k at atom j (radians), from the molecule record's positions.
void bndang(int i, int j, int k, double& angle);

// Signed dihedral angle i-j-k-l about the bond j-k (radians) over the positions `xyz`
// (3 x n); 0 for a degenerate arrangement.
void dihedr(kestro::View2<const double> xyz, int i, int j, int k, int l, double& angle);

// The geometry of the job from the PDB file (pdbfilename): one atom line (element, x, y, z in
// Å) for every ATOM or HETATM record before the first TER, END or ENDMDL record or the end of
// the file, the first alternate location of each atom only, the element from columns 77-78 or
// else from the atom name (a hydrogen for a name from column 13 that starts with a digit or is
// of four characters starting with H). The input file is neither read nor written. Writes the
// atom and residue counts to the job output; a missing file, a record that does not read or an
// atom that names no element ends the job, naming the file and the line.
std::vector<std::string> readpdb();
// The atom lines of the PDB file's `lines` (named `file` in messages), as readpdb; `residues`
// the residue sequence number of the last atom (0 without atoms).
std::vector<std::string> pdb_atom_lines(std::span<const std::string> lines, std::string_view file,
                                        int& residues);

// Writes the restart input file (rstfilename): the keyword lines of the input file in capitals
// and the current geometry in ångström; for DFT jobs also the old input's
// zarku_gridpoints_module::iregion + 2 grid lines after its geometry block.
void wrtrestart();

// Orthonormal rigid motions of natom atoms at xyz (3 x natom, any length unit): the three
// translations and the rotations about the centre of w^2, with every atom's displacement scaled
// by its weight w (1 for plain Cartesians, sqrt(mass) for mass-weighted ones). A rotation that
// moves no atom (about the axis of a linear molecule) is dropped: five vectors for a linear
// molecule, three for one atom. Column-major, 3 natom rows.
std::vector<std::vector<double>> rigid_motions(std::span<const double> xyz,
                                               std::span<const double> w);
// v with its components along the orthonormal vectors of `basis` removed.
void project_out(const std::vector<std::vector<double>>& basis, std::span<double> v);
// Prints the geometry as a Z-matrix on atoms 1, 2 and 3 to the job output.
void zmake();

} // namespace zarku
