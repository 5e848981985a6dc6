/*
 * Shows chosen script variables of interpreter 0 in rows of name combo and value edit. The script
 * thread calls SetVariables, which gives the variables to m_feed. When the feed answers with a
 * delay, a call to RefreshWithin is posted to the user-interface thread, and it arms the
 * single-shot m_timer. RefreshValues then takes the pending copy from the feed, looks up each
 * row's typed name with WatchRowValues and writes the values found. Watch All and each drop-down
 * read the current names from the feed.
 */
#include "operator/ui/VariableWatchDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/ui/UiThreadCalls.h"
#include "script/Script.h"
#include "support/ui/DialogControls.h"

VariableWatchDlg* g_VariableWatchDlg = nullptr;

namespace {

constexpr int kWatchAllId = 1296;
// Control ids of each row's name combo and value edit, indexed by row.
constexpr int kNameIds[kVariableWatchRows] = {1231, 1232, 1233, 1234, 1237, 1238, 1239, 1240, 1241, 1242};
constexpr int kValueIds[kVariableWatchRows] = {1286, 1287, 1288, 1289, 1290, 1291, 1292, 1293, 1294, 1295};
// Row r sits at top 40 + 26 × r, so row 9 is at 274; the value column starts at 8 + 150 + 6 = 164.
constexpr int kRowTop = 40;
constexpr int kRowPitch = 26;
constexpr int kRowHeight = 24;
constexpr int kNameLeft = 8;
constexpr int kNameWidth = 150;
constexpr int kValueLeft = kNameLeft + kNameWidth + 6;

// Milliseconds of the platform clock, the unit the feed's times are kept in.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform::GetClock().Now().time_since_epoch())
        .count();
}

}  // namespace

void WatchNameCombo::showPopup()
{
    // The signal goes out before the popup opens, so OnDropDown can refill the list that the popup
    // then shows.
    emit dropDown();
    QComboBox::showPopup();
}

VariableWatchDlg::VariableWatchDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Variable Watch");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    m_watchAll = new QPushButton("Watch All", this);
    Tovanix::SetDlgCtrlID(m_watchAll, kWatchAllId);
    m_watchAll->setGeometry(kNameLeft, 8, 90, kRowHeight);
    connect(m_watchAll, &QPushButton::clicked, this, &VariableWatchDlg::OnWatchAll);

    for (int row = 0; row < kVariableWatchRows; ++row) {
        auto* name = new WatchNameCombo(this);
        name->setEditable(true);
        // NoInsert keeps typed names out of the list, so the list holds only names from the feed.
        name->setInsertPolicy(QComboBox::NoInsert);
        name->setGeometry(kNameLeft, kRowTop + row * kRowPitch, kNameWidth, kRowHeight);
        Tovanix::SetDlgCtrlID(name, kNameIds[row]);
        // row is captured by value, so each combo reports its own row.
        connect(name, &WatchNameCombo::dropDown, this, [this, row] { OnDropDown(row); });
        auto* value = new QLineEdit(this);
        value->setReadOnly(true);
        value->setGeometry(kValueLeft, kRowTop + row * kRowPitch, 180, kRowHeight);
        Tovanix::SetDlgCtrlID(value, kValueIds[row]);
        m_names.push_back(name);
        m_values.push_back(value);
    }
    // With ten rows this is 164 + 180 + 5 = 349 wide and 40 + 10 × 26 + 8 = 308 high.
    resize(kValueLeft + 180 + 5, kRowTop + kVariableWatchRows * kRowPitch + 8);

    // Single-shot means each refresh is scheduled on purpose by RefreshWithin.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VariableWatchDlg::RefreshValues);
}

void VariableWatchDlg::SetVariables(const std::vector<Variable>& variables)
{
    // No value from the feed means no refresh is needed; otherwise it is the delay in
    // milliseconds.
    const std::optional<int64_t> refreshInMs = m_feed.SetVariables(variables, NowMs());
    if (!refreshInMs)
        return;
    // This runs on the script thread, so the timer is only touched in the call posted to the
    // window's thread.
    platform::PostToUiThread(this, [this, ms = *refreshInMs] { RefreshWithin(ms); });
}

