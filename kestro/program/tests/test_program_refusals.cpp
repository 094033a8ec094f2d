// Input files that would run with part of them unread or with values that mean nothing, as a
// mutation of the shipped systems' files makes them: topology values no system has, a topology
// section or an option group given twice, AMOEBA counts that do not count their lists, and a
// coupling count short of its couplings. Each is refused by both programs with status 1, naming
// the file's section or group, the entry and the value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/tests/temp_files.h"

namespace {

using kestro::testing::Ended;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using kestro::testing::spit;
using kestro::testing::system_dir;
using kestro::testing::topology_of;

// Ends in a slash, so file names are appended to it directly. It stands ahead of the systems below
// because the constants of one source file are initialised in the order written, and the AMOEBA
// system is built from it.
const std::string examples = std::string(KESTRO_TEST_DATA) + "/../../examples/";

// The fields of one section of a topology text, as its %FORMAT line lays them out.
class Topology_text {
public:
    // Splits the text into lines once. Every edit works on those lines and returns the object
    // itself, so edits can be chained and text() joins the result.
    explicit Topology_text(const std::string& text) : lines_(lines_of(text)) {}

    // Gives each line a newline, the last one included, whether or not the text that was read
    // ended in one.
    std::string text() const {
        std::string t;
        for (const std::string& l : lines_)
            t += l + "\n";
        return t;
    }

