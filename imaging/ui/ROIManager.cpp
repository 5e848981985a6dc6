/*
 * A single ROI Manager dialog edits named regions of interest kept by m_model in the settings file
 * at g_IniPath, and previews the edited region on every image view. Typing in the five fields
 * restarts a one-shot timer. When the timer fires, the model decides whether Save is enabled. With
 * a list row selected, a readable rectangle that differs from g_ActiveROI is written there and all
 * image views are repainted. Selecting a row fills the fields from the model, saving and deleting
 * go through the model, and hiding the dialog clears a preview it set.
 */
#include "imaging/ui/ROIManager.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/ui/DialogControls.h"

namespace {

// Weak pointer to the one dialog. It turns null when the dialog is destroyed, so GetROIManager
// then builds a new one and FindROIManager returns null.
QPointer<ROIManager> g_ROIManager;

QString NumberText(int32_t value) { return QString::number(value); }

}  // namespace

ROIManager::ROIManager(QWidget* parent)
    : QDialog(parent),
      m_name(new QLineEdit(this)),
      m_left(new QLineEdit(this)),
      m_right(new QLineEdit(this)),
      m_top(new QLineEdit(this)),
      m_bottom(new QLineEdit(this)),
      m_save(new QPushButton("Save\nChanges", this)),
      m_listBox(new QListWidget(this)),
      m_editTimer(new QTimer(this)) {
    setWindowTitle("ROI Manager");
    const struct {
        QWidget* control;
        int id;
    } ids[] = {{m_name, IDC_NAME},     {m_left, IDC_LEFT}, {m_right, IDC_RIGHT}, {m_top, IDC_TOP},
               {m_bottom, IDC_BOTTOM}, {m_save, IDC_SAVE}, {m_listBox, IDC_LIST}};
    for (const auto& entry : ids) Tovanix::SetDlgCtrlID(entry.control, entry.id);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Name", this), 0, 0);
    layout->addWidget(m_name, 0, 1, 1, 3);
    layout->addWidget(new QLabel("Left", this), 1, 0);
    layout->addWidget(m_left, 1, 1);
    layout->addWidget(new QLabel("Right", this), 1, 2);
    layout->addWidget(m_right, 1, 3);
    layout->addWidget(new QLabel("Top", this), 2, 0);
    layout->addWidget(m_top, 2, 1);
    layout->addWidget(new QLabel("Bottom", this), 2, 2);
    layout->addWidget(m_bottom, 2, 3);
    // Save spans rows 1 and 2 in column 4, beside the four coordinates, and the list takes the
    // full five-column width of row 3.
    layout->addWidget(m_save, 1, 4, 2, 1);
    layout->addWidget(m_listBox, 3, 0, 1, 5);
    // Save stays disabled until a timer tick finds that the model allows saving the current edits.
    m_save->setEnabled(false);

    // Each keystroke restarts this single-shot timer, so a burst of typing runs OnTimer once,
    // kEditDelayMs after the last key.
    m_editTimer->setSingleShot(true);
    m_editTimer->setInterval(kEditDelayMs);
    connect(m_editTimer, &QTimer::timeout, this, &ROIManager::OnTimer);
    for (QLineEdit* edit : {m_name, m_left, m_right, m_top, m_bottom}) {
        // textEdited fires only on user typing, not on setText, so the fields filled by
        // ShowCurrentROI and OnSelChange do not start the timer.
        connect(edit, &QLineEdit::textEdited, this, &ROIManager::OnEditChange);
    }
    connect(m_save, &QPushButton::clicked, this, &ROIManager::OnSaveChanges);
    connect(m_listBox, &QListWidget::currentRowChanged, this, &ROIManager::OnSelChange);
    m_listBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listBox, &QListWidget::customContextMenuRequested, this, &ROIManager::ShowListContextMenu);

    // The fields first show the active region, if one reads, and then the list is filled from the
    // model.
    ShowCurrentROI();
    ReloadList();
}

// Copies the region ReadActiveROI yields into the four coordinate fields and leaves the name
// alone. When none reads, it returns false and changes nothing.
bool ROIManager::ShowCurrentROI() {
    ROIRect active;
    if (!ReadActiveROI(active)) return false;
    m_left->setText(NumberText(active.left));
    m_right->setText(NumberText(active.right));
    m_top->setText(NumberText(active.top));
    m_bottom->setText(NumberText(active.bottom));
    return true;
}

void ROIManager::ReloadList() {
    // m_bLoading is true while the list is rebuilt, and OnSaveChanges and OnDelete hand it to the
    // model.
    m_bLoading = true;
    m_model.Reload(g_IniPath);
    m_listBox->clear();
    for (const std::string& name : m_model.SortedNames()) m_listBox->addItem(QString::fromLocal8Bit(name.c_str()));
    m_bLoading = false;
}

