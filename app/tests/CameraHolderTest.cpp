// The camera object's holder: a user that holds the camera keeps it alive
// through a replacement; the replaced object goes when its last user does.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/CameraHolder.h"
#include "app/tests/SettingsTestSupport.h"

namespace {

class CountedCamera : public settingstest::ModelCamera {
public:
    explicit CountedCamera(int* alive) : ModelCamera("acA2440-35um", true), m_alive(alive) { ++*m_alive; }
    ~CountedCamera() override { --*m_alive; }

private:
    int* m_alive;
};

TEST(CameraHolder, AHeldCameraOutlivesItsReplacement) {
    int alive = 0;
    CameraHolder holder;
    EXPECT_FALSE(holder);
    holder.Reset(new CountedCamera(&alive));
    ASSERT_TRUE(holder);
    std::shared_ptr<Camera> held = holder.Get();

    holder.Reset(new CountedCamera(&alive));  // a re-initialisation's new object
    EXPECT_EQ(alive, 2);
    EXPECT_NE(held, holder.Get());
    CString model;
    CString error;
    EXPECT_TRUE(held->GetModelName(&model, &error));
    held.reset();
    EXPECT_EQ(alive, 1);

    holder.Reset();  // ten failed attempts: no camera
    EXPECT_FALSE(holder);
    EXPECT_EQ(alive, 0);
}

// Readers on one thread while another replaces the camera again and again
// (ThreadSanitizer and AddressSanitizer watch this one).
TEST(CameraHolder, ReadersAndAReplacerOnTwoThreads) {
    int alive = 0;
    CameraHolder holder;
    holder.Reset(new CountedCamera(&alive));
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        for (int i = 0; i < 2000; ++i) holder.Reset(i % 3 == 2 ? nullptr : new settingstest::ModelCamera("acA2440-35um", true));
        done = true;
    });
    // What this catches is a camera freed under a reader: the sanitizer build
    // reports it as a use after free.
    do {
        if (const std::shared_ptr<Camera> camera = holder.Get()) {
            CString model;
            CString error;
            camera->GetModelName(&model, &error);
        }
    } while (!done);
    replacer.join();
    holder.Reset();
    EXPECT_EQ(alive, 0);  // the first camera went with its last holder
}

}  // namespace