    // The values of section `flag` changed by `change`, written back in its layout.
    Topology_text& values(const std::string& flag,
                          const std::function<void(std::vector<std::string>&)>& change) {
        // `at` is the %FLAG line, `at + 1` the %FORMAT line, and the data run from `at + 2` up to
        // but not including `end`. The %FORMAT line therefore has to follow its %FLAG line
        // directly.
        const auto [at, end] = span(flag);
        // The match points into the characters of lines_[at + 1], so the count, letter and width
        // are copied out of it before lines_ is changed. (5E16.8) gives 5, E and 16.
        const std::smatch layout = layout_of(lines_[at + 1]);
        const int per_line = std::stoi(layout[1]);
        // Texts and numbers differ in two ways below: a text field keeps its blanks and is padded
        // on the right, while a number loses its leading blanks and is padded on the left.
        const bool text = layout[2] == "a" || layout[2] == "A";
        const std::size_t width = std::stoul(layout[3]);
        std::vector<std::string> v;
        // Cuts each line into fields by position, not at blanks, since neighbouring fields may
        // touch. A last field shorter than the width is taken as it is.
        for (std::size_t l = at + 2; l < end; ++l)
            for (std::size_t c = 0; c < lines_[l].size(); c += width) {
                std::string field = lines_[l].substr(c, width);
                const auto first = field.find_first_not_of(' ');
                // A blank numeric field is no entry, so the padding after the last number adds
                // nothing to the list. A blank text field does count, because dropping it would
                // renumber the names after it.
                if (first != std::string::npos || text)
                    v.push_back(text ? field : field.substr(first));
            }
        // The callback may change the number of entries as well as their values, and the lines are
        // laid out afresh from whatever it leaves.
        change(v);
        std::vector<std::string> body;
        for (std::size_t k = 0; k < v.size(); ++k) {
            // A new line starts at every multiple of the format's count: with 5 to a line, entries
            // 1, 6 and 11 each open one.
            if (k % static_cast<std::size_t>(per_line) == 0)
                body.emplace_back();
            std::string field = v[k];
            // Pads a short field to the full width: "0.0" in a 16-column field gets 13 blanks in
            // front. A field wider than the layout is not cut, and it would push the later ones on
            // its line to the right, so callers give values that fit.
            if (field.size() < width)
                field.insert(text ? field.size() : 0, width - field.size(), ' ');
            body.back() += field;
        }
        // A section with no entries keeps one empty data line under its %FORMAT line.
        if (body.empty())
            body.emplace_back();
        // Only the data lines are exchanged; the %FLAG and %FORMAT lines stay. Nothing has changed
        // lines_ since span() was called, so `at` and `end` still hold.
        lines_.erase(lines_.begin() + static_cast<long>(at + 2),
                     lines_.begin() + static_cast<long>(end));
        lines_.insert(lines_.begin() + static_cast<long>(at + 2), body.begin(), body.end());
        return *this;
    }
    // Entries count from 1, as in the programs' messages, hence the `- 1`. An entry past the end
    // throws from at() instead of writing elsewhere.
    Topology_text& value(const std::string& flag, std::size_t entry, const std::string& to) {
        return values(flag, [&](std::vector<std::string>& v) { v.at(entry - 1) = to; });
    }
    // The %FLAG line with its name in lower case.
    Topology_text& lower_case(const std::string& flag) {
        std::string& line = lines_[span(flag).first];
        // Starts after the six characters of "%FLAG ", so the line still marks the start of a
        // section and only its name changes. span() compares letters exactly and no longer finds
        // the section under its old name.
        for (std::size_t c = 6; c < line.size(); ++c)
            line[c] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[c])));
        return *this;
    }
    // Takes out the whole section, %FLAG and %FORMAT lines included, so the name no longer occurs
    // as a flag.
    Topology_text& drop(const std::string& flag) {
        const auto [at, end] = span(flag);
        lines_.erase(lines_.begin() + static_cast<long>(at),
                     lines_.begin() + static_cast<long>(end));
        return *this;
    }
    // A copy of the section before it (changed by `change`) or at the end of the file.
    Topology_text& repeat(const std::string& flag, bool before,
                          const std::function<void(Topology_text&)>& change = {}) {
        const auto [at, end] = span(flag);
        // The section is copied into an object of its own for two reasons: `change` can use the
        // same edits on it, and a vector may not be given a range of its own elements to insert.
        Topology_text copy("");
        copy.lines_.assign(lines_.begin() + static_cast<long>(at),
                           lines_.begin() + static_cast<long>(end));
        if (change)
            change(copy);
        // Placed before, the copy takes the position of the original and moves it down by the
        // length of the section. A reader that stops at the first match would then use the copy.
        lines_.insert(before ? lines_.begin() + static_cast<long>(at) : lines_.end(),
                      copy.lines_.begin(), copy.lines_.end());
        return *this;
    }
    // The %FORMAT line and the data lines of section `flag`, changed by `change`.
    Topology_text&
    lines(const std::string& flag,
          const std::function<void(std::string&, std::vector<std::string>&)>& change) {
        // Works on raw lines where values() works on fields, so a line can be made too long or too
        // short, or the layout changed along with the data.
        const auto [at, end] = span(flag);
        std::vector<std::string> data(lines_.begin() + static_cast<long>(at + 2),
                                      lines_.begin() + static_cast<long>(end));
        // The format is edited in place, while the data are a copy that replaces the old lines
        // afterwards, as their number may change.
        change(lines_[at + 1], data);
        lines_.erase(lines_.begin() + static_cast<long>(at + 2),
                     lines_.begin() + static_cast<long>(end));
        lines_.insert(lines_.begin() + static_cast<long>(at + 2), data.begin(), data.end());
        return *this;
    }
    // Every exponent field of every real section moved to the left of its field, and every
    // line's trailing blanks stripped.
    Topology_text& left_justified_and_stripped() {
        // Matches only real layouts with a decimal part, such as (5E16.8), and captures the count
        // and the width. Integer and text sections do not match and keep their fields where they
        // are.
        static const std::regex layout(R"(%FORMAT\((\d+)[eE](\d+)\.\d+\))");
        std::size_t width = 0;
        for (std::string& l : lines_) {
            std::smatch m;
            if (l.rfind("%", 0) == 0) {
                // Each line that begins with % sets the width for the lines below it. A %FLAG line
                // resets it to 0 and a real %FORMAT line sets it again, so one section's width
                // never reaches the next.
                width = std::regex_search(l, m, layout) ? std::stoul(m[2]) : 0;
                continue;
            }
            if (width != 0) {
                std::string out;
                for (std::size_t c = 0; c < l.size(); c += width) {
                    std::string f = l.substr(c, width);
                    // Moves the number to the left edge and fills up behind it, so the next field
                    // still begins in its own column. A blank field becomes a full width of blanks
                    // for the same reason.
                    const auto first = f.find_first_not_of(' ');
                    f = first == std::string::npos ? std::string() : f.substr(first);
                    out += f + std::string(width - f.size(), ' ');
                }
                l = out;
            }
            // On a line with nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to
            // 0, so the line becomes empty. Otherwise the cut falls just after the last character
            // that is not a blank.
            l.erase(l.find_last_not_of(' ') + 1);
        }
        return *this;
    }
    // `n` blanks after every data line of every section.
    Topology_text& blanks_after_data(std::size_t n) {
        // rfind(x, 0) == 0 asks whether the line starts with x. The first line of the file is
        // passed over, which also keeps `l - 1` in range.
        for (std::size_t l = 0; l < lines_.size(); ++l)
            if (lines_[l].rfind("%", 0) != 0 && l > 0 && lines_[l - 1].rfind("%FLAG", 0) != 0)
                lines_[l] += std::string(n, ' ');
        return *this;
    }
    // The integers of section `flag` laid out `per_line` to a line in fields `width` wide.
    Topology_text& ints_in(const std::string& flag, int per_line, int width) {
        // Reads the old values in fields of 8 columns whatever the %FORMAT line says, so the
        // section has to be in an I8 layout beforehand.
        return lines(flag, [&](std::string& format, std::vector<std::string>& data) {
            std::vector<long long> v;
            for (const std::string& l : data)
                for (std::size_t c = 0; c < l.size(); c += 8)
                    if (l.substr(c, 8).find_first_not_of(' ') != std::string::npos)
                        v.push_back(std::stoll(l.substr(c, 8)));
            // With 8 to a line and a width of 10 this writes %FORMAT(8I10). The format and the
            // data are changed together, so the section still describes itself correctly.
            format = "%FORMAT(" + std::to_string(per_line) + "I" + std::to_string(width) + ")";
            data.clear();
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (k % static_cast<std::size_t>(per_line) == 0)
                    data.emplace_back();
                const std::string field = std::to_string(v[k]);
                // The subtraction is unsigned, so no number may have more digits than `width`.
                data.back() +=
                    std::string(static_cast<std::size_t>(width) - field.size(), ' ') + field;
            }
        });
    }
    // A section of integers in the (10I8) layout at the end of the file.
    Topology_text& append(const std::string& flag, const std::vector<int>& values) {
        // The new section follows the last line of the file, so it stays apart from the sections
        // already there. With no values it is only a %FLAG and a %FORMAT line.
        lines_.push_back("%FLAG " + flag);
        lines_.push_back("%FORMAT(10I8)");
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k % 10 == 0)
                lines_.emplace_back();
            char field[16];
            // Right-justifies each number in 8 columns, so 5 is written as seven blanks and a 5.
            // Values of up to eight characters keep the columns aligned.
            std::snprintf(field, sizeof field, "%8d", values[k]);
            lines_.back() += field;
        }
        return *this;
    }

private:
    // Captures the count, the letter and the width, and ignores any decimals: (20a4) gives 20, a
    // and 4. The result refers to the characters of `line`, so that string must outlive it
    // unchanged. If nothing matches, the failure is recorded and the captures are empty.
    static std::smatch layout_of(const std::string& line) {
        static const std::regex layout(R"(\((\d+)([aAiIeE])(\d+))");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, layout)) << line;
        return m;
    }
    // The %FLAG line of the section and the line after its last data line.
    std::pair<std::size_t, std::size_t> span(const std::string& flag) const {
        for (std::size_t l = 0; l < lines_.size(); ++l) {
            // The whole line has to be equal, so a name that merely begins with `flag` is not
            // taken. When a section occurs twice the first one is found, and later edits apply to
            // that one.
            if (lines_[l] != "%FLAG " + flag)
                continue;
            // Skips the %FLAG and %FORMAT lines, then runs to the next %FLAG line or, for the last
            // section, to the end of the file.
            std::size_t end = l + 2;
            while (end < lines_.size() && lines_[end].rfind("%FLAG", 0) != 0)
                ++end;
            return {l, end};
        }
        ADD_FAILURE() << "no section " << flag;
        return {0, 0};
    }

    // The whole file in order, without newlines. Positions from span() hold only until the next
    // insert or erase, so each edit looks its section up again.
    std::vector<std::string> lines_;
};

