#include "kestro/methods/zund_options.h"

#include "kestro/core/option_group.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::mdin_zund_dat_mod {

void validate_and_log_filename(int out, std::string_view name, std::string_view label) {
    const std::string_view trimmed = trim_right(name);
    const std::string l(label);
    if (trimmed.size() > 254)
        units::write_line(out, "| WARNING: " + l + " is >= max length! Probably cropped.");
    if (trimmed.empty())
        units::write_line(out, "|          " + l + " not set in namelist, using default.");
    else
        units::write_line(out, "|          " + l + " set to: " + std::string(trimmed));
}

void init_zund_dat(int in, int out) {
    zund_paramfile = zund_logfile = zund_model_infile = zund_model_outfile = "";
    option_group::Group g("zund_cntrl");
    g.add("zund_paramfile", zund_paramfile)
        .add("zund_logfile", zund_logfile)
        .add("zund_model_infile", zund_model_infile)
        .add("zund_model_outfile", zund_model_outfile);
    units::rewind(in);
    const option_group::Result r = option_group::read(in, g);
    if (r.status == option_group::Status::read_error) {
        units::write_line(out, " " + r.message);
        mexit(out, 1);
    }
    if (r.status == option_group::Status::not_found) {
        units::write_line(out, "| INFO:    Did not find an \"zund_cntrl\" namelist: assuming "
                               "default zund i/o files");
        return;
    }
    units::write_line(out, "| INFO:    Found an \"zund_cntrl\" namelist");
    validate_and_log_filename(out, zund_paramfile.view(), "zund_paramfile");
    validate_and_log_filename(out, zund_logfile.view(), "zund_logfile");
    validate_and_log_filename(out, zund_model_infile.view(), "zund_model_infile");
    validate_and_log_filename(out, zund_model_outfile.view(), "zund_model_outfile");
    units::write_line(out, "");
}

} // namespace kestro::mdin_zund_dat_mod
