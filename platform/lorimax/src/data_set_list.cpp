/*
 * Keeps the list that owns data sets, the text files that print them in columns, and the list of
 * those files. AddSet creates a set through NewSet, names it and holds it; a data file takes its
 * own hold, so a set can leave the list and still be written. WriteDataOut builds the whole text
 * in memory, locks the path and hands the text to write_whole, while ReadDataIn checks a whole
 * file before it adds sets. Removal takes the pointer out of the container before Drop, which may
 * delete the object.
 */
#include "lorimax/data_set_list.h"

#include "lib/run_files.h"
#include "live_counts.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"
#include "messages.h"
#include "traj_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lorimax {

DataSetList::DataSetList() {
    ++live::data_set_lists;
}

DataSetList::~DataSetList() {
    Clear();
    --live::data_set_lists;
}

// Makes an empty set that nobody holds yet, or null for a type without a class here. ReadDataIn
// casts by type, so the pairing of tag and class must stay exact.
DataSet* DataSetList::NewSet(DataSet::DataType type) {
    switch (type) {
    case DataSet::DOUBLE:
        return new DataSet_double;
    case DataSet::FLOAT:
        return new DataSet_float;
    case DataSet::INTEGER:
        return new DataSet_integer_mem;
    case DataSet::STRING:
        return new DataSet_string;
    case DataSet::MATRIX_DBL:
        return new DataSet_MatrixDbl;
    case DataSet::MATRIX_FLT:
        return new DataSet_MatrixFlt;
    case DataSet::COORDS:
        return new DataSet_Coords_CRD;
    case DataSet::VECTOR:
        return new DataSet_Vector;
    case DataSet::MODES:
        return new DataSet_Modes;
    case DataSet::GRID_FLT:
        return new DataSet_GridFlt;
    case DataSet::GRID_DBL:
        return new DataSet_GridDbl;
    case DataSet::REMLOG:
        return new DataSet_RemLog;
    case DataSet::XYMESH:
        return new DataSet_Mesh;
    case DataSet::REF_FRAME:
        return new DataSet_Coords_REF;
    case DataSet::MAT3X3:
        return new DataSet_Mat3x3;
    case DataSet::TOPOLOGY:
        return new DataSet_Topology;
    case DataSet::TRAJ:
        return new DataSet_Coords_TRJ;
    default:
        return nullptr;
    }
}

// Takes the first free number, comparing names alone: with DOUBLE_0 and DOUBLE_2 in the list the
// result is DOUBLE_1.
std::string DataSetList::unique_name(const std::string& base) const {
    for (int n = 0;; ++n) {
        const std::string name = base + "_" + std::to_string(n);
        if (std::none_of(sets_.begin(), sets_.end(),
                         [&](const DataSet* s) { return s->Name() == name; }))
            return name;
    }
}

DataSet* DataSetList::AddSet(DataSet::DataType type, const MetaData& meta) {
    return AddSet(type, meta, DataSet::TypeName(type));
}

// A set is identified by name, aspect and index together; the legend does not count. An unnamed
// set is given a generated name before the comparison. The returned pointer is held by the list,
// so a caller that keeps it beyond the set's removal needs its own Hold.
DataSet* DataSetList::AddSet(DataSet::DataType type, const MetaData& meta,
                             const std::string& default_name) {
    DataSet* set = NewSet(type);
    if (set == nullptr) {
        refuse(std::string("Error: cannot make a data set of type ") + DataSet::TypeName(type) +
               " (" + std::to_string(static_cast<int>(type)) + ").");
        return nullptr;
    }
    MetaData m = meta;
    if (m.Name().empty())
        m.SetName(unique_name(default_name.empty() ? DataSet::TypeName(type) : default_name));
    // The index first: sets of one name told apart by it (a bond each) compare no text.
    for (const DataSet* s : sets_)
        if (s->Meta().Idx() == m.Idx() && s->Name() == m.Name() &&
            s->Meta().Aspect() == m.Aspect()) {
            // Deleted directly, because no one has called Hold on it yet.
            delete set;
            refuse("Error: a set '" + m.PrintName() + "' is already in the list.");
            return nullptr;
        }
    set->SetMeta(m);
    set->Hold();
    sets_.push_back(set);
    return set;
}

// Takes a set made elsewhere as it is, without comparing names. Adding the same set twice makes
// two entries with a hold each, and RemoveSet undoes one at a time.
int DataSetList::AddSet(DataSet* set) {
    if (set == nullptr)
        return refuse("Error: no data set given to add.");
    set->Hold();
    sets_.push_back(set);
    return 0;
}

