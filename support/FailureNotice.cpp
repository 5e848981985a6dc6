/*
 * Lets RepeatedFailureNotice treat messages that differ only in their numbers as one, by reducing
 * each to a shape and remembering shapes until a success.
 */
#include "support/FailureNotice.h"

#include <cctype>

namespace Tovanix {

namespace {

// The text with every run of digits replaced by one '#'.
std::string Shape(const std::string& text) {
    std::string shape;
    shape.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            // "image 12 of 340" becomes "image # of #"; a literal '#' right before digits merges
            // with them.
            if (shape.empty() || shape.back() != '#') shape += '#';
        } else {
            shape += text[i];
        }
    }
    return shape;
}

}  // namespace

bool RepeatedFailureNotice::ShouldShow(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown.insert(Shape(text)).second;
}

void RepeatedFailureNotice::Succeeded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.clear();
}

}  // namespace Tovanix
