// The QM molecule input: the whole job input file (keyword line, atoms, external charges) read
// as the file road reads it, completed, its electrons split by the multiplicity and printed.
#include "fuzz/fuzz_support.h"
#include "fuzz/qm_support.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"

using namespace kestro;
namespace zmol = zarku::zarku_molspec_module;

namespace {
constexpr int input_unit = 2020;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::open_qm_output();
    const int out = zarku::zarku_files_module::ioutfile;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "qm_input");
    fuzz::guarded([&] {
        zmol::is_extcharge = false;
        zmol::Zarku_molspec_type& mol = zmol::zarku_molspec;
        int ierr = 0;
        zmol::init_zarku_molspec(mol, ierr);
        if (!units::open(input_unit, path, units::Status::old_file, units::Form::formatted,
                         units::Position::rewind))
            return;
        zmol::read_zarku_molspec(mol, input_unit, false, false, "", ierr);
        zmol::allocate_zarku_molspec(mol, ierr);
        zmol::read_zarku_molspec_2(mol, input_unit, ierr);
        zmol::set_zarku_molspec(mol, ierr);
        zarku::zarku_method_module::Zarku_method_type job;
        job.unrst = true;
        zarku::check_zarku_method_and_molspec(out, mol, job, ierr);
        zmol::print_zarku_molspec(mol, out, ierr);
    });
    if (units::is_open(input_unit))
        units::close(input_unit);
    int ierr = 0;
    zmol::deallocate_zarku_molspec(zmol::zarku_molspec, ierr);
    return 0;
}