void VariableWatchDlg::RefreshWithin(int64_t ms)
{
    // The delay is clamped to 10 to 1000 ms, so 0 becomes 10 and 5000 becomes 1000. A pending
    // timer is restarted only when it would fire later than the new delay: 800 ms left and a delay
    // of 10 restarts at 10, while 5 ms left and a delay of 10 keeps the 5.
    const int delay = static_cast<int>(std::clamp<int64_t>(ms, 10, 1000));
    if (!m_timer.isActive() || m_timer.remainingTime() > delay)
        m_timer.start(delay);
}

void VariableWatchDlg::EnableControls(bool enabled)
{
    m_watchAll->setEnabled(enabled);
    for (int row = 0; row < kVariableWatchRows; ++row) {
        m_names[static_cast<size_t>(row)]->setEnabled(enabled);
        m_values[static_cast<size_t>(row)]->setEnabled(enabled);
    }
}

void VariableWatchDlg::RefreshValues()
{
    // With no run, the rows are disabled and keep their last values.
    if (!Script::IsScriptRunning(0, nullptr)) {
        EnableControls(false);
        return;
    }
    EnableControls(true);
    const int64_t now = NowMs();
    const std::unique_ptr<std::vector<Variable>> copy = m_feed.TakePending(now);
    // The newest values wait for their second; the script may be waiting too.
    if (const std::optional<int64_t> due = m_feed.TrailingDueInMs(now))
        RefreshWithin(*due);
    // A null copy means nothing new has arrived since the last take.
    if (!copy)
        return;
    std::vector<std::string> rowNames;
    for (WatchNameCombo* name : m_names)
        rowNames.push_back(name->currentText().toLocal8Bit().toStdString());
    const auto values = WatchRowValues(rowNames, *copy);
    for (size_t row = 0; row < values.size(); ++row) {
        // A row with no value keeps its previous text.
        if (values[row])
            m_values[row]->setText(QString::fromLocal8Bit(values[row]->c_str()));
    }
}

void VariableWatchDlg::OnWatchAll()
{
    // No names yet means no variables have arrived, so the rows are left alone.
    const auto names = m_feed.Names();
    if (!names)
        return;
    const std::vector<std::string> rows = WatchAllNames(*names);
    // Only as many rows as WatchAllNames returns are filled; their old values are cleared until
    // the next refresh.
    for (size_t row = 0; row < rows.size(); ++row) {
        m_names[row]->setEditText(QString::fromLocal8Bit(rows[row].c_str()));
        m_values[row]->clear();
    }
}

void VariableWatchDlg::OnDropDown(int row)
{
    const auto names = m_feed.Names();
    if (!names)
        return;
    WatchNameCombo* combo = m_names[static_cast<size_t>(row)];
    // The list is rebuilt at every drop-down, sorted without regard to case, so b, A, c becomes A,
    // b, c. The typed name is cleared and no item is preselected.
    combo->clear();
    combo->setEditText(QString());
    QStringList sorted;
    for (const std::string& name : *names)
        sorted << QString::fromLocal8Bit(name.c_str());
    sorted.sort(Qt::CaseInsensitive);
    combo->addItems(sorted);
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
}

void VariableWatchDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_shown is atomic because the script thread reads it through IsShown.
    m_shown = true;
    RefreshValues();
}

void VariableWatchDlg::hideEvent(QHideEvent* event)
{
    m_shown = false;
    QDialog::hideEvent(event);
}

void VariableWatchDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The values reach to 5 pixels inside the right edge, but keep 19 pixels of width.
    for (QLineEdit* value : m_values) {
        const QRect g = value->geometry();
        // The right edge sits 5 pixels inside the window but at least 19 pixels past the left
        // edge. A 300-wide window gives a value edit at 164 a width of 131; a 170-wide window
        // gives 183 against 165, so the width is 19.
        const int right = std::max(event->size().width() - 5, g.left() + 19);
        value->setGeometry(g.left(), g.top(), right - g.left(), g.height());
    }
}
