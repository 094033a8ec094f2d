// The record in which a library caller describes the run, and its default fills. The layout is
// shared with the Python binding byte for byte, so member order, types and offsets are fixed and
// checked below. The engine never keeps the record; the option reader copies what it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "kestro/core/gb_models.h"
#include "kestro/qmmm/qmmm_input_options.h"
#include "lib/fixed_text.h"

namespace kestro::kestro_api {

struct Kestro_input {
    double extdiel;
    double intdiel;
    double rgbmax;
    double saltcon;
    double cut;
    double dielc;
    double rdt; // read only by the LES build's generalized Born
    double fswitch;
    double restraint_wt;
    std::int32_t igb;
    std::int32_t alpb;
    std::int32_t gbsa;
    std::int32_t lj1264;
    std::int32_t plj1264;
    std::int32_t ipb;
    std::int32_t inp;
    std::int32_t vdwmeth;
    std::int32_t ew_type;
    std::int32_t ntb; // as the caller states it; the option reader derives its own
    std::int32_t ifqnt;
    std::int32_t jfastw;
    std::int32_t ntf;
    std::int32_t ntc;
    std::int32_t ntr;
    std::int32_t ibelly;
    std::int32_t mask_from_ref;
    Fixed_text<256> restraintmask;
    Fixed_text<256> bellymask;
    Fixed_text<256> refc;
    // 4 bytes of alignment padding follow; the default fills leave them alone.
};

static_assert(std::is_standard_layout_v<Kestro_input>);
static_assert(std::is_trivially_copyable_v<Kestro_input>);
static_assert(sizeof(Kestro_input) == 912);
static_assert(offsetof(Kestro_input, extdiel) == 0);
static_assert(offsetof(Kestro_input, intdiel) == 8);
static_assert(offsetof(Kestro_input, rgbmax) == 16);
static_assert(offsetof(Kestro_input, saltcon) == 24);
static_assert(offsetof(Kestro_input, cut) == 32);
static_assert(offsetof(Kestro_input, dielc) == 40);
static_assert(offsetof(Kestro_input, rdt) == 48);
static_assert(offsetof(Kestro_input, fswitch) == 56);
static_assert(offsetof(Kestro_input, restraint_wt) == 64);
static_assert(offsetof(Kestro_input, igb) == 72);
static_assert(offsetof(Kestro_input, alpb) == 76);
static_assert(offsetof(Kestro_input, gbsa) == 80);
static_assert(offsetof(Kestro_input, lj1264) == 84);
static_assert(offsetof(Kestro_input, plj1264) == 88);
static_assert(offsetof(Kestro_input, ipb) == 92);
static_assert(offsetof(Kestro_input, inp) == 96);
static_assert(offsetof(Kestro_input, vdwmeth) == 100);
static_assert(offsetof(Kestro_input, ew_type) == 104);
static_assert(offsetof(Kestro_input, ntb) == 108);
static_assert(offsetof(Kestro_input, ifqnt) == 112);
static_assert(offsetof(Kestro_input, jfastw) == 116);
static_assert(offsetof(Kestro_input, ntf) == 120);
static_assert(offsetof(Kestro_input, ntc) == 124);
static_assert(offsetof(Kestro_input, ntr) == 128);
static_assert(offsetof(Kestro_input, ibelly) == 132);
static_assert(offsetof(Kestro_input, mask_from_ref) == 136);
static_assert(offsetof(Kestro_input, restraintmask) == 140);
static_assert(offsetof(Kestro_input, bellymask) == 396);
static_assert(offsetof(Kestro_input, refc) == 652);

// The generalized-Born models the gas-phase defaults take.
using kestro::known_gb_model;

// Periodic defaults.
void pme_kestro_input(Kestro_input& input);
// Gas-phase defaults, then the generalized-Born model `gb` when one is given. An unknown model is
// reported on standard error and leaves the vacuum defaults.
void gas_kestro_input(Kestro_input& input, std::optional<std::int32_t> gb);
// QM/MM option defaults.
void qm_kestro_input(qmmm_module::Qmmm_input_options& options);

} // namespace kestro::kestro_api
