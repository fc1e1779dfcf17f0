// The About box: its seven controls (texts in both languages, order, geometry from the layout
// in dialog units, what assistive tools see), its keys and buttons, and its mail link. Whether the
// texts fit their controls is checked by ui_fit_tests, in each language's font and at scale 1
// and 2.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/Version.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/ui/RecordingDesktopServices.h"
#include "ui/CAboutDlg.h"
#include "ui/DialogUnits.h"

namespace quorvex {
namespace {

// Picks the text column of kLayout and, as index 0 or 1, the entry of kIconName and kLinkName.
enum class Speaks { Chinese, English };

// The box's controls in layout order, positions and sizes in dialog units; the same
// geometry in both languages.
struct ControlRow {
    // Used only in failure traces to say which row failed.
    const char* name;
    const char* className;
    const char* chinese;  // UTF-8; the icon has no text
    const char* english;
    // Dialog units, turned into pixels by DialogUnits from the box's own font metrics, so the
    // expected pixels change with the font while the table does not.
    int x, y, cx, cy;
    QAccessible::Role role;
};

// Row order must match the focus chain order of the box's controls, since the tests compare row i
// with control i and kOk, kIcon and kLink index into this table.
const ControlRow kLayout[] = {
    {"NameAndVersion", "QLabel", "Quorvex, 版本 1.0", "Quorvex, version 1.0", 47, 44, 82, 8,
     QAccessible::StaticText},
    {"LegalNotice", "QLabel", "© 2026 Quorvex 开发者", "© 2026 Quorvex developers", 38, 59, 102, 8,
     QAccessible::StaticText},
    {"Ok", "QPushButton", "确定", "OK", 63, 96, 50, 14, QAccessible::Button},
    {"Icon", "QLabel", "", "", 78, 18, 21, 20, QAccessible::Graphic},
    {"VersionGroup", "QGroupBox", "版本信息", "Version information", 7, 6, 162, 84,
     QAccessible::Grouping},
    {"EmailLabel", "QLabel", "Email : ", "Email:", 42, 73, 24, 8, QAccessible::StaticText},
    {"ContactLink", "quorvex::LinkButton", "mail@quorvex.test", "mail@quorvex.test", 64, 72, 74, 12,
     QAccessible::Link},
};
// Positions in both kLayout and Controls(); reordering the rows means changing these, and the link
// cases also use kLink - 1 as the EmailLabel row (index 5).
constexpr int kOk = 2, kIcon = 3, kLink = 6;

// The controls' names for assistive tools where they are not the shown text.
const char* const kIconName[] = {"Quorvex 图标", "Quorvex icon"};
// Index 0 is Chinese and 1 English, matching the language index computed in the accessibility
// test.
const char* const kLinkName[] = {"电子邮件 mail@quorvex.test", "Email mail@quorvex.test"};

// The locale is handed to ScopedLanguage; "C" is a locale without a translation, and it expects
// the English caption.
struct AboutLanguageCase {
    const char* locale;
    Speaks speaks;
    const char* caption;
};

// Lets gtest print the locale in failure output instead of the struct's raw bytes.
void PrintTo(const AboutLanguageCase& c, std::ostream* os) { *os << c.locale; }

const AboutLanguageCase kAboutLanguages[] = {
    {"zh_CN", Speaks::Chinese, "关于 Quorvex"},
    {"en_US", Speaks::English, "About Quorvex"},
    {"C", Speaks::English, "About Quorvex"},
};

const char* Text(const ControlRow& row, Speaks speaks) {
    return speaks == Speaks::Chinese ? row.chinese : row.english;
}

// The controls in the order of the box's focus chain, which Qt keeps in order of creation.
std::vector<QWidget*> Controls(QDialog& box) {
    // Starts after the box and stops when the chain comes back to it, so the box itself is never
    // included; a box without children gives an empty list.
    std::vector<QWidget*> controls;
    for (QWidget* w = box.nextInFocusChain(); w != &box; w = w->nextInFocusChain())
        controls.push_back(w);
    return controls;
}

// at() throws when the box has fewer controls than the index, which fails the test instead of
// reading past the end.
QWidget* Control(QDialog& box, int index) { return Controls(box).at(index); }

// What a control shows as text: a button's or a label's text, a group box's title.
QString ShownText(const QWidget* control) {
    // A button is checked before a label, and anything that is neither gets a fixed marker, so a
    // wrong kind of control never matches any expected text, not even the icon's empty one.
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return QStringLiteral("<not a text control>");
}

class InLanguage : public testing::TestWithParam<AboutLanguageCase> {
protected:
    // Built before the test body runs, so every CAboutDlg a test creates sees the parameter's
    // locale; it is destroyed after the test.
    test::ScopedLanguage language_{GetParam().locale};
};

TEST_P(InLanguage, IsAFixedSizeBoxWithTheAboutCaption) {
    CAboutDlg box;
    // 178 by 117 dialog units is the box's size; equal minimum and maximum sizes are what make it
    // fixed.
    const QSize size = DialogUnits(box.fontMetrics()).Size(178, 117);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8(GetParam().caption));
    EXPECT_EQ(box.minimumSize(), size);
    EXPECT_EQ(box.maximumSize(), size);
    const Qt::WindowFlags flags = box.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The size is checked again once shown, as the window system could still resize the box.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.size(), size);
}

