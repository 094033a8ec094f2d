/*
 * Loads the training entries from a database file and later thins them by their energy
 * differences. scan_db reads the file twice, first to count entries and then to store energies and
 * weights and to turn each snapshot's coordinates into 2 n_dh features. The arrays of a Training
 * run in parallel, with one index per entry, and dof holds a block of features for that index.
 * Between the two steps the caller has to fill deltaene, from which DB_clean_highEneSnaps takes
 * its quartiles. Cleaning shifts the surviving entries forward in place, so entry indices from
 * before it no longer apply.
 */
#include "tovk/database.h"

#include "tovk/kernel.h"
#include "tovk/stop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovk {
namespace {

constexpr std::size_t max_snapshot_name = 1023;
constexpr std::size_t max_label = 11;

// A whole token as a number.
bool parse_number(const std::string& tok, double& v) {
    // Succeeds only if strtod consumes the whole token, so "1.5" passes while "1.5x" and an empty
    // token fail. "nan" and "inf" also pass, which is why the callers test for finite values
    // afterwards.
    const char* s = tok.c_str();
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return end != s && *end == '\0';
}

struct Db_line {
    std::string name;
    double num[4] = {0, 0, 0, 0};
    int fields = 0; // the name plus the leading numbers
};

// Stops at the first token that is not a number. A line "a.xyz -1.5 -1.2 1 # note" therefore has 4
// fields, and one with a further number after the weight has 5. An element of num that was not
// counted in fields must not be used, as a failed parse may have written to it.
Db_line split_db_line(const std::string& line) {
    std::istringstream in(line);
    Db_line d;
    if (!(in >> d.name))
        return d;
    d.fields = 1;
    std::string tok;
    while (d.fields < 5 && in >> tok && parse_number(tok, d.num[d.fields - 1]))
        ++d.fields;
    return d;
}

// Both passes of scan_db use this same test, so the count from the first matches the entries
// stored in the second.
bool is_entry(const std::string& line, const Db_line& d) {
    return line.find("xyz") != std::string::npos && d.fields >= 4;
}

// Snapshot coordinates, atom after atom, up to its count or the first short line.
std::vector<double> read_snapshot(const std::string& name) {
    std::ifstream in(name);
    if (!in) {
        std::fprintf(stderr, "Couldn't open TOVK reference file!\n");
        std::fprintf(stderr, "input path was: _ %s _\n", name.c_str());
        stop(1);
    }
    std::string line;
    // Stays negative when the first line is missing or does not start with an integer, which ends
    // the run below. A count of 0 is accepted and gives an empty result.
    long long count = -1;
    if (std::getline(in, line)) {
        std::istringstream first(line);
        if (!(first >> count))
            count = -1;
    }
    if (count < 0) {
        std::fprintf(stderr, "couldn't read snap %s\n", name.c_str());
        stop(1);
    }
    std::getline(in, line); // comment
    std::vector<double> crd;
    for (long long j = 0; j < count && std::getline(in, line); ++j) {
        const int number = static_cast<int>(j + 2);
        std::istringstream atom(line);
        std::string label, tok[3];
        double x[3];
        bool ok = static_cast<bool>(atom >> label >> tok[0] >> tok[1] >> tok[2]);
        for (int k = 0; ok && k < 3; ++k)
            ok = parse_number(tok[k], x[k]);
        // A malformed atom line ends the reading but not the run. The shorter result is acceptable
        // as long as it covers the atoms the dihedrals use, which scan_db checks.
        if (!ok) {
            std::fprintf(stderr, "stopping read at line: %i : %s\n", number, line.c_str());
            break;
        }
        if (label.size() > max_label) {
            std::fprintf(stderr,
                         "snapshot %s line %i: atom label _%s_ is longer than %zu "
                         "characters\n",
                         name.c_str(), number, label.c_str(), max_label);
            stop(8);
        }
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(x[k])) {
                std::fprintf(stderr, "snapshot %s line %i: coordinate %s is not a finite number\n",
                             name.c_str(), number, tok[k].c_str());
                stop(1);
            }
        crd.insert(crd.end(), x, x + 3);
    }
    return crd;
}