// The copy is held by the list alone and is not compared with the names already present. Sets that
// read from disk are refused before Copy is called.
DataSet* DataSetList::AddCopyOfSet(const DataSet* set) {
    if (set == nullptr) {
        refuse("Error: no data set given to copy.");
        return nullptr;
    }
    if (set->Type() == DataSet::TRAJ) {
        refuse("Error: set '" + set->Legend() + "' reads its frames from disk and is not copied.");
        return nullptr;
    }
    DataSet* copy = set->Copy();
    copy->Hold();
    sets_.push_back(copy);
    return copy;
}

// The pointer is only compared until it is found, so null or a set from elsewhere is refused
// without being dereferenced. Afterwards the caller may use the set only if something else still
// holds it.
int DataSetList::RemoveSet(DataSet* set) {
    const auto at = std::find(sets_.begin(), sets_.end(), set);
    if (at == sets_.end())
        return refuse("Error: the set to remove is not in the list.");
    sets_.erase(at);
    set->Drop();
    return 0;
}

// Matches the name, the legend or name[aspect], and the earliest set in the list wins. Null means
// no match.
DataSet* DataSetList::GetDataSet(const std::string& name) const {
    for (DataSet* s : sets_) {
        const MetaData& m = s->Meta();
        if (m.Name() == name || s->Legend() == name ||
            (!m.Aspect().empty() && m.Name() + "[" + m.Aspect() + "]" == name))
            return s;
    }
    return nullptr;
}

// Unlike GetDataSet, this does not try name[aspect] itself: set a with aspect x and its own legend
// L is found as a or L but not as a[x]. Without its own legend it is found, since Legend then
// builds that text.
std::vector<DataSet*> DataSetList::GetMultipleSets(const std::string& name) const {
    std::vector<DataSet*> out;
    for (DataSet* s : sets_)
        if (s->Name() == name || s->Legend() == name)
            out.push_back(s);
    return out;
}

void DataSetList::Clear() {
    std::vector<DataSet*> held;
    // Swapping first leaves the list already empty while the sets are being destroyed.
    held.swap(sets_);
    for (DataSet* s : held)
        s->Drop();
}

// Sorts the sets into two groups, keeping the order of those that stay, and drops the others only
// after the list has been updated.
void DataSetList::remove_if_type(DataSet::DataType type) {
    std::vector<DataSet*> keep, drop;
    for (DataSet* s : sets_)
        (s->Type() == type ? drop : keep).push_back(s);
    sets_.swap(keep);
    for (DataSet* s : drop)
        s->Drop();
}

void DataSetList::ClearTop() {
    remove_if_type(DataSet::TOPOLOGY);
}

void DataSetList::ClearRef() {
    remove_if_type(DataSet::REF_FRAME);
}

// ---- Data files ---------------------------------------------------------------------------

DataFile::DataFile() {
    ++live::data_files;
}
DataFile::DataFile(const FileName& name) : DataFile() {
    name_ = name;
}
DataFile::~DataFile() {
    // The file's holds end here; sets that the list also holds live on.
    for (DataSet* s : sets_)
        s->Drop();
    --live::data_files;
}

int DataFile::AddDataSet(DataSet* set) {
    if (set == nullptr)
        return refuse("Error: data file '" + name_.Full() + "': no set given.");
    if (std::find(sets_.begin(), sets_.end(), set) != sets_.end())
        return refuse("Error: data file '" + name_.Full() + "': set '" + set->Legend() +
                      "' is already in it.");
    // String sets are admitted by type because their group is not SCALAR_1D, although they have
    // one value per row.
    if (set->Group() != DataSet::SCALAR_1D && set->Type() != DataSet::STRING)
        return refuse("Error: data file '" + name_.Full() + "': set '" + set->Legend() +
                      "' is not one-dimensional.");
    set->Hold();
    sets_.push_back(set);
    return 0;
}

// A set that is not in the file gives 1 without a message.
int DataFile::RemoveDataSet(DataSet* set) {
    const auto at = std::find(sets_.begin(), sets_.end(), set);
    if (at == sets_.end())
        return 1;
    sets_.erase(at);
    set->Drop();
    return 0;
}

namespace {
// A legend as one header word.
std::string header_word(std::string s) {
    // The reader splits lines at white space, so a legend must be exactly one non-empty word for
    // the columns to line up: "Phi angle" becomes "Phi_angle" and an empty legend "-".
    if (s.empty())
        s = "-";
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}
} // namespace

