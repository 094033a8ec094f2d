// Run-option records of one run: integers (mdi), reals (mdr), texts (mds) and the periodic box
// (boxi, boxr). Most members are options of the cntrl group; the others are derived by the stage
// that writes them. One instance of each per process, zero (texts blank) until the option reader
// sets its defaults. Member order is fixed and checked below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::run_options {

// Every member is a 4-byte integer, so there is no padding and a member's byte offset is its
// position times 4, counting from 0. A new member shifts each one after it, so mdi_count and the
// checked offsets past the insertion must change with it.
struct Mdi_rec {
    std::int32_t natom_md = 0;
    std::int32_t nspm = 0;
    std::int32_t ig = 0;
    std::int32_t ntx = 0;
    std::int32_t ntcx = 0;
    std::int32_t ntxo = 0;
    std::int32_t ntt = 0;
    std::int32_t ntp = 0;
    std::int32_t ntr = 0;
    std::int32_t start_mode = 0;
    std::int32_t nscm = 0;
    std::int32_t natom_dof = 0;
    std::int32_t ntc = 0;
    std::int32_t ntcc = 0;
    std::int32_t ntf = 0;
    std::int32_t ntn = 0;
    std::int32_t nb_update = 0;
    std::int32_t nsnb = 0;
    std::int32_t ndfmin = 0;
    std::int32_t nstlim = 0;
    std::int32_t nrc = 0;
    std::int32_t ntrx = 0;
    std::int32_t npscal = 0;
    std::int32_t imin = 0;
    std::int32_t maxcyc = 0;
    std::int32_t ncyc = 0;
    std::int32_t ntmin = 0;
    std::int32_t irest = 0;
    std::int32_t jfastw = 0;
    // These three fill positions 29 to 31; settle_int4 and settle_int5 stand apart at 61 and 62,
    // so the five cannot be walked as one array.
    std::int32_t settle_int1 = 0;
    std::int32_t settle_int2 = 0;
    std::int32_t settle_int3 = 0;
    std::int32_t igb = 0;
    std::int32_t alpb = 0;
    std::int32_t iyammp = 0;
    std::int32_t gbsa = 0;
    std::int32_t vrand = 0;
    std::int32_t numexchg = 0;
    std::int32_t repcrd = 0;
    std::int32_t numwatkeep = 0;
    std::int32_t hybridgb = 0;
    std::int32_t barostat = 0;
    std::int32_t mcbarint = 0;
    std::int32_t iwrap = 0;
    std::int32_t nrespa = 0;
    std::int32_t respa_step = 0;
    std::int32_t nrespai = 0;
    std::int32_t icfe = 0;
    std::int32_t rbornstat = 0;
    std::int32_t ivcap = 0;
    std::int32_t idecomp = 0;
    std::int32_t klambda = 0;
    std::int32_t icnstph = 0;
    std::int32_t ntcnstph = 0;
    std::int32_t maxdup = 0;
    std::int32_t vv = 0;
    std::int32_t tmode = 0;
    std::int32_t ipol = 0;
    std::int32_t iesp = 0;
    std::int32_t ievb = 0;
    std::int32_t num_noshake = 0;
    std::int32_t settle_int4 = 0;
    std::int32_t settle_int5 = 0;
    std::int32_t profile_mpi = 0;
    std::int32_t lj1264 = 0;
    std::int32_t plj1264 = 0;
    std::int32_t ipb = 0;
    std::int32_t inp = 0;
    std::int32_t ntrelax = 0;
    std::int32_t dec_verbose = 0;
    std::int32_t vdwmodel = 0;
    std::int32_t csurften = 0;
    std::int32_t ninterface = 0;
    std::int32_t ig_from_clock = 0;
    std::int32_t nkija = 0;
    std::int32_t idistr = 0;
    std::int32_t baroscalingdir = 0;
    std::int32_t is_nucleic = 0;
    std::int32_t icnste = 0;
    std::int32_t ntcnste = 0;
    std::int32_t ntrelaxe = 0;
    std::int32_t mask_from_ref = 0;
    std::int32_t reservoir_exchange_step = 0;
    std::int32_t isynctraj = 0;
    std::int32_t iextpot = 0;
};
// Counted by hand: it has to change together with each added or dropped member, or the size check
// stops the build. 85 members take 340 bytes.
inline constexpr int mdi_count = 85;
static_assert(sizeof(Mdi_rec) == mdi_count * 4);
// The offset checks pin single members as landmarks. Two integers swapped between landmarks leave
// both the size and these offsets as they were, so the order there has to be kept by hand.
static_assert(offsetof(Mdi_rec, ig) == 2 * 4);
static_assert(offsetof(Mdi_rec, nstlim) == 19 * 4);
// igb comes after 32 integers and starts at byte 128; a member inserted before it breaks this
// check and the ones that follow.
static_assert(offsetof(Mdi_rec, igb) == 32 * 4);
static_assert(offsetof(Mdi_rec, maxdup) == 54 * 4);
static_assert(offsetof(Mdi_rec, ipb) == 66 * 4);
static_assert(offsetof(Mdi_rec, icnste) == 78 * 4);
static_assert(offsetof(Mdi_rec, iextpot) == 84 * 4);

