// The isokinetic thermostat's restart pair for a small system: the first byte picks the atom
// count, the rest is the text of both files.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kestro/md/isokinetic.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int natom = data[0] % 8;
    const std::string text(fuzz::text_of(data + 1, size - 1));
    std::vector<double> out;
    isokinetic::read_triples(text, natom, out);
    const std::string path = fuzz::scratch_file(text, "freez");
    std::vector<double> v(3 * static_cast<std::size_t>(natom), 0.0);
    isokinetic::State s;
    s.resize(natom);
    fuzz::guarded([&] { isokinetic::read_restart(path, path, v, s); });
    return 0;
}