// Reads the file anew on each call, so every case starts from the unchanged topology and the edits
// of one case do not reach another.
Topology_text topology(const std::string& path) {
    return Topology_text(slurp(path));
}

// A change of one entry of a section, for the tables.
std::function<void(std::vector<std::string>&)> entry(std::size_t k, std::string to) {
    // Captures by value because the function is kept in a table and called long after entry() has
    // returned. `k` counts from 1.
    return [k, to](std::vector<std::string>& v) { v.at(k - 1) = to; };
}

// Holds no group sign, so run() puts it into a &cntrl group. A caller that adds further groups has
// to write the &cntrl group itself.
const std::string gas_min = "imin = 1, maxcyc = 1, ntpr = 1, ntb = 0, igb = 0, cut = 99.0";
const std::string water_min = "imin = 1, maxcyc = 1, ntpr = 1, ntb = 1, cut = 4.0";
// Begins inside a &cntrl group and ends inside the &amoeba group. The caller has to put " &cntrl"
// in front and " /" behind to make a whole option file of it.
const std::string amoeba_md =
    "imin = 0, nstlim = 1, dt = 0.0005, ntpr = 1, ntb = 1, cut = 6.0, iamoeba = 1, ntf = 2,\n"
    " ntc = 1, ntt = 0,\n /\n &ewald nfft1 = 16, nfft2 = 16, nfft3 = 16, order = 5 /\n"
    " &amoeba beeman_integrator = 1, ee_dsum_cut = 6.0, dipole_scf_tol = 1e-6,\n"
    " dipole_scf_iter_max = 500";

// `top` is read and edited by the test, and the program gets the edited copy. `crd` is handed to
// the program as it stands, so the path must hold from the temporary folder the program runs in.
struct System {
    std::string top, crd;
};
const System ala2_gas{topology_of("ala2_gas"), system_dir("ala2_gas") + "/system.crd"};
const System water64{topology_of("water64_box"), system_dir("water64_box") + "/system.crd"};
const System ala2_gas_les{system_dir("les/ala2_gas_les3") + "/system.top",
                          system_dir("les/ala2_gas_les3") + "/system.crd"};
const System amoeba_water{examples + "amoeba_water64.top", examples + "amoeba_water64.crd"};

// Runs a program as a child process on files written to the folder `dir` and checks how it ended.
// Every run uses the same file names, so runs must follow one another, and a Run keeps the texts
// themselves because the next run overwrites the files.
class ProgramRefusals : public kestro::testing::Temp_dir_test {
protected:
    struct Run {
        Ended end;
        std::string said; // standard output and error, and the run log
    };

