/*
 * Fills the caller's run description with periodic or gas-phase starting values. common_defaults
 * leaves igb, cut, ntb and vdwmeth unset, so each public fill must set these four itself.
 */
#include "kestro/api/kestro_input.h"

#include "lib/units.h"

namespace kestro::kestro_api {

namespace {

// The fields both default sets share. Members are set one by one so that the padding bytes are
// never written.
void common_defaults(Kestro_input& in) {
    in.extdiel = 1.0;
    in.intdiel = 1.0;
    in.rgbmax = 25.0;
    in.saltcon = 0.0;
    in.dielc = 1.0;
    in.rdt = 0.0;
    in.fswitch = -1.0;
    in.restraint_wt = 0.0;
    in.alpb = 0;
    in.gbsa = 0;
    in.lj1264 = 0;
    in.plj1264 = 0;
    in.ipb = 0;
    in.inp = 0;
    in.ew_type = 0;
    in.ifqnt = 0;
    in.jfastw = 0;
    in.ntf = 1;
    in.ntc = 1;
    in.ntr = 0;
    in.ibelly = 0;
    in.mask_from_ref = 0;
    in.restraintmask = "";
    in.bellymask = "";
    in.refc = "";
}

} // namespace

void pme_kestro_input(Kestro_input& in) {
    common_defaults(in);
    in.igb = 0;
    in.cut = 8.0;
    in.ntb = 1;
    in.vdwmeth = 1;
}

void gas_kestro_input(Kestro_input& in, std::optional<std::int32_t> gb) {
    common_defaults(in);
    in.igb = 6;
    in.cut = 1000.0;
    in.ntb = 0;
    in.vdwmeth = 0;
    if (!gb)
        return;
    // Returning here keeps igb 6 and extdiel 1.0, the same record as when no model is given.
    if (!known_gb_model(*gb)) {
        units::write_list(0, {"Illegal gb model. Setting to vacuum"});
        return;
    }
    // An accepted model 0 is stored as igb 6 like the vacuum case, but still receives the extdiel
    // of 78.5 below.
    in.igb = *gb == 0 ? 6 : *gb;
    in.extdiel = 78.5;
    // Model 10 also needs ipb and inp, which are 0 in the other default sets.
    if (*gb == 10) {
        in.ipb = 1;
        in.inp = 1;
    }
}

void qm_kestro_input(qmmm_module::Qmmm_input_options& options) {
    qmmm_module::default_qmmm_input_options(options);
}

} // namespace kestro::kestro_api
