// Test support: AMOEBA test systems as tables (atoms, box, the bond and Urey-Bradley entries with
// their polynomial tables, the other valence terms' entries), read from the peer fixture's files
// or written by a test, and turned into a sectioned topology file: the standard sections of a
// system without ordinary bonded or nonbonded terms, then the AMOEBA sections. Also the peer's
// per-term energies and forces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/tests/topology_text.h"
#include "lib/tests/unit_capture.h"

namespace kestro::testing {

struct Amoeba_distance_terms {
    struct Entry {
        int i, j;     // 1-based atoms
        double k, r0; // kcal/mol (per the table's unit), A
    };
    std::vector<double> table; // c0 .. cd
    std::vector<Entry> entries;
};

// The entries of the other valence terms, keyed as the peer fixture's lines ("angle",
// "trigangle", "opbend", "strbend", "torsion", "pitorsion", "tortor"): each its atom numbers,
// then its parameters in the topology's units; the bends' polynomial tables; one
// torsion-torsion grid (6 values a point: the two angles, the energy, its derivatives).
struct Amoeba_valence_terms {
    std::map<std::string, std::vector<std::vector<double>>> entries;
    std::map<std::string, std::vector<double>> tables;
    std::array<long long, 2> grid_dims{};
    std::vector<double> grid_points;
};

// Local-frame multipoles in the topology's units (10 per atom: e, e bohr, and the quadrupole
// slots in e bohr^2 before the (2/3) factor), frame-definition entries (frame atom, point, from,
// to, divisor) and chirality records (frame atom, reference atom, sign). Keyed in the peer
// fixture as "multipole", "framedef" and "chiral".
struct Amoeba_multipole_data {
    std::vector<double> local;
    std::vector<std::array<long long, 5>> frame_defs;
    std::vector<std::array<long long, 3>> chiral;
};

struct Amoeba_system {
    std::vector<std::string> names, residues;
    std::vector<double> masses, xyz; // xyz: A, atom after atom
    std::array<double, 3> box{20, 20, 20};
    Amoeba_distance_terms bond, ureyb;
    Amoeba_valence_terms valence;
    Amoeba_multipole_data multipoles;
    std::vector<Topology_section> extra; // further AMOEBA sections as they stand
    bool marker = true;                  // the AMOEBA_FORCEFIELD section
    // Each atom's excluded partners of higher number; empty: none for any atom.
    std::vector<std::vector<long long>> excluded;
    int natom() const { return static_cast<int>(names.size()); }
};

// The peer fixture's files.
inline std::string peer_file(const std::string& name) {
    return std::string(KESTRO_TEST_DATA) + "/amoeba_peer/" + name;
}

// The multipole lines are read only when asked: a system without them is a valence-only one.
inline Amoeba_system read_amoeba_params(const std::string& path, bool multipoles = false) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    Amoeba_system s;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "atom") {
            int index = 0;
            std::string name, residue;
            double m = 0, x = 0, y = 0, z = 0;
            l >> index >> name >> residue >> m >> x >> y >> z;
            s.names.push_back(name);
            s.residues.push_back(residue);
            s.masses.push_back(m);
            s.xyz.insert(s.xyz.end(), {x, y, z});
        } else if (key == "box") {
            l >> s.box[0] >> s.box[1] >> s.box[2];
        } else if (key == "table") {
            std::string term;
            int degree = 0;
            l >> term >> degree;
            std::vector<double>& table = term == "bond"    ? s.bond.table
                                         : term == "ureyb" ? s.ureyb.table
                                                           : s.valence.tables[term];
            table.resize(static_cast<std::size_t>(degree) + 1);
            for (double& c : table)
                l >> c;
        } else if (key == "angle" || key == "trigangle" || key == "opbend" || key == "strbend" ||
                   key == "torsion" || key == "pitorsion" || key == "tortor") {
            std::vector<double> v;
            for (double x = 0; l >> x;)
                v.push_back(x);
            s.valence.entries[key].push_back(v);
        } else if (key == "tortorgrid") {
            l >> s.valence.grid_dims[0] >> s.valence.grid_dims[1];
        } else if (key == "tortorpoint") {
            for (double x = 0; l >> x;)
                s.valence.grid_points.push_back(x);
        } else if (!multipoles && (key == "multipole" || key == "framedef" || key == "chiral")) {
            continue;
        } else if (key == "multipole") {
            int atom = 0;
            l >> atom;
            s.multipoles.local.resize(10 * static_cast<std::size_t>(atom));
            for (int k = 0; k < 10; ++k)
                l >> s.multipoles.local[10 * static_cast<std::size_t>(atom - 1) + k];
        } else if (key == "framedef") {
            auto& e = s.multipoles.frame_defs.emplace_back();
            for (long long& v : e)
                l >> v;
        } else if (key == "chiral") {
            auto& e = s.multipoles.chiral.emplace_back();
            for (long long& v : e)
                l >> v;
        } else if (key == "bond" || key == "ureyb") {
            Amoeba_distance_terms::Entry e{};
            l >> e.i >> e.j >> e.k >> e.r0;
            (key == "bond" ? s.bond : s.ureyb).entries.push_back(e);
        }
    }
    return s;
}

