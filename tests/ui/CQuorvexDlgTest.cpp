// The main window on Qt's offscreen platform: layout, texts in both languages, formatting, menu
// commands, copying rows, the keyboard, what assistive tools see, and live rows.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>

#include "manager/DelayTimeMgr.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingDesktopServices.h"
#include "ui/CAboutDlg.h"
#include "ui/CQuorvexDlg.h"
#include "ui/DesktopServices.h"
#include "ui/DialogUnits.h"
#include "ui/HelpFile.h"
#include "ui/ProbeTableModel.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Closes the next modal box once it shows, after `after`, and remembers whether it was an
// About box.
class ModalCloser {
public:
    // The single-shot timer fires only while an event loop runs: either the modal box's own loop,
    // which the timer then ends, or a later processEvents call. When no modal box is up,
    // activeModalWidget is null, sawAbout stays false and nothing is rejected.
    explicit ModalCloser(std::chrono::milliseconds after = 0ms) {
        QTimer::singleShot(after, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // qobject_cast yields null both for a null widget and for a modal box of another type,
            // so sawAbout is true only for an About box.
            sawAbout = qobject_cast<CAboutDlg*>(modal) != nullptr;
            // Rejecting ends the dialog's exec loop, which lets the call that opened the box
            // return to the test.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
    }
    bool sawAbout = false;
};

// A window over probes of a simulated network, in a working directory of its own.
class WindowTest : public testing::Test {
protected:
    // The window is given a reference to *manager_, so the manager is built first and has to
    // outlive the window. TearDown keeps that order.
    void Open(std::vector<std::string> targets) {
        manager_ = test::SimulatedManager(net_, std::move(targets));
        window_ = std::make_unique<CQuorvexDlg>(*manager_);
        window_->OnInitDialog();
        window_->show();
    }
    // The window goes before the manager is stopped. manager_ stays null in a test that never
    // calls Open, hence the check.
    void TearDown() override {
        window_.reset();
        if (manager_) manager_->Stop();
    }
    // Valid only after Open, which creates the window and its table.
    QAbstractItemModel& Model() { return *window_->Table()->model(); }
    QString Cell(int row, int column) { return Model().index(row, column).data().toString(); }

    // Members are destroyed in reverse order. The working directory is therefore restored before
    // dir_ is removed, and window_ is released before manager_ and net_.
    test::TempDir dir_;
    // Declared after dir_, so the directory exists before it becomes the working directory. The
    // help tests below rely on it being that directory.
    test::ScopedWorkingDirectory cwd_{dir_.Path()};
    test::SimulatedNetwork net_;
    std::unique_ptr<DelayTimeMgr> manager_;
    std::unique_ptr<CQuorvexDlg> window_;
};

// A window opened on an empty target list: its fixed size and table setup, and that refreshing
// with no rows changes nothing.
TEST_F(WindowTest, EmptyListShowsTheColumnsAndNoRows) {
    Open({});
    CQuorvexDlg& w = *window_;
    EXPECT_EQ(w.windowTitle(), "Quorvex");
    const DialogUnits units(w.fontMetrics());
    // DialogUnits turns dialog units into pixels from the window's font, so the expected size
    // follows whatever font the offscreen platform supplies.
    EXPECT_EQ(w.size(), units.Size(277, 175));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the window must not be resizable";
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);

