// The string-method variable-set reader and the centre-list reader. The input is a set file, a
// line "--", and a centre list; "@" in the set stands for the centre list's path. A set that is
// read is also evaluated with its metric, and its paths wrapped.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/core/memory.h"
#include "kestro/sampling/asm_cv_utilities.h"
#include "kestro/sampling/asm_multicv.h"
#include "lib/units.h"

using namespace kestro;

// Sets up an eight-atom system in memory_module, then tries the centre list alone under kinds 5 to
// 8, and after that the variable set. Values are computed only when the preparation before them
// returned. That computation runs outside the guard, so only a preparation may end through mexit.
// Both stages share the state of asm_cv_utilities, so forget_cvs runs before each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const std::size_t cut = text.find("\n--\n");
    // Without a separator line the whole input is the set and the list is empty.
    const std::string_view list = cut == std::string_view::npos ? "" : text.substr(cut + 4);
    std::string set(text.substr(0, cut));
    const std::string list_path = fuzz::scratch_file(list, "string_centres");
    // The search resumes after the inserted path, so an "@" within that path is not replaced
    // again.
    for (std::size_t at = set.find('@'); at != std::string::npos;
         at = set.find('@', at + list_path.size()))
        set.replace(at, 1, list_path);
    const std::string set_path = fuzz::scratch_file(set, "string_cvs");

    units::open(6, "", units::Status::scratch, units::Form::formatted, units::Position::rewind);
    // Static, because memory_module::mass is built on this pointer and stays set after the call.
    static std::vector<double> mass = {12, 1, 14, 16, 1, 32, 2, 4};
    static const std::vector<double> x = {0.1,  0.2, -0.3, 1.4,  0.1,  0.2,  1.9, 1.3,
                                          -0.4, 2.8, 1.6,  0.9,  -0.7, 2.2,  1.1, 0.6,
                                          -1.2, 0.8, 3.1,  -0.5, 0.4,  -1.9, 0.7, -2.2};
    memory_module::memory.natom = 8;
    memory_module::mass = memory_module::Real_view(mass.data(), 8);
    asm_cv_utilities::forget_cvs();

    for (std::int32_t kind = 5; kind <= 8; ++kind) {
        std::int32_t index = 0;
        if (fuzz::guarded([&] { asm_multicv::prepare_multicv(kind, list_path, index); })) {
            double v = 0;
            std::vector<double> g(x.size());
            asm_multicv::calculate_multicv(index, x, v, g);
        }
    }
    asm_cv_utilities::forget_cvs();
    if (fuzz::guarded([&] { asm_cv_utilities::prepare_cvs(set_path); })) {
        namespace acu = asm_cv_utilities;
        acu::update_cvs(x);
        // The same values twice in a row, giving a path of two equal points.
        std::vector<double> path(acu::cvs);
        path.insert(path.end(), acu::cvs.begin(), acu::cvs.end());
        acu::to_continuous(path, acu::ncv);
        acu::to_period(path, acu::ncv);
        std::vector<double> boxed(acu::cvs);
        acu::to_box(boxed);
        acu::cv_distance(acu::cvs, boxed, acu::m);
    }
    return 0;
}