struct Peer_terms {
    std::map<std::string, double> energy;             // kcal/mol
    std::map<std::string, std::vector<double>> force; // kcal/mol/A, atom after atom
    std::vector<double> lab_dipole;                   // e A, atom after atom
    std::vector<std::array<double, 4>> potential;     // point (A), potential (e/A)
    // A chiral atom given a probe dipole (e A, local frame) and the peer's laboratory dipole of
    // it at the system's positions ("same") or their mirror image x -> -x ("mirror").
    struct Chiral_probe {
        std::string geometry;
        int atom = 0;
        std::array<double, 3> local{}, lab{};
    };
    std::vector<Chiral_probe> chiral_probes;
};

inline Peer_terms read_peer(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    Peer_terms p;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key, term;
        l >> key >> term;
        if (key == "energy") {
            l >> p.energy[term];
        } else if (key == "labdipole") {
            const int atom = std::stoi(term);
            p.lab_dipole.resize(3 * static_cast<std::size_t>(atom));
            for (int c = 0; c < 3; ++c)
                l >> p.lab_dipole[3 * (atom - 1) + c];
        } else if (key == "potential") {
            auto& v = p.potential.emplace_back();
            v[0] = std::stod(term);
            l >> v[1] >> v[2] >> v[3];
        } else if (key == "chiralprobe") {
            auto& c = p.chiral_probes.emplace_back();
            c.geometry = term;
            l >> c.atom;
            for (double& x : c.local)
                l >> x;
            for (double& x : c.lab)
                l >> x;
        } else if (key == "force") {
            int atom = 0;
            double f[3];
            l >> atom >> f[0] >> f[1] >> f[2];
            auto& v = p.force[term];
            v.resize(3 * static_cast<std::size_t>(atom));
            for (int c = 0; c < 3; ++c)
                v[3 * (atom - 1) + c] = f[c];
        }
    }
    return p;
}

// Reals at full precision, three to a line.
inline std::vector<std::string> exact_lines(const std::vector<double>& v) {
    return real_lines(v, 3, 24, 16, 'E');
}

// The sections of one distance term: entries with their own parameter sets, shared sets merged.
inline void add_distance_sections(std::vector<Topology_section>& t, const std::string& prefix,
                                  const Amoeba_distance_terms& d) {
    if (d.entries.empty())
        return;
    std::vector<long long> list;
    std::vector<double> k, r0;
    for (const auto& e : d.entries) {
        std::size_t p = 0;
        while (p < k.size() && !(k[p] == e.k && r0[p] == e.r0))
            ++p;
        if (p == k.size()) {
            k.push_back(e.k);
            r0.push_back(e.r0);
        }
        list.insert(list.end(), {e.i, e.j, static_cast<long long>(p + 1)});
    }
    const long long n = static_cast<long long>(d.entries.size());
    t.push_back({prefix + "NUM_LIST", "(10I8)", int_lines({n})});
    t.push_back({prefix + "LIST", "(10I8)", int_lines(list)});
    t.push_back({prefix + "NUM_PARAMS", "(10I8)", int_lines({static_cast<long long>(k.size())})});
    t.push_back({prefix + "FORCE_CONSTANT", "(3E24.16)", exact_lines(k)});
    t.push_back({prefix + "EQUIL_VALUE", "(3E24.16)", exact_lines(r0)});
    t.push_back({prefix + "FTAB_DEGREE", "(10I8)",
                 int_lines({static_cast<long long>(d.table.size()) - 1})});
    t.push_back({prefix + "FTAB_COEFFS", "(3E24.16)", exact_lines(d.table)});
}