// Holds only doubles, single or in an array, so positions count in steps of 8 bytes and no padding
// arises.
struct Mdr_rec {
    double t = 0;
    double dt = 0;
    double temp0 = 0;
    double tautp = 0;
    double pres0 = 0;
    double comp = 0;
    double taup = 0;
    double report_value = 0;
    double tempi = 0;
    double tol = 0;
    double taur = 0;
    double dx0 = 0;
    double drms = 0;
    double vlimit = 0;
    // The array fills positions 14 to 22, which is why tmass, the next member, is checked at 23
    // and not at 15.
    std::array<double, 9> settle_params{}; // derived by the rigid-water set-up
    double tmass = 0;
    double tmassinv = 0;
    double gb_kappa = 0;
    double offset = 0;
    double surften = 0;
    double gamma_ln = 0;
    double extdiel = 0;
    double intdiel = 0;
    double rdt = 0;
    double gbalpha = 0;
    double gbbeta = 0;
    double gbgamma = 0;
    double cut_inner = 0;
    double clambda = 0;
    double saltcon = 0;
    double solvph = 0;
    double rgbmax = 0;
    double screen_radius_max = 0;
    double restraint_wt = 0;
    double skmin = 0;
    double skmax = 0;
    double vfac = 0;
    double gbneckscale = 0;
    double arad = 0;
    double gbalphah = 0;
    double gbbetah = 0;
    double gbgammah = 0;
    double gbalphac = 0;
    double gbbetac = 0;
    double gbgammac = 0;
    double gbalphan = 0;
    double gbbetan = 0;
    double gbgamman = 0;
    double gbalphaos = 0;
    double gbbetaos = 0;
    double gbgammaos = 0;
    double gbalphap = 0;
    double gbbetap = 0;
    double gbgammap = 0;
    double sh = 0;
    double sc = 0;
    double sn = 0;
    double so = 0;
    double ss = 0;
    double sp = 0;
    double gamma_ten = 0;
    // Five alpha, beta, gamma triples start here at position 69 and fill 15 places, which puts
    // screen_hnu at 84.
    double gb_alpha_hnu = 0;
    double gb_beta_hnu = 0;
    double gb_gamma_hnu = 0;
    double gb_alpha_cnu = 0;
    double gb_beta_cnu = 0;
    double gb_gamma_cnu = 0;
    double gb_alpha_nnu = 0;
    double gb_beta_nnu = 0;
    double gb_gamma_nnu = 0;
    double gb_alpha_onu = 0;
    double gb_beta_onu = 0;
    double gb_gamma_onu = 0;
    double gb_alpha_pnu = 0;
    double gb_beta_pnu = 0;
    double gb_gamma_pnu = 0;
    double screen_hnu = 0;
    double screen_cnu = 0;
    double screen_nnu = 0;
    double screen_onu = 0;
    double screen_pnu = 0;
    double fswitch = 0;
    double sinrtau = 0;
    double solve = 0;
};
// 83 single doubles and the 9 of the array make 92, or 736 bytes.
inline constexpr int mdr_count = 92; // settle_params counts 9
static_assert(sizeof(Mdr_rec) == mdr_count * 8);
static_assert(offsetof(Mdr_rec, report_value) == 7 * 8);
static_assert(offsetof(Mdr_rec, settle_params) == 14 * 8);
static_assert(offsetof(Mdr_rec, tmass) == 23 * 8);
static_assert(offsetof(Mdr_rec, gbalpha) == 32 * 8);
static_assert(offsetof(Mdr_rec, restraint_wt) == 41 * 8);
static_assert(offsetof(Mdr_rec, gamma_ten) == 68 * 8);
static_assert(offsetof(Mdr_rec, gb_alpha_hnu) == 69 * 8);
static_assert(offsetof(Mdr_rec, screen_hnu) == 84 * 8);
static_assert(offsetof(Mdr_rec, solve) == 91 * 8);

