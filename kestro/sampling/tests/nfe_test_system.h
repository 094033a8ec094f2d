// Test support for the biasing layer: a system of named atoms in the engine's records (atom
// count, atom-name view, optional cubic box), restored when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "lib/fixed_text.h"

namespace kestro::testing {

class Nfe_atoms {
public:
    // Atoms named A1, A2, ...; the names start at offset 3 of the 4-character array.
    explicit Nfe_atoms(std::int32_t natom) {
        memory_module::memory.natom = natom;
        memory_module::memory.atom_name_off = 3;
        ih_.assign(static_cast<std::size_t>(natom) + 4, Fixed_text<4>("XX"));
        for (std::int32_t a = 1; a <= natom; ++a)
            ih_[static_cast<std::size_t>(a + 1)] = Fixed_text<4>("A" + std::to_string(a));
        nfe_kestro_proxy::remember_atom_names(ih_);
    }
    ~Nfe_atoms() {
        nfe_kestro_proxy::proxy_finalize();
        memory_module::memory.natom = 0;
        memory_module::memory.atom_name_off = 0;
        run_options::boxi.ntb = 0;
        ewald::unitcell = ewald::Unitcell_rec{};
    }
    Nfe_atoms(const Nfe_atoms&) = delete;
    Nfe_atoms& operator=(const Nfe_atoms&) = delete;

    // A periodic cubic cell of edge L (A).
    static void cubic_box(double L) {
        run_options::boxi.ntb = 1;
        ewald::unitcell = ewald::Unitcell_rec{};
        for (int k = 0; k < 3; ++k) {
            ewald::unitcell.ucell[4 * k] = L;
            ewald::unitcell.recip[4 * k] = 1 / L;
        }
    }

    std::vector<Fixed_text<4>> ih_;
};

} // namespace kestro::testing
