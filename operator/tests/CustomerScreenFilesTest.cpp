/*
 * Tests InstallCustomerScreenFiles on the public documents folder. It checks that each expected
 * screen file is in the kCustomerScreenFiles table and gets written, and that the logo goes to the
 * program folder and not the customer folder. It also checks that every written PNG decodes with
 * OpenCV, that a picture already there under another letter case is left alone, and that a failed
 * write names its file in the error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "operator/CustomerScreenFiles.h"
#include "platform/Folders.h"

namespace {

namespace fs = std::filesystem;

TEST(CustomerScreenFilesTest, MissingFilesAreWrittenAndThePicturesLoadAsImages) {
    const fs::path root = platform::PublicDocumentsFolder();
    const fs::path program = root / "Program";
    const fs::path customer = program / "CustomerUI";
    std::string error;
    // ASSERT stops the test if installation fails, so the checks below never run against a
    // half-installed folder; the error text is printed.
    ASSERT_TRUE(InstallCustomerScreenFiles(program.string(), customer.string(), &error)) << error;

    std::set<std::string> names;
    for (size_t i = 0; i < kCustomerScreenFilesCount; ++i) names.insert(kCustomerScreenFiles[i].path);
    for (const char* name : {"LogoDarkBackground_sm.png", "PromptInsertFlowcell.png", "PipetteSample.png",
                             "PipetteSample_1.png", "SampleEqulibrating_1.png", "NextArrow.png", "NextArrowHover.png",
                             "BackArrow.png", "BackArrowHover.png", "Scripts/DefaultCustomerUI.scr"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_TRUE(fs::exists(program / "LogoDarkBackground_sm.png"));
    // The test expects the logo in the program folder only; every other table entry must be in the
    // customer folder.
    EXPECT_FALSE(fs::exists(customer / "LogoDarkBackground_sm.png"));
    for (const std::string& name : names) {
        if (name == "LogoDarkBackground_sm.png") continue;
        EXPECT_TRUE(fs::exists(customer / name)) << name;
        if (fs::path(name).extension() != ".png") continue;
        // IMREAD_UNCHANGED loads the file as stored; an empty Mat means it could not be decoded as
        // an image.
        const cv::Mat image = cv::imread((customer / name).string(), cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(image.empty()) << name;
    }
}

TEST(CustomerScreenFilesTest, PicturesThatAreThereStayAndAFailedWriteIsNamed) {
    const fs::path root = platform::PublicDocumentsFolder();
    const fs::path customer = root / "CustomerUI";
    fs::create_directories(customer);
    // The lower-case name is the customer's own picture. Installation must treat it as
    // PipetteSample.png, ignoring case, and neither overwrite it nor add a second file.
    std::ofstream(customer / "pipettesample.png") << "own picture";
    std::string error;
    ASSERT_TRUE(InstallCustomerScreenFiles(root.string(), customer.string(), &error)) << error;
    EXPECT_FALSE(fs::exists(customer / "PipetteSample.png"));
    std::ifstream kept(customer / "pipettesample.png");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "own picture");

    // A program folder that is a file cannot take the logo.
    std::ofstream(root / "NotAFolder") << "x";
    error.clear();
    // A regular file given as the program folder makes writing the logo fail, and the error must
    // name the logo's file.
    EXPECT_FALSE(InstallCustomerScreenFiles((root / "NotAFolder").string(), customer.string(), &error));
    EXPECT_NE(error.find("LogoDarkBackground_sm.png"), std::string::npos) << error;
}

}  // namespace