    // One run of `program` in the folder; the option file is `options` after a title line, or
    // a &cntrl group of `options` when they hold no group sign.
    Run run(const char* program, const std::string& options, const std::string& top,
            const std::string& crd) {
        // Any & means that the options bring their own groups, and they are then written as they
        // are after the title line.
        const bool groups = options.find('&') != std::string::npos;
        spit(path("md.in"),
             groups ? "refusals\n" + options : "refusals\n &cntrl\n " + options + ",\n /\n");
        spit(path("system.top"), top);
        // Without this, a run that stops before it opens its log would leave the log of the run
        // before, and its text would count as this run's output.
        std::filesystem::remove(path("md.out"));
        // The names are relative to the folder, and the programs' messages repeat them: the
        // expected texts with "system.top" and "md.in" depend on these spellings.
        const std::vector<std::string> args = {"-O",         "-i", "md.in", "-o", "md.out", "-p",
                                               "system.top", "-c", crd,     "-r", "md.rst"};
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        // The child gets its own copy of `words`, and the pointers collected in argv stay valid
        // because the strings are not touched again before execv.
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            // The folder is changed first, so the two output files land in it. Opening them with
            // "w" empties what an earlier run left. One OpenMP thread keeps a varying order of
            // summation from changing last digits, since some tests compare energies as text.
            if (chdir(dir.c_str()) != 0 || !freopen("stdout", "w", stdout) ||
                !freopen("stderr", "w", stderr) || setenv("OMP_NUM_THREADS", "1", 1) != 0)
                _exit(121);
            // Returns only on failure. _exit then ends the child without running the exit handlers
            // or flushing the stream buffers it inherited from the test process. The statuses 121
            // and 123 are not 1, so a program that could not be started does not pass for a
            // refusal.
            execv(argv[0], argv.data());
            _exit(123);
        }
        // The child has ended before its files are read, so what is read is its complete output. A
        // message may be in any of the three, so they are joined into one text.
        Run r{kestro::testing::wait_for(pid), {}};
        r.said = slurp(path("stdout")) + slurp(path("stderr")) + slurp(path("md.out"));
        return r;
    }

    // Checks one run for status 1 and for each of `texts`, which may be any part of the output.
    // The assertion leaves only this function, so the caller's loop goes on with its next case.
    void expect_refused(const std::string& name, const Run& r,
                        const std::vector<std::string>& texts) {
        SCOPED_TRACE(name);
        // A crash is no refusal. For a process that did not exit by itself `status` is a signal
        // number, so this has to come before the comparison with 1.
        ASSERT_TRUE(r.end.exited) << "ended by signal " << r.end.status << "\n" << r.said;
        EXPECT_EQ(r.end.status, 1) << r.said;
        for (const std::string& t : texts)
            EXPECT_NE(r.said.find(t), std::string::npos) << "no \"" << t << "\" in\n" << r.said;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// execv does not search PATH and is called after the change of folder, so both program paths have
// to hold from the temporary folder.
constexpr const char* kestro_program = KESTRO_PROGRAM;
constexpr const char* les_program = KESTRO_LES_PROGRAM;

TEST_F(ProgramRefusals, TopologyValuesNoSystemHasAreRefusedBySectionEntryAndValue) {
    struct Case {
        const char* name;
        const char* program;
        System system;
        std::string options;
        std::string flag;
        std::function<void(std::vector<std::string>&)> change;
        std::string message;
    };
    // The messages print the number as it was read, not as it was spelled: "-8.00000000E-01" is
    // reported as -0.8 and "0.0" as 0.
    const std::string bad = "ERROR: Bad topology file. ";
    // Zeroes every type, so the refusal names the first one that matters: entry 11, the type of
    // the first hydrogen dihedral that has a 1-4 pair.
    const auto all_zero = [](std::vector<std::string>& v) {
        for (std::string& x : v)
            x = "0.0";
    };
    // Each case breaks one rule and leaves the other sections alone. The 64 waters have 3 atoms
    // each, 192 in all, so a first molecule of 2 makes the sum 191. Taking 1 from the first
    // exclusion count makes 98 of 99. The term cases copy one atom field over another in the first
    // term, so they need no knowledge of how atoms are numbered there.
    const std::vector<Case> cases = {
        {"a massless atom that is no extra point", kestro_program, water64, water_min, "MASS",
         entry(1, "0.0"), bad + "MASS entry 1 = 0 is not a mass above 0"},
        // Values that heat a run without a word: a screening factor, a spring that pushes
        // apart, a bond pulled to one point under its angles, a periodicity turned into a chain.
        {"a negative screening factor under GB", kestro_program, ala2_gas,
         "imin = 1, maxcyc = 1, ntpr = 1, ntb = 0, igb = 1, cut = 99.0", "SCREEN",
         entry(3, "-8.00000000E-01"),
         bad + "SCREEN entry 3 = -0.8 is not a finite number of 0 or more"},
        {"a negative bond force constant", kestro_program, ala2_gas, gas_min, "BOND_FORCE_CONSTANT",
         entry(1, "-5.53000000E+02"),
         bad + "BOND_FORCE_CONSTANT entry 1 = -553 is not a finite number of 0 or more"},
        {"a zero-length bond under an angle", kestro_program, ala2_gas, gas_min, "BOND_EQUIL_VALUE",
         entry(1, "0.00000000E+00"),
         bad + "BOND_EQUIL_VALUE entry 1 = 0 is not a bond length above 0, and "},
        {"a negative periodicity before a type in use", kestro_program, ala2_gas, gas_min,
         "DIHEDRAL_PERIODICITY", entry(1, "-2.00000000E+00"),
         bad + "DIHEDRAL_PERIODICITY entry 1 = -2 is not a periodicity of 1 or more: negative"},
        {"a negative periodicity in the LES build", les_program, ala2_gas_les, gas_min,
         "DIHEDRAL_PERIODICITY", entry(3, "-1.00000000E+00"),
         bad + "DIHEDRAL_PERIODICITY entry 3 = -1 is not a periodicity of 1 or more: negative, it "
               "adds type 4 as a further term to each dihedral of type 3"},
        {"a massless atom in the LES build", les_program, ala2_gas_les, gas_min, "MASS",
         entry(5, "0.0"), bad + "MASS entry 5 = 0 is not a mass above 0"},
        {"molecules that leave out an atom", kestro_program, water64, water_min,
         "ATOMS_PER_MOLECULE", entry(1, "2"),
         bad + "ATOMS_PER_MOLECULE entries 1 to 64 add up to 191, not natom = 192"},
        {"a bond over one atom twice", kestro_program, ala2_gas, gas_min, "BONDS_INC_HYDROGEN",
         [](std::vector<std::string>& v) { v.at(1) = v.at(0); },
         bad + "BONDS_INC_HYDROGEN term 1 names atom"},
        {"an angle over one atom twice", kestro_program, ala2_gas, gas_min,
         "ANGLES_WITHOUT_HYDROGEN", [](std::vector<std::string>& v) { v.at(2) = v.at(0); },
         bad + "ANGLES_WITHOUT_HYDROGEN term 1 names atom"},
        {"a dihedral over one atom twice", kestro_program, ala2_gas, gas_min,
         "DIHEDRALS_INC_HYDROGEN", [](std::vector<std::string>& v) { v.at(3) = v.at(0); },
         bad + "DIHEDRALS_INC_HYDROGEN term 1 names atom 1 twice (entries 1 and 4)"},
        {"a dihedral over one atom twice in the LES build", les_program, ala2_gas_les, gas_min,
         "DIHEDRALS_INC_HYDROGEN", [](std::vector<std::string>& v) { v.at(2) = v.at(1); },
         bad + "DIHEDRALS_INC_HYDROGEN term 1 names atom"},
        {"SCEE factors of 0", kestro_program, ala2_gas, gas_min, "SCEE_SCALE_FACTOR", all_zero,
         bad + "SCEE_SCALE_FACTOR entry 11 = 0 is not a factor above 0, and "
               "DIHEDRALS_INC_HYDROGEN term 1 of that type has a 1-4 pair"},
        {"SCNB factors of 0", kestro_program, ala2_gas, gas_min, "SCNB_SCALE_FACTOR", all_zero,
         bad + "SCNB_SCALE_FACTOR entry 11 = 0 is not a factor above 0"},
        {"exclusion counts short of NNB", kestro_program, ala2_gas, gas_min,
         "NUMBER_EXCLUDED_ATOMS",
         [](std::vector<std::string>& v) { v.at(0) = std::to_string(std::stoi(v.at(0)) - 1); },
         bad + "NUMBER_EXCLUDED_ATOMS entries add up to 98, fewer than the 99 entries of "
               "EXCLUDED_ATOMS_LIST"},
        {"a box kind 5", kestro_program, water64, water_min, "POINTERS", entry(28, "5"),
         "ERROR: POINTERS IFBOX = 5 is not a box kind"},
        {"a perturbation flag", kestro_program, ala2_gas, gas_min, "POINTERS", entry(21, "1"),
         "ERROR: POINTERS IFPERT = 1: perturbation topologies are not read"},
    };
    for (const Case& c : cases) {
        // The temporary topology lives until the end of this statement, so the reference that
        // values() returns can still be used by text().
        const std::string top = topology(c.system.top).values(c.flag, c.change).text();
        expect_refused(c.name, run(c.program, c.options, top, c.system.crd), {c.message});
    }
}

// Text sections are read by the fields of their %FORMAT, as the numeric ones are: a name line a
// column long or short would shift every later name (the waters would lose their rigidity
// without a word), so it is refused naming the file, section and line; names in a wider text
// layout read as the same names; left-justified numbers with their trailing blanks stripped read
// as the same numbers.
TEST_F(ProgramRefusals, TopologyTextSectionsAreReadByTheirLayout) {
    // Constrains the bonds to hydrogen, so waters that are no longer recognised by name show up in
    // the degrees of freedom that the runs are compared by.
    const std::string water_md = "imin = 0, nstlim = 2, dt = 0.002, ntc = 2, ntf = 2, ntb = 1, "
                                 "cut = 4.0, ntpr = 1, ntt = 0, tempi = 0.0";
    const std::string gas_md = "imin = 0, nstlim = 2, dt = 0.001, ntb = 0, igb = 0, cut = 99.0, "
                               "ntpr = 1, ntt = 0, tempi = 0.0";
    // Turns 4-column names into 8-column ones. Each name gets four more blanks and ten of them
    // fill 80 columns, so a line of 20 names becomes two lines.
    const auto eight_columns = [](std::string& format, std::vector<std::string>& data) {
        format = "%FORMAT(10a8)";
        std::vector<std::string> names;
        for (const std::string& l : data)
            for (std::size_t c = 0; c < l.size(); c += 4)
                names.push_back(l.substr(c, 4));
        data.clear();
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k % 10 == 0)
                data.emplace_back();
            data.back() += names[k] + "    ";
        }
    };
    // The energies and degrees of freedom a run reports.
    const auto reported = [](const std::string& said) {
        std::string r;
        // Picks out only the lines that depend on the physics, so other differences between two
        // logs do not matter. The text is empty if none of them occurs, which the loop below
        // checks for.
        for (const std::string& l : lines_of(said))
            if (l.find("degrees of freedom") != std::string::npos ||
                l.find("Etot") != std::string::npos || l.find("EPtot") != std::string::npos)
                r += l + "\n";
        return r;
    };
    struct Same {
        const char* name;
        const char* program;
        System system;
        std::string options;
        std::function<void(Topology_text&)> change;
    };
    // Each change alters the writing of the file but no value in it, so the run has to report the
    // same text as one on the untouched topology.
    const std::vector<Same> same = {
        {"water names in (10a8)", kestro_program, water64, water_md,
         [&](Topology_text& t) { t.lines("ATOM_NAME", eight_columns); }},
        {"water residue labels in (10a8)", kestro_program, water64, water_md,
         [&](Topology_text& t) { t.lines("RESIDUE_LABEL", eight_columns); }},
        {"left-justified numbers, blanks stripped", kestro_program, water64, water_md,
         [](Topology_text& t) { t.left_justified_and_stripped(); }},
        {"LES names in (10a8)", les_program, ala2_gas_les, gas_md,
         [&](Topology_text& t) { t.lines("ATOM_NAME", eight_columns); }},
        {"LES numbers left-justified, blanks stripped", les_program, ala2_gas_les, gas_md,
         [](Topology_text& t) { t.left_justified_and_stripped(); }},
        // Editors and record writers leave blanks after a line's last field: they move nothing.
        {"a blank after every data line", kestro_program, water64, water_md,
         [](Topology_text& t) { t.blanks_after_data(1); }},
        {"two blanks after every LES data line", les_program, ala2_gas_les, gas_md,
         [](Topology_text& t) { t.blanks_after_data(2); }},
        {"the last name line padded to 80 columns", kestro_program, water64, water_md,
         [](Topology_text& t) {
             // The 192 names stand 20 to a line, so the last line holds 12 names in 48 columns.
             // Padding it to 80 adds eight blank fields, which must not be taken for further
             // names.
             t.lines("ATOM_NAME",
                     [](std::string&, std::vector<std::string>& d) { d.back().resize(80, ' '); });
         }},
        {"POINTERS in (8I10)", kestro_program, water64, water_md,
         [](Topology_text& t) { t.ints_in("POINTERS", 8, 10); }},
        {"LES POINTERS in (8I10)", les_program, ala2_gas_les, gas_md,
         [](Topology_text& t) { t.ints_in("POINTERS", 8, 10); }},
    };
    for (const Same& c : same) {
        SCOPED_TRACE(c.name);
        // The untouched topology is run first with the same program and options and serves as the
        // reference. If it fails there is nothing to compare with, so the assertion ends the test.
        const Run plain = run(c.program, c.options, topology(c.system.top).text(), c.system.crd);
        ASSERT_EQ(plain.end.status, 0) << plain.said;
        Topology_text t = topology(c.system.top);
        c.change(t);
        const Run changed = run(c.program, c.options, t.text(), c.system.crd);
        EXPECT_EQ(changed.end.status, 0) << changed.said;
        // Two empty reports would be equal as well, so this makes sure that the comparison has
        // something to compare.
        EXPECT_FALSE(reported(plain.said).empty());
        EXPECT_EQ(reported(changed.said), reported(plain.said));
    }

    struct Refused {
        const char* name;
        const char* program;
        System system;
        std::string options;
        std::function<void(Topology_text&)> change;
        std::string message;
    };
    const auto data_line = [](const char* flag, std::size_t k,
                              std::function<void(std::string&)> change) {
        return [=](Topology_text& t) {
            t.lines(flag, [&](std::string&, std::vector<std::string>& d) { change(d.at(k)); });
        };
    };
    // In the CHARGE case, erasing index 40 removes column 41 and moves the rest of the line left
    // by one. The last 16-column field begins at column 65 and now has 15 characters, one blank
    // and the 14 of the number, so the number is reported at column 66 and as cut by the line's
    // end. A line of 20 names is 80 columns, so one character less or more gives the 79 and 81 in
    // the messages.
    const std::vector<Refused> refused = {
        {"a name line a column short", kestro_program, water64, water_md,
         data_line("ATOM_NAME", 1, [](std::string& l) { l.erase(10, 1); }),
         "Section ATOM_NAME line 14 is 79 columns long where its 4-column texts make it 80"},
        {"a name line a column long", kestro_program, water64, water_md,
         data_line("ATOM_NAME", 1, [](std::string& l) { l.insert(10, " "); }),
         "Section ATOM_NAME line 14 is 81 columns long where its 4-column texts make it 80"},
        {"a five-character first residue label", kestro_program, water64, water_md,
         data_line("RESIDUE_LABEL", 0, [](std::string& l) { l.replace(0, 4, "WATER"); }),
         "Section RESIDUE_LABEL line 176 is 81 columns long"},
        {"a name past four characters in (10a8)", kestro_program, water64, water_md,
         [&](Topology_text& t) {
             t.lines("ATOM_NAME", eight_columns);
             t.lines("ATOM_NAME", [](std::string&, std::vector<std::string>& d) {
                 // Overwrites columns 9 to 16, the second field, with exactly eight characters.
                 // The line keeps its length, so only the length of the name can be refused.
                 d.at(0).replace(8, 8, "HW1LONG ");
             });
         },
         "Section ATOM_NAME entry 2 \"HW1LONG\" is longer than the 4 characters a name holds"},
        {"a LES name line a column long", les_program, ala2_gas_les, gas_md,
         data_line("ATOM_NAME", 0, [](std::string& l) { l.insert(6, " "); }),
         "Section ATOM_NAME line 13 is 81 columns long"},
        {"a charge cut inside its digits", kestro_program, water64, water_md,
         data_line("CHARGE", 0, [](std::string& l) { l.resize(70); }),
         "is cut by the end of its line"},
        // Right-justified numbers have no blanks to strip: every later one on the line shifted.
        {"a charge line that lost column 41", kestro_program, water64, water_md,
         data_line("CHARGE", 0, [](std::string& l) { l.erase(40, 1); }),
         "Section CHARGE value \"7.59869910E+00\" at column 66 is cut by the end of its line"},
        {"a LES mass line that lost column 41", les_program, ala2_gas_les, gas_md,
         data_line("MASS", 0, [](std::string& l) { l.erase(40, 1); }),
         "Section MASS value \"1.0079469999999999E+00\" at column 50 is cut by the end of its "
         "line"},
        {"a 0 among an oxygen's exclusions", kestro_program, water64, water_md,
         [](Topology_text& t) { t.value("EXCLUDED_ATOMS_LIST", 2, "0"); },
         "ERROR: Bad topology file. EXCLUDED_ATOMS_LIST entry 2 = 0 stands among the 2 "
         "exclusions of atom 1"},
        {"a bond length of -1", kestro_program, water64, water_md,
         [](Topology_text& t) { t.value("BOND_EQUIL_VALUE", 1, "-1.00000000E+00"); },
         "ERROR: Bad topology file. BOND_EQUIL_VALUE entry 1 = -1 is not a bond length of 0 or "
         "more"},
    };
    for (const Refused& c : refused) {
        Topology_text t = topology(c.system.top);
        c.change(t);
        // The section readers name the file and line; the value checks the section and entry.
        std::vector<std::string> texts = {c.message};
        if (c.message.rfind("ERROR", 0) != 0)
            texts.push_back("system.top");
        expect_refused(c.name, run(c.program, c.options, t.text(), c.system.crd), texts);
    }
}

