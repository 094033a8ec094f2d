// Test support: one SEBOMD SCF of a system loaded into the records, with the switches of a
// scheme and a Hamiltonian, run through set-up, partition and the SCF as an energy call does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_system.h"

namespace kestro::sebomd::testing {

struct Scf_options {
    std::string hamiltonian = "PM3";
    std::int32_t method = 0; // 0 the whole system, 1 atom clusters, 2 residues, with buffers
    std::int32_t ncore = 1;
    double dbuff1 = 6.0, dbuff2 = 0.0;
    std::int32_t diag_routine = 2;
    double dpmax = 1e-11;
    std::int32_t charge = 0;
};

inline std::int32_t Se_logic::*hamiltonian_switch(const std::string& name) {
    if (name == "MNDO")
        return &Se_logic::mndo;
    if (name == "AM1")
        return &Se_logic::am1;
    if (name == "RM1")
        return &Se_logic::rm1;
    if (name == "PM3PDDG")
        return &Se_logic::pm3pddg;
    if (name == "AM1/d-PhoT")
        return &Se_logic::am1dphot;
    return &Se_logic::pm3;
}

// Records reset, the system loaded and the switches set; the set-up of the first call done.
// false (with the log in *log) when the set-up refused the system.
inline bool scf_setup(const Se_system& s, const Scf_options& o, std::string* log = nullptr) {
    reset_records();
    load(s);
    Se_logic& l = se_logic;
    l.stand = o.method == 0 ? 1 : 0;
    l.clust = o.method == 1 ? 1 : 0;
    l.resclust = o.method == 2 ? 1 : 0;
    l.sub = l.clust != 0 || l.resclust != 0 ? 1 : 0;
    l.*hamiltonian_switch(o.hamiltonian) = 1;
    l.gradient = 1;
    se_subpar.ncore = o.ncore;
    se_subpar.dbuff1 = o.dbuff1;
    se_subpar.dbuff2 = o.dbuff2;
    se_opt_i.diag_routine = o.diag_routine;
    se_opt_d.dpmax = o.dpmax;
    se_esave.netchg = o.charge;
    std::int32_t ierror = 0;
    kestro::testing::Unit_capture quiet(6);
    se_setup(ierror);
    units::flush_all();
    if (log != nullptr)
        *log = quiet.text();
    return ierror == 0;
}

// One energy call's partition and SCF at the loaded coordinates; the heat (kcal/mol), with
// the SCF's error flag in *ierror.
inline double scf_heat(std::int32_t* ierror = nullptr, std::string* log = nullptr) {
    kestro::testing::Unit_capture quiet(6);
    std::int32_t err = 0;
    se_setbox();
    se_gensub(err);
    double hof = 0;
    if (err == 0)
        se_energy(1, hof, err);
    units::flush_all();
    if (log != nullptr)
        *log = quiet.text();
    if (ierror != nullptr)
        *ierror = err;
    return hof;
}

// New coordinates for the loaded system.
inline void move_to(const std::vector<double>& xyz) {
    for (std::size_t k = 0; k < xyz.size(); ++k)
        se_xyzcrd.xyz[k] = xyz[k];
}

// A molecule as one residue.
inline Se_system molecule(const std::vector<std::int32_t>& z, const std::vector<double>& xyz) {
    Se_system s;
    s.atnum = z;
    s.xyz = xyz;
    s.res_first = {1, static_cast<std::int32_t>(z.size()) + 1};
    return s;
}

struct Molecule {
    const char* name;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
};

// Seven small molecules near their minima (Å).
inline const std::vector<Molecule>& molecules() {
    static const std::vector<Molecule> m = {
        {"H2O", {8, 1, 1}, {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0}},
        {"CH4",
         {6, 1, 1, 1, 1},
         {0, 0, 0, 0.64, 0.63, 0.62, -0.62, -0.64, 0.63, -0.63, 0.62, -0.64, 0.615, -0.625,
          -0.635}},
        {"NH3",
         {7, 1, 1, 1},
         {0, 0, 0.12, 0.94, 0, -0.25, -0.47, 0.82, -0.25, -0.475, -0.83, -0.24}},
        {"H2CO", {6, 8, 1, 1}, {0, 0, 0, 1.21, 0, 0, -0.55, 0.94, 0, -0.56, -0.93, 0.02}},
        {"CH3OH",
         {6, 8, 1, 1, 1, 1},
         {0, 0, 0, 1.43, 0, 0, 1.75, 0.9, 0.05, -0.36, 1.03, 0, -0.37, -0.51, 0.89, -0.35, -0.52,
          -0.88}},
        {"HCN", {1, 6, 7}, {-1.07, 0.02, 0, 0, 0, 0, 1.16, 0, 0.01}},
        {"CH3SH",
         {6, 16, 1, 1, 1, 1},
         {0, 0, 0, 1.82, 0, 0, 2.1, 1.32, 0.03, -0.36, 1.03, 0, -0.37, -0.51, 0.89, -0.35, -0.52,
          -0.88}},
    };
    return m;
}

} // namespace kestro::sebomd::testing
