// The axes along which the DFT grid lays its Lebedev directions, and how much of the grid lies on
// each set of them.
//
// Every frame here is made from the atoms alone (their positions R_A about their weighted centre
// C and weights w_A, the atomic numbers, all 1 when they sum to zero), so a grid laid on it turns
// and moves with the molecule and keeps its energy. Signs, order and the cube's turns of the axes
// do not matter: the Lebedev rules are unchanged by the cube's symmetry (48 operations).
//
// The second moment M = sum w_A r_A r_A^T (r = R - C) with eigenvalues m0 <= m1 <= m2 decides
// the frame where its moments are apart. Its gaps d_lo = (m1 - m0) / tr M and d_hi = (m2 - m1) /
// tr M each give a share sigma(d): 0 below 1 %, 1 above 3 %, and S(x) between, for x =
// ln(d / 0.01) / ln 3, S(x) = x^4 (35 - 84 x + 70 x^2 - 20 x^3) (whose first three derivatives
// vanish at both ends). The grid lies on four frames with shares
//   principal axes                       sigma_lo sigma_hi
//   symmetric top about e0 (m1 = m2)     sigma_lo (1 - sigma_hi)
//   symmetric top about e2 (m0 = m1)     (1 - sigma_lo) sigma_hi
//   spherical top                        (1 - sigma_lo) (1 - sigma_hi)
// so one frame alone wherever both gaps are past 3 % or short of 1 %, and each frame only where
// what it needs is decided (a symmetric top's axis where its gap is at least 1 %).
//
// The frames of the tops come from the fourth- and sixth-rank moments of the atoms, the grid
// turned by Q. A spherical top's grid is the Q of largest |C4(Q)|, C4 = sum w_A (v_x^4 + v_y^4 +
// v_z^4 - 3/5 |v|^4) for v = Q^T r_A: the molecule's own cube (methane, SF6, P4 and their like). A
// symmetric top lays the cube axis (the grid repeats itself after 90 degrees about it) or the
// body diagonal (120 degrees) along its axis, whichever its atoms' in-plane harmonics of order 4,
// or 3 and 6, favour (both, with smooth shares, where the two are within 0.05 of balance), and
// turns the grid about it to the largest C(Q) = sum w_A g(Q^T r_A), g(v) =
// v_x^4 + v_y^4 + v_z^4 + 10 v_x^2 v_y^2 v_z^2 / |v|^2. Where two maxima are equal they are
// images of each other under the molecule's own symmetry and give one energy; where the cube does
// not hold that symmetry (BF3, benzene: the mirror in their plane) the maxima within 1e-2 (of
// sum w |r|^4) of the largest share the grid with weights 1 - S(D / 1e-2) (D the maximum's
// distance below the largest) over their sum, so that the energy and its slope stay continuous
// where two maxima trade places. Where the atoms are exactly symmetric under the turn (or
// mirror) that takes one such maximum's grid onto another's, both grids give one energy and
// the second's gradient is the first's turned and renumbered: the frame keeps one part with the
// maxima's summed share and lists the others as images of it, so the job lays one grid. A ring
// of 5, 7 or 8 atoms (C's harmonic about the cube axis near 0) lays instead one product grid
// about its axis, Gauss-Legendre polar rings with azimuths a multiple of n from the phase of the
// atoms' harmonic of order n: its turn by 2 pi / n is itself, so it follows the ring smoothly. A
// flat top of order 3 or 6 (BF3, benzene) lays such a grid of azimuths a multiple of 3 or 6 for
// its tied maxima along the diagonal, exact or distorted, handing it over to C's grid as the gap
// from the largest maximum to the next grows from 1e-2 to 3e-2 (so the images above are left to
// the Lebedev road, which tests take through flat_top_product_grid). A
// linear molecule's turn about its line (C flat within 1e-10
// of sum w |r|^4) is left as the lab gives it: its density does not change with it.
//
// Inside a band the frames of different kinds are often one grid (a spherical top stretched
// along a cube axis: its own cube is the symmetric top's) or nearly. Frames within 10 degrees
// of each other modulo the cube's turns lay one grid on their mean turn (the Karcher mean with
// their shares as weights) with their summed share; between 10 and 20 degrees apart each frame
// keeps a smooth share of its own grid, beyond 20 all of it.
//
// Positions in bohr, 3 per atom.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace zarku::zarku_gridpoints_module {

// `mean`: one grid on the mean turn of frames of other kinds that lie near each other.
enum class Frame_kind { lab, principal, top_e0, top_e2, spherical, mean };

