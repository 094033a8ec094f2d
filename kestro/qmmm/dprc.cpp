/*
 * Reads the dprc options into one shared record, turns its mask and file names into an atom
 * selection and name lists, and gathers the selected atoms' data at each step. The calls belong in
 * that order: dprc_read_mdin, new_dprc_iface, then cpt_dprc_iface per step, with the system's
 * arrays in memory_module filled before the second. The last two return at once unless idprc is
 * above 0, a value for which the reader ends the run.
 */
#include "kestro/qmmm/dprc.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/findmask.h"
#include "kestro/core/memory.h"
#include "kestro/core/option_group.h"
#include "kestro/qmmm/element_symbols.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::dprcmod {

namespace {

constexpr int log_unit = 6;

template <std::size_t N> Fixed_text<N> left_justified(const Fixed_text<N>& t) {
    return Fixed_text<N>(trim(t.view()));
}

} // namespace

void get_atomic_symbol_from_number(std::int32_t z, std::span<char> symbol) {
    // The table starts at atomic number 1, hence z - 1: 8 picks entry 7, "O ".
    const std::string_view s = z >= 1 && z <= 86 ? elementorbitalindex::elementsymbol[z - 1] : "XX";
    // Blanks first, so a buffer longer than the symbol has no stale characters; the min below cuts
    // the symbol to fit a shorter buffer.
    std::fill(symbol.begin(), symbol.end(), ' ');
    std::copy_n(s.begin(), std::min(s.size(), symbol.size()), symbol.begin());
}

void dprc_type_read_mdin(int unit, Dprc_type& record) {
    // The option values; the record takes them only when the correction stays off.
    std::int32_t idprc = 0, avg = 0;
    double rcut = 0.0;
    // The mask and two sets of four slots make nine texts of 2560 characters, 23040 in all, which
    // are kept on the heap rather than the stack.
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
    // The unit may have been read past the group already, so the search starts from the top.
    units::rewind(unit);
    const option_group::Result r = option_group::read(unit, g);
    if (!r.ok()) {
        // The reader's reason names the key and the line.
        if (!r.message.empty())
            units::write_line(log_unit, " " + r.message);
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
        // A slot counts as one model if either of its files is named: interfile in slots 1 and 2
        // with intrafile in slot 1 gives 2 models, not 3.
        if (!record.interfile[j].blank() || !record.intrafile[j].blank())
            ++models;
    }
    // The interval comes from ntwx, not from this group, so ntwx must have its final value before
    // this reader is called.
    record.frame_interval = ntwx;
    record.write_frame = 0;
    record.several_models = models >= 2 ? 1 : 0;
    // Averaging needs at least two models; with fewer, avg is stored as 0 whatever the input says.
    record.avg = models >= 2 ? avg : 0;
}

void dprc_read_mdin(int unit) {
    dprc_type_read_mdin(unit, dprc_nml);
}

void C_texts::add(std::string_view text) {
    std::vector<char> t(text.begin(), text.end());
    // An empty text becomes a lone NUL, so even a blank slot has a valid address in the list.
    t.push_back('\0');
    texts.push_back(std::move(t));
    // The address list is rebuilt on each addition to match texts entry by entry. The addresses
    // point into the buffers owned by texts and are good only while those live.
    pointers.clear();
    for (const auto& x : texts)
        pointers.push_back(x.data());
}

namespace {

namespace mm = memory_module;

template <class T> std::span<const T> whole(const View1<T>& v) {
    // A negative size is raised to 0 before the cast, which would otherwise make it an enormous
    // length.
    return {v.data(), static_cast<std::size_t>(std::max<std::int64_t>(v.size(), 0))};
}

} // namespace