using Mask_text = Fixed_text<256>;

// Character data only: the masks take 256 bytes each and the names 4 each, so the members follow
// one another without gaps.
struct Mds_rec {
    Mask_text restraintmask;
    Mask_text bellymask;
    Mask_text tgtfitmask;
    Mask_text tgtrmsmask;
    Mask_text noshakemask;
    Mask_text crgmask;
    // Water residue, oxygen, first and second hydrogen names.
    std::array<Word4, 4> water_names;
    // Stands after water_names, not with the other six masks, so it starts at byte 1552 (6 * 256 +
    // 16).
    Mask_text iwrap_mask;
};
// 1808 bytes in all. This holds only while Fixed_text keeps nothing beside its characters; a
// separately stored length or end marker would break it.
static_assert(sizeof(Mds_rec) == 7 * 256 + 16);
static_assert(offsetof(Mds_rec, water_names) == 6 * 256);

struct Boxi_rec {
    std::int32_t ntb = 0;
    std::int32_t ifbox = 0;      // the topology's box kind
    std::int32_t setup_int1 = 0; // written and read by the library set-up only
    std::int32_t setup_int2 = 0;
    std::int32_t ifcap = 0;  // solvent-cap flag
    std::int32_t natcap = 0; // atoms in the cap
    std::int32_t nmr_box_count = 0;
};
static_assert(sizeof(Boxi_rec) == 7 * 4);
static_assert(offsetof(Boxi_rec, ifcap) == 4 * 4);

// Doubles and arrays of doubles without padding, so the array lengths are part of the layout:
// resizing one moves everything after it.
struct Boxr_rec {
    std::array<double, 3> box{}; // box lengths (A)
    double cut = 0;
    double dielc = 0;
    // Fills positions 5 to 7, between dielc at 4 and cutcap at 8.
    std::array<double, 3> virtual_box{};
    double cutcap = 0;
    double xcap = 0;
    double ycap = 0;
    double zcap = 0;
    double fcap = 0;
    double xlorth = 0;
    double ylorth = 0;
    double zlorth = 0;
    double xorth = 0;
    double yorth = 0;
    double zorth = 0;
    double forth = 0;
    double nmr_box_scale = 0;
    // The four nmr_box arrays have fixed room: 100 values in the first two, 200 in the last two.
    // std::array is not required to check an index given with [], so a writer has to stay within
    // these lengths.
    std::array<double, 100> nmr_box_a{};
    std::array<double, 100> nmr_box_b{};
    std::array<double, 200> nmr_box_c{};
    std::array<double, 200> nmr_box_d{};
    double vdwscale = 0;
};
static_assert(offsetof(Boxr_rec, cut) == 3 * 8);
static_assert(offsetof(Boxr_rec, cutcap) == 8 * 8);
static_assert(offsetof(Boxr_rec, nmr_box_scale) == 20 * 8);
static_assert(offsetof(Boxr_rec, nmr_box_a) == 21 * 8);
// 21 doubles before the four arrays, 600 in them and vdwscale last make 622 doubles, or 4976
// bytes.
static_assert(sizeof(Boxr_rec) == (21 + 600 + 1) * 8);

// Being inline, each of these is one object shared by all source files that include the header, so
// a value set in one is seen in the others. Nothing here locks them.
inline Mdi_rec mdi;
inline Mdr_rec mdr;
inline Mds_rec mds;
inline Boxi_rec boxi;
inline Boxr_rec boxr;

} // namespace kestro::run_options
