// The suite's NetCDF conventions for trajectories ("VELMO") and restarts ("VELMORESTART"):
// creating files with the full layout, opening them, checking their conventions and finding
// their dimensions and variables. Operations return 0 for success and 1 for failure, the file
// checks a bool and the look-ups -1 for an absent item; nothing here ends the process.
//
// Dimension lists are slowest-varying first (frame, atom, spatial), as in the NetCDF C interface.
// Messages go to the unit `mdout` (0, standard error, until nc_setupvelmonetcdf sets it).
#pragma once

#include "lib/export.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::velmonetcdf_mod {

// When 0, the library error lines and the title note are not written; results are unchanged.
extern KESTRO_EXPORT int verbose_netcdf;
extern KESTRO_EXPORT int mdout;
extern KESTRO_EXPORT Fixed_text<10> programname;
extern KESTRO_EXPORT Fixed_text<10> programversion;

using Title = Fixed_text<80>;
using Context = std::optional<std::string_view>;

inline constexpr std::string_view file_exists_message =
    "Error: NetCDF file exists and -O not specified: ";

KESTRO_EXPORT void nc_setupvelmonetcdf(int unit, std::string_view program, std::string_view version);

// Error lines of a NetCDF status, written on `unit` whatever verbose_netcdf says: the library's
// message and, with a context, "  at " and the context.
KESTRO_EXPORT void write_nc_error(int unit, int status, Context context = std::nullopt);
// 0 for status 0; otherwise the error lines on mdout (when verbose) and 1.
KESTRO_EXPORT int nc_error(int status, Context context = std::nullopt);
KESTRO_EXPORT void checkncerror(int status, Context context = std::nullopt);

// ---- creating files

// Why an existing `name` cannot be replaced by a NetCDF file: not a regular file, or one that
// may not be written (the system's reason). Empty when it can, or does not exist.
KESTRO_EXPORT std::string cannot_overwrite(std::string_view name);

// Creates a trajectory (restart false: 32-bit reals over an unlimited `frame` dimension) or a
// restart (64-bit reals, no frame) and defines every requested item; the file is left open in
// data mode with the label variables written. owrite 'N' refuses to replace an existing file.
// Ids of items not requested are left as they are. A trajectory needs `framedid`.
KESTRO_EXPORT int nc_create(std::string_view name, char owrite, bool restart, int natom, bool coords,
              bool velocities, bool box, bool remd_values, bool time, bool forces,
              std::string_view title, int& ncid, int& timevid, int& coordvid, int& velocityvid,
              int& forcevid, int& cell_lengthvid, int& cell_anglevid, int& remd_valuesvid,
              int* framedid = nullptr);

// One variable of 0, 1, 2 or 3 dimensions (any other count is taken as 3) over `dimids`,
// slowest first; `type` is a NetCDF type code (NC_FLOAT ...). The id, or -1 after nc_error.
KESTRO_EXPORT int nc_define_var(int ncid, std::string_view name, int type, int ndims,
                  std::span<const int> dimids);

// Adds the replica-exchange variables to an open file (nothing when ncid < 0). `framedid` is
// needed for a trajectory, `groupsvid` for restart values.
KESTRO_EXPORT int nc_defineremdindices(int ncid, int nrepdim, int& indicesvid, int& repidxvid, int& crdidxvid,
                         std::span<const int> remd_types, bool restart, bool write_indices,
                         bool write_values, const int* framedid, int* groupsvid, int& valuesvid,
                         int& dimtypevid);

// ---- opening, checking and reading

KESTRO_EXPORT int nc_openread(std::string_view name, int& ncid);
KESTRO_EXPORT int nc_openwrite(std::string_view name, int& ncid);
KESTRO_EXPORT void nc_close(int ncid);

KESTRO_EXPORT bool netcdffileexists(std::string_view name);
KESTRO_EXPORT bool nc_checktraj(std::string_view name);
KESTRO_EXPORT bool nc_checkrestart(std::string_view name);
KESTRO_EXPORT int nc_checkconventions(int ncid, bool restart);

KESTRO_EXPORT int nc_gettitle(int ncid, Title& title);
KESTRO_EXPORT int getdiminfo(int ncid, std::string_view name, int& length);
KESTRO_EXPORT int getvarinfo(int ncid, std::string_view name);
KESTRO_EXPORT int checkattrtext(int ncid, int varid, std::string_view attribute, std::string_view expected);

KESTRO_EXPORT int nc_setupcoordsvelo(int ncid, int& natom, int& coordvid, int& velocityvid);
KESTRO_EXPORT int nc_setuptime(int ncid, int& timevid);
KESTRO_EXPORT int nc_setupframe(int ncid, int& nframes);
KESTRO_EXPORT void nc_setupbox(int ncid, int& cell_lengthvid, int& cell_anglevid);
KESTRO_EXPORT int nc_setupremdvalues(int ncid);
KESTRO_EXPORT int nc_setupremdtypes(int ncid);
KESTRO_EXPORT int nc_setupremddimension(int ncid, int& length);
// 0 found and consistent; 1 no remd_dimension; -1 inconsistent or a variable missing.
KESTRO_EXPORT int nc_setupmultid(int ncid, int nrepdim, int& indicesvid, int& groupsvid, int& valuesvid);

KESTRO_EXPORT int nc_setuprestart(int ncid, Title& title, int& natom, int& coordvid, int& velocityvid,
                    int& remd_valuesvid, double& time);
KESTRO_EXPORT int nc_setuptraj(int ncid, Title& title, int& natom, int& coordvid, int& velocityvid,
                 int& remd_valuesvid, double& time);
KESTRO_EXPORT int nc_setupmdcrd(int ncid, Title& title, int& nframes, int& natom, int& coordvid, int& velocityvid,
                  int& timevid, int& cell_lengthvid, int& cell_anglevid, int& remd_valuesvid);

KESTRO_EXPORT int nc_readrestartbox(int ncid, double& a, double& b, double& c, double& alpha, double& beta,
                      double& gamma);
// `frame` is 1-based.
KESTRO_EXPORT int nc_readtrajbox(int ncid, double& a, double& b, double& c, double& alpha, double& beta,
                   double& gamma, int frame);

// 0 read; 1 no indices in the file; -1 error.
KESTRO_EXPORT int nc_readrestartindices(std::string_view name, std::span<int> indices, std::span<int> groups,
                          int& repidx, int& crdidx, int nrepdim);

KESTRO_EXPORT int nc_setupreservoir(int ncid, int& nframes, double& temp0, int& natom, int& coordvid,
                      int& velocityvid, int& eptotvid, int& binsvid, int& iseed);
// `frame` is 1-based; reads one value into energy[0] (and cluster[0] when binsvid != -1).
KESTRO_EXPORT int nc_readreservoir(int ncid, int frame, int eptotvid, int binsvid, std::span<double> energy,
                     std::span<int> cluster);

} // namespace kestro::velmonetcdf_mod
