// The PDB geometry of a QM job: the input is read as the job's PDB file, and the atom lines it
// gives are read as the molecule in place of the job file's atom list.
#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/molecule.h"

using namespace kestro;
namespace zmol = zarku::zarku_molspec_module;
namespace files = zarku::zarku_files_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::open_qm_output();
    const std::string pdb = fuzz::scratch_file(fuzz::text_of(data, size), "qm.pdb");
    const std::string job = fuzz::scratch_file("HF PDB\n", "qm_pdb.in");
    files::pdbfilename = pdb;
    fuzz::guarded([&] {
        zmol::given_atoms = zarku::readpdb();
        zmol::is_extcharge = false;
        zmol::Zarku_molspec_type& mol = zmol::zarku_molspec;
        int ierr = 0;
        zmol::init_zarku_molspec(mol, ierr);
        if (!units::open(files::infile, job, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind))
            return;
        zmol::read_zarku_molspec(mol, files::infile, false, false, "", ierr);
        zmol::allocate_zarku_molspec(mol, ierr);
        zmol::read_zarku_molspec_2(mol, files::infile, ierr);
    });
    zmol::given_atoms.reset();
    for (const int unit : {files::infile, files::ipdbfile})
        if (units::is_open(unit))
            units::close(unit);
    int ierr = 0;
    zmol::deallocate_zarku_molspec(zmol::zarku_molspec, ierr);
    return 0;
}
