// Every file name and unit number of a QM job: the names built from the input-file name, the
// basis and ECP directories from the environment, the basis-set file, SAD directory and ECP file
// found from the keyword line through the index file "basis_link", and their output lines.
//
// Names are blank-padded texts of fixed length; a name that does not fit its field is refused
// with a message, never cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace zarku::zarku_files_module {

extern kestro::Fixed_text<80> infilename;
extern kestro::Fixed_text<80> baseinfilename;
extern kestro::Fixed_text<80> outfilename;
extern kestro::Fixed_text<80> dmxfilename;
extern kestro::Fixed_text<80> rstfilename;
extern kestro::Fixed_text<80> cphffilename;
extern kestro::Fixed_text<80> pdbfilename;
extern kestro::Fixed_text<80> datafilename;
extern kestro::Fixed_text<80> intfilename;
extern kestro::Fixed_text<80> moldenfilename;
extern kestro::Fixed_text<240> basisdir; // from ZARKU_BASIS, else default_basis_dir()
extern kestro::Fixed_text<80> ecpdir;    // from ECPs
extern kestro::Fixed_text<80> basissetname;
extern kestro::Fixed_text<320> basisfilename;
extern kestro::Fixed_text<240> sadguessdir;
extern kestro::Fixed_text<80> ecpfilename;
extern kestro::Fixed_text<80> basiscustname;
extern bool fexist;
extern bool istemplate;   // the molecule does not come from the input file
extern bool write_molden; // "EXPORT=MOLDEN"
extern int wrtstep;       // current step of an interface job

// Fixed units.
inline constexpr int infile = 2020;
// The unit of the main output file, and the unit job output goes to: the main output file,
// pointed at the CPHF file while the finite-difference Hessian runs its displaced evaluations.
inline constexpr int main_outfile = 2021;
inline int ioutfile = main_outfile;
inline constexpr int idmxfile = 2022;
inline constexpr int irstfile = 2023;
inline constexpr int icphffile = 2024;
inline constexpr int ibasisfile = 2025; // the index file, then the basis-set file
inline constexpr int iecpfile = 2026;
inline constexpr int ibasiscustfile = 2027;
inline constexpr int ipdbfile = 2028;
inline constexpr int idatafile = 2029;
inline constexpr int iintfile = 2030;
inline constexpr int imoldenfile = 2031;

// Stores `value` in `field`; a value longer than the field ends the job with a message naming
// `what` and the length.
template <std::size_t N>
void assign_name(kestro::Fixed_text<N>& field, std::string_view value, std::string_view what);
void refuse_long_name(std::string_view what, std::size_t length, std::string_view value);

// The basis folder a job takes when ZARKU_BASIS is not set: share/zarku/basis beside the folder
// of the library or program holding the engine (where cmake --install puts the basis sets, and
// where a build links the source tree's); empty when that folder holds no basis_link.
std::string default_basis_dir();
// Replaces what default_basis_dir() finds (tests); nullopt finds it again.
void set_default_basis_dir(std::optional<std::string> dir);

// Reads ZARKU_BASIS (or takes the default folder) and ECPs and builds the job's file names from
// infilename. With api false
// the input-file name is the first command-line argument (set_command_line); a name without "."
// ends the run. ierr is not set.
void set_zarku_files(bool api, int& ierr);

// The input-file name less its last extension; the whole name when it has none.
std::string base_name(std::string_view input);

// The first command-line argument, recorded by the program's main for the command-line road.
void set_command_line(int argc, const char* const* argv);

// Finds the basis-set file, SAD directory and ECP file named by the capitalised keyword line.
// Without "BASIS=" the STO-3G files are taken. Failures end the job.
void read_basis_file(std::string_view line, int& ierr);

void print_zarku_io_file(int unit, int& ierr);
void print_basis_file(int unit);
void print_ecp_file(int unit);

template <std::size_t N>
void assign_name(kestro::Fixed_text<N>& field, std::string_view value, std::string_view what) {
    if (value.size() > N)
        refuse_long_name(what, N, value);
    field = value;
}

} // namespace zarku::zarku_files_module
