// Damping parameters of the dispersion correction by functional and version. A value marked
// sgl enters as the single-precision number nearest to its decimal, widened to double; dbl as
// the double nearest to it.
#include <optional>
#include <string_view>

#include "lib/fixed_text.h"
#include "zarku/src/dftd3/dftd3_core.h"

namespace zarku::dftd3_core {

namespace {

// One table entry that may be left open. When set is false, setfuncpar skips the entry, so the
// default it assigned for the version stays, or the caller's own value where that version has no
// default.
struct Value {
    // The flag is separate from the number because 0.0 is a legitimate parameter. In the zero
    // table m062x has s8 given as sgl(0.0f), which must be written as zero, whereas its unset s6
    // must leave the 1.0 default alone.
    bool set = false;
    double v = 0.0;
};
constexpr Value unset{};
// The argument is a float so that rounding to single precision happens before the widening.
// sgl(1.2f) therefore stores 1.2000000476837158 and not 1.2. Replacing such an entry by a double
// literal would shift the resulting energies slightly, in relative terms by a few parts in a
// hundred million.
constexpr Value sgl(float v) {
    return {true, static_cast<double>(v)};
}
// Keeps the full double. A row may mix both kinds, as b2-plyp in the bj table does with dbl(0.64)
// beside sgl values, so the choice belongs to the single entry and not to the table.
constexpr Value dbl(double v) {
    return {true, v};
}

// s6, sr6, s8, sr8, alpha.
struct Row {
    // The key that find compares character by character. Variants of a method are rows of their
    // own, for example "b3-lyp" and "b3-lyp/6-31gd", and nothing falls back from the longer name
    // to the shorter one.
    std::string_view name;
    // The position alone gives an entry its meaning. The order has to agree with the fields array
    // in setfuncpar, so a reordering must be made in both places and in all the tables.
    Value values[5];
};

// d2: 13 rows.
const Row d2_rows[] = {
    {"b-lyp", {sgl(1.2f), unset, unset, unset, unset}},
    {"b-p", {sgl(1.05f), unset, unset, unset, unset}},
    {"b2-plyp", {sgl(0.55f), unset, unset, unset, unset}},
    {"b2gp-plyp", {sgl(0.4f), unset, unset, unset, unset}},
    {"b3-lyp", {sgl(1.05f), unset, unset, unset, unset}},
    {"b97-d", {sgl(1.25f), unset, unset, unset, unset}},
    {"dsd-blyp", {sgl(0.41f), unset, unset, unset, sgl(60.0f)}},
    {"pbe", {sgl(0.75f), unset, unset, unset, unset}},
    {"pbe0", {sgl(0.6f), unset, unset, unset, unset}},
    {"pw6b95", {sgl(0.5f), unset, unset, unset, unset}},
    {"revpbe", {sgl(1.25f), unset, unset, unset, unset}},
    {"tpss", {sgl(1.0f), unset, unset, unset, unset}},
    {"tpss0", {sgl(0.85f), unset, unset, unset, unset}},
};
// zero: 48 rows.
const Row zero_rows[] = {
    {"b-lyp", {unset, sgl(1.094f), sgl(1.682f), unset, unset}},
    {"b-p", {unset, sgl(1.139f), sgl(1.683f), unset, unset}},
    {"b1b95", {unset, sgl(1.613f), sgl(1.868f), unset, unset}},
    {"b2-plyp", {sgl(0.64f), sgl(1.427f), sgl(1.022f), unset, unset}},
    {"b2gp-plyp", {sgl(0.56f), sgl(1.586f), sgl(0.76f), unset, unset}},
    {"b3-lyp", {unset, sgl(1.261f), sgl(1.703f), unset, unset}},
    {"b3pw91", {unset, sgl(1.176f), sgl(1.775f), unset, unset}},
    {"b97-d", {unset, sgl(0.892f), sgl(0.909f), unset, unset}},
    {"bh-lyp", {unset, sgl(1.37f), sgl(1.442f), unset, unset}},
    {"bmk", {unset, sgl(1.931f), sgl(2.168f), unset, unset}},
    {"bop", {unset, sgl(0.929f), sgl(1.975f), unset, unset}},
    {"bpbe", {unset, sgl(1.087f), sgl(2.033f), unset, unset}},
    {"cam-b3lyp", {unset, sgl(1.378f), sgl(1.217f), unset, unset}},
    {"hcth120", {unset, sgl(1.221f), sgl(1.206f), unset, unset}},
    {"hf", {unset, sgl(1.158f), sgl(1.746f), unset, unset}},
    {"hse06", {unset, sgl(1.129f), sgl(0.109f), unset, unset}},
    {"lc-wpbe", {unset, sgl(1.355f), sgl(1.279f), unset, unset}},
    {"m05", {unset, sgl(1.373f), sgl(0.595f), unset, unset}},
    {"m052x", {unset, sgl(1.417f), sgl(0.0f), unset, unset}},
    {"m06", {unset, sgl(1.325f), sgl(0.0f), unset, unset}},
    {"m062x", {unset, sgl(1.619f), sgl(0.0f), unset, unset}},
    {"m06hf", {unset, sgl(1.446f), sgl(0.0f), unset, unset}},
    {"m06l", {unset, sgl(1.581f), sgl(0.0f), unset, unset}},
    {"mpw1b95", {unset, sgl(1.605f), sgl(1.118f), unset, unset}},
    {"mpwb1k", {unset, sgl(1.671f), sgl(1.061f), unset, unset}},
    {"mpwlyp", {unset, sgl(1.239f), sgl(1.098f), unset, unset}},
    {"o-lyp", {unset, sgl(0.806f), sgl(1.764f), unset, unset}},
    {"o-pbe", {unset, sgl(0.837f), sgl(2.055f), unset, unset}},
    {"otpss", {unset, sgl(1.128f), sgl(1.494f), unset, unset}},
    {"pbe", {unset, sgl(1.217f), sgl(0.722f), unset, unset}},
    {"pbe0", {unset, sgl(1.287f), sgl(0.928f), unset, unset}},
    {"pbe38", {unset, sgl(1.333f), sgl(0.998f), unset, unset}},
    {"pbesol", {unset, sgl(1.345f), sgl(0.612f), unset, unset}},
    {"ptpss", {sgl(0.75f), sgl(1.541f), sgl(0.879f), unset, unset}},
    {"pw6b95", {unset, sgl(1.532f), sgl(0.862f), unset, unset}},
    {"pwb6k", {unset, sgl(1.66f), sgl(0.55f), unset, unset}},
    {"pwpb95", {sgl(0.82f), sgl(1.557f), sgl(0.705f), unset, unset}},
    {"revpbe", {unset, sgl(0.923f), sgl(1.01f), unset, unset}},
    {"revpbe0", {unset, sgl(0.949f), sgl(0.792f), unset, unset}},
    {"revpbe38", {unset, sgl(1.021f), sgl(0.862f), unset, unset}},
    {"revssb", {unset, sgl(1.221f), sgl(0.56f), unset, unset}},
    {"rpbe", {unset, sgl(0.872f), sgl(0.514f), unset, unset}},
    {"rpw86-pbe", {unset, sgl(1.224f), sgl(0.901f), unset, unset}},
    {"slater-dirac-exchange", {unset, sgl(0.999f), sgl(-1.957f), sgl(0.697f), unset}},
    {"ssb", {unset, sgl(1.215f), sgl(0.663f), unset, unset}},
    {"tpss", {unset, sgl(1.166f), sgl(1.105f), unset, unset}},
    {"tpss0", {unset, sgl(1.252f), sgl(1.242f), unset, unset}},
    {"tpssh", {unset, sgl(1.223f), sgl(1.219f), unset, unset}},
};
// zero_tz: 11 rows.
const Row zero_tz_rows[] = {
    {"b-lyp", {unset, sgl(1.243f), sgl(2.022f), unset, unset}},
    {"b-p", {unset, sgl(1.221f), sgl(1.838f), unset, unset}},
    {"b2-plyp", {sgl(0.5f), sgl(1.551f), sgl(1.109f), unset, unset}},
    {"b3-lyp", {unset, sgl(1.314f), sgl(1.706f), unset, unset}},
    {"b97-d", {unset, sgl(0.921f), sgl(0.894f), unset, unset}},
    {"pbe", {unset, sgl(1.277f), sgl(0.777f), unset, unset}},
    {"pbe0", {unset, sgl(1.328f), sgl(0.926f), unset, unset}},
    {"pw6b95", {unset, sgl(1.562f), sgl(0.821f), unset, unset}},
    {"revpbe", {unset, sgl(0.953f), sgl(0.989f), unset, unset}},
    {"tpss", {unset, sgl(1.213f), sgl(1.176f), unset, unset}},
    {"tpss0", {unset, sgl(1.282f), sgl(1.25f), unset, unset}},
};
// bj: 53 rows.
const Row bj_rows[] = {
    {"b-lyp", {unset, sgl(0.4298f), sgl(2.6996f), sgl(4.2359f), unset}},
    {"b-p", {unset, sgl(0.3946f), sgl(3.2822f), sgl(4.8516f), unset}},
    {"b1b95", {unset, sgl(0.2092f), sgl(1.4507f), sgl(5.5545f), unset}},
    {"b2-plyp", {dbl(0.64), sgl(0.3065f), sgl(0.9147f), sgl(5.057f), unset}},
    {"b2gp-plyp", {sgl(0.56f), sgl(0.0f), sgl(0.2597f), sgl(6.3332f), unset}},
    {"b3-lyp", {unset, sgl(0.3981f), sgl(1.9889f), sgl(4.4211f), unset}},
    {"b3-lyp/6-31gd", {unset, sgl(0.5014f), sgl(4.0672f), sgl(4.8409f), unset}},
    {"b3pw91", {unset, sgl(0.4312f), sgl(2.8524f), sgl(4.4693f), unset}},
    {"b97-d", {unset, sgl(0.5545f), sgl(2.2609f), sgl(3.2297f), unset}},
    {"bh-lyp", {unset, sgl(0.2793f), sgl(1.0354f), sgl(4.9615f), unset}},
    {"bmk", {unset, sgl(0.194f), sgl(2.086f), sgl(5.9197f), unset}},
    {"bop", {unset, sgl(0.487f), sgl(3.295f), sgl(3.5043f), unset}},
    {"bpbe", {unset, sgl(0.4567f), sgl(4.0728f), sgl(4.3908f), unset}},
    {"cam-b3lyp", {unset, sgl(0.3708f), sgl(2.0674f), sgl(5.4743f), unset}},
    {"dftb3", {unset, dbl(0.5719), dbl(0.5883), dbl(3.6017), unset}},
    {"dsd-blyp", {sgl(0.5f), sgl(0.0f), sgl(0.213f), sgl(6.0519f), unset}},
    {"dsd-blyp-fc", {sgl(0.5f), sgl(0.0009f), sgl(0.2112f), sgl(5.9807f), unset}},
    {"hcth120", {unset, sgl(0.3563f), sgl(1.0821f), sgl(4.3359f), unset}},
    {"hf", {unset, sgl(0.3385f), sgl(0.9171f), sgl(2.883f), unset}},
    {"hf/minis", {unset, sgl(0.1702f), sgl(0.9841f), sgl(3.8506f), unset}},
    {"hf/mixed", {unset, sgl(0.5607f), sgl(3.9027f), sgl(4.5622f), unset}},
    {"hf/sv", {unset, sgl(0.4249f), sgl(2.1849f), sgl(4.2783f), unset}},
    {"hf3c", {unset, dbl(0.4171), dbl(0.8777), dbl(2.9149), unset}},
    {"hf3cv", {unset, dbl(0.3063), dbl(0.5022), dbl(3.9856), unset}},
    {"hse06", {unset, sgl(0.383f), sgl(2.31f), sgl(5.685f), unset}},
    {"hsesol", {unset, dbl(0.465), dbl(2.9215), dbl(6.2003), unset}},
    {"lc-wpbe", {unset, sgl(0.3919f), sgl(1.8541f), sgl(5.0897f), unset}},
    {"mpw1b95", {unset, sgl(0.1955f), sgl(1.0508f), sgl(6.4177f), unset}},
    {"mpwlyp", {unset, sgl(0.4831f), sgl(2.0077f), sgl(4.5323f), unset}},
    {"o-lyp", {unset, sgl(0.5299f), sgl(2.6205f), sgl(2.8065f), unset}},
    {"opbe", {unset, sgl(0.5512f), sgl(3.3816f), sgl(2.9444f), unset}},
    {"otpss", {unset, sgl(0.4634f), sgl(2.7495f), sgl(4.3153f), unset}},
    {"pbe", {unset, sgl(0.4289f), sgl(0.7875f), sgl(4.4407f), unset}},
    {"pbe0", {unset, sgl(0.4145f), sgl(1.2177f), sgl(4.8593f), unset}},
    {"pbeh-3c", {unset, dbl(0.486), sgl(0.0f), sgl(4.5f), unset}},
    {"pbeh3c", {unset, dbl(0.486), sgl(0.0f), sgl(4.5f), unset}},
    {"pbesol", {unset, sgl(0.4466f), sgl(2.9491f), sgl(6.1742f), unset}},
    {"ptpss", {sgl(0.75f), sgl(0.0f), sgl(0.2804f), sgl(6.5745f), unset}},
    {"pw1pw", {unset, dbl(0.3807), dbl(2.3363), dbl(5.8844), unset}},
    {"pw6b95", {unset, sgl(0.2076f), sgl(0.7257f), sgl(6.375f), unset}},
    {"pwb6k", {unset, sgl(0.1805f), sgl(0.9383f), sgl(7.7627f), unset}},
    {"pwgga", {unset, dbl(0.2211), dbl(2.691), dbl(6.7278), unset}},
    {"pwpb95", {sgl(0.82f), sgl(0.0f), sgl(0.2904f), sgl(7.3141f), unset}},
    {"revpbe", {unset, sgl(0.5238f), sgl(2.355f), sgl(3.5016f), unset}},
    {"revpbe0", {unset, sgl(0.4679f), sgl(1.7588f), sgl(3.7619f), unset}},
    {"revpbe38", {unset, sgl(0.4309f), sgl(1.476f), sgl(3.9446f), unset}},
    {"revssb", {unset, sgl(0.472f), sgl(0.4389f), sgl(4.0986f), unset}},
    {"rpbe", {unset, sgl(0.182f), sgl(0.8318f), sgl(4.0094f), unset}},
    {"rpw86-pbe", {unset, sgl(0.4613f), sgl(1.3845f), sgl(4.5062f), unset}},
    {"ssb", {unset, sgl(-0.0952f), sgl(-0.1744f), sgl(5.217f), unset}},
    {"tpss", {unset, sgl(0.4535f), sgl(1.9435f), sgl(4.4752f), unset}},
    {"tpss0", {unset, sgl(0.3768f), sgl(1.2576f), sgl(4.5865f), unset}},
    {"tpssh", {unset, sgl(0.4529f), sgl(2.2382f), sgl(4.655f), unset}},
};
// mzero: 8 rows.
const Row mzero_rows[] = {
    {"b-lyp", {unset, sgl(1.279637f), sgl(1.841686f), sgl(0.01437f), unset}},
    {"b-p", {unset, sgl(1.23346f), sgl(1.945174f), sgl(0.0f), unset}},
    {"b2-plyp", {sgl(0.64f), sgl(1.313134f), sgl(0.717543f), sgl(0.016035f), unset}},
    {"b3-lyp", {unset, sgl(1.338153f), sgl(1.532981f), sgl(0.013988f), unset}},
    {"b97-d", {unset, sgl(1.151808f), sgl(1.020078f), sgl(0.035964f), unset}},
    {"lc-wpbe", {unset, sgl(1.366361f), sgl(1.280619f), sgl(0.00316f), unset}},
    {"pbe", {unset, sgl(2.340218f), sgl(0.0f), sgl(0.129434f), unset}},
    {"pbe0", {unset, sgl(2.077949f), sgl(8.1e-05f), sgl(0.116755f), unset}},
};
// mbj: 8 rows.
const Row mbj_rows[] = {
    {"b-lyp", {unset, sgl(0.448486f), sgl(1.875007f), sgl(3.610679f), unset}},
    {"b-p", {unset, sgl(0.82185f), sgl(3.140281f), sgl(2.728151f), unset}},
    {"b2-plyp", {sgl(0.64f), sgl(0.486434f), sgl(0.67282f), sgl(3.656466f), unset}},
    {"b3-lyp", {unset, sgl(0.278672f), sgl(1.466677f), sgl(4.606311f), unset}},
    {"b97-d", {unset, sgl(0.240184f), sgl(1.206988f), sgl(3.864426f), unset}},
    {"lc-wpbe", {unset, sgl(0.563761f), sgl(0.906564f), sgl(3.59368f), unset}},
    {"pbe", {unset, sgl(0.012092f), sgl(0.35894f), sgl(5.938951f), unset}},
    {"pbe0", {unset, sgl(0.007912f), sgl(0.528823f), sgl(6.162326f), unset}},
};

// Linear search over one table, with N deduced from the array so that rows can be added without
// keeping a length in step. The match is exact and case-sensitive, and the first of two equal
// names would win. The pointer refers to a table of static lifetime, so the caller can keep it and
// must not free it.
template <std::size_t N> const Row* find(const Row (&rows)[N], std::string_view name) {
    for (const Row& r : rows)
        if (r.name == name)
            return &r;
    // Null is how an unknown name is reported. setfuncpar turns it into its error code.
    return nullptr;
}

} // namespace

// Fills the parameters in two layers: first the defaults of the version, then the set entries of
// the functional's row on top. The outputs are references that may keep their incoming values. For
// version 2 sr8 is never written, so it should already hold something meaningful if the caller
// reads it later.
void setfuncpar(std::string_view func, int version, bool tz, double& s6, double& sr6, double& s8,
                double& sr8, double& alpha, int& ierr) {
    ierr = 0;
    // An unsupported version is not reported as an error: ierr is 0 and the five parameters come
    // back as they went in. The check also lets the default branch below assume that the version
    // is 4, 5 or 6.
    if (version < 2 || version > 6)
        return;
    // The name goes through trim_right before the lookup because find accepts nothing but an exact
    // match.
    const std::string_view name = kestro::trim_right(func);
    const Row* row = nullptr;
    switch (version) {
    case 2:
        // s6 gets no default in this branch because each d2 row supplies one. The alpha of 20
        // holds for all rows but dsd-blyp, which overrides it with 60.
        sr6 = 1.1;
        s8 = 0.0;
        alpha = 20.0;
        row = find(d2_rows, name);
        break;
    case 3:
        s6 = 1.0;
        alpha = 14.0;
        // The zero tables normally leave sr8 unset, so it must be given its value here. The
        // exception is slater-dirac-exchange, whose row replaces it with 0.697.
        sr8 = 1.0;
        // tz matters for this version alone. The zero_tz table is much shorter than the zero table
        // and there is no fallback between them, so "hf" is found with tz false and ends in the
        // error branch with tz true.
        row = tz ? find(zero_tz_rows, name) : find(zero_rows, name);
        break;
    default:
        // sr8 has no default here, which works because each row of the bj, mzero and mbj tables
        // sets sr6, s8 and sr8. A new row in one of them must do the same, or the caller's old
        // value would survive.
        s6 = 1.0;
        alpha = 14.0;
        // Given the range check at the top, the last alternative can only be version 6.
        row = version == 4   ? find(bj_rows, name)
              : version == 5 ? find(mzero_rows, name)
                             : find(mbj_rows, name);
        break;
    }
    // The defaults have already been stored when the lookup fails, so the outputs are then partly
    // overwritten. A caller has to test ierr before it uses them.
    if (!row) {
        ierr = 34;
        return;
    }
    // Pointers in the order of Row::values, so that one loop can apply the overrides. For b2-plyp
    // with version 3 and tz false the result is s6 = 0.64, sr6 = 1.427, s8 = 1.022 from the row
    // (each in single precision), while sr8 = 1.0 and alpha = 14 remain from the defaults.
    double* fields[5] = {&s6, &sr6, &s8, &sr8, &alpha};
    for (int k = 0; k < 5; ++k)
        if (row->values[k].set)
            *fields[k] = row->values[k].v;
}

} // namespace zarku::dftd3_core
