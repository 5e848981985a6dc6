#pragma once

// What the scripts console and the customer script chooser have in common: a
// list of one folder's script files (sorted without regard to letter case),
// Edit, Run and Stop, the line being run, and, for the administrator, a
// right-click menu that renames, deletes and duplicates a script. Each window
// names its folder and its interpreter's rules for the buttons and a run.

#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <string>

class QListWidget;
class QPushButton;
class QVBoxLayout;

// The small modal window that edits a script's new name.
class ScriptRenameDlg : public QDialog {
    Q_OBJECT
public:
    explicit ScriptRenameDlg(QWidget* parent = nullptr);
    // Puts the name into the edit.
    void OnInitDialog();
    void accept() override;
    int exec() override;

    QLineEdit* NameEdit() const { return m_edit; }

    std::string m_name;

private:
    QLineEdit* m_edit = nullptr;
};

class ScriptFolderDlg : public QDialog {
    Q_OBJECT
public:
    // Context menu commands.
    enum : int { kRename = 1000, kProperties = 1001, kDelete = 1002, kDuplicate = 1003 };

    // Refills the list from the folder.
    void FillList();
    // Opens the selected script in the editor, or "New.scr" when none is
    // selected.
    void OnEdit();
    virtual void OnRun() = 0;
    virtual void OnStop() = 0;
    virtual void UpdateButtons() = 0;

    // The list row under a right-click at `listPoint`, or -1 when no menu
    // opens there (outside administrator mode, or below the last item).
    int ContextMenuRow(const QPoint& listPoint) const;
    // Carries out a context menu command on the row it was opened for.
    void OnContextCommand(int command, int row);

    // How the window asks for a new name and opens a file in the editor;
    // tests replace them.
    std::function<bool(std::string* name)> renamePrompt;
    std::function<void(const std::string& path)> openInEditor;

    QListWidget* List() const { return m_list; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* RunButton() const { return m_run; }
    QPushButton* StopButton() const { return m_stop; }
    QLineEdit* CurrentLine() const { return m_currentLine; }

protected:
    // `folder` gives the scripts' folder when it is needed; errors are logged
    // under `logSource` and shown in a box with `errorBoxIcon`.
    ScriptFolderDlg(QWidget* parent, const char* title, std::string (*folder)(), const char* logSource,
                    unsigned errorBoxIcon);

    // Makes the buttons, the line and the list below whatever `layout`
    // already holds. A window calls it after making its own controls above
    // them, so that the tab order follows the window from top to bottom.
    void AddScriptControls(QVBoxLayout* layout);

    void showEvent(QShowEvent* event) override;

    std::string Folder() const { return m_folder(); }
    std::string SelectedName() const;
    // The selected script in the folder.
    std::string SelectedPath() const;
    void Report(int line, const std::string& message);

    QPushButton* m_edit = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_stop = nullptr;
    QLineEdit* m_currentLine = nullptr;
    QListWidget* m_list = nullptr;

private:
    std::string (*m_folder)();
    const char* m_logSource;
    unsigned m_errorBoxIcon;
    int m_contextRow = -1;
};
