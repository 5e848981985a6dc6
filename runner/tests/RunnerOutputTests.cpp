// The runner's output writer on a pipe that nobody reads for a while, as a
// paused terminal or a pager that is not scrolled on.

#include "runner/RunnerOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// A pipe whose buffer is full: a write to it waits for a reader.
struct FullPipe {
    FullPipe()
    {
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        const int flags = fcntl(ends[1], F_GETFL);
        fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
        while (write(ends[1], "x", 1) == 1)
            ++filler;
        fcntl(ends[1], F_SETFL, flags);
    }
    ~FullPipe()
    {
        for (int end : ends)
            if (end >= 0)
                close(end);
    }
    // Reads everything until the write end is closed.
    std::string ReadToTheEnd() const
    {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        return text;
    }

    int ends[2] = {-1, -1};
    size_t filler = 0;
};

// Lines handed over while the output takes none are taken at once and wait
// in order: the first line before those held for it, the progress lines past
// the limit dropped and counted where they went missing, the other lines
// kept beyond it. The wait for the reader ends when asked to, or once the
// reader has read everything.
TEST(OutputLinesTest, LinesWaitInOrderForAnOutputThatIsNotReadAndOnlyProgressLinesAreDropped)
{
    FullPipe pipe;
    ASSERT_GT(pipe.filler, 0u);
    auto lines = std::make_unique<runner::OutputLines>(pipe.ends[1], true, 4);
    lines->Progress("step 0");  // held until the first line
    lines->Open("first");
    lines->Progress("step 1");
    lines->Progress("step 2");
    lines->Progress("step 3");  // past the limit of 4 waiting lines
    lines->Progress("step 4");
    lines->Line("result");
    lines->Progress("step 5");
    EXPECT_FALSE(lines->Drain([] { return true; }));

    std::string read;
    std::thread reader([&] { read = pipe.ReadToTheEnd(); });
    EXPECT_TRUE(lines->Drain(nullptr));
    lines.reset();
    close(pipe.ends[1]);
    pipe.ends[1] = -1;
    reader.join();
    ASSERT_GE(read.size(), pipe.filler);
    EXPECT_EQ(read.substr(pipe.filler), "first\n"
                                        "step 0\n"
                                        "step 1\n"
                                        "step 2\n"
                                        "2 lines were dropped while the output was not read\n"
                                        "result\n"
                                        "1 line was dropped while the output was not read\n");
}

}  // namespace
