#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/ImageFiles.h"

namespace {

namespace fs = std::filesystem;

// An image file reads as cv::imread reads it, in each of the flags the
// program uses, and a picture the image library refuses throws as it does
// there; anything but a regular file with an image in it (a named pipe with
// nobody at its other end, a folder, a missing file, text) gives the empty
// image at once.
TEST(ImageFiles, ReadsAsTheImageLibraryDoesAndOnlyFromARegularFile) {
    const fs::path folder = fs::path(std::getenv("VELLORA_TEST_ROOT")) / "image-files";
    fs::create_directories(folder);
    cv::Mat frame(9, 11, CV_16UC1);
    for (int i = 0; i < static_cast<int>(frame.total()); ++i) frame.at<uint16_t>(i) = static_cast<uint16_t>(i * 601);
    cv::Mat colour(6, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const struct {
        std::string name;
        cv::Mat image;
    } written[] = {{"grey.png", frame}, {"grey.tif", frame}, {"colour.bmp", colour}, {"colour.png", colour}};
    for (const auto& w : written) {
        const std::string path = (folder / w.name).string();
        ASSERT_TRUE(cv::imwrite(path, w.image)) << w.name;
        for (const int flags : {int{cv::IMREAD_ANYDEPTH}, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE,
                                int{cv::IMREAD_GRAYSCALE}, int{cv::IMREAD_COLOR}, int{cv::IMREAD_UNCHANGED}}) {
            SCOPED_TRACE(w.name + " flags " + std::to_string(flags));
            const cv::Mat expected = cv::imread(path, flags);
            const cv::Mat read = ReadImageFile(path, flags);
            ASSERT_FALSE(read.empty());
            EXPECT_EQ(read.type(), expected.type());
            EXPECT_EQ(read.size(), expected.size());
            EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);
        }
    }

    // A PNG header that declares a million pixels each way.
    const unsigned char tooLarge[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x0f, 0x42, 0x40, 0x00, 0x0f, 0x42, 0x40,
                                      0x10, 0x00, 0x00, 0x00, 0x00, 0x29, 0x96, 0xbb, 0xe2, 0x00, 0x00, 0x00,
                                      0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xaf, 0x06, 0x1e};
    const std::string large = (folder / "large.png").string();
    std::ofstream(large, std::ios::binary).write(reinterpret_cast<const char*>(tooLarge), sizeof tooLarge);
    EXPECT_THROW(cv::imread(large, cv::IMREAD_ANYDEPTH), cv::Exception);
    EXPECT_THROW(ReadImageFile(large, cv::IMREAD_ANYDEPTH), cv::Exception);

    const std::string pipe = (folder / "piped.png").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string text = (folder / "text.png").string();
    std::ofstream(text) << "no image";
    const std::string empty = (folder / "empty.png").string();
    std::ofstream{empty};
    for (const std::string& path : {pipe, folder.string(), (folder / "missing.png").string(), text, empty}) {
        EXPECT_TRUE(ReadImageFile(path, cv::IMREAD_ANYDEPTH).empty()) << path;
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
