// Test support: a scratch working directory per test (the library writes its output files to
// the working directory) and writers of the small input files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tovk_test {

// Changes the working directory of the whole process, so it must outlive the file use of its test,
// and nested objects have to be destroyed in reverse order.
class Scratch {
public:
    Scratch() : old_(std::filesystem::current_path()) {
        // A writable array, not a string literal, because mkdtemp replaces the X characters in
        // place.
        char name[] = "/tmp/tovk_test_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        dir_ = name;
        std::filesystem::current_path(dir_);
    }
    ~Scratch() {
        // Leaves the directory before deleting it, so the process is not left in a removed
        // directory.
        std::filesystem::current_path(old_);
        // With an error_code a failed removal is ignored instead of thrown from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

private:
    std::filesystem::path old_, dir_;
};

// The temporary stream is closed at the end of the statement, so the text is written out before
// the function returns. An existing file is replaced.
inline void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name) << text;
}

// A missing file reads as an empty string.
inline std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

// Three residues of N, CA, C (atoms 0..8) and a trailing O of residue 3 (atom 9) that no
// dihedral uses; angstrom.
struct Peptide {
    std::vector<std::string> names = {"N", "CA", "C", "N", "CA", "C", "N", "CA", "C", "O"};
    std::vector<int> resids = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
    std::vector<double> crd = {0.000, 1.400, 0.200, 1.200,  0.700, 0.000, 2.400,  1.500,
                               0.300, 3.600, 0.900, 0.100,  4.800, 1.700, -0.200, 6.000,
                               0.900, 0.200, 7.200, 1.600,  0.000, 8.400, 0.800,  -0.300,
                               9.600, 1.500, 0.100, 10.500, 0.900, 0.600};
    int natom() const { return static_cast<int>(names.size()); }
};

// The format puts the name in columns 13-16, the residue number in 23-26 and x, y, z in 31-54,
// where get_pdb looks for them. The REMARK and HETATM lines check that only ATOM lines count: ten
// atoms, not eleven.
inline std::string pdb_text(const Peptide& p) {
    std::string out = "REMARK three residues\n";
    char line[128];
    for (int i = 0; i < p.natom(); ++i) {
        std::snprintf(line, sizeof line, "ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                      i + 1, p.names[i].c_str(), "ALA", p.resids[i], p.crd[3 * i], p.crd[3 * i + 1],
                      p.crd[3 * i + 2]);
        out += line;
    }
    out += "HETATM    1  O   HOH B   9      11.000   1.000   1.000  1.00  0.00\nEND\n";
    return out;
}

inline std::string xyz_text(const Peptide& p, const std::vector<double>& crd) {
    std::string out = std::to_string(p.natom()) + "\nsnapshot\n";
    char line[128];
    for (int i = 0; i < p.natom(); ++i) {
        std::snprintf(line, sizeof line, "%s %.6f %.6f %.6f\n", p.names[i].c_str(), crd[3 * i],
                      crd[3 * i + 1], crd[3 * i + 2]);
        out += line;
    }
    return out;
}

// The default text defines two dihedrals around residue 2 of Peptide: "phi 2" resolves to atoms 2
// 3 4 5 and "psi 2" to 3 4 5 6. The table strings carry their own closing bracket, so a test that
// replaces one must supply it; extra needs its own commas and line ends.
struct Control_text {
    std::string db = "db.txt", pdb = "ref.pdb", extra;
    double sigma2 = 0.1;
    std::string byres = "    \"phi 2\": \"\",\n    \"psi 2\": \"\" ],\n";
    std::string atnames = "    \"phi\": \"C N CA C\",\n    \"psi\": \"N CA C N\" ],\n";
    std::string resdel = "    \"phi\": \"-1 0 0 0\",\n    \"psi\": \"0 0 0 1\" ],\n";
    std::string text() const {
        char s[64];
        std::snprintf(s, sizeof s, "%g", sigma2);
        return "{\n  \"DB_fileList\": \"" + db + "\",\n  \"ref_pdb\": \"" + pdb +
               "\",\n  \"sigma2\": " + s + ",\n" + extra + "  \"dh_atnames\": [\n" + atnames +
               "  \"dh_resdel\": [\n" + resdel + "  \"dh_byres\": [\n" + byres + "}\n";
    }
};

} // namespace tovk_test

namespace tovk_test {

// Snapshots snap_<i>.xyz of the peptide with jittered coordinates and a database naming them:
// reference energy, force-field energy, weight (and weight gradient when `grads`).
struct Training_files {
    std::vector<double> delta;               // reference minus force-field energy per entry
    std::vector<std::vector<double>> coords; // per snapshot
};

// The same seed gives the same files. Coordinates move by at most 0.25 angstrom; q lies in
// -101..-99 and ff in -102..-100, so delta lies between -1 and 3.
inline Training_files write_training(const Peptide& p, int n, bool grads, unsigned seed,
                                     const std::string& extra_db_lines = "") {
    Training_files t;
    std::string db = "# snapshot qene ffene weight [gradient]\n" + extra_db_lines;
    unsigned state = seed;
    auto next = [&state] {
        // Unsigned arithmetic wraps by definition, and the shift drops the low bits, which repeat
        // quickly in such a generator.
        state = state * 1103515245u + 12345u;
        return ((state >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    for (int i = 0; i < n; ++i) {
        std::vector<double> c = p.crd;
        for (double& x : c)
            x += 0.5 * next();
        const std::string name = "snap_" + std::to_string(i) + ".xyz";
        write_file(name, xyz_text(p, c));
        const double q = -100.0 + 2 * next(), ff = -101.0 + 2 * next();
        char line[256];
        if (grads)
            std::snprintf(line, sizeof line, "%s %.6f %.6f 1.0 %d\n", name.c_str(), q, ff,
                          i % 2 ? 1 : -1);
        else
            std::snprintf(line, sizeof line, "%s %.6f %.6f 1.0\n", name.c_str(), q, ff);
        db += line;
        // to_string rounds to six decimals just as the %.6f above does, so delta matches the
        // energies in the file, not the unrounded ones.
        t.delta.push_back(std::stod(std::to_string(q)) - std::stod(std::to_string(ff)));
        t.coords.push_back(c);
    }
    write_file("db.txt", db);
    return t;
}

} // namespace tovk_test