// The sections of the other valence terms: one parameter set per entry.
inline void add_valence_sections(std::vector<Topology_section>& t, const Amoeba_valence_terms& v) {
    struct Layout {
        const char* key;
        std::string prefix;
        std::size_t atoms;
        std::vector<std::string> reals; // the sections of the parameters, in the entry's order
        const char* table;
    };
    const Layout layouts[] = {
        {"angle", "AMOEBA_REGULAR_ANGLE_", 3, {"FORCE_CONSTANT", "EQUIL_VALUE"}, "angle"},
        {"trigangle", "AMOEBA_TRIGONAL_ANGLE_", 4, {"FORCE_CONSTANT", "EQUIL_VALUE"}, "trigangle"},
        {"opbend", "AMOEBA_OPBEND_ANGLE_", 4, {"FORCE_CONSTANT"}, "opbend"},
        {"strbend",
         "AMOEBA_STRETCH_BEND_",
         3,
         {"FORCE_CONSTANT", "ANGLE_EQUIL_VALUE", "BOND1_EQUIL_VALUE", "BOND2_EQUIL_VALUE"},
         nullptr},
        {"torsion", "AMOEBA_TORSION_", 4, {"FORCE_CONSTANT", "PERIODICITY", "PHASE"}, nullptr},
        {"pitorsion", "AMOEBA_PI_TORSION_", 6, {"FORCE_CONSTANT", "PERIODICITY", "PHASE"}, nullptr},
        {"tortor", "AMOEBA_TORSION_TORSION_", 5, {}, nullptr},
    };
    for (const Layout& lay : layouts) {
        const auto found = v.entries.find(lay.key);
        if (found == v.entries.end() || found->second.empty())
            continue;
        const auto& entries = found->second;
        std::vector<long long> list;
        std::vector<std::vector<double>> params(lay.reals.size());
        for (std::size_t e = 0; e < entries.size(); ++e) {
            for (std::size_t k = 0; k < lay.atoms; ++k)
                list.push_back(static_cast<long long>(entries[e][k]));
            // The torsion-torsion entry names its table; every other entry has its own set.
            list.push_back(lay.reals.empty() ? static_cast<long long>(entries[e][lay.atoms])
                                             : static_cast<long long>(e) + 1);
            for (std::size_t k = 0; k < lay.reals.size(); ++k)
                params[k].push_back(entries[e][lay.atoms + k]);
        }
        const long long n = static_cast<long long>(entries.size());
        const long long nparams = lay.reals.empty() ? 1 : n;
        t.push_back({lay.prefix + "NUM_LIST", "(10I8)", int_lines({n})});
        t.push_back({lay.prefix + "LIST", "(10I8)", int_lines(list)});
        t.push_back({lay.prefix + "NUM_PARAMS", "(10I8)", int_lines({nparams})});
        for (std::size_t k = 0; k < lay.reals.size(); ++k)
            t.push_back({lay.prefix + lay.reals[k], "(3E24.16)", exact_lines(params[k])});
        if (lay.table) {
            const std::vector<double>& c = v.tables.at(lay.table);
            t.push_back({lay.prefix + "FTAB_DEGREE", "(10I8)",
                         int_lines({static_cast<long long>(c.size()) - 1})});
            t.push_back({lay.prefix + "FTAB_COEFFS", "(3E24.16)", exact_lines(c)});
        }
        if (lay.reals.empty()) {
            const std::string p = lay.prefix + "TORTOR_TABLE_01_";
            const std::size_t points = v.grid_points.size() / 6;
            std::vector<double> a1, a2, columns[4];
            for (std::size_t k = 0; k < points; ++k) {
                const double* q = &v.grid_points[6 * k];
                if (k < static_cast<std::size_t>(v.grid_dims[0]))
                    a1.push_back(q[0]);
                if (k % static_cast<std::size_t>(v.grid_dims[0]) == 0)
                    a2.push_back(q[1]);
                for (int c = 0; c < 4; ++c)
                    columns[c].push_back(q[2 + c]);
            }
            t.push_back({p + "DIMS", "(10I8)", int_lines({v.grid_dims[0], v.grid_dims[1]})});
            t.push_back({p + "ANGLE1", "(3E24.16)", exact_lines(a1)});
            t.push_back({p + "ANGLE2", "(3E24.16)", exact_lines(a2)});
            const char* names[] = {"FUNC", "DFUNC_DANGLE1", "DFUNC_DANGLE2",
                                   "D2FUNC_DANGLE1_DANGLE2"};
            for (int c = 0; c < 4; ++c)
                t.push_back({p + names[c], "(3E24.16)", exact_lines(columns[c])});
        }
    }
}

