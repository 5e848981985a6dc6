/*
 * Tests the render queue and the code that serves it. AddToRenderList puts heap-allocated
 * RenderRequests into the fixed-size g_RenderList. A newer request for a path that is already
 * pending takes that request's slot. TakeRenderListHead removes the first entry and moves the rest
 * up. ServeRenderRequest draws through the function installed with SetRenderImageFunction into the
 * request's window, and RunRenderLoop serves the list on its own thread. The list, g_RenderEvent,
 * the render function and the installed hooks are process-wide, so tests clear the list and reset
 * the hooks they install.
 */
#include "imaging/RenderList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imaging/RenderOverlays.h"
#include "imaging/tests/ImagingTestSupport.h"

namespace {

using imagingtest::FakeViewWindow;
using imagingtest::ImagingTest;
using imagingtest::PendingPaths;

class RenderListTest : public ImagingTest {};

// Builds a request on the heap. After a successful AddToRenderList the list holds it, while a
// refused request stays with the caller to delete. The path string is assigned through c_str(), so
// the request keeps its own copy.
RenderRequest* Request(const std::string& path, bool reference = false, bool close = false) {
    auto* request = new RenderRequest;
    request->m_strImagePath = path.c_str();
    request->m_bSaveReference = reference;
    request->m_bCloseDocument = close;
    return request;
}

// Each case checks that the replacement ends up with the OR of the pending and the new flags. For
// example, pending (reference, close) = (true, true) plus new (false, false) gives (true, true).
TEST_F(RenderListTest, NewerRequestTakesThePendingOnesPlaceAndKeepsItsReferenceAndClose) {
    struct Case {
        bool pendingReference, pendingClose, newReference, newClose;
        bool reference, close;
    };
    const Case cases[] = {
        {true, true, false, false, true, true},     // a repaint must not cancel them
        {true, false, false, false, true, false},
        {false, false, true, true, true, true},
        {false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // b.png is queued between two other paths, so the test can check that the replacement
        // stays in the middle slot and is not appended.
        ASSERT_TRUE(AddToRenderList(Request("a.png")));
        ASSERT_TRUE(AddToRenderList(Request("b.png", c.pendingReference, c.pendingClose)));
        ASSERT_TRUE(AddToRenderList(Request("c.png")));
        RenderRequest* newer = Request("b.png", c.newReference, c.newClose);
        ASSERT_TRUE(AddToRenderList(newer));

        EXPECT_EQ(PendingPaths(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        // Slot 1 now holds the newer pointer itself, not the older request with its fields
        // changed.
        EXPECT_EQ(g_RenderList[1], newer);
        EXPECT_EQ(newer->m_bSaveReference, c.reference);
        EXPECT_EQ(newer->m_bCloseDocument, c.close);
        // Clearing between cases stops the next case's b.png from matching this case's entry.
        imagingtest::ClearRenderList();
    }
}

// Paths that differ only in letter case count as different images, so neither request replaces the
// other.
TEST_F(RenderListTest, PathsCompareWithLetterCase) {
    ASSERT_TRUE(AddToRenderList(Request("/data/Image.png")));
    ASSERT_TRUE(AddToRenderList(Request("/data/image.png")));
    EXPECT_EQ(PendingPaths().size(), 2u);
}

TEST_F(RenderListTest, HoldsOneHundredImagesAndRefusesTheNextOne) {
    // Fills every slot, kRenderListSize of them.
    for (int i = 0; i < kRenderListSize; ++i) {
        ASSERT_TRUE(AddToRenderList(Request("image" + std::to_string(i) + ".png")));
    }
    RenderRequest* refused = Request("image100.png");
    EXPECT_FALSE(AddToRenderList(refused));
    // The refused request was never taken by the list, so the test still owns it and deletes it.
    delete refused;
    EXPECT_NE(LogText().find("Render List Overflow."), std::string::npos);

    // A newer request for one of the hundred still takes its place.
    RenderRequest* newer = Request("image42.png");
    // Replacing an entry does not grow the list, so it succeeds even when the list is full, and it
    // keeps slot 42.
    EXPECT_TRUE(AddToRenderList(newer));
    EXPECT_EQ(g_RenderList[42], newer);
}

TEST_F(RenderListTest, HeadIsServedFirstAndTheRestMoveUp) {
    for (int i = 0; i < kRenderListSize; ++i) {
        ASSERT_TRUE(AddToRenderList(Request("image" + std::to_string(i) + ".png")));
    }
    // The caller owns the returned head. Slot i then holds image(i+1) and the last slot is
    // emptied.
    RenderRequest* head = TakeRenderListHead();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->m_strImagePath, "image0.png");
    delete head;
    for (int i = 0; i < kRenderListSize - 1; ++i) {
        ASSERT_NE(g_RenderList[i], nullptr);
        EXPECT_EQ(g_RenderList[i]->m_strImagePath, CString::Formatted("image%d.png", i + 1));
    }
    EXPECT_EQ(g_RenderList[kRenderListSize - 1], nullptr);

    imagingtest::ClearRenderList();
    // An empty list yields nullptr. Only a successful add sets g_RenderEvent, the signal the
    // render loop is woken by.
    EXPECT_EQ(TakeRenderListHead(), nullptr);
    EXPECT_FALSE(g_RenderEvent->IsSet());
    ASSERT_TRUE(AddToRenderList(Request("later.png")));
    EXPECT_TRUE(g_RenderEvent->IsSet());
}

TEST_F(RenderListTest, RefusesWhenTheListStaysLocked) {
    // Taking the semaphore with a zero wait keeps the list locked. AddToRenderList then gives up
    // after its timeout and logs it.
    ASSERT_TRUE(_render_list_semaphore->Wait(0));
    RenderRequest* request = Request("a.png");
    const bool added = AddToRenderList(request);
    // The semaphore is released before the checks, so a failed expectation cannot leave the list
    // locked for later tests.
    _render_list_semaphore->Release();
    delete request;

    EXPECT_FALSE(added);
    EXPECT_NE(LogText().find("AddToRenderList() Timeout after waiting 1000ms for _render_list_semaphore."),
              std::string::npos);
}

TEST_F(RenderListTest, ServingDrawsForTheTargetWindowAndQueuesTheClose) {
    FakeViewWindow window(120, 60);
    std::vector<cv::Size> drawnSizes;
    SetRenderImageFunction([&drawnSizes](RenderRequest*, cv::Mat& picture) {
        drawnSizes.push_back(picture.size());
        picture.setTo(cv::Scalar(1, 2, 3, 0));
        return true;
    });

    RenderRequest* request = Request("/data/a.png", false, true);
    request->m_hWnd = window.GetRenderTarget();
    request->m_rcTarget = window.GetClientRect();
    ServeRenderRequest(request);

    // The picture covers the target rectangle, right and bottom edges included.
    ASSERT_EQ(drawnSizes, (std::vector<cv::Size>{cv::Size(121, 61)}));
    ASSERT_EQ(window.Pictures().size(), 1u);
    EXPECT_EQ(window.Pictures()[0].at<cv::Vec4b>(60, 120), cv::Vec4b(1, 2, 3, 0));
    // The request's close flag queues its path in g_CloseDocumentRequests after drawing.
    ASSERT_EQ(g_CloseDocumentRequests.size(), 1u);
    EXPECT_STREQ(g_CloseDocumentRequests[0].c_str(), "/data/a.png");
}

TEST_F(RenderListTest, RequestForAClosedWindowDrawsNothingAndClosesNothing) {
    std::atomic<int> draws{0};
    SetRenderImageFunction([&draws](RenderRequest*, cv::Mat&) {
        ++draws;
        return true;
    });
    // Destroying the window at the end of the scope leaves a stale handle.
    HWND closed = 0;
    {
        FakeViewWindow window(50, 50);
        closed = window.GetRenderTarget();
    }
    FakeViewWindow another(50, 50);  // a handle is never given out twice
    // This check makes sure the stale handle does not now belong to a live window, so the request
    // really does target a closed one.
    ASSERT_NE(another.GetRenderTarget(), closed);

    RenderRequest* request = Request("/data/a.png", true, true);
    request->m_hWnd = closed;
    ServeRenderRequest(request);

    // A request for a closed window is dropped before drawing, and its close flag is ignored.
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(g_CloseDocumentRequests.empty());
    EXPECT_NE(LogText().find("Image is not displayed due to invalid window handle"), std::string::npos);
}

// A request whose view is gone logs why the run screen did not take it.
TEST_F(RenderListTest, RequestForAClosedWindowLogsWhyTheRunScreenDidNotTakeIt) {
    const struct {
        const char* what;
        bool installed, visible, video;
        const char* reason;
    } cases[] = {
        {"no run screen", false, false, false, "Image is not displayed due to invalid window handle"},
        {"run screen hidden", true, false, false, "Image is not displayed because Customer UI is invisble."},
        {"run screen on another screen", true, true, false,
         "Image is not displayed because Customer UI is not in video mode."},
    };
    for (const auto& c : cases) {
        RunScreenRenderHooks hooks;
        if (c.installed) {
            // The hooks capture c by reference, which is valid because each hooks object is used
            // only within the same iteration.
            hooks.isVisible = [&c] { return c.visible; };
            hooks.videoTarget = [&c](uintptr_t*, RECT*, double*) { return c.video; };
        }
        SetRunScreenRenderHooks(hooks);
        // The log folder is emptied for each case, so LogText can find only that case's reason.
        std::filesystem::remove_all(root / "LOG");
        std::filesystem::create_directories(root / "LOG");
        HWND closed = 0;
        {
            FakeViewWindow window(50, 50);
            closed = window.GetRenderTarget();
        }
        RenderRequest* request = Request("/data/a.png");
        request->m_hWnd = closed;
        ServeRenderRequest(request);
        EXPECT_NE(LogText().find(c.reason), std::string::npos) << c.what;
    }
    // Empty hooks are restored so later tests see no run screen.
    SetRunScreenRenderHooks({});
}

TEST_F(RenderListTest, WindowClosedWhileItsPictureIsDrawnGetsNoPicture) {
    auto window = std::make_unique<FakeViewWindow>(40, 30);
    FakeViewWindow* const closing = window.get();
    // The window is closed from inside the draw, so the picture is ready only after its target has
    // gone.
    SetRenderImageFunction([closing](RenderRequest*, cv::Mat&) {
        closing->Close();  // the user closes the window meanwhile
        return true;
    });
    RenderRequest* request = Request("/data/a.png");
    request->m_hWnd = window->GetRenderTarget();
    request->m_rcTarget = window->GetClientRect();
    ServeRenderRequest(request);

    // No picture reaches a window that was closed during the draw.
    EXPECT_TRUE(window->Pictures().empty());
    EXPECT_FALSE(IsWindow(window->GetRenderTarget()));
}

TEST_F(RenderListTest, VisibleToolsRowsAreDrawnAndTheViewsComeBackAfter) {
    const int32_t viewRows[4] = {400, 1500, 100, 1800};
    // These are the view's own rows. The renderer copies g_ChannelMagnetLines while it draws,
    // which shows which rows were in force at that moment.
    for (int i = 0; i < 4; ++i) g_ChannelMagnetLines[i] = viewRows[i];
    FakeViewWindow window(20, 20);
    std::vector<std::vector<int>> drawnRows;
    SetRenderImageFunction([&drawnRows](RenderRequest*, cv::Mat&) {
        drawnRows.push_back({g_ChannelMagnetLines[0], g_ChannelMagnetLines[1], g_ChannelMagnetLines[2],
                             g_ChannelMagnetLines[3]});
        return true;
    });
    bool fractionationVisible = true;
    bool projectionVisible = false;
    int upperChannel = 420;
    ToolLinesSources sources;
    // Each tool source writes its four rows and returns whether the tool is visible.
    sources.fractionationTool = [&](int32_t rows[4]) {
        const int32_t tool[4] = {upperChannel, 1450, 120, 1750};
        std::copy(tool, tool + 4, rows);
        return fractionationVisible;
    };
    sources.projectionTool = [&](int32_t rows[4]) {
        const int32_t tool[4] = {300, 1300, 200, 1600};
        std::copy(tool, tool + 4, rows);
        return projectionVisible;
    };
    SetToolLinesSources(sources);
    auto serve = [&] {
        RenderRequest* request = Request("a.png");
        request->m_hWnd = window.GetRenderTarget();
        ServeRenderRequest(request);
    };
    serve();
    upperChannel = 430;  // the tool's rows change while it stays visible
    serve();
    projectionVisible = true;  // the projection tool comes first
    serve();
    projectionVisible = fractionationVisible = false;
    serve();
    SetToolLinesSources({});

    // The 3rd draw uses the projection rows even though the fractionation tool is also visible.
    // The 4th draw, with both tools hidden, gets the view's own rows back.
    EXPECT_EQ(drawnRows, (std::vector<std::vector<int>>{{420, 1450, 120, 1750},
                                                        {430, 1450, 120, 1750},
                                                        {300, 1300, 200, 1600},
                                                        {400, 1500, 100, 1800}}));
    // No tool rows are left in force after a draw with no tool visible.
    EXPECT_FALSE(g_ToolLinesActive);
}

TEST_F(RenderListTest, RenderThreadServesRequestsInOrder) {
    FakeViewWindow window(10, 10);
    std::mutex mutex;
    std::vector<std::string> drawn;
    // The renderer runs on the render thread, so the mutex guards drawn against the read at the
    // end of the test.
    SetRenderImageFunction([&](RenderRequest* request, cv::Mat&) {
        std::lock_guard<std::mutex> lock(mutex);
        drawn.push_back(request->m_strImagePath.str());
        return true;
    });
    // Queued before the thread runs: the second b.png replaces the first.
    for (const char* path : {"a.png", "b.png", "c.png", "b.png"}) {
        RenderRequest* request = Request(path);
        request->m_hWnd = window.GetRenderTarget();
        ASSERT_TRUE(AddToRenderList(request));
    }
    std::atomic<bool> stop{false};
    std::thread thread([&stop] { RunRenderLoop(stop); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The test polls for three pictures with a 10 s limit, so a stalled loop fails the test
    // instead of hanging it.
    while (window.Pictures().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    // Setting the event after stop lets the loop wake up and see the flag, so join can return.
    g_RenderEvent->Set();
    thread.join();

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(drawn, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

}  // namespace
