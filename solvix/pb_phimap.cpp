/*
 * Writes the potential of one grid level to a file in one of three layouts, chosen by phiform. The
 * potential arrives in internal units and is scaled on the way out, to kT/e for the binary map and
 * to kcal/(mol e) for the text table and the OpenDX field. The form and the grid size are checked
 * before a file is opened, so a rejected call leaves an existing map untouched. Progress and
 * warning lines go to unit 6, the map to its own unit.
 */
#include "solvix/pb_phimap.h"

#include <cstring>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/ffmt.h"
#include "lib/units.h"
#include "solvix/gen_dx_file.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {
namespace {

constexpr int map_unit = 64;
constexpr double kt_factor = 0.0040303472096336; // frcfac / 0.593 kcal/mol

// Status replace overwrites a map left from an earlier run. A failed open stops the run here, so
// the callers write to the unit without testing it.
void open_map(const std::string& file, units::Form form) {
    std::string error;
    if (!units::open(map_unit, file, units::Status::replace, form, units::Position::rewind, &error))
        fatal_line("PB Bomb in pb_write_phimap(): cannot open \"" + file + "\": " + error);
}

// Puts n raw bytes out as one unformatted record. The caller must give the exact byte count, since
// nothing here can check it against the data.
void record(const void* data, std::size_t n) {
    units::write_record(map_unit, std::span(static_cast<const std::byte*>(data), n));
}

} // namespace

std::string phimap_name(std::int32_t phiform) {
    return phiform == 0 || phiform == 1 ? "solvix_phi.phi" : "solvix_phi.dx";
}

void pb_write_phimap(std::int32_t phiform, const Phimap_level& lv, const std::string& file) {
    if (phiform < 0 || phiform > 2) {
        units::write_line(6, "SOLVIX Warning, unrecognizable phimap output format.");
        units::write_line(6, "No phimap will be written out.");
        return;
    }
    // The extents are tested as well as the count, because two negative extents would still
    // multiply to a positive number of nodes.
    const std::int64_t n = lv.g.interior_count();
    if (lv.g.xm < 1 || lv.g.ym < 1 || lv.g.zm < 1 || static_cast<std::int64_t>(lv.phi.size()) < n)
        fatal_line("PB Bomb in pb_write_phimap(): the potential is shorter than the grid");
    const auto N = static_cast<std::size_t>(n);
    if (phiform == 0) {
        units::write_line(6, "writing potential map in delphi format");
        open_map(file, units::Form::unformatted);
        // The lengths 20, 70 and 16 are those of the literals with their padding blanks; changing
        // a text means changing its count, or record reads past it or cuts it.
        record(" start of phimap    ", 20);
        record(" potential ------ VELMO SOLVIX ------ phimap in kT/e (0.593kcal/mol-e)", 70);
        std::vector<float> v(N);
        for (std::size_t p = 0; p < N; ++p)
            v[p] = static_cast<float>(lv.phi[p] * kt_factor);
        record(v.data(), 4 * N);
        record(" end of phimap  ", 16);
        // The closing record packs four 4-byte reals and one 4-byte integer, 20 bytes in all. The
        // first real is the inverse spacing, so h = 0.5 is stored as 2.0.
        unsigned char tail[20];
        const float f[4] = {static_cast<float>(1.0 / lv.h), static_cast<float>(lv.cx),
                            static_cast<float>(lv.cy), static_cast<float>(lv.cz)};
        const auto xm = static_cast<std::int32_t>(lv.g.xm);
        std::memcpy(tail, f, 16);
        std::memcpy(tail + 16, &xm, 4);
        record(tail, 20);
        units::close(map_unit);
    } else if (phiform == 1) {
        units::write_line(6, "writing potential map in velmo format");
        open_map(file, units::Form::formatted);
        for (const char* line :
             {"# the following data is provided:", "# h, gox, goy, goz", "# xm, ym, zm",
              "# phi(1:xmymzm) in kcal/mol-e",
              "# mapping between (i,j,k) and phi index:", "# i + xm * ( j-1 + ym * ( k-1 ) )",
              "# grid coordinates: xg = gox + h*i; ", "# yg = goy + h*j; zg = goz + h*k"})
            units::write_line(map_unit, line);
        units::write(map_unit, "(ES16.8E2 ,ES16.8E2, ES16.8E2, ES16.8E2)",
                     {lv.h, lv.gox, lv.goy, lv.goz});
        units::write(map_unit, "(I8 , I8, I8)",
                     {static_cast<std::int32_t>(lv.g.xm), static_cast<std::int32_t>(lv.g.ym),
                      static_cast<std::int32_t>(lv.g.zm)});
        const std::string_view six = "(ES18.8E3, ES18.8E3, ES18.8E3, ES18.8E3, ES18.8E3, ES18.8E3)";
        std::vector<ffmt::Arg> line;
        // Six values go on a line and the last line takes what is left: N = 8 gives lines of 6 and
        // 2, while N = 12 gives two full lines and then the blank one.
        for (std::size_t p = 0; p < N; p += 6) {
            line.clear();
            for (std::size_t q = p; q < std::min(N, p + 6); ++q)
                line.emplace_back(lv.phi[q] * frcfac);
            units::write(map_unit, six, std::span<const ffmt::Arg>(line));
        }
        if (N % 6 == 0)
            units::write_line(map_unit, ""); // the remainder line, empty
        units::close(map_unit);
    } else {
        units::write_line(6, "writing potential map in dx format");
        std::vector<double> v(N);
        for (std::size_t p = 0; p < N; ++p)
            v[p] = lv.phi[p] * frcfac;
        // The unit and the file name are handed over, so this branch does not call open_map or
        // close the unit itself.
        gen_dx_file(static_cast<std::int32_t>(lv.g.xm), static_cast<std::int32_t>(lv.g.ym),
                    static_cast<std::int32_t>(lv.g.zm), lv.h, lv.gox, lv.goy, lv.goz, v, file,
                    map_unit, "Electrostatic Potential         ");
    }
}

} // namespace kestro::poisson_boltzmann
