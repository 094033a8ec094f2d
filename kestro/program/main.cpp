// The engine program: kestro -O -i mdin -o mdout -p prmtop -c inpcrd -r restrt ...
#include "kestro/api/engine_program.h"

int main() {
    return kestro::run_engine_program();
}
