/*
 * Keeps the open image documents in MDI sub-windows, where each Entry pairs an owned CImageDoc
 * with the child frame that shows it through an ImageViewWidget. Opening a path first looks for an
 * open document with the same path, compared without regard to case, and activates its frame;
 * otherwise a newly read document goes to AddDocument, which builds the frame and view, lists the
 * entry and shows the window. When a frame reports its destruction, its entry is erased, and that
 * deletes the document. InvalidateAllViews can be called from any thread and walks the views on
 * the thread that owns m_uiThreadReceiver.
 */
#include "imaging/ui/DocTemplate.h"

#include <algorithm>

#include <QMdiArea>
#include <QString>
#include <QThread>

#include "imaging/ImageDoc.h"
#include "imaging/ImageView.h"
#include "imaging/ui/ChildFrame.h"
#include "imaging/ReferenceImage.h"
#include "imaging/RenderList.h"
#include "imaging/ui/ImageViewWidget.h"
#include "imaging/ui/RenderImage.h"
#include "platform/ui/UiThreadCalls.h"

// The entry owns the document; frame points at the Qt window, and the entry is erased when that
// window's destroyed callback runs.
struct CMultiDocTemplate::Entry {
    std::unique_ptr<CImageDoc> document;
    CChildFrame* frame = nullptr;
};

// m_uiThreadReceiver belongs to the thread that builds the template, and InvalidateAllViews
// compares against that thread, so the template must be built on the user-interface thread.
CMultiDocTemplate::CMultiDocTemplate(QMdiArea* area) : m_area(area), m_uiThreadReceiver(std::make_unique<QObject>()) {}

CMultiDocTemplate::~CMultiDocTemplate() {
    // Frames still open outlive the template only inside Qt's teardown;
    // they must not call back into it.
    for (const auto& entry : m_entries) {
        if (entry->frame) {
            // The callback is cleared before the delete so that DocumentFrameDestroyed cannot
            // erase from m_entries while this loop is walking it.
            entry->frame->SetDestroyedCallback(nullptr);
            delete entry->frame;
        }
    }
}

CImageDoc* CMultiDocTemplate::OpenDocumentFile(const char* path) {
    // An already open document is reused rather than read a second time; its window is brought
    // forward.
    if (CImageDoc* open = FindDocument(path)) {
        if (CChildFrame* frame = GetFrame(open)) {
            m_area->setActiveSubWindow(frame);
        }
        return open;
    }
    auto document = std::make_unique<CImageDoc>();
    // If the read fails, the unique_ptr frees the new document and no window is created.
    if (!document->OnOpenDocument(path)) {
        return nullptr;
    }
    // The path is set only after a successful read. Documents from OpenNewDocument keep an empty
    // path, which FindDocument never matches.
    document->SetPathName(path);
    return AddDocument(std::move(document));
}

CImageDoc* CMultiDocTemplate::OpenNewDocument() {
    auto document = std::make_unique<CImageDoc>();
    if (!document->OnNewDocument()) {
        return nullptr;
    }
    return AddDocument(std::move(document));
}

CImageDoc* CMultiDocTemplate::AddDocument(std::unique_ptr<CImageDoc> document) {
    auto entry = std::make_unique<Entry>();
    entry->document = std::move(document);
    CImageDoc* added = entry->document.get();

    // The title callback and the destroyed callback capture raw pointers to the frame and the
    // document; the entry that owns the document is only erased when this frame is destroyed.
    auto* frame = new CChildFrame;
    auto* view = new ImageViewWidget(added);
    frame->SetView(view);
    frame->setWindowTitle(QString::fromLocal8Bit(added->GetTitle().GetString()));
    view->SetTitleCallback([frame, added]() {
        frame->setWindowTitle(QString::fromLocal8Bit(added->GetTitle().GetString()));
    });
    frame->SetDestroyedCallback([this, added]() { DocumentFrameDestroyed(added); });
    entry->frame = frame;
    // The entry is listed before the window is added and shown, so GetFrame and GetDocuments
    // already find it by then.
    m_entries.push_back(std::move(entry));

    m_area->addSubWindow(frame);
    // Opened at a size that shows the image, not at the frame's bare minimum.
    const cv::Mat* image = added->m_pImage;
    // A document with no image (m_pImage null, as for the live preview) passes a 0×0 image size.
    const ImageWindowSize size = InitialImageWindowSize(image ? image->cols : 0, image ? image->rows : 0,
                                                        m_area->viewport()->width(), m_area->viewport()->height());
    frame->resize(size.width, size.height);
    frame->show();
    m_area->setActiveSubWindow(frame);
    return added;
}

