// Reading the job card from the keyword line, and the choice of library functionals.
#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/threads.h"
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

// THREADS= may ask for this many threads per hardware thread at most.
constexpr int threads_per_hardware_thread = 4;

using M = Zarku_method_type;

// Ties a keyword to a bool member of the job card through a pointer to member, so apply and
// keyword_form can both work from the tables. A keyword that sets several fields takes one row for
// each of them.
struct Switch {
    std::string_view keyword;
    bool M::*field;
};

// Plain switches, in the order they are applied (several switch more than one field).
constexpr Switch method_switches[] = {
    {"PDB", &M::pdb},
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
    {"GRADIENT", &M::grad},
    // The cycle limit and DIIS in the optimisation ask for an optimisation.
    {"OPTIMIZE", &M::opt},
    {"OPTIMIZE", &M::grad},
    {"DIIS-OPTIMIZE", &M::opt},
    {"DIIS-OPTIMIZE", &M::grad},
};
// Applied only after the functional and the dispersion correction are settled. DIIS-OPTIMIZE
// stands here as well as in method_switches: there it asks for the optimisation and its gradient,
// here it sets diisoptimize.
constexpr Switch task_switches[] = {
    {"DIIS-OPTIMIZE", &M::diisoptimize},
    {"GAP", &M::printgap},
    {"GRAD", &M::analyticalgrad},
    {"HESSIAN", &M::analyticalhess},
    {"FREQ", &M::freq},
    {"DEBUG", &M::debug},
    {"READ", &M::readdm},
    {"RDSAD", &M::rdsad},
    {"ZMAKE", &M::zmake},
    {"DIPOLE", &M::dipole},
    {"WRITE", &M::writedm},
    {"EXTCHARGES", &M::extcharges},
    {"FORCE", &M::grad},
    {"NODIRECT", &M::nodirect},
    {"ALLOW_BAD_SCF", &M::allowbadscf},
    {"COARSEINT", &M::coarseint},
    {"TIGHTINT", &M::tightint},
};

// First match only; D3BJ, D3MBJ and D3M before D3.
constexpr Switch dispersions[] = {{"D2", &M::dftd2},
                                  {"D3BJ", &M::dftd3bj},
                                  {"D3MBJ", &M::dftd3mbj},
                                  {"D3M", &M::dftd3m},
                                  {"D3", &M::dftd3}};

