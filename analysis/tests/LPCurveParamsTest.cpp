/*
 * Tests loading of curve parameters from a sectioned key=value file and the value LPValue derives
 * from them. Each test writes its curve text under the VELLORA_TEST_ROOT folder, loads it with a
 * given concentration and checks the fields, the error text and the loaded flag. A complete body
 * is the base, and single lines are cut from it or replaced to make the failing cases. The last
 * test loads the curve that InstallMissingDataRootFiles puts into LIB.
 */
#include "analysis/LPCurveParams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Every key the loader reads, each on its own CRLF-ended line, so Without can remove exactly one
// key by its whole line.
const char kComplete[] =
    "ChiGd_factor=3.2E-7\r\nrhobuffer=1.005\r\nmunot=1.2566E-6\r\ng=9.81\r\ncubic=0.5\r\nsquare=-2\r\n"
    "linear=3\r\nconstant=0.25\r\nmag_gap=1.5\r\nChiPar=-9E-6\r\n";

std::string WriteCurve(const std::string& body)
{
    // The test root comes from the environment, and every call reuses one file name, so each write
    // replaces the curve of the call before.
    const fs::path path = fs::path(std::getenv("VELLORA_TEST_ROOT")) / "curve.LP_curve_params";
    // Binary mode keeps the CRLF line ends as written, and the section header comes before every
    // body.
    std::ofstream(path, std::ios::binary) << "[LPCurveParams]\r\n" << body;
    return path.string();
}

std::string Without(std::string body, const std::string& line)
{
    // Only the first occurrence is erased, which is enough because each key appears once in
    // kComplete.
    body.erase(body.find(line), line.size());
    return body;
}

}  // namespace

TEST(LPCurveParams, LoadsAndDerivesForTheConcentration)
{
    LPCurveParams lp;
    // A non-empty start value shows that a successful load leaves the error text empty.
    CString error = "before";
    ASSERT_TRUE(lp.LoadFromFile(10.0, WriteCurve(kComplete).c_str(), error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_TRUE(lp.loaded);
    EXPECT_DOUBLE_EQ(lp.Gd_conc, 10.0);
    EXPECT_DOUBLE_EQ(lp.rohf, 3.755);
    // ChiGd is ChiGd_factor scaled by the concentration: 3.2E-7 × 10 = 3.2e-6.
    EXPECT_DOUBLE_EQ(lp.ChiGd, 3.2e-6);
    EXPECT_DOUBLE_EQ(lp.mag_gap, 1.5);
    EXPECT_DOUBLE_EQ(lp.ChiPar, -9e-6);
    // The polynomial at z = 1 is 0.25 + 3 - 2 + 0.5 = 1.75.
    const double expected = (3.755 + 3 * 1.2566e-6 * (3.2e-6 + 1) * (-9e-6 - 3.2e-6) * 1.75 /
                                         ((-9e-6 + 2 * 3.2e-6 + 3) * 2 * 9.81)) /
                            10;
    EXPECT_DOUBLE_EQ(lp.LPValue(1.0), expected);

    LPCurveParams noChiPar;
    // ChiPar may be left out: the load still succeeds and ChiPar reads as 0.
    ASSERT_TRUE(noChiPar.LoadFromFile(1.0, WriteCurve(Without(kComplete, "ChiPar=-9E-6\r\n")).c_str(), error));
    EXPECT_EQ(noChiPar.ChiPar, 0.0);
}

TEST(LPCurveParams, ReportsMissingAndInvalidKeys)
{
    const struct {
        std::string body;
        const char* messages;
    } cases[] = {
        {Without(Without(kComplete, "g=9.81\r\n"), "cubic=0.5\r\n"), "g missing or invalidcubic missing or invalid"},
        {Without(kComplete, "rhobuffer=1.005\r\n") + "rhobuffer=nan\r\n", "rhobuffer is missing or invalid\n"},
        {Without(Without(kComplete, "ChiGd_factor=3.2E-7\r\n"), "mag_gap=1.5\r\n") + "mag_gap=wide\r\n",
         "ChiGd_factor missing or invalid\nmag_gap missing or invalid"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteCurve(c.body);
        LPCurveParams lp;
        CString error;
        EXPECT_FALSE(lp.LoadFromFile(2.0, path.c_str(), error));
        // The path and a colon-newline come first, followed by the exact messages each case
        // expects.
        EXPECT_EQ(error.str(), path + ":\n" + c.messages);
        EXPECT_FALSE(lp.loaded);
        EXPECT_DOUBLE_EQ(lp.Gd_conc, 2.0);  // what was read is kept
    }
}

TEST(LPCurveParams, MissingFileKeepsEarlierTextAndRecord)
{
    LPCurveParams lp;
    CString error;
    ASSERT_TRUE(lp.LoadFromFile(10.0, WriteCurve(kComplete).c_str(), error));
    error = "earlier\n";
    // A failed load appends its message to the text already there and keeps the earlier record, so
    // loaded and Gd_conc still hold the first load's values.
    EXPECT_FALSE(lp.LoadFromFile(20.0, "/nowhere/x.LP_curve_params", error));
    EXPECT_EQ(error.str(), "earlier\nMissing file: /nowhere/x.LP_curve_params\n");
    EXPECT_TRUE(lp.loaded);
    EXPECT_DOUBLE_EQ(lp.Gd_conc, 10.0);
}

#include "app/SuppliedFiles.h"

// The curve the installation puts into LIB loads, and ranks heights as
// floating cells do: denser cells float lower, and the middle between the
// magnets is the medium's own density.
TEST(LPCurveParams, TheSuppliedCurveLoadsAndRanksTheHeights)
{
    const fs::path root = fs::path(std::getenv("VELLORA_TEST_ROOT")) / "supplied-curve";
    std::string installError;
    // The install fills an empty root with the supplied data files, which puts the curve under
    // LIB.
    ASSERT_TRUE(InstallMissingDataRootFiles(root.c_str(), &installError)) << installError;
    const fs::path curve = root / "LIB" / "QX4.LP_curve_params";
    ASSERT_TRUE(fs::exists(curve));

    LPCurveParams lp;
    CString error;
    ASSERT_TRUE(lp.LoadFromFile(50.0, curve.c_str(), error)) << error.GetString();
    const double bottom = lp.LPValue(0.0);
    // Heights run from 0 at the bottom to mag_gap at the top, so half the gap is the middle.
    const double middle = lp.LPValue(lp.mag_gap / 2);
    const double top = lp.LPValue(lp.mag_gap);
    EXPECT_NEAR(middle, lp.rohf / 10, 1e-9);
    EXPECT_GT(bottom, middle);
    EXPECT_GT(middle, top);
    // Cells of 1,050 to 1,100 kg/m3 float between the magnets.
    EXPECT_GT(bottom, 110.0);
    EXPECT_LT(top, 105.0);
}
