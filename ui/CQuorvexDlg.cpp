/*
 * The main window: a table with one row per probe of the manager, refreshed on a timer, plus a
 * command menu (Help, About), whole-row copying and one history window per probe. The constructor
 * only builds and sizes the widgets. DoModal runs OnInitDialog and then the modal loop;
 * OnInitDialog wires the menu, keys and table, adds the rows, starts the manager and starts the
 * timer. On each tick, every probe's statistics are read once into readings_, and the model's
 * figures and notes are rewritten from them. History windows are direct children, found again by
 * their probe and closed when this window finishes.
 */
#include "ui/CQuorvexDlg.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QTableView>

#include "i18n/ProbeStatus.h"
#include "manager/DelayTimeMgr.h"
#include "manager/ProbeRow.h"
#include "ui/ApplicationIcon.h"
#include "ui/CAboutDlg.h"
#include "ui/DesktopServices.h"
#include "ui/DialogUnits.h"
#include "ui/HelpFile.h"
#include "ui/HistoryWindow.h"
#include "ui/ProbeTableModel.h"
#include "ui/ProbeTableView.h"

namespace quorvex {

namespace {

// Column widths in pixels.
constexpr int kColumnWidths[ProbeTableModel::kColumnCount] = {100, 60, 60, 60, 60, 70};

}  // namespace

// The table, model and menu get this window as parent, so Qt deletes them with it.
CQuorvexDlg::CQuorvexDlg(DelayTimeMgr& manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      manager_(manager),
      m_delayList(new ProbeTableView(this)),
      model_(new ProbeTableModel(this)),
      commandMenu_(new QMenu(this)) {
    setWindowTitle(QStringLiteral("Quorvex"));
    // 277 x 175 dialog units; the table fills it at (0, 0), 276 x 174.
    const DialogUnits units(fontMetrics());
    setFixedSize(units.Size(277, 175));
    m_delayList->setGeometry(units.Rect(0, 0, 276, 174));
    m_delayList->setModel(model_);
    // The timer is only set up here; OnInitDialog starts it once the model has a row for every
    // probe.
    refreshTimer_.setInterval(kRefreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, &CQuorvexDlg::Refresh);
}

CQuorvexDlg::~CQuorvexDlg() = default;

bool CQuorvexDlg::OnInitDialog() {
    // '&' marks the access key.
    AddCommandEntries(*commandMenu_, tr("&About Quorvex..."), tr("&Help"));
    // Each action's data holds the command that AddCommandEntries gave it. The lambda keeps the
    // action so it can read that data when the action is triggered.
    for (QAction* action : commandMenu_->actions())
        connect(action, &QAction::triggered, this,
                [this, action] { OnSysCommand(action->data().toUInt()); });
    // The table shows its own context menu too, so a right-click anywhere opens the same menu.
    m_delayList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_delayList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowCommandMenu(m_delayList->viewport()->mapToGlobal(pos));
    });
    // The keyboard's ways to the menu; not every platform turns the Menu key into a
    // context-menu request by itself.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this,
                [this] { ShowCommandMenu(mapToGlobal(QPoint(width() / 4, height() / 4))); });
    }
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { OnSysCommand(kHelpCommand); });

    setWindowIcon(ApplicationIcon());

    m_delayList->setShowGrid(true);
    m_delayList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_delayList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_delayList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_delayList->setSortingEnabled(false);
    m_delayList->verticalHeader()->hide();
    m_delayList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_delayList->horizontalHeader()->setSectionsMovable(false);
    for (int column = 0; column < ProbeTableModel::kColumnCount; ++column)
        m_delayList->setColumnWidth(column, kColumnWidths[column]);
    // The keyboard walks rows with the arrows, the page keys, Home and End; Tab leaves the table
    // as it leaves any other control.
    m_delayList->setTabKeyNavigation(false);
    m_delayList->setAccessibleName(tr("Targets"));
    m_delayList->setAccessibleDescription(
        tr("Round-trip delay and loss of every target, one row per target. Ctrl+C copies the "
           "selected rows; Ctrl+H or a double-click opens the history of the current row."));
    m_delayList->installEventFilter(this);
    connect(m_delayList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenHistory(index.row()); });
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(history, &QShortcut::activated, this,
            [this] { OpenHistory(m_delayList->currentIndex().row()); });
    connect(this, &QDialog::finished, this, [this] {
        // Finishing the window, by accept or reject, also closes every history window it still
        // owns.
        for (HistoryWindow* window : findChildren<HistoryWindow*>(Qt::FindDirectChildrenOnly))
            window->close();
    });

    // Rows are added in the order of manager_.probes, so model row i is probe i. Refresh and
    // OpenHistory both rely on this. The manager starts only after the rows exist.
    for (const auto& probe : manager_.probes) model_->AppendRow(probe->hostText);
    manager_.Start();
    refreshTimer_.start();
    m_delayList->setFocus();
    return true;
}

