/*
 * Lets the user type a password under a prompt. The prompt is copied from m_strPrompt into the
 * label when the dialog is shown. The typed text is stored in m_strPassword only when OK is
 * pressed. DoModal turns the Qt result into IDOK or IDCANCEL.
 */
#include "program/ui/PasswordDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/UiBridge.h"
#include "support/ui/DialogControls.h"

namespace {
// The edit's text is read into a 1023-byte buffer.
constexpr int kMaxPasswordLength = 1022;
}  // namespace

// Each control is tagged with its numeric id from the header's enum, and the OK and Cancel buttons
// with the platform's IDOK and IDCANCEL.
PasswordDlg::PasswordDlg(QWidget* parent)
    : QDialog(parent), m_prompt(new QLabel(this)), m_password(new QLineEdit(this)) {
    setWindowTitle("Password");
    m_password->setEchoMode(QLineEdit::Password);
    Tovanix::SetDlgCtrlID(m_password, IDC_PASSWORD);
    Tovanix::SetDlgCtrlID(m_prompt, IDC_PROMPT);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Ok), platform::IDOK);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Cancel), platform::IDCANCEL);
    // OK runs OnOK, which stores the text before accepting. Cancel rejects directly, so
    // m_strPassword keeps whatever it held before.
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_password);
    layout->addWidget(buttons);
    setMinimumWidth(280);
}

int PasswordDlg::DoModal() { return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL; }

void PasswordDlg::showEvent(QShowEvent* event) {
    // The prompt is read on every show, so m_strPrompt must be set before DoModal runs.
    m_prompt->setText(QString::fromLocal8Bit(m_strPrompt.GetString()));
    m_password->setFocus();
    QDialog::showEvent(event);
}

void PasswordDlg::OnOK() {
    // The limit counts bytes of the local 8-bit encoding, not characters. A 1500-byte entry keeps
    // only its first 1022 bytes.
    const QByteArray typed = m_password->text().toLocal8Bit().left(kMaxPasswordLength);
    m_strPassword = typed.constData();
    accept();
}
