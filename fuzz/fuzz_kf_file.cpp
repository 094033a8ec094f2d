// The keyed result-file reader: the input is the whole file; the open walks its superindex, then
// every variable is gathered into a buffer of its used length and of one element less, and the
// one-step reads of ADF and DFTB run under the guard.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/external_qm/kf_reader.h"

using namespace kestro;
using namespace kestro::kf_reader;

namespace {

template <class T> void gather_all(const KFVariable& v) {
    const std::size_t used =
        v.used_length > 0 && v.used_length < 100000 ? static_cast<std::size_t>(v.used_length) : 1;
    std::vector<T> buf(used);
    getKFVariableData(v, std::span<T>(buf));
    getKFVariableData(v, std::span<T>(buf).first(used - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "kf_file");
    {
        KFFile f;
        if (openKFFile(f, path) >= 0) {
            for (std::int32_t i = 0; i < f.sections.count; ++i) {
                const auto* sec = static_cast<const KFSection*>(getArrayListElement(f.sections, i));
                for (std::int32_t j = 0; j < sec->variables.count; ++j) {
                    const auto& v =
                        *static_cast<const KFVariable*>(getArrayListElement(sec->variables, j));
                    if (v.type == 2)
                        gather_all<double>(v);
                    else if (v.type == 3)
                        gather_all<char>(v);
                    else
                        gather_all<std::int32_t>(v);
                }
            }
        }
    }
    isValidKFFile(path);
    for (const bool dftb : {false, true})
        fuzz::guarded([&] {
            double e = 0;
            std::vector<double> g(6);
            std::array<double, 3> dip{};
            read_adf_results_(2, e, g, dftb, dip, path, true);
        });
    return 0;
}
