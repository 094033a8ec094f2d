// The analysis library's trajectory readers (format found from the content: NetCDF, DCD, XTC,
// TRR, mol2, PDB, text restart, text trajectory) on arbitrary bytes: the first byte gives the
// topology's atom count and whether it has a box, the rest is the file. Every frame found is read,
// whole and then the first half of its atoms alone.
#include "fuzz/fuzz_support.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/options.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lorimax::SuppressErrorMsg(true);
    if (size < 1)
        return 0;
    const int natom = 1 + (data[0] & 0x1f);
    const bool box = (data[0] & 0x20) != 0;
    const std::string path =
        kestro::fuzz::scratch_file(kestro::fuzz::text_of(data + 1, size - 1), "lorimax_traj");
    lorimax::Topology top;
    for (int i = 0; i < natom; ++i)
        top.AddTopAtom(lorimax::Atom("C", 0.0, 12.0, "CT"), lorimax::Residue("MOL", 1, ' ', ' '));
    if (box) {
        lorimax::Box b;
        b.SetupFromXyzAbg(20, 21, 22, 90, 90, 90);
        top.SetParmBox(b);
    }
    lorimax::DataSet_Coords_TRJ trj;
    // The frame range words: a fixed range, none, or the input's first line.
    std::string_view rest = kestro::fuzz::text_of(data + 1, size - 1);
    const std::string words = (data[0] & 0x80) != 0   ? std::string(kestro::fuzz::first_line(rest))
                              : (data[0] & 0x40) != 0 ? "2 -1 2"
                                                      : "";
    lorimax::ArgList range(words);
    if (trj.AddSingleTrajin(path, range, &top) != 0)
        return 0;
    lorimax::Frame f = trj.AllocateFrame();
    const lorimax::AtomMask half(0, (natom + 1) / 2, natom);
    lorimax::Frame part((natom + 1) / 2);
    for (std::size_t i = 0; i < trj.Size() && i < 64; ++i) {
        trj.ReadFrame(static_cast<int>(i), f);
        trj.ReadFrame(static_cast<int>(i), part, half);
    }
    return 0;
}
