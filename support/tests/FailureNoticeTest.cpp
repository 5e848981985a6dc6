/*
 * Feeds RepeatedFailureNotice a scripted run of failure texts and successes, and checks when each
 * failure would be shown. The expected results show that a repeat is suppressed even when only the
 * file name differs, while a different folder counts as a new failure. A success clears what was
 * remembered, so the same failure is shown again afterwards.
 */
#include "support/FailureNotice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RepeatedFailureNoticeTest, ShowsEachKindOfFailureOnceUntilTheOperationSucceeds) {
    struct Event {
        const char* failure;  // null: the operation succeeded
        bool shown;
    };
    const std::vector<Event> events = {
        {"Problem saving image to file: /data/Run3_BF_0005.png", true},
        {"Problem saving image to file: /data/Run3_BF_0006.png", false},  // the same failure, another image
        {"Problem writing to file: /data/Run3.log", true},                // another failure meanwhile
        {"Problem saving image to file: /data/Run3_BF_0007.png", false},
        {"Problem writing to file: /data/Run3.log", false},
        {nullptr, false},
        {"Problem saving image to file: /data/Run3_BF_0009.png", true},  // it came back
        {"Problem saving image to file: /other/Run3_BF_0009.png", true},  // another folder
    };
    Tovanix::RepeatedFailureNotice notice;
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i].failure) {
            notice.Succeeded();
            continue;
        }
        // The index and the text are streamed into the failure output, so a mismatch names the
        // event that caused it.
        EXPECT_EQ(notice.ShouldShow(events[i].failure), events[i].shown) << i << ": " << events[i].failure;
    }
}

}  // namespace
