// The molecule from the job's input file: header from the keyword line, atoms in block 1,
// external point charges in block 2.
#include <algorithm>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/subs/text_read.h"

namespace zarku::zarku_molspec_module {

namespace {

// Only this many columns of a molecule line count.
constexpr std::size_t line_width = 80;

// The next line of the block, its first 80 columns in capitals; false at the end of the file
// or at a line blank in those columns.
bool block_line(int unit, std::string& line) {
    if (!read_job_line(unit, line))
        return false;
    line.resize(line_width, ' ');
    upcase(line, static_cast<int>(line_width));
    return line.find_first_not_of(' ') != std::string::npos;
}

[[noreturn]] void refuse_line(std::string_view what, int index, std::string_view detail = {}) {
    std::string m(what);
    m += ' ';
    m += std::to_string(index);
    if (!detail.empty()) {
        m += ": ";
        m += detail;
    }
    zarku_exception_module::stop_with_error(m);
}

// The word at or after `pos` (1-based); empty when the line has none. pos moves past it.
std::string_view next_word(std::string_view line, int& pos) {
    int first = pos;
    int last = 0;
    rdword(line, first, last);
    if (first == 0)
        return {};
    pos = last + 1;
    return line.substr(static_cast<std::size_t>(first - 1),
                       static_cast<std::size_t>(last - first + 1));
}

// `count` numbers after position pos; a word written name=value is read after its "=". A
// missing or unreadable number makes the line unusable.
bool read_numbers(std::string_view line, int pos, std::span<double> values) {
    for (double& v : values) {
        const std::string_view word = next_word(line, pos);
        if (word.empty())
            return false;
        const auto eq = word.find('=');
        const std::string_view text = eq == std::string_view::npos ? word : word.substr(eq + 1);
        if (text.empty())
            return false;
        int first = 1;
        int ierror = 0;
        getnum(text, first, static_cast<int>(text.size()), v, ierror);
        if (ierror != 0)
            return false;
    }
    return true;
}

// The atom lines of the molecule: the input file's block 1, or the lines given in its place.
class Atom_lines {
public:
    explicit Atom_lines(int unit) : unit_(unit) {
        if (!given_atoms)
            findblock(unit, 1);
    }
    // As block_line: the next line, its first 80 columns in capitals; false at the end.
    bool next(std::string& line) {
        if (!given_atoms)
            return block_line(unit_, line);
        if (next_ >= given_atoms->size())
            return false;
        line = (*given_atoms)[next_++];
        line.resize(line_width, ' ');
        upcase(line, static_cast<int>(line_width));
        return line.find_first_not_of(' ') != std::string::npos;
    }

private:
    int unit_;
    std::size_t next_ = 0;
};

// Element symbol and three numbers: a line that reads as an atom.
bool atom_like(std::string_view line) {
    int pos = 1;
    double r[3];
    return atomic_number(next_word(line, pos)) >= 0 && read_numbers(line, pos, r);
}

std::string trimmed(std::string_view line) {
    const auto end = line.find_last_not_of(' ');
    return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The atom list ends at its first blank line; an atom after it would be dropped without a word
// (and the molecule left with the electrons of the atoms before it).
void refuse_atoms_after_the_list(int unit) {
    kestro::units::rewind(unit);
    std::string line;
    int number = 0, stage = 0, end = 0; // stage 0: keyword lines, 1: atom list, 2: after it
    while (read_job_line(unit, line)) {
        ++number;
        line.resize(std::max(line.size(), line_width), ' ');
        std::string head = line.substr(0, line_width);
        upcase(head, static_cast<int>(line_width));
        const bool blank = head.find_first_not_of(' ') == std::string::npos;
        if (stage < 2) {
            if (blank && stage == 1)
                end = number;
            stage += blank ? 1 : 0;
            continue;
        }
        if (!blank && atom_like(head)) {
            const std::string name = kestro::units::name_of(unit);
            zarku_exception_module::stop_with_error(
                "Line " + std::to_string(number) + " of the job file " +
                (name.empty() ? std::string("of the job") : name) + " (" + trimmed(line) +
                ") is an atom after the blank line " + std::to_string(end) +
                " that ends the atom list; remove the blank line, or the atom.");
        }
    }
}

// Lines of the block the unit is positioned at.
int count_block(int unit) {
    std::string line;
    int n = 0;
    while (block_line(unit, line))
        ++n;
    return n;
}

} // namespace

void read_zarku_molspec(Zarku_molspec_type& rec, int iunit, bool istemplate, bool haskeywd,
                        std::string_view keywd, int& /*ierr*/) {
    std::string line;
    if (haskeywd) {
        line = keywd.substr(0, 200);
    } else {
        kestro::units::rewind(iunit);
        if (!read_job_line(iunit, line))
            line.clear();
        // As many characters as the job card reads, so "CHARGE=", "MULT=" and "EXTCHARGES"
        // past column 132 are not lost while the card takes them.
        line.resize(std::min<std::size_t>(line.size(), 200));
    }
    line.resize(200, ' ');
    upcase(line, static_cast<int>(line.size()));
    namespace parser = zarku_input_parser_module;
    for (const auto& [key, field] :
         {std::pair{"CHARGE", &rec.charge}, std::pair{"MULT", &rec.mult}})
        if (parser::find_keyword(line, key) != std::string::npos)
            parser::read_integer_keyword(line, key, *field);
    if (parser::find_keyword(line, "EXTCHARGES") != std::string::npos)
        is_extcharge = true;
    if (istemplate)
        return;

    if (!given_atoms)
        refuse_atoms_after_the_list(iunit);
    Atom_lines atoms(iunit);
    natom = 0;
    int ntypes = 0;
    std::string atom_line;
    while (atoms.next(atom_line)) {
        int pos = 1;
        const std::string_view word = next_word(atom_line, pos);
        // Counting and reading go line by line: a line that is no atom would shift every atom
        // after it, so it is refused here.
        if (atomic_number(word) < 0)
            refuse_line("Unknown element symbol in the molecule, atom line", natom + 1, word);
        ++natom;
        const auto end = rec.atomtypesym.begin() + ntypes;
        if (std::find(rec.atomtypesym.begin(), end, word) == end) {
            rec.atomtypefirst[static_cast<std::size_t>(ntypes)] = natom;
            rec.atomtypesym[static_cast<std::size_t>(ntypes++)] = word;
        }
    }
    if (natom == 0 && given_atoms)
        zarku_exception_module::stop_with_error(
            "The PDB file " + zarku_files_module::pdbfilename.str() +
            " has no ATOM or HETATM records before its first TER, END or ENDMDL "
            "record or its end.");
    if (natom == 0) {
        const std::string name = kestro::units::name_of(iunit);
        zarku_exception_module::stop_with_error(
            "The job file " + (name.empty() ? std::string("of the job") : name) +
            " has no atoms: after the keyword line and a blank line it needs one atom per line "
            "(element, x, y, z in Angstrom).");
    }
    if (is_extcharge) {
        findblock(iunit, 2);
        rec.nextatom = count_block(iunit);
    } else {
        rec.nextatom = 0;
    }
    rec.natomtype = ntypes;
}

void read_zarku_molspec_2(Zarku_molspec_type& rec, int iunit, int& ierr) {
    const int n = natom;
    if (xyz.size() < 3 * static_cast<std::size_t>(n) ||
        rec.atomicno.size() < static_cast<std::size_t>(n))
        refuse_line("Molecule arrays are not allocated for the atom count", n);
    Atom_lines atoms(iunit);
    std::string line;
    for (int i = 1; i <= n; ++i) {
        if (!atoms.next(line))
            refuse_line("The molecule block ends before atom", i);
        int pos = 1;
        const int z = atomic_number(next_word(line, pos));
        rec.atomicno[static_cast<std::size_t>(i - 1)] = z > 0 ? z : 0;
        double r[3] = {0.0, 0.0, 0.0};
        if (!read_numbers(line, pos, r))
            refuse_line("Cannot read the x, y and z of atom", i,
                        line.substr(0, line.find_last_not_of(' ') + 1));
        for (int k = 0; k < 3; ++k)
            xyz[static_cast<std::size_t>(3 * (i - 1) + k)] = r[k] * angstrom_to_bohr;
    }
    rec.natom = &natom;
    rec.xyz = &xyz;
    if (rec.nextatom > 0)
        read_zarku_molespec_extcharges(rec, iunit, ierr);
}

void read_zarku_molespec_extcharges(Zarku_molspec_type& rec, int iunit, int& /*ierr*/) {
    const int n = rec.nextatom;
    if (rec.extxyz.size() < 3 * static_cast<std::size_t>(n) ||
        rec.extchg.size() < static_cast<std::size_t>(n))
        refuse_line("External charge arrays are not allocated for the charge count", n);
    findblock(iunit, 2);
    std::string line;
    for (int k = 1; k <= n; ++k) {
        double v[4] = {0.0, 0.0, 0.0, 0.0};
        if (!block_line(iunit, line) || !read_numbers(line, 1, v))
            refuse_line("Cannot read the x, y, z and charge of external point charge", k);
        for (int c = 0; c < 3; ++c)
            rec.extxyz[static_cast<std::size_t>(3 * (k - 1) + c)] = v[c] * angstrom_to_bohr;
        rec.extchg[static_cast<std::size_t>(k - 1)] = v[3];
    }
}

} // namespace zarku::zarku_molspec_module
