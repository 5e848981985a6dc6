/*
 * Lists the scripts of one folder and lets the operator edit, run or stop the selected one, with a
 * context menu that renames, deletes or duplicates a script for admins only. The folder comes from
 * the function passed in. AddScriptControls builds the buttons and list into a layout the caller
 * owns, and each showing of the dialog refills the list from disk. Errors are logged under the
 * dialog's log source and shown in a message box with its icon. Renaming and opening in an editor
 * go through the replaceable renamePrompt and openInEditor.
 */
#include "operator/ui/ScriptFolderDlg.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VelloraApp.h"
#include "operator/ScriptsConsole.h"
#include "platform/Files.h"
#include "platform/UiBridge.h"
#include "support/AppLogs.h"
#include "support/ShellUtils.h"
#include "support/ui/DialogControls.h"

namespace {

// The one name limit serves twice: it caps the edit's length and truncates the text again on
// accept.
constexpr int kMaxNameLength = 1023;

}  // namespace

// A modal edit with OK and Cancel. OK is the default button, so Enter accepts the typed name.
ScriptRenameDlg::ScriptRenameDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Script Rename");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(kMaxNameLength);
    m_edit->setMinimumWidth(420);
    Tovanix::SetDlgCtrlID(m_edit, 1075);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok->setDefault(true);
    Tovanix::SetDlgCtrlID(ok, 1);
    Tovanix::SetDlgCtrlID(cancel, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
}

// Copies m_name into the edit; exec calls it first, so a caller sets m_name after construction and
// before exec.
void ScriptRenameDlg::OnInitDialog() { m_edit->setText(QString::fromStdString(m_name)); }

int ScriptRenameDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void ScriptRenameDlg::accept() {
    // The name is only written back on OK; after Cancel, m_name keeps the value the caller set.
    m_name = m_edit->text().left(kMaxNameLength).toStdString();
    QDialog::accept();
}

ScriptFolderDlg::ScriptFolderDlg(QWidget* parent, const char* title, std::string (*folder)(),
                                 const char* logSource, unsigned errorBoxIcon)
    : QDialog(parent), m_folder(folder), m_logSource(logSource), m_errorBoxIcon(errorBoxIcon) {
    setWindowTitle(title);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    // The default rename prompt runs the rename dialog modally. On Cancel it returns false and
    // leaves *name as it was; on OK it writes the edited name back.
    renamePrompt = [this](std::string* name) {
        ScriptRenameDlg dialog(this);
        dialog.m_name = *name;
        if (dialog.exec() != QDialog::Accepted) return false;
        *name = dialog.m_name;
        return true;
    };
    // The script is opened with the system's default application for ".txt" files.
    openInEditor = [](const std::string& path) { Tovanix::OpenUsingDefaultApp(path.c_str(), ".txt"); };
}

void ScriptFolderDlg::AddScriptControls(QVBoxLayout* layout) {
    m_edit = new QPushButton("Edit", this);
    m_run = new QPushButton("Run", this);
    m_stop = new QPushButton("Stop", this);
    m_currentLine = new QLineEdit(this);
    m_currentLine->setReadOnly(true);
    m_list = new QListWidget(this);
    // Filled in order, sorted without regard to letter case (the widget's own
    // sorting would put capitals first).
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_run->setDefault(true);
    // Edit and Stop start disabled; the selection handler's UpdateButtons decides their state from
    // then on.
    m_edit->setEnabled(false);
    m_stop->setEnabled(false);
    Tovanix::SetDlgCtrlID(m_edit, 1069);
    Tovanix::SetDlgCtrlID(m_run, 1036);
    Tovanix::SetDlgCtrlID(m_stop, 1037);
    Tovanix::SetDlgCtrlID(m_currentLine, 1071);
    Tovanix::SetDlgCtrlID(m_list, 1068);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_edit);
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addLayout(buttons);
    layout->addWidget(m_currentLine);
    layout->addWidget(m_list, 1);

    connect(m_edit, &QPushButton::clicked, this, &ScriptFolderDlg::OnEdit);
    connect(m_run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // A menu appears only when ContextMenuRow finds a row, which needs admin mode and a click on
    // an item. The row is kept in m_contextRow before the menu runs, and the chosen action's data
    // carries its command.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        const int row = ContextMenuRow(point);
        if (row < 0) return;
        m_contextRow = row;
        QMenu menu(m_list);
        const std::pair<const char*, int> items[] = {
            {"Rename", kRename}, {"Delete", kDelete}, {"Duplicate", kDuplicate}, {"Properties", kProperties}};
        for (const auto& [text, command] : items) menu.addAction(text)->setData(command);
        if (QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(point)))
            OnContextCommand(chosen->data().toInt(), m_contextRow);
    });
}

