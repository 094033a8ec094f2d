// The SEBOMD entry called by the force routine: set-up calls copy the options into the switches,
// assign elements from atom types and fix the residues; every call copies coordinates, charges
// and box and runs the energy driver. Errors come back as iflag -1.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::sebomd {

void se_sebomd_energy(std::int32_t& iflag, std::int32_t& write_charges,
                      std::int32_t& write_bond_orders, std::int32_t& ntb, std::int32_t& natom,
                      double* vir, double& esebomd, double* box, const double* x, double* grad,
                      std::int32_t& nres, const std::int32_t* ipres, const double* charge,
                      const Word4* atype, std::int32_t& nmol, const std::int32_t* molsize,
                      std::int32_t& write_dmx);

// The options of sebomd_obj into the switches and records; longrange 4 also sets chtype.
void se_info_from_kestro();
void se_setunit();

// The element symbol of one atom type (4 characters, exact match) and the atomic number of a
// symbol; an unknown one writes its line and sets ierror to 1.
void se_rdelem_get_element(const Word4& atype, Word4& symbol, std::int32_t& ierror);
void se_rdelem_get_atomic_number(const Word4& symbol, std::int32_t& z, std::int32_t& ierror);
// Atomic numbers of atoms 1..natoms from their types; stops at the first unknown one.
void se_rdelem(const Word4* atype, std::int32_t& ierror);

// The residue partition into se_resdef: found from the elements with autores on, else the
// caller's. Sets ierror 1 past the residue limit.
void se_residues(std::int32_t natom, std::int32_t nres, const std::int32_t* ipres,
                 std::int32_t& ierror);

} // namespace kestro::sebomd