void new_dprc_iface() {
    auto& d = dprc_nml;
    if (d.idprc <= 0)
        return;
    const auto& m = mm::memory;
    const std::int32_t natom = m.natom;
    // One entry per atom, all unselected to begin with; assemble_dprc_step insists on exactly this
    // length.
    d.selection.assign(static_cast<std::size_t>(std::max(natom, 0)), 0);
    // Zero makes the first step due as a frame if there are several models.
    d.frame_countdown = 0;
    // The mask reader marks the end of the text it was given: it works on a copy.
    auto mask = std::make_unique<Fixed_text<dprc_text>>(d.mask);
    findmask::atommask(natom, m.nres, 0, whole(mm::atom_name), whole(mm::velmo_atom_type),
                       whole(mm::residue_pointer), whole(mm::residue_label),
                       {mm::coordinate.data(), 3 * static_cast<std::size_t>(std::max(natom, 0))},
                       std::span<char>(mask->data(), mask->size()), d.selection);
    Dprc_models models;
    for (int j = 0; j < dprc_slots; ++j) {
        models.ninter += d.interfile[j].blank() ? 0 : 1;
        models.nintra += d.intrafile[j].blank() ? 0 : 1;
        // Blank slots are added too, as empty texts, so position j means the same slot in both
        // lists. With slots 1 and 3 filled, ninter is 2 but inter still has four entries.
        models.inter.add(trim(d.interfile[j].view()));
        models.intra.add(trim(d.intrafile[j].view()));
    }
    // Moving hands over the character buffers where they are, so the stored addresses stay valid.
    // A copy would get new buffers while its pointers still led to the old ones.
    dprc_models = std::move(models);
}

Dprc_step assemble_dprc_step(std::span<const double> crd) {
    const auto& d = dprc_nml;
    const auto& m = mm::memory;
    const std::int32_t natom = m.natom;
    const std::size_t n = static_cast<std::size_t>(std::max(natom, 0));
    // Catches a selection made for another atom count. The residue pointers need nres + 1 entries,
    // because a residue ends where the next one starts.
    if (d.selection.size() != n || crd.size() < 3 * n || m.nres < 0 ||
        mm::residue_pointer.size() < std::int64_t{m.nres} + 1)
        aass("the deep-potential selection holds this system", __FILE__, __LINE__);
    Dprc_step step;
    for (std::size_t a = 0; a < n; ++a)
        if (d.selection[a] > 0)
            step.idxs.push_back(static_cast<std::int32_t>(a));
    step.crd.assign(crd.begin(), crd.begin() + 3 * n);
    step.residues.assign(n, 0);
    // Residue r owns the atoms from its pointer up to the one before the next pointer: pointers 1,
    // 4, 6 put atoms 1 to 3 in residue 1 and atoms 4 and 5 in residue 2. The bounds 1 and natom
    // keep the index inside the array, and an atom in no residue keeps 0.
    for (std::int32_t r = 1; r <= m.nres; ++r)
        for (std::int32_t a = std::max(mm::residue_pointer(r), 1);
             a < mm::residue_pointer(r + 1) && a <= natom; ++a)
            step.residues[static_cast<std::size_t>(a - 1)] = r;
    // The entry at atomicnumber_off is a flag, and the numbers follow it: with an offset of 100,
    // ix(100) must be 1 and atom 1 is read from ix(101). Otherwise the number is worked out from
    // the atom's name and mass.
    const bool from_topology = m.atomicnumber_off > 0 && mm::ix.allocated() &&
                               mm::ix.size() >= std::int64_t{m.atomicnumber_off} + natom &&
                               mm::ix(m.atomicnumber_off) == 1;
    for (const std::int32_t i : step.idxs) {
        std::int32_t z = 0;
        if (from_topology)
            z = mm::ix(std::int64_t{m.atomicnumber_off} + i + 1);
        else
            qmmm_module::get_atomic_number(mm::atom_name(i + 1).view(), mm::mass(i + 1), z);
        step.atomic_numbers.push_back(z);
        std::array<char, 5> symbol{};
        get_atomic_symbol_from_number(z, symbol);
        step.names.add(trim(std::string_view(symbol.data(), symbol.size())));
    }
    return step;
}

void cpt_dprc_iface(std::span<const double> crd, double& /*energy*/, std::span<double> /*forces*/) {
    auto& d = dprc_nml;
    if (d.idprc <= 0)
        return;
    // Nothing evaluates the models: the input is built and let go.
    (void)assemble_dprc_step(crd);
    // The mark holds for this step alone, so it is cleared before the test.
    d.write_frame = 0;
    // The countdown is reset and then lowered in the same step. With an interval of 3 it runs 0,
    // 2, 1, 0 at the start of steps 1 to 4, so frames fall on steps 1, 4, 7. An interval of 0 or 1
    // makes every step a frame.
    if (d.several_models == 1 && d.frame_countdown < 1) {
        d.write_frame = 1;
        d.frame_countdown = d.frame_interval;
        const double max_force_std = 0.0;
        units::write(log_unit, "(a,a,f11.5,a)",
                     {"Active learning frame", " written with max. frc. std.: ", max_force_std,
                      " kcal/mol/A"});
    }
    --d.frame_countdown;
}

} // namespace kestro::dprcmod