    QTableView& table = *w.Table();
    // The table fills the window less one dialog unit each way: 276 by 174 against 277 by 175.
    EXPECT_EQ(table.geometry(), units.Rect(0, 0, 276, 174));
    // These widths are compared with columnWidth unconverted, so they are pixels, not dialog
    // units.
    const int widths[] = {100, 60, 60, 60, 60, 70};
    ASSERT_EQ(Model().columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(table.columnWidth(c), widths[c]);
        // The mask drops the vertical alignment bits, so any vertical alignment passes as long as
        // the text sits on the left.
        EXPECT_EQ(Model().headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                      Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
    }
    EXPECT_TRUE(table.showGrid());
    EXPECT_EQ(table.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(table.isSortingEnabled());
    EXPECT_TRUE(table.verticalHeader()->isHidden());

    QSignalSpy changes(&Model(), &QAbstractItemModel::dataChanged);
    // Three refreshes over zero rows must emit no dataChanged at all.
    for (int tick = 0; tick < 3; ++tick) w.Refresh();
    EXPECT_EQ(Model().rowCount(), 0);
    EXPECT_EQ(changes.count(), 0);
}

using Six = std::array<const char*, 6>;

// Expected texts for one locale. titles are the header texts and columnNames the accessible names:
// the same in Chinese, longer in English.
struct WindowLanguageCase {
    const char* locale;
    const char* help;
    const char* about;
    Six titles;
    const char* tableName;
    Six columnNames;  // the columns' names for assistive tools
};

// Lets gtest name a failing case by its locale instead of dumping the struct's bytes.
void PrintTo(const WindowLanguageCase& c, std::ostream* os) { *os << c.locale; }

const Six kChineseTitles = {"IP或域名", "平均延迟", "当前延迟", "最大延迟", "最小延迟", "丢包率"};
const Six kEnglishTitles = {"Host", "Average", "Current", "Highest", "Lowest", "Loss"};
const Six kEnglishColumnNames = {"Host",          "Average delay", "Current delay",
                                 "Highest delay", "Lowest delay",  "Loss rate"};

// The "C" locale is expected to fall back to the English texts.
const WindowLanguageCase kWindowLanguages[] = {
    {"zh_CN", "&帮助", "&关于 Quorvex...", kChineseTitles, "目标", kChineseTitles},
    {"en_US", "&Help", "&About Quorvex...", kEnglishTitles, "Targets", kEnglishColumnNames},
    {"C", "&Help", "&About Quorvex...", kEnglishTitles, "Targets", kEnglishColumnNames},
};

class WindowLanguage : public WindowTest, public testing::WithParamInterface<WindowLanguageCase> {
protected:
    // Constructed with the fixture, before the test body calls Open, so the window and its texts
    // are built under this locale.
    test::ScopedLanguage language_{GetParam().locale};
};

TEST_P(WindowLanguage, MenuAndColumnsSpeakTheLanguageAndTheTitleStays) {
    const WindowLanguageCase& c = GetParam();
    Open({});
    // A second start finds the running window by this title.
    EXPECT_EQ(window_->windowTitle(), "Quorvex");
    const auto actions = window_->CommandMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8(c.help));
    // 32 and 16 are the values OnSysCommand dispatches to Help and About in
    // CommandsAreDispatchedOnTheMaskedValue.
    EXPECT_EQ(actions[0]->data().toUInt(), 32u);
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8(c.about));
    EXPECT_EQ(actions[1]->data().toUInt(), 16u);
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(Model().headerData(column, Qt::Horizontal).toString(),
                  QString::fromUtf8(c.titles[column]));
    }
}

TEST_P(WindowLanguage, AssistiveToolsSeeTheTableAndEachColumn) {
    const WindowLanguageCase& c = GetParam();
    Open({});
    // The table's accessible interface must report the Table role, a localised name, a non-empty
    // description and six columns.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(window_->Table());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), QString::fromUtf8(c.tableName));
    EXPECT_FALSE(table->text(QAccessible::Description).isEmpty());
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->columnCount(), 6);

    std::vector<QAccessibleInterface*> headers;
    // The children are filtered by role because cells and other parts are children too. The
    // headers are then taken to come in column order.
    for (int i = 0; i < table->childCount(); ++i)
        if (QAccessibleInterface* child = table->child(i);
            child && child->role() == QAccessible::ColumnHeader)
            headers.push_back(child);
    ASSERT_EQ(headers.size(), 6u);
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(headers[column]->text(QAccessible::Name),
                  QString::fromUtf8(c.columnNames[column]));
        EXPECT_FALSE(headers[column]->text(QAccessible::Description).isEmpty());
    }
}

// The locale strings contain only letters and underscores, so they can serve as gtest parameter
// names as they stand.
INSTANTIATE_TEST_SUITE_P(Languages, WindowLanguage, testing::ValuesIn(kWindowLanguages),
                         [](const auto& info) { return std::string(info.param.locale); });