// The multipole, frame-definition and chirality sections of whatever the system holds.
inline void add_multipole_sections(std::vector<Topology_section>& t,
                                   const Amoeba_multipole_data& m) {
    const auto add_ints = [&](const std::string& prefix, const std::vector<long long>& values,
                              long long count) {
        if (count == 0)
            return;
        t.push_back({prefix + "NUM_LIST", "(10I8)", int_lines({count})});
        t.push_back({prefix + "LIST", "(10I8)", int_lines(values)});
    };
    if (!m.local.empty()) {
        t.push_back({"AMOEBA_LOCAL_FRAME_MULTIPOLES_NUM_LIST", "(10I8)",
                     int_lines({static_cast<long long>(m.local.size() / 10)})});
        t.push_back({"AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST", "(3E24.16)", exact_lines(m.local)});
    }
    std::vector<long long> chiral, defs;
    for (const auto& c : m.chiral)
        chiral.insert(chiral.end(), c.begin(), c.end());
    for (const auto& d : m.frame_defs)
        defs.insert(defs.end(), d.begin(), d.end());
    add_ints("AMOEBA_CHIRAL_FRAME_", chiral, static_cast<long long>(m.chiral.size()));
    add_ints("AMOEBA_FRAME_DEF_", defs, static_cast<long long>(m.frame_defs.size()));
}

inline int atomic_number_of(const std::string& name) {
    switch (name.empty() ? ' ' : name[0]) {
    case 'H':
        return 1;
    case 'C':
        return 6;
    case 'N':
        return 7;
    case 'O':
        return 8;
    default:
        return 0;
    }
}

