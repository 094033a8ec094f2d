// One whole parameter-topology held in memory, section by section as the topology file gives it:
// the POINTERS counts and a few flags, the title, and one array per section. Values are stored as
// the file holds them (no unit conversion, no renumbering, no cross-checks). Each array is either
// absent (never allocated: the section was not read) or allocated with exactly its length; a
// length of 0 or less gives a present, empty array. Copying a record copies every array.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"
#include "lib/fixed_text.h"

namespace kestro::prmtop_type {

struct Prmtop_struct {
    // The 33 POINTERS counts, in file order.
    std::int32_t natom = 0;
    std::int32_t ntypes = 0;
    std::int32_t nbonh = 0;
    std::int32_t mbona = 0;
    std::int32_t ntheth = 0;
    std::int32_t mtheta = 0;
    std::int32_t nphih = 0;
    std::int32_t mphia = 0;
    std::int32_t pointers_9 = 0;
    std::int32_t nparm = 0; // 1: prepared for locally enhanced sampling
    std::int32_t nnb = 0;
    std::int32_t nres = 0;
    std::int32_t nbona = 0;
    std::int32_t ntheta = 0;
    std::int32_t nphia = 0;
    std::int32_t numbnd = 0;
    std::int32_t numang = 0;
    std::int32_t nptra = 0;
    std::int32_t natyp = 0;
    std::int32_t nphb = 0;
    std::int32_t pointers_21 = 0;
    std::int32_t pointers_22 = 0;
    std::int32_t pointers_23 = 0;
    std::int32_t pointers_24 = 0;
    std::int32_t pointers_25 = 0;
    std::int32_t pointers_26 = 0;
    std::int32_t pointers_27 = 0;
    std::int32_t ifbox = 0;
    std::int32_t nmxrs = 0;
    std::int32_t ifcap = 0;
    std::int32_t numextra = 0;
    std::int32_t ncopy = 0;
    std::int32_t c4pairwise = 0;

    std::int32_t solvent_pointers[3] = {0, 0, 0}; // second: molecule count
    std::int32_t natcap = 0;
    std::int32_t les_ntyp = 0;
    std::int32_t charmm_active = 0; // 1: the title came from CTITLE
    std::int32_t ipol = 0;
    double cutcap = 0.0;
    double xcap = 0.0;
    double ycap = 0.0;
    double zcap = 0.0;
    std::int32_t cmap_term_count = 0;
    std::int32_t cmap_type_count = 0;
    std::int32_t charmm_nub = 0;
    std::int32_t charmm_nubtypes = 0;
    std::int32_t charmm_nimphi = 0;
    std::int32_t charmm_nimprtypes = 0;
    Fixed_text<80> title;

    // Names, labels and types: 4 characters per entry, trailing blanks included.
    Allocatable<char> atom_name;
    Allocatable<char> residue_label;
    Allocatable<char> velmo_atom_type;
    Allocatable<char> tree_chain_classification;
    Allocatable<std::int32_t> atomic_number;
    Allocatable<std::int32_t> atom_type_index;
    Allocatable<std::int32_t> number_excluded_atoms;
    Allocatable<std::int32_t> nonbonded_parm_index;
    Allocatable<std::int32_t> residue_pointer;
    Allocatable<std::int32_t> bonds_inc_hydrogen;
    Allocatable<std::int32_t> bonds_without_hydrogen;
    Allocatable<std::int32_t> angles_inc_hydrogen;
    Allocatable<std::int32_t> angles_without_hydrogen;
    Allocatable<std::int32_t> dihedrals_inc_hydrogen;
    Allocatable<std::int32_t> dihedrals_without_hydrogen;
    Allocatable<std::int32_t> excluded_atoms_list;
    Allocatable<std::int32_t> join_array;
    Allocatable<std::int32_t> irotat;
    Allocatable<std::int32_t> atoms_per_molecule;
    Allocatable<std::int32_t> les_type;
    Allocatable<double> les_fac;
    Allocatable<std::int32_t> les_cnum;
    Allocatable<std::int32_t> les_id;
    Allocatable<std::int32_t> cmap_resolution;
    Allocatable<std::int32_t> cmap_index;
    Allocatable<std::int32_t> charmm_impropers;
    Allocatable<std::int32_t> charmm_urey_bradley;
    Allocatable<std::int32_t> lennard_jones_dcoef;
    Allocatable<double> charge;
    Allocatable<double> mass;
    Allocatable<double> bond_force_constant;
    Allocatable<double> bond_equil_value;
    Allocatable<double> angle_force_constant;
    Allocatable<double> angle_equil_value;
    Allocatable<double> dihedral_force_constant;
    Allocatable<double> dihedral_periodicity;
    Allocatable<double> dihedral_phase;
    Allocatable<double> scee_scale_factor;
    Allocatable<double> scnb_scale_factor;
    Allocatable<double> solty;
    Allocatable<double> lennard_jones_acoef;
    Allocatable<double> lennard_jones_bcoef;
    Allocatable<double> lennard_jones_ccoef;
    Allocatable<double> lennard_jones_dvalue;
    Allocatable<double> expvdwmodel_beta;
    Allocatable<double> expvdwmodel_a;
    Allocatable<double> expvdwmodel_b;
    Allocatable<double> hbond_acoef;
    Allocatable<double> hbond_bcoef;
    Allocatable<double> hbcut;
    Allocatable<double> radii;
    Allocatable<double> screen;
    Allocatable<double> polarizability;
    Allocatable<double> dipole_damp_factor;
    Allocatable<double> ti_mass;
    Allocatable<double> cmap_grid; // the grids of the CMAP types one after another
    Allocatable<double> charmm_improper_force_constant;
    Allocatable<double> charmm_improper_phase;
    Allocatable<double> lennard_jones_14_acoef;
    Allocatable<double> lennard_jones_14_bcoef;
    Allocatable<double> charmm_urey_bradley_equil_value;
    Allocatable<double> charmm_urey_bradley_force_constant;
};

// Back to the empty record: every count and flag 0, the cap reals 0, the title blank, every array
// absent. Harmless on an empty record.
void destroy_prmtop_struct(Prmtop_struct& record);

} // namespace kestro::prmtop_type
