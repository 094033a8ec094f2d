// The library's analyses. The ones computed here have their commands in their Help(); the others
// are complete classes that refuse their command with "<Class>: not available in this build".
#pragma once

#include "lorimax/action.h"
#include "lorimax/atom_mask.h"
#include "lorimax/data_set.h"

#include <vector>

namespace lorimax {

namespace Cluster {
// Settings of a clustering run.
class LORIMAX_EXPORT Control {
public:
    Control() = default;
    int Nclusters() const { return nclusters_; }
    double Epsilon() const { return epsilon_; }

private:
    int nclusters_ = -1;
    double epsilon_ = -1.0;
};
} // namespace Cluster

class LORIMAX_EXPORT Analysis_Unavailable : public Analysis {
public:
    explicit Analysis_Unavailable(const char* name) : name_(name) {}
    void Help() const override;
    RetType Setup(ArgList&, ActionInit&, int) override;
    RetType Analyze() override { return ERR; }
    const char* ClassName() const { return name_; }

private:
    const char* name_;
};

// An analysis over named 1-D sets of its list, with its result sets and output file.
class LORIMAX_EXPORT Analysis_Computed : public Analysis {
public:
    ~Analysis_Computed() override;

protected:
    // Finds each named set (name, legend or "name[aspect]") in the list, or with no names
    // every 1-D set of it; holds a count on each. Return 0 or 1 (error line).
    int input_sets(ArgList& args, ActionInit& init, const char* who, bool all_when_none);
    // A new result set in the list (registered with "out <file>" when given).
    DataSet* result(ActionInit& init, DataSet::DataType type, const MetaData& meta,
                    const std::string& out);
    // The one set named (refused with `one_only` when there are more) and its result set: `name`,
    // or by default the set's legend with `aspect`. Return 0 or 1 (error line).
    int single_input_result(ArgList& args, ActionInit& init, const char* who,
                            const std::string& name, const char* aspect, DataSet::DataType type,
                            const std::string& out, const char* one_only);

    std::vector<Held<DataSet>> inputs_;
    std::vector<Held<DataSet>> results_;
};

// Mean and standard deviation (divided by the count) of each set.
class LORIMAX_EXPORT Analysis_Statistics : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Element-by-element mean and standard deviation of sets of one length.
class LORIMAX_EXPORT Analysis_Average : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Counts of a set's values in equal bins from min to max (max inside the last bin).
class LORIMAX_EXPORT Analysis_Hist : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int bins_ = 0;
    double min_ = 0.0, max_ = 0.0;
    bool minGiven_ = false, maxGiven_ = false;
};

// Trapezoid-rule integral of a set over its x values.
class LORIMAX_EXPORT Analysis_Integrate : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Means over a sliding window.
class LORIMAX_EXPORT Analysis_RunningAvg : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int window_ = 5;
};

// Fitted RMSD of every pair of frames of a coordinate set: a symmetric matrix, zero diagonal.
class LORIMAX_EXPORT Analysis_Rms2d : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> coords_;
    AtomMask mask_;
    bool fit_ = true;
    bool useMass_ = false;
};

// Clusters of the frames of a coordinate set: hierarchical (average, single or complete linkage)
// on the fitted RMSD of every pair over a mask until n clusters remain, or k-means on the
// coordinates fitted onto the first frame (seeds: the first frame, then each the frame farthest
// from the seeds chosen). One integer set, the cluster of each frame, numbered from 0 in the
// order the clusters first appear.
class LORIMAX_EXPORT Analysis_Clustering : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
    const Cluster::Control& Settings() const { return control_; }

private:
    Cluster::Control control_;
    Held<DataSet> coords_;
    AtomMask mask_;
    int nclusters_ = 2;
    int iterations_ = 100;
    enum { AVERAGE, SINGLE, COMPLETE, KMEANS } method_ = AVERAGE;
};

// Eigenvalues (descending) and eigenvectors of a symmetric matrix set, as normal modes.
class LORIMAX_EXPORT Analysis_Matrix : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> matrix_;
    int nvecs_ = -1;
};

#define LORIMAX_UNAVAILABLE_ANALYSIS(Name)                                                         \
    class LORIMAX_EXPORT Name : public Analysis_Unavailable {                                      \
    public:                                                                                        \
        Name() : Analysis_Unavailable(#Name) {}                                                    \
    };

LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_RemLog)

#undef LORIMAX_UNAVAILABLE_ANALYSIS

} // namespace lorimax

#include "lorimax/analyses_series.h"
