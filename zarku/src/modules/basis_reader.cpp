/*
 * Turns the text of a basis file into the contracted-function tables, in two passes over a parsed
 * copy. The master process first notes where each shell lies, adds up sizes per element and checks
 * the elements in use, then sets the module counts. Every process sizes its arrays from those
 * counts, so the others must already hold them when they call. The master alone then appends the
 * shells atom by atom through Filler, whose running counters number shells, primitives and
 * functions from 1. Last come the tables derived from the filled record. An F shell ends the work
 * before those tables are built.
 */
#include "zarku/src/modules/basis_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_text.h"
#include "zarku/src/modules/ecp.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_mpi.h"
#include "zarku/src/subs/files_timing.h"
#include "zarku/src/subs/text_read.h"

namespace zarku {

namespace {

using zarku_basis_module::max_primitives;
using zarku_basis_module::Shell_kind;
// Arrays of this size are indexed by atomic number itself; slot 0 stays at zero counts and serves
// atoms of number 0.
constexpr int nz = zarku_constants_module::max_atomic_number + 1;

// The order matters: label_text indexes its names by it, and Filler::shell casts the value to
// Shell_kind and uses that to pick a row of the ECP codes.
enum class Label { s, p, sp, d, f, g };

// Holds positions in Basis_text::lines, not numbers. Primitives are converted only when an atom
// needs them, so a bad number under an unused element does not stop the job.
struct Shell_text {
    Label label;
    int n;                  // primitives as written
    std::size_t first_line; // index of the first primitive line
    std::size_t available;  // primitive lines present before the end of the file
};
struct Block {
    int z;
    std::vector<Shell_text> shells;
};
// A parsed file. The line indices in the blocks refer to `lines`, so the two must stay together.
// matched_headers counts header lines, repeats of an element included.
struct Basis_text {
    std::string file;
    std::vector<std::string> lines;
    std::vector<Block> blocks;
    int matched_headers = 0;
};

[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error(text);
}

std::string element_name(int z) {
    return zarku_constants_module::symbol[static_cast<std::size_t>(z)].str();
}

// Element of a header line (symbol compared in capitals), or 0.
int header_element(std::string_view line) {
    const auto it = basis_text::items(line);
    int zero = 1;
    // The second item must read as the integer 0. This tells the header "S 0" of sulfur from the
    // shell line "S 3 1.00".
    if (it.size() < 2 || !basis_text::to_int(it[1], zero) || zero != 0)
        return 0;
    // Padded to two characters and put in capitals before the comparison, so "c" is looked up as
    // "C ".
    std::string sym = basis_text::fixed(it[0], 2);
    upcase(sym, 2);
    for (int z = 1; z < nz; ++z)
        if (zarku_constants_module::symbol[static_cast<std::size_t>(z)] == sym)
            return z;
    return 0;
}

// A shell line: label, primitive count and scale factor all read, and a label we know.
bool shell_line(std::string_view line, Label& label, int& n) {
    const auto it = basis_text::items(line);
    double scale = 0.0;
    // The scale factor only has to be readable; its value is not used further. The count is not
    // range-checked here, so n may be zero or negative until check_element sees it.
    if (it.size() < 3 || !basis_text::to_int(it[1], n) || !basis_text::to_real(it[2], scale))
        return false;
    static constexpr std::array<std::pair<std::string_view, Label>, 6> labels = {{
        {"S ", Label::s},
        {"P ", Label::p},
        {"SP", Label::sp},
        {"D ", Label::d},
        {"F ", Label::f},
        {"G ", Label::g},
    }};
    const std::string l = basis_text::fixed(it[0], 2);
    for (const auto& [text, kind] : labels)
        if (l == text) {
            label = kind;
            return true;
        }
    return false;
}

// Walks the lines with one cursor: the outer loop looks for a header, the inner one collects
// shells and jumps over their primitive lines. The line that ends a block is consumed by the inner
// loop and is not tested as a header.
Basis_text parse_basis(int unit, std::string file) {
    Basis_text t;
    t.file = std::move(file);
    t.lines = basis_text::read_all_lines(unit);
    const auto& lines = t.lines;
    std::size_t i = 0;
    while (i < lines.size()) {
        const int z = header_element(lines[i++]);
        if (z == 0)
            continue;
        ++t.matched_headers;
        Block b{z, {}};
        while (i < lines.size()) {
            Shell_text sh{};
            if (!shell_line(lines[i++], sh.label, sh.n))
                break;
            sh.first_line = i;
            // A count larger than the rest of the file is clipped, and a negative one taken as 0,
            // so the cursor stays within the lines. With n = 5 and 3 lines left, available is 3,
            // which check_element refuses if the element is used.
            sh.available = std::min<std::size_t>(static_cast<std::size_t>(std::max(sh.n, 0)),
                                                 lines.size() - i);
            i += sh.available;
            b.shells.push_back(sh);
        }
        t.blocks.push_back(std::move(b));
    }
    return t;
}

// Cartesian functions per shell, (l+1)(l+2)/2 for a single angular momentum: 6 for D, 10 for F. SP
// is 1 + 3. G gives 0 because Filler::shell writes nothing for it, though count_blocks still
// counts it as a shell.
int functions_of(Label l) {
    switch (l) {
    case Label::s:
        return 1;
    case Label::p:
        return 3;
    case Label::sp:
        return 4;
    case Label::d:
        return 6;
    case Label::f:
        return 10;
    case Label::g:
        return 0;
    }
    return 0;
}

const char* label_text(Label l) {
    static constexpr const char* names[] = {"S", "P", "SP", "D", "F", "G"};
    return names[static_cast<int>(l)];
}

// Kept in 64 bits so that sums over many atoms reach checked_int intact instead of overflowing an
// int.
struct Element_counts {
    std::int64_t functions = 0;
    std::int64_t primitive_functions = 0;
};

// Adds the blocks of element z (all elements when z is 0) to the counts.
void count_blocks(const Basis_text& t, int z, std::array<int, nz>& element_nshell,
                  std::array<Element_counts, nz>& counts) {
    for (const Block& b : t.blocks) {
        if (z != 0 && b.z != z)
            continue;
        auto& c = counts[static_cast<std::size_t>(b.z)];
        for (const Shell_text& sh : b.shells) {
            ++element_nshell[static_cast<std::size_t>(b.z)];
            c.functions += functions_of(sh.label);
            // An SP shell of 3 primitives adds 4 functions and 4 * 3 = 12 primitive functions. A
            // negative count adds nothing here.
            c.primitive_functions += std::int64_t{functions_of(sh.label)} * std::max(sh.n, 0);
        }
    }
}

// Shells of an element the molecule uses: primitive counts that the tables hold, and all their
// primitive lines present.
void check_element(const Basis_text& t, int z) {
    // Numbered through all blocks of the element, as in the filling loop of readbasis, so both
    // passes name a shell by the same number.
    int index = 0;
    for (const Block& b : t.blocks) {
        if (b.z != z)
            continue;
        for (const Shell_text& sh : b.shells) {
            ++index;
            // The primitives of a G shell are never read, so its count does not matter.
            if (sh.label == Label::g)
                continue;
            const std::string which = "Shell " + std::to_string(index) + " (" +
                                      label_text(sh.label) + ") of element " + element_name(z) +
                                      " in basis file " + t.file;
            // Filler::shell copies the primitives into arrays of max_primitives entries and relies
            // on this bound.
            if (sh.n < 1 || sh.n > max_primitives)
                refuse(which + " has " + std::to_string(sh.n) + " primitives; 1 to " +
                       std::to_string(max_primitives) + " are supported");
            if (sh.available < static_cast<std::size_t>(sh.n))
                refuse(which + " ends before its " + std::to_string(sh.n) + " primitive lines");
        }
    }
}

// A null pointer counts as a file without blocks, so a custom file that was not opened can be
// asked about too.
bool has_blocks(const Basis_text* t, int z) {
    return t && std::any_of(t->blocks.begin(), t->blocks.end(),
                            [z](const Block& b) { return b.z == z; });
}

int checked_int(std::int64_t v, const char* what) {
    if (v > std::numeric_limits<int>::max())
        refuse(std::string("The basis has too many ") + what + " (" + std::to_string(v) + ")");
    return static_cast<int>(v);
}

// Running state of the filling pass.
struct Filler {
    Filler(zarku_basis_module::Zarku_basis_type& r, bool with_ecp, int& status)
        : rec(r), ecp(with_ecp), ierr(status) {}
    // Both references point at the caller's objects: shells go straight into the record, and a G
    // shell is reported through the caller's ierr.
    zarku_basis_module::Zarku_basis_type& rec;
    bool ecp;
    int& ierr;
    // These three start at 1 and move only at the end of shell(), so during a call they name the
    // first free entry of their kind.
    int s = 1; // next shell
    int p = 1; // next shell primitive
    int f = 1; // next function
    // Primitive lists by shell-primitive number: exponents and the coefficients of S (and the
    // s part of SP), P (and the p part of SP), D and F shells.
    std::vector<double> aex, gcs, gcp, gcd, gcf;