// Keywords that select library functionals, tested in this order (B3LYP first: on a restricted
// job it is the built-in functional).
struct Library_choice {
    std::string_view keyword;
    // One library name, or two with a comma and no blank between them. The text is placed behind
    // "LIBXC=" by select_functional and split at the comma by functional_label, so both depend on
    // this form.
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

// Numbers read into their field as they stand.
struct Integer_value {
    std::string_view keyword;
    int M::*field;
};
struct Real_value {
    std::string_view keyword;
    double M::*field;
};
// A field keeps its default when its keyword is absent; SCF=50 puts 50 in maxscf. A row here is
// enough for a new integer keyword, since read_values reads it and keyword_form knows it.
constexpr Integer_value integer_values[] = {{"SCF", &M::maxscf},
                                            {"MAXDIIS", &M::maxdiis},
                                            {"NCYC", &M::ncyc},
                                            {"ICOORD", &M::vantoricoord}};
constexpr Real_value real_values[] = {{"DENSERMS", &M::denserms},
                                      {"GRADCUTOFF", &M::gradcutoff},
                                      {"MATRIXZERO", &M::matrixzero},
                                      {"BASISCUTOFF", &M::basiscutoff},
                                      {"ETOL", &M::energytol}};

// Every other keyword of the line, each read by its own step below or by the reader named.
enum class Form { plain, value, optional_value };
// Keywords that need a step of their own must have a row here, because refuse_unknown_keywords
// ends the job at a word that none of the tables lists.
struct Other_keyword {
    std::string_view keyword;
    // Of the three forms, the checks below test for plain alone: a plain keyword may not carry a
    // value but may be repeated, while the other two may carry one but not be repeated.
    Form form;
};
constexpr Other_keyword other_keywords[] = {
    {"LIBXC", Form::value},
    {"WRSAD", Form::plain},
    {"DIVCON", Form::plain},
    {"ATOMBASIS", Form::plain},
    {"RESIDUEBASIS", Form::plain},
    {"NHAB", Form::plain},
    {"SG0", Form::plain},
    {"ECP", Form::value},
    {"USEDFT", Form::plain},
    {"DENSITYMAP", Form::value},
    {"DENSITYLAPMAP", Form::value},
    {"OPTIMIZE", Form::optional_value},
    {"CUTOFF", Form::value},
    {"THREADS", Form::value},
    {"XCCUTOFF", Form::value},
    {"LOPT", Form::plain},
    {"GTOL", Form::value},
    {"VANTOR", Form::value},
    {"BASIS", Form::value},
    {"EXPORT", Form::value},
    // Read with the molecule, the solvation record and the ECP set-up.
    {"CHARGE", Form::value},
    {"MULT", Form::value},
    {"GSOL", Form::value},
    {"TOL_ECPINT", Form::value},
};

// The form of `key` as a keyword of the job card; nullopt for a word that is none.
std::optional<Form> keyword_form(std::string_view key) {
    // This table has to be searched before the switches. OPTIMIZE is in method_switches too, and
    // found there first it would count as plain, so OPTIMIZE=20 would be refused as a switch given
    // a value.
    for (const Other_keyword& k : other_keywords)
        if (k.keyword == key)
            return k.form;
    // A generic lambda, because the tables have different row types; each row type only needs a
    // member called keyword.
    const auto listed = [key](const auto& table) {
        return std::any_of(std::begin(table), std::end(table),
                           [key](const auto& e) { return e.keyword == key; });
    };
    if (listed(method_switches) || listed(task_switches) || listed(dispersions) ||
        listed(library_choices))
        return Form::plain;
    if (listed(integer_values) || listed(real_values))
        return Form::value;
    return std::nullopt;
}

// Edit distance with adjacent transpositions ("OTP" is one step from "OPT").
std::size_t spelling_distance(std::string_view a, std::string_view b) {
    // d[i][j] holds the distance between the first i letters of a and the first j letters of b.
    // The extra row and column stand for the empty prefix, so empty words need no special case.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty prefix each letter costs one step, which fills the border that the
    // recurrence starts from.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of dropping a letter of a, inserting a letter of b, and replacing one
            // by the other, the last being free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two neighbouring letters in swapped order cost one step on top of the prefixes
            // before them. For OTP and OPT at i = j = 3, d[1][1] is 0, so the result is 1 where
            // two replacements would give 2. The test on i and j keeps the indices i - 2 and j - 2
            // in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The keyword spelt most like `word` (the first of equals in table order).
std::string_view nearest_keyword(std::string_view word) {
    std::string_view best;
    // npos is the largest std::size_t, so the first row looked at becomes the best and the result
    // is never blank.
    std::size_t best_distance = std::string_view::npos;
    const auto consider = [&](const auto& table) {
        for (const auto& e : table) {
            const std::size_t d = spelling_distance(word, e.keyword);
            if (d < best_distance) {
                best_distance = d;
                best = e.keyword;
            }
        }
    };
    // The order of these calls settles ties, since a later row must be strictly nearer to win. D4
    // is one step from both D2 and D3, and D2 is named because its row comes first.
    consider(method_switches);
    consider(task_switches);
    consider(dispersions);
    consider(library_choices);
    consider(integer_values);
    consider(real_values);
    consider(other_keywords);
    return best;
}

using parser::shown;

// A word as the line writes it.
std::string written(const parser::Keyword_word& w) {
    return w.has_value ? shown(w.key) + "=" + shown(w.value) : shown(w.key);
}

// Only turns fields on. A keyword that is absent leaves its field as it was, so the record has to
// hold the job's defaults before the first call.
void apply(const Keyword_line& line, Zarku_method_type& rec, std::span<const Switch> table) {
    for (const Switch& s : table)
        if (has_keyword(line, s.keyword))
            rec.*s.field = true;
}

// Takes the functional from one source: the names after LIBXC=, else the built-in B3LYP, else the
// first keyword of library_choices on the line. Without any of them the record stays as it is.
// rec.unrst must already be set from method_switches, and a failure is only reported in ierr, for
// the caller to raise.
void select_functional(Keyword_line& line, Zarku_method_type& rec, int& ierr) {
    if (has_keyword(line, "LIBXC")) {
        rec.libxc = true;
        set_libxc_func_info(line, rec, ierr);
        return;
    }
    // The built-in B3LYP serves closed shells only. With "UDFT B3LYP" unrst is true, so the test
    // fails and the loop below takes the first row of the table, HYB_GGA_XC_B3LYP from the
    // library.
    if (has_keyword(line, "B3LYP") && !rec.unrst) {
        rec.b3lyp = true;
        rec.exxfraction = 0.2;
        return;
    }
    for (const Library_choice& c : library_choices) {
        if (!has_keyword(line, c.keyword))
            continue;
        rec.libxc = true;
        // The row is turned into a keyword line of its own so that one parser handles both ways of
        // asking: BLYP becomes "LIBXC=GGA_X_B88,GGA_C_LYP".
        Keyword_line request = std::string("LIBXC=") + std::string(c.functionals);
        set_libxc_func_info(request, rec, ierr);
        return;
    }
}

// Sets at most one of the dispersion flags, that of the first row found on the line, and ends the
// job when MP2 stands beside it.
void select_dispersion(const Keyword_line& line, Zarku_method_type& rec) {
    for (const Switch& s : dispersions) {
        if (has_keyword(line, s.keyword)) {
            // The damping sets are made for HF and the functionals; an MP2 job would add HF's to
            // the MP2 energy as if it were MP2's.
            if (has_keyword(line, "MP2"))
                zarku_exception_module::stop_with_error(
                    "MP2 with " + std::string(s.keyword) +
                    ": the dispersion correction has damping parameters for HF and the density "
                    "functionals, none for MP2; remove " +
                    std::string(s.keyword) + " from the MP2 job.");
            rec.*s.field = true;
            break;
        }
    }
    // The summary flag is derived from the five single ones, so a new row in dispersions also
    // needs its field added here.
    rec.disp = rec.dftd2 || rec.dftd3 || rec.dftd3bj || rec.dftd3m || rec.dftd3mbj;
}

// Reads the keywords that carry numbers. Fields whose keyword is absent are not touched and keep
// the defaults of the job.
void read_values(const Keyword_line& line, Zarku_method_type& rec) {
    const std::string_view l = line.view();
    for (const Integer_value& v : integer_values)
        if (has_keyword(line, v.keyword))
            parser::read_integer_keyword(l, v.keyword, rec.*v.field);
    for (const Real_value& v : real_values)
        if (has_keyword(line, v.keyword))
            parser::read_float_keyword(l, v.keyword, rec.*v.field);
    // The primitive cutoff follows at a tenth, the same ratio as in the defaults: CUTOFF=1e-8
    // gives 1e-9. COARSEINT or TIGHTINT on the same line still wins, because check_zarku_method
    // overwrites both cutoffs after the reading.
    if (has_keyword(line, "CUTOFF")) {
        parser::read_float_keyword(l, "CUTOFF", rec.integralcutoff);
        rec.primitivecutoff = 0.1 * rec.integralcutoff;
    }
    if (has_keyword(line, "THREADS")) {
        // Read into a local first, so that the field changes only once the number has passed both
        // tests. A 0 in rec.threads stands for the process's own thread count, so THREADS=0 cannot
        // be accepted as a request.
        int n = 0;
        parser::read_integer_keyword(l, "THREADS", n);
        if (n < 1)
            zarku_exception_module::stop_with_error(
                "THREADS= needs a whole number of threads of at least 1.");
        // Each thread takes a stack and buffers of its own: far past the hardware threads the
        // process may run on (its CPU affinity mask) the threads no longer start, or the buffers
        // no longer fit.
        const int hardware = kestro::threads::available();
        // On 8 hardware threads this gives 32: THREADS=32 is accepted and THREADS=33 ends the job.
        const int most = threads_per_hardware_thread * hardware;
        if (n > most)
            zarku_exception_module::stop_with_error(
                "THREADS=" + std::to_string(n) +
                " is more threads than this machine runs: at most " + std::to_string(most) + " (" +
                std::to_string(threads_per_hardware_thread) + " for each of the " +
                std::to_string(hardware) + " hardware threads of its CPU affinity mask).");
        rec.threads = n;
    }
    if (has_keyword(line, "XCCUTOFF")) {
        parser::read_float_keyword(l, "XCCUTOFF", rec.xccutoff);
        // Marks the cutoff as the user's choice, which keeps check_zarku_method from cutting it to
        // a tenth for a diffuse basis.
        rec.xccutoffdefault = false;
    }
    if (has_keyword(line, "GTOL")) {
        // One number scales four convergence limits in fixed proportion. GTOL=0.00045 gives
        // 0.00045 for the largest gradient component's limit, 0.0003 for gradnormtol, 0.0012 for
        // rmsgeochange and 0.0018 for maxgeochange, which are the load-time values of the record.
        double g = 0.0;
        parser::read_float_keyword(l, "GTOL", g);
        rec.maxgradchange = g;
        rec.gradnormtol = g / 1.5;
        rec.rmsgeochange = g * 8.0 / 3.0;
        rec.maxgeochange = 4.0 * g;
    }
    if (has_keyword(line, "VANTOR")) {
        // vantor carries over from one job of the process to the next, so it has to be turned on
        // again here in case an earlier job cleared it with LOPT.
        rec.vantor = true;
        parser::read_integer_keyword(l, "VANTOR", rec.vantoriopt);
    }
}

} // namespace

// Works back from the record to a keyword. Without libxc the flags decide; with it, the stored ids
// are compared with those of each row of library_choices, and the library's own names are joined
// when no row fits.
std::string functional_label(const Zarku_method_type& rec) {
    if (!rec.libxc) {
        if (rec.b3lyp)
            return "B3LYP";
        if (rec.blyp)
            return "BLYP";
        if (rec.bpw91)
            return "BPW91";
        if (rec.mpw91lyp)
            return "MPW91LYP";
        if (rec.mpw91pw91)
            return "MPW91PW91";
        return "";
    }
    // Keeps the iterator arithmetic below inside the array whatever count the record holds. A
    // count of 0 gives no ids, matches no row and ends in a blank label.
    const int count = std::clamp(rec.libxccount, 0, static_cast<int>(rec.libxcids.size()));
    std::vector<int> ids(rec.libxcids.begin(), rec.libxcids.begin() + count);
    // Both id lists are sorted before they are compared, so the order of the names does not
    // matter: LIBXC=GGA_C_PBE,GGA_X_PBE is labelled PBE.
    std::sort(ids.begin(), ids.end());
    for (const Library_choice& c : library_choices) {
        std::vector<int> want;
        // Splits the row at its commas. Without a comma, substr(0, npos) takes all that is left
        // and rest becomes empty, which ends the loop.
        for (std::string_view rest = c.functionals; !rest.empty();) {
            const auto comma = rest.find(',');
            want.push_back(libxc::functional_number(rest.substr(0, comma)));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        std::sort(want.begin(), want.end());
        if (want == ids)
            return std::string(c.keyword);
    }
    // LIBXC= names: the library's own.
    std::string names;
    for (const int id : ids) {
        // An id the library has no name for is shown as its number, so the label still accounts
        // for each functional.
        std::string name = libxc::functional_name(id).value_or(std::to_string(id));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        names += (names.empty() ? "" : ",") + name;
    }
    return names;
}

// Checks each word by itself first, then compares words with each other. The code relies on
// stop_with_error not returning: *form is read right after the test for an unknown word.
void refuse_unknown_keywords(const Keyword_line& line) {
    for (const parser::Keyword_word& w : parser::keyword_words(line.view())) {
        if (w.key.empty())
            zarku_exception_module::stop_with_error(
                "A value without its keyword (=" + shown(w.value) + ") on the keyword line.");
        const auto form = keyword_form(w.key);
        if (!form)
            zarku_exception_module::stop_with_error(
                "Unknown keyword " + shown(w.key) +
                " on the keyword line; the nearest keyword is " +
                std::string(nearest_keyword(w.key)) + ".");
        if (*form == Form::plain && w.has_value)
            zarku_exception_module::stop_with_error("Keyword " + shown(w.key) +
                                                    " takes no value (" + shown(w.key) + "=" +
                                                    shown(w.value) + ").");
        // "BASIS= CHARGE=0" would take the next keyword for the value.
        if (w.has_value && w.value.empty())
            zarku_exception_module::stop_with_error("Keyword " + shown(w.key) +
                                                    " has an empty value (" + shown(w.key) + "=).");
        if (w.has_value && w.value.find('=') != std::string_view::npos)
            zarku_exception_module::stop_with_error(
                "Keyword " + shown(w.key) + " has an empty value: " + shown(w.key) +
                "= is followed by the keyword " + shown(w.value) + ".");
    }
    // A value given twice would be read from its first place only.
    const auto words = parser::keyword_words(line.view());
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A repeated switch sets the same flag again and does no harm, so only keywords that can
        // carry a value are compared.
        if (keyword_form(words[i].key) == Form::plain)
            continue;
        for (std::size_t j = i + 1; j < words.size(); ++j)
            if (words[j].key == words[i].key)
                zarku_exception_module::stop_with_error(
                    "Keyword " + shown(words[i].key) + " is given twice on the keyword line (" +
                    written(words[i]) + " and " + written(words[j]) + "); keep one.");
    }
}

// Runs before any field is set and works on the words of the line alone, since the flags could no
// longer tell which keyword had set them.
void refuse_two_methods(const Keyword_line& line) {
    // The functional keywords in the order the reader takes them: with two on the line the
    // first would run and the second be dropped without a word.
    std::vector<std::string_view> functionals;
    for (std::string_view k : {"LIBXC", "B3LYP"})
        if (has_keyword(line, k))
            functionals.push_back(k);
    // B3LYP is left out here because the loop above has already counted it; counted twice, a line
    // with B3LYP alone would be refused as naming two functionals.
    for (const Library_choice& c : library_choices)
        if (c.keyword != "B3LYP" && has_keyword(line, c.keyword))
            functionals.push_back(c.keyword);
    // These three have no row in library_choices, only a flag in method_switches, so they are
    // looked for separately.
    for (std::string_view k : {"BPW91", "MPW91LYP", "MPW91PW91"})
        if (has_keyword(line, k))
            functionals.push_back(k);
    if (functionals.size() > 1)
        zarku_exception_module::stop_with_error("The keyword line names two functionals, " +
                                                std::string(functionals[0]) + " and " +
                                                std::string(functionals[1]) + "; keep one.");
    // The word that makes this a DFT job, for the messages below. A functional is preferred to a
    // general keyword: "HF DFT PBE" is refused as HF and PBE.
    std::string_view dft = functionals.empty() ? std::string_view() : functionals[0];
    for (std::string_view k : {"DFT", "UDFT", "SEDFT", "USEDFT"})
        if (dft.empty() && has_keyword(line, k))
            dft = k;
    // HF and MP2 may stand together, as check_zarku_method turns hf on for an MP2 job anyway. UHF
    // beside a functional also passes, because keywords match whole words and UHF is not HF; the
    // reader makes it an open-shell DFT job.
    if (dft.empty())
        return;
    // HF beside a DFT keyword would run DFT; MP2 beside one would run neither, but a
    // Hartree-Fock SCF on the functional's exchange fraction.
    if (has_keyword(line, "HF"))
        zarku_exception_module::stop_with_error(
            "The keyword line names two methods, HF and " + std::string(dft) +
            "; keep one (HF for Hartree-Fock, " + std::string(dft) + " for DFT).");
    if (has_keyword(line, "MP2"))
        zarku_exception_module::stop_with_error(
            "The keyword line names two methods, MP2 and " + std::string(dft) +
            "; keep one (MP2 for MP2 on Hartree-Fock, " + std::string(dft) + " for DFT).");
}

// The order of the steps matters: refusals come before the first change to the record, the method
// switches before the functional that depends on unrst, and the functional before the steps that
// ask whether this is a DFT job. The record should come fresh from init_zarku_method, because most
// steps only turn fields on.
void read_zarku_method(Zarku_method_type& rec, Keyword_line& line, int& ierr) {
    namespace files = zarku_files_module;
    // The tables are in capitals, so this comes before any search. The caller's line is changed
    // too, and refuse_unusable_functional later searches for capitals in the line it is given.
    upcase(line.c, static_cast<int>(line.size()));
    refuse_unknown_keywords(line);
    refuse_two_methods(line);
    const std::string_view l = line.view();

    apply(line, rec, method_switches);

    select_functional(line, rec, ierr);
    // Stops here on an unusable LIBXC= request, before the rest of the card is built on a
    // functional that was not found.
    zarku_exception_module::raise_exception(ierr);

    // A functional is enough to ask for DFT: "PBE" alone sets libxc in select_functional and so
    // becomes a DFT job here.
    if (rec.b3lyp || rec.blyp || rec.bpw91 || rec.mpw91pw91 || rec.mpw91lyp || rec.libxc) {
        rec.dft = true;
        // UHF beside a functional is the open-shell DFT job: left on, the HF switch would drop
        // the exchange-correlation gradient and name the job Hartree-Fock.
        rec.hf = false;
        if (rec.unrst && rec.libxc)
            rec.libxcpolarized = true;
    }
    const bool dft_job = rec.dft;

    select_dispersion(line, rec);

    apply(line, rec, task_switches);
    // Comes after task_switches so that WRSAD wins over RDSAD, which is on by default and may also
    // stand on the line.
    if (has_keyword(line, "WRSAD")) {
        rec.rdsad = false;
        rec.wrsad = true;
    }

    if (has_keyword(line, "DIVCON")) {
        rec.divcon = true;
        // The first of the three words found decides, and DIVCON without any of them divides by
        // atoms. Without DIVCON the words have no effect.
        rec.divconbasis = has_keyword(line, "ATOMBASIS")      ? 1
                          : has_keyword(line, "RESIDUEBASIS") ? 2
                          : has_keyword(line, "NHAB")         ? 3
                                                              : 1;
    }
    if (dft_job)
        rec.sggrid = has_keyword(line, "SG0") ? 0 : 1;
    // These three are on for every job that is read, whatever the defaults of the record say.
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
        rec.dft = true;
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
    // Only the cycle limit is read here; the optimisation itself was already asked for through
    // method_switches. A maxopt of 0 leaves the limit to the start-up check, which picks it from
    // the atom count.
    if (has_keyword(line, "OPTIMIZE"))
        parser::read_integer_keyword(l, "OPTIMIZE", rec.maxopt, 0);

    read_values(line, rec);

    // Has to follow read_values, which turns vantor on for VANTOR=; with both on the line LOPT
    // wins.
    if (has_keyword(line, "LOPT"))
        rec.vantor = false;
    if (has_keyword(line, "BASIS")) {
        std::string value;
        parser::read_string_keyword(l, "BASIS", value);
        // A plus sign in the basis name, as in 6-31+G*, marks diffuse functions. On a DFT job
        // check_zarku_method then lowers a default exchange-correlation cutoff from 1e-7 to 1e-8.
        if (value.find('+') != std::string::npos)
            rec.diffusebasis = true;
    }
    if (has_keyword(line, "EXPORT")) {
        std::string value;
        parser::read_string_keyword(l, "EXPORT", value);
        // MOLDEN may stand anywhere in the value; a value without it ends the job with error 35.
        // The switch lives in the files module and not in the job card, so init_zarku_method does
        // not reset it.
        if (value.find("MOLDEN") != std::string::npos) {
            files::write_molden = true;
        } else {
            ierr = 35;
            zarku_exception_module::raise_exception(ierr);
        }
    }
    zarku_exception_module::raise_exception(ierr);
}

// Finds the requested names by walking through the library's ids and comparing each name with the
// one or two on the line. When the line has no LIBXC= value it returns with the record unchanged.
void set_libxc_func_info(const Keyword_line& line, Zarku_method_type& rec, int& ierr) {
    int istart = 0;
    int iend = 0;
    bool has_value = false;
    parser::trimspace(line.view(), "LIBXC", istart, iend, has_value);
    if (!has_value) {
        ierr = 31;
        return;
    }
    const std::string_view names = line.view().substr(static_cast<std::size_t>(istart - 1),
                                                      static_cast<std::size_t>(iend - 1));
    const auto comma = names.find(',');
    const std::string_view name1 = names.substr(0, comma);
    const std::string_view name2 =
        comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);