TEST_P(InLanguage, HasTheLayoutsControlsInOrderAtTheirConvertedPlaces) {
    CAboutDlg box;
    const DialogUnits units(box.fontMetrics());
    const std::vector<QWidget*> controls = Controls(box);
    // Asserted first, so the loop below never reads past the end of kLayout.
    ASSERT_EQ(controls.size(), std::size(kLayout));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlRow& row = kLayout[i];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << " " << row.name);
        EXPECT_STREQ(controls[i]->metaObject()->className(), row.className);
        EXPECT_EQ(ShownText(controls[i]), QString::fromUtf8(Text(row, GetParam().speaks)));
        EXPECT_EQ(controls[i]->geometry(), units.Rect(row.x, row.y, row.cx, row.cy));
    }
    // The icon's pixmap must fit its label in device-independent pixels, so at scale 2 a pixmap
    // with twice the pixels still passes.
    const auto* icon = qobject_cast<QLabel*>(controls[kIcon]);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_LE(icon->pixmap().deviceIndependentSize().width(), icon->width());
    EXPECT_LE(icon->pixmap().deviceIndependentSize().height(), icon->height());
}

TEST_P(InLanguage, AssistiveToolsSeeEachControlsRoleNameAndDescription) {
    const Speaks speaks = GetParam().speaks;
    CAboutDlg box;
    // Shown and exposed before the accessibility interfaces are queried.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const std::vector<QWidget*> controls = Controls(box);
    ASSERT_EQ(controls.size(), std::size(kLayout));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlRow& row = kLayout[i];
        SCOPED_TRACE(row.name);
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(controls[i]);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), row.role);
        const int language = speaks == Speaks::Chinese ? 0 : 1;
        // The icon and the link get their own accessible names; every other control is named by
        // its shown text.
        const char* name = i == kIcon   ? kIconName[language]
                           : i == kLink ? kLinkName[language]
                                        : Text(row, speaks);
        EXPECT_EQ(control->text(QAccessible::Name), QString::fromUtf8(name));
        // Only requires that some description is there, without checking its wording.
        EXPECT_FALSE(control->text(QAccessible::Description).isEmpty());
    }
    // No null check here: the loop has already asserted an interface for this control.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(controls[kLink]);
    EXPECT_TRUE(link->state().focusable);
    EXPECT_TRUE(link->state().linked);
    ASSERT_NE(link->actionInterface(), nullptr);
    EXPECT_TRUE(
        link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

// Test names come from the locale strings, which contain only letters and underscores, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Languages, InLanguage, testing::ValuesIn(kAboutLanguages),
                         [](const auto& info) { return std::string(info.param.locale); });

