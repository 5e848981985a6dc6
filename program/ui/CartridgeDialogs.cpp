/*
 * Builds the two cartridge dialogs from shared helpers that make one radio per choice and
 * OK/Cancel buttons with the platform ids. Each dialog keeps its choice in m_nCartridgeTypeIndex:
 * the caller presets it, showEvent checks the matching radio, and OnOK reads the checked radio
 * back. Each dialog wires OK itself, so the experiment-name dialog can refuse to close.
 * ChooseCartridgeForLiveImage runs the selection dialog and applies its choice.
 */
#include "program/ui/CartridgeDialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/Profile.h"
#include "support/ui/DialogControls.h"

namespace {

// Radio i gets kRadioIds[i] as its control id. The ids are not in numeric order, so only this
// array ties them to the choices.
constexpr int kRadioIds[kCartridgeChoiceCount] = {CartridgeDialogId::Radio0, CartridgeDialogId::Radio1,
                                                  CartridgeDialogId::Radio2, CartridgeDialogId::Radio3};
// The name edit reads up to 1023 characters.
constexpr int kNameBufferSize = 1024;

QButtonGroup* AddRadios(QDialog* dialog, QBoxLayout* layout) {
    auto* group = new QButtonGroup(dialog);
    for (int index = 0; index < kCartridgeChoiceCount; ++index) {
        auto* radio = new QRadioButton(QString::fromStdString(CartridgeChoiceLabel(index)), dialog);
        Tovanix::SetDlgCtrlID(radio, kRadioIds[index]);
        group->addButton(radio, index);
        layout->addWidget(radio);
    }
    return group;
}

QDialogButtonBox* AddOkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Ok), platform::IDOK);
    Tovanix::SetDlgCtrlID(buttons->button(QDialogButtonBox::Cancel), platform::IDCANCEL);
    // Only rejected is connected here; each dialog connects accepted to its own OnOK so it can
    // check its input before closing.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The radio group shows the index; an index outside the choices checks none.
void ShowChoice(QButtonGroup* radios, int index) {
    if (QAbstractButton* radio = radios->button(index)) radio->setChecked(true);
}

// QButtonGroup::checkedId gives -1 when no radio is checked, and that value is then stored as the
// index.
int ChosenIndex(const QButtonGroup* radios) { return radios->checkedId(); }

}  // namespace

CSelectCartridgeDlg::CSelectCartridgeDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Cartridge");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Please Select a Cartridge Type:", this));
    m_radios = AddRadios(this, layout);
    auto* buttons = AddOkCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectCartridgeDlg::OnOK);
    layout->addWidget(buttons);
}

int CSelectCartridgeDlg::DoModal() { return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL; }

// The choice is shown on each show rather than in the constructor, so an index the caller sets
// after construction, as ChooseCartridgeForLiveImage does, is the one that appears checked.
void CSelectCartridgeDlg::showEvent(QShowEvent* event) {
    ShowChoice(m_radios, m_nCartridgeTypeIndex);
    QDialog::showEvent(event);
}

const char* CSelectCartridgeDlg::GetCartridgeTypeCode() const { return CartridgeTypeCodeOfChoice(m_nCartridgeTypeIndex); }

void CSelectCartridgeDlg::OnOK() {
    m_nCartridgeTypeIndex = ChosenIndex(m_radios);
    accept();
}

PromptForExperimentNameDlg::PromptForExperimentNameDlg(ExperimentCreator create, QWidget* parent)
    : QDialog(parent), m_create(std::move(create)), m_name(new QLineEdit(this)) {
    setWindowTitle("Update Experiment Name");
    Tovanix::SetDlgCtrlID(m_name, CartridgeDialogId::ExperimentName);

    auto* nameBox = new QGroupBox("Experiment Name", this);
    auto* nameLayout = new QVBoxLayout(nameBox);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Name:", this));
    nameRow->addWidget(m_name);
    nameLayout->addLayout(nameRow);
    auto* note = new QLabel(
        "The name must be between 1 and 32 characters and may not include an asterisk (*), a vertical bar (|), "
        "a question mark (?), a colon (:), a double or single quote (\" '), a slash (/) or a backslash (\\).",
        this);
    note->setWordWrap(true);
    nameLayout->addWidget(note);

    auto* cartridgeBox = new QGroupBox("Cartridge Type", this);
    auto* cartridgeLayout = new QVBoxLayout(cartridgeBox);
    m_radios = AddRadios(this, cartridgeLayout);

    auto* buttons = AddOkCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PromptForExperimentNameDlg::OnOK);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameBox);
    layout->addWidget(cartridgeBox);
    layout->addWidget(buttons);
    setMinimumWidth(380);

    // The field starts with the ExperimentName entry of the ExperimentSettings section in the main
    // settings file, with an empty default. The zeroed buffer ends the text even when nothing is
    // written into it.
    char buffer[kNameBufferSize] = {};
    Tovanix::E_GetPrivateProfileString("ExperimentSettings", "ExperimentName", "", buffer, kNameBufferSize,
                                       theApp.m_strIniPath);
    m_name->setText(QString::fromLocal8Bit(buffer));
}

int PromptForExperimentNameDlg::DoModal() { return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL; }

void PromptForExperimentNameDlg::showEvent(QShowEvent* event) {
    ShowChoice(m_radios, m_nCartridgeTypeIndex);
    QDialog::showEvent(event);
}

void PromptForExperimentNameDlg::OnOK() {
    // The local 8-bit bytes are cut to 1023, the same length the profile read allows, before the
    // check; e.g. a 1500-byte name is checked as its first 1023 bytes.
    std::string name = m_name->text().toLocal8Bit().left(kNameBufferSize - 1).toStdString();
    std::string message;
    if (CheckExperimentName(name, message) != ExperimentNameCheck::Accepted) {
        platform::ShowMessageBox(message, "Vellora", platform::MB_OK);
        // The field shows the name as the check left it, next to its message, and the dialog stays
        // open for another try.
        m_name->setText(QString::fromLocal8Bit(name.c_str()));
        return;
    }
    // The cartridge index is stored only after the name passes, so a refused name leaves the
    // preset choice in place.
    m_nCartridgeTypeIndex = ChosenIndex(m_radios);
    CString cartridgeError;
    CString createError;
    const bool created = AcceptExperimentName(name, m_nCartridgeTypeIndex, m_create, cartridgeError, createError);
    // A cartridge error is logged but does not keep the dialog open; only a failed creation does.
    if (!cartridgeError.IsEmpty()) LogErrAndInfo(__FILE__, __LINE__, cartridgeError);
    // Without its folder the experiment's images would land in the previous
    // one: say why and stay, so the workflow does not start.
    if (!created) {
        LogErrAndInfo(__FILE__, __LINE__, createError);
        platform::ShowMessageBox(createError.str(), "Vellora", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    accept();
}

bool ChooseCartridgeForLiveImage(QWidget* parent) {
    CSelectCartridgeDlg dialog(parent);
    dialog.m_nCartridgeTypeIndex = CartridgeChoiceOfCode(theApp.m_strCartridgeTypeCode.c_str());
    if (dialog.DoModal() != platform::IDOK) return false;
    CString error;
    // A failure to apply the choice is only logged; the function still returns true because the
    // user confirmed the dialog.
    if (!ApplyCartridgeChoice(dialog.m_nCartridgeTypeIndex, error)) LogErrAndInfo(__FILE__, __LINE__, error);
    return true;
}
