/*
 * A modal dialog edits the maximum and minimum of a display window and previews each value on the
 * image view while it is typed. Each field has its own one-shot timer that restarts on every
 * keystroke. When a timer fires, a value that reads as a number is posted to the view as
 * kSetDisplayMax or kSetDisplayMin. OK validates both fields with ReadDisplayWindowEdits and keeps
 * them in m_nMax and m_nMin. Cancel posts the starting values back, undoing any preview, and Set
 * Default saves the texts and then runs OK.
 */
#include "imaging/ui/ScaleIntensitiesDlg.h"

#include <cstdio>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "imaging/DisplayWindowEdits.h"
#include "imaging/ImageView.h"
#include "imaging/ui/ImageViewWidget.h"
#include "platform/UiBridge.h"
#include "support/ui/DialogControls.h"

namespace {

// The timer is owned by owner, so Qt deletes it with the dialog.
QTimer* OneShot(QObject* owner, int ms) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    return timer;
}

}  // namespace

// m_nStartMax and m_nStartMin keep the values at opening, which Cancel posts back to the view.
ScaleIntensitiesDlg::ScaleIntensitiesDlg(uint16_t maximum, uint16_t minimum, ImageViewWidget* view, QWidget* parent)
    : QDialog(parent),
      m_nMax(maximum),
      m_nMin(minimum),
      m_nStartMax(maximum),
      m_nStartMin(minimum),
      m_view(view),
      m_max(new QLineEdit(QString::number(maximum), this)),
      m_min(new QLineEdit(QString::number(minimum), this)),
      m_maxTimer(OneShot(this, kPreviewDelayMs)),
      m_minTimer(OneShot(this, kPreviewDelayMs)) {
    setWindowTitle("Scale Intensities");
    Tovanix::SetDlgCtrlID(m_max, IDC_MAX);
    Tovanix::SetDlgCtrlID(m_min, IDC_MIN);
    auto* form = new QFormLayout;
    form->addRow("Max Intensity", m_max);
    form->addRow("Min Intensity", m_min);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* setDefault = buttons->addButton("Set Default", QDialogButtonBox::ActionRole);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Ok), platform::IDOK);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Cancel), platform::IDCANCEL);
    Tovanix::SetDlgCtrlID(setDefault, IDC_SET_DEFAULT);
    connect(buttons, &QDialogButtonBox::accepted, this, &ScaleIntensitiesDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScaleIntensitiesDlg::OnCancel);
    connect(setDefault, &QPushButton::clicked, this, &ScaleIntensitiesDlg::OnSetDefault);

    // A preview follows half a second after the last keystroke.
    connect(m_max, &QLineEdit::textEdited, m_maxTimer, qOverload<>(&QTimer::start));
    connect(m_min, &QLineEdit::textEdited, m_minTimer, qOverload<>(&QTimer::start));
    // One slot serves both fields, told apart by their control id.
    connect(m_maxTimer, &QTimer::timeout, this, [this] { OnTimer(IDC_MAX); });
    connect(m_minTimer, &QTimer::timeout, this, [this] { OnTimer(IDC_MIN); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// m_nMax and m_nMin hold validated values only after IDOK. After IDCANCEL they still hold the
// values passed in.
int ScaleIntensitiesDlg::DoModal() { return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL; }

void ScaleIntensitiesDlg::PostToView(uintptr_t which, intptr_t value) {
    // Without a view nothing is posted, including the previews and Cancel's restore.
    if (m_view) m_view->PostUserMessage(kViewUserMessage, which, value);
}

void ScaleIntensitiesDlg::OnTimer(int id) {
    QLineEdit* edit = id == IDC_MAX ? m_max : m_min;
    (id == IDC_MAX ? m_maxTimer : m_minTimer)->stop();
    int value = 0;
    // A text that is not a number yet (an empty edit while retyping) shows
    // nothing new.
    if (std::sscanf(edit->text().toLocal8Bit().constData(), "%d", &value) != 1) return;
    PostToView(id == IDC_MAX ? kSetDisplayMax : kSetDisplayMin, value);
}

// Invalid text shows the error and keeps the dialog open. The timers are stopped before accept so
// that no pending preview is posted after closing.
void ScaleIntensitiesDlg::OnOK() {
    uint16_t maximum = 0;
    uint16_t minimum = 0;
    CString error;
    if (!ReadDisplayWindowEdits(m_max->text().toLocal8Bit().constData(), m_min->text().toLocal8Bit().constData(),
                                maximum, minimum, error)) {
        platform::ShowMessageBox(error.str(), "Scale Intensities", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    m_nMax = maximum;
    m_nMin = minimum;
    m_maxTimer->stop();
    m_minTimer->stop();
    accept();
}

void ScaleIntensitiesDlg::OnCancel() {
    m_maxTimer->stop();
    m_minTimer->stop();
    // Max is restored before min, returning the view to the window it had when the dialog opened.
    PostToView(kSetDisplayMax, m_nStartMax);
    PostToView(kSetDisplayMin, m_nStartMin);
    QDialog::reject();
}

// Hands both field texts, unparsed, to SaveDisplayWindowDefaults.
void ScaleIntensitiesDlg::SaveDefaults() {
    SaveDisplayWindowDefaults(m_max->text().toLocal8Bit().constData(), m_min->text().toLocal8Bit().constData());
}

// Validates first, so invalid text is neither saved nor accepted. The texts are saved as typed,
// and OnOK then reads them again and closes the dialog.
void ScaleIntensitiesDlg::OnSetDefault() {
    uint16_t maximum = 0;
    uint16_t minimum = 0;
    CString error;
    if (!ReadDisplayWindowEdits(m_max->text().toLocal8Bit().constData(), m_min->text().toLocal8Bit().constData(),
                                maximum, minimum, error)) {
        platform::ShowMessageBox(error.str(), "Scale Intensities", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    SaveDefaults();
    OnOK();
}