TEST(CommandEntries, AnEmptyTextAddsNeither) {
    // Each pair leaves one text empty. Either way, AddCommandEntries must add no action at all,
    // not even the one whose text is given.
    for (const auto& [about, help] : {std::pair{"", "&Help"}, std::pair{"&About", ""}}) {
        QMenu menu;
        CQuorvexDlg::AddCommandEntries(menu, about, help);
        EXPECT_TRUE(menu.actions().isEmpty()) << "about '" << about << "', help '" << help << "'";
    }
}

// Column 0 cuts a long target short; its tooltip holds the whole target exactly as written.
struct TooltipCase {
    const char* name;
    std::string target;
};

void PrintTo(const TooltipCase& c, std::ostream* os) { *os << c.name; }

class FirstColumnTooltip : public testing::TestWithParam<TooltipCase> {};

// The tooltip is treated as HTML. Its rendered plain text must give back the target exactly, so
// the markup-looking case must come back as literal tags and entity, and the runs of spaces must
// survive HTML whitespace collapsing.
TEST_P(FirstColumnTooltip, ShowsTheWholeTargetAsWritten) {
    const QString target = QString::fromStdString(GetParam().target);
    ProbeTableModel model;
    model.AppendRow(GetParam().target);
    const QString tooltip = model.index(0, 0).data(Qt::ToolTipRole).toString();
    QTextDocument shown;
    shown.setHtml(tooltip);
    EXPECT_EQ(shown.toPlainText(), target);
    // Only column 0 carries a tooltip. The other columns return an invalid QVariant.
    EXPECT_FALSE(model.index(0, 1).data(Qt::ToolTipRole).isValid());

    // As the table shows it when the pointer rests on the cell.
    QTableView view;
    view.setModel(&model);
    view.show();
    // Waiting for exposure gives the view real geometry, so visualRect and mapToGlobal return
    // usable positions.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QPoint at = view.visualRect(model.index(0, 0)).center();
    // The help event carries both the local and the global point and goes to the viewport, where
    // an item view handles tooltip events for its cells.
    QHelpEvent rest(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &rest);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tooltip);
    // Hiding the tooltip keeps one case's tooltip from standing in for the next case's.
    QToolTip::hideText();
}

// LongName is 240 letters plus ".example.com", 252 characters in all, long enough to be cut short
// in a 100-pixel column.
const TooltipCase kTooltipCases[] = {
    {"Address", "192.0.2.1"},
    {"LongName", std::string(240, 'a') + ".example.com"},
    {"LooksLikeMarkup", "<b>bold</b>&amp;<img src=x>"},
    {"SpacesKept", "  host  name "},
    {"Chinese", "例子.测试"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FirstColumnTooltip, testing::ValuesIn(kTooltipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, MenuOpensByMouseAndKeyboardAndF1OpensHelp) {
    Open({});
    window_->activateWindow();
    // The context-menu key, Shift+F10 and F1 reach the window only while it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QMenu& menu = *window_->CommandMenu();
    QWidget& viewport = *window_->Table()->viewport();
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"right-click on the table",
         [&] {
             // A Mouse-reason context menu event at (20, 20) in viewport coordinates, as a
             // right-click would produce.
             QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                     viewport.mapToGlobal(QPoint(20, 20)));
             QApplication::sendEvent(&viewport, &click);
         }},
        // Keys go through the window, as the platform delivers them, so shortcuts and the
        // context-menu key take effect.
        {"Menu key", [&] { QTest::keyClick(window_->windowHandle(), Qt::Key_Menu); }},
        {"Shift+F10",
         [&] { QTest::keyClick(window_->windowHandle(), Qt::Key_F10, Qt::ShiftModifier); }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        // The menu is hidden before each way, so its visibility afterwards proves that this way
        // opened it.
        menu.hide();
        open();
        // Lets the popup finish showing before its visibility is read.
        QApplication::processEvents();
        EXPECT_TRUE(menu.isVisible());
    }
    menu.hide();

    // With ReadMe.txt in the working directory, F1 must ask the desktop services to open exactly
    // that one file.
    dir_.Write("ReadMe.txt", "help");
    test::RecordingDesktopServices desktop;
    QTest::keyClick(window_->windowHandle(), Qt::Key_F1);
    EXPECT_EQ(desktop.files, std::vector<QString>{dir_.Path().c_str() + QString("/ReadMe.txt")});
}