// The version the box shows comes from the project's version, major and minor.
TEST(CAboutDlg, ShowsTheProjectsMajorAndMinorVersion) {
    // English, so the expected "Quorvex, version " prefix applies.
    test::ScopedLanguage english("en_US");
    CAboutDlg box;
    EXPECT_EQ(ShownText(Control(box, 0)),
              QStringLiteral("Quorvex, version ") + QLatin1String(kShortVersion));
    // Keeps kLayout's first English text in step with kShortVersion, so a version change that
    // leaves the table behind fails here.
    EXPECT_TRUE(QString::fromUtf8(kLayout[0].english).endsWith(QLatin1String(kShortVersion)));
}

TEST(CAboutDlg, FocusStartsOnTheDefaultOkButtonAndTabsToTheLinkAndBack) {
    CAboutDlg box;
    box.show();
    // Waits for activation, not just exposure, since the focus widget is only set in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    auto* ok = qobject_cast<QPushButton*>(Control(box, kOk));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), ok);

    // Tab and Shift+Tab move only between OK and the link, so the labels and the group box are
    // expected to take no keyboard focus.
    const struct {
        const char* name;
        Qt::Key key;
        int focusAfter;
    } steps[] = {{"Tab", Qt::Key_Tab, kLink},
                 {"Tab again", Qt::Key_Tab, kOk},
                 {"Shift+Tab", Qt::Key_Backtab, kLink},
                 {"Shift+Tab again", Qt::Key_Backtab, kOk}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each key goes to whatever holds the focus now, so each step starts where the one before
        // it left off.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(QApplication::focusWidget(), Control(box, step.focusAfter));
    }
}

// Returned by exec() when the box was still open after five seconds.
constexpr int kStillOpen = 77;

// Runs the box modally, as the main window does, doing `whileOpen` inside its modal loop.
int RunModal(CAboutDlg& box, const std::function<void()>& whileOpen) {
    // A zero timeout fires only once exec()'s modal loop is running, so whileOpen acts on an open
    // modal box.
    QTimer::singleShot(0, &box, whileOpen);
    // If the action leaves the box open, this ends exec() with kStillOpen (77) after 5 s, so the
    // test fails with that result instead of hanging.
    QTimer::singleShot(5000, &box, [&box] { box.done(kStillOpen); });
    return box.exec();
}

