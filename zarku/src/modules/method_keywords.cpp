// Reading the job card from the keyword line, and the choice of library functionals.
#include <algorithm>
#include <cctype>
#include <string>

#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/libxc_setup.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/zarku_exception.h"
#include "zarku/src/modules/zarku_input_parser.h"
#include "zarku/src/subs/text_read.h"

namespace zarku::zarku_method_module {

namespace {

namespace parser = zarku_input_parser_module;

// Highest library id searched for a requested name.
constexpr int last_functional_id = 1000;

struct Switch {
    std::string_view keyword;
    bool Zarku_method_type::*field;
};

void apply(const Keyword_line& line, Zarku_method_type& rec, std::initializer_list<Switch> table) {
    for (const Switch& s : table)
        if (has_keyword(line, s.keyword))
            rec.*s.field = true;
}

// Keywords that select library functionals, tested in this order so that a longer name wins
// over a shorter one it contains (B97-GGA1 before B97, PBE0 and REVPBE before PBE).
struct Library_choice {
    std::string_view keyword;
    std::string_view functionals;
};
constexpr Library_choice library_choices[] = {
    {"B3LYP", "HYB_GGA_XC_B3LYP"},     {"BLYP", "GGA_X_B88,GGA_C_LYP"},
    {"BP86", "GGA_X_B88,GGA_C_P86"},   {"B97-GGA1", "GGA_XC_B97_GGA1"},
    {"PW91", "GGA_X_PW91,GGA_C_PW91"}, {"OLYP", "GGA_X_OPTX,GGA_C_LYP"},
    {"B97", "HYB_GGA_XC_B97"},         {"O3LYP", "HYB_GGA_XC_O3LYP"},
    {"PBE0", "HYB_GGA_XC_PBEH"},       {"REVPBE", "GGA_X_PBE_R,GGA_C_PBE"},
    {"PBE", "GGA_X_PBE,GGA_C_PBE"},
};

void select_functional(Keyword_line& line, Zarku_method_type& rec, int& ierr) {
    if (has_keyword(line, "LIBXC")) {
        rec.libxc = true;
        set_libxc_func_info(line, rec, ierr);
        return;
    }
    if (has_keyword(line, "B3LYP") && !rec.unrst) {
        rec.b3lyp = true;
        rec.exxfraction = 0.2;
        return;
    }
    for (const Library_choice& c : library_choices) {
        if (!has_keyword(line, c.keyword))
            continue;
        rec.libxc = true;
        Keyword_line request = std::string("LIBXC=") + std::string(c.functionals);
        set_libxc_func_info(request, rec, ierr);
        return;
    }
}

void select_dispersion(const Keyword_line& line, Zarku_method_type& rec) {
    // First match only; D3BJ, D3MBJ and D3M before the D3 they contain.
    const Switch order[] = {{"D2", &Zarku_method_type::dftd2},
                            {"D3BJ", &Zarku_method_type::dftd3bj},
                            {"D3MBJ", &Zarku_method_type::dftd3mbj},
                            {"D3M", &Zarku_method_type::dftd3m},
                            {"D3", &Zarku_method_type::dftd3}};
    for (const Switch& s : order) {
        if (has_keyword(line, s.keyword)) {
            rec.*s.field = true;
            break;
        }
    }
    rec.disp = rec.dftd2 || rec.dftd3 || rec.dftd3bj || rec.dftd3m || rec.dftd3mbj;
}

void read_values(const Keyword_line& line, Zarku_method_type& rec) {
    const std::string_view l = line.view();
    const auto real_value = [&](std::string_view key, double& field) {
        if (has_keyword(line, key))
            parser::read_float_keyword(l, key, field);
    };
    const auto integer_value = [&](std::string_view key, int& field) {
        if (has_keyword(line, key))
            parser::read_integer_keyword(l, key, field);
    };
    integer_value("SCF", rec.maxscf);
    real_value("DENSERMS", rec.denserms);
    if (has_keyword(line, "CUTOFF")) {
        parser::read_float_keyword(l, "CUTOFF", rec.integralcutoff);
        rec.primitivecutoff = 0.1 * rec.integralcutoff;
    }
    real_value("GRADCUTOFF", rec.gradcutoff);
    integer_value("MAXDIIS", rec.maxdiis);
    if (has_keyword(line, "THREADS")) {
        int n = 0;
        parser::read_integer_keyword(l, "THREADS", n);
        if (n < 1)
            zarku_exception_module::stop_with_error(
                "THREADS= needs a whole number of threads of at least 1.");
        rec.threads = n;
    }
    integer_value("NCYC", rec.ncyc);
    real_value("MATRIXZERO", rec.matrixzero);
    if (has_keyword(line, "XCCUTOFF")) {
        parser::read_float_keyword(l, "XCCUTOFF", rec.xccutoff);
        rec.xccutoffdefault = false;
    }
    if (has_keyword(line, "BASISCUTOFF="))
        parser::read_float_keyword(l, "BASISCUTOFF", rec.basiscutoff);
}

} // namespace

void read_zarku_method(Zarku_method_type& rec, Keyword_line& line, int& ierr) {
    using M = Zarku_method_type;
    namespace files = zarku_files_module;
    upcase(line.c, static_cast<int>(line.size()));
    const std::string_view l = line.view();

    apply(line, rec,
          {{"PDB", &M::pdb},
           {"MFCC", &M::mfcc},
           {"FMM", &M::fmm},
           {"MP2", &M::mp2},
           {"HF", &M::hf},
           {"DFT", &M::dft},
           {"UHF", &M::hf},
           {"UHF", &M::unrst},
           {"UDFT", &M::dft},
           {"UDFT", &M::unrst},
           {"SEDFT", &M::sedft},
           {"PBSOL", &M::pbsol},
           {"ANNIHILATE", &M::annihilate},
           {"BPW91", &M::bpw91},
           {"MPW91LYP", &M::mpw91lyp},
           {"MPW91PW91", &M::mpw91pw91},
           {"CORE", &M::core},
           {"OPT", &M::opt},
           {"OPT", &M::grad},
           {"GRADIENT", &M::grad}});

    select_functional(line, rec, ierr);
    zarku_exception_module::raise_exception(ierr);

    if (rec.b3lyp || rec.blyp || rec.bpw91 || rec.mpw91pw91 || rec.mpw91lyp || rec.libxc) {
        rec.dft = true;
        if (rec.unrst && rec.libxc)
            rec.libxcpolarized = true;
    }
    const bool dft_job = rec.dft;

    select_dispersion(line, rec);

    apply(line, rec,
          {{"DIIS-OPTIMIZE", &M::diisoptimize},
           {"GAP", &M::printgap},
           {"GRAD", &M::analyticalgrad},
           {"HESSIAN", &M::analyticalhess},
           {"FREQ", &M::freq},
           {"DEBUG", &M::debug},
           {"READ", &M::readdm},
           {"RDSAD", &M::rdsad}});
    if (has_keyword(line, "WRSAD")) {
        rec.rdsad = false;
        rec.wrsad = true;
    }
    apply(line, rec,
          {{"ZMAKE", &M::zmake},
           {"DIPOLE", &M::dipole},
           {"WRITE", &M::writedm},
           {"EXTCHARGES", &M::extcharges},
           {"FORCE", &M::grad},
           {"NODIRECT", &M::nodirect}});

    if (has_keyword(line, "DIVCON")) {
        rec.divcon = true;
        rec.divconbasis = has_keyword(line, "ATOMBASIS")      ? 1
                          : has_keyword(line, "RESIDUEBASIS") ? 2
                          : has_keyword(line, "NHAB")         ? 3
                                                              : 1;
    }
    if (dft_job)
        rec.sggrid = has_keyword(line, "SG0") ? 0 : 1;
    rec.printenergy = true;
    rec.usediis = true;
    rec.sadguess = true;

    if (has_keyword(line, "ECP")) {
        rec.ecp = true;
        std::string value;
        parser::read_string_keyword(l, "ECP", value);
        if (kestro::padded_equal(value, "CUSTOM"))
            rec.customecp = true;
    }
    if (has_keyword(line, "USEDFT")) {
        rec.sedft = true;
        rec.unrst = true;
    }
    if (has_keyword(line, "DENSITYMAP")) {
        parser::read_float_keyword(l, "DENSITYMAP", rec.densitymapspacing);
        rec.densitymap = true;
    }
    if (has_keyword(line, "DENSITYLAPMAP")) {
        parser::read_float_keyword(l, "DENSITYLAPMAP", rec.densitylapmapspacing);
        rec.densitylapmap = true;
    }
    if (has_keyword(line, "OPTIMIZE"))
        parser::read_integer_keyword(l, "OPTIMIZE", rec.maxopt, 0);

    read_values(line, rec);

    if (has_keyword(line, "ALLOW_BAD_SCF"))
        rec.allowbadscf = true;
    if (has_keyword(line, "LOPT"))
        rec.vantor = false;
    if (has_keyword(line, "GTOL=")) {
        double g = 0.0;
        parser::read_float_keyword(l, "GTOL", g);
        rec.maxgradchange = g;
        rec.gradnormtol = g / 1.5;
        rec.rmsgeochange = g * 8.0 / 3.0;
        rec.maxgeochange = 4.0 * g;
    }
    if (has_keyword(line, "ETOL="))
        parser::read_float_keyword(l, "ETOL", rec.energytol);
    if (has_keyword(line, "VANTOR=")) {
        rec.vantor = true;
        parser::read_integer_keyword(l, "VANTOR", rec.vantoriopt);
    }
    if (has_keyword(line, "ICOORD="))
        parser::read_integer_keyword(l, "ICOORD", rec.vantoricoord);
    if (has_keyword(line, "BASIS=")) {
        std::string value;
        parser::read_string_keyword(l, "BASIS", value);
        if (value.find('+') != std::string::npos)
            rec.diffusebasis = true;
    }
    if (has_keyword(line, "COARSEINT"))
        rec.coarseint = true;
    if (has_keyword(line, "TIGHTINT"))
        rec.tightint = true;
    if (has_keyword(line, "EXPORT=")) {
        std::string value;
        parser::read_string_keyword(l, "EXPORT", value);
        if (value.find("MOLDEN") != std::string::npos) {
            files::write_molden = true;
        } else {
            ierr = 35;
            zarku_exception_module::raise_exception(ierr);
        }
    }
    zarku_exception_module::raise_exception(ierr);
}

void set_libxc_func_info(const Keyword_line& line, Zarku_method_type& rec, int& ierr) {
    const std::string_view l = line.view();
    const auto at = l.find("LIBXC=");
    if (at == std::string_view::npos) {
        ierr = 31;
        return;
    }
    int first = static_cast<int>(at) + 1;
    int last = 0;
    rdword(l, first, last);
    const std::string_view names = l.substr(at + 6, static_cast<std::size_t>(last) - (at + 6));
    const auto comma = names.find(',');
    const std::string_view name1 = names.substr(0, comma);
    const std::string_view name2 =
        comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);

