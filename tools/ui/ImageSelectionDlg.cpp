/*
 * Shows a paged grid of thumbnails for an ImageSelectionList that the dialog points to but does
 * not own, and flips an item's selected flag when its cell is clicked. Rebuild lays out the cells
 * for the current size, column and row counts and first item, then loads each image as 16-bit,
 * fits and samples a thumbnail and maps it to grey; paintEvent only draws these cached thumbnails
 * and the frames. A resize or a change of the counts restarts a 500 ms single-shot timer that
 * rebuilds the grid, and a resize also stops painting until the timer fires. The functions at the
 * end build such a list from a tool window's selected files and show the grid modally over the
 * tool.
 */
#include "tools/ui/ImageSelectionDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>

#include "app/ImageFiles.h"
#include "imaging/ReferenceImage.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/ui/DialogControls.h"
#include "tools/ToolFrame.h"
#include "tools/ui/ToolWindow.h"

namespace {

// The list offers 3 to 7, but the combo is editable, so the stored value is set as text even when
// it is not one of them.
QComboBox* MakeCountCombo(int id, const std::string& value, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    for (int n = 3; n <= 7; ++n) combo->addItem(QString::number(n));
    combo->setEditText(QString::fromStdString(value));
    Tovanix::SetDlgCtrlID(combo, id);
    return combo;
}

// Text that does not parse counts as 1: "abc" gives 1 and " 4 " gives 4. Zero and negative numbers
// come back as they are.
int ComboNumber(const QComboBox* combo) {
    bool ok = false;
    const int n = combo->currentText().trimmed().toInt(&ok);
    return ok ? n : 1;
}

// Any other depth is converted to 16-bit without scaling, so an 8-bit 200 stays 200. An OpenCV
// exception yields an empty image, which Rebuild skips.
cv::Mat LoadImage16(const std::string& path) {
    cv::Mat image;
    try {
        image = ReadImageFile(platform::NativePath(path), cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
        if (!image.empty() && image.depth() != CV_16U) image.convertTo(image, CV_16U);
    } catch (const cv::Exception&) {
        image.release();
    }
    return image;
}

// Frame band of a cell: grown by one pixel for the outline of width three.
QRect FrameRect(const GridRect& r) { return QRect(QPoint(r.left - 1, r.top - 1), QPoint(r.right + 1, r.bottom + 1)); }

}  // namespace

ImageSelectionDlg::ImageSelectionDlg(ImageSelectionList* list, QWidget* parent) : QDialog(parent), m_list(list) {
    setWindowTitle("Image Selection");
    setSizeGripEnabled(true);
    resize(760, 640);
    // With no stored values the grid is 5 by 5. These settings are only read here.
    ToolSettings settings("ImageSelectionDlg", {{"NHI", "5"}, {"NVI", "5"}});
    settings.Load();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    // The stretch keeps the control row at the top and leaves the rest of the dialog to the grid
    // that paintEvent draws.
    layout->addStretch(1);
    m_clear = new QPushButton("Clear", this);
    Tovanix::SetDlgCtrlID(m_clear, 1368);
    m_selected = new QLineEdit(this);
    m_selected->setReadOnly(true);
    m_selected->setMaximumWidth(40);
    Tovanix::SetDlgCtrlID(m_selected, 1369);
    m_pageDown = new QPushButton("pg down", this);
    m_pageUp = new QPushButton("pg up", this);
    Tovanix::SetDlgCtrlID(m_pageDown, 1370);
    Tovanix::SetDlgCtrlID(m_pageUp, 1371);
    m_columns = MakeCountCombo(1372, settings.Get("NHI"), this);
    m_rows = MakeCountCombo(1373, settings.Get("NVI"), this);
    m_openSel = new QPushButton("Open Sel ", this);
    Tovanix::SetDlgCtrlID(m_openSel, 1374);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    Tovanix::SetDlgCtrlID(ok, 1);
    Tovanix::SetDlgCtrlID(cancel, 2);
    row->addWidget(m_clear);
    row->addWidget(new QLabel("Selected", this));
    row->addWidget(m_selected);
    row->addWidget(m_pageDown);
    row->addWidget(m_pageUp);
    row->addWidget(new QLabel("NHorz", this));
    row->addWidget(m_columns);
    row->addWidget(new QLabel("NVert", this));
    row->addWidget(m_rows);
    row->addWidget(m_openSel);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    // Every button except OK loses auto-default, so Enter presses OK.
    for (QPushButton* b : {m_clear, m_pageDown, m_pageUp, m_openSel, cancel}) b->setAutoDefault(false);

    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setSingleShot(true);
    // The timer fires once, 500 ms after the last restart. It turns painting back on, rebuilds the
    // cells and repaints.
    connect(m_repaintTimer, &QTimer::timeout, this, [this] {
        m_paintSuppressed = false;
        Rebuild();
        update();
    });
    connect(m_columns, &QComboBox::currentTextChanged, this, [this] { RestartRepaintTimer(); });
    connect(m_rows, &QComboBox::currentTextChanged, this, [this] { RestartRepaintTimer(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnBnClickedClear(); });
    // When NextPageStart returns the same start there is no next page, and UpdateSelectionControls
    // disables pg down for that case.
    connect(m_pageDown, &QPushButton::clicked, this, [this] { ShowPage(NextPageStart(m_firstItem, PageSize(), ItemCount())); });
    connect(m_pageUp, &QPushButton::clicked, this, [this] { ShowPage(PreviousPageStart(m_firstItem, PageSize())); });
    connect(m_openSel, &QPushButton::clicked, this, [this] { OnBnClickedOpenSel(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateSelectionControls();
}

void ImageSelectionDlg::RestartRepaintTimer() { m_repaintTimer->start(500); }

void ImageSelectionDlg::UpdateSelectionControls() {
    // This also runs on every paint, so the count and the buttons follow any change to the list.
    const int count = CountSelected(m_list);
    m_clear->setEnabled(count > 0);
    m_openSel->setEnabled(count > 0);
    m_selected->setText(QString::number(count));
    m_pageDown->setEnabled(NextPageStart(m_firstItem, PageSize(), ItemCount()) != m_firstItem);
    m_pageUp->setEnabled(m_firstItem > 0);
}

// Each factor is at least 1: a column text of "abc" with 7 rows gives a page of 1 × 7 = 7.
int ImageSelectionDlg::PageSize() const { return std::max(ComboNumber(m_columns), 1) * std::max(ComboNumber(m_rows), 1); }

int ImageSelectionDlg::ItemCount() const { return m_list ? static_cast<int>(m_list->size()) : 0; }

void ImageSelectionDlg::ShowPage(int firstItem) {
    // The same start returns at once, which avoids reloading every image of the page.
    if (firstItem == m_firstItem) return;
    m_firstItem = firstItem;
    Rebuild();
    UpdateSelectionControls();
    update();
}

void ImageSelectionDlg::Rebuild() {
    // A smaller list or a larger page may leave the start past the last item.
    if (m_firstItem >= ItemCount()) m_firstItem = 0;
    // Every visible item's file is read again on each rebuild.
    m_cells = LayoutSelectionGrid(width(), height(), ComboNumber(m_columns), ComboNumber(m_rows), m_firstItem);
    m_thumbnails.assign(m_cells.size(), {});
    const int items = m_list ? static_cast<int>(m_list->size()) : 0;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const GridCell& cell = m_cells[i];
        // Cells past the end of the list get no thumbnail; paintEvent draws them as empty dashed
        // frames.
        if (cell.item >= items) continue;
        const cv::Mat image = LoadImage16((*m_list)[static_cast<size_t>(cell.item)].path.c_str());
        if (image.empty()) continue;
        const GridRect where = FitIntoCell(cell.rect, image.cols, image.rows);
        const cv::Mat thumb = SampleThumbnail(image, where.Width(), where.Height());
        if (thumb.empty()) continue;
        // Every thumbnail uses the range of the first image's thumbnail.
        if (cell.item == 0) m_mapping = MappingFromThumbnail(thumb);
        const cv::Mat grey = MapThumbnailToGrey(thumb, m_mapping);
        // This QImage wraps grey's buffer without copying it, so copy() is needed before grey is
        // freed at the end of the iteration.
        QImage picture(grey.data, grey.cols, grey.rows, static_cast<qsizetype>(grey.step), QImage::Format_Grayscale8);
        m_thumbnails[i] = {picture.copy(), where};
    }
}

void ImageSelectionDlg::paintEvent(QPaintEvent*) {
    // The controls are refreshed even while painting is suppressed; in that state nothing is drawn
    // over the background.
    UpdateSelectionControls();
    if (m_paintSuppressed) return;
    QPainter painter(this);
    const GridRect area = SelectionGridArea(width(), height());
    const QRect areaRect(QPoint(area.left, area.top), QPoint(area.right, area.bottom));
    painter.fillRect(areaRect, QColor(0, 0, 50));
    painter.setPen(QColor(0, 0, 50));
    painter.drawRect(areaRect);
    const int items = m_list ? static_cast<int>(m_list->size()) : 0;
    const QPen empty(QColor(100, 100, 100), 1, Qt::DashDotDotLine);
    const QPen marked(QColor(255, 100, 100), 3);
    const QPen unmarked(QColor(100, 100, 100), 3);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const GridCell& cell = m_cells[i];
        const QRect r(QPoint(cell.rect.left, cell.rect.top), QPoint(cell.rect.right, cell.rect.bottom));
        // Empty cells get a thin dashed grey frame. Items get a 3-pixel frame, red when selected
        // and grey otherwise.
        if (cell.item >= items) {
            painter.setPen(empty);
            painter.drawRect(r);
            continue;
        }
        if (i < m_thumbnails.size() && !m_thumbnails[i].image.isNull()) {
            const GridRect& w = m_thumbnails[i].where;
            painter.drawImage(QPoint(w.left, w.top), m_thumbnails[i].image);
        }
        painter.setPen((*m_list)[static_cast<size_t>(cell.item)].selected ? marked : unmarked);
        painter.drawRect(r);
    }
}

void ImageSelectionDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // m_cells still holds the layout for the old size, so drawing waits until the rebuild 500 ms
    // after the last resize.
    m_paintSuppressed = true;
    RestartRepaintTimer();
}

void ImageSelectionDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // On show, any pending rebuild is cancelled and the grid is rebuilt at once for the current
    // size.
    m_repaintTimer->stop();
    m_paintSuppressed = false;
    Rebuild();
}

void ImageSelectionDlg::mousePressEvent(QMouseEvent* event) {
    ClickAt(event->position().toPoint());
    QDialog::mousePressEvent(event);
}

void ImageSelectionDlg::ClickAt(const QPoint& point) {
    // Only cells that hold an item toggle. Just their frame band is repainted, because the
    // thumbnail does not change.
    const int index = HitTestCell(m_cells, point.x(), point.y());
    if (index < 0 || m_list == nullptr) return;
    const GridCell& cell = m_cells[static_cast<size_t>(index)];
    if (cell.item >= static_cast<int>(m_list->size())) return;
    auto& item = (*m_list)[static_cast<size_t>(cell.item)];
    item.selected = !item.selected;
    UpdateSelectionControls();
    update(FrameRect(cell.rect));
}

void ImageSelectionDlg::OnBnClickedClear() {
    if (m_list == nullptr) return;
    // The frames are repainted only when something was marked before the clear.
    const bool anyMarked = CountSelected(m_list) > 0;
    for (auto& item : *m_list) item.selected = false;
    UpdateSelectionControls();
    if (!anyMarked) return;
    for (const GridCell& cell : m_cells) {
        if (cell.item < static_cast<int>(m_list->size())) update(FrameRect(cell.rect));
    }
}

void ImageSelectionDlg::OnBnClickedOpenSel() {
    if (m_list == nullptr) return;
    // Each selected item is opened as an image document; with nothing selected, nothing opens.
    for (const auto& item : *m_list) {
        if (item.selected) OpenImageDocument(item.path.c_str());
    }
}

ImageSelectionList SelectedFileItems(const ToolWindow& tool) {
    ImageSelectionList list;
    for (const std::string& name : tool.SelectedFileNames()) {
        ImageSelectionItem item;
        // Paths are joined with the tool's folder text as it stands at the call.
        item.path = JoinToolFolder(tool.FolderEdit()->text().toStdString(), name).c_str();
        list.push_back(item);
    }
    return list;
}

void PreviewSelectedFiles(ToolWindow& tool) {
    // The list is local and exec blocks, so the list outlives the dialog that points to it. Its
    // selection is used by Open Sel inside the dialog and is dropped when this function returns.
    // An empty list shows a message and no grid.
    ImageSelectionList list = SelectedFileItems(tool);
    if (list.empty()) {
        platform::ShowMessageBox(kSelectAtLeastOneFile, "Vellora", platform::MB_OK);
        return;
    }
    ImageSelectionDlg grid(&list, &tool);
    grid.exec();
}