// Snapshots the five fields as local 8-bit text, in name, left, right, top, bottom order, for the
// model and ReadROIEdits.
ROIEdits ROIManager::Edits() const {
    auto text = [](const QLineEdit* edit) { return CString(edit->text().toLocal8Bit().constData()); };
    return ROIEdits{text(m_name), text(m_left), text(m_right), text(m_top), text(m_bottom)};
}

void ROIManager::OnEditChange() { m_editTimer->start(); }

void ROIManager::OnTimer() {
    // The save check runs first because UpdatePreview may disable Save again when a coordinate
    // does not read as a number.
    UpdateSaveButton();
    UpdatePreview();
}

void ROIManager::UpdateSaveButton() { m_save->setEnabled(m_model.SaveEnabled(Edits())); }

// Previews only while a list row is selected. It writes the edited rectangle to g_ActiveROI,
// repaints every image view, and records that this dialog set the preview so hideEvent can clear
// it.
void ROIManager::UpdatePreview() {
    if (m_listBox->currentRow() < 0) return;
    ROIRect rect;
    CString error;
    // A number that does not read yet previews nothing.
    if (!ReadROIEdits(Edits(), rect, error)) {
        m_save->setEnabled(false);
        return;
    }
    // An unchanged rectangle skips repainting every view.
    if (rect.left == g_ActiveROI.left && rect.top == g_ActiveROI.top && rect.right == g_ActiveROI.right &&
        rect.bottom == g_ActiveROI.bottom) {
        return;
    }
    g_ActiveROI = rect;
    theApp.InvalidateAllImageViews();
    m_bPreviewShown = true;
}

// Fills the name from the selected row and, when the model knows that name, the four coordinates,
// then previews them. A null current item, as when the list is cleared, changes nothing.
void ROIManager::OnSelChange() {
    QListWidgetItem* item = m_listBox->currentItem();
    if (!item) return;
    m_name->setText(item->text());
    ROIRect rect;
    if (m_model.Lookup(item->text().toLocal8Bit().constData(), rect)) {
        m_left->setText(NumberText(rect.left));
        m_right->setText(NumberText(rect.right));
        m_top->setText(NumberText(rect.top));
        m_bottom->setText(NumberText(rect.bottom));
    }
    UpdatePreview();
}

void ROIManager::OnSaveChanges() {
    const ROIEdits edits = Edits();
    CString error;
    // Refused shows the model's error and leaves Save as it was. Added appends the name at the end
    // of the list without re-sorting. Any other result only disables Save.
    const ROIManagerModel::SaveResult result = m_model.SaveChanges(edits, m_bLoading, g_IniPath, error);
    if (result == ROIManagerModel::SaveResult::Refused) {
        platform::ShowMessageBox(error.str(), "ROI Manager", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (result == ROIManagerModel::SaveResult::Added) {
        m_listBox->addItem(QString::fromLocal8Bit(edits.name.GetString()));
    }
    m_save->setEnabled(false);
}

// Opens only in admin mode and only over an item: off the items itemAt gives null, row gives -1,
// and no menu appears.
void ROIManager::ShowListContextMenu(const QPoint& position) {
    if (!theApp.m_bAdminMode) return;
    m_nRightClickedRow = m_listBox->row(m_listBox->itemAt(position));
    if (m_nRightClickedRow < 0) return;
    QMenu menu(m_listBox);
    QAction* remove = menu.addAction("Delete");
    remove->setData(static_cast<int>(ID_DELETE));
    // exec blocks until the menu closes, and only choosing Delete deletes the row recorded when
    // the menu opened.
    if (menu.exec(m_listBox->viewport()->mapToGlobal(position)) == remove) OnDelete(m_nRightClickedRow);
}

void ROIManager::OnDelete(int row) {
    QListWidgetItem* item = m_listBox->item(row);
    if (!item) return;
    // The list is rebuilt only when the model reports that the deletion succeeded.
    if (m_model.Delete(item->text().toLocal8Bit().constData(), m_bLoading, g_IniPath)) ReloadList();
}

// Each time the dialog appears, the selected row, if any, is loaded into the fields and previewed
// again.
void ROIManager::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OnSelChange();
}

void ROIManager::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // The preview belongs to the open window.
    if (m_bPreviewShown) {
        g_ActiveROI = ROIRect{};
        theApp.InvalidateAllImageViews();
        m_bPreviewShown = false;
    }
}

// Creates the dialog on the first call, or after the previous one was destroyed; while one exists,
// parent is ignored.
ROIManager* GetROIManager(QWidget* parent) {
    if (!g_ROIManager) g_ROIManager = new ROIManager(parent);
    return g_ROIManager;
}

ROIManager* FindROIManager() { return g_ROIManager; }