// Every failure goes to both the log, with this dialog's source and the caller's line, and a
// message box.
void ScriptFolderDlg::Report(int line, const std::string& message) {
    LogErrAndInfo(m_logSource, line, message.c_str());
    platform::ShowMessageBox(message, "Vellora", platform::MB_OK | m_errorBoxIcon);
}

std::string ScriptFolderDlg::SelectedName() const {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // With nothing selected the name is empty, so SelectedPath then joins the folder with "".
    return selected.isEmpty() ? std::string() : selected.front()->text().toStdString();
}

std::string ScriptFolderDlg::SelectedPath() const { return ScriptsConsole::JoinFolder(Folder(), SelectedName()); }

// The list is rebuilt from scratch in the order ListScripts returns; the selection is lost.
void ScriptFolderDlg::FillList() {
    m_list->clear();
    for (const std::string& name : ScriptsConsole::ListScripts(Folder())) m_list->addItem(QString::fromStdString(name));
}

// Refilling on each show picks up files changed while the dialog was hidden.
void ScriptFolderDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FillList();
    UpdateButtons();
}

void ScriptFolderDlg::OnEdit() {
    std::string path, error;
    // The preparation supplies the path to open, or an error text that is reported, in which case
    // no editor is started.
    if (!ScriptsConsole::PrepareScriptForEdit(Folder(), SelectedName(), &path, &error)) {
        Report(__LINE__, error);
        return;
    }
    openInEditor(path);
}

int ScriptFolderDlg::ContextMenuRow(const QPoint& listPoint) const {
    // Outside admin mode every point counts as "no row", so no context menu ever opens.
    if (!theApp.m_bAdminMode) return -1;
    const QModelIndex index = m_list->indexAt(listPoint);
    return index.isValid() && index.row() < m_list->count() ? index.row() : -1;
}

void ScriptFolderDlg::OnContextCommand(int command, int row) {
    // The row was taken when the menu opened; a row that no longer exists ends the command.
    if (row < 0 || row >= m_list->count()) return;
    const std::string item = m_list->item(row)->text().toStdString();
    const std::string folder = Folder();
    std::string error;
    switch (command) {
        case kRename: {
            // Rename works on names without their extension, both in the prompt and in the call,
            // so the operator never edits the extension.
            std::string name = ScriptsConsole::WithoutExtension(item);
            if (!renamePrompt(&name)) return;
            if (!ScriptsConsole::rename_script_file(folder, ScriptsConsole::WithoutExtension(item), name, &error)) {
                Report(__LINE__, error);
                return;
            }
            break;
        }
        case kDelete: {
            const std::string path = ScriptsConsole::JoinFolder(folder, item);
            // A file already gone ends the command silently, without a question or a refill.
            if (!platform::FileExists(path)) return;
            if (platform::ShowMessageBox("Are you sure that you want to delete file:\n" + path, "Vellora",
                                         platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
                return;
            if (!ScriptsConsole::DeleteScriptFile(folder, item, &error)) {
                Report(__LINE__, error);
                return;
            }
            break;
        }
        case kDuplicate: {
            std::string copy;
            if (!ScriptsConsole::DuplicateScriptFile(folder, item, &copy, &error)) {
                Report(__LINE__, error);
                return;
            }
            break;
        }
        default:
            // Properties, or any command not handled above, returns without touching the list.
            return;  // Properties shows nothing
    }
    // Only a change that succeeded reaches here, and the list is reread so the new, removed or
    // copied name shows.
    FillList();
}
