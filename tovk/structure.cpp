/*
 * Reads atoms from a PDB file, writes coordinates back in the same layout and turns named
 * dihedrals into atom indices. get_pdb fills a Reference whose three arrays run in step, and
 * assign_dh_atoms searches it, so the structure has to be read first. An atom's index is its
 * position among the ATOM lines, not the serial number printed in the file. Bad input ends the run
 * through stop() instead of being reported to the caller.
 */
#include "tovk/structure.h"

#include "tovk/control.h"
#include "tovk/stop.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tovk {
namespace {

bool is_atom_line(const std::string& line) {
    // Only the first four characters count, so HETATM lines are skipped; a line shorter than four
    // characters simply compares unequal.
    return line.compare(0, 4, "ATOM") == 0;
}

// A number filling (part of) the columns [first, last] (1-based), blanks around it allowed.
bool column_number(const std::string& line, std::size_t first, std::size_t last, double& v) {
    const std::string field = line.substr(first - 1, last - first + 1);
    const char* s = field.c_str();
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    // Blank columns leave end at s, and strtod also accepts "inf" and "nan", hence the isfinite
    // test. Text after the number, as in "12A", is refused below.
    if (end == s || errno == ERANGE || !std::isfinite(v))
        return false;
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

[[noreturn]] void bad_atom_line(const std::string& path, int atom, const char* what) {
    std::fprintf(stderr, "reference structure %s: ATOM line of atom %i %s\n", path.c_str(), atom,
                 what);
    stop(255);
}

} // namespace

int get_pdb(const std::string& path, Reference& out) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "no file %s\n", path.c_str());
        stop(255);
    }
    std::fprintf(stderr, "reading pdb: %s\n", path.c_str());
    int count = 0;
    std::string line;
    while (std::getline(in, line))
        count += is_atom_line(line);
    std::fprintf(stderr, "   : %i atoms\n", count);

    out = Reference{};
    // The counting pass ended by failing at end of file; without clear() the stream would stay
    // failed and the second pass would read nothing.
    in.clear();
    in.seekg(0);
    while (std::getline(in, line)) {
        if (!is_atom_line(line))
            continue;
        // Number of atoms stored so far, which makes it the zero-based index of this line in the
        // messages.
        const int atom = out.natom();
        // The column accesses below rely on this length: z ends at column 54, and substr throws
        // when its start lies past the end of the line.
        if (line.size() < 54)
            bad_atom_line(path, atom, "is shorter than 54 columns");
        std::string name;
        for (std::size_t c = 12; c < 16; ++c)
            if (line[c] != ' ')
                name += line[c];
        double resid, x, y, z;
        if (!column_number(line, 23, 26, resid) || resid != std::floor(resid))
            bad_atom_line(path, atom, "has no residue number in columns 23-26");
        if (!column_number(line, 31, 38, x) || !column_number(line, 39, 46, y) ||
            !column_number(line, 47, 54, z))
            bad_atom_line(path, atom, "has no finite x, y, z in columns 31-54");
        out.names.push_back(name);
        out.resids.push_back(static_cast<int>(resid));
        out.crd.insert(out.crd.end(), {x, y, z});
    }
    return out.natom();
}

// Template and coordinates advance together, one ATOM line per atom. If the template has fewer
// than n such lines, output ends there without an error. Values from -999.999 to 9999.999 fit
// their 8 columns; a wider one shifts what follows it.
void write_pdb(const std::string& template_path, std::FILE* out, const double* crd, int n) {
    std::ifstream in(template_path);
    if (!in) {
        std::fprintf(stderr, "problem opening %s\n", template_path.c_str());
        stop(255);
    }
    std::string line;
    for (int i = 0; i < n; ++i) {
        bool found = false;
        while (std::getline(in, line))
            if (is_atom_line(line)) {
                found = true;
                break;
            }
        if (!found)
            return;
        std::fprintf(out, "%s%8.3f%8.3f%8.3f\n", line.substr(0, 30).c_str(), crd[3 * i],
                     crd[3 * i + 1], crd[3 * i + 2]);
    }
}

std::vector<int> assign_dh_atoms(const HashTable* dh_byres, const HashTable* dh_resdel,
                                 const HashTable* dh_atnames, const Reference& ref) {
    std::fprintf(stderr, "getting n_dh...\n");
    // Counted along the entry list because the table's own count leaves out chained entries.
    int n_dh = 0;
    for (const Linked_list* e = dh_byres->entries; e; e = e->next)
        ++n_dh;
    std::fprintf(stderr, "    ... %i\n", n_dh);

    std::vector<int> atoms(4 * static_cast<std::size_t>(n_dh));
    // The entry list is newest first: fill the slots from the last.
    int slot = n_dh;
    for (const Linked_list* e = dh_byres->entries; e; e = e->next) {
        --slot;
        const char* key = e->item->key;
        std::fprintf(stderr, "processing dihedral with key: _%s_\n", key);
        const Name_and_int byres = split2_chars_int(key);
        const std::string& name = byres.name;
        const long long resid = byres.value;
        std::fprintf(stderr, "name: _%s_  resid: _%i_\n", name.c_str(), byres.value);

        const char* resdel = ht_search(dh_resdel, name.c_str());
        if (!resdel) {
            std::fprintf(stderr, "Error, could not load matching resdel key to _%s_\n",
                         name.c_str());
            std::fprintf(stderr, "Check the TOVK input json file.\n");
            stop(8);
        }
        const std::array<int, 4> offsets = split4_ints(resdel);
        const char* atnames = ht_search(dh_atnames, name.c_str());
        if (!atnames) {
            std::fprintf(stderr, "Error, could not load matching dh_atnames key to _%s_\n",
                         name.c_str());
            std::fprintf(stderr, "Check the TOVK input json file.\n");
            stop(8);
        }
        const std::array<std::string, 4> wanted = split4_chars(atnames);

        for (int j = 0; j < 4; ++j) {
            // Key "phi 2" with offsets "-1 0 0 0" and names "C N CA C" looks for C in residue 1,
            // then N, CA and C in residue 2. The sum is formed in 64 bits, so extreme residue
            // numbers cannot overflow it.
            const long long r = resid + offsets[j];
            int found = -1;
            // The first match in file order wins. The chain letter is not part of the search, so
            // where two chains repeat a residue number the earlier one is used.
            for (int a = 0; a < ref.natom() && found < 0; ++a)
                if (ref.resids[a] == r && ref.names[a] == wanted[j])
                    found = a;
            if (found < 0) {
                std::fprintf(stderr, "Error, could not find atom %s in resid %lld dhname %s\n",
                             wanted[j].c_str(), r, name.c_str());
                for (int a = 0; a < ref.natom(); ++a) {
                    const int cmp = std::strcmp(ref.names[a].c_str(), wanted[j].c_str());
                    std::fprintf(stderr, "  compared: %i:%s to %lld:%s and got %i:%i \n",
                                 ref.resids[a], ref.names[a].c_str(), r, wanted[j].c_str(), cmp,
                                 cmp);
                }
                stop(1);
            }
            atoms[4 * static_cast<std::size_t>(slot) + j] = found;
        }
        std::printf("  %i %i:%s ats: %i %i %i %i\n", slot, byres.value, name.c_str(),
                    atoms[4 * slot], atoms[4 * slot + 1], atoms[4 * slot + 2], atoms[4 * slot + 3]);
    }
    return atoms;
}

} // namespace tovk
