// A hand-built system for the atom-mask parser (atom names, types, residues and coordinates),
// shared by its tests and its fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/core/findmask.h"

namespace kestro::mask_test {

struct System {
    std::vector<Word4> igraph, isymbl, lbres;
    std::vector<std::int32_t> ipres{1};
    std::vector<double> crd;

    void residue(const char* label) {
        lbres.emplace_back(label);
        ipres.push_back(ipres.back());
    }
    void atom(const char* name, const char* type, double x, double y, double z) {
        igraph.emplace_back(name);
        isymbl.emplace_back(type);
        crd.insert(crd.end(), {x, y, z});
        ++ipres.back();
    }
    int natom() const { return static_cast<int>(igraph.size()); }
    int nres() const { return static_cast<int>(lbres.size()); }
    int residue_of(int atom) const {
        int r = 1;
        while (ipres[r] <= atom)
            ++r;
        return r;
    }
};

// Water, a sodium ion and an alanine-like residue; NA+ sits 2.8 A from the water oxygen and
// 2.45 A from the residue's H.
inline System small_system() {
    System s;
    s.residue("WAT");
    s.atom("O", "OW", 0.0, 0.0, 0.0);
    s.atom("H1", "HW", 0.96, 0.0, 0.0);
    s.atom("H2", "HW", -0.24, 0.93, 0.0);
    s.residue("NA+");
    s.atom("NA+", "IP", 2.8, 0.0, 0.0);
    s.residue("ALA");
    s.atom("N", "N", 6.0, 0.0, 0.0);
    s.atom("H", "H", 5.2, 0.5, 0.0);
    s.atom("CA", "CT", 7.2, 0.8, 0.0);
    s.atom("HA", "H1", 7.0, 1.8, 0.5);
    s.atom("CB", "C*", 8.4, 0.2, 1.0);
    s.atom("HB2", "HC", 9.2, 0.9, 1.2);
    s.atom("C", "C", 7.5, 1.0, -1.4);
    s.atom("O", "O", 6.9, 1.8, -2.1);
    return s;
}

} // namespace kestro::mask_test
