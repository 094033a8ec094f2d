// Writes solvix/blk_green_data.cpp, the delivered entries of the PB Green's-function table,
// computed by lattice_green_packed:  gen_blk_green <output file>
#include <cstdio>
#include <vector>

#include "solvix/tools/lattice_green.h"

int main(int argc, char** argv) {
    using namespace kestro::poisson_boltzmann;
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_blk_green <output file>\n");
        return 1;
    }
    std::vector<double> g(green_packed_count);
    lattice_green_packed(g);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by solvix/tools/gen_blk_green; do not edit. The entries G(i,j,k) "
                      "of the lattice\n// Green's function, 40 >= i >= j >= k >= 0, k innermost.\n"
                      "#include \"solvix/blk_green.h\"\n\n// clang-format off\nnamespace kestro::poisson_boltzmann {\n\n"
                      "const std::array<double, 12341> blk_green_delivered = {\n");
    for (std::size_t p = 0; p < g.size(); ++p)
        std::fprintf(out, "%s%.17g,%s", p % 3 == 0 ? "    " : " ", g[p],
                     p % 3 == 2 || p + 1 == g.size() ? "\n" : "");
    std::fprintf(out,
                 "};\n\nconst std::uint64_t blk_green_delivered_checksum = 0x%016llxull;\n\n"
                 "} // namespace kestro::poisson_boltzmann\n",
                 static_cast<unsigned long long>(green_checksum(g)));
    return std::fclose(out) == 0 ? 0 : 1;
}
