// The main window: one table, a row per probe, rewritten every second from the probes' fields.
//
//   OnInitDialog: menu entries -> icon -> columns -> one row per probe of the manager it was
//   given -> DelayTimeMgr::Start (when not started yet) -> the one-second refresh timer
//   Refresh: read each probe (never waiting for the worker) -> format -> rewrite columns 1 to 5
//
// Help and About are the window's context-menu entries (right-click, the Menu key, Shift+F10;
// F1 opens Help); every choice goes through OnSysCommand. Ctrl+C copies the selected rows. A
// double-click on a row, or Ctrl+H, opens that row's history window (HistoryWindow.h); those
// close with this window.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "probe/ProbeStatistics.h"

class QMenu;
class QTableView;

namespace quorvex {

class HistoryWindow;
class ProbeTableModel;

class CQuorvexDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr unsigned kAboutCommand = 16;
    static constexpr unsigned kHelpCommand = 32;
    static constexpr unsigned kCommandMask = 0xFFF0;
    // Shows `manager`'s probes; the manager outlives the window.
    explicit CQuorvexDlg(DelayTimeMgr& manager, QWidget* parent = nullptr);
    ~CQuorvexDlg() override;

    // Builds the window's content and starts the probing (a StartupError from starting the
    // manager's worker passes to the caller). Returns true.
    bool OnInitDialog();
    // OnInitDialog, then the modal loop; returns when the window closes.
    int DoModal();

    // Runs a menu command: (value & 0xFFF0) 16 shows the About box, 32 opens Help. Returns false
    // for every other value, which is left to the default handling.
    bool OnSysCommand(unsigned value);
    // Rewrites every row from its probe's figures; the refresh timer calls it once a second.
    void Refresh();
    // Shows the history window of row `row`, raising the one already open for it; none for a
    // row that is not there.
    HistoryWindow* OpenHistory(int row);

    // Adds Help (32) above About (16) to `menu`; when either text is empty, adds neither.
    static void AddCommandEntries(QMenu& menu, const QString& aboutText, const QString& helpText);
    // ReadMe.txt of the working directory, else the copy that ships with the program, found
    // relative to the running binary (HelpFileFor).
    static QString HelpFile();

    QTableView* Table() const { return m_delayList; }
    QMenu* CommandMenu() const { return commandMenu_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ShowCommandMenu(const QPoint& globalPos);
    // Puts the selected rows on the clipboard as tab-separated text; with none selected the
    // clipboard keeps what it had.
    void CopySelectedRows();

    DelayTimeMgr& manager_;
    QTableView* m_delayList;
    ProbeTableModel* model_;
    QMenu* commandMenu_;
    QTimer refreshTimer_;
    std::vector<ProbeStatistics> readings_;  // one refresh's reading of every probe
};

}  // namespace quorvex
