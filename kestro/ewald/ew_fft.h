// Real-to-complex 3-D FFT of the reciprocal-sum grids, and a general complex 3-D FFT.
//
// Real grid of N1 x N2 x N3 points (N1 even): point (x, y, z) at double index
// x + 2*nfftdim1*(y + nfftdim2*z). Half-spectrum in the same storage, z fastest: frequency
// (k1, k2, k3), 0 <= k1 <= N1/2, at complex index k3 + N3*(k1 + nfftdim1*k2); slot
// k1 = N1/2 + 1 is padding. fft_backrc goes real -> spectrum with exp(-i), fft_forwardrc
// spectrum -> real with exp(+i); neither normalises, so the pair multiplies by N1*N2*N3.
//
// The FFT table holds handles to transform plans made by fft_setup; the work array is
// 2*N2 doubles of column buffer followed by the transposed z-x-y copy of the grid. Every
// transform overwrites the work array, the row buffer and the twiddle arrays it is given.
#pragma once

namespace kestro::ewald {

struct Team;

// Padded dimensions and table and work sizes of an N1 x N2 x N3 grid; an odd N1 is a fatal input
// error.
void get_fftdims(int nfft1, int nfft2, int nfft3, int& nfftdim1, int& nfftdim2, int& nfftdim3,
                 int& nfftable, int& nffwork, int& sizfftab, int& sizffwk);

// Builds the table (sizfftab doubles) for this grid; array is not read.
void fft_setup(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
               int nfftdim1, int nfftdim2);

// Real grid -> half-spectrum, in place. tmpy holds 2*nfftdim1 doubles, alpha and beta N1 each.
void fft_backrc(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
                int nfftdim1, int nfftdim2, double* tmpy, double* alpha, double* beta);
// Half-spectrum -> real grid, in place.
void fft_forwardrc(double* array, double* fftable, double* ffwork, int nfft1, int nfft2, int nfft3,
                   int nfftdim1, int nfftdim2, double* tmpy, double* alpha, double* beta);

// The passes of fft_backrc and fft_forwardrc on the ranks of a team (thread_team.h), each rank
// calling with the same arguments; alpha and beta filled by fft_twiddles beforehand. The team
// is synchronised between stages, not at the end.
void fft_twiddles(int n1, double* alpha, double* beta);
void fft_back_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                      double* fftable, double* ffwork, const double* alpha, const double* beta,
                      const Team& team);
void fft_forward_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                         double* fftable, double* ffwork, const double* alpha, const double* beta,
                         const Team& team);

// The same passes with the spectrum out of place, at fft_spectrum(ffwork) in the layout above:
// the z transforms read one layout and write the other, so no transpose is made. The real grid
// is overwritten by the back pass; the spectrum, by the forward pass.
double* fft_spectrum(double* ffwork, int nfft2);
void fft_back_to_spectrum_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                                  double* fftable, double* spectrum, const double* alpha,
                                  const double* beta, const Team& team);
void fft_forward_from_spectrum_on_team(int n1, int n2, int n3, double* array, int nfftdim1,
                                       int nfftdim2, double* fftable, double* spectrum,
                                       const double* alpha, const double* beta, const Team& team);

// The passes in pieces, for a caller that works on the spectrum a row at a time: the x and y
// passes of this rank's planes (back: real -> complex; forward: the other way), and the z
// transforms of the one row k2 of the x-y transformed planes, into `row` (2 N3 (N1/2 + 1)
// doubles, laid out as the spectrum's row k2: k3 + N3 k1) and back out of it into the planes.
// fft_z_row_plans makes the row transforms' plans, for a row buffer aligned like `row`, before
// the team runs.
void fft_planes_back_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                             double* fftable, const double* alpha, const double* beta,
                             const Team& team);
void fft_planes_forward_on_team(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                                double* fftable, const double* alpha, const double* beta,
                                const Team& team);
void fft_z_row_plans(int n1, int n2, int n3, const double* array, int nfftdim1, int nfftdim2,
                     const double* row);
void fft_z_row_back(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2, int k2,
                    double* row);
void fft_z_row_forward(int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2, int k2,
                       double* row);

// isign 0 builds the table; any other value runs the forward (exp(-i)) pass sequence.
void fft3d0rc(int isign, int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
              double* fftable, double* ffwork, double* tmpy, double* alpha, double* beta);
// The inverse pass sequence; isign must be +1.
void fft3d_zxyrc(int isign, int n1, int n2, int n3, double* array, int nfftdim1, int nfftdim2,
                 double* fftable, double* ffwork, double* tmpy, double* alpha, double* beta);
// One plane (rows of 2*nfftdim1 doubles): -1 real -> complex, +1 complex -> real, 0 the x and
// y tables.
void fft2drc(int isign, int n1, int n2, double* plane, int nfftdim1, double* fftable,
             double* ffwork, double* tmpy, double* alpha, double* beta);

// General complex 3-D FFT: tables (3*ntable doubles) for N1, N2, N3, then the transform of w
// (complex (x, y, z) at x + ld1*(y + ld2*z)) in place; isign -1 exp(-i), +1 exp(+i), others
// transform nothing. work holds max(N1, N2, N3) complex values.
void pubz3di(int n1, int n2, int n3, double* table, int ntable);
void pubz3d(int isign, int n1, int n2, int n3, double* w, int ld1, int ld2, double* table,
            int ntable, double* work);

} // namespace kestro::ewald