void CMultiDocTemplate::DocumentFrameDestroyed(CImageDoc* document) {
    // Erasing the unique_ptr<Entry> deletes the document. Each AddDocument creates a new document,
    // so at most one entry matches.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [document](const auto& entry) { return entry->document.get() == document; }),
                    m_entries.end());
}

// Entries are appended in AddDocument, so the list runs oldest first.
std::vector<CImageDoc*> CMultiDocTemplate::GetDocuments() const {
    std::vector<CImageDoc*> documents;
    for (const auto& entry : m_entries) {
        documents.push_back(entry->document.get());
    }
    return documents;
}

CImageDoc* CMultiDocTemplate::FindDocument(const char* path) const {
    for (const auto& entry : m_entries) {
        const CString& open = entry->document->GetPathName();
        // A null path is compared as an empty string, and stored empty paths are skipped, so null
        // or empty never matches. For example, a stored "C:\a.png" matches a request for
        // "c:\A.PNG".
        if (!open.IsEmpty() && open.CompareNoCase(path ? path : "") == 0) {
            return entry->document.get();
        }
    }
    return nullptr;
}

CChildFrame* CMultiDocTemplate::GetFrame(const CImageDoc* document) const {
    for (const auto& entry : m_entries) {
        if (entry->document.get() == document) {
            return entry->frame;
        }
    }
    return nullptr;
}

void CMultiDocTemplate::CloseDocument(CImageDoc* document) {
    if (CChildFrame* frame = GetFrame(document)) {
        // Only the window is closed here; the entry, and with it the document, goes when the
        // frame's destroyed callback runs.
        frame->close();
    }
}

void CMultiDocTemplate::InvalidateAllViews() {
    if (QThread::currentThread() != m_uiThreadReceiver->thread()) {
        // exchange returns the earlier value, so only the first ask from another thread posts a
        // walk. Further asks are absorbed until that walk clears the flag.
        if (!m_walkQueued.exchange(true)) {
            platform::PostToUiThread(m_uiThreadReceiver.get(), [this] {
                // The flag is cleared before the walk, so an ask that arrives during the walk
                // queues a new one instead of being lost.
                m_walkQueued = false;
                InvalidateAllViews();
            });
        }
        return;
    }
    for (const auto& entry : m_entries) {
        if (entry->frame && entry->frame->View()) {
            entry->frame->View()->Invalidate();
        }
    }
}

// The renderer and the hooks are in place before the render thread starts.
void InstallImageDocTemplate(CMultiDocTemplate* docTemplate) {
    SetRenderImageFunction(RenderRequestIntoPicture);
    SetImageDocumentOpener([docTemplate](const char* path) { return docTemplate->OpenDocumentFile(path); });
    theApp.m_pImageDocTemplate = docTemplate;
    theApp.SetImageViewInvalidator([docTemplate]() { docTemplate->InvalidateAllViews(); });
    StartImageRenderThread();
}

void RemoveImageDocTemplate() {
    // The render thread is stopped first, so it is no longer running while the hooks it was
    // started with are cleared.
    StopImageRenderThread();
    theApp.SetImageViewInvalidator(nullptr);
    theApp.m_pImageDocTemplate = nullptr;
    SetImageDocumentOpener(nullptr);
}
