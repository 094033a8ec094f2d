// The collective-variable dispatcher: the `&colvar` group reader, the per-type operations routed
// by type code, and the type-level answers (periodic, bounds, reference file, axis, quaternion,
// difference, interpolation).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/core/option_group.h"
#include "kestro/sampling/nfe_colvar_type.h"

namespace kestro::nfe_colvar {

using nfe_colvar_type::Colvar_t;

// The type key of a code (1..26), or "" for any other value.
std::string_view type_key(std::int32_t code);

// The keys of a `&colvar` group, bound to the group variables of nfe_colvar_type.
option_group::Group colvar_option_group();

// Reads the next `&colvar` group of `unit` into the empty record cv; cvno (the variable's
// number in its method, from 1) names it in the messages of the list limits.
void colvar_nlread(int unit, Colvar_t& cv, std::int32_t cvno = 0);
void colvar_bootstrap(Colvar_t& cv, std::int32_t cvno, std::span<const double> amass);
void colvar_print(const Colvar_t& cv, int lun);
double colvar_value(Colvar_t& cv, std::span<const double> x);
// f += fcv * d(value)/dx; follows a value call on the same coordinates.
void colvar_force(Colvar_t& cv, std::span<const double> x, double fcv, std::span<double> f);
void colvar_cleanup(Colvar_t& cv);

double colvar_difference(const Colvar_t& cv, double y1, double y2);
double colvar_interpolate(const Colvar_t& cv, double a1, double x1, double a2, double x2);

bool colvar_is_periodic(const Colvar_t& cv);
bool colvar_has_min(const Colvar_t& cv);
bool colvar_has_max(const Colvar_t& cv);
bool colvar_has_refcrd(const Colvar_t& cv);
bool colvar_has_axis(const Colvar_t& cv);
bool colvar_is_quaternion(const Colvar_t& cv);
double colvar_min(const Colvar_t& cv);
double colvar_max(const Colvar_t& cv);

} // namespace kestro::nfe_colvar