    int matched = 0;
    // Walking upwards stores the ids in increasing order, whichever way round the names were
    // written.
    for (int id = 0; id <= last_functional_id; ++id) {
        auto name = libxc::functional_name(id);
        // Ids without a name are gaps in the library's numbering. The search for "mgga" has to
        // come before the name is capitalised below, as it looks for lower-case letters.
        if (!name || name->find("unknown") != std::string::npos ||
            name->find("mgga") != std::string::npos)
            continue;
        std::transform(name->begin(), name->end(), name->begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!kestro::padded_equal(*name, name1) && !kestro::padded_equal(*name, name2))
            continue;
        const int number = libxc::functional_number(*name);
        // Built here to learn whether the library can set the functional up and to ask for its
        // exact-exchange fraction; one that fails, or that finds the id array full, is passed
        // over.
        const libxc::Functional f(number, rec.libxcpolarized);
        if (!f.ok() || matched == static_cast<int>(rec.libxcids.size()))
            continue;
        rec.libxcids[static_cast<std::size_t>(matched++)] = number;
        rec.exxfraction = f.exx_coef();
    }
    // libxcids is kept between jobs, so entries past this count may be left from an earlier one;
    // readers must go by libxccount.
    if (matched > 0)
        rec.libxccount = matched;
    else
        ierr = 32;
}

