/*
 * Takes the counts that the rest of the topology reading depends on and refuses unusable ones
 * before later code relies on them. Reads go in two steps: a search finds a flag and fills the
 * section's format, then a field read consumes the values, so the two must stay paired. The
 * POINTERS words land in a local array, are copied by position into the shared records and are
 * checked there. Unusable counts come back through ierr, while constraint counts that differ from
 * their twins end the run.
 */
#include "kestro/input/rdparm1.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/ff11_mod.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/pointer_words.h"
#include "kestro/core/run_options.h"
#include "kestro/core/topology_read.h"
#include "kestro/input/topology_checks.h"
#include "kestro/terms/extra_pts.h"
#include "lib/constants.h"
#include "lib/ffmt_read.h"
#include "lib/mexit.h"
#include "lib/nxtsec.h"
#include "lib/section_data.h"
#include "lib/units.h"

namespace kestro {
namespace {

constexpr int out = units::run_log;
constexpr int pointers_count = 33;

using topology_read::read_from;

void read_fields(int unit, std::string_view fmt, std::initializer_list<ffmt::Target> targets) {
    read_from(unit, [&](ffmt::Line_source& src) { ffmt::read(fmt, src, targets); });
}

// Callers take status 0 as found. Each call overwrites fmt, so a section has to be read before the
// next search.
int search(int unit, std::string_view default_format, std::string_view flag, Section_format& fmt) {
    int status = 0;
    nxtsec(unit, out, 1, default_format, flag, fmt, status);
    return status;
}

// Indices are zero-based positions in POINTERS. Words 3, 5 and 7 are not stored, because rdparm1
// compares them with their twins at 12, 13 and 14.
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
        // The topology wins over the input option: with ipol = 1 given and 2 in the file, the
        // warning is written and 2 is kept.
        if (ipol != constants::unset_ipol && ipol != from_file)
            units::write(
                out, "(/,a,/,a,/,a)",
                {"Warning: ipol has been retired.", "  ipol is replaced by the value in prmtop."});
        ipol = from_file;
    }
    // Neither source gave a value, so the marker has to become 0 before it reaches the Ewald
    // switches.
    if (ipol == constants::unset_ipol)
        ipol = 0;
    // Values above 4 are folded to 2 here but kept in induced: ipol 5 gives polarizable 2 and
    // induced 5, unless a positive iamoeba makes induced 1.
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
    // Cleared on each call, so a caller must act on a true result before asking about another
    // section.
    ierr = 0;
    if (status != Section_locator::absent)
        return false;
    // A flag of blanks gives an empty name, since npos + 1 wraps to 0.
    const std::string_view name = flag.substr(0, flag.find_last_not_of(' ') + 1);
    units::write(out, "(3a)", {"ERROR: Flag \"", name, "\" not found in PARM file"});
    ierr = 1;
    return true;
}

void rdparm1(int unit, std::int32_t& ierr) {
    ierr = 0;
    reml2.rescan_request = 1;
    Section_format fmt;

    // The && skips the TITLE search once CTITLE is found, so the read below starts from the
    // section that was hit.
    if (search(unit, "(A80)", "CTITLE", fmt) != 0 &&
        need_to_bail(search(unit, "(A80)", "TITLE", fmt), "TITLE", ierr))
        return;
    read_fields(unit, "(A80)", {&file_io_dat::title});

    if (need_to_bail(search(unit, "(12I6)", "POINTERS", fmt), "POINTERS", ierr))
        return;
    // Starts at zero, so a word that the read leaves untouched counts as 0.
    std::array<std::int32_t, pointers_count> p{};
    read_from(unit, [&](ffmt::Line_source& src) {
        read_held_ints(fmt.trimmed(), src, "POINTERS", p, pointer_words::least_pointers);
    });
    store_counts(p);
    const topology_checks::Word_32_sections held{
        search(unit, "(10I8)", pointer_words::pair_list_section, fmt) == 0,
        search(unit, "(12I6)", pointer_words::les_section, fmt) == 0,
        search(unit, "(10I8)", pointer_words::c4_section, fmt) == 0};
    if (!topology_checks::pair_list_words(held, memory_module::memory.ncopy, parms::c4pairwise,
                                          ierr))
        return;

    if (!topology_checks::nparm_supported(ierr) || !topology_checks::pointer_counts_usable(ierr))
        return;
    // The error code keeps file_size from throwing; when the size cannot be had, the comparison is
    // skipped and reading goes on.
    std::error_code no_size;
    const auto bytes = std::filesystem::file_size(units::name_of(unit), no_size);
    if (!no_size && !topology_checks::counts_fit_file(ierr, static_cast<std::int64_t>(bytes)))
        return;

    const auto& m = memory_module::memory;
    // Unordered type pairs, each type with itself included: 3 types give 3 * 4 / 2 = 6.
    parms::nttyp = m.ntypes * (m.ntypes + 1) / 2;

    if (p[3] != m.nbona || p[5] != m.ntheta || p[7] != m.nphia) {
        const struct {
            const char* item;
            std::int32_t value;
            const char* twin;
            std::int32_t twin_value;
        } pairs[] = {{"MBONA", p[3], "NBONA", m.nbona},
                     {"MTHETA", p[5], "NTHETA", m.ntheta},
                     {"MPHIA", p[7], "NPHIA", m.nphia}};
        units::write_list(out, {"Kestro no longer allows constraints in prmtop \"" +
                                units::name_of(unit) + "\""});
        for (const auto& q : pairs)
            if (q.value != q.twin_value)
                units::write_list(out, {"...POINTERS " + std::string(q.item) + " = " +
                                        std::to_string(q.value) + " but " + q.twin + " = " +
                                        std::to_string(q.twin_value)});
        units::write_list(out, {"...must have nbona=mbona, ntheta=mtheta, nphi=mphi"});
        mexit(out, 1);
    }

    read_polarisation_model(unit, fmt);
    detect_charmm(unit, fmt);
    // The presence of the section alone decides the call.
    if (search(unit, "(i,a)", "CMAP_COUNT", fmt) == 0)
        ff11_mod::check_cmap();
}

} // namespace kestro
