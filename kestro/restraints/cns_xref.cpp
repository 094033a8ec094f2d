/*
 * Couples the system to an external refinement run by cns_solve: current coordinates are written
 * into a PDB template, the program is started, and the energies and gradients it leaves in files
 * are read back into the energy record and the forces. The state shared by these steps is xref,
 * whose medcns gives for the k-th atom record of the template the system atom number, or 0 for
 * none, with natcns entries in use. Both the coordinate writer and the gradient reader index
 * through that table, so the mapping has to be built before either runs.
 */
#include "kestro/restraints/cns_xref.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "kestro/core/input_checks.h"
#include "lib/ffmt_read.h"
#include "lib/process_runner.h"
#include "lib/units.h"

namespace kestro::cns_xref {

namespace {

constexpr int out = 6;

// The error_code overload turns a failed lookup into false instead of an exception; a directory
// counts as missing too.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A file that cannot be opened gives an empty list, just like an empty file, so callers test
// exists first when the difference matters.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        // Files with CRLF line ends would otherwise carry a stray character into the column fields
        // and names.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Columns from..to (from 1) of a line, blank-extended.
std::string columns(const std::string& line, std::size_t from, std::size_t to) {
    // substr throws when it starts beyond the end, hence the test for short lines. With from = 55
    // and to = 80, a line of 60 characters yields 6 characters, which the resize pads to 26.
    // Columns count from 1; from = 0 would wrap.
    std::string s = from <= line.size() ? line.substr(from - 1, to - from + 1) : std::string();
    s.resize(to - from + 1, ' ');
    return s;
}

bool atom_record(const std::string& line) {
    return line.starts_with("ATOM") || line.starts_with("HETATM");
}

// A record of the conformation the system does not hold ("AC2" in columns 73-75).
bool other_conformation(const std::string& line) {
    return columns(line, 73, 74) == "AC" && columns(line, 75, 75) == "2";
}

// One line read under a format; a field that does not read stops naming the file and line.
void read_line(const char* routine, const std::string& file, const std::string& line, long number,
               std::string_view fmt, std::initializer_list<ffmt::Target> targets) {
    ffmt::Text_line_source src({line}, file);
    try {
        ffmt::read(fmt, src, targets);
    } catch (const ffmt::Read_error&) {
        kestro_bomb(routine, " line " + std::to_string(number) + " of " + file + " does not read",
                    " as " + std::string(fmt) + ".");
    }
}

// Works as read_line does for doubles, then rejects NaN and infinity, which would otherwise spread
// through coordinates, energies or forces without stopping the run.
void read_finite(const char* routine, const std::string& file, const std::string& line, long number,
                 std::string_view fmt, std::initializer_list<double*> values) {
    std::vector<ffmt::Target> t;
    for (double* v : values)
        t.emplace_back(v);
    ffmt::Text_line_source src({line}, file);
    try {
        ffmt::read(fmt, src, std::span<const ffmt::Target>(t));
    } catch (const ffmt::Read_error&) {
        kestro_bomb(routine, " line " + std::to_string(number) + " of " + file + " does not read",
                    " as " + std::string(fmt) + ".");
    }
    for (double* v : values)
        if (!std::isfinite(*v))
            kestro_bomb(routine,
                        " line " + std::to_string(number) + " of " + file +
                            " holds a value that "
                            "is not finite",
                        ".");
}

void count_entry(const char* what) {
    // Testing before the increment keeps natcns at or below max_mapping; callers write to
    // medcns[natcns - 1] straight afterwards and rely on this.
    if (xref.natcns >= max_mapping)
        kestro_bomb("rdxrefin<xref>",
                    " more than " + std::to_string(max_mapping) + " " + what + " in the mapping",
                    " split the structure or raise the mapping size.");
    ++xref.natcns;
}

// The explicit mapping: one atom number per line until END_MAPPING.
void explicit_mapping(const std::vector<std::string>& lines, std::size_t& i, std::int32_t natom) {
    xref.natcns = 0;
    // The first increment steps over the MAPPING tag itself. Running out of lines before
    // END_MAPPING is an error, so a truncated list is not accepted.
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.starts_with("END_MAPPING"))
            return;
        count_entry("mapping lines");
        int atom = 0;
        read_line("rdxrefin<xref>", "xref.in", l, static_cast<long>(i + 1), "(I5)", {&atom});
        // Zero is a legal entry: it marks a template record without a system atom, which keeps its
        // template coordinates and whose gradient is dropped.
        if (atom < 0 || atom > natom)
            kestro_bomb("rdxrefin<xref>",
                        " mapping entry " + std::to_string(xref.natcns) +
                            " of xref.in names atom " + std::to_string(atom) + ", outside 0 ... " +
                            std::to_string(natom),
                        " check file xref.in.");
        xref.medcns[static_cast<std::size_t>(xref.natcns - 1)] = atom;
    }
    kestro_bomb("rdxrefin<xref>", " file xref.in incomplete",
                " make sure xref.in contains MAPPING and END_MAPPING tags.");
}

