// The NOESY volume reader over the input bytes on the ALA-GLY-PHE chain of the restraint tests
// (its atom-group cards included), then one evaluation of the volume term with its report.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/extra_logical.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/run_options.h"
#include "kestro/input/noeread.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/tests/noesy_work.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/units.h"

using namespace kestro;

namespace {

// Reads the input as NOESY volume data for a fixed small peptide and then evaluates the volume
// term once. The peptide, its coordinates and the work arrays are built on the first call and
// kept, because the global memory views are pointed at them. Each call sets the run options and
// the file redirection anew before noeread, whose work arrays noecalc then takes over.
struct System {
    restraint_test::Small_peptide pep;
    std::vector<Word4> types, tree;
    std::vector<double> x, f;
    // pep is declared first and so is built first, which lets the other members take their lengths
    // from it.
    System() : types(pep.atom_name.size(), Word4("XX")), tree(pep.atom_name.size(), Word4("M")) {
        x = pep.positions();
        f.assign(x.size(), 0.0);
        pep.label_atoms();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static System s;
    namespace mm = memory_module;
    // The 3 here and mxsub below must agree, since the work arrays are sized for that many
    // submolecules.
    static restraint_test::Work_arrays w(s.pep.natom(), 3);
    auto& m = mm::memory;
    m.natom = s.pep.natom();
    m.nres = s.pep.nres;
    m.mxsub = 3;
    mm::atom_name = mm::Word_view(s.pep.atom_name.data(), s.pep.natom());
    mm::residue_label = mm::Word_view(s.pep.residue_label.data(), s.pep.nres);
    // One entry more than there are residues, so the last residue has an end as well as a start.
    mm::residue_pointer = mm::Int_view(s.pep.residue_pointer.data(), s.pep.nres + 1);
    mm::velmo_atom_type = mm::Word_view(s.types.data(), s.pep.natom());
    mm::tree_chain_classification = mm::Word_view(s.tree.data(), s.pep.natom());
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "noesy");
    const std::string log = fuzz::scratch_file("", "log");
    // All redirection lengths are cleared first, so slot 3 is the only one with a name length
    // above zero.
    file_io_dat::iredir.fill(0);
    file_io_dat::redir[3] = path;
    file_io_dat::iredir[3] = static_cast<std::int32_t>(path.size());
    restraints::nmr1 = {};
    restraints::nmr1.nmropt = 2;
    restraints::nmr1.noeskp = 1;
    restraints::nmr1.ipnlty = 1;
    restraints::nmr1.tausw = 0.1;
    restraints::nmr1.pencut = 0.0;
    restraints::nmr1.step_report = 1;
    restraints::methylr.omega = 500.0;
    restraints::methylr.taumet = 1.0e-4;
    restraints::wremar = {};
    run_options::mdi.respa_step = 1;
    extra_logical.master = 1;
    fuzz::guarded([&] {
        units::open(6, log, units::Status::replace, units::Form::formatted,
                    units::Position::rewind);
        relax_mat::noeread(w.xx.data(), w.ix.data(), nullptr);
        relax_mat::noecalc(s.x.data(), s.f.data(), w.xx.data(), w.ix.data());
    });
    // The guarded block may end before or after a unit was opened, so each is tested before it is
    // closed.
    for (const int unit : {6, relax_mat::noesy_input_unit, relax_mat::noesy_report_unit})
        if (units::is_open(unit))
            units::close(unit);
    return 0;
}