TEST_F(ProgramRefusals, ATopologySectionGivenTwiceIsRefusedNamingBothFlagLines) {
    struct Case {
        const char* name;
        const char* program;
        System system;
        std::string options;
        std::function<void(Topology_text&)> change;
        std::string message;
    };
    // The first copy of CHARGE with its charges halved: it is the one a search would find.
    const auto halved = [](Topology_text& t) {
        t.values("CHARGE", [](std::vector<std::string>& v) {
            for (std::string& q : v) {
                char field[32];
                // Writes the halved charge in the full 16 columns, so 7.59869910E+00 becomes
                // 3.79934955E+00 with two blanks in front and the copy keeps the layout of the
                // original.
                std::snprintf(field, sizeof field, "%16.8E", std::stod(q) / 2);
                q = field;
            }
        });
    };
    const std::vector<Case> cases = {
        {"a halved CHARGE before the real one", kestro_program, ala2_gas, gas_min,
         [&](Topology_text& t) { t.repeat("CHARGE", true, halved); },
         "ERROR: Flag \"CHARGE\" given twice in PARM file system.top: %FLAG lines 15 and 22"},
        {"CHARGE again at the end", kestro_program, ala2_gas, gas_min,
         [](Topology_text& t) { t.repeat("CHARGE", false); },
         "ERROR: Flag \"CHARGE\" given twice in PARM file system.top: %FLAG lines 15 and"},
        {"POINTERS twice", kestro_program, water64, water_min,
         [](Topology_text& t) { t.repeat("POINTERS", true); },
         "ERROR: Flag \"POINTERS\" given twice in PARM file system.top: %FLAG lines 5 and 11"},
        {"CHARGE twice in the LES build", les_program, ala2_gas_les, gas_min,
         [](Topology_text& t) { t.repeat("CHARGE", false); },
         "ERROR: Flag \"CHARGE\" given twice in PARM file system.top: %FLAG lines"},
        {"LES_TYPE twice in the LES build", les_program, ala2_gas_les, gas_min,
         [](Topology_text& t) { t.repeat("LES_TYPE", false); },
         "ERROR: Flag \"LES_TYPE\" given twice in PARM file system.top: %FLAG lines"},
        {"an AMOEBA list twice", kestro_program, amoeba_water, amoeba_md,
         [](Topology_text& t) { t.repeat("AMOEBA_ADJUST_LIST", false); },
         "ERROR: Flag \"AMOEBA_ADJUST_LIST\" given twice in PARM file system.top: %FLAG lines"},
    };
    for (const Case& c : cases) {
        Topology_text t = topology(c.system.top);
        c.change(t);
        // The AMOEBA options contain & and are only the inside of their groups, so they are opened
        // and closed here. The others have no group sign and are wrapped by run().
        const std::string options = c.options.find('&') != std::string::npos
                                        ? " &cntrl\n  " + c.options + " /\n"
                                        : c.options;
        expect_refused(c.name, run(c.program, options, t.text(), c.system.crd), {c.message});
    }
}