// A periodic topology of the system: one atom type without Lennard-Jones terms, no ordinary
// bonds, angles or dihedrals, one molecule; then the AMOEBA sections.
inline std::vector<Topology_section> amoeba_sections(const Amoeba_system& s) {
    const long long n = s.natom();
    std::vector<std::string> labels;
    std::vector<long long> first;
    for (long long i = 0; i < n; ++i)
        if (i == 0 || s.residues[static_cast<std::size_t>(i)] !=
                          s.residues[static_cast<std::size_t>(i - 1)]) {
            labels.push_back(s.residues[static_cast<std::size_t>(i)]);
            first.push_back(i + 1);
        }
    const long long nres = static_cast<long long>(labels.size());
    std::vector<long long> p(31, 0);
    p[0] = n;     // atoms
    p[1] = 1;     // atom types
    p[10] = n;    // excluded-atom entries
    p[11] = nres; // residues
    p[18] = 1;    // nsolty... kept 1 like the shipped files
    p[27] = 1;    // periodic box
    p[28] = nres; // largest residue, generously
    std::vector<long long> atomic, zeros(static_cast<std::size_t>(n), 0),
        ones(static_cast<std::size_t>(n), 1);
    // The topology's exclusion lists: a 0 stands for an atom without partners.
    std::vector<long long> numex = ones, natex = zeros;
    if (!s.excluded.empty()) {
        natex.clear();
        for (long long i = 0; i < n; ++i) {
            const auto& e = s.excluded[static_cast<std::size_t>(i)];
            numex[static_cast<std::size_t>(i)] = std::max<long long>(e.size(), 1);
            natex.insert(natex.end(), e.begin(), e.end());
            if (e.empty())
                natex.push_back(0);
        }
        p[10] = static_cast<long long>(natex.size());
    }
    for (const auto& name : s.names)
        atomic.push_back(atomic_number_of(name));
    std::vector<double> charge(static_cast<std::size_t>(n), 0.0),
        radii(static_cast<std::size_t>(n), 1.5), screen(static_cast<std::size_t>(n), 0.8);
    std::vector<Topology_section> t = {
        {"TITLE", "(20a4)", {"amoeba test system"}},
        {"POINTERS", "(10I8)", int_lines(p)},
        {"ATOM_NAME", "(20a4)", word_lines(s.names)},
        {"CHARGE", "(5E16.8)", real_lines(charge)},
        {"ATOMIC_NUMBER", "(10I8)", int_lines(atomic)},
        {"MASS", "(5E16.8)", real_lines(s.masses)},
        {"ATOM_TYPE_INDEX", "(10I8)", int_lines(ones)},
        {"NUMBER_EXCLUDED_ATOMS", "(10I8)", int_lines(numex)},
        {"NONBONDED_PARM_INDEX", "(10I8)", int_lines({1})},
        {"RESIDUE_LABEL", "(20a4)", word_lines(labels)},
        {"RESIDUE_POINTER", "(10I8)", int_lines(first)},
        {"BOND_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"BOND_EQUIL_VALUE", "(5E16.8)", {""}},
        {"ANGLE_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"ANGLE_EQUIL_VALUE", "(5E16.8)", {""}},
        {"DIHEDRAL_FORCE_CONSTANT", "(5E16.8)", {""}},
        {"DIHEDRAL_PERIODICITY", "(5E16.8)", {""}},
        {"DIHEDRAL_PHASE", "(5E16.8)", {""}},
        {"SCEE_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SCNB_SCALE_FACTOR", "(5E16.8)", {""}},
        {"SOLTY", "(5E16.8)", real_lines({0.0})},
        {"LENNARD_JONES_ACOEF", "(5E16.8)", real_lines({0.0})},
        {"LENNARD_JONES_BCOEF", "(5E16.8)", real_lines({0.0})},
        {"BONDS_INC_HYDROGEN", "(10I8)", {""}},
        {"BONDS_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"ANGLES_INC_HYDROGEN", "(10I8)", {""}},
        {"ANGLES_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_INC_HYDROGEN", "(10I8)", {""}},
        {"DIHEDRALS_WITHOUT_HYDROGEN", "(10I8)", {""}},
        {"EXCLUDED_ATOMS_LIST", "(10I8)", int_lines(natex)},
        {"HBOND_ACOEF", "(5E16.8)", {""}},
        {"HBOND_BCOEF", "(5E16.8)", {""}},
        {"HBCUT", "(5E16.8)", {""}},
        {"VELMO_ATOM_TYPE", "(20a4)", word_lines(s.names)},
        {"TREE_CHAIN_CLASSIFICATION", "(20a4)",
         word_lines(std::vector<std::string>(static_cast<std::size_t>(n), "M"))},
        {"JOIN_ARRAY", "(10I8)", int_lines(zeros)},
        {"IROTAT", "(10I8)", int_lines(zeros)},
        {"SOLVENT_POINTERS", "(3I8)", int_lines({nres, 1, 2}, 8, 3)},
        {"ATOMS_PER_MOLECULE", "(10I8)", int_lines({n})},
        {"BOX_DIMENSIONS", "(5E16.8)", real_lines({90.0, s.box[0], s.box[1], s.box[2]})},
        {"RADIUS_SET", "(1a80)", {"test radii"}},
        {"RADII", "(5E16.8)", real_lines(radii)},
        {"SCREEN", "(5E16.8)", real_lines(screen)},
        {"IPOL", "(1I8)", int_lines({0})},
    };
    if (s.marker)
        t.push_back({"AMOEBA_FORCEFIELD", "(i5)", {"    1"}});
    add_distance_sections(t, "AMOEBA_REGULAR_BOND_", s.bond);
    add_distance_sections(t, "AMOEBA_UREY_BRADLEY_BOND_", s.ureyb);
    add_valence_sections(t, s.valence);
    add_multipole_sections(t, s.multipoles);
    t.insert(t.end(), s.extra.begin(), s.extra.end());
    return t;
}

inline std::string write_amoeba_topology(const Amoeba_system& s, const std::string& stem) {
    const std::string path = temp_path(stem) + ".top";
    std::ofstream(path) << join_sections(amoeba_sections(s));
    return path;
}

// A restart-style coordinate file of the system with its box.
inline std::string write_amoeba_coordinates(const Amoeba_system& s, const std::string& stem) {
    const std::string path = temp_path(stem) + ".crd";
    std::ofstream out(path);
    char buf[128];
    out << "amoeba test system\n";
    std::snprintf(buf, sizeof buf, "%6d\n", s.natom());
    out << buf;
    for (std::size_t k = 0; k < s.xyz.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%12.7f", s.xyz[k]);
        out << buf;
        if (k % 6 == 5 || k + 1 == s.xyz.size())
            out << "\n";
    }
    std::snprintf(buf, sizeof buf, "%12.7f%12.7f%12.7f%12.7f%12.7f%12.7f\n", s.box[0], s.box[1],
                  s.box[2], 90.0, 90.0, 90.0);
    out << buf;
    return path;
}

} // namespace kestro::testing
