/*
 * Writes small data files into a per-test folder and checks two comparisons against them: a
 * byte-for-byte file identity test, and a column comparison that pairs columns by header name and
 * reports the count of compared values, the largest difference per column, and an error text. The
 * fixture's Compare helper passes its own count, largest and error members by reference, so each
 * test reads the results straight from the fixture after the call.
 */
#include "support/DataFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class DataFilesTest : public ::testing::Test {
protected:
    // VELLORA_TEST_ROOT must be set, since the path is built straight from getenv. Using the
    // test's name as the folder keeps files such as "a.txt" in different tests from overwriting
    // each other.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(std::getenv("VELLORA_TEST_ROOT")) / "data" / test->name();
        std::filesystem::create_directories(folder);
    }
    std::string Write(const char* name, const std::string& content) {
        std::filesystem::path path = folder / name;
        // Binary mode keeps "\r\n" and "\n" exactly as written, so the line-end cases reach the
        // comparison unchanged.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    bool Compare(const std::string& a, const std::string& b, std::vector<Tovanix::String> names) {
        return Tovanix::CompareDataFiles(a.c_str(), b.c_str(), names, count, largest, error);
    }

    std::filesystem::path folder;
    // Starts at -1 rather than 0, so the failure cases that expect 0 show that the comparison sets
    // the count even when it fails.
    int count = -1;
    std::vector<double> largest;
    Tovanix::String error;
};

TEST_F(DataFilesTest, IdenticalFilesByLengthAndBytes) {
    // The file is 1048577 bytes, one past 2^20, so the single differing byte in bigOther lies
    // beyond the first mebibyte.
    const std::string big(1048577, 'a');
    std::string bigOther = big;
    bigOther.back() = 'b';
    const std::string empty1 = Write("empty1", "");
    const std::string empty2 = Write("empty2", "");
    const std::string a = Write("a", big);
    const std::string same = Write("same", big);
    const std::string lastByte = Write("lastByte", bigOther);
    const std::string shorter = Write("shorter", big.substr(1));
    const std::string missing = (folder / "missing").string();

    EXPECT_TRUE(Tovanix::AreFilesIdentical(empty1.c_str(), empty2.c_str()));
    EXPECT_TRUE(Tovanix::AreFilesIdentical(a.c_str(), same.c_str()));
    EXPECT_FALSE(Tovanix::AreFilesIdentical(a.c_str(), lastByte.c_str()));
    EXPECT_FALSE(Tovanix::AreFilesIdentical(a.c_str(), shorter.c_str()));
    EXPECT_FALSE(Tovanix::AreFilesIdentical(a.c_str(), missing.c_str()));
    // Two absent files are not identical, even when both names are the same.
    EXPECT_FALSE(Tovanix::AreFilesIdentical(missing.c_str(), missing.c_str()));

    // A named pipe is no file to compare: refused, not waited on.
    const std::string pipe = (folder / "pipe").string();
    // Opening a FIFO for reading waits for a writer, so a comparison that opened it would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(Tovanix::AreFilesIdentical(empty1.c_str(), pipe.c_str()));
    EXPECT_FALSE(Tovanix::AreFilesIdentical(pipe.c_str(), empty1.c_str()));
}

TEST_F(DataFilesTest, ColumnsAreMatchedByNameWhereverTheyStand) {
    // Header behind two title lines in A; columns reversed in B; the last
    // column of each row compared like the others, with either line end.
    const std::string a = Write("a.txt",
                                "Counting report\r\n"
                                "run 7\r\n"
                                "Image\tCells\tArea\r\n"
                                "img1\t10\t1.5\r\n"
                                "img2\t20\t2.5\r\n");
    const std::string b = Write("b.txt",
                                "Area\tCells\tImage\n"
                                "1.25\t11\timg1\n"
                                "2.5\t17\timg2\n");
    // Worked values: Cells differ by |10-11|=1 and |20-17|=3, so the largest is 3; Area differs by
    // |1.5-1.25|=0.25 and |2.5-2.5|=0, so the largest is 0.25. Two rows times two columns gives
    // the count of 4.
    EXPECT_TRUE(Compare(a, b, {"Cells", "Area"})) << error.c_str();
    EXPECT_EQ(count, 4);
    ASSERT_EQ(largest.size(), 2u);
    EXPECT_DOUBLE_EQ(largest[0], 3.0);
    EXPECT_DOUBLE_EQ(largest[1], 0.25);
}

TEST_F(DataFilesTest, ComparisonStopsAtTheShorterFile) {
    std::string rowsA = "x\r\n";
    std::string rowsB = "x\r\n";
    for (int i = 0; i < 12; ++i) {
        if (i < 10) {
            rowsA += std::to_string(i) + "\r\n";
        }
        rowsB += std::to_string(i * 2) + "\r\n";
    }
    // A has ten rows, 0..9, and B has twelve, 0,2,..,22. Only ten pairs are compared, and the
    // largest difference is |9-18|=9.
    EXPECT_TRUE(Compare(Write("a.txt", rowsA), Write("b.txt", rowsB), {"x"}));
    EXPECT_EQ(count, 10);
    EXPECT_DOUBLE_EQ(largest[0], 9.0);
}

TEST_F(DataFilesTest, FailuresNameTheFileColumnAndLine) {
    const std::string good = Write("good.txt", "t\r\nA\tB\r\n1\t2\r\n3\t4\r\n5\t6\r\n7\t8\r\n9\t10\r\n");
    const std::string letters = Write("letters.txt", "t\r\nt\r\nB\tA\r\n2\t1\r\n4\t3\r\n6\t5\r\nsix\t7\r\n");
    const std::string shortRow = Write("short.txt", "A\tB\r\n1\t2\r\n3\r\n");
    const std::string noColumn = Write("nocolumn.txt", "A\tC\r\n1\t2\r\n");
    const std::string missing = (folder / "missing.txt").string();

    struct Case {
        std::string a, b;
        std::string message;
        int count;
    };
    // Worked count for the first case: three rows of two equal values give 6, then A=7 matches for
    // 7, and B "six" fails. That value sits in the file's first column at its seventh line.
    const Case cases[] = {
        {good, letters, letters + " - invalid data, column 1 line 7 not a valid number: six", 7},
        {shortRow, good, shortRow + " - invalid row, column 2 referenced in the header, but not found at line 3", 3},
        {good, noColumn, "Not all data colums found within the first 2 lines in file : " + noColumn, 0},
        {good, missing, "File does not exist: " + missing, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Compare(c.a, c.b, {"A", "B"}));
        EXPECT_EQ(std::string(error.c_str()), c.message);
        EXPECT_EQ(count, c.count) << c.message;
    }
}

TEST_F(DataFilesTest, HeaderSearchGivesUpAfterAThousandLines) {
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += "title\r\n";
    }
    content += "A\r\n1\r\n";
    const std::string late = Write("late.txt", content);
    EXPECT_FALSE(Compare(late, late, {"A"}));
    EXPECT_EQ(std::string(error.c_str()), "Not all data colums found within the first 1000 lines in file : " + late);
}

}  // namespace
