/*
 * Prepares the parameter tables and starting state that a DFTB run needs, kept in the shared
 * records of qm2_dftb_module. qm2_dftb_load_params derives atom types from the QM elements, sizes
 * the records, resolves the parameter directory and checks that each pair file exists. gettab then
 * has a Slko_reader parse one file per ordered pair of types. Only afterwards can atomic charges,
 * the electron count and the orbital offsets be derived, as they depend on the on-site data and
 * type numbers. Errors end in a message that names the file or value concerned.
 */
#include "xjq/qm2_dftb_load_params.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "kestro/core/input_checks.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/process_env.h"
#include "lib/units.h"
#include "xjq/element_orbital_index.h"
#include "xjq/qm2_dftb_3rd_order.h"
#include "xjq/qm2_dftb_cm3.h"
#include "xjq/qm2_dftb_dispersion.h"

namespace kestro::qm2_dftb_load {

namespace {

namespace m = qm2_dftb_module;

constexpr int out = 6;
constexpr char parameter_site[] = "https://kestro.example/dftb-parameters";

// Seventeen significant digits identify a double uniquely, so two values that differ in a message
// are also seen to differ.
std::string str(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Output needs both a zero quiet flag and a report switch other than 1.
bool printing(std::int32_t quiet) {
    return quiet == 0 && qmmm_module::qmmm_struct.qm_report_switch != 1;
}

void empty_line() {
    units::write_list(out, {});
}
void free_line(std::string_view text) {
    units::write_list(out, {text});
}

// One Slater-Koster file of the ordered pair (i, j) read into the tables.
class Slko_reader {
public:
    Slko_reader(ffmt::Line_source& src, std::string path, int i, int j)
        : src_(src), path_(std::move(path)), i_(i), j_(j) {}

    // The steps follow the layout of the file and cannot be reordered, because the source is read
    // forward only: grid line, on-site line for equal types only, table rows, then the spline part
    // after its marker.
    void read() {
        const std::int64_t nt = m::ntypes;
        // Column-major pair index with the first type running fastest. With three types, (2, 1)
        // gives 1 and (1, 2) gives 3.
        const std::int64_t pair = (i_ - 1) + nt * (j_ - 1);
        double dr = 0;
        int rows = 0;
        list({&dr, &rows});
        // The finite test is needed besides the sign test, since a NaN compares false with dr <=
        // 0.
        if (!std::isfinite(dr) || dr <= 0)
            refuse("Grid step " + str(dr) + " is not a positive number in the file:");
        // The upper bound protects the fixed slot of each pair, which has room for max_table_rows
        // rows. It is checked before anything is stored.
        if (rows < 3 || rows > m::max_table_rows)
            refuse("Table row count " + std::to_string(rows) + " outside 3.." +
                   std::to_string(m::max_table_rows) + " in the file:");
        m::sktab.skdr.data()[pair] = dr;
        m::sktab.skngrid.data()[pair] = rows;
        if (i_ == j_)
            read_atom();
        // Each pair owns a slot of full size whatever its row count, so the start depends on the
        // pair alone and row k begins 10 * k further on.
        double* h = m::sktab.skhtab.data() + 10 * m::max_table_rows * pair;
        double* s = m::sktab.skstab.data() + 10 * m::max_table_rows * pair;
        for (int k = 0; k < rows; ++k) {
            double v[20];
            reals(v, 20, "table row " + std::to_string(k + 1));
            // The first ten columns of a row are the Hamiltonian integrals and the last ten the
            // overlaps; they go to separate tables at the same index.
            std::copy_n(v, 10, h + 10 * k);
            std::copy_n(v + 10, 10, s + 10 * k);
        }
        find_marker();
        read_spline(pair);
    }

private:
    // The code after each call relies on kestro_bomb not returning, as the rejected value would
    // otherwise be used.
    void refuse(const std::string& what) { kestro_bomb("gettab", what, path_); }

    // Read errors are caught here so that the message can name the Slater-Koster file.
    void list(std::initializer_list<ffmt::Target> targets) {
        try {
            ffmt::read_list(src_, targets);
        } catch (const ffmt::Read_error& e) {
            kestro_bomb("gettab", "Error reading the Slater-Koster file " + path_, e.what());
        }
    }

    // Reads n numbers straight into v and then rejects NaN and infinity, which could otherwise
    // spread unnoticed into the energies. The message counts values from 1.
    void reals(double* v, int n, const std::string& what) {
        std::vector<ffmt::Target> t;
        t.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            t.emplace_back(v + k);
        try {
            ffmt::read_list(src_, std::span<const ffmt::Target>(t));
        } catch (const ffmt::Read_error& e) {
            kestro_bomb("gettab", "Error reading the Slater-Koster file " + path_, e.what());
        }
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(v[k]))
                refuse("Value " + std::to_string(k + 1) + " of " + what +
                       " is not a finite number in the file:");
    }

    // Keeps one Hubbard value per type, v[6], while v[4] and v[5] are read but not stored. The
    // on-site energies stay in the order d, p, s of the file.
    void read_atom() {
        double v[10];
        reals(v, 10, "the on-site line");
        const double ed = v[0], ep = v[1], es = v[2], spe = v[3], us = v[6];
        const double fd = v[7], fp = v[8], fs = v[9];
        double* self = m::sktab.skself.data() + 3 * (i_ - 1);
        self[0] = ed, self[1] = ep, self[2] = es;
        m::mcharge.uhub(i_) = us;
        // The neutral charge is the sum of the shell occupations; two s and two p electrons give
        // 4.
        m::mcharge.qzero(i_) = fs + fp + fd;
        // Energy of the free atom: occupations times on-site energies plus spe. With es = -0.5 and
        // ep = -0.2, two electrons in each and spe = 0, the result is -1.4.
        m::espin(i_) = spe + fd * ed + fp * ep + fs * es;
    }

    // Consumes lines up to and including the marker, so read_spline starts on the line after it.
    // Only the first 128 characters count, and text before the word on the line prevents a match.
    void find_marker() {
        while (const std::string* line = src_.next())
            if (trim_right(std::string_view(*line).substr(0, 128)) == "Spline")
                return;
        kestro_bomb("gettab", "Error reading the Slater-Koster file " + path_,
                    "no line reading Spline after the tables");
    }

    void read_spline(std::int64_t pair) {
        int count = 0;
        double cut = 0;
        list({&count, &cut});
        // The count is checked against the table size before it is used as a loop bound or stored.
        if (count > m::max_spline_intervals)
            kestro_bomb("gettab", "Too many intervalls!",
                        path_ + ": " + std::to_string(count) + " spline intervals, at most " +
                            std::to_string(m::max_spline_intervals));
        if (count < 1)
            kestro_bomb("gettab", "Error in Datafile",
                        path_ + ": spline interval count " + std::to_string(count));
        if (!std::isfinite(cut))
            refuse("The repulsive cut-off is not a finite number in the file:");
        m::spltab.nspl.data()[pair] = count;
        m::spltab.splcut.data()[pair] = cut;
        reals(m::spltab.splexp.data() + 3 * pair, 3, "the spline head");
        double* range = m::spltab.splint.data() + 2 * m::max_spline_intervals * pair;
        double* coef = m::spltab.splcoef.data() + 6 * m::max_spline_intervals * pair;
        for (int l = 0; l < count; ++l) {
            // The last interval has six coefficients where the others have four. Every interval
            // still takes six places in the table, and the last two places of a shorter one are
            // not written.
            const bool last = l + 1 == count;
            double v[8];
            reals(v, last ? 8 : 6, "spline interval " + std::to_string(l + 1));
            range[2 * l] = v[0], range[2 * l + 1] = v[1];
            std::copy_n(v + 2, last ? 6 : 4, coef + 6 * l);
        }
        // Exact comparison is intended: the same decimal number read twice gives the same double,
        // so 2.5 and 2.50 agree, while a real mismatch shows a damaged or inconsistent table.
        if (range[2 * (count - 1) + 1] != cut)
            kestro_bomb("gettab", "Error in Datafile",
                        path_ + ": the last spline interval ends at " +
                            str(range[2 * (count - 1) + 1]) + ", not at the cut-off " + str(cut));
    }

    // Held by reference, so the line source must outlive the reader; gettab uses the reader as a
    // temporary within one loop pass.
    ffmt::Line_source& src_;
    std::string path_;
    int i_, j_;
};

// A file of the parameter directory whose name is held in 255 characters; a longer one is
// refused (cutting it would name another file).
std::string short_path(const m::Path& skroot, std::string_view name) {
    std::string file = std::string(skroot.trimmed()) + std::string(name);
    if (file.size() > 255)
        kestro_bomb("qm2_dftb_load_params",
                    "The parameter file name is longer than 255 characters:", file);
    return file;
}

// Needs z >= 1, which the element range check in qm2_dftb_load_params ensures before the types are
// used.
std::string_view symbol_of(std::int32_t z) {
    return elementorbitalindex::elementsymbol[static_cast<std::size_t>(z - 1)];
}

} // namespace

// A blank path selects the default set for the method, an absolute one is taken as given, and any
// other is placed under dat/slko of the home directory. With home /opt/v, the path mio-1-1 becomes
// /opt/v/dat/slko/mio-1-1/.
void qm2_dftb_get_skroot(std::int32_t dftb3, const Fixed_text<256>& path, m::Path& skroot) {
    const std::optional<std::string> env = process_env::environment("VELMOHOME");
    // The whole value: cutting a long one would name another directory.
    const std::string home(trim_right(env ? std::string_view(*env) : ""));
    const std::string_view p = path.view();
    // The variable is checked only where it is used, so an absolute path works without it.
    const auto need_home = [&] {
        if (home.empty())
            kestro_bomb("qm2_dftb_get_skroot", "VELMOHOME environment variable is not set.",
                        "Set it, or give dftb_slko_path as an absolute directory.");
    };
    std::string root;
    if (path.blank()) {
        need_home();
        root = home + (dftb3 != 0 ? "/dat/slko/3ob-3-1/" : "/dat/slko/mio-1-1/");
    } else {
        const std::string_view given = trim(p);
        if (p.front() == '/') {
            root = std::string(given);
        } else {
            need_home();
            root = home + "/dat/slko/" + std::string(given);
        }
        // File names are appended to the root directly, so it has to end in a slash.
        if (root.back() != '/')
            root += '/';
    }
    if (root.size() > m::Path::size())
        kestro_bomb("qm2_dftb_get_skroot",
                    "The parameter directory is longer than 1024 characters:", root);
    skroot = root;
}

void qm2_dftb_check_slko_file(std::string_view file) {
    const std::string name(trim_right(file));
    std::error_code ec;
    // The overload with an error code reports an inaccessible path as false instead of throwing,
    // so this case also reaches the explanation below.
    if (std::filesystem::is_regular_file(name, ec))
        return;
    const std::string stars(52, '*');
    free_line(stars);
    free_line("*     !! A FILE NEEDED BY DFTB WAS NOT FOUND !!    *");
    free_line(stars);
    empty_line();
    free_line(" Missing file:");
    free_line(" " + name);
    empty_line();
    for (const char* l :
         {" Kestro could not find the file containing the ",
          " Slater-Koster integral tables needed. This means ",
          " that the file was placed in the wrong directory,",
          " is using a different naming scheme, ", " or that you just don't have it."})
        free_line(l);
    empty_line();
    for (const char* l :
         {" These files are supposed to be located in a ",
          " subdirectory of $(VELMOHOME)/dat/slko/", " and be named as <Atom1>-<Atom2>.skf,",
          " where <Atom1> and <Atom2> are the atomic symbols.",
          " By default the subdirectory is mio-1-1 for DFTB2", " and 3ob-3-1 for DFTB3"})
        free_line(l);
    empty_line();
    free_line(" Note that the integral table files needed for");
    free_line(" a DFTB calculation are not distributed with Velmo.");
    free_line(" To obtain those files, you must point your browser to");
    free_line(std::string(" ") + parameter_site + " and follow the instructions");
    free_line(" to obtain the parameter files.");
    empty_line();
    for (const char* l :
         {" Also, you must make sure that the parameters for the",
          " atoms you are interested in exist. Due to the continuous ",
          " development of new parameters, KESTRO NO LONGER DOES",
          " THIS CHECK. Rather, Kestro only checks for the ", " presence of the parameter file."})
        free_line(l);
    empty_line();
    kestro_bomb("qm2_dftb_check_slko_file <qm2_dftb_load_params>", "File not found.", "Exiting.");
}

// Reads ntypes squared files, since (i, j) and (j, i) are separate: three types need nine. The
// file names must already be in skfile. The table stride is m::ntypes even if fewer types are
// asked for.
void gettab(std::int32_t ntypes) {
    if (ntypes < 1 || ntypes > m::ntypes)
        aass("gettab type count within the DFTB records", __FILE__, __LINE__);
    for (int i = 1; i <= ntypes; ++i) {
        // Reset first, because these values are set only when the loop reaches the file with j
        // equal to i.
        m::mcharge.qzero(i) = 0;
        m::mcharge.uhub(i) = 0;
        for (int j = 1; j <= ntypes; ++j) {
            const std::string path(m::sktab.skfile.data()[(i - 1) + m::ntypes * (j - 1)].trimmed());
            std::ifstream in(path);
            if (!in)
                kestro_bomb("gettab", "Could not open the Slater-Koster file:", path);
            ffmt::Stream_line_source src(in, path);
            Slko_reader(src, path, i, j).read();
        }
    }
}

// Runs on the master only. The order matters: types, record sizes, allocation, file names, tables,
// and then everything derived from the tables.
void qm2_dftb_load_params(std::int32_t quiet) {
    if (qmmm_module::qmmm_mpi.is_master == 0)
        return;
    auto& nml = qmmm_module::qmmm_nml;
    auto& region = qmmm_module::qmmm_struct;
    const std::int32_t dftb3 = nml.qmtheory.DFTB3;
    const int n = region.nquant_plus_nlink;
    if (n < 1 || region.qm_atomic_number_list.size() < n)
        aass("qm2_dftb_load_params QM region with its atomic numbers", __FILE__, __LINE__);
    // Types in order of first appearance, counted before the records are sized so that the
    // tables follow the region whatever an earlier step left in the type count.
    std::vector<std::int32_t> type_z;
    // Zero-based list of one-based type numbers. Atoms O, H, H, C give 1, 2, 2, 3, with type_z
    // holding 8, 1, 6.
    std::vector<std::int32_t> atom_type(static_cast<std::size_t>(n));
    for (int a = 1; a <= n; ++a) {
        const std::int32_t z = region.qm_atomic_number_list(a);
        if (z < 1 || z > 86)
            kestro_bomb("qm2_dftb_load_params",
                        "QM atom " + std::to_string(a) + " has atomic number " + std::to_string(z) +
                            ",",
                        "outside the element table (1 to 86).");
        std::size_t t = 0;
        // If the element is new the search stops at the old size, which is just the index that
        // push_back fills, so t + 1 is right in both cases.
        while (t < type_z.size() && type_z[t] != z)
            ++t;
        if (t == type_z.size())
            type_z.push_back(z);
        atom_type[static_cast<std::size_t>(a - 1)] = static_cast<std::int32_t>(t + 1);
    }
    const int ntypes = static_cast<int>(type_z.size());

    // These sizes are set before qm2_dftb_allocate is called. Nine orbitals per atom (s, p and d)
    // is the upper limit used for mdim.
    m::max_brd_iter = m::imatsz = nml.dftb_maxiter;
    m::nndim = n;
    m::mdim = m::maxsiz = 9 * n;
    region.qm_type_count = ntypes;
    m::qm2_dftb_allocate(dftb3);
    m::Path skroot;
    qm2_dftb_get_skroot(dftb3, nml.dftb_slko_path, skroot);
    // ldexp(1.0, -52) is the spacing of doubles at 1, so log_racc is about -36.04 and dacc about
    // 8.9e-16.
    m::log_racc = std::log(std::ldexp(1.0, -52));
    m::dacc = 4 * std::ldexp(1.0, -52);

    m::izp_str.nelectrons = 0;
    for (int t = 1; t <= ntypes; ++t) {
        const std::int32_t z = type_z[static_cast<std::size_t>(t - 1)];
        // Number of angular shells: s for H and He, s and p up to Ne, and d as well beyond. Its
        // square is the orbital count, 1, 4 or 9.
        m::lmax(t) = z < 3 ? 1 : (z <= 10 ? 2 : 3);
        m::mol.sym(t) = symbol_of(z);
        m::mol.is_hydrogen(t) = z == 1 ? 1 : 0;
    }
    std::int32_t norbs = 0;
    for (int a = 1; a <= n; ++a) {
        m::izp_str.izp(a) = atom_type[static_cast<std::size_t>(a - 1)];
        const int l = m::lmax(m::izp_str.izp(a));
        norbs += l * l;
    }
    qmmm_module::qm2_struct.norbs = norbs;

    const bool report = printing(quiet);
    if (report) {
        units::write(out, "(a,i4)", {" DFTB: Number of atom types = ", ntypes});
        empty_line();
        units::write(out, "(a)", {" Parameter files:"});
        units::write(out, "(5x,a,2x,a,5x,a)", {"TYP (AT)", "TYP (AT)", "SK integral FILE"});
    }
    int count = 1;
    for (int i = 1; i <= ntypes; ++i)
        for (int j = 1; j <= ntypes; ++j, ++count) {
            const std::string file = std::string(skroot.trimmed()) +
                                     std::string(m::mol.sym(i).trimmed()) + "-" +
                                     std::string(m::mol.sym(j).trimmed()) + ".skf";
            if (file.size() > m::Path::size())
                kestro_bomb("qm2_dftb_load_params",
                            "A parameter file name is longer than 1024 characters:", file);
            // Stored with the local ntypes as stride, while gettab looks names up with m::ntypes,
            // so the two must be equal.
            m::sktab.skfile.data()[(i - 1) + ntypes * (j - 1)] = file;
            if (report)
                units::write(out, "(a,i3,1x,i2,2x,a,a2,a,2x,i2,2x,a,a2,a,5x,a)",
                             {"|", count, i, "(", m::mol.sym(i).view(), ")", j, "(",
                              m::mol.sym(j).view(), ")", file});
            // All files are checked before gettab opens the first one, so a missing file is
            // reported with the full explanation and before any table is read.
            qm2_dftb_check_slko_file(file);
        }
    gettab(ntypes);

    if (nml.dftb_disper == 1)
        qm2_dftb_dispersion::dispersionread(n, ntypes, m::izp_str.izp.view(),
                                            short_path(skroot, "DISPERSION.INP_ONCHSP"));
    if (m::dftb_3rd_order_str.do_3rd_order != 0)
        qm2_dftb_3rd_order::qm2_dftb_read_3rd_order(n, skroot);
    if (dftb3 != 0)
        qm2_dftb_3rd_order::qm2_dftb_get_dftb3_parameters(
            quiet, n, ntypes, m::izp_str.izp.view(),
            std::span<const std::int32_t>(region.qm_atomic_number_list.data(),
                                          static_cast<std::size_t>(n)));
    if (nml.dftb_chg == 1) {
        if (report)
            free_line("READING CM3 CHARGES PARAMETERS...");
        qm2_dftb_cm3::read_cm3(ntypes, short_path(skroot, "CM3_PARAMETERS.DAT"));
    }
    m::fermi_str.telec = nml.dftb_telec;
    m::fermi_str.telec_step = nml.dftb_telec_step;
    // Copies the type values to the atoms, which is possible only after gettab has filled them.
    for (int a = 1; a <= n; ++a)
        m::mol.qzero(a) = m::mcharge.qzero(m::izp_str.izp(a));

    auto& mchg = qmmm_module::qm2_struct.scf_mchg;
    // The charge array is expected to be allocated beforehand; this routine only fills it.
    if (!mchg.allocated()) {
        units::write(out, "(A)", {"xjq/qm2_dftb_load_params: scf_mchg is not associated"});
        units::write(out, "(A)", {"Cannot currently use DFTB"});
        mexit(out, 1);
    }
    if (mchg.size() < n)
        aass("scf_mchg holds every QM atom", __FILE__, __LINE__);
    double electrons = 0;
    for (int a = 1; a <= n; ++a) {
        // The charges start at zero, meaning neutral atoms.
        mchg(a) = 0;
        electrons += m::mol.qzero(a);
    }
    // A positive charge removes electrons: water has 6 + 1 + 1 = 8, and with qmcharge = 1 it keeps
    // 7.
    m::izp_str.nelectrons = electrons - static_cast<double>(nml.qmcharge);

    auto& orb = m::ks_struct.orb_ind;
    // Running zero-based offsets with one extra entry for the end. O, H, H give 0, 4, 5, 6, so
    // atom a owns orb(a) up to orb(a + 1) - 1, and the last entry is the basis size ndim.
    orb(1) = 0;
    for (int a = 1; a <= n; ++a) {
        const int l = m::lmax(m::izp_str.izp(a));
        orb(a + 1) = orb(a) + l * l;
    }
    m::ndim = orb(n + 1);
    m::qm2_dftb_allocate_slko_depn();
    if (m::mdim < m::ndim) {
        units::write_list(out, {" eglcao: ndim > ", m::mdim});
        mexit(out, 1);
    }
}

} // namespace kestro::qm2_dftb_load
