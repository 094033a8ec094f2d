#include "kestro/core/file_io_dat.h"

#include <gtest/gtest.h>

#include <string>

namespace fio = kestro::file_io_dat;

namespace {

// A name in its whole field: the longest path the system takes.
std::string padded(const std::string& s) {
    return s + std::string(fio::File_name::size() - s.size(), ' ');
}

TEST(File_io_dat, NamesStartBlank) {
    // Before any setter runs (this test runs first in its program).
    EXPECT_EQ(fio::parm.view(), padded(""));
    EXPECT_EQ(fio::title.view(), std::string(80, ' '));
    EXPECT_EQ(fio::owrite.view(), " ");
}

TEST(File_io_dat, InitializeFnamesGivesTheDefaults) {
    fio::title = "a title";
    fio::plumedfile = "plumed.dat";
    fio::ntpr = 50;
    fio::ioutfm = 1;
    fio::redir[3] = "noe.in";
    fio::rismcrdfil = "crd.out";
    fio::initialize_fnames();

    struct Case {
        const char* name;
        const fio::File_name& value;
        const char* expected;
    };
    const Case cases[] = {
        {"mdin", fio::mdin, "mdin"},
        {"mdout", fio::mdout, "mdout"},
        {"mdinfo", fio::mdinfo, "mdinfo"},
        {"parm", fio::parm, "prmtop"},
        {"inpcrd", fio::inpcrd, "inpcrd"},
        {"refc", fio::refc, "refc"},
        {"restrt", fio::restrt, "restrt"},
        {"mdcrd", fio::mdcrd, "mdcrd"},
        {"mdvel", fio::mdvel, "mdvel"},
        {"mdfrc", fio::mdfrc, "mdfrc"},
        {"mden", fio::mden, "mden"},
        {"mtmd", fio::mtmd, "mtmd"},
        {"inptraj", fio::inptraj, "inptraj"},
        {"inpdip", fio::inpdip, "inpdip"},
        {"rstdip", fio::rstdip, "rstdip"},
        {"mddip", fio::mddip, "mddip"},
        {"pimdout", fio::pimdout, "pimdout"},
        {"cpin", fio::cpin, "cpin"},
        {"cpout", fio::cpout, "cpout"},
        {"cprestrt", fio::cprestrt, "cprestrt"},
        {"cein", fio::cein, "cein"},
        {"ceout", fio::ceout, "ceout"},
        {"cerestrt", fio::cerestrt, "cerestrt"},
        {"cpein", fio::cpein, "cpein"},
        {"cpeout", fio::cpeout, "cpeout"},
        {"cperestrt", fio::cperestrt, "cperestrt"},
        {"vecs", fio::vecs, "vecs"},
        {"radii", fio::radii, "radii"},
        {"freqe", fio::freqe, "dummy"},
        {"evbin", fio::evbin, "evbin"},
        {"evbout", fio::evbout, "evbout"},
        {"sechgname", fio::sechgname, "sebomd.chg"},
        {"seboname", fio::seboname, "sebomd.bnd"},
        {"groups", fio::groups, ""},
        {"gpes", fio::gpes, ""},
        {"rismcrdfil", fio::rismcrdfil, ""},
        {"rismfrcfil", fio::rismfrcfil, ""},
        {"rismcrdrstfil", fio::rismcrdrstfil, ""},
        {"rismfrcrstfil", fio::rismfrcrstfil, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.view(), padded(c.expected)) << c.name;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(fio::redir[i].view(), padded("")) << "redir " << i;

    // Everything else stays as it was.
    EXPECT_EQ(fio::title.str(), "a title");
    EXPECT_EQ(fio::plumedfile.str(), "plumed.dat");
    EXPECT_EQ(fio::ntpr, 50);
    EXPECT_EQ(fio::ioutfm, 1);
}

} // namespace