TEST_F(ProgramRefusals, AnOptionGroupGivenTwiceIsRefusedNamingBothLines) {
    struct Case {
        const char* name;
        const char* program;
        std::string options;
        std::string message;
    };
    const std::string cntrl = " &cntrl\n  " + gas_min + ",\n /\n";
    // The $EWALD ... $end case has the other group sign and capital letters, yet it has to count
    // as the same group as &ewald.
    const std::vector<Case> cases = {
        {"&cntrl twice", kestro_program, cntrl + " &cntrl\n  imin = 0, nstlim = 10,\n /\n",
         "gives the &cntrl group twice, on lines 2 and 5"},
        {"&ewald twice", kestro_program,
         cntrl + " &ewald dsum_tol = 1e-5 /\n &ewald dsum_tol = 1e-6 /\n",
         "gives the &ewald group twice, on lines 5 and 6"},
        {"a group twice in other letters", kestro_program,
         cntrl + " &ewald dsum_tol = 1e-5 /\n $EWALD dsum_tol = 1e-6 $end\n",
         "gives the &ewald group twice, on lines 5 and 6"},
        {"&cntrl twice through the LES program", les_program, cntrl + " &cntrl\n  imin = 0,\n /\n",
         "gives the &cntrl group twice, on lines 2 and 5"},
    };
    for (const Case& c : cases) {
        // Compares pointers, not texts. That works because the table entries are copies of these
        // same constants. The topology has to be one that the chosen program can run.
        const System& s = c.program == les_program ? ala2_gas_les : ala2_gas;
        expect_refused(c.name, run(c.program, c.options, slurp(s.top), s.crd),
                       {"the option file md.in", c.message});
    }
}

