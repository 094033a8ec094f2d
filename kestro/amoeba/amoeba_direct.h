// AMOEBA real-space multipole sum: the pair kernel that one atom's pair-list sublist goes
// through, in Ewald form (erfc-screened Coulomb, or bare Coulomb with eedmeth 4) and in isotropic
// periodic sum form. For every partner inside ee_dsum_cut it adds the permanent multipole energy
// and forces, the energy of the d dipoles in the permanent field, the forces on both induced sets,
// the potential derivatives of both atoms to the torque field, and a symmetric virial; inside
// ee_damped_cut the induced terms lose the share that Thole damping removes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kestro/ewald/short_ene_pair.h"

namespace kestro::amoeba_direct {

// Bit values: 1 valid, 4 fields, 8 energy and forces.
inline std::int32_t do_flag = 0;
void am_direct_set_user_bit(int value);

// The direct-sum switch of the Ewald set-up: S(x) at x = ee_switch_scale r, by eedmeth (1 cubic
// table, 4 reals a knot; 2 linear table, 2 reals a knot; 3 analytic by ee_type; 4 none).
struct Ewald_switch {
    double ew_coeff = 0;
    double eedtbdns = 0;
    std::span<const double> cubic;
    std::span<const double> linear;
    std::int32_t ee_type = 1;
    std::int32_t eedmeth = 4;
    double ee_switch_scale = 0;
};

// The switch's constants in the form the shared table lookups read.
ewald::Elec_constants switch_constants(const Ewald_switch& sw);

// The options of the real-space sum.
struct Cuts {
    double ee_dsum_cut = 7.0;
    double ee_damped_cut = 4.5;
    double thole_expon_coeff = 0.39;
};

// Per-atom inputs (1-based atoms at 0-based storage): sq_polinv, is_polarizable, the two induced
// sets (3 per atom) and the global multipoles (10 per atom); the torque field (10 per atom) is
// added to.
struct Sites {
    std::span<const double> sq_polinv;
    std::span<const std::int32_t> is_polarizable;
    std::span<const double> ind_dip_d, ind_dip_p;
    std::span<const double> global_multipole;
    std::span<double> torque_field;
};

// The pair list's images: positions (3 per image), atom of each image, the 18 translations.
struct Images {
    std::span<const double> imagcrds;
    std::span<const std::int32_t> bckptr;
    std::span<const double> tranvec;
};

// One sublist's walk: the 18 translations minus the heading position, so that a partner's
// separation costs three additions, and each packed word checked against the images (a word
// outside them, or an image of an atom outside 1..natom, stops the run naming `routine`).
class Sublist_images {
public:
    Sublist_images(const Images& im, const double* xyz, const char* routine, std::int32_t i)
        : im_(im), nimage_(im.imagcrds.size() / 3), routine_(routine), i_(i) {
        for (int t = 0; t < 18; ++t)
            for (int a = 0; a < 3; ++a)
                shifted_[3 * t + a] = im.tranvec[3 * t + a] - xyz[a];
    }
    // The partner's image (1-based) of a checked word.
    std::uint32_t image_of(std::uint32_t word) const {
        const std::uint32_t code = word >> 27, image = word & 0x7FFFFFFu;
        if (code < 1 || code > 18 || image < 1 || image > nimage_)
            bad_word(word, code, image);
        return image;
    }
    // Its separation from the heading position, plus `offset` (a reduced site's displacement).
    void separation(std::uint32_t word, std::uint32_t image, double d[3],
                    const double* offset = nullptr) const {
        const double* xj = &im_.imagcrds[3 * (image - 1)];
        const double* sh = &shifted_[3 * ((word >> 27) - 1)];
        for (int a = 0; a < 3; ++a)
            d[a] = xj[a] + (offset != nullptr ? offset[a] : 0.0) + sh[a];
    }
    std::int32_t atom_of(std::uint32_t image, std::size_t natom) const {
        const std::int32_t j = im_.bckptr[image - 1];
        if (j < 1 || static_cast<std::size_t>(j) > natom)
            bad_atom(image, j, natom);
        return j;
    }

private:
    [[noreturn]] void bad_word(std::uint32_t word, std::uint32_t code, std::uint32_t image) const;
    [[noreturn]] void bad_atom(std::uint32_t image, std::int32_t j, std::size_t natom) const;
    const Images& im_;
    std::size_t nimage_;
    const char* routine_;
    std::int32_t i_;
    double shifted_[54];
};

// Energies (kcal/mol), forces (3 per atom) and the 3 x 3 virial (column-major), all added to.
struct Accumulators {
    double& e_perm;
    double& e_ind;
    std::span<double> frc;
    std::span<double, 9> virial;
};

// B_0 .. B_5 of the screened Coulomb function S(ee_switch_scale r)/r from the switch value S and
// slope S' at r: B0 = S/r, B1 = (B0 - scale S')/r^2, B_n = ((2n-1) B_(n-1) - scale S' (2
// beta^2)^(n-1)) / r^2. The radial values of the tensors are f_n = (-1)^n B_n.
std::array<double, 6> ewald_radial(double s, double ds, double scale, double beta, double r,
                                   double rinv2);

// The Thole complements lambda'_3, lambda'_5, lambda'_7, lambda'_9 at the damping exponent A:
// the shares of the bare Coulomb radial values 1, 2, 3, 4 that damping removes.
std::array<double, 4> thole_complements(double A);

// f -= T mu for a symmetric 3 x 3 tensor stored xx xy xz yy yz zz.
inline void subtract_tensor_times(const double* t, const double* mu, double* f) {
    f[0] -= t[0] * mu[0] + t[1] * mu[1] + t[2] * mu[2];
    f[1] -= t[1] * mu[0] + t[3] * mu[1] + t[4] * mu[2];
    f[2] -= t[2] * mu[0] + t[4] * mu[1] + t[5] * mu[2];
}

// virial += v with its off-diagonal pairs averaged (both column-major 3 x 3).
void add_symmetrised(const double* v, std::span<double, 9> virial);

// The knot (1-based) a switch table must hold for a distance r: int(eedtbdns scale r) + 2.
std::int64_t switch_knots_needed(double eedtbdns, double scale, double r);
// Stops the run (status 1) when the table of eedmeth 1 or 2 is shorter than a pair inside
// ee_dsum_cut can read, naming the table's reach and ee_switch_scale * ee_dsum_cut. `n_knots` is
// the number of knots each table holds.
void check_switch_table(const Ewald_switch& sw, std::int64_t n_knots, double ee_dsum_cut);
// The same for the run's Ewald records, once at set-up.
void am_direct_check_switch_table();

// The pair kernels for atom i (1-based) and its sublist of packed words (translation code in
// bits 27-31, image index in bits 0-26), i's image at xyz_i. They run only when do_flag holds
// bits 1 and 8. An eedmeth outside 1-4 stops the run at the first pair inside the cut-off ("bad
// eedmeth in ew_short_dip: "); a listed pair at r = 0 stops it naming both atoms.
void am_direct_ene_force_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                           const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                           const Cuts& cuts, const Sites& sites, const Images& images,
                           const Accumulators& acc);
