// A molecular topology: atoms, residues, molecules, bonded terms with their parameters,
// non-bonded parameters, box and an optional reference frame. Copies are deep and member-wise.
#pragma once

#include "lorimax/atom.h"
#include "lorimax/atom_mask.h"
#include "lorimax/box.h"
#include "lorimax/export.h"
#include "lorimax/file_name.h"
#include "lorimax/frame.h"
#include "lorimax/parameter_types.h"
#include "lorimax/residue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lorimax {

class LORIMAX_EXPORT Topology {
public:
    Topology();
    Topology(const Topology& o);
    Topology& operator=(const Topology& o);
    ~Topology();

    int Natom() const { return static_cast<int>(atoms_.size()); }
    int Nres() const { return static_cast<int>(residues_.size()); }
    int Nmol() const { return static_cast<int>(molecules_.size()); }
    int Nsolvent() const;
    const std::vector<Atom>& Atoms() const { return atoms_; }
    // Atom, residue, molecule i; no bounds check.
    const Atom& operator[](int i) const { return atoms_[static_cast<std::size_t>(i)]; }
    Atom& SetAtom(int i) { return atoms_[static_cast<std::size_t>(i)]; }
    const std::vector<Residue>& Residues() const { return residues_; }
    const Residue& Res(int i) const { return residues_[static_cast<std::size_t>(i)]; }
    const std::vector<Molecule>& Molecules() const { return molecules_; }
    const Molecule& Mol(int i) const { return molecules_[static_cast<std::size_t>(i)]; }
    Molecule& SetMol(int i) { return molecules_[static_cast<std::size_t>(i)]; }

    const FileName& OriginalFilename() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_.SetFileName(name); }
    const std::string& ParmName() const { return parmName_; }
    void SetParmName(const std::string& title) { parmName_ = title; }
    const std::string& GBradiiSet() const { return radius_set_; }
    void SetGBradiiSet(const std::string& s) { radius_set_ = s; }

    // Bonds, angles, dihedrals with hydrogen and without (the terms' atom indices are 0-based,
    // parameter indices 0-based, -1 for none).
    const std::vector<BondType>& BondsH() const { return bondsh_; }
    const std::vector<BondType>& Bonds() const { return bonds_; }
    const std::vector<BondParmType>& BondParm() const { return bondparm_; }
    const std::vector<AngleType>& AnglesH() const { return anglesh_; }
    const std::vector<AngleType>& Angles() const { return angles_; }
    const std::vector<AngleParmType>& AngleParm() const { return angleparm_; }
    const std::vector<DihedralType>& DihedralsH() const { return dihedralsh_; }
    const std::vector<DihedralType>& Dihedrals() const { return dihedrals_; }
    const std::vector<DihedralParmType>& DihedralParm() const { return dihedralparm_; }
    const NonbondParmType& Nonbond() const { return nonbond_; }
    NonbondParmType& SetNonbond() { return nonbond_; }
    const CapParmType& Cap() const { return cap_; }
    const LES_ParmType& LES() const { return lesparm_; }
    void SetLES(LES_ParmType les) { lesparm_ = std::move(les); }

    const Box& ParmBox() const { return box_; }
    void SetParmBox(const Box& b) { box_ = b; }
    const Frame& RefCoords() const { return refCoords_; }
    void SetRefCoords(const Frame& f) { refCoords_ = f; }

    // Building. AddTopAtom appends an atom to the residue it names: a residue whose number or
    // name differs from the last one starts a new residue. Return 0 (building never fails).
    int AddTopAtom(const Atom& atom, const Residue& res);
    void AddBondParm(const BondParmType& p) { bondparm_.push_back(p); }
    void AddAngleParm(const AngleParmType& p) { angleparm_.push_back(p); }
    void AddDihedralParm(const DihedralParmType& p) { dihedralparm_.push_back(p); }
    // Adds a bonded term (0-based atoms); terms with a hydrogen go to the H list. Atoms outside
    // the topology or repeated inside one term are refused (return 1, error line).
    int AddBond(int a1, int a2, int pidx = -1);
    int AddAngle(int a1, int a2, int a3, int pidx = -1);
    int AddDihedral(const DihedralType& d);
    // Molecules from the given atom counts in atom order (return 1, error line, when they do not
    // add up to Natom()); without counts, from the bonds (each connected group of atoms, in order
    // of its first atom). Molecules from `first_solvent` (0-based; -1 none) on are solvent.
    int DetermineMolecules(const std::vector<int>& atoms_per_molecule = {}, int first_solvent = -1);

    // Evaluates the mask's text on this topology (distance selections need the frame). Return
    // 0, or 1 with one error line naming the text (the selection is then empty).
    int SetupIntegerMask(AtomMask& mask) const;
    int SetupIntegerMask(AtomMask& mask, const Frame& frame) const;
    int SetupCharMask(CharMask& mask) const;
    int SetupCharMask(CharMask& mask, const Frame& frame) const;

    // The topology of the selected atoms: atoms renumbered in mask order, bonded terms kept when
    // all their atoms are selected, residues and molecules rebuilt, parameters and box kept. A
    // new object the caller deletes; null (error line) when a mask atom lies outside.
    Topology* ModifyStateByMask(const AtomMask& mask) const;

    // One line: name, atoms, residues, molecules, solvent molecules and box.
    std::string Brief(const char* heading) const;
    double TotalMass() const;
    double TotalCharge() const;

private:
    friend class ParmFile;
    int mask_flags(const std::string& text, const Frame* frame, std::vector<int>& flags) const;
    int integer_mask(AtomMask& mask, const Frame* frame) const;
    int char_mask(CharMask& mask, const Frame* frame) const;

    // The selections of masks without coordinates, kept with the names and residues they were
    // made from; a copy of the topology starts without them.
    struct Mask_memo;
    std::unique_ptr<Mask_memo> masks_;

    std::vector<Atom> atoms_;
    std::vector<Residue> residues_;
    std::vector<Molecule> molecules_;
    FileName fileName_;
    std::string parmName_;
    std::string radius_set_;
    std::vector<BondType> bondsh_;
    std::vector<BondType> bonds_;
    std::vector<BondParmType> bondparm_;
    std::vector<AngleType> anglesh_;
    std::vector<AngleType> angles_;
    std::vector<AngleParmType> angleparm_;
    std::vector<DihedralType> dihedralsh_;
    std::vector<DihedralType> dihedrals_;
    std::vector<DihedralParmType> dihedralparm_;
    std::vector<CmapType> cmap_;
    std::vector<CmapGridType> cmapGrid_;
    NonbondParmType nonbond_;
    CapParmType cap_;
    LES_ParmType lesparm_;
    TrelbaParmType trelba_;
    std::vector<NameType> tree_;
    std::vector<int> ijoin_;
    std::vector<int> irotat_;
    std::vector<char> chainID_;
    std::vector<float> occupancy_;
    std::vector<float> bfactor_;
    std::vector<int> pdbSerialNum_;
    std::vector<Residue> missingRes_;
    std::vector<Residue> missingHet_;
    Box box_;
    Frame refCoords_;
    int ipol_ = 0;
    int n_extra_pts_ = 0;
    int n_atom_types_ = 0;
};

} // namespace lorimax