// Weight-change records are one group each and are read in order.
TEST_F(ProgramRefusals, RepeatedWeightChangeGroupsStillRun) {
    // Three &wt groups follow one another: one for steps 0 to 1, one for steps 2 to 3 and the END
    // record. A check for repeated groups that made no exception for them would refuse this run.
    const Run r = run(kestro_program,
                      " &cntrl\n  " + gas_min +
                          ", nmropt = 1,\n /\n"
                          " &wt type='TEMP0', istep1=0, istep2=1, "
                          "value1=300, value2=300 /\n"
                          " &wt type='TEMP0', istep1=2, istep2=3, "
                          "value1=300, value2=300 /\n &wt type='END' /\n",
                      slurp(ala2_gas.top), ala2_gas.crd);
    // Only for a process that exited by itself is `status` an exit status, so this is settled
    // before it is compared with 0.
    ASSERT_TRUE(r.end.exited);
    EXPECT_EQ(r.end.status, 0) << r.said;
}

TEST_F(ProgramRefusals, AnAmoebaCountThatDoesNotCountItsSectionsIsRefusedNamingBoth) {
    struct Case {
        std::string name;
        std::function<void(Topology_text&)> change;
        std::string message;
    };
    // These three helpers return edits to be run later, so they copy the flag name. A reference to
    // it would be dead by the time the loop at the end calls them.
    const auto count = [](const std::string& flag, int n) {
        return [flag, n](Topology_text& t) { t.value(flag, 1, std::to_string(n)); };
    };
    const auto lower = [](const std::string& flag) {
        return [flag](Topology_text& t) { t.lower_case(flag); };
    };
    const auto without = [](const std::string& flag) {
        return [flag](Topology_text& t) { t.drop(flag); };
    };
    std::vector<Case> cases;
    // Counts the 64 waters have: each at 0, in lower case and left out.
    struct Present {
        // `count` is the section that holds the number and `counted` is one whose length that
        // number has to match.
        std::string count, counted;
    };
    const std::vector<Present> present = {
        {"AMOEBA_REGULAR_BOND_NUM_PARAMS", "AMOEBA_REGULAR_BOND_FORCE_CONSTANT"},
        {"AMOEBA_UREY_BRADLEY_BOND_NUM_PARAMS", "AMOEBA_UREY_BRADLEY_BOND_FORCE_CONSTANT"},
        {"AMOEBA_REGULAR_ANGLE_NUM_PARAMS", "AMOEBA_REGULAR_ANGLE_FORCE_CONSTANT"},
        {"AMOEBA_LOCAL_FRAME_MULTIPOLES_NUM_LIST", "AMOEBA_LOCAL_FRAME_MULTIPOLES_LIST"},
        {"AMOEBA_FRAME_DEF_NUM_LIST", "AMOEBA_FRAME_DEF_LIST"},
        {"AMOEBA_POLARIZABILITY_NUM_LIST", "AMOEBA_POLARIZABILITY_LIST"},
        {"AMOEBA_ADJUST_NUM_LIST", "AMOEBA_ADJUST_LIST"},
        {"AMOEBA_VDW_ATOM_TYPES_NUM_LIST", "AMOEBA_VDW_ATOM_TYPES_LIST"},
    };
    for (const Present& p : present) {
        // The sections stay as they are and only the number says 0. The refusal has to name the
        // section that does hold entries, not just the count.
        cases.push_back({p.count + " of 0", count(p.count, 0), "Section " + p.counted + " holds "});
        // A name in lower case is not the same name, and the message has to show what the topology
        // calls it, so that a misspelt flag is not mistaken for one left out.
        cases.push_back({p.count + " in lower case", lower(p.count),
                         " " + p.count + ": the topology names it \""});
        cases.push_back(
            {p.count + " left out", without(p.count),
             " " + p.counted + ": the topology holds this section but not its count " + p.count});
    }
    // The term lists' own counts, in lower case or left out.
    for (const std::string prefix :
         {"AMOEBA_REGULAR_BOND_", "AMOEBA_UREY_BRADLEY_BOND_", "AMOEBA_REGULAR_ANGLE_"}) {
        // Here the message for a missing count names the term list itself, since that is the
        // section the count belongs to.
        cases.push_back({prefix + "NUM_LIST in lower case", lower(prefix + "NUM_LIST"),
                         " " + prefix + "NUM_LIST: the topology names it \""});
        cases.push_back({prefix + "NUM_LIST left out", without(prefix + "NUM_LIST"),
                         " " + prefix + "LIST: the topology holds this section but not its count"});
    }
    // Terms the waters do not have: a list without its count, and one entry of each without
    // parameters.
    struct Absent {
        std::string prefix;
        // The number of integers in one entry of the list, and so the length of the single entry
        // built below.
        int dim;
    };
    const std::vector<Absent> absent = {
        {"AMOEBA_TRIGONAL_ANGLE_", 5},  {"AMOEBA_OPBEND_ANGLE_", 5}, {"AMOEBA_STRETCH_BEND_", 4},
        {"AMOEBA_TORSION_", 5},         {"AMOEBA_PI_TORSION_", 7},   {"AMOEBA_STRETCH_TORSION_", 5},
        {"AMOEBA_TORSION_TORSION_", 6}, {"AMOEBA_CHIRAL_FRAME_", 3}};
    for (const Absent& a : absent) {
        std::vector<int> one(static_cast<std::size_t>(a.dim));
        // Fills the entry with 1, 2, 3 and so on: a dim of 4 gives 1 2 3 4. The refusals are about
        // counts, so the numbers only have to fill the entry.
        for (int k = 0; k < a.dim; ++k)
            one[static_cast<std::size_t>(k)] = k + 1;
        const std::string list = a.prefix + "LIST";
        cases.push_back({list + " without its count",
                         [list, one](Topology_text& t) { t.append(list, one); },
                         " " + list + ": the topology holds this section but not its count " +
                             a.prefix + "NUM_LIST"});
        // This prefix gets only the case of the list without its count; the case below needs a
        // NUM_PARAMS section.
        if (a.prefix == "AMOEBA_CHIRAL_FRAME_")
            continue;
        cases.push_back({a.prefix + "NUM_PARAMS of 0",
                         [a, list, one](Topology_text& t) {
                             // The count of 1 agrees with the one entry listed, so the only thing
                             // wrong is that there are no parameters for it. Everything is
                             // captured by value, as `a`, `list` and `one` belong to a loop turn
                             // that is over when the edit runs.
                             t.append(a.prefix + "NUM_LIST", {1}).append(list, one);
                             t.append(a.prefix + "NUM_PARAMS", {0});
                         },
                         " " + a.prefix + "NUM_PARAMS: 1 terms are listed in " + list +
                             ", but there are no parameters for them"});
    }
    // The edits collected above are applied here, each to a freshly read topology.
    for (const Case& c : cases) {
        Topology_text t = topology(amoeba_water.top);
        c.change(t);
        expect_refused(
            c.name,
            run(kestro_program, " &cntrl\n  " + amoeba_md + " /\n", t.text(), amoeba_water.crd),
            {c.message});
    }
}