TEST_F(WindowTest, EnterAndEscapeEndTheWindow) {
    Open({});
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // The key is sent from a zero timer so it arrives after exec has started its loop. Sent
        // beforehand, it would have no loop left to end.
        QTimer::singleShot(0, [&] { QTest::keyClick(window_->Table(), key); });
        QTimer guard;  // ends a loop the key failed to end, so the test fails instead of hanging
        guard.setSingleShot(true);
        // exec returns -1 only through this guard, so any other result means the key closed the
        // window.
        QObject::connect(&guard, &QTimer::timeout, [&] { window_->done(-1); });
        guard.start(3000);
        EXPECT_NE(window_->exec(), -1);
    }
}

TEST_F(WindowTest, CommandsAreDispatchedOnTheMaskedValue) {
    Open({});
    dir_.Write("ReadMe.txt", "help");
    test::RecordingDesktopServices desktop;
    struct Case {
        unsigned value;
        enum { About, Help, Default } expected;
    };
    // The cases agree with clearing the low four bits before comparing. 31 (0x1F) masks to 16,
    // About; 47 (0x2F) masks to 32, Help; 48 (0x30) and 15 mask to neither.
    const Case cases[] = {{16, Case::About},       {17, Case::About},   {31, Case::About},
                          {32, Case::Help},        {40, Case::Help},    {47, Case::Help},
                          {0, Case::Default},      {15, Case::Default}, {48, Case::Default},
                          {0xF060, Case::Default},   // close
                          {0xF020, Case::Default},   // minimise
                          {0xF010, Case::Default}};  // move
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.value);
        desktop.files.clear();
        // A fresh closer per case. For About, the box's own loop runs its timer; otherwise
        // processEvents below runs it and it finds no modal box.
        ModalCloser closer;
        const bool handled = window_->OnSysCommand(c.value);
        QApplication::processEvents();  // lets an unused closer run
        EXPECT_EQ(handled, c.expected != Case::Default);
        // An About box may appear only for the About cases.
        EXPECT_EQ(closer.sawAbout, c.expected == Case::About);
        // The help file may be opened only for the Help cases, and then exactly once.
        EXPECT_EQ(desktop.files,
                  c.expected == Case::Help
                      ? std::vector<QString>{dir_.Path().c_str() + QString("/ReadMe.txt")}
                      : std::vector<QString>{});
    }
}

// The lookup itself is tested in HelpFileTest.cpp; here the window hands it the working
// directory and the running program's directory.
TEST_F(WindowTest, HelpLooksInTheWorkingDirectoryThenBesideTheProgram) {
    Open({});
    const QString workingDir = QString::fromStdString(dir_.Path().string());
    // Before ReadMe.txt exists, the window's answer must equal HelpFileFor over the same two
    // directories. After it is written, it must name the file in the working directory.
    EXPECT_EQ(CQuorvexDlg::HelpFile(),
              HelpFileFor(workingDir, QCoreApplication::applicationDirPath()));
    dir_.Write("ReadMe.txt", "help");
    EXPECT_EQ(CQuorvexDlg::HelpFile(), dir_.Path().c_str() + QString("/ReadMe.txt"));
}

// The rows as Ctrl+C copies them: row order, six cells, tabs between, a line end after each.
TEST(RowsText, JoinsTheGivenRowsInRowOrder) {
    ProbeTableModel model;
    for (const char* target : {"a.example", "192.0.2.2", "b.example"}) model.AppendRow(target);
    // Row r gets n = r + 1. Row 1 therefore reads "2 ms", "20 ms", "200 ms", "0 ms", "2%", for
    // columns 1 to 5.
    model.RewriteStatistics([](int row) -> ProbeTableModel::Statistics {
        const std::string n = std::to_string(row + 1);
        return {n + " ms", n + "0 ms", n + "00 ms", "0 ms", n + "%"};
    });
    const struct {
        const char* name;
        QList<int> rows;
        const char* text;
    } cases[] = {
        {"none", {}, ""},
        {"one", {1}, "192.0.2.2\t2 ms\t20 ms\t200 ms\t0 ms\t2%\n"},
        {"three, picked in reverse",
         {2, 0, 1},
         "a.example\t1 ms\t10 ms\t100 ms\t0 ms\t1%\n"
         "192.0.2.2\t2 ms\t20 ms\t200 ms\t0 ms\t2%\n"
         "b.example\t3 ms\t30 ms\t300 ms\t0 ms\t3%\n"},
        {"a row that is not there", {7}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.RowsText(c.rows), QString::fromUtf8(c.text));
    }
}