void print_first_three(const char* label, const std::vector<double>& v, const char* const fmt[3]) {
    std::string line = label;
    char buf[64];
    for (std::size_t i = 0; i < 3 && i < v.size(); ++i) {
        std::snprintf(buf, sizeof buf, fmt[i], v[i]);
        line += buf;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace

int scan_db(const std::string& path, Training& out, const std::vector<int>& dh, int n_dh,
            bool keep_names) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "Couldn't open TOVK database of reference structures, qenes, "
                             "classenes, weights\n");
        std::fprintf(stderr, "input path was: _ %s _\n", path.c_str());
        stop(1);
    }
    std::string line;
    int count = 0;
    // Only counts, so that the arrays can be reserved and the gradient array can get its full
    // length at once.
    while (std::getline(in, line))
        count += is_entry(line, split_db_line(line));

    out = Training{};
    out.qene.reserve(count);
    out.ffene.reserve(count);
    out.weights.reserve(count);
    out.dof.reserve(2 * static_cast<std::size_t>(n_dh) * count);
    // The entries of dh are zero-based atom indices, so the highest one plus 1 is the number of
    // atoms a snapshot must supply. With a highest index of 14, 15 atoms or 45 coordinates are
    // needed, and a snapshot of 14 atoms is refused.
    const int needed = dh.empty() ? 0 : *std::max_element(dh.begin(), dh.end()) + 1;
    std::vector<bool> has_grad;
    // The first pass ended with the stream in a failed state, and seekg does nothing until that is
    // cleared.
    in.clear();
    in.seekg(0);
    int number = 0;
    for (; std::getline(in, line); ++number) {
        const Db_line d = split_db_line(line);
        if (!is_entry(line, d))
            continue;
        if (d.name.size() > max_snapshot_name) {
            std::fprintf(stderr,
                         "TOVK database %s line %i: snapshot name longer than %zu "
                         "characters\n",
                         path.c_str(), number, max_snapshot_name);
            stop(8);
        }
        for (int k = 0; k + 1 < d.fields; ++k)
            if (!std::isfinite(d.num[k])) {
                // Field numbers in the message start at 1 with the snapshot name, so num[0] is
                // field 2.
                std::fprintf(stderr, "TOVK database %s line %i: field %i is not a finite number\n",
                             path.c_str(), number, k + 2);
                stop(1);
            }
        out.qene.push_back(d.num[0]);
        out.ffene.push_back(d.num[1]);
        out.weights.push_back(d.num[2]);
        has_grad.push_back(d.fields == 5);
        if (d.fields == 5) {
            // Created at the first entry with a gradient, at full length and filled with zeros.
            // Earlier entries then hold a 0 that was never read, and has_grad lets the check after
            // the loop reject such a mix.
            if (!out.wgrads)
                out.wgrads.emplace(count, 0.0);
            (*out.wgrads)[out.weights.size() - 1] = d.num[3];
        }
        if (keep_names)
            out.names.push_back(d.name);

        const std::vector<double> crd = read_snapshot(d.name);
        if (static_cast<long long>(crd.size()) < 3LL * needed) {
            std::fprintf(stderr,
                         "snapshot %s ends after %zu atoms, before atom %i that a "
                         "dihedral uses\n",
                         d.name.c_str(), crd.size() / 3, needed - 1);
            stop(1);
        }
        const std::size_t at = out.dof.size();
        // The resize comes before the pointer into dof is taken, because growing the vector could
        // move its storage.
        out.dof.resize(at + 2 * static_cast<std::size_t>(n_dh));
        measure_dof_host(out.dof.data() + at, dh.data(), crd.data(), n_dh);
    }
    const int n = out.size();
    if (n == 0) {
        std::fprintf(stderr, "ERROR could not parse DB file %s\n", path.c_str());
        std::fprintf(stderr, "line format should be:\n");
        std::fprintf(stderr, "filename.xyz  Reference_Ene_kcal/mol  FF_Ene_kcal/mol weight "
                             "<optional: weight gradient>\n");
        std::fprintf(stderr, "weight is typically equal to 1 unless doing TI or unless optimised "
                             "as a training parameter.\n");
        std::fprintf(stderr, "weight gradient need not be specified, unless doing TI, in which "
                             "case -1 or 1.\n");
        stop(1);
    }
    // Gradients are all or nothing: a single entry without one ends the run if another has it.
    if (out.wgrads)
        for (int i = 0; i < n; ++i)
            if (!has_grad[i]) {
                std::fprintf(stderr,
                             "TOVK database %s: entry %i has no weight gradient while "
                             "others have one\n",
                             path.c_str(), i);
                stop(1);
            }
    static const char* const fmt[3] = {" %.6e", " %.6e", " %.6f"};
    print_first_three("first three quantum enes, assumed in kcal/mol:", out.qene, fmt);
    if (n >= 11) {
        if (out.wgrads)
            std::fprintf(stderr,
                         "example line data 10: xx_fname qene:%e classEne:%e weight:%f sign:%f \n",
                         out.qene[10], out.ffene[10], out.weights[10], (*out.wgrads)[10]);
        else
            std::fprintf(stderr, "example line data 10: xx_fname qene:%e classEne:%e weight:%f \n",
                         out.qene[10], out.ffene[10], out.weights[10]);
    }
    return n;
}