// The isotropic periodic sum form: the radial values are nbips::fipsmdq's; the switch is unused.
void am_ips_ene_force_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                        const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                        const Cuts& cuts, const Sites& sites, const Images& images,
                        const Accumulators& acc);

// The run's switch, options, per-atom records and pair-list images (x: the engine's real work
// array, which holds the switch tables).
Ewald_switch current_switch(std::span<const double> x);
Cuts current_cuts();
Sites current_sites(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p);
Images current_images();

// Dipole tensors of the last permanent-field pass: for pair n the atoms (i, j) at 2n, 2n+1 and
// the tensor xx xy xz yy yz zz at 6n..6n+5; size_dipole_dipole_list is the capacity (-1 before
// the first pass), num_pairs_in_ee_cut the last count.
inline std::vector<std::int32_t> dipole_dipole_list;
inline std::vector<double> dipole_dipole_tensor;
inline std::int32_t num_tensor = 0;
inline std::int32_t size_dipole_dipole_list = -1;
inline std::int32_t num_pairs_in_ee_cut = 0;

// The tensor cache a field kernel fills.
struct Tensor_cache {
    std::span<std::int32_t> list;
    std::span<double> tensor;
    std::int32_t capacity = 0;
    std::int32_t& num_tensor;
};

// Permanent-field kernels for atom i's sublist: for every partner inside ee_dsum_cut with at least
// one polarizable atom, the gradient of the partner's potential is added to `field` (3 per atom)
// at each polarizable atom of the pair (Thole-damped below ee_damped_cut) and the pair's dipole
// tensor is cached. Run only when do_flag holds bits 1 and 4. A pair past the cache's capacity
// stops the run ("Too many dipole_dipole interactions for allocated"); so does an eedmeth outside
// 1-4 at the first pair that needs the switch.
void am_direct_permfield_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                           const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                           const Cuts& cuts, const Sites& sites, const Images& images,
                           const Tensor_cache& cache, std::span<double> field);
void am_ips_permfield_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                        const std::array<double, 3>& xyz_i, const Ewald_switch& sw,
                        const Cuts& cuts, const Sites& sites, const Images& images,
                        const Tensor_cache& cache, std::span<double> field);

// Pairs of the whole list (sublist) closer than cut, whatever the atoms' polarizabilities.
std::int32_t am_direct_count_num_ee_pairs(std::span<const std::uint32_t> pairs, double cut);
void am_direct_increment_ee_pairs(std::span<const std::uint32_t> pairs,
                                  const std::array<double, 3>& xyz_i, double cut,
                                  const Images& images, std::int64_t& count);

// The real-space permanent field over the whole pair list, added to `field`; the cache is counted
// first and grown (to 1.25 times the count, with the sizing line on the run log) whenever the count
// exceeds its capacity, then refilled. Must precede every dipole-field pass of a force call.
void am_direct_permfield(std::span<const std::uint32_t> pairs, std::span<const double> x,
                         std::span<double> field);
// Fields of both dipole sets from the cache: field_d(i) -= T d(j), field_d(j) -= T d(i), the same
// for p. Only with bits 1 and 4.
void am_direct_dip_dip_field(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                             std::span<double> field_d, std::span<double> field_p);
void am_direct_calc_dipdip_field(std::int32_t num_pairs, std::span<const std::int32_t> list,
                                 std::span<const double> tensors, std::span<const double> dip_1,
                                 std::span<const double> dip_2, std::span<double> field_1,
                                 std::span<double> field_2);

// Energies and forces of the real-space sum over the pair list: per atom with a sublist the Ewald
// (or isotropic periodic sum) multipole kernel, when multipoles were read, then the van der Waals
// kernel. The three energies are set; forces and the virial (column-major) are added to.
void am_direct_ene_frc(std::span<const std::uint32_t> pairs, std::span<const double> crd,
                       std::span<const double> x, std::span<const double> ind_dip_d,
                       std::span<const double> ind_dip_p, double& ene_perm, double& ene_ind,
                       double& ene_vdw, std::span<double> frc, std::span<double, 9> virial);

} // namespace kestro::amoeba_direct
