// The NetCDF convention checks and look-ups over a file of the input's bytes: the trajectory and
// restart checks and the count of whole records, then every set-up and read call a reader makes
// on an open file.
#include <array>

#include "fuzz/fuzz_support.h"
#include "lib/netcdf_conventions.h"
#include "lib/netcdf_header.h"

using namespace kestro;
namespace nc = kestro::velmonetcdf_mod;

// Puts one scratch file through the NetCDF checks by path, then through the set-up and read calls
// on one open id, and last through a read by path again. Ids and counts filled by the set-up calls
// are handed on to the reads. Everything runs under one guard, and most return codes are dropped
// so that a refused layout still reaches the later calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nc::verbose_netcdf = 0;
    const std::string path = fuzz::scratch_file(fuzz::text_of(data, size), "conventions.nc");
    fuzz::guarded([&] {
        (void)nc::nc_checktraj(path);
        (void)nc::nc_checkrestart(path);
        (void)netcdf_header::records(path);
        int ncid = -1;
        // This return leaves only the lambda, but it skips the restart-index read at the end as
        // well.
        if (nc::nc_openread(path, ncid) != 0)
            return;
        nc::Title title;
        int nframes = 0, natom = 0, coordvid = -1, velocityvid = -1, timevid = -1, lengthvid = -1,
            anglevid = -1, remdvid = -1;
        double time = 0.0, a, b, c, alpha, beta, gamma;
        for (bool restart : {false, true})
            (void)nc::nc_checkconventions(ncid, restart);
        (void)nc::nc_setupmdcrd(ncid, title, nframes, natom, coordvid, velocityvid, timevid,
                                lengthvid, anglevid, remdvid);
        (void)nc::nc_setuprestart(ncid, title, natom, coordvid, velocityvid, remdvid, time);
        (void)nc::nc_readrestartbox(ncid, a, b, c, alpha, beta, gamma);
        // nframes starts at 0, so unless a set-up call has changed it the second pass asks for
        // frame 0.
        for (int frame : {1, nframes})
            (void)nc::nc_readtrajbox(ncid, a, b, c, alpha, beta, gamma, frame);
        int indicesvid = -1, groupsvid = -1, valuesvid = -1, length = 0;
        (void)nc::nc_setupremddimension(ncid, length);
        (void)nc::nc_setupmultid(ncid, 2, indicesvid, groupsvid, valuesvid);
        double temp0 = 0.0;
        int eptotvid = -1, binsvid = -1, iseed = 0;
        // The reservoir is read only after its set-up returns 0; one energy and one cluster number
        // are enough for the single record asked for.
        if (nc::nc_setupreservoir(ncid, nframes, temp0, natom, coordvid, velocityvid, eptotvid,
                                  binsvid, iseed) == 0) {
            std::array<double, 1> energy{};
            std::array<int, 1> cluster{};
            (void)nc::nc_readreservoir(ncid, 1, eptotvid, binsvid, energy, cluster);
        }
        nc::nc_close(ncid);
        // Two entries each, to match the dimension count of 2 passed below.
        std::array<int, 2> indices{}, groups{};
        int repidx = 0, crdidx = 0;
        (void)nc::nc_readrestartindices(path, indices, groups, repidx, crdidx, 2);
    });
    return 0;
}