// Compares instead of returning the difference, which as an int would turn 0.3 into 0 and make
// unequal energies look equal.
int cmpfunc_qsrtTOVKEneTrn(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Needs deltaene to be as long as weights, since size() counts the weights while the quartiles
// index the sorted differences. An empty set returns before the check file is written.
int DB_clean_highEneSnaps(Training& t, int n_dh) {
    const int n = t.size();
    if (n == 0)
        return 0;
    std::vector<double> sorted(t.deltaene);
    std::qsort(sorted.data(), sorted.size(), sizeof(double), cmpfunc_qsrtTOVKEneTrn);
    // Quartiles are picked by index, without interpolation. For the differences 0, 1, 2, 3, 4, 5,
    // 6, 50 they are 2, 4 and 6, so sigma is about 3, the band runs from about -2 to 10, and 50 is
    // dropped.
    const double q1 = sorted[n / 4], q2 = sorted[n / 2], q3 = sorted[3 * n / 4];
    // The interquartile range of a normal distribution is about 1.35 standard deviations, so this
    // estimates the deviation without letting a few extreme values widen it. If q1 equals q3,
    // sigma is 0 and numbers that differ from the median are dropped.
    const double sigma = (q3 - q1) / 1.333333;
    std::printf("estimated mean, stddev of delta_e (via interquartile range): %e %e\n", q2, sigma);
    std::printf("Q0,Q1,Q2,Q3: %e  %e  %e  %e\n", sorted[0], q1, q2, q3);
    std::string first = "first three enes, unsorted:";
    for (int i = 0; i < 3 && i < n; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.12e", t.deltaene[i]);
        first += buf;
    }
    std::printf("%s\n", first.c_str());

    const std::size_t m = 2 * static_cast<std::size_t>(n_dh);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const double d = t.deltaene[i] - q2;
        if (d < -2 * sigma || d > 2 * sigma)
            continue; // a NaN difference stays
        // kept never exceeds i, so the feature block goes to a place whose old content is no
        // longer needed. With n_dh 3 a block has 6 values, and entry 4 starts at 24.
        std::copy_n(t.dof.begin() + i * m, m, t.dof.begin() + kept * m);
        t.weights[kept] = t.weights[i];
        if (t.wgrads)
            (*t.wgrads)[kept] = (*t.wgrads)[i];
        t.deltaene[kept] = t.deltaene[i];
        if (!t.names.empty())
            t.names[kept] = std::move(t.names[i]);
        // qene alone decides for both energy arrays, so ffene must be filled whenever qene is.
        if (!t.qene.empty()) {
            t.qene[kept] = t.qene[i];
            t.ffene[kept] = t.ffene[i];
        }
        ++kept;
    }
    std::printf("discarding outliers, to %i points from %i\n", kept, n);
    t.dof.resize(kept * m);
    t.weights.resize(kept);
    if (t.wgrads)
        t.wgrads->resize(kept);
    t.deltaene.resize(kept);
    if (!t.names.empty())
        t.names.resize(kept);
    if (!t.qene.empty()) {
        t.qene.resize(kept);
        t.ffene.resize(kept);
    }

    // Mode "w" replaces the file of an earlier call, and the relative name puts it in the working
    // directory.
    std::FILE* f = std::fopen("tidied_DB_check.txt", "w");
    if (!f) {
        std::fprintf(stderr, "couldn't create output file %s\n", "tidied_DB_check.txt");
        stop(1);
    }
    for (int i = 0; i < kept; ++i) {
        if (t.wgrads)
            std::fprintf(f, "%e    %f %f\n", t.deltaene[i], t.weights[i], (*t.wgrads)[i]);
        else
            std::fprintf(f, "%e    %f\n", t.deltaene[i], t.weights[i]);
    }
    std::fclose(f);
    return kept;
}

} // namespace tovk
