/*
 * Builds the printed label of a data set from its name parts, and the printf conversion for its
 * values from a type, width and precision.
 */
#include "lorimax/meta_data.h"

#include "messages.h"

namespace lorimax {

// Name d, aspect x and index 2 give d[x]:2; an empty aspect or negative index is left out.
std::string MetaData::PrintName() const {
    std::string s = name_;
    if (!aspect_.empty())
        s += "[" + aspect_ + "]";
    if (idx_ >= 0)
        s += ":" + std::to_string(idx_);
    return s;
}

// Both values are checked before anything is stored, so a refusal keeps the former format.
int TextFormat::SetFormat(FmtType type, int width, int precision) {
    if (width < 0 || precision < 0)
        return refuse("Error: TextFormat: width " + std::to_string(width) + " and precision " +
                      std::to_string(precision) + " must not be negative.");
    type_ = type;
    width_ = width;
    precision_ = precision;
    SetFormatString();
    return 0;
}

// Out-of-range arguments are clamped here, as a constructor has no status to return.
TextFormat::TextFormat(FmtType type, int width, int precision, int elements)
    : type_(type), width_(width < 0 ? 0 : width), precision_(precision < 0 ? 0 : precision),
      nelements_(elements < 1 ? 1 : elements) {
    SetFormatString();
}

std::string TextFormat::fmt() const {
    std::string s = "%";
    if (width_ > 0)
        s += std::to_string(width_);
    const bool real = type_ == DOUBLE || type_ == SCIENTIFIC || type_ == GDOUBLE;
    if (real)
        s += "." + std::to_string(precision_);
    // Indexed by the type's numeric value, so the letters must stay in the enumeration's order.
    static const char letters[] = {'f', 'e', 'g', 'i', 's'};
    s += letters[type_];
    return s;
}

} // namespace lorimax
