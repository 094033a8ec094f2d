#include "kestro/methods/dynamics_placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

namespace {

[[noreturn]] void sinr(const char* routine) {
    not_implemented(routine, "the stochastic isokinetic integrator (ntt = 10)");
}

[[noreturn]] void mcbar(const char* routine) {
    not_implemented(routine, "the Monte-Carlo barostat (barostat = 2)");
}

} // namespace

void sinr_t::sinr_init(std::int32_t, std::int32_t, double, double, double, double, double,
                       Sinr_rec&) {
    sinr("sinr_init");
}
void sinr_t::sinr_read_vels(double*, double&, Sinr_rec&) {
    sinr("sinr_read_vels");
}
void sinr_t::init_sinr_vels(double*, const double*, Sinr_rec&) {
    sinr("init_sinr_vels");
}
void sinr_t::ilvdt(double*, const double*, const double*, Sinr_rec&) {
    sinr("ilvdt");
}
void sinr_t::ilndt(double*, Sinr_rec&) {
    sinr("ilndt");
}
void sinr_t::iludt(double*, const double*, Sinr_rec&) {
    sinr("iludt");
}
void sinr_t::sinr_temp(const double*, const double*, std::int32_t, std::int32_t, Sinr_rec&) {
    sinr("sinr_temp");
}
void sinr_t::sinr_write_vels(const double*, std::int32_t, std::int32_t, std::int32_t, double,
                             Sinr_rec&) {
    sinr("sinr_write_vels");
}
void sinr_t::sinr_cleanup(Sinr_rec&) {
    sinr("sinr_cleanup");
}

void barostats::mcbar_trial(const Trial_args&) {
    mcbar("mcbar_trial");
}
void barostats::mcbar_summary() {
    mcbar("mcbar_summary");
}

} // namespace kestro
