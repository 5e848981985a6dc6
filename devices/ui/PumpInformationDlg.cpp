/*
 * Builds the pump query window and runs each query off the UI thread. The constructor fills an
 * editable list from PumpInformation::QueryRows and connects the Query button to OnBnClickedQuery.
 * That method parses the chosen row into a report number, disables the button and starts one
 * std::thread that calls QueryBothPumps with the application's pump port. The thread posts the
 * answer back to the UI thread, where ShowResult fills the read-only edit, enables the button
 * again and emits queryFinished. WaitForQuery joins the thread, and the destructor calls it so the
 * dialog is not destroyed while the thread still runs.
 */
#include "devices/ui/PumpInformationDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VelloraApp.h"
#include "devices/PumpInformation.h"
#include "platform/ui/UiThreadCalls.h"
#include "support/ui/DialogControls.h"

// Null until the window is created and stored here.
PumpInformationDlg* g_PumpInformationDlg = nullptr;

namespace {
// Ids given to the controls through SetDlgCtrlID, so they can be found by number with GetDlgItem
// as the window tests do.
constexpr int kQueryButtonId = 1080;
constexpr int kQueryListId = 1204;
constexpr int kResultId = 1205;
}  // namespace

PumpInformationDlg::PumpInformationDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Pump Information");
    setSizeGripEnabled(true);

    m_query = new QPushButton("Query", this);
    m_list = new QComboBox(this);
    m_list->setEditable(true);
    m_list->setInsertPolicy(QComboBox::NoInsert);
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_list->setMinimumContentsLength(20);
    for (const std::string& row : PumpInformation::QueryRows()) m_list->addItem(QString::fromStdString(row));
    // Index -1 leaves no row selected, which OnBnClickedQuery treats as nothing to query.
    m_list->setCurrentIndex(-1);
    m_list->setMinimumWidth(20);
    m_result = new QPlainTextEdit(this);
    m_result->setReadOnly(true);
    m_result->setMinimumWidth(20);
    Tovanix::SetDlgCtrlID(m_query, kQueryButtonId);
    Tovanix::SetDlgCtrlID(m_list, kQueryListId);
    Tovanix::SetDlgCtrlID(m_result, kResultId);

    auto* top = new QHBoxLayout;
    top->addWidget(m_query);
    top->addWidget(m_list, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 3, 3);
    layout->addLayout(top);
    layout->addWidget(m_result, 1);
    resize(520, 220);

    connect(m_query, &QPushButton::clicked, this, &PumpInformationDlg::OnBnClickedQuery);
}

PumpInformationDlg::~PumpInformationDlg() { WaitForQuery(); }

void PumpInformationDlg::WaitForQuery() {
    if (m_worker.joinable()) m_worker.join();
}

void PumpInformationDlg::OnBnClickedQuery() {
    // Returns when no row is selected or a query is still running (button disabled); direct calls
    // are caught by the same check, so only one worker runs at a time.
    if (m_list->currentIndex() < 0 || !m_query->isEnabled()) return;
    uint32_t reportNumber = 0;
    if (!PumpInformation::ParseQueryRow(m_list->currentText().toStdString(), &reportNumber)) return;
    // Joins any finished earlier thread first: move-assigning a new thread to a still-joinable
    // std::thread would call std::terminate.
    WaitForQuery();
    m_query->setEnabled(false);
    // The port is read here on the UI thread and copied into the lambda, so the worker never reads
    // theApp.
    const int comPort = theApp.m_nPumpComPort;
    m_worker = std::thread([this, comPort, reportNumber] {
        const std::string text = PumpInformation::QueryBothPumps(comPort, reportNumber);
        // The text is captured by value because the worker's local is gone by the time the UI
        // thread runs the call.
        platform::PostToUiThread(this, [this, text] { ShowResult(QString::fromStdString(text)); });
    });
}

void PumpInformationDlg::ShowResult(const QString& text) {
    QString shown = text;
    // Pump answers with CRLF line ends become single newlines in the edit.
    shown.replace("\r\n", "\n");
    m_result->setPlainText(shown);
    m_query->setEnabled(true);
    emit queryFinished();
}