// Windows over three probes, driven by the keyboard alone.
class KeyboardWindow : public WindowTest {
protected:
    void OpenThreeRows() {
        // Only the first target has a host that answers. Twenty simulated seconds and a refresh
        // put figures into every row before any key is typed.
        net_.AddHost("192.0.2.1", test::AnswerAfter(3ms));
        Open({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
        net_.Advance(20s);
        window_->Refresh();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        ASSERT_EQ(Model().rowCount(), 3);
    }
    // Types `key` as the platform delivers it: to the window, then to the focused widget.
    void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Sent to the window handle rather than the table, so window-level shortcuts get their
        // turn first.
        QTest::keyClick(window_->windowHandle(), key, modifiers);
    }
    std::vector<int> SelectedRows() {
        std::vector<int> rows;
        for (const QModelIndex& index : window_->Table()->selectionModel()->selectedRows())
            rows.push_back(index.row());
        // selectedRows reports rows in selection order, so they are sorted before comparing.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST_F(KeyboardWindow, TheTableTakesTheFocusAndTheKeysWalkAndSelectRows) {
    OpenThreeRows();
    EXPECT_EQ(QApplication::focusWidget(), window_->Table());
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> selected;
        int current;
    } steps[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier, {1}, 1},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, {1, 2}, 2},
        {"Up", Qt::Key_Up, Qt::NoModifier, {1}, 1},
        {"Home", Qt::Key_Home, Qt::NoModifier, {0}, 0},
        {"End", Qt::Key_End, Qt::NoModifier, {2}, 2},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, {0}, 0},
        {"Shift+End", Qt::Key_End, Qt::ShiftModifier, {0, 1, 2}, 2},
        {"Ctrl+Up moves without selecting", Qt::Key_Up, Qt::ControlModifier, {0, 1, 2}, 1},
        {"Ctrl+Space takes the row out", Qt::Key_Space, Qt::ControlModifier, {0, 2}, 1},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, {2}, 2},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, {0, 1, 2}, 2},
        // Tab leaves the table for the next control; the table is the only one.
        {"Tab", Qt::Key_Tab, Qt::NoModifier, {0, 1, 2}, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Type(step.key, step.modifiers);
        EXPECT_EQ(SelectedRows(), step.selected);
        EXPECT_EQ(window_->Table()->currentIndex().row(), step.current);
        // Focus is checked after every step, which makes the Tab step prove that focus stays on
        // the table.
        EXPECT_EQ(QApplication::focusWidget(), window_->Table());
    }
}

