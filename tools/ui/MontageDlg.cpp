/*
 * Builds the montage window and runs the montage command. The window's folder field is read from
 * and written back to the shared g_MontageExperimentDirectory, so the last folder entered carries
 * over to the next window. OK keeps the window open while CheckMontageRequest refuses the input
 * and copies the folder into m_strExperimentDirectory only when it accepts. RunMontageCommand
 * reads the window's two public strings after it closes with OK, then calls TryCreateMontage and
 * reports either the busy message or the outcome.
 */
#include "tools/ui/MontageDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "analysis/MontagePipeline.h"
#include "app/VelloraApp.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/String.h"
#include "support/ui/DialogControls.h"
#include "tools/MontageRequest.h"

MontageDlg::MontageDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Create Montage Image From Sample Flow");
    auto* grid = new QGridLayout(this);
    m_directoryEdit = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_directoryEdit, 1413);
    auto* browse = new QPushButton("...", this);
    browse->setMaximumWidth(32);
    browse->setAutoDefault(false);
    Tovanix::SetDlgCtrlID(browse, 1412);
    m_nameEdit = new QLineEdit(this);
    Tovanix::SetDlgCtrlID(m_nameEdit, 1414);
    grid->addWidget(new QLabel("Experiment Directory:", this), 0, 0);
    grid->addWidget(m_directoryEdit, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel("Montage Image Name:", this), 1, 0);
    grid->addWidget(m_nameEdit, 1, 1, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    resize(520, 120);

    // The field starts with the folder stored by the last OK, whether that OK was accepted or
    // refused.
    m_directoryEdit->setText(QString::fromStdString(g_MontageExperimentDirectory));
    connect(browse, &QPushButton::clicked, this, [this] { OnBnClickedBrowse(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnBnClickedOk(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void MontageDlg::OnBnClickedBrowse() {
    // Browsing starts from the folder DialogStartFolder derives from the field's current text; the
    // field changes only when BrowseForFolder reports a choice.
    Tovanix::String folder(DialogStartFolder(m_directoryEdit->text().toStdString()).c_str());
    if (folder.BrowseForFolder("Select a directory with images.")) m_directoryEdit->setText(QString::fromUtf8(folder.c_str()));
}

bool MontageDlg::OnBnClickedOk() {
    // Stored before the check, so a refused folder is still remembered; at most the first 1023
    // bytes of its UTF-8 text are kept.
    g_MontageExperimentDirectory = m_directoryEdit->text().toStdString().substr(0, 1023);
    m_strMontageImageName = m_nameEdit->text().toStdString();
    const std::string refusal = CheckMontageRequest(g_MontageExperimentDirectory, m_strMontageImageName);
    if (!refusal.empty()) {
        platform::ShowMessageBox(refusal);
        return false;
    }
    // Only an accepted request reaches m_strExperimentDirectory, which RunMontageCommand reads.
    m_strExperimentDirectory = g_MontageExperimentDirectory;
    accept();
    return true;
}

void RunMontageCommand(QWidget* parent) {
    MontageDlg dialog(parent);
    // Cancel or closing the window ends the command with nothing made and no message.
    if (dialog.exec() != QDialog::Accepted) return;
    std::string error;
    bool busy = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A script's pipeline may hold the engine for minutes; the window must
    // not freeze waiting for it.
    const bool made =
        TryCreateMontage(dialog.m_strExperimentDirectory, 0, 0, dialog.m_strMontageImageName, &error, &busy);
    // Restored before any message box, so the normal cursor is back while the user reads it.
    QApplication::restoreOverrideCursor();
    // When busy is set, the engine-busy message replaces the outcome message and nothing is
    // logged.
    if (busy) {
        platform::ShowMessageBox(kMontageEngineBusyMessage);
        return;
    }
    // The message box names no cause; the log keeps it.
    if (!made) LogErrAndInfo("MainFrm", __LINE__, error.c_str());
    // Shown for both outcomes; MontageOutcomeMessage picks the wording from made and names the
    // folder and image.
    platform::ShowMessageBox(MontageOutcomeMessage(made, dialog.m_strExperimentDirectory, dialog.m_strMontageImageName));
}