namespace {
// Writes `text` as the file `path`: into a file made anew beside it and renamed over it (through
// a link, over the file it leads to), so that a full disk leaves the earlier file as it was; a
// device or pipe is written where it is. Empty on success, else the reason.
std::string write_whole(const std::string& path, const std::string& text) {
    namespace rf = kestro::run_files;
    const bool in_place = rf::written_in_place(path);
    const std::string target = in_place ? path : rf::link_target(path);
    rf::Temporary temp;
    int fd = -1;
    if (in_place) {
        // There is no O_CREAT, so a path written in place must already exist. O_NOCTTY keeps a
        // terminal opened this way from becoming the controlling terminal of the process.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return std::strerror(errno);
    } else if (const std::string why = rf::make_temporary(target, temp); !why.empty()) {
        return "no temporary file can be made beside it: " + why + "; the earlier file is kept";
    } else {
        fd = temp.fd;
    }
    int err = 0;
    // write may take only part of the text: if 4096 of 10000 bytes go out, the next call starts at
    // 4096 with 5904 left. An interrupted call changes neither err nor done and is simply
    // repeated.
    for (std::size_t done = 0; err == 0 && done < text.size();) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno != EINTR)
            err = errno;
        else if (w > 0)
            done += static_cast<std::size_t>(w);
    }
    if (in_place) {
        // Some devices report a failed write only at close, so its result counts too, but it must
        // not replace an earlier error.
        if (::close(fd) != 0 && err == 0)
            err = errno;
        return err == 0 ? std::string() : std::strerror(err);
    }
    if (err != 0) {
        rf::close_temporary(temp, true);
        return std::string(std::strerror(err)) + "; the earlier file is kept";
    }
    // The rename has three outcomes to tell apart: the temporary file was replaced by someone
    // else, the rename failed with the new text possibly kept under another name, or it succeeded.
    const rf::Renamed r = rf::rename_over(temp, target, true);
    if (r.replaced)
        return "its temporary file '" + r.path +
               "' was replaced by another file, which is left as it is; the earlier file is kept";
    if (!r.ok())
        return r.why + (!r.kept.empty() ? "; the new file is whole in '" + r.kept + "'"
                                        : std::string("; the earlier file is kept"));
    return {};
}
} // namespace

int DataFile::WriteDataOut() {
    const std::string& path = name_.Full();
    if (path.empty())
        return refuse("Error: a data file without a name cannot be written.");
    // All sets must be equally long, which is checked before any output is made. No sets at all
    // means zero rows and a file with only the header line.
    std::size_t rows = sets_.empty() ? 0 : sets_.front()->Size();
    for (const DataSet* s : sets_)
        if (s->Size() != rows)
            return refuse("Error: data file '" + path + "': set '" + s->Legend() + "' holds " +
                          std::to_string(s->Size()) + " values, set '" + sets_.front()->Legend() +
                          "' " + std::to_string(rows) + "; the file was not written.");
    LorimaxFile out;
    out.Write("#Frame");
    for (const DataSet* s : sets_)
        out.Write(" " + header_word(s->Legend()));
    out.Write("\n");
    for (std::size_t i = 0; i < rows; ++i) {
        char x[64];
        // The first set supplies the x column. A string set has no Xcrd, so its rows are numbered
        // from 1. front() is valid here because rows is above 0 only if there is a set.
        const auto* first = dynamic_cast<const DataSet_1D*>(sets_.front());
        std::snprintf(x, sizeof x, "%.10g",
                      first != nullptr ? first->Xcrd(i) : static_cast<double>(i + 1));
        out.Write(x);
        for (const DataSet* s : sets_)
            s->WriteBuffer(out, {i});
        out.Write("\n");
    }
    if (refuse_if_being_read(path, "data file") != 0 || lock_output(path, "data file") != 0)
        return 1;
    const std::string why = write_whole(path, out.Text());
    // Released before the result is looked at, so that a failed write does not leave the path
    // locked.
    kestro::run_files::release_lock(path);
    if (!why.empty())
        return refuse("Error: data file '" + path + "' could not be written: " + why + ".");
    return 0;
}

