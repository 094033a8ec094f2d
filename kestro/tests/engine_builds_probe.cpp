// Loads both engine builds into one process and checks that each answers for itself.
#include <dlfcn.h>

#include <cstdio>

static int probe(const char* path, int expected) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto fn = reinterpret_cast<int (*)()>(dlsym(h, "kestro_build_is_les"));
    if (!fn) {
        std::fprintf(stderr, "%s does not export kestro_build_is_les\n", path);
        return 1;
    }
    int got = fn();
    if (got != expected) {
        std::fprintf(stderr, "%s reports les=%d, expected %d\n", path, got, expected);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int bad = probe(argv[1], 0) + probe(argv[2], 1);
    if (bad == 0) std::puts("both engine builds answer for themselves");
    return bad == 0 ? 0 : 1;
}
