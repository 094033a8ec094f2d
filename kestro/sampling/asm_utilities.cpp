/*
 * Provides file access, fatal messages and a packed matrix inverse to the string-method code.
 * Input goes either through a numbered unit held by Text_input or straight from the file, and
 * names are trimmed of blanks before opening. Failures run through write_error or
 * write_error_info, which do not return, so the code after a check can rely on what was checked.
 */
#include "kestro/sampling/asm_utilities.h"

#include "kestro/core/memory.h"
#include "kestro/core/unitcell_rec.h"
#include "lib/ffmt.h"
#include "lib/ffmt_read.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "lib/whole_file.h"

#include <cmath>
#include <fstream>
#include <ios>
#include <vector>

namespace kestro::asm_utilities {

// Strips the space character alone; tabs stay part of the name. In "  a b " the first kept
// position is 2 and the last 4, giving the three characters "a b". A name of nothing but blanks
// becomes empty.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

Text_input::Text_input(std::string_view file, std::string_view routine) : name_(trimmed(file)) {
    // next_unit merely finds a unit without reserving it, so the open has to follow before
    // anything else asks for one.
    unit_ = next_unit();
    if (unit_ < 0)
        write_error(std::string(routine) + ": no free unit for " + name_);
    std::string why;
    if (!units::open(unit_, name_, units::Status::old_file, units::Form::formatted,
                     units::Position::rewind, &why))
        write_error(std::string(routine) + ": cannot open " + name_ + ": " + why);
}

Text_input::~Text_input() {
    // The unit may have been closed already while the object lived, so this is tested first.
    if (units::is_open(unit_))
        units::close(unit_);
}

namespace {

std::string file_bytes(std::string_view file, const char* routine) {
    const std::string name = trimmed(file);
    std::string text;
    // The failing cases need no break, because write_error does not return.
    switch (read_whole_file(name, text)) {
    case Whole_file::read:
        break;
    case Whole_file::missing:
        write_error(std::string(routine) + ": cannot open " + name);
    case Whole_file::unreadable: // a name that opens but cannot be read (a folder)
        write_error(std::string(routine) + ": cannot read " + name);
    }
    return text;
}

} // namespace

int next_unit() {
    for (int u = 20; u <= 100; ++u)
        if (!units::is_open(u))
            return u;
    return -1;
}

void write_error(std::string_view message) {
    units::write_list(6, {std::string(message)});
    // The function is declared noreturn, so this call must end the process; callers carry no code
    // for a return.
    mexit(6, 1);
}

void write_error_info(std::string_view message, int info) {
    units::write_list(6, {std::string(message), info});
    mexit(6, 1);
}

int lines(std::string_view file) {
    const std::string text = file_bytes(file, "lines");
    int count = 0;
    for (char c : text)
        count += c == '\n';
    // "a\nb" holds one newline but two records, while "a\nb\n" gives 2 without this step and an
    // empty file gives 0.
    if (!text.empty() && text.back() != '\n')
        ++count;
    return count;
}

int lines2(std::string_view file) {
    const std::string text = file_bytes(file, "lines2");
    int count = 0;
    for (char c : text)
        count += c == '\n';
    units::write_list(6, {count});
    units::flush(6);
    return count;
}

void read_string(std::string_view file, std::span<double> path) {
    const std::string name = trimmed(file);
    std::ifstream in(name);
    if (!in)
        write_error("read_string: cannot open " + name);
    ffmt::Stream_line_source src(in, name);
    std::vector<ffmt::Target> targets;
    targets.reserve(path.size());
    for (double& v : path) {
        // NaN marks an entry as not yet read. One that the read leaves untouched is then caught by
        // the finite check below, which also refuses infinities.
        v = std::nan("");
        targets.emplace_back(&v);
    }
    try {
        ffmt::read_list(src, targets);
    } catch (const ffmt::Read_error& e) {
        write_error(std::string("read_string: ") + e.what());
    }
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!std::isfinite(path[i]))
            write_error("read_string: number " + std::to_string(i + 1) + " of " + name +
                        " is missing or not finite");
}

void coordinates_write(std::span<const double> x, std::string_view file) {
    const std::int32_t natom = memory_module::memory.natom;
    // x may be longer than 3 natom; the surplus is not written.
    if (natom < 0 || x.size() < 3 * static_cast<std::size_t>(natom))
        write_error("coordinates_write: fewer than 3*natom coordinates");
    const std::string name = trimmed(file);
    std::ofstream out(name, std::ios::trunc);
    if (!out)
        write_error("coordinates_write: cannot write " + name);
    out << "default\n" << ffmt::format("(I6)", {natom}) << '\n';
    std::vector<ffmt::Arg> args(x.begin(), x.begin() + 3 * static_cast<std::ptrdiff_t>(natom));
    // With no atoms the coordinate block is left out, and the cell line follows the count
    // directly.
    if (!args.empty())
        out << ffmt::format("(6F12.7)", args) << '\n';
    const auto& uc = ewald::unitcell;
    out << ffmt::format("(6F12.7)", {uc.a, uc.b, uc.c, uc.alpha, uc.beta, uc.gamma}) << '\n';
    // A failed stream stays failed, so one test after the last write covers all of those above.
    if (!out)
        write_error("coordinates_write: cannot write " + name);
}

void matinv(std::span<const double> a, std::span<double> ainv) {
    if (a.size() != ainv.size())
        write_error("matinv: size mismatch");
    const std::size_t len = a.size();
    // For a length of n(n+1)/2, twice the length lies between n² and (n+1)², so truncating the
    // root gives n. Length 6 gives 3.46 and n = 3, which passes; length 5 also gives 3, but 3 * 4
    // / 2 is 6, so it is refused.
    int n = static_cast<int>(std::sqrt(2.0 * static_cast<double>(len)));
    if (n < 1 || static_cast<std::size_t>(n) * (n + 1) / 2 != len)
        write_error("matinv: packed length is not n*(n+1)/2");
    std::vector<double> w(static_cast<std::size_t>(n) * n, 0.0);
    // Unpacks into the lower triangle of a column-major square. For n = 3, A(3, 1) moves from
    // packed element 3 to w[2]. The upper triangle can stay zero, since the "L" routines do not
    // refer to it.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j)
            w[static_cast<std::size_t>(j - 1) * n + i - 1] = a[i * (i - 1) / 2 + j - 1];
    int info = 0;
    // dpotri needs the Cholesky factor that dpotrf leaves in w, so the order is fixed. A positive
    // info here means the matrix is not positive definite.
    dpotrf_("L", &n, w.data(), &n, &info, 1);
    if (info != 0)
        write_error_info("dpotrf in matinv failed: ", info);
    dpotri_("L", &n, w.data(), &n, &info, 1);
    if (info != 0)
        write_error_info("dpotri in matinv failed: ", info);
    // The input was copied into w completely before this first write, so a and ainv may be the
    // same storage.
    std::fill(ainv.begin(), ainv.end(), 0.0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j)
            ainv[i * (i - 1) / 2 + j - 1] = w[static_cast<std::size_t>(j - 1) * n + i - 1];
}

} // namespace kestro::asm_utilities