// Sets up the window, then runs it modally. Returns exec's result: Accepted for Enter, Rejected
// for Escape or the close button.
int CQuorvexDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CQuorvexDlg::AddCommandEntries(QMenu& menu, const QString& aboutText,
                                    const QString& helpText) {
    // If either text is empty, no entry is added, the menu stays empty, and ShowCommandMenu then
    // opens nothing.
    if (aboutText.isEmpty() || helpText.isEmpty()) return;
    // Help is added first, so it heads the menu, above About.
    menu.addAction(helpText)->setData(kHelpCommand);
    menu.addAction(aboutText)->setData(kAboutCommand);
}

QString CQuorvexDlg::HelpFile() {
    return HelpFileFor(QDir::currentPath(), QCoreApplication::applicationDirPath());
}

bool CQuorvexDlg::OnSysCommand(unsigned value) {
    // Only the bits in kCommandMask are compared. Any other command returns false.
    switch (value & kCommandMask) {
        case kAboutCommand: {
            // A fresh About box is built and run modally on each request.
            CAboutDlg about(this);
            about.exec();
            return true;
        }
        case kHelpCommand:
            DesktopServices::Current().OpenFile(HelpFile());
            return true;
        default:
            return false;
    }
}

void CQuorvexDlg::Refresh() {
    // Each probe read once, so a row's figures and its note come from the same moment.
    const auto& probes = manager_.probes;
    // readings_ is resized on every tick, so it always holds one reading per probe.
    readings_.resize(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) readings_[i] = probes[i]->Statistics();
    model_->RewriteStatistics(
        [&](int row) { return FormatStatistics(readings_[static_cast<std::size_t>(row)]); },
        [&](int row) {
            const auto i = static_cast<std::size_t>(row);
            // The note is the reading's lines, joined by newlines.
            return ProbeNoteLines(readings_[i], probes[i]->History()).join(QLatin1Char('\n'));
        });
}

HistoryWindow* CQuorvexDlg::OpenHistory(int row) {
    // currentIndex gives row -1 when no row is current. That, or a row past the probes, opens
    // nothing and returns nullptr.
    if (row < 0 || static_cast<std::size_t>(row) >= manager_.probes.size()) return nullptr;
    const DelayTimeProbe& probe = *manager_.probes[static_cast<std::size_t>(row)];
    HistoryWindow* window = nullptr;
    // A closed window is hidden until its deletion; it is not shown again.
    for (HistoryWindow* open : findChildren<HistoryWindow*>(Qt::FindDirectChildrenOnly))
        if (&open->Probe() == &probe && open->isVisible()) window = open;
    // If no visible window shows this probe, a new one is made, owned by this window and using the
    // manager's clock.
    if (!window) window = new HistoryWindow(probe, manager_.Clock(), this);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void CQuorvexDlg::CopySelectedRows() {
    QList<int> rows;
    for (const QModelIndex& index : m_delayList->selectionModel()->selectedRows())
        rows.append(index.row());
    // With nothing selected, the clipboard is left untouched.
    if (rows.isEmpty()) return;
    QGuiApplication::clipboard()->setText(model_->RowsText(rows));
}

bool CQuorvexDlg::eventFilter(QObject* watched, QEvent* event) {
    // The table's own Copy takes only the current cell; the window copies whole rows instead.
    if (watched == m_delayList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        CopySelectedRows();
        // Returning true consumes the key press, so the table's own single-cell copy never runs.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CQuorvexDlg::keyPressEvent(QKeyEvent* event) {
    // Enter ends the window like Escape does; there is no default button to take it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter accepts the window, so exec returns Accepted, while Escape rejects it.
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuorvexDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowCommandMenu(event->globalPos());
}

void CQuorvexDlg::ShowCommandMenu(const QPoint& globalPos) {
    // popup does not block. With an empty menu, a right-click or the menu keys do nothing.
    if (!commandMenu_->isEmpty()) commandMenu_->popup(globalPos);
}

}  // namespace quorvex
