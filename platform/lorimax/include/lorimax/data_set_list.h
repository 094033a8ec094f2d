// Lists of data sets and data files. A list holds one use count on each set it holds (a set may
// be in several lists, and in data files); removing a set or deleting the list gives the counts
// back, so a set goes with its last holder and is never used after.
#pragma once

#include "lorimax/arg_list.h"
#include "lorimax/counted.h"
#include "lorimax/data_set.h"
#include "lorimax/export.h"
#include "lorimax/file_name.h"

#include <string>
#include <vector>

namespace lorimax {

class LORIMAX_EXPORT DataSetList : public Counted {
public:
    DataSetList();
    DataSetList(const DataSetList&) = delete;
    DataSetList& operator=(const DataSetList&) = delete;
    ~DataSetList() override;

    // A new set of the type, described by `meta`, held by the list. A set without a name is
    // named "<default>_<n>" (default: the type's name), n making the name unique in the list.
    // Null, with one error line, for UNKNOWN_DATA or a type this build cannot make, and for a
    // description that a set of the list already has.
    DataSet* AddSet(DataSet::DataType type, const MetaData& meta);
    DataSet* AddSet(DataSet::DataType type, const MetaData& meta, const std::string& default_name);
    // Holds an existing set once more (a set may appear several times, each appearance holding a
    // count). Return 0, or 1 with an error line for null.
    int AddSet(DataSet* set);
    // Holds a deep copy of the set (on-demand trajectories are refused): the copy, or null.
    DataSet* AddCopyOfSet(const DataSet* set);
    // Lets go of the set's first appearance. Return 0, or 1 with an error line when the list does
    // not hold it.
    int RemoveSet(DataSet* set);
    // The first set whose name, legend or "name[aspect]" is the text; null when none.
    DataSet* GetDataSet(const std::string& name) const;
    // Every set whose name or legend is the text, in list order.
    std::vector<DataSet*> GetMultipleSets(const std::string& name) const;
    void Clear();
    // Lets go of the topology (reference) sets.
    void ClearTop();
    void ClearRef();

    std::size_t size() const { return sets_.size(); }
    bool empty() const { return sets_.empty(); }
    DataSet* operator[](std::size_t i) const { return sets_[i]; }
    std::vector<DataSet*>::const_iterator begin() const { return sets_.begin(); }
    std::vector<DataSet*>::const_iterator end() const { return sets_.end(); }
    // Sets given to this list stay alive as long as it does (always: it holds counts).
    bool HasCopies() const { return false; }

    // A new, unheld set of the type (null for types this build cannot make).
    static DataSet* NewSet(DataSet::DataType type);

private:
    void remove_if_type(DataSet::DataType type);
    std::string unique_name(const std::string& base) const;

    std::vector<DataSet*> sets_;
};

// A data file: its name and the sets written into it (each held by one count).
class LORIMAX_EXPORT DataFile : public Counted {
public:
    DataFile();
    explicit DataFile(const FileName& name);
    ~DataFile() override;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    const FileName& DataFilename() const { return name_; }
    void SetDataFilename(const FileName& n) { name_ = n; }
    // Adds a set to write. Return 0, or 1 with an error line for null, a set already in the file
    // or one that is not one-dimensional.
    int AddDataSet(DataSet* set);
    int RemoveDataSet(DataSet* set);
    const std::vector<DataSet*>& Sets() const { return sets_; }

    // Whitespace columns, the first x, one "#" header line of legends. Return 0, or 1 with an
    // error line (file not written) when the sets differ in length or the file cannot be written.
    int WriteDataOut();
    // Reads such a file: one double set per column after x, added to `list`, named by the
    // header's legends, which become their legends too (else "<file base>_<column>"), the
    // axis from the x column. Return 0, or 1
    // with one error line naming the file and line (nothing added).
    int ReadDataIn(const FileName& name, ArgList& args, DataSetList& list);

private:
    FileName name_;
    std::vector<DataSet*> sets_;
};

class LORIMAX_EXPORT DataFileList : public Counted {
public:
    DataFileList();
    ~DataFileList() override;
    DataFileList(const DataFileList&) = delete;
    DataFileList& operator=(const DataFileList&) = delete;

    // The file of that name, made when the list has none yet.
    DataFile* AddDataFile(const FileName& name);
    // As above, with the set added to the file. Null (error line) when the set is refused.
    DataFile* AddSetToFile(const FileName& name, DataSet* set);
    DataFile* GetDataFile(const FileName& name) const;
    // Writes every file. Return 0, or 1 when a file failed (each failure on the error channel).
    int WriteAllDF();
    void Clear();
    std::size_t size() const { return files_.size(); }

private:
    std::vector<DataFile*> files_;
};

} // namespace lorimax