struct CopyCase {
    const char* name;
    const char* locale;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> select;  // keys typed before Ctrl+C
    std::vector<int> rows;                                          // the rows then copied
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyRows : public KeyboardWindow, public testing::WithParamInterface<CopyCase> {
protected:
    test::ScopedLanguage language_{GetParam().locale};
};

TEST_P(CopyRows, CtrlCCopiesTheSelectedRowsOrNothing) {
    const CopyCase& c = GetParam();
    OpenThreeRows();
    QClipboard& clipboard = *QGuiApplication::clipboard();
    // Seeding the clipboard tells "nothing copied" apart from copying an empty string.
    clipboard.setText(QStringLiteral("what the clipboard held"));
    for (const auto& [key, modifiers] : c.select) Type(key, modifiers);
    ASSERT_EQ(SelectedRows(), c.rows);
    Type(Qt::Key_C, Qt::ControlModifier);

    // The cells as shown at the moment of copying; no refresh runs in between.
    QString expected;
    // The expected text is built from the model's cells at copy time, so it matches whatever the
    // locale displays.
    for (int row : c.rows) {
        QStringList cells;
        for (int column = 0; column < 6; ++column) cells << Cell(row, column);
        expected += cells.join(u'\t') + u'\n';
    }
    // With no row selected, Ctrl+C must leave the clipboard as it was.
    if (c.rows.empty()) expected = QStringLiteral("what the clipboard held");
    EXPECT_EQ(clipboard.text(), expected);
}

const CopyCase kCopyCases[] = {
    {"OneRowEnglish", "en_US", {{Qt::Key_End, Qt::NoModifier}}, {2}},
    {"OneRowChinese", "zh_CN", {{Qt::Key_Down, Qt::NoModifier}}, {1}},
    {"ThreeRowsEnglish", "en_US", {{Qt::Key_A, Qt::ControlModifier}}, {0, 1, 2}},
    {"ThreeRowsChinese",
     "zh_CN",
     {{Qt::Key_Home, Qt::NoModifier}, {Qt::Key_End, Qt::ShiftModifier}},
     {0, 1, 2}},
    // Focus alone makes a current row, not a selection.
    {"ZeroRowsEnglish", "en_US", {}, {}},
    {"ZeroRowsChinese", "zh_CN", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyRows, testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows over probes whose host answers after 30 ms, and a target without a host: the window shows
// each probe's figures at each refresh, and only the figures change.
TEST_F(WindowTest, RowsShowTheFiguresOfEachProbe) {
    net_.AddHost("192.0.2.1", test::AnswerAfter(30ms));
    Open({"192.0.2.1", "192.0.2.9"});
    ASSERT_EQ(Model().rowCount(), 2);
    EXPECT_EQ(Cell(0, 0), "192.0.2.1");
    EXPECT_EQ(Cell(1, 0), "192.0.2.9");

    QSignalSpy changes(&Model(), &QAbstractItemModel::dataChanged);
    // Advancing past the reply timeout lets every outstanding probe either answer or time out
    // before the refresh reads the figures.
    net_.Advance(DelayTimeProbe::kReplyTimeout + 100ms);
    window_->Refresh();
    const QStringList row0 = {Cell(0, 1), Cell(0, 2), Cell(0, 3), Cell(0, 4), Cell(0, 5)};
    EXPECT_EQ(row0, QStringList({"30 ms", "30 ms", "30 ms", "30 ms", "0%"}));
    const QStringList row1 = {Cell(1, 1), Cell(1, 2), Cell(1, 3), Cell(1, 4), Cell(1, 5)};
    EXPECT_EQ(row1, QStringList({"0 ms", "0 ms", "0 ms", "0 ms", "100%"}));
    // change[0] is the top-left index of each dataChanged. No change may start at column 0, so the
    // target names are never rewritten.
    for (const auto& change : changes)
        EXPECT_GE(change[0].value<QModelIndex>().column(), 1) << "column 0 was rewritten";
}

// The refresh timer goes on while the About box is open. Time moves by a second per 100 ms
// while the box is up, so the figures keep changing.
TEST_F(WindowTest, RowsGoOnRefreshingWhileTheAboutBoxIsOpen) {
    // The host answers request number i after i milliseconds, so every reply has a different delay
    // and the figures change on each refresh.
    net_.AddHost("192.0.2.1", [](const test::SeenRequest&, std::size_t index) {
        return std::vector<test::Answer>{test::Answer{.delay = std::chrono::milliseconds(index)}};
    });
    Open({"192.0.2.1"});
    QSignalSpy changes(&Model(), &QAbstractItemModel::dataChanged);
    QTimer clock;
    // Ten simulated seconds pass per real second. That is about 25 while the box stays open for
    // 2.5 s.
    QObject::connect(&clock, &QTimer::timeout, [&] { net_.Advance(1s); });
    clock.start(100);
    ModalCloser closer(2500ms);
    // Blocks in the About box's modal loop until the closer rejects the box. The dataChanged
    // signals counted afterwards must therefore have come from refreshes that ran inside that
    // loop.
    window_->OnSysCommand(CQuorvexDlg::kAboutCommand);
    EXPECT_TRUE(closer.sawAbout);
    EXPECT_GE(changes.count(), 2);
}

}  // namespace
}  // namespace quorvex
