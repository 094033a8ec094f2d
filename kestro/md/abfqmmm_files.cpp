// Region files of adaptive QM/MM: the atom-id file that lets a continued run start from the
// regions where the previous one stopped, and the region PDB frames for a molecular viewer.
#include "kestro/md/abfqmmm_files.h"

#include <string>
#include <vector>

#include "kestro/core/molecule.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_box.h"
#include "kestro/qmmm/abfqmmm_internal.h"
#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"

namespace kestro::abfqmmm_module {

namespace {

constexpr int idrst_read_unit = 1989;
constexpr int idrst_write_unit = 1991;
constexpr int pdb_unit = 1987;
// Shared by the writer and the reader of the id file, so both sides change together; after a
// change of widths, files written before it no longer line up.
constexpr const char* id_line_format = "(i6,1x,a6,1x,a3,1x,i7,1x,i6,1x,i6)";

// The word blank-padded to its 4 characters.
std::string padded(const Word4& w) {
    std::string s(w.trimmed());
    s.resize(4, ' ');
    return s;
}

// Each text has 11 characters to fill the a11 column of the PDB record. An id outside 1-7 gives 11
// blanks instead of an index past the table.
const char* region_text(std::int32_t id) {
    static const char* const texts[] = {"CORE_USER  ", "CORE_EXT   ", "QM_USER    ", "QM_EXT     ",
                                        "BUFFER_USER", "BUFFER_EXT ", "MM         "};
    return id >= 1 && id <= 7 ? texts[id - 1] : "           ";
}

void open_for_writing(int unit, const Name256& name, std::string_view error) {
    const std::string path(name.trimmed());
    if (!units::open(unit, path, units::Status::unknown, units::Form::formatted,
                     units::Position::rewind))
        detail::stop(std::string(error) + path);
}

// The numbers are used only when the array covers all atoms; otherwise the column shows 0, and an
// array that is too short is not indexed.
std::int32_t oxidation(std::int32_t a) {
    const auto& p = abfqmmm_param;
    return p.oxidation_number.size() >= p.natom ? p.oxidation_number(a) : 0;
}

} // namespace

void abfqmmm_write_idrst() {
    const auto& p = abfqmmm_param;
    // The test for 0 comes first because it guards the remainder against division by zero. With
    // ntwidrst = 10 and nstlim = 25 the file is written at steps 10, 20 and 25; with ntwidrst = 0
    // only at step 25.
    const bool due =
        (p.ntwidrst != 0 && p.qmstep % p.ntwidrst == 0) || p.qmstep == p.nstlim;
    if (!due)
        return;
    open_for_writing(idrst_write_unit, p.write_idrst_file, "ERROR: cannot open write_idrst_file: ");
    for (std::int32_t a = 1; a <= p.natom; ++a) {
        const std::string name = padded(p.atom_name(a));
        // The a3 field holds three characters, so a fourth character of the label does not reach
        // the file, and a run that reads the file takes over the shortened label.
        const std::string residue = padded(p.residue_label(a)).substr(0, 3);
        units::write_line(idrst_write_unit,
                          ffmt::format(id_line_format, {a, std::string_view(name),
                                                        std::string_view(residue),
                                                        p.residue_number(a), p.user_id(a),
                                                        p.id(a)}));
    }
    if (!units::close_checked(idrst_write_unit))
        detail::stop("ERROR: cannot open write_idrst_file: " +
                     std::string(p.write_idrst_file.trimmed()));
}

// The result steers abfqmmm_setup: after true the ids read here stand as they are, and the
// completion along bonds or residues and section B are skipped.
bool abfqmmm_read_idrst() {
    auto& p = abfqmmm_param;
    units::write_line(6, "");
    if (p.read_idrst_file.blank()) {
        units::write_line(6, "NO IDRST FILE WAS SPECIFIED");
        units::write_line(6, "ATOM SELECTION IS BASED ON USER SPECIFICATION");
        return false;
    }
    const std::string path(p.read_idrst_file.trimmed());
    if (!units::open(idrst_read_unit, path, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind))
        detail::stop("ERROR: cannot open read_idrst_file: " + path);
    units::write_line(6, "IDRST FILE WAS SPECIFIED - USER QM/CORE/BUFFER ID SPECIFICATIONS IN "
                         "INPUT FILE ARE IGNORED");
    units::write_line(6, "WARNING: PARAMETERS OTHER THAN USED IN PREVIOUS RUN CAN CAUSE "
                         "SIGNIFICANT PROBLEMS!");
    units::write_line(6, "INITIAL ATOM ASSIGNMENT IS READ FROM IDRST FILE");
    std::string line;
    // Line a belongs to atom a: the order of the lines decides, and the atom number in the first
    // field is read without being used.
    for (std::int32_t a = 1; a <= p.natom; ++a) {
        int number = 0, residue_number = 0, user_id = 0, id = 0;
        Word4 name, residue;
        bool ok = units::read_line(idrst_read_unit, line);
        if (ok) {
            ffmt::Text_line_source src({line});
            try {
                ffmt::read(id_line_format, src,
                           {&number, &name, &residue, &residue_number, &user_id, &id});
            } catch (const ffmt::Read_error&) {
                ok = false;
            }
        }
        // The ids index region tables: anything outside 1-7 is refused here.
        if (ok && (id < 1 || id > 7 || user_id < 1 || user_id > 7))
            ok = false;
        // Nothing of a line is stored until it has passed, so an id outside 1-7 does not get into
        // the arrays. Running out of lines before natom ends here too.
        if (!ok) {
            units::close(idrst_read_unit);
            detail::stop("ERROR: cannot read id info for atom: " + std::to_string(a));
        }
        p.atom_name(a) = name;
        p.residue_label(a) = residue;
        p.residue_number(a) = residue_number;
        p.user_id(a) = user_id;
        p.id(a) = id;
    }
    units::close(idrst_read_unit);
    return true;
}

// Frames pile up in one file over several calls, so the unit stays open between them; the tests on
// ntwpdb and qmstep decide when it is opened and closed.
void abfqmmm_write_pdb(std::span<const double> x, std::span<const std::int32_t> molecule_natom) {
    const auto& p = abfqmmm_param;
    if (p.ntwpdb == 0)
        return;
    if (p.ntwpdb > 0 && p.qmstep % p.ntwpdb != 0)
        return;
    // A negative natom is taken as 0 before the conversion, which would otherwise turn it into a
    // huge unsigned count.
    const auto n3 = 3 * static_cast<std::size_t>(p.natom > 0 ? p.natom : 0);
    if (x.size() < n3)
        detail::stop("ERROR: abfqmmm_write_pdb: the coordinates do not cover the " +
                     std::to_string(p.natom) + " atoms");
    // The first due step opens the file at its start and later frames follow on the open unit:
    // with ntwpdb = 50, step 50 opens and step 100 appends. A negative ntwpdb opens it at each
    // call.
    if (p.ntwpdb < 0 || p.qmstep == p.ntwpdb || !units::is_open(pdb_unit))
        open_for_writing(pdb_unit, p.pdb_file, "ERROR: cannot open pdb_file: ");

    // Wrapping moves coordinates in place, so it works on a copy and the caller's x stays as it
    // was.
    std::vector<double> c(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n3));
    const auto& boxi = run_options::boxi;
    if (boxi.ntb > 0) {
        const auto& box = run_options::boxr.box;
        if (run_options::mdi.iwrap == 1) {
            const int nspm = static_cast<int>(molecule_natom.size());
            ewald::wrap_molecules(nspm, molecule_natom, c);
            if (boxi.ifbox == 2)
                ewald::wrap_to(nspm, molecule_natom, c, {box[0], box[1], box[2]});
        } else if (run_options::mdi.iwrap == 2) {
            ewald::Vec3 centre{};
            ewald::iwrap2(molecule::n_iwrap_mask_atoms,
                          {molecule::iwrap_mask_atoms.data(),
                           static_cast<std::size_t>(molecule::iwrap_mask_atoms.size())},
                          c, centre);
        }
        units::write_line(pdb_unit, ffmt::format("(a6,3f9.3,3f7.2,a2,i4)",
                                                 {"CRYST1", box[0], box[1], box[2], 90.0, 90.0,
                                                  90.0, " P", 1}));
    }
    for (std::int32_t a = 1; a <= p.natom; ++a) {
        const std::string name = padded(p.atom_name(a));
        const std::string residue = padded(p.residue_label(a)).substr(0, 3);
        const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
        std::string rec = ffmt::format(
            "(a5,i6,1x,a4,1x,a3,1x,i5,4x,3f8.3,i6,i5,2x,a11)",
            {"ATOM ", a, std::string_view(name), std::string_view(residue), p.residue_number(a),
             c[k], c[k + 1], c[k + 2], oxidation(a), p.id(a),
             std::string_view(region_text(p.id(a)))});
        // Adds to the record the cut partners that lie in the MM region: an atom with id 3 whose
        // cut list holds atom 15 with id 7 gets 15 at the end of its line. Skipped when ncut does
        // not cover the atoms.
        if (p.id(a) >= 1 && p.id(a) <= 6 && p.ncut.size() >= p.natom)
            for (std::int32_t j = 1; j <= p.ncut(a); ++j) {
                const std::int32_t b = abfqmmm_param.cut(a, j);
                // The range test must stay ahead of p.id(b), since b is used there as an index.
                if (b >= 1 && b <= p.natom && p.id(b) == 7)
                    rec += ffmt::format("(1x,i6)", {b});
            }
        units::write_line(pdb_unit, rec);
    }
    units::write_line(pdb_unit, "END");
    // Closes when no further frame can fall within the run. With nstlim = 120 and ntwpdb = 50 the
    // test at step 50 is 50 > 70, so the file stays open; at step 100 it is 50 > 20 and the file
    // is closed.
    if (p.ntwpdb < 0 || p.ntwpdb > p.nstlim - p.qmstep)
        units::close(pdb_unit);
    // These lines only report; the function then returns normally and does not end the run itself.
    if (p.ntwpdb < 0) {
        units::write_line(6, "INFO: ntwpdb < 0 so this run was used only for generating pdb file!");
        units::write_line(6, "INFO: printing is done, job has finished.");
    }
}

} // namespace kestro::abfqmmm_module
