#include "kestro/qmmm/dprc.h"

#include <algorithm>
#include <memory>
#include <array>
#include <string_view>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/option_group.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::dprcmod {

namespace {

constexpr int log_unit = 6;

constexpr std::array<std::string_view, 86> element_symbols = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn"};

template <std::size_t N> Fixed_text<N> left_justified(const Fixed_text<N>& t) {
    return Fixed_text<N>(trim(t.view()));
}

} // namespace

void get_atomic_symbol_from_number(std::int32_t z, std::span<char> symbol) {
    const std::string_view s = z >= 1 && z <= 86 ? element_symbols[z - 1] : "XX";
    std::fill(symbol.begin(), symbol.end(), ' ');
    std::copy_n(s.begin(), std::min(s.size(), symbol.size()), symbol.begin());
}

void dprc_type_read_mdin(int unit, Dprc_type& record) {
    // The option values; the record takes them only when the correction stays off.
    std::int32_t idprc = 0, avg = 0;
    double rcut = 0.0;
    auto mask = std::make_unique<Fixed_text<dprc_text>>();
    auto inter = std::make_unique<std::array<Fixed_text<dprc_text>, dprc_slots>>();
    auto intra = std::make_unique<std::array<Fixed_text<dprc_text>, dprc_slots>>();
    const std::int32_t ntwx = file_io_dat::ntwx;

    option_group::Group g("dprc");
    g.add("idprc", idprc)
        .add("mask", *mask)
        .add("rcut", rcut)
        .add_array("interfile", std::span(*inter))
        .add_array("intrafile", std::span(*intra))
        .add("avg", avg);
    units::rewind(unit);
    const option_group::Result r = option_group::read(unit, g);
    if (!r.ok()) {
        units::write_line(log_unit, "Error reading namelist &dprc.");
        mexit(log_unit, 1);
    }
    if (idprc > 0) {
        units::write_line(log_unit, " Cannot use idprc>0 within &dprc because velmo was not");
        units::write_line(log_unit, " configured to use deepmdkit. To use this feature, you");
        units::write_line(log_unit, " need to download and install deepmdkit and reconfigure");
        units::write_line(log_unit, " velmo with the -DKESTRO_DEEPMDKIT=ON configure switch.");
        mexit(log_unit, 1);
    }
    record.idprc = idprc;
    record.mask = left_justified(*mask);
    record.rcut = rcut;
    int models = 0;
    for (int j = 0; j < dprc_slots; ++j) {
        record.interfile[j] = left_justified((*inter)[j]);
        record.intrafile[j] = left_justified((*intra)[j]);
        if (!record.interfile[j].blank() || !record.intrafile[j].blank())
            ++models;
    }
    record.frame_interval = ntwx;
    record.write_frame = 0;
    record.several_models = models >= 2 ? 1 : 0;
    record.avg = models >= 2 ? avg : 0;
}

void dprc_read_mdin(int unit) { dprc_type_read_mdin(unit, dprc_nml); }

} // namespace kestro::dprcmod