// The alignment file counts its couplings: those past the count would be dropped.
TEST_F(ProgramRefusals, ACouplingCountShortOfTheCouplingsGivenIsRefused) {
    const std::string align = slurp(examples + "rdc_dipeptide.align");
    // The DIPOLE line names the file as seen from the temporary folder, which is where each turn
    // of the loop writes it.
    const std::string options = " &cntrl\n  imin = 1, maxcyc = 1, ntpr = 1, ntb = 0, igb = 6, "
                                "cut = 999.0, nmropt = 1,\n /\n &wt type='END' /\n"
                                "DIPOLE=rdc.align\n";
    // Each message names the first coupling past the count. With a count of 0 that is the first
    // one, and with 13 it is the fourteenth and last.
    for (const auto& [count, message] :
         {std::pair{"0", "id(1) = 2 gives a coupling beyond ndip = 0"},
          {"13", "id(14) = 15 gives a coupling beyond ndip = 13"}}) {
        std::string changed = align;
        // The search is for the exact spelling. The assertion stops the test if the file writes
        // its count in another way, since replace() with npos would throw.
        const std::size_t at = changed.find("ndip=14");
        ASSERT_NE(at, std::string::npos);
        // 7 is the length of "ndip=14". Only the count changes; all 14 couplings stay in the file.
        changed.replace(at, 7, std::string("ndip=") + count);
        spit(path("rdc.align"), changed);
        // The topology and coordinates are used unchanged, so the coupling count is the only thing
        // the program has to refuse.
        expect_refused(std::string("ndip = ") + count,
                       run(kestro_program, options, slurp(ala2_gas.top), ala2_gas.crd), {message});
    }
}

} // namespace
