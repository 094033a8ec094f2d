#include "kestro/input/rdparm1.h"

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/ew_cntrl.h"
#include "kestro/terms/charmm_mod.h"
#include "kestro/terms/extra_pts.h"
#include "kestro/terms/ff11_mod.h"
#include "lib/constants.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/unit_lines.h"
#include "lib/units.h"

namespace kestro {
namespace {

constexpr int out = 6;
constexpr int pointers_count = 33;
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

// Runs one formatted read of the unit; a field that does not fit its layout (or a malformed
// layout in the file) ends the run with the reader's message.
template <class Read> void read_from(int unit, Read&& read) {
    try {
        Unit_line_source src(unit);
        read(src);
    } catch (const ffmt::Read_error& e) {
        units::write_line(out, e.what());
        mexit(out, 1);
    } catch (const std::invalid_argument& e) {
        units::write_line(out, e.what());
        mexit(out, 1);
    }
}

void read_fields(int unit, std::string_view fmt, std::initializer_list<ffmt::Target> targets) {
    read_from(unit, [&](ffmt::Line_source& src) { ffmt::read(fmt, src, targets); });
}

int search(int unit, std::string_view default_format, std::string_view flag, Section_format& fmt) {
    int status = 0;
    nxtsec(unit, out, 1, default_format, flag, fmt, status);
    return status;
}

bool refuse(const std::string& message, std::int32_t& ierr) {
    units::write_line(out, "ERROR: POINTERS " + message);
    ierr = 1;
    return true;
}

// The counts that size the work arrays and tables: none negative, nres within natom, and the
// largest block each one sizes within 32-bit lengths (worked out in 64 bits).
bool counts_unusable(std::int32_t& ierr) {
    const auto& m = memory_module::memory;
    struct Named {
        const char* name;
        std::int32_t value;
    };
    const Named counts[] = {{"natom", m.natom},
                            {"ntypes", m.ntypes},
                            {"nbonh", m.nbonh},
                            {"ntheth", m.ntheth},
                            {"nphih", m.nphih},
                            {"nnb", m.nnb},
                            {"nres", m.nres},
                            {"nbona", m.nbona},
                            {"ntheta", m.ntheta},
                            {"nphia", m.nphia},
                            {"numbnd", parms::numbnd},
                            {"numang", parms::numang},
                            {"nptra", parms::nptra},
                            {"nsolty", m.nsolty},
                            {"nphb", parms::nphb},
                            {"nbond_pert", m.nbond_pert},
                            {"nangle_pert", m.nangle_pert},
                            {"ndihed_pert", m.ndihed_pert},
                            {"ifbox", run_options::boxi.ifbox},
                            {"nresmax", m.nresmax},
                            {"numextra", fr_ptr.numextra},
                            {"ncopy", m.ncopy},
                            {"c4pairwise", parms::c4pairwise}};
    for (const Named& c : counts) {
        if (c.value < 0)
            return refuse("count " + std::string(c.name) + " = " + std::to_string(c.value) +
                              " is negative",
                          ierr);
    }
    if (m.nres > m.natom)
        return refuse("count nres = " + std::to_string(m.nres) +
                          " is larger than natom = " + std::to_string(m.natom),
                      ierr);

    using I = std::int64_t;
    const I bonds = I{m.nbonh} + m.nbona + m.nbond_pert;
    const I angles = I{m.ntheth} + m.ntheta + m.nangle_pert;
    const I dihedrals = I{m.nphih} + m.nphia + m.ndihed_pert;
    struct Sized {
        const char* what;
        I value;
        I largest_block;
    };
    const Sized sized[] = {
        {"count natom", m.natom, 6 * (3 * I{m.natom} + 50000)},
        {"count ntypes", m.ntypes, I{m.ntypes} * m.ntypes},
        {"count nnb", m.nnb, 4 * I{m.nnb}},
        {"count c4pairwise", parms::c4pairwise, 3 * I{parms::c4pairwise}},
        {"bond count nbonh + nbona + nbond_pert", bonds, 4 * bonds},
        {"angle count ntheth + ntheta + nangle_pert", angles, 5 * angles},
        {"dihedral count nphih + nphia + ndihed_pert", dihedrals, 36 * dihedrals + 5 * 4000},
    };
    for (const Sized& s : sized) {
        if (s.largest_block > int32_max)
            return refuse(std::string(s.what) + " = " + std::to_string(s.value) +
                              " is too large for 32-bit array sizes",
                          ierr);
    }
    return false;
}

void store_counts(const std::array<std::int32_t, pointers_count>& p) {
    auto& m = memory_module::memory;
    m.natom = p[0];
    m.ntypes = p[1];
    m.nbonh = p[2];
    m.ntheth = p[4];
    m.nphih = p[6];
    m.nparm = p[9];
    m.nnb = p[10];
    m.nres = p[11];
    m.nbona = p[12];
    m.ntheta = p[13];
    m.nphia = p[14];
    parms::numbnd = p[15];
    parms::numang = p[16];
    parms::nptra = p[17];
    m.nsolty = p[18];
    parms::nphb = p[19];
    m.pert_flag = p[20];
    m.nbond_pert = p[21];
    m.nangle_pert = p[22];
    m.ndihed_pert = p[23];
    run_options::boxi.ifbox = p[27];
    m.nresmax = p[28];
    run_options::boxi.ifcap = p[29];
    fr_ptr.numextra = p[30];
    m.ncopy = p[31];
    parms::c4pairwise = p[32];
}

void read_polarisation_model(int unit, Section_format& fmt) {
    auto& ipol = run_options::mdi.ipol;
    if (search(unit, "(12I6)", "IPOL", fmt) == 0) {
        std::int32_t from_file = 0;
        read_fields(unit, fmt.trimmed(), {&from_file});
        if (ipol != constants::unset_ipol && ipol != from_file)
            units::write(
                out, "(/,a,/,a,/,a)",
                {"Warning: ipol has been retired.", "  ipol is replaced by the value in prmtop."});
        ipol = from_file;
    }
    if (ipol == constants::unset_ipol)
        ipol = 0;
    ewald::ewcntrl.polarizable = ipol <= 4 ? ipol : 2;
    ewald::ewcntrl.induced = amoeba_mdin::iamoeba > 0 ? 1 : ipol;
}

// The force-field description lines; a count below 1 still has its first line.
void detect_charmm(int unit, Section_format& fmt) {
    if (search(unit, "(i,a)", "FORCE_FIELD_TYPE", fmt) != 0)
        return;
    std::int32_t count = 0;
    Fixed_text<80> text;
    read_fields(unit, fmt.trimmed(), {&count, &text});
    std::vector<Fixed_text<80>> lines;
    try {
        lines.push_back(text);
        // Grown line by line: a count larger than the section ends at its last line, not in a
        // huge allocation.
        for (std::int32_t i = 2; i <= count; ++i) {
            std::int32_t dropped = 0;
            read_fields(unit, fmt.trimmed(), {&dropped, &text});
            lines.push_back(text);
        }
    } catch (const std::bad_alloc&) {
        aass("ierr==0", __FILE__, __LINE__);
    }
    charmm_mod::check_for_charmm(static_cast<std::int32_t>(lines.size()), lines);
}

} // namespace

bool need_to_bail(int status, std::string_view flag, std::int32_t& ierr) {
    ierr = 0;
    if (status != Section_locator::absent)
        return false;
    const std::string_view name = flag.substr(0, flag.find_last_not_of(' ') + 1);
    units::write(out, "(3a)", {"ERROR: Flag \"", name, "\" not found in PARM file"});
    ierr = 1;
    return true;
}

void rdparm1(int unit, std::int32_t& ierr) {
    ierr = 0;
    reml2.rescan_request = 1;
    Section_format fmt;

    if (search(unit, "(A80)", "CTITLE", fmt) != 0 &&
        need_to_bail(search(unit, "(A80)", "TITLE", fmt), "TITLE", ierr))
        return;
    read_fields(unit, "(A80)", {&file_io_dat::title});

    if (need_to_bail(search(unit, "(12I6)", "POINTERS", fmt), "POINTERS", ierr))
        return;
    std::array<std::int32_t, pointers_count> p{};
    read_from(unit, [&](ffmt::Line_source& src) { ffmt::read_ints(fmt.trimmed(), src, p); });
    store_counts(p);

    if (memory_module::memory.nparm == 1) {
        units::write_list(out, {" *** THIS VERSION WILL NOT ACCEPT TOPOLOGY FILES"});
        units::write_list(out, {"     THAT WERE CREATED BY TREVOK, WITH NPARM=1"});
        units::write_list(out, {"     USE A VERSION COMPILED WITH -DLES "});
        ierr = 1;
        return;
    }
    if (counts_unusable(ierr))
        return;

    const auto& m = memory_module::memory;
    parms::nttyp = m.ntypes * (m.ntypes + 1) / 2;

    if (p[3] != m.nbona || p[5] != m.ntheta || p[7] != m.nphia) {
        units::write_list(out, {"Kestro no longer allows constraints in prmtop"});
        units::write_list(out, {"...must have nbona=mbona, ntheta=mtheta, nphi=mphi"});
        mexit(out, 1);
    }

    read_polarisation_model(unit, fmt);
    detect_charmm(unit, fmt);
    if (search(unit, "(i,a)", "CMAP_COUNT", fmt) == 0)
        ff11_mod::check_cmap();
}

} // namespace kestro