struct Frame_part {
    Frame_kind kind = Frame_kind::lab;
    // Grid axis k (lab components) at 3k .. 3k + 2, a right-handed set.
    std::array<double, 9> axis{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    // The part's share of every grid weight: its kind's share times its side's (a top's grid
    // along the cube axis or the diagonal) times its tie share, the part's share of the equal
    // maxima of C of its kind and side.
    double share = 1.0;
    double kind_share = 1.0;
    double side = 1.0;
    double tie = 1.0;
    // A top's grid along the body diagonal (else a cube axis); a frame its atoms do not turn
    // about the top's axis (a linear molecule) or at all.
    bool diagonal = false;
    bool undecided = false;
    // A top's product grid about its axis: along the cube axis a ring's (a ring of 5, 7 or 8
    // atoms, whose turn C does not see), its side's share the ring's; along the diagonal a flat
    // top's of order 3 or 6 (BF3, benzene), its share that of its tied maxima of C.
    bool ring = false;
    // The ring's order n where the part's grid is a product rule about its third axis (rings
    // of Gauss-Legendre polar angles, azimuths a multiple of n), whose turn by 2 pi / n about
    // that axis is the same grid: the ring's n maxima are one grid. 0 for the Lebedev rules.
    int fold = 0;
};

inline constexpr std::size_t max_frame_parts = 40;

// A grid the frame leaves out because it is another part's turned by an exact symmetry of the
// atoms: an orthogonal `turn` about the atoms' weighted centre that takes atom a onto atom
// `atom[a]` (both from 0, of equal weight, within 1e-7 bohr).
struct Frame_image {
    int part = 0;
    std::array<double, 9> turn{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}; // columns
    std::vector<int> atom;
    // The image's share of the part's share (the part's own grid keeps the rest).
    double share = 0.0;
};

struct Grid_frame {
    // The parts with a share above 0, principal first; the lab axes alone when the molecule
    // gives no frame (less than two atoms apart, or the QM/MM-Ewald coupling).
    std::array<Frame_part, max_frame_parts> part{};
    int nparts = 1;
    // M's eigenvalues, ascending; all 0 when the grid lies on the lab axes.
    std::array<double, 3> moment{0.0, 0.0, 0.0};
    // The grids a single part stands for besides its own; empty where every grid is laid.
    std::vector<Frame_image> image;
    // Where frames of different kinds lie near each other modulo the cube's turns, one grid on
    // their mean turn stands for them: `source` the frames it is made from (with their own
    // shares), `listed[k]` the source part k keeps the rest of (-1 for the mean's grid).
    // Both empty otherwise.
    std::vector<Frame_part> source;
    std::vector<int> listed;

    // The share of the lab axes (1 or 0) and of the principal axes.
    double lab_share() const;
    double principal_share() const;
};

// The frame of the atoms at xyz with the given weights (one per atom).
Grid_frame molecule_frame(std::span<const double> xyz, std::span<const double> weight);

// Whether molecule_frame stands an exactly symmetric molecule's tied grids by one part and its
// images (true), or lays them all; tests compare the two.
extern bool share_symmetric_images;

// Whether molecule_frame lays one grid on the mean turn of near frames (true), or every
// frame's grid; tests compare the two.
extern bool share_near_frames;

// Whether a flat top of order 3 or 6 lays the product grid about its axis for its tied maxima
// along the body diagonal (true), or their Lebedev grids, blended or one with its images.
extern bool flat_top_product_grid;

// The share of a part's own grid among the grids it stands for (1 without images).
double own_share(const Grid_frame& frame, int part);

// Replaces `gradient` (3 per atom) by sum_k s_k S_k gradient over the images of the frame's
// single part and its own grid (S the turn and renumbering, s its share); `gradient` is that
// part's whole contribution.
void symmetrise_gradient(const Grid_frame& frame, std::span<double> gradient);

// Adds to `gradient` (3 per atom) the energy's change through the frame. For each part k,
// `torque[k]` is the energy's derivative with respect to turning that part's grid about the lab
// axes, the atoms held, and `energy[k]` its weighted energy (share included): it adds
// sum_k torque_k . d(theta_k)/dR + energy_k / share_k d(share_k)/dR.
void add_frame_gradient(const Grid_frame& frame, std::span<const std::array<double, 3>> torque,
                        std::span<const double> energy, std::span<const double> xyz,
                        std::span<const double> weight, std::span<double> gradient);

} // namespace zarku::zarku_gridpoints_module
