// Analyses of series: correlation functions, transforms, densities, lifetimes, fits, vector
// arithmetic and projections on normal modes. Included at the end of analyses.h.
#pragma once

#include "lorimax/analyses.h"

#include <string>
#include <vector>

namespace lorimax {

// Lag functions C(k) = sum_i (a_i - <a>)(b_{i+k} - <b>) / (n - k), k = 0 .. lagmax, divided by
// the product of the standard deviations unless "nonorm"; by transform unless "direct".
class LORIMAX_EXPORT Analysis_Corr : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

protected:
    // The words every lag function reads. Return 0 or 1 (error line).
    int lag_words(ArgList& args, const char* who);
    int lagmax_ = -1;
    bool norm_ = true;
    bool direct_ = false;
    bool auto_ = false;
};

// The lag function of each set with itself.
class LORIMAX_EXPORT Analysis_AutoCorr : public Analysis_Corr {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
};

// The zero-lag correlation coefficient (covariance with "nonorm") of every pair of sets.
class LORIMAX_EXPORT Analysis_CrossCorr : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    bool norm_ = true;
};

// Discrete Fourier transform of a set: its real and imaginary parts on a frequency axis.
class LORIMAX_EXPORT Analysis_FFT : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    double dt_ = 0.0;
};

// Gaussian kernel density estimate of a set's values at bin centres.
class LORIMAX_EXPORT Analysis_KDE : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int bins_ = 100;
    double min_ = 0.0, max_ = 0.0, bandwidth_ = 0.0;
    bool minGiven_ = false, maxGiven_ = false;
};

// Runs of values above a cut: their mean and longest length (in elements) and their number.
class LORIMAX_EXPORT Analysis_Lifetime : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    double cut_ = 0.5;
};

// Steps in which two dihedral series both turn by at least a threshold in opposite senses.
class LORIMAX_EXPORT Analysis_CrankShaft : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    double threshold_ = 60.0;
};

// Time correlation of unit vectors: <P_l(u(t) . v(t + k))> for Legendre order 1 or 2.
class LORIMAX_EXPORT Analysis_Timecorr : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int order_ = 2;
    int lagmax_ = -1;
};

// Least-squares line through a set's (x, y): slope, intercept, correlation and the fitted values.
class LORIMAX_EXPORT Analysis_Regression : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Dot products, cross products or angles of two vector sets.
class LORIMAX_EXPORT Analysis_VectorMath : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    enum { DOT, CROSS, ANGLE } op_ = DOT;
    bool unit_ = false;
};

// Kullback-Leibler divergence of two sets read as distributions (each normalised to sum 1).
class LORIMAX_EXPORT Analysis_Divergence : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Projections of the frames of a coordinate set on normal modes, about the modes' average.
class LORIMAX_EXPORT Analysis_Modes : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> modes_;
    Held<DataSet> coords_;
    AtomMask mask_;
    int beg_ = 1, end_ = -1;
    // The result sets are made at the first Analyze, when the modes are known.
    ActionInit init_;
    std::string base_, out_;
};

// Histograms of several sets on one set of bins (their common range by default).
class LORIMAX_EXPORT Analysis_MultiHist : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int bins_ = 10;
    double min_ = 0.0, max_ = 0.0;
    bool minGiven_ = false, maxGiven_ = false;
};

// The overlap sum_i min(p_i, q_i) of two sets of weights, each normalised to sum 1.
class LORIMAX_EXPORT Analysis_Overlap : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// The mean of the lowest values of a set in each bin of its x axis.
class LORIMAX_EXPORT Analysis_LowestCurve : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int points_ = 10;
    double step_ = 1.0;
};

// Hausdorff distance between two groups of the points of a square distance matrix.
class LORIMAX_EXPORT Analysis_HausdorffDistance : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> matrix_;
    int split_ = 0;
};

// The fraction of each set's values above a cut, set by set (a melting curve).
class LORIMAX_EXPORT Analysis_MeltCurve : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    double cut_ = 0.0;
    std::vector<double> x_;
};

// Thermodynamic integration: the mean dV/dlambda of one set per lambda and its trapezoid
// integral over lambda.
class LORIMAX_EXPORT Analysis_TI : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    std::vector<double> lambdas_;
};

// The boost potential of accelerated dynamics for each energy of a set.
class LORIMAX_EXPORT Analysis_AmdBias : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    double ethresh_ = 0.0, alpha_ = 0.0;
};

// A natural cubic spline through a set's (x, y), evaluated on an even mesh.
class LORIMAX_EXPORT Analysis_Spline : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int meshsize_ = 0;
    double meshmin_ = 0.0, meshmax_ = 0.0;
    bool minGiven_ = false, maxGiven_ = false;
};

// The populations of a two-dimensional grid of dihedral pairs (a Ramachandran map).
class LORIMAX_EXPORT Analysis_PhiPsi : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int bins_ = 36;
};

// Reorientational eigenmodes: the matrix <P_2(u_i . u_j)> of vector sets and its modes.
class LORIMAX_EXPORT Analysis_IRED : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;
};

// Atomic fluctuations of a coordinate set over growing numbers of frames.
class LORIMAX_EXPORT Analysis_CrdFluct : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> coords_;
    AtomMask mask_;
    int window_ = 0;
    DataSetList* dsl_ = nullptr;
    std::string base_;
};

// The state of each frame: the first of the named states whose ranges of set values all hold.
class LORIMAX_EXPORT Analysis_State : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    struct Range {
        std::size_t state;
        Held<DataSet> set;
        double lo, hi;
    };
    std::vector<std::string> labels_;
    std::vector<Range> ranges_;
};

// The fitted deviation of running averages over growing windows from the first frame.
class LORIMAX_EXPORT Analysis_RmsAvgCorr : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> coords_;
    AtomMask mask_;
    int maxwindow_ = -1;
};

// The magnitude of the Morlet wavelet transform of a set over a logarithmic range of scales.
class LORIMAX_EXPORT Analysis_Wavelet : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    int nscales_ = 20;
    double smin_ = 1.0, smax_ = 0.0, omega0_ = 6.0;
};

// Least-squares fits of sums of exponentials (or polynomials) to sets.
class LORIMAX_EXPORT Analysis_CurveFit : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

protected:
    // The words of a fit and its result sets, one fit per input. Return 0 or 1 (error line).
    int fit_words(ArgList& args, ActionInit& init, const char* who, bool many);
    const char* who_ = "curvefit";
    enum { EXP, POLY } form_ = EXP;
    int terms_ = 1;
    bool offset_ = false;
    int iterations_ = 200;
};

// The fit of curvefit applied to each of several sets.
class LORIMAX_EXPORT Analysis_Multicurve : public Analysis_CurveFit {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
};

// Rotational diffusion of a body from the fits of its frames: the Legendre correlation of
// body-fixed unit vectors and the isotropic constant of its decay.
class LORIMAX_EXPORT Analysis_Rotdif : public Analysis_Computed {
public:
    void Help() const override;
    RetType Setup(ArgList& args, ActionInit& init, int debug) override;
    RetType Analyze() override;

private:
    Held<DataSet> coords_;
    AtomMask mask_;
    int nvecs_ = 100;
    int order_ = 2;
    int lagmax_ = -1;
    double dt_ = 1.0;
};

} // namespace lorimax
