/*
 * Reads effective core potentials into per-atom tables and adds their packed matrix to the
 * operator. readecp lets parse split the file into element entries, then copies the terms for each
 * atom into nlp, zlp and clp and notes the block ranges in kfirst and klast. allocate_ecp_tables
 * has to run before store_basis_to_ecp, kp2 and ecpoperator, which work on eta, kvett and ecp_int.
 * The tables are namespace variables shared by these routines; functions, atoms and blocks are
 * numbered from 1 and shifted by one where the vectors are indexed.
 */
#include "zarku/src/modules/ecp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "lib/units.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_text.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch_sizes.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"

namespace zarku::zarku_ecp_module {

std::vector<int> nelecp;
std::vector<int> lmaxecp;
int necprim = 0;
// nlp, zlp and clp run in parallel, one element per term and necprim in all. The terms of an
// element are stored again for each atom of that element.
std::vector<int> nlp;
std::vector<double> zlp;
std::vector<double> clp;
// max_blocks x natom each, holding 1-based positions in the term arrays with both ends included.
std::vector<int> kfirst;
std::vector<int> klast;
int nbf12 = 0;
std::vector<int> kvett;
std::vector<double> ecp_int;
std::vector<int> kmin, kmax, ktypecp;
std::vector<double> eta;
std::vector<double> gout, zlm, flmtx, dfac, dfaci, factorial, fprod;
std::vector<int> lf, lmf, lml, lmx, lmy, lmz, mc, mr;
int itolecp = 0;
double tolecp = 0.0;
double thrshecp = 0.0;

// The column count follows from the vector's length, natom after readecp. Assigning to the vector
// can move its storage, so a view has to be taken afterwards.
kestro::View2<int> kfirst_view() {
    return {kfirst.data(), max_blocks, static_cast<std::int64_t>(kfirst.size() / max_blocks)};
}
kestro::View2<int> klast_view() {
    return {klast.data(), max_blocks, static_cast<std::int64_t>(klast.size() / max_blocks)};
}

namespace {

// One more than the highest atomic number, so that z itself can serve as index.
constexpr int nz = zarku_constants_module::max_atomic_number + 1;

// A block records only where its terms stand; readecp converts their text later, for each atom
// that uses them.
struct Block {
    int n = 0;
    std::size_t first_term = 0; // index of its first term line
};
// sized stays false when the size line is absent or unreadable. Such an entry still counts as
// present but brings no blocks, terms or core electrons.
struct Entry {
    int z = 0;
    bool sized = false;
    int lmax = 0, ncore = 0;
    std::vector<Block> blocks;
};

[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error(text);
}

// Element of a header line as written (no change of case), or 0.
int header_element(std::string_view line) {
    const auto it = basis_text::items(line);
    int zero = 1;
    if (it.size() < 2 || !basis_text::to_int(it[1], zero) || zero != 0)
        return 0;
    // Symbols are compared at two characters, so "C" is padded and cannot match "Cl". Since z
    // starts at 1, 0 is free to mean that the line is no header.
    const std::string sym = basis_text::fixed(it[0], 2);
    for (int z = 1; z < nz; ++z)
        if (zarku_constants_module::symbol[static_cast<std::size_t>(z)] == sym)
            return z;
    return 0;
}

std::vector<Entry> parse(const std::vector<std::string>& lines, const std::string& file) {
    std::vector<Entry> entries;
    std::size_t i = 0;
    while (i < lines.size()) {
        // Lines that are not element headers are passed over, so other text may stand between
        // entries.
        const int z = header_element(lines[i++]);
        if (z == 0)
            continue;
        Entry e;
        e.z = z;
        if (i < lines.size()) {
            const auto size = basis_text::items(lines[i++]);
            e.sized = size.size() >= 2 && basis_text::to_int(size[0], e.lmax) &&
                      basis_text::to_int(size[1], e.ncore);
        }
        while (e.sized && i < lines.size()) {
            const auto it = basis_text::items(lines[i]);
            Block b;
            // i moves on before the test, so the line that ends the blocks is consumed and not
            // tried as a header; a separator line has to stand between two entries.
            ++i;
            if (it.size() < 2 || !basis_text::to_int(it[0], b.n))
                break;
            const std::string where =
                " of element " + zarku_constants_module::symbol[z].str() + " in ECP file " + file;
            // i is already past the count line here. This check lets readecp index the term lines
            // directly: a count of 5 with 3 lines left is refused.
            if (b.n < 0 || static_cast<std::size_t>(b.n) > lines.size() - i)
                refuse("ECP block " + std::to_string(e.blocks.size() + 1) + where + " has " +
                       std::to_string(b.n) + " terms, but " + std::to_string(lines.size() - i) +
                       " lines follow");
            // The size is the number of blocks already stored, so max_blocks of them are accepted
            // and the next is refused; the rows of kfirst and klast rely on this.
            if (static_cast<int>(e.blocks.size()) == max_blocks)
                refuse("More than " + std::to_string(max_blocks) + " ECP blocks" + where);
            b.first_term = i;
            i += static_cast<std::size_t>(b.n);
            e.blocks.push_back(b);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace

void readecp() {
    namespace files = zarku_files_module;
    auto& mol = zarku_molspec_module::zarku_molspec;
    const std::string file = files::ecpfilename.str();
    std::string why;
    if (!kestro::units::open(files::iecpfile, file, kestro::units::Status::old_file,
                             kestro::units::Form::formatted, kestro::units::Position::rewind, &why))
        refuse("Failed to open ECP file " + file + ": " + why);
    const std::vector<std::string> lines = basis_text::read_all_lines(files::iecpfile);
    const std::vector<Entry> entries = parse(lines, file);

    const int natom = mol.atoms();
    if (natom < 0 || mol.atomicno.size() < static_cast<std::size_t>(natom) ||
        mol.nuccharge.size() < static_cast<std::size_t>(natom))
        refuse("ECP reader: the molecule record holds no elements for its " +
               std::to_string(natom) + " atoms");

    std::array<int, nz> lmax{}, ncore{};
    std::array<std::int64_t, nz> terms{};
    std::array<bool, nz> missing;
    missing.fill(true);
    for (const Entry& e : entries) {
        // Set for an entry without sizes too, so the warning below is kept for elements with no
        // header at all.
        missing[static_cast<std::size_t>(e.z)] = false;
        if (!e.sized)
            continue;
        lmax[static_cast<std::size_t>(e.z)] = e.lmax;
        ncore[static_cast<std::size_t>(e.z)] = e.ncore;
        // The sum covers repeated entries of an element because the fill loop stores the terms of
        // each; otherwise k would run past the term arrays. lmax and ncore keep the values of the
        // last sized entry.
        for (const Block& b : e.blocks)
            terms[static_cast<std::size_t>(e.z)] += b.n;
    }

    // A second read (the atomic-density guess reads first) starts the tables anew.
    nelecp.assign(static_cast<std::size_t>(natom), 0);
    lmaxecp.assign(static_cast<std::size_t>(natom), 0);
    // Summed in 64 bits so that a total beyond int is noticed below instead of wrapping.
    std::int64_t total = 0;
    for (int i = 1; i <= natom; ++i) {
        const int z = mol.atomicno[static_cast<std::size_t>(i - 1)];
        if (z < 0 || z >= nz)
            refuse("ECP reader: atom " + std::to_string(i) + " has atomic number " +
                   std::to_string(z));
        lmaxecp[static_cast<std::size_t>(i - 1)] = lmax[static_cast<std::size_t>(z)];
        nelecp[static_cast<std::size_t>(i - 1)] = ncore[static_cast<std::size_t>(z)];
        // A charge of 29 with 10 core electrons becomes 19. The subtraction is done in place, so
        // nuccharge has to hold the full charge when a read starts.
        mol.nuccharge[static_cast<std::size_t>(i - 1)] -= ncore[static_cast<std::size_t>(z)];
        total += terms[static_cast<std::size_t>(z)];
    }
    if (total > std::numeric_limits<int>::max())
        refuse("ECP reader: too many ECP terms (" + std::to_string(total) + ")");
    necprim = static_cast<int>(total);
    nlp.assign(array_count({necprim}, sizeof(int)), 0);
    zlp.assign(array_count({necprim}, sizeof(double)), 0.0);
    clp.assign(array_count({necprim}, sizeof(double)), 0.0);
    kfirst.assign(array_count({max_blocks, natom}, sizeof(int)), 0);
    klast.assign(array_count({max_blocks, natom}, sizeof(int)), 0);
    const auto first = kfirst_view();
    const auto last = klast_view();

    int k = 0;
    for (int i = 1; i <= natom; ++i) {
        const int z = mol.atomicno[static_cast<std::size_t>(i - 1)];
        for (const Entry& e : entries) {
            if (e.z != z || !e.sized)
                continue;
            for (std::size_t j = 1; j <= e.blocks.size(); ++j) {
                const Block& b = e.blocks[j - 1];
                // k counts the terms stored so far. After 4 terms, a block of 3 gets first 5 and
                // last 7, and an empty block 5 and 4, a range with nothing in it. Rows of blocks
                // the element lacks stay 0.
                first(static_cast<int>(j), i) = k + 1;
                for (int t = 0; t < b.n; ++t) {
                    const std::size_t line = b.first_term + static_cast<std::size_t>(t);
                    const auto it = basis_text::items(lines[line]);
                    // The numbers are converted straight into the tables; line counts from 0,
                    // hence the + 1 in the message.
                    if (it.size() < 3 || !basis_text::to_int(it[0], nlp[k]) ||
                        !basis_text::to_real(it[1], zlp[k]) || !basis_text::to_real(it[2], clp[k]))
                        refuse("Unreadable ECP term on line " + std::to_string(line + 1) + " of " +
                               file + ": " + lines[line]);
                    ++k;
                }
                last(static_cast<int>(j), i) = k;
            }
        }
        // This only warns: lmaxecp and nelecp are 0 for such an atom and its charge is unchanged.
        if (missing[static_cast<std::size_t>(z)]) {
            kestro::units::write_line(files::ioutfile, "  ");
            kestro::units::write(
                files::ioutfile, "(a,a2,i4)",
                {"WARNING: NO ECP FOR ATOM ",
                 zarku_constants_module::symbol[static_cast<std::size_t>(z)].view(), i});
        }
    }
}

void allocate_ecp_tables(int nbasis, int nshell, int nprim) {
    const std::int64_t nb = std::max(nbasis, 0);
    const std::int64_t n12 = nb * (nb + 1) / 2;
    // The pairs with i >= j are counted in 64 bits. 65535 functions give 2147450880, which fits an
    // int; 65536 give 2147516416 and are refused.
    if (n12 > std::numeric_limits<int>::max())
        refuse("Integer overflow when calculating the amount of memory to allocate");
    nbf12 = static_cast<int>(n12);
    ensure_size(kmin, {nshell});
    ensure_size(kmax, {nshell});
    ensure_size(eta, {nprim});
    ensure_size(ecp_int, {nbf12});
    ensure_size(kvett, {nbf12});
    ensure_size(gout, {625});
    ensure_size(ktypecp, {nshell});
    ensure_size(zlm, {295});
    ensure_size(flmtx, {25, 3});
    ensure_size(lf, {9});
    ensure_size(lmf, {81});
    ensure_size(lml, {81});
    ensure_size(lmx, {295});
    ensure_size(lmy, {295});
    ensure_size(lmz, {295});
    ensure_size(mc, {9, 3});
    ensure_size(mr, {9, 3});
    ensure_size(dfac, {27});
    ensure_size(dfaci, {27});
    ensure_size(factorial, {25});
    ensure_size(fprod, {9, 9});
    // Both fills cover the whole vectors on every call, so no values of an earlier basis remain.
    for (auto* v : {&eta, &ecp_int, &gout, &zlm, &flmtx, &dfac, &dfaci, &factorial, &fprod})
        std::fill(v->begin(), v->end(), 0.0);
    for (auto* v : {&kmin, &kmax, &ktypecp, &lf, &lmf, &lml, &lmx, &lmy, &lmz, &mc, &mr})
        std::fill(v->begin(), v->end(), 0);
    // i (i - 1) / 2 is the number of packed elements before row i: 0, 1, 3, 6 for the first four
    // rows.
    for (int i = 1; i <= nbf12; ++i)
        kvett[static_cast<std::size_t>(i - 1)] = static_cast<int>(std::int64_t{i} * (i - 1) / 2);
}

void store_basis_to_ecp() {
    namespace b = zarku_basis_module;
    const auto d = b::dcoeff_view();
    std::size_t next = 0;
    // f is the first function of shell s, whose coefficients are taken for the whole shell. With
    // kprim 3, 1 and ktype 1, 3, eta receives d(1..3, 1) and then d(1, 2), while f runs 1, 2, 5.
    int f = 1;
    for (int s = 1; s <= b::nshell; ++s) {
        const int n = b::zarku_basis.kprim[static_cast<std::size_t>(s - 1)];
        // The bound on next stops the copy at the end of eta, so nothing is written while eta is
        // still empty.
        for (int j = 1; j <= n && next < eta.size(); ++j)
            eta[next++] = d(j, f);
        f += b::zarku_basis.ktype[static_cast<std::size_t>(s - 1)];
    }
}

// Gives the 1-based place of a pair in the packed lower triangle, the same for both orders: kp2(2,
// 3) = kp2(3, 2) = 2 + 3 = 5. i and j start at 1.
int kp2(int i, int j) {
    return std::min(i, j) + kvett[static_cast<std::size_t>(std::max(i, j) - 1)];
}

void ecpint() {
    zarku_exception_module::stop_with_error(
        "ECP integrals are not available; run the job without ECP=.");
}

void ecpoperator(kestro::View2<double> o) {
    const int n = zarku_basis_module::nbasis;
    // Each packed off-diagonal value goes to both (i, j) and (j, i). The values are added to what
    // o holds, so a second call on the same matrix would count them twice.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            o(i, j) += ecp_int[static_cast<std::size_t>(kp2(i, j) - 1)];
}

} // namespace zarku::zarku_ecp_module
