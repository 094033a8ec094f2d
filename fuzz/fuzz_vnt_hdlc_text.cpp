// The text form of the internal-coordinate checkpoint: the input is the file, read into the
// residues of a water and a Cartesian atom. Reading may not end the run whatever the file holds,
// and the residues it accepts must convert without reading outside their arrays.

#include <fstream>

#include "fuzz/vnt_hdlc_residues.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int unit = 100;
    kestro::fuzz::enter_scratch_folder("vnt_hdlc_text");
    fuzz::hdlc_residues::create();
    std::ofstream("vnt_hdlc.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    bool tok = false;
    const bool kept = fuzz::guarded([&] {
        units::open(unit, "vnt_hdlc.txt", units::Status::old_file, units::Form::formatted,
                    units::Position::rewind);
        zarku::vnthdlc_hdlclib::hdlc_rd_hdlc(unit, zarku::vnthdlc_hdlclib::hdlc, true, tok);
    });
    if (!kept)
        std::abort();
    fuzz::hdlc_residues::convert_and_destroy(tok, unit);
    return 0;
}