// Needs the flags set by read_zarku_method and the line it capitalised. It returns early for a
// card the quadrature can evaluate, and what reaches the end is a DFT job without a usable
// functional.
void refuse_unusable_functional(const Keyword_line& line, const Zarku_method_type& rec) {
    if (!rec.dft)
        return;
    // BPW91, MPW91LYP and MPW91PW91 have no functional of their own, also beside another
    // functional keyword (PW91 is not the functional they name).
    const bool unbuilt =
        (rec.bpw91 || rec.mpw91lyp || rec.mpw91pw91) && !has_keyword(line, "LIBXC");
    if (rec.libxc && !unbuilt) {
        // Each functional must pass by itself, so one of an unsupported family, or a
        // kinetic-energy one, ends the job even beside a valid partner.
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
    // Collects the words to blame for the message, giving "DFT, BPW91" for a line with both. DFT
    // is left out when UDFT is there too, since UDFT already says it.
    for (const char* k : {"UDFT", "DFT", "BPW91", "MPW91LYP", "MPW91PW91", "B3LYP"})
        if (has_keyword(line, k) && !(std::string_view(k) == "DFT" && has_keyword(line, "UDFT")))
            named += named.empty() ? k : std::string(", ") + k;
    zarku_exception_module::stop_with_error(
        "The keywords " + named +
        " select no exchange-correlation functional this engine evaluates; name B3LYP "
        "(closed shell), a functional of the library (BLYP, PBE, ...) or LIBXC=<names>.");
}

} // namespace zarku::zarku_method_module
