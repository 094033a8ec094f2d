// The library's analyses: complete classes that refuse their command with
// "<Class>: not available in this build" until the build computes them.
#pragma once

#include "lorimax/action.h"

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

class LORIMAX_EXPORT Analysis_Clustering : public Analysis_Unavailable {
public:
    Analysis_Clustering() : Analysis_Unavailable("Analysis_Clustering") {}
    const Cluster::Control& Settings() const { return control_; }

private:
    Cluster::Control control_;
    void* result_ = nullptr;
};

#define LORIMAX_UNAVAILABLE_ANALYSIS(Name)                                                         \
    class LORIMAX_EXPORT Name : public Analysis_Unavailable {                                      \
    public:                                                                                        \
        Name() : Analysis_Unavailable(#Name) {}                                                    \
    };

LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_AmdBias)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_AutoCorr)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Average)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Corr)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_CrankShaft)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_CrdFluct)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_CrossCorr)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Divergence)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_FFT)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Hist)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_IRED)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Integrate)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_KDE)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Lifetime)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Matrix)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_MeltCurve)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Modes)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_MultiHist)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Overlap)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Regression)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_RemLog)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Rms2d)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_RmsAvgCorr)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_RunningAvg)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Spline)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Statistics)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Timecorr)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_VectorMath)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Rotdif)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_LowestCurve)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_PhiPsi)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_TI)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Wavelet)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_CurveFit)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_Multicurve)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_State)
LORIMAX_UNAVAILABLE_ANALYSIS(Analysis_HausdorffDistance)

#undef LORIMAX_UNAVAILABLE_ANALYSIS

} // namespace lorimax
