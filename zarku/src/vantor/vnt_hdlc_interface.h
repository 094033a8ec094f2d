// The optimiser's road to hybrid delocalised internal coordinates (HDLC, HDLC with total
// connection, DLC, DLC with total connection): residues from the per-atom codes, the layout of
// the variable vector over the inner and outer microiterative regions, conversions of
// coordinates, gradients and Hessians, the failure gauge of each residue across rebuilds, and
// the checkpoint file "vnt_hdlc.chk".
//
// The variable vector holds each region's residues in residue order, then its Cartesian atoms
// in atom order; frozen atoms take no variables. Arrays are column-major; atoms 1-based.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Residues from spec (positive: residue code, numbered by first appearance; 0 Cartesian;
// negative frozen), the type (1-4), the user constraints (5 x ncons) and connections (2 x nconn).
void vnt_hdlc_init(std::int32_t nat, std::span<const std::int32_t> spec, std::int32_t type,
                   std::int32_t ncons, std::span<const std::int32_t> cons, std::int32_t nconn,
                   std::span<const std::int32_t> conn);
// Variables of region 0 (all), 1 (inner) or 2 (outer), from glob.nat, glob.spec and glob.micspec.
void vnt_hdlc_get_nivar(std::int32_t region, std::int32_t& nivar);
// Builds every residue; connections are searched in frames nframe .. 1 of xcoords
// (3 x nat x nframe) and the residues built on frame 1. spec and mass are not used.
void vnt_hdlc_create(std::int32_t nat, std::int32_t nicore, std::span<const std::int32_t> spec,
                     std::span<const std::int32_t> micspec, std::span<const std::int32_t> znum,
                     std::int32_t nframe, std::span<const double> xcoords,
                     std::span<const double> weight, std::span<const double> mass);
void vnt_hdlc_getweight(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                        std::span<const std::int32_t> micspec, std::span<const double> weight,
                        std::span<double> iweight);
void vnt_hdlc_xtoi(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                   std::span<const std::int32_t> micspec, std::span<const double> xcoords,
                   std::span<const double> xgradient, std::span<double> icoords,
                   std::span<double> igradient);
// One residue only, made of the first atoms of the system.
void vnt_hdlc_hessian_xtoi(std::int32_t nat, std::int32_t nivar, std::span<const double> xcoords,
                           std::span<const double> xhessian, std::span<double> ihessian);
// xcoords holds the start on entry; ok false when a residue's back transformation broke down
// (its atoms then keep their entry Cartesians and its gauge rises by 1000).
void vnt_hdlc_itox(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                   std::span<const std::int32_t> micspec, std::span<const double> icoords,
                   std::span<double> xcoords, bool& ok);
// Tears the residues down, keeping each one's gauge for the next vnt_hdlc_create.
void vnt_hdlc_reset();
// Releases everything; nothing when not initialised.
void vnt_hdlc_destroy();
void vnt_checkpoint_hdlc_write();
// Never ends the run: ok false after a warning when the file is missing or does not fit.
void vnt_checkpoint_hdlc_read(bool& ok);

} // namespace zarku
