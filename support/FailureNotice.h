#pragma once

// A failure that repeats (a disk that stays full fails every capture step and
// every log save) is shown to the user once while it lasts; the caller still
// logs every occurrence. A failure lasts until the operation that reports it
// succeeds again. Two failures count as the same when their texts differ only
// in their numbers (an image's index, a time), so the failing steps of one
// full disk make one message box, while a different failure meanwhile makes
// its own.

#include <mutex>
#include <set>
#include <string>

namespace Tovanix {

class RepeatedFailureNotice {
public:
    // True when the failure is to be shown: it is unlike every failure shown
    // since the last success.
    bool ShouldShow(const std::string& text);
    // The operation succeeded: its next failure is shown again.
    void Succeeded();

private:
    std::mutex m_mutex;
    std::set<std::string> m_shown;  // shapes of the failures shown while failing
};

}  // namespace Tovanix