    int matched = 0;
    for (int id = 0; id <= last_functional_id; ++id) {
        auto name = libxc::functional_name(id);
        if (!name || name->find("unknown") != std::string::npos ||
            name->find("mgga") != std::string::npos)
            continue;
        std::transform(name->begin(), name->end(), name->begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!kestro::padded_equal(*name, name1) && !kestro::padded_equal(*name, name2))
            continue;
        const int number = libxc::functional_number(*name);
        const libxc::Functional f(number, rec.libxcpolarized);
        if (!f.ok() || matched == static_cast<int>(rec.libxcids.size()))
            continue;
        rec.libxcids[static_cast<std::size_t>(matched++)] = number;
        rec.exxfraction = f.exx_coef();
    }
    if (matched > 0)
        rec.libxccount = matched;
    else
        ierr = 32;
}

void refuse_unusable_functional(const Keyword_line& line, const Zarku_method_type& rec) {
    if (!rec.dft)
        return;
    // BPW91, MPW91LYP and MPW91PW91 have no functional of their own: the library choice they
    // reach holds "PW91" only as part of their names, which is not the functional they name.
    const bool unbuilt =
        (rec.bpw91 || rec.mpw91lyp || rec.mpw91pw91) && !has_keyword(line, "LIBXC");
    if (rec.libxc && !unbuilt) {
        for (int k = 0; k < rec.libxccount; ++k) {
            const int id = rec.libxcids[static_cast<std::size_t>(k)];
            const libxc::Functional f(id, rec.libxcpolarized);
            const int family = f.family();
            const bool evaluated = family == libxc::family_lda || family == libxc::family_gga ||
                                   family == libxc::family_hyb_gga;
            if (!evaluated || f.kind() == libxc::kind_kinetic)
                zarku_exception_module::stop_with_error(
                    "The libxc functional " + libxc::functional_name(id).value_or("?") + " (" +
                    f.info_name() +
                    ") is not an LDA, GGA or hybrid-GGA exchange or correlation functional; the "
                    "exchange-correlation quadrature cannot evaluate it.");
        }
        return;
    }
    if (rec.b3lyp && !rec.unrst && !unbuilt)
        return;
    std::string named;
    for (const char* k : {"UDFT", "DFT", "BPW91", "MPW91LYP", "MPW91PW91", "B3LYP"})
        if (has_keyword(line, k) && !(std::string_view(k) == "DFT" && has_keyword(line, "UDFT")))
            named += named.empty() ? k : std::string(", ") + k;
    zarku_exception_module::stop_with_error(
        "The keywords " + named +
        " select no exchange-correlation functional this engine evaluates; name B3LYP "
        "(closed shell), a functional of the library (BLYP, PBE, ...) or LIBXC=<names>.");
}

} // namespace zarku::zarku_method_module