struct EndingCase {
    const char* name;
    std::function<void(CAboutDlg&)> action;
    int result;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class Ending : public testing::TestWithParam<EndingCase> {};

TEST_P(Ending, EndsTheModalLoopWithItsResult) {
    const auto& c = GetParam();
    test::RecordingDesktopServices desktop;
    CAboutDlg box;
    // Compares exec()'s return value with the expected Accepted or Rejected code.
    EXPECT_EQ(RunModal(box, [&] { c.action(box); }), c.result);
    EXPECT_FALSE(box.isVisible());
    // None of the ways of ending the box may open a URL.
    EXPECT_TRUE(desktop.urls.empty());
}

const EndingCase kEndingCases[] = {
    {"EnterOnOk", [](CAboutDlg& box) { QTest::keyClick(box.focusWidget(), Qt::Key_Return); },
     QDialog::Accepted},
    {"KeypadEnterOnOk",
     [](CAboutDlg& box) { QTest::keyClick(box.focusWidget(), Qt::Key_Enter, Qt::KeypadModifier); },
     QDialog::Accepted},
    {"ClickOnOk", [](CAboutDlg& box) { QTest::mouseClick(Control(box, kOk), Qt::LeftButton); },
     QDialog::Accepted},
    {"EscapeOnOk", [](CAboutDlg& box) { QTest::keyClick(box.focusWidget(), Qt::Key_Escape); },
     QDialog::Rejected},
    {"EscapeOnLink",
     [](CAboutDlg& box) {
         // Tab first moves the focus to the link; Escape is then sent to the link itself, so the
         // link must not swallow Escape.
         QTest::keyClick(box.focusWidget(), Qt::Key_Tab);
         QTest::keyClick(Control(box, kLink), Qt::Key_Escape);
     },
     QDialog::Rejected},
    {"CloseButton", [](CAboutDlg& box) { box.close(); }, QDialog::Rejected},
};

INSTANTIATE_TEST_SUITE_P(Cases, Ending, testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The main window builds a new box for every showing; the first box leaves with the focus on
// the link, the next starts on OK again.
TEST(CAboutDlg, EachShowingStartsAfresh) {
    // Two boxes in turn, each destroyed at the end of its iteration; both must start with the
    // focus on OK.
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(testing::Message() << "showing " << showing);
        CAboutDlg box;
        QWidget* focusAtStart = nullptr;
        const int result = RunModal(box, [&] {
            // Taken before any key is sent, as the Tab below moves the focus to the link.
            focusAtStart = box.focusWidget();
            QTest::keyClick(box.focusWidget(), Qt::Key_Tab);
            QTest::keyClick(box.focusWidget(), Qt::Key_Escape);
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(focusAtStart, Control(box, kOk));
    }
}

struct LinkCase {
    const char* name;
    std::function<void(CAboutDlg&)> action;
    bool opensMail;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class Link : public testing::TestWithParam<LinkCase> {};

// The box is shown without a modal loop, so each action runs directly and the box stays
// inspectable afterwards.
TEST_P(Link, OpensExactlyTheMailtoAddress) {
    const auto& c = GetParam();
    test::RecordingDesktopServices desktop;
    CAboutDlg box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    c.action(box);
    // EXPECT_EQ on vectors also checks the count, so opening the address twice fails as well.
    const std::vector<QUrl> expected =
        c.opensMail ? std::vector<QUrl>{QUrl(QStringLiteral("mailto:mail@quorvex.test"))}
                    : std::vector<QUrl>{};
    EXPECT_EQ(desktop.urls, expected);
    EXPECT_TRUE(desktop.files.empty());
    EXPECT_TRUE(box.isVisible()) << "following the link leaves the box open";
}

const LinkCase kLinkCases[] = {
    {"ClickOnTheAddress",
     [](CAboutDlg& box) {
         QWidget* link = Control(box, kLink);
         // Clicks 4 px from the left edge at half the height, on the start of the text rather than
         // the middle of the control.
         QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
     },
     true},
    {"EnterWithTheFocusOnTheLink",
     [](CAboutDlg& box) {
         QTest::keyClick(box.focusWidget(), Qt::Key_Tab);
         QTest::keyClick(Control(box, kLink), Qt::Key_Return);
     },
     true},
    {"SpaceWithTheFocusOnTheLink",
     [](CAboutDlg& box) {
         QTest::keyClick(box.focusWidget(), Qt::Key_Tab);
         QTest::keyClick(Control(box, kLink), Qt::Key_Space);
     },
     true},
    {"AssistiveToolPressesTheLink",
     [](CAboutDlg& box) {
         // Goes through the link's accessible press action, the same route an assistive tool
         // takes.
         QAccessible::queryAccessibleInterface(Control(box, kLink))
             ->actionInterface()
             ->doAction(QAccessibleActionInterface::pressAction());
     },
     true},
    {"ClickOnTheEmailLabel",
     [](CAboutDlg& box) {
         // kLink - 1 is the EmailLabel (index 5); clicking it must open nothing.
         QWidget* label = Control(box, kLink - 1);
         QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, label->height() / 2));
     },
     false},
};

// Test names come from the case names, which use only letters.
INSTANTIATE_TEST_SUITE_P(Cases, Link, testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