    void shell(const Basis_text& t, const Shell_text& sh, int atom, int z, int index);
};

// Appends one shell for one atom. All primitive lines are converted into local arrays first, so an
// unreadable line is refused before this shell touches the record. Then the shell entries, the
// primitive lists and the function columns are written, and the counters advance. It relies on
// check_element having passed the element and on arrays sized from the counting pass.
void Filler::shell(const Basis_text& t, const Shell_text& sh, int atom, int z, int index) {
    namespace b = zarku_basis_module;
    if (sh.label == Label::g) {
        // The counters stay put, so the next shell takes this place and filling goes on; the
        // caller learns of the G shell from ierr alone.
        ierr = 37;
        return;
    }
    const int n = sh.n;
    const bool sp = sh.label == Label::sp;
    const auto kind = static_cast<Shell_kind>(static_cast<int>(sh.label));
    const b::Shell_layout& lay = b::shell_layout(kind);

    std::array<double, max_primitives> a{}, c1{}, c2{};
    for (int k = 0; k < n; ++k) {
        const std::size_t line = sh.first_line + static_cast<std::size_t>(k);
        const auto it = basis_text::items(t.lines[line]);
        // An SP line carries an exponent and two coefficients, the others an exponent and one.
        // Further items on the line are ignored.
        const std::size_t need = sp ? 3 : 2;
        if (it.size() < need || !basis_text::to_real(it[0], a[k]) ||
            !basis_text::to_real(it[1], c1[k]) || (sp && !basis_text::to_real(it[2], c2[k])))
            refuse("Unreadable primitive line " + std::to_string(line + 1) + " of basis file " +
                   t.file + " (shell " + std::to_string(index) + " of element " + element_name(z) +
                   "): " + t.lines[line]);
    }

    const auto si = static_cast<std::size_t>(s - 1);
    rec.ktype[si] = lay.ktype;
    rec.qnumber[si] = lay.qnumber;
    rec.qstart[si] = lay.qstart;
    rec.qfinal[si] = lay.qfinal;
    // Offsets, within the shell, of the functions of each angular momentum. In SP the s function
    // is at 0 and the p functions at 1 to 3; a shell of one kind starts at 0, so a D shell of 6
    // functions runs from 0 to 5.
    if (sp) {
        rec.qsbasis(s, 0) = 0;
        rec.qfbasis(s, 0) = 0;
        rec.qsbasis(s, 1) = 1;
        rec.qfbasis(s, 1) = 3;
    } else {
        rec.qsbasis(s, lay.qstart) = 0;
        rec.qfbasis(s, lay.qstart) = lay.ktype - 1;
    }
    rec.katom[si] = atom;
    rec.kstart[si] = p;
    rec.kprim[si] = n;
    // Number of the shell's first function. An S shell followed by two SP shells gives 1, 2 and 6.
    rec.ksumtype[si] = f;
    if (sh.label == Label::f)
        zarku_method_module::zarku_method.hasffunctions = true;
    if (ecp) {
        // One row per Shell_kind value. The first two numbers are a range as wide as the shell's
        // function count: 2 to 4 for P, 5 to 10 for D, 11 to 20 for F. The SP row is all zero.
        static constexpr std::array<std::array<int, 3>, 5> codes = {
            {{1, 1, 1}, {2, 4, 2}, {0, 0, 0}, {5, 10, 3}, {11, 20, 4}}};
        const auto& code = codes[static_cast<std::size_t>(kind)];
        zarku_ecp_module::kmin[si] = code[0];
        zarku_ecp_module::kmax[si] = code[1];
        zarku_ecp_module::ktypecp[si] = code[2];
    }

    for (int k = 0; k < n; ++k) {
        const auto q = static_cast<std::size_t>(p - 1 + k);
        aex[q] = a[k];
        // Only the list that belongs to the label is written; the others keep the zeros they were
        // assigned in readbasis. SP writes two lists at the same position.
        switch (sh.label) {
        case Label::s:
            gcs[q] = c1[k];
            break;
        case Label::p:
            gcp[q] = c1[k];
            break;
        case Label::sp:
            gcs[q] = c1[k];
            gcp[q] = c2[k];
            break;
        case Label::d:
            gcd[q] = c1[k];
            break;
        default:
            gcf[q] = c1[k];
            break;
        }
    }

    auto norm = rec.norm_coeff_view();
    auto raw = rec.raw_coeff_view();
    auto expo = rec.prim_expo_view();
    auto klmn = rec.klmn_view();
    // D and F columns are normalised with their own powers. The three p functions share one norm,
    // so each p column uses the powers 1, 0, 0.
    const bool own_powers = sh.label == Label::d || sh.label == Label::f;
    for (int j = 0; j < lay.ktype; ++j) {
        const int fj = f + j;
        const auto& pw = lay.powers[static_cast<std::size_t>(j)];
        for (int m = 0; m < 3; ++m)
            klmn(m + 1, fj) = pw[static_cast<std::size_t>(m)];
        rec.cons[static_cast<std::size_t>(fj - 1)] = lay.cons[static_cast<std::size_t>(j)];
        const bool s_part = sh.label == Label::s || (sp && j == 0);
        const std::array<int, 3> np =
            own_powers ? pw : (s_part ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{1, 0, 0});
        for (int k = 0; k < n; ++k) {
            // In an SP shell column 0 takes the s coefficients and columns 1 to 3 the p
            // coefficients. The raw table keeps the value from the file, the norm table the value
            // times the primitive norm.
            const double ck = sp && j > 0 ? c2[k] : c1[k];
            raw(k + 1, fj) = ck;
            expo(k + 1, fj) = a[k];
            norm(k + 1, fj) = ck * xnorm(a[k], np[0], np[1], np[2]);
        }
    }

    // Contraction factor: one column per group gives the factor of all columns of the group.
    struct Group {
        int first, last, from;
        std::array<int, 3> powers;
    };
    // Offsets are relative to the shell's first function. In a D shell columns 0 to 2 take the
    // factor found from column 2 (powers 2, 0, 0) and columns 3 to 5 the one from column 5 (powers
    // 1, 1, 0), so the layout must list the squares before the mixed products.
    std::vector<Group> groups;
    switch (sh.label) {
    case Label::s:
        groups = {{0, 0, 0, {0, 0, 0}}};
        break;
    case Label::p:
        groups = {{0, 2, 2, {1, 0, 0}}};
        break;
    case Label::sp:
        groups = {{0, 0, 0, {0, 0, 0}}, {1, 3, 3, {1, 0, 0}}};
        break;
    case Label::d:
        groups = {{0, 2, 2, {2, 0, 0}}, {3, 5, 5, {1, 1, 0}}};
        break;
    default:
        break; // F columns keep the primitive factor only
    }
    // The factor is computed before the loop below because its source column is itself one of
    // those scaled. The span over n values also needs a column of the norm table to be contiguous
    // in memory.
    for (const Group& g : groups) {
        const double factor =
            xnewnorm(g.powers[0], g.powers[1], g.powers[2], n,
                     std::span<const double>(&norm(1, f + g.from), static_cast<std::size_t>(n)),
                     std::span<const double>(a.data(), static_cast<std::size_t>(n)));
        for (int j = g.first; j <= g.last; ++j)
            for (int k = 1; k <= n; ++k)
                norm(k, f + j) *= factor;
    }

    // For an SP shell of 3 primitives the counters move by 1, 3 and 4.
    ++s;
    p += n;
    f += lay.ktype;
}

} // namespace

// The order is fixed: the elements are checked and counted before the arrays are sized, and the
// arrays are sized before Filler writes into them. first_function and last_function are set on the
// master only, and keep their old values when no atom has the index asked for.
void readbasis(int natom, int first_atom, int last_atom, int& first_function, int& last_function,
               int& ierr, int job_atom) {
    namespace b = zarku_basis_module;
    namespace files = zarku_files_module;
    auto& rec = b::zarku_basis;
    auto& method = zarku_method_module::zarku_method;
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const bool master = zarku_mpi_module::master;
    const bool ecp = method.ecp;

    // element_of indexes the atomic numbers by atom, so natom must not exceed their count.
    if (natom < 0 || static_cast<std::size_t>(natom) > mol.atomicno.size())
        refuse("Basis reader: " + std::to_string(natom) + " atoms asked for, the molecule has " +
               std::to_string(mol.atomicno.size()));
    auto element_of = [&](int i) {
        const int z = mol.atomicno[static_cast<std::size_t>(i - 1)];
        if (z < 0 || z >= nz)
            refuse("Basis reader: atom " + std::to_string(i) + " has atomic number " +
                   std::to_string(z));
        return z;
    };

    if (ecp && master)
        zarku_ecp_module::readecp();

    std::optional<Basis_text> main_file, custom_file;
    if (master) {
        int open_status = 0;
        zarku_open(files::ibasisfile, files::basisfilename.view(), "O", "F", "", true, open_status);
        zarku_exception_module::raise_exception(open_status);
        main_file = parse_basis(files::ibasisfile, files::basisfilename.str());

        // Counting pass.
        rec.element_nshell.fill(0);
        std::array<Element_counts, nz> counts{};
        // Counts every element in the file, used or not; the totals further down pick out the
        // entry of each atom.
        count_blocks(*main_file, 0, rec.element_nshell, counts);
        std::array<bool, nz> missing;
        missing.fill(true);
        for (const Block& blk : main_file->blocks)
            missing[static_cast<std::size_t>(blk.z)] = false;

        // The test uses the number of headers in the main file. When the custom file is opened, it
        // only supplies elements that have no block in the main file.
        if (ecp && main_file->matched_headers != zarku_constants_module::max_atomic_number &&
            !method.customecp) {
            std::string why;
            const std::string name = files::basiscustname.str();
            if (!kestro::units::open(files::ibasiscustfile, name, kestro::units::Status::old_file,
                                     kestro::units::Form::formatted,
                                     kestro::units::Position::rewind, &why))
                refuse("Failed to open custom basis file " + name + ": " + why);
            custom_file = parse_basis(files::ibasiscustfile, name);
            for (int i = 1; i <= natom; ++i) {
                const int z = element_of(i);
                if (!missing[static_cast<std::size_t>(z)])
                    continue;
                // Cleared at the first atom of an element so that its blocks are counted once. For
                // two atoms of the same missing element, the second is skipped; otherwise the
                // counts would double.
                missing[static_cast<std::size_t>(z)] = false;
                count_blocks(*custom_file, z, rec.element_nshell, counts);
            }
        }

        // Totals, with every element of the molecule checked before anything is sized.
        std::int64_t total_functions = 0, total_prims = 0, total_shells = 0;
        for (int i = 1; i <= natom; ++i) {
            const int z = element_of(i);
            const Basis_text* src = has_blocks(&*main_file, z) ? &*main_file
                                    : has_blocks(custom_file ? &*custom_file : nullptr, z)
                                        ? &*custom_file
                                        : nullptr;
            // An atom of number 0 may go without a basis; it adds nothing to the totals.
            if (!src && z != 0)
                refuse("No basis functions for element " + element_name(z) + " (atom " +
                       std::to_string(natom == 1 && job_atom > 0 ? job_atom : i) +
                       ") in basis file " + main_file->file);
            if (src)
                check_element(*src, z);
            // The first function is taken before the atom's own functions are added and the last
            // one after. If atom 1 has 5 functions and atom 2 has 2, asking for atom 2 gives 6 and
            // 7.
            if (i == first_atom)
                first_function = checked_int(total_functions + 1, "functions");
            const auto& c = counts[static_cast<std::size_t>(z)];
            total_prims += c.primitive_functions;
            total_shells += rec.element_nshell[static_cast<std::size_t>(z)];
            total_functions += c.functions;
            if (i == last_atom)
                last_function = checked_int(total_functions, "functions");
        }
        b::nprim = checked_int(total_prims, "primitive functions");
        b::nshell = checked_int(total_shells, "shells");
        b::nbasis = checked_int(total_functions, "functions");
    }

    // Allocations (every process).
    ensure_size(b::ycutoff, {b::nshell, b::nshell});
    ensure_size(b::cutmatrix, {b::nshell, b::nshell});
    std::fill(b::ycutoff.begin(), b::ycutoff.end(), 0.0);
    std::fill(b::cutmatrix.begin(), b::cutmatrix.end(), 0.0);
    if (ecp)
        zarku_ecp_module::allocate_ecp_tables(b::nbasis, b::nshell, b::nprim);
    ensure_size(b::itype, {3, b::nbasis});
    ensure_size(b::ncontract, {b::nbasis});
    std::fill(b::itype.begin(), b::itype.end(), 0);
    std::fill(b::ncontract.begin(), b::ncontract.end(), 0);
    // A read for one atom still gets a record with room for all atoms of the molecule.
    const int record_atoms = std::max(natom, mol.atoms());
    b::allocate_zarku_basis(rec, record_atoms, b::nshell, b::nbasis);
    std::fill(rec.basis_atom.begin(), rec.basis_atom.end(), 0);
    zarku_scratch_module::allocate_zarku_scratch(zarku_scratch_module::zarku_scratch, b::nbasis);
    // Starting values; the master replaces both in the closing step, while the other processes
    // keep 1.
    b::jbasis = 1;
    b::jshell = 1;
    std::fill(rec.KLMN.begin(), rec.KLMN.end(), 0);
    std::fill(rec.Qsbasis.begin(), rec.Qsbasis.end(), 0);
    std::fill(rec.Qfbasis.begin(), rec.Qfbasis.end(), 0);
    // Filler only ever sets this flag, so without the reset an F shell from an earlier read would
    // make this one end with 36.
    method.hasffunctions = false;

    if (master) {
        Filler fill(rec, ecp, ierr);
        // nprim counts each primitive once per function, so it is never less than the number of
        // shell primitives that index these lists. One SP shell of 3 primitives gives 12 places
        // and uses 3.
        const std::size_t np = static_cast<std::size_t>(b::nprim);
        for (auto* v : {&fill.aex, &fill.gcs, &fill.gcp, &fill.gcd, &fill.gcf})
            v->assign(np, 0.0);
        for (int i = 1; i <= natom; ++i) {
            const int z = element_of(i);
            // Must choose the same file as the counting pass, main file first, or the shells would
            // not match the sizes allocated.
            const Basis_text* src = has_blocks(&*main_file, z) ? &*main_file
                                    : custom_file              ? &*custom_file
                                                               : nullptr;
            if (!src)
                continue;
            int index = 0;
            for (const Block& blk : src->blocks)
                if (blk.z == z)
                    for (const Shell_text& sh : blk.shells)
                        fill.shell(*src, sh, i, z, ++index);
        }

        // Closing.
        rec.ksumtype[static_cast<std::size_t>(fill.s - 1)] = fill.f;
        // The counters stand one past the last entry. jbasis therefore receives the number of
        // shell primitives, not of functions, and jshell leaves out G shells, which nshell
        // includes.
        b::jshell = fill.s - 1;
        b::jbasis = fill.p - 1;
        kestro::units::close(files::ibasisfile);
        kestro::units::close(files::ibasiscustfile);
        // Starts at 1 so that the tables sized by it keep a row even when no shell was filled.
        b::maxcontract = 1;
        for (int s = 1; s <= b::jshell; ++s)
            b::maxcontract = std::max(b::maxcontract, rec.kprim[static_cast<std::size_t>(s - 1)]);
        // Both files are closed by now, but the integral work arrays, the per-function tables and
        // the per-atom ranges are not set up on this path. With both F and G shells, 36 replaces
        // the 37 set earlier.
        if (method.hasffunctions) {
            ierr = 36;
            return;
        }

        int lmax = 0;
        for (int s = 1; s <= b::jshell; ++s)
            lmax = std::max(lmax, rec.qfinal[static_cast<std::size_t>(s - 1)]);
        b::allocate_integral_work(lmax);
        ensure_size(b::aexp, {b::maxcontract, b::nbasis});
        ensure_size(b::dcoeff, {b::maxcontract, b::nbasis});
        std::fill(b::aexp.begin(), b::aexp.end(), 0.0);
        std::fill(b::dcoeff.begin(), b::dcoeff.end(), 0.0);

        // Per-function tables, coefficients as in the file.
        auto t = b::itype_view();
        auto ae = b::aexp_view();
        auto dc = b::dcoeff_view();
        for (int s = 1; s <= b::jshell; ++s) {
            const auto si = static_cast<std::size_t>(s - 1);
            const int kt = rec.ktype[si];
            const int n = rec.kprim[si];
            const int first = rec.ksumtype[si];
            // The kind is recovered from the function count, which differs for each kind: 1, 3, 4,
            // 6, and F for what remains.
            const Shell_kind kind = kt == 1   ? Shell_kind::s
                                    : kt == 3 ? Shell_kind::p
                                    : kt == 4 ? Shell_kind::sp
                                    : kt == 6 ? Shell_kind::d
                                              : Shell_kind::f;
            const auto& lay = b::shell_layout(kind);
            for (int j = 0; j < kt; ++j) {
                const int fj = first + j;
                rec.basis_atom[static_cast<std::size_t>(fj - 1)] = rec.katom[si];
                b::ncontract[static_cast<std::size_t>(fj - 1)] = n;
                for (int m = 0; m < 3; ++m)
                    t(m + 1, fj) =
                        lay.powers[static_cast<std::size_t>(j)][static_cast<std::size_t>(m)];
                // These lists hold the coefficients as read, without the norms that Filler applied
                // to the record. In SP the first function uses the s list and the rest the p list.
                const std::vector<double>& list = kind == Shell_kind::s ? fill.gcs
                                                  : kind == Shell_kind::sp
                                                      ? (j == 0 ? fill.gcs : fill.gcp)
                                                  : kind == Shell_kind::p ? fill.gcp
                                                  : kind == Shell_kind::d ? fill.gcd
                                                                          : fill.gcf;
                for (int k = 1; k <= n; ++k) {
                    // kstart and k both count from 1, hence the 2: kstart 4 and k 1 give index 3.
                    const auto q = static_cast<std::size_t>(rec.kstart[si] + k - 2);
                    ae(k, fj) = fill.aex[q];
                    dc(k, fj) = list[q];
                }
            }
        }

        // Per-atom function ranges; atoms without shells keep 0.
        for (auto* v :
             {&rec.first_basis, &rec.last_basis, &rec.first_shell_basis, &rec.last_shell_basis})
            std::fill(v->begin(), v->end(), 0);
        for (int s = 1; s <= b::jshell; ++s) {
            const auto si = static_cast<std::size_t>(s - 1);
            const auto a = static_cast<std::size_t>(rec.katom[si] - 1);
            // Shells were appended in atom order, so the first shell met for an atom sets its
            // start and each later one moves its end. 0 means not set yet, as function numbers
            // begin at 1.
            if (rec.first_basis[a] == 0)
                rec.first_basis[a] = rec.ksumtype[si];
            rec.last_basis[a] = rec.ksumtype[si] + rec.ktype[si] - 1;
        }
    } else {
        int lmax = 0;
        // Uses the qfinal values this process holds; the smaller bound keeps the loop inside that
        // array.
        for (int s = 1; s <= std::min<int>(b::jshell, static_cast<int>(rec.qfinal.size())); ++s)
            lmax = std::max(lmax, rec.qfinal[static_cast<std::size_t>(s - 1)]);
        b::allocate_integral_work(lmax);
        ensure_size(b::aexp, {b::maxcontract, b::nbasis});
        ensure_size(b::dcoeff, {b::maxcontract, b::nbasis});
    }
}

} // namespace zarku