// Each template atom record to the first system atom within 0.0011 A per component.
void matched_mapping(std::int32_t natom, const double* x) {
    const std::string& file = xref.fcnsgen;
    if (!exists(file))
        kestro_bomb("rdxrefin<xref>", " file cnsgen does not exist", " check file xref.in.");
    const std::vector<std::string> lines = lines_of(file);
    xref.natcns = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        if (!atom_record(l))
            continue;
        // Counted before the conformation test, so that skipped records still take a slot.
        // wrtpdbcns counts atom records the same way, and the two must stay in step.
        count_entry("template atom records");
        double p[3] = {0, 0, 0}, occ = 0, b = 0;
        // The last two fields are read only as a check on the record; the matching uses the three
        // coordinates alone.
        read_finite("rdxrefin<xref>", file, columns(l, 1, 80), static_cast<long>(n + 1),
                    "(30X,f8.3,f8.3,f8.3,f6.2,f6.2)", {&p[0], &p[1], &p[2], &occ, &b});
        std::int32_t& entry = xref.medcns[static_cast<std::size_t>(xref.natcns - 1)];
        // Cleared first, because the early continue and a failed search both leave the entry as it
        // stands here.
        entry = 0;
        if (other_conformation(l))
            continue;
        // The lowest-numbered atom within tolerance wins. A template value of 1.234 accepts a
        // system value of 1.2350 but not 1.2352, and all three components must agree.
        for (std::int32_t i = 1; i <= natom; ++i) {
            const double* r = x + 3 * (i - 1);
            if (std::abs(r[0] - p[0]) <= 0.0011 && std::abs(r[1] - p[1]) <= 0.0011 &&
                std::abs(r[2] - p[2]) <= 0.0011) {
                entry = i;
                break;
            }
        }
        // An unmatched record is reported but does not stop the run; its entry stays 0.
        if (entry == 0)
            units::write_line(out, "WARNING: NO MATCH FOUND FOR - " + columns(l, 1, 13));
    }
}

} // namespace

// Each line ahead of a MAPPING tag names a template file, and the last one read is kept; with no
// such line the default name stands. A MAPPING block ends the reading and replaces the search by
// position, while the template name stays in use for wrtpdbcns.
void rdxrefin(std::int32_t natom, const double* x) {
    xref.fcnsgen = "generate_easy.pdb";
    if (!exists("xref.in"))
        kestro_bomb("rdxrefin<xref>", " file xref.in does not exist",
                    " construct an xref.in file.");
    const std::vector<std::string> lines = lines_of("xref.in");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.starts_with("MAPPING")) {
            explicit_mapping(lines, i, natom);
            vxflsh(out);
            return;
        }
        // Only the first 20 columns count, so a longer name is cut before the file is looked up.
        xref.fcnsgen = std::string(trim_right(columns(l, 1, 20)));
        if (!exists(xref.fcnsgen))
            kestro_bomb("rdxrefin<xref>", " file cnsgen does not exist", " check file xref.in.");
    }
    matched_mapping(natom, x);
    vxflsh(out);
}

void wrtpdbcns(const double* x) {
    const std::string& file = xref.fcnsgen;
    if (!exists(file))
        kestro_bomb("wrtpdbcns<xref>", " file cnsgen does not exist", " check file xref.in.");
    const std::vector<std::string> lines = lines_of(file);
    std::ofstream pdb("cnsin.pdb", std::ios::trunc);
    std::size_t k = 0;
    for (const std::string& raw : lines) {
        const std::string l = columns(raw, 1, 80);
        if (!atom_record(raw)) {
            pdb << l << '\n';
            continue;
        }
        // Numbers the atom records from 1 to index the mapping. With entries 3, 0, 7 the first
        // record takes the coordinates of atom 3, the second keeps its own, and the third takes
        // those of atom 7.
        ++k;
        // Records of the other conformation, and records no system atom matched, keep the
        // template's own coordinates.
        const bool other = columns(raw, 73, 74) == "AC" && columns(raw, 75, 75) != "1";
        // An explicit mapping may be shorter than the template; records past its end are treated
        // as unmapped.
        const std::int32_t atom =
            k <= static_cast<std::size_t>(xref.natcns) ? xref.medcns[k - 1] : 0;
        if (other || atom == 0) {
            pdb << l << '\n';
            continue;
        }
        const double* r = x + 3 * (atom - 1);
        // Only columns 31-54 are replaced: 30 kept, three fields of 8, then 26 kept make up the 80
        // columns.
        pdb << ffmt::format("(A30,3(F8.3),A26)",
                            {columns(l, 1, 30), r[0], r[1], r[2], columns(l, 55, 80)})
            << '\n';
    }
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream state tested next.
    pdb.close();
    if (!pdb)
        kestro_bomb("wrtpdbcns<xref>", " cnsin.pdb could not be written", " check the disk.");
}

