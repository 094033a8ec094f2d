// Atom-mask evaluation on the large water box (21480 atoms): a residue range with an atom-name
// filter and distance selections, on the first N waters to show the cost grows linearly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/core/findmask.h"
#include "lib/fixed_text.h"

namespace {

struct Water_box {
    std::vector<kestro::Word4> igraph, isymbl, lbres;
    std::vector<std::int32_t> ipres;
    std::vector<double> crd;
};

// The lines of one %FLAG section after its %FORMAT line.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& flag) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string l = lines[k];
        l.erase(l.find_last_not_of(' ') + 1);
        if (l != "%FLAG " + flag)
            continue;
        std::vector<std::string> out;
        for (std::size_t j = k + 2; j < lines.size() && lines[j].rfind('%', 0) != 0; ++j)
            out.push_back(lines[j]);
        return out;
    }
    throw std::runtime_error("section " + flag + " missing");
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Fixed-width fields of every line of a section.
template <class F> void fields(const std::vector<std::string>& lines, std::size_t width, F f) {
    for (const std::string& l : lines)
        for (std::size_t c = 0; c < l.size(); c += width)
            f(l.substr(c, width));
}

const Water_box& water_box() {
    static const Water_box box = [] {
        const std::string dir = std::string(KESTRO_TEST_DATA) + "/water_box_large/";
        const auto top = read_lines(dir + "system.top");
        Water_box b;
        fields(section(top, "ATOM_NAME"), 4,
               [&](const std::string& s) { b.igraph.emplace_back(s); });
        fields(section(top, "VELMO_ATOM_TYPE"), 4,
               [&](const std::string& s) { b.isymbl.emplace_back(s); });
        fields(section(top, "RESIDUE_LABEL"), 4,
               [&](const std::string& s) { b.lbres.emplace_back(s); });
        fields(section(top, "RESIDUE_POINTER"), 8,
               [&](const std::string& s) { b.ipres.push_back(std::stoi(s)); });
        b.ipres.push_back(static_cast<std::int32_t>(b.igraph.size()) + 1);
        const auto crd = read_lines(dir + "system.crd");
        for (std::size_t k = 2; k < crd.size() && b.crd.size() < 3 * b.igraph.size(); ++k)
            fields({crd[k]}, 12, [&](const std::string& s) { b.crd.push_back(std::stod(s)); });
        if (b.crd.size() != 3 * b.igraph.size() || b.lbres.size() + 1 != b.ipres.size())
            throw std::runtime_error("water box sections do not agree");
        return b;
    }();
    return box;
}

// Evaluates `mask` (with %N standing for the residue count used) on the first N waters.
void run(benchmark::State& state, const std::string& mask) {
    const Water_box& b = water_box();
    const auto nres = static_cast<std::int32_t>(state.range(0));
    const std::int32_t natom = b.ipres[nres] - 1;
    std::string text = mask;
    for (std::size_t p; (p = text.find("%N")) != std::string::npos;)
        text.replace(p, 2, std::to_string(nres / 2));
    text += ' ';
    std::vector<std::int32_t> flags(natom);
    for (auto _ : state) {
        std::string field = text;
        kestro::findmask::atommask(natom, nres, 0, b.igraph, b.isymbl,
                                   std::span(b.ipres).first(nres + 1), b.lbres,
                                   std::span(b.crd).first(3 * natom), field, flags);
        benchmark::DoNotOptimize(flags.data());
    }
    state.SetItemsProcessed(state.iterations() * natom);
}

} // namespace

// Residue range of half the waters with an atom-name filter.
BENCHMARK_CAPTURE(run, range_and_name, std::string(":1-%N@O,H1"))->Arg(1790)->Arg(3580)->Arg(7160);
// Whole waters within 3 A of the oxygens of half the box.
BENCHMARK_CAPTURE(run, residue_distance, std::string(":1-%N@O <:3.0"))
    ->Arg(1790)
    ->Arg(3580)
    ->Arg(7160);
// Atoms farther than 5 A from one water.
BENCHMARK_CAPTURE(run, atom_distance, std::string(":1 >@5.0"))->Arg(1790)->Arg(3580)->Arg(7160);
