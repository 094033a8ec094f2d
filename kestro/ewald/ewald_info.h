// Set-up of the periodic electrostatics from the run options and the `ewald` option group: the
// Ewald coefficient, the reciprocal grid, the limits of the regular sum, the box of a
// non-periodic run, the pair-list cut-offs and the erfc argument scale; and the small set-up
// routines around them (grid sizes, net charge, the box of a coordinate file). The dipole
// damping factors are set up with the topology (kestro/input/ewald_pol_info.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestro/core/option_group.h"

namespace kestro::ewald {

// The box handed to the reader and the options of the group without a record member.
struct Ewald_setup {
    double a = 0, b = 0, c = 0;
    double alpha = 0, beta = 0, gamma = 0;
    std::int32_t gridpointers = 1;
    std::int32_t column_fft = 0;
};

// Box and method by the run's periodicity, then every option of the group its default (the
// first two steps of read_ewald). The library road calls it alone.
void ewald_defaults(Ewald_setup& s);
// The keys of the `ewald` group bound to the records and to `s`.
option_group::Group ewald_group(Ewald_setup& s);

// The Ewald variant and the dispersion correction a library caller chose in its option record:
// they take the place of the defaults, as the group's keys do on the option-file road.
struct Method_choice {
    std::int32_t ew_type = 0;
    std::int32_t vdwmeth = 1;
};

// Defaults (or the caller's choice), the group when the option file holds one (unit 5), then
// everything derived from them, with the box a, b, c (A), alpha, beta, gamma (degrees). A read
// error of the group stops the run with status 1.
void read_ewald(double a, double b, double c, double alpha, double beta, double gamma,
                const Method_choice* caller = nullptr);
// read_ewald with the unit cell's current box, the box lengths of boxr, the orthorhombic check
// for non-isotropic scaling, the pair-list cut-offs and the erfc argument scale.
void load_ewald_info(int ntp, int csurften, const Method_choice* caller = nullptr);
// The option-file road: a periodic run (ntb /= 0) first takes its box from the coordinate file
// `inpcrd` (a NetCDF restart or the last line of a text file) into the unit cell.
void load_ewald_info(std::string_view inpcrd, int ntp, int csurften);

// A new direct-sum cut-off (Å) no larger than the one the pair list and the tables were built
// for: the direct sum and its filter follow it; the list cut-off stays.
void set_direct_cutoff(double cut);
// Raises the direct-sum cut-off (and with it the list reach and the filter) to `reach` when it is
// shorter: a model whose real-space sum reaches past cut takes its pairs from the same list.
void widen_list_reach(double reach);

// Smallest n >= int(x) with only the prime factors 2, 3 and 5 (searched over 100 integers).
void compute_nfft(double x, std::int32_t& n);
void check_prime_factors(std::int32_t n, std::int32_t& ok);
// Stops the run when n has another prime factor or, with `even`, is odd.
void test_prime_factors(std::string_view name, std::int32_t n, bool even);
// The coefficient for which erfc(beta cut) / cut drops to dsum_tol.
void find_ewaldcof(double cut, double dsum_tol, double& ew_coeff);

// The periodic box read from coordinate file `file` as the unit cell, refused by name with its
// values (run log, exit status 1) unless the lengths are finite, above 0 and at most 1e8 A and
// the angles make a cell of positive volume.
void fill_ucell_from_file(std::string_view file, double a, double b, double c, double alpha,
                          double beta, double gamma);

// Removes a round-off net charge (below 0.01 e) by spreading it over all atoms; charges are in
// the internal unit.
void check_neutral(std::span<double> charge, int natom);
// The coordinate file the periodic box was read from, and the atom count it gives: the box is
// read before the topology, and another system's file is told by its count, not by its box.
struct Box_file {
    std::string name;
    long atoms = 0;
};
extern Box_file box_file;
// Stops the run with the NATOM mismatch refusal when that file holds another atom count than the
// topology read; nothing when no box was read from a file.
void check_box_file_atoms();
// The box from the last line of a text coordinate file; stops the run when it has none.
void peek_ewald_inpcrd(std::string_view name, double& a, double& b, double& c, double& alpha,
                       double& beta, double& gamma);

} // namespace kestro::ewald