void rdxraycns(state::State_rec& ener, std::array<double, 4>& v, double* f) {
    if (!exists("mmen2.dat"))
        kestro_bomb("rdxraycns<xref>", " file mmen2.dat does not exist",
                    " check the refinement program's log, minimize.out.");
    const std::vector<std::string> e = lines_of("mmen2.dat");
    if (e.size() < 6)
        kestro_bomb("rdxraycns<xref>", " file mmen2.dat holds fewer than 6 lines",
                    " check the refinement program's log, minimize.out.");
    read_finite("rdxraycns<xref>", "mmen2.dat", e[1], 2, "(E20.14)", {&v[0]});
    read_finite("rdxraycns<xref>", "mmen2.dat", e[3], 4, "(E20.14)", {&v[1]});
    // The first number on this line goes to v[3] and the second to v[2].
    read_finite("rdxraycns<xref>", "mmen2.dat", e[5], 6, "(F8.6,1X,F8.6)", {&v[3], &v[2]});
    ener(1) += v[0];

    if (!exists("force2.dat"))
        kestro_bomb("rdxraycns<xref>", " file force2.dat does not exist",
                    " check the refinement program's log, minimize.out.");
    const std::vector<std::string> g = lines_of("force2.dat");
    // A file without a second line leaves -1, which cannot equal natcns, so it fails the count
    // test below.
    int n = -1;
    if (g.size() >= 2)
        read_line("rdxraycns<xref>", "force2.dat", g[1], 2, "(I6)", {&n});
    if (n != xref.natcns)
        kestro_bomb("rdxraycns<xref>", " number of atoms in forces2.dat incorrect", ".");
    // Two lines precede the gradients, the second holding the count: for n = 3 the gradients are
    // g[2] to g[4], so 5 lines are needed.
    if (g.size() < static_cast<std::size_t>(n) + 2)
        kestro_bomb("rdxraycns<xref>",
                    " file force2.dat ends before its " + std::to_string(n) + " gradient lines",
                    ".");
    for (std::int32_t k = 1; k <= n; ++k) {
        double d[3];
        read_finite("rdxraycns<xref>", "force2.dat", g[static_cast<std::size_t>(k) + 1], k + 2,
                    "(3(E20.14,1X))", {&d[0], &d[1], &d[2]});
        // The force is minus the gradient, hence the subtraction. Contributions add to what f
        // already holds, and records sharing an atom accumulate; atom 7 starts at f[18].
        const std::int32_t j = xref.medcns[static_cast<std::size_t>(k - 1)];
        if (j > 0)
            for (int c = 0; c < 3; ++c)
                f[3 * (j - 1) + c] -= d[c];
    }
}

void cns_xref_run(std::int32_t natom, const Word4*, const double* x, double* f,
                  state::State_rec& ener) {
    if (!is_xref_on)
        return;
    // Matching by position works only while x still agrees with the template, so the mapping is
    // made at a count of zero and kept while the atoms move.
    if (xref.itimes == 0)
        rdxrefin(natom, x);
    ++xref.itimes;
    wrtpdbcns(x);
    // Results of an earlier run must not pass for this one's.
    process_runner::remove_file("mmen2.dat");
    process_runner::remove_file("force2.dat");
    process_runner::Command cmd;
    cmd.argv = {"cns_solve"};
    cmd.stdin_path = "minimize.inp";
    cmd.stdout_path = "minimize.out";
    // Puts out buffered text before the child process starts, so earlier messages are not held
    // back behind its run.
    units::flush_all();
    const process_runner::Result r = process_runner::run(cmd);
    // The message separates three cases: the program never started, was ended by a signal, or
    // returned a failing exit status.
    if (!r.succeeded())
        kestro_bomb("cns_xref_run",
                    " cns_solve < minimize.inp > minimize.out failed: " +
                        (r.started
                             ? (r.signal != 0 ? "ended by signal " + std::to_string(r.signal)
                                              : "exit status " + std::to_string(r.exit_status))
                             : r.error),
                    " check minimize.inp and minimize.out.");
    std::array<double, 4> v{};
    rdxraycns(ener, v, f);
    process_runner::rename_file("minimize.pdb", "cnsout.pdb");
    process_runner::rename_file("mmen2.dat", "cnsout.ene");
    process_runner::rename_file("force2.dat", "cnsout.grd");
    kestro_bomb("cns_xref_run",
                "XREF calculations are currently disabled due to their incompatibility with the "
                "new state module structure.",
                "Code updates and test cases are required to for this to work.");
}

void write_cns_xref_min_energies(const state::State_rec& ener) {
    if (!is_xref_on)
        return;
    units::write(out, "(1x,'EXRAY   = ',f13.4,2x,'R       = ',f13.4,2x, 'RFREE      = ',f13.4)",
                 {ener(55), ener(56), ener(57)});
    units::write(out, "(1x,'EVELMO  = ',f13.4)", {ener.pot.tot});
}

// Prints the same three energy entries as the minimisation report, in fields one column wider and
// without the total.
void write_cns_xref_md_energies(const state::State_rec& ener) {
    if (!is_xref_on)
        return;
    units::write(out, "(1x,'EXRAY = ', f14.4,2x, 'R     = ',f14.4,2x, 'RFREE     = ',f14.4)",
                 {ener(55), ener(56), ener(57)});
}

void dssp() {}

} // namespace kestro::cns_xref
