// The internal-coordinate checkpoint file: the input is the file, read into the residues of a
// water and a Cartesian atom. Reading may not end the run whatever the file holds, and the
// residues it accepts must convert without reading outside their arrays.

#include <fstream>

#include "fuzz/vnt_hdlc_residues.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestro::fuzz::enter_scratch_folder("vnt_hdlc");
    fuzz::hdlc_residues::create();
    std::ofstream("vnt_hdlc.chk", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    bool tok = false;
    if (!fuzz::guarded([&] { zarku::vnt_checkpoint_hdlc_read(tok); }))
        std::abort();
    fuzz::hdlc_residues::convert_and_destroy(tok, 100);
    return 0;
}
