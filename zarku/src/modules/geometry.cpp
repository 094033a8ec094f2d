/*
 * Turns PDB text into atom lines, writes the current geometry out as a restart input or a Z-matrix
 * table, and does the angle, normalisation and rigid-motion arithmetic. readpdb hands the lines of
 * its file to pdb_atom_lines, which does the parsing and ends the job through refuse on a bad
 * record. bndang, wrtrestart and zmake look at the shared molecule record through one 3 x n view
 * with indices from 1, while dihedr and rigid_motions work on the arrays they are given. Vectors
 * kept by rigid_motions must be orthonormal, because project_out relies on that when the next one
 * is formed.
 */
#include "zarku/src/modules/geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/units.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_constants.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/subs/output.h"
#include "zarku/src/subs/text_read.h"

namespace zarku {

namespace {

constexpr double pi_m34 = 0.42377720812375763; // pi^(-3/4)
constexpr double pi_32 = 5.568327996831708;    // pi^(3/2)
// The restart and Z-matrix factors differ by 2.9e-10, which the nine decimals of the restart file
// can show for a coordinate of a few bohr, so they are not interchangeable.
constexpr double restart_bohr_to_angstrom = 0.52917720859;
constexpr double zmatrix_bohr_to_angstrom = 0.5291772083;
constexpr double radian_to_degree = 57.2957795131;

// (n - 1/2)(n - 3/2)...(1/2); 1 for n = 0.
double half_odd_product(int n) {
    double f = 1.0;
    // The factors run upwards from 0.5: n = 2 gives 0.5 * 1.5 = 0.75.
    for (int t = 0; t < n; ++t)
        f *= t + 0.5;
    return f;
}

// The part of a Cartesian Gaussian's self-overlap that depends on how the powers are spread over
// the axes: (1, 1, 0) gives 0.25 but (2, 0, 0) gives 0.75, so functions of one shell get different
// norms.
double cartesian_factor(int nx, int ny, int nz) {
    return half_odd_product(nx) * half_odd_product(ny) * half_odd_product(nz);
}

using Vec3 = std::array<double, 3>;

// The vector from atom b to atom a; atoms count from 1.
Vec3 diff(kestro::View2<const double> xyz, int a, int b) {
    return {xyz(1, a) - xyz(1, b), xyz(2, a) - xyz(2, b), xyz(3, a) - xyz(3, b)};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A view on the record's own storage, to be taken again after xyz is resized. The number of
// columns follows from the array's length, not from the atom count.
kestro::View2<const double> molecule_positions() {
    const auto& xyz = zarku_molspec_module::xyz;
    return {xyz.data(), 3, static_cast<std::int64_t>(xyz.size() / 3)};
}

// Callers write no return after this call and count on control not coming back.
[[noreturn]] void refuse(const std::string& text) {
    zarku_exception_module::stop_with_error(text);
}

// Opens a formatted unit at its start. A failure ends the job here with the reason in the message,
// so callers go on without a check.
void open_or_refuse(int unit, std::string_view name, kestro::units::Status status,
                    std::string_view what) {
    std::string why;
    if (!kestro::units::open(unit, name, status, kestro::units::Form::formatted,
                             kestro::units::Position::rewind, &why))
        refuse("Failed to open " + std::string(what) + " " + std::string(name) + ": " + why);
}

} // namespace

double xnorm(double alpha, int nx, int ny, int nz) {
    const int l = nx + ny + nz;
    // The square of the primitive integrates to pi^(3/2) * cartesian_factor / (2 alpha)^(l + 3/2),
    // and this is its inverse root. For an s function with alpha = 0.5 the power and the factor
    // are both 1, which leaves pi^(-3/4), about 0.4238.
    return std::pow(2.0 * alpha, 0.5 * l + 0.75) * pi_m34 / std::sqrt(cartesian_factor(nx, ny, nz));
}

double xnewnorm(int nx, int ny, int nz, int nprim, std::span<const double> d,
                std::span<const double> alpha) {
    // The product of primitives p and q has exponent alpha(p) + alpha(q), so its integral scales
    // with that sum to the power -(l + 3/2). The double sum over ordered pairs is then the
    // self-overlap without its constant factors. One primitive with d = 1 gives the same value as
    // xnorm.
    const double power = -(nx + ny + nz + 1.5);
    double s = 0.0;
    for (int p = 0; p < nprim; ++p)
        for (int q = 0; q < nprim; ++q)
            s += d[p] * d[q] * std::pow(alpha[p] + alpha[q], power);
    return 1.0 / std::sqrt(cartesian_factor(nx, ny, nz) * s * pi_32);
}

void bndang(int i, int j, int k, double& angle) {
    const auto xyz = molecule_positions();
    const Vec3 u = diff(xyz, i, j);
    const Vec3 v = diff(xyz, k, j);
    double c = dot(u, v) / (std::sqrt(dot(v, v)) * std::sqrt(dot(u, u)));
    // Rounding can push the cosine of collinear atoms just past 1, where acos gives NaN. Putting
    // it back to 1 or -1 gives exactly 0 or pi.
    if (std::abs(c) > 1.0)
        c = std::copysign(1.0, c);
    angle = std::acos(c);
}

// Strips from the bonds j-i and k-l their parts along the axis j-k and takes the angle between the
// remainders, so cis is 0 and trans is pi. The sign comes from the triple product with the axis:
// with j at the origin, k at (0, 0, 1) and i at (1, 0, 0), an l at (0, 1, 1) gives +pi/2 and one
// at (0, -1, 1) gives -pi/2.
void dihedr(kestro::View2<const double> xyz, int i, int j, int k, int l, double& angle) {
    const Vec3 b = diff(xyz, k, j);
    Vec3 u = diff(xyz, i, j);
    Vec3 v = diff(xyz, l, k);
    // The squared axis length divides both projections, so j and k must be at different positions.
    const double bb = dot(b, b);
    const double ub = dot(u, b) / bb;
    const double vb = dot(v, b) / bb;
    for (int m = 0; m < 3; ++m) {
        u[m] -= ub * b[m];
        v[m] -= vb * b[m];
    }
    const double t = std::sqrt(dot(u, u)) * std::sqrt(dot(v, v));
    double magnitude = 0.0;
    // When i or l lies on the axis its remainder vanishes and no dihedral is defined, so the
    // magnitude stays 0. The clamp keeps rounding from taking acos out of its range.
    if (std::abs(t) >= 1e-5)
        magnitude = std::acos(std::clamp(dot(u, v) / t, -1.0, 1.0));
    const Vec3 w = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
    // Only a strictly negative product flips the sign, so a product of exactly zero leaves a trans
    // arrangement at +pi.
    angle = dot(w, b) < 0.0 ? -magnitude : magnitude;
}

namespace {

// The element of a PDB atom record: columns 77-78, else the atom name (columns 13-16). A name
// written from column 13 that starts with a digit ("1HB ") or is a four-character one starting
// with H ("HE21", "HG11") is a hydrogen's; any other name gives its first two columns,
// right-justified (" O  ", " H1 ", "CL  "), digits and blanks dropped.
std::string pdb_element(const std::string& padded) {
    // The substr calls need at least 78 characters, which the caller ensures by padding the line.
    const std::string columns = padded.substr(76, 2);
    if (columns.find_first_not_of(' ') == std::string::npos) {
        const std::string name = padded.substr(12, 4);
        if (std::isdigit(static_cast<unsigned char>(name[0])) ||
            (std::toupper(static_cast<unsigned char>(name[0])) == 'H' &&
             name.find(' ') == std::string::npos))
            return "H";
    }
    // The alignment of the name tells elements apart: \" CA \" gives C, a carbon, while \"CA  \"
    // gives CA, calcium. Columns 77-78 that hold characters but no letter give an empty string,
    // which the caller refuses.
    std::string element;
    for (const char c :
         columns.find_first_not_of(' ') != std::string::npos ? columns : padded.substr(12, 2))
        if (std::isalpha(static_cast<unsigned char>(c)))
            element += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return element;
}

// The record name of a PDB line, trailing blanks dropped ("TER", "END", "ENDMDL").
std::string_view pdb_record(std::string_view line) {
    std::string_view record = line.substr(0, 6);
    // The carriage return is dropped too, so \"TER\" in a file with CR LF line ends is still
    // recognised. A line shorter than six characters gives what it has, and a blank one gives an
    // empty record.
    const auto end = record.find_last_not_of(" \r");
    return record.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

} // namespace

std::vector<std::string> pdb_atom_lines(std::span<const std::string> lines, std::string_view file,
                                        int& residues) {
    std::vector<std::string> atoms;
    residues = 0;
    long number = 0;
    const auto refuse_line = [&](const std::string& why) {
        refuse("Line " + std::to_string(number) + " of PDB file " + std::string(file) + ": " + why);
    };
    // Atoms (name, residue, chain, residue number and insertion code) already read at an
    // alternate location.
    std::set<std::string> located;
    for (const std::string& line : lines) {
        // Counted before any line is skipped, so messages give the line's place in the file.
        ++number;
        // The end of the molecule (of the first model), not any line holding the letters
        // ("COMPND    WATER").
        const std::string_view record = pdb_record(line);
        if (record == "TER" || record == "END" || record == "ENDMDL")
            return atoms;
        // Header, remark and cell records carry no atom.
        if (record != "ATOM" && record != "HETATM")
            continue;
        kestro::Fixed_text<6> name6;
        kestro::Fixed_text<4> name;
        kestro::Fixed_text<3> residue;
        int serial = 0, sequence = 0;
        double x = 0, y = 0, z = 0;
        kestro::ffmt::Text_line_source src({line}, std::string(file));
        try {
            // Fields are taken by column, not split at blanks, because neighbouring coordinates
            // may touch. Of the values read, only the sequence number and x, y, z are used further
            // on; the name and element are cut from the padded line.
            kestro::ffmt::read("(a6,1x,I4,1x,a4,1x,a3,3x,I3,4x,3f8.3)", src,
                               {&name6, &serial, &name, &residue, &sequence, &x, &y, &z});
        } catch (const kestro::ffmt::Read_error& e) {
            refuse_line(std::string("unreadable atom record (") + e.what() + ")");
        }
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            refuse_line("the atom's x, y, z (columns 31-54) are no finite numbers");
        std::string padded = line;
        // A record may end right after its coordinates, and a substr starting past the end throws,
        // so the line is brought to 80 columns first.
        padded.resize(80, ' ');
        // Alternate locations (column 17) of one atom: the first is the atom, the others
        // would put it twice in the molecule.
        if (padded[16] != ' ' &&
            !located.insert(padded.substr(12, 4) + padded.substr(17, 10)).second)
            continue;
        // Looked up after the alternate-location test, so a dropped alternate needs readable
        // coordinates but no valid element.
        std::string element = pdb_element(padded);
        if (element.empty() || zarku_molspec_module::atomic_number(element) <= 0)
            refuse_line("the atom name \"" + padded.substr(12, 4) +
                        "\" (columns 13-16) and columns " + "77-78 (\"" + padded.substr(76, 2) +
                        "\") give no element symbol");
        // Wide enough for any value an f8.3 field reads.
        element.resize(4, ' ');
        std::string out = kestro::ffmt::format("(a4,3(1x,f16.6))", {element, x, y, z});
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        atoms.push_back(out);
        residues = sequence;
    }
    return atoms;
}

std::vector<std::string> readpdb() {
    namespace files = zarku_files_module;
    const std::string pdb = files::pdbfilename.str();
    open_or_refuse(files::ipdbfile, pdb, kestro::units::Status::old_file, "PDB file");
    std::vector<std::string> lines;
    for (std::string line; kestro::units::read_line(files::ipdbfile, line);)
        lines.push_back(line);
    // All lines are in memory by now, so the unit is closed before parsing can end the job.
    kestro::units::close(files::ipdbfile);
    int residues = 0;
    std::vector<std::string> atoms = pdb_atom_lines(lines, pdb, residues);
    prtact(files::ioutfile, " Read PDB file");
    kestro::units::write_list(files::ioutfile,
                              {"Total Atom Read from PDB=", static_cast<int>(atoms.size())});
    kestro::units::write_list(files::ioutfile, {"Residues Read from PDB=", residues});
    prtact(files::ioutfile, " done PDB Reading");
    kestro::units::flush(files::ioutfile);
    return atoms;
}

// Walks the old input in its own order: keyword lines, a blank line, the atom lines, a blank line,
// then the grid lines. The old atom lines are passed over and the record's positions written in
// their place.
void wrtrestart() {
    const int grid_regions = zarku_gridpoints_module::iregion;
    namespace files = zarku_files_module;
    const std::string input = files::infilename.str();
    const std::string restart = files::rstfilename.str();
    open_or_refuse(files::infile, input, kestro::units::Status::old_file, "input file");
    open_or_refuse(files::irstfile, restart, kestro::units::Status::unknown, "restart file");
    kestro::units::write_line(files::ioutfile, " WROTE A RESTART FILE. ");

    // Gives lines of exactly 80 characters, the width that upcase and the A80 format are told to
    // handle, and false when no line is left.
    auto read80 = [&](std::string& line) {
        if (!read_job_line(files::infile, line))
            return false;
        line.resize(80, ' ');
        return true;
    };
    std::string line;
    for (bool first = true; read80(line); first = false) {
        upcase(line, 80);
        // The first line is copied without the blank test; from the second on, a line without a
        // word ends the keyword block.
        if (!first) {
            int start = 1, end = 0;
            rdword(line, start, end);
            if (start == 0)
                break;
        }
        kestro::units::write(files::irstfile, "(A80)", {line});
    }

    kestro::units::write_line(files::irstfile, "  ");
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const auto xyz = molecule_positions();
    for (int i = 1; i <= mol.atoms(); ++i) {
        // atomicno is indexed by atom minus 1, but symbol by the atomic number itself.
        const int z = mol.atomicno.at(static_cast<std::size_t>(i - 1));
        kestro::units::write(files::irstfile, "(A2,6x,F14.9,3x,F14.9,3x,F14.9)",
                             {zarku_constants_module::symbol.at(static_cast<std::size_t>(z)).view(),
                              xyz(1, i) * restart_bohr_to_angstrom,
                              xyz(2, i) * restart_bohr_to_angstrom,
                              xyz(3, i) * restart_bohr_to_angstrom});
    }
    kestro::units::write_line(files::irstfile, "  ");

    const auto& method = zarku_method_module::zarku_method;
    if (method.dft || method.sedft) {
        // The copy loop above consumed the blank line after the keyword lines.
        bool more = true;
        // Three atoms mean four lines to pass over, the atoms and the blank line after them. With
        // 2 grid regions the next loop then copies four lines. An input that ends early clears
        // `more` and stops both loops.
        for (int n = 0; more && n < mol.atoms() + 1; ++n)
            more = read80(line);
        for (int n = 0; more && n < grid_regions + 2; ++n)
            if ((more = read80(line)))
                kestro::units::write(files::irstfile, "(A80)", {line});
    }
    kestro::units::close(files::infile);
    kestro::units::close(files::irstfile);
}

void zmake() {
    const int out = zarku_files_module::ioutfile;
    prtact(out, "Begin Zmake conversion");
    const auto& mol = zarku_molspec_module::zarku_molspec;
    const auto xyz = molecule_positions();
    kestro::units::write_list(out, {});
    kestro::units::write_list(out, {"Z-MATRIX:"});
    kestro::units::write(
        out,
        "(/3X,'ATOM',2X,'ELEMENTAL',2X,'BOND LENGTH',4X, 'BOND ANGLE',4X,'DIHEDRAL ANGLE'/2X,"
        "'NUMBER',2X,'SYMBOL',      4X,'(ANGSTROMS)',4X,'(DEGREES)',7X,'(DEGREES)'/5X,'I',      "
        "17X,'I-NA',9X,'I-NA-NB',8X,'I-NA-NB-NC',6X,'NA',3X,'NB',      3X,'NC'/)",
        {});
    for (int i = 1; i <= mol.atoms(); ++i) {
        double bond = 0.0, angle = 0.0, dihedral = 0.0;
        // References and flags stay 0 where an atom has no such value: atom 2 has only a bond,
        // atom 3 a bond and an angle, and the dihedral starts with atom 4.
        int na = 0, nb = 0, nc = 0, fa = 0, fb = 0, fc = 0;
        if (i >= 2) {
            const Vec3 r = diff(xyz, i, 1);
            bond = std::sqrt(dot(r, r)) * zmatrix_bohr_to_angstrom;
            na = 1;
            fa = 1;
        }
        if (i >= 3) {
            // The angle 2-1-i at atom 1; every later atom is placed from atoms 1, 2 and 3 rather
            // than from its bonded neighbours.
            bndang(2, 1, i, angle);
            nb = 2;
            fb = 1;
        }
        if (i >= 4) {
            dihedr(xyz, i, 1, 2, 3, dihedral);
            nc = 3;
            fc = 1;
        }
        double degrees = dihedral * radian_to_degree;
        // The rounded degree factor turns pi into slightly more than 180, so an atom at exactly
        // +pi is folded and prints as -180.00000, which is the same angle.
        if (degrees > 180.0)
            degrees -= 360.0;
        else if (degrees < -180.0)
            degrees += 360.0;
        const int z = mol.atomicno.at(static_cast<std::size_t>(i - 1));
        kestro::units::write(
            out, "(1X,I5,6X,A2,5X,F9.5,2X,I1,2X,F10.5,2X,I1,3X,F10.5,2X,          I1,2X,3I5)",
            {i, zarku_constants_module::symbol.at(static_cast<std::size_t>(z)).view(), bond, fa,
             angle * radian_to_degree, fb, degrees, fc, na, nb, nc});
    }
    prtact(out, "End Zmake conversion");
}

std::vector<std::vector<double>> rigid_motions(std::span<const double> xyz,
                                               std::span<const double> w) {
    const std::size_t natom = w.size();
    const std::size_t n = 3 * natom;
    double centre[3] = {0.0, 0.0, 0.0}, total = 0.0;
    for (std::size_t a = 0; a < natom; ++a) {
        // The centre is weighted with w squared, so w = sqrt(mass) gives the centre of mass and w
        // = 1 the plain mean.
        total += w[a] * w[a];
        for (int c = 0; c < 3; ++c)
            centre[c] += w[a] * w[a] * xyz[3 * a + c];
    }
    // With all weights zero the centre becomes the origin instead of 0/0, and the zero vectors
    // that follow are all dropped below.
    for (double& c : centre)
        c = total > 0.0 ? c / total : 0.0;
    std::vector<std::vector<double>> basis;
    for (int k = 0; k < 6; ++k) {
        std::vector<double> v(n, 0.0);
        for (std::size_t a = 0; a < natom; ++a) {
            if (k < 3) {
                v[3 * a + k] = w[a];
                continue;
            }
            // e_axis x (r - centre)
            const int axis = k - 3, p = (axis + 1) % 3, q = (axis + 2) % 3;
            const double rp = xyz[3 * a + p] - centre[p], rq = xyz[3 * a + q] - centre[q];
            v[3 * a + q] = w[a] * rp;
            v[3 * a + p] = -w[a] * rq;
        }
        double before = 0.0;
        for (double x : v)
            before += x * x;
        project_out(basis, v);
        project_out(basis, v); // twice: Gram-Schmidt loses orthogonality once
        double after = 0.0;
        for (double x : v)
            after += x * x;
        // The test is relative to the vector's own size, so it depends on neither the length unit
        // nor the scale of the weights. A zero vector arises for a molecule lying along the
        // rotation axis; a linear molecule in a general direction instead gives a rotation that
        // the earlier ones already span, and projection leaves almost nothing of it.
        if (before == 0.0 || after <= 1e-12 * before)
            continue;
        for (double& x : v)
            x /= std::sqrt(after);
        basis.push_back(std::move(v));
    }
    return basis;
}

// Each overlap is taken with v as the earlier vectors have left it. The basis vectors must have
// unit length and at least v.size() entries; an empty basis leaves v unchanged.
void project_out(const std::vector<std::vector<double>>& basis, std::span<double> v) {
    for (const auto& b : basis) {
        double dot = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i)
            dot += b[i] * v[i];
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] -= dot * b[i];
    }
}

} // namespace zarku