// Reads columns of numbers with x first and makes one DOUBLE set for each further column. The list
// is not touched until the whole file has been parsed, so a bad line adds nothing.
int DataFile::ReadDataIn(const FileName& name, ArgList&, DataSetList& list) {
    const std::string& path = name.Full();
    std::ifstream in(path);
    if (!in)
        return refuse("Error: data file '" + path + "' cannot be read.");
    std::vector<std::string> legends;
    std::vector<std::vector<double>> columns; // x first
    std::string line;
    long lineno = 0;
    bool header_seen = false;
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;)
            w.push_back(t);
        if (w.empty())
            continue;
        // Only the first # line, and only if it precedes the data, gives legends; later ones are
        // skipped as comments.
        if (w[0][0] == '#') {
            if (!header_seen && columns.empty()) {
                // Both "#Frame a" and "# Frame a" end as Frame, a. In the second form the lone #
                // becomes an empty word and has to go, or the legends would sit one column too far
                // right.
                w[0].erase(0, 1);
                if (w[0].empty())
                    w.erase(w.begin());
                legends = w;
                header_seen = true;
            }
            continue;
        }
        // The first data line fixes the number of columns, and every later one must match it.
        if (columns.empty()) {
            if (w.size() < 2)
                return refuse("Error: data file '" + path + "' line " + std::to_string(lineno) +
                              ": an x column and at least one value column are needed.");
            columns.resize(w.size());
        } else if (w.size() != columns.size()) {
            return refuse("Error: data file '" + path + "' line " + std::to_string(lineno) + ": " +
                          std::to_string(w.size()) + " columns, earlier lines have " +
                          std::to_string(columns.size()) + ".");
        }
        for (std::size_t c = 0; c < w.size(); ++c) {
            double v = 0.0;
            // The whole word has to be a number, so "1.5x" is refused, and so is "+1.5", as
            // from_chars takes no leading plus. It does accept "nan" and "inf", hence the finite
            // test. The result does not depend on the locale.
            const auto r = std::from_chars(w[c].data(), w[c].data() + w[c].size(), v);
            if (r.ec != std::errc() || r.ptr != w[c].data() + w[c].size() || !std::isfinite(v))
                return refuse("Error: data file '" + path + "' line " + std::to_string(lineno) +
                              ": column " + std::to_string(c + 1) + " '" + w[c] +
                              "' is not a finite number.");
            columns[c].push_back(v);
        }
    }
    if (columns.empty())
        return refuse("Error: data file '" + path + "' holds no data lines.");
    const std::vector<double>& x = columns[0];
    // The axis comes from the first two x values: 0.5 and 1.0 give start 0.5 and step 0.5. A
    // single row takes step 1.
    const double step = x.size() > 1 ? x[1] - x[0] : 1.0;
    const Dimension dim(x[0], step, legends.empty() ? std::string("Frame") : legends[0]);
    std::vector<DataSet*> made;
    for (std::size_t c = 1; c < columns.size(); ++c) {
        // legends[0] belongs to x, so legends and columns share one index. A column without a
        // legend is named after the file, with _1 for the first value column.
        MetaData m(c < legends.size() ? legends[c] : name.Base() + "_" + std::to_string(c));
        DataSet* s = list.AddSet(DataSet::DOUBLE, m);
        if (s == nullptr) {
            // A name clash can stop the loop halfway, for instance when two columns have the same
            // legend. Sets already made are taken out again so that the list ends as it began.
            for (DataSet* d : made)
                list.RemoveSet(d);
            return refuse("Error: data file '" + path + "': column " + std::to_string(c + 1) +
                          " could not be added.");
        }
        made.push_back(s);
        if (c < legends.size())
            s->SetLegend(legends[c]);
        // The cast holds because NewSet makes a DataSet_double for type DOUBLE.
        auto* d = static_cast<DataSet_double*>(s);
        for (const double v : columns[c])
            d->AddElement(v);
        d->SetDim(0, dim);
    }
    return 0;
}

DataFileList::DataFileList() {
    ++live::data_file_lists;
}
DataFileList::~DataFileList() {
    Clear();
    --live::data_file_lists;
}

// Names are compared as full text, so two spellings of one path count as different files.
DataFile* DataFileList::GetDataFile(const FileName& name) const {
    for (DataFile* f : files_)
        if (f->DataFilename().Full() == name.Full())
            return f;
    return nullptr;
}

// There is one entry per name: a known name returns the existing file, so sets added in separate
// calls end up side by side.
DataFile* DataFileList::AddDataFile(const FileName& name) {
    if (DataFile* f = GetDataFile(name))
        return f;
    auto* f = new DataFile(name);
    f->Hold();
    files_.push_back(f);
    return f;
}

// Null means the set was refused; the file entry stays in the list even if this call created it.
DataFile* DataFileList::AddSetToFile(const FileName& name, DataSet* set) {
    DataFile* f = AddDataFile(name);
    return f->AddDataSet(set) == 0 ? f : nullptr;
}

// One failure does not stop the others from being written; the status is 1 if at least one failed.
int DataFileList::WriteAllDF() {
    int status = 0;
    for (DataFile* f : files_)
        if (f->WriteDataOut() != 0)
            status = 1;
    return status;
}

void DataFileList::Clear() {
    std::vector<DataFile*> held;
    held.swap(files_);
    for (DataFile* f : held)
        f->Drop();
}

} // namespace lorimax
