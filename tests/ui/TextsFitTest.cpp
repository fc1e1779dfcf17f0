// Every text of the About box and of the main window's column titles fits its control, in the
// language and font of a locale and at a scale: ctest runs this program four times, in en_US and
// zh_CN, at scale 1 and 2 (tests/CMakeLists.txt; --locale and --scale, see main below). Widths
// are measured with each control's own font metrics against the room its style leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QtTest/QTest>

#include <string_view>

#include "i18n/Translation.h"
#include "manager/DelayTimeMgr.h"
#include "tests/support/Require.h"
#include "tests/support/SimulatedNetwork.h"
#include "ui/CAboutDlg.h"
#include "ui/CQuorvexDlg.h"
#include "ui/DialogUnits.h"
#include "ui/LinkButton.h"

namespace quorvex {
namespace {

// The locale's language, the font and the scale the measurements are taken in.
std::string Conditions(const QWidget& widget) {
    const bool chinese = LanguageFor(QLocale()) == Language::SimplifiedChinese;
    return QStringLiteral("%1 %2, font %3, scale %4")
        .arg(QLocale().name(), chinese ? QStringLiteral("Chinese") : QStringLiteral("English"),
             QFontInfo(widget.font()).family(), QString::number(widget.devicePixelRatio()))
        .toStdString();
}

class TextsFit : public testing::Test {
protected:
    void SetUp() override {
        if (LanguageFor(QLocale()) == Language::SimplifiedChinese &&
            QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QV_SKIP_OR_FAIL("needs a font with Chinese characters (fonts-wqy-microhei)");
    }
    // The scale ctest asked for; the widgets must really be drawn at it.
    static qreal Scale() {
        bool given = false;
        const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
        return given ? scale : 1.0;
    }
};

TEST_F(TextsFit, AboutBoxTextsFitTheirControls) {
    CAboutDlg box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    SCOPED_TRACE(Conditions(box));
    EXPECT_EQ(box.devicePixelRatio(), Scale());
    EXPECT_EQ(box.size(), DialogUnits(box.fontMetrics()).Size(178, 117));
    int checked = 0;
    for (QWidget* control : box.findChildren<QWidget*>()) {
        const QFontMetrics metrics = control->fontMetrics();
        if (auto* link = qobject_cast<LinkButton*>(control)) {
            SCOPED_TRACE(link->text().toStdString());
            // The hint is the text and the room around it for the focus frame.
            EXPECT_LE(link->sizeHint().width(), link->width());
            EXPECT_LE(link->sizeHint().height(), link->height());
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            SCOPED_TRACE(button->text().toStdString());
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.features = QStyleOptionButton::DefaultButton;
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_LE(metrics.horizontalAdvance(button->text()), room.width());
            EXPECT_LE(metrics.height(), room.height());
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
            SCOPED_TRACE(group->title().toStdString());
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            option.textAlignment = group->alignment();
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                               QStyle::SC_GroupBoxLabel, group);
            EXPECT_LE(metrics.horizontalAdvance(group->title()), title.width());
            EXPECT_TRUE(group->rect().contains(title));
        } else if (auto* label = qobject_cast<QLabel*>(control);
                   label && !label->text().isEmpty()) {
            SCOPED_TRACE(label->text().toStdString());
            // A trailing space draws nothing, so it may run past the edge.
            EXPECT_LE(metrics.horizontalAdvance(label->text().trimmed()),
                      label->contentsRect().width());
            EXPECT_LE(metrics.height(), label->contentsRect().height());
        } else {
            continue;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 6) << "six of the seven controls show text";
}

TEST_F(TextsFit, ColumnTitlesFitTheirColumns) {
    test::SimulatedNetwork network;
    const auto manager = test::SimulatedManager(network, {});
    {
        CQuorvexDlg window(*manager);
        window.OnInitDialog();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        SCOPED_TRACE(Conditions(window));
        EXPECT_EQ(window.devicePixelRatio(), Scale());
        EXPECT_EQ(window.size(), DialogUnits(window.fontMetrics()).Size(277, 175));
        QHeaderView& header = *window.Table()->horizontalHeader();
        for (int column = 0; column < header.count(); ++column) {
            const QString title =
                window.Table()->model()->headerData(column, Qt::Horizontal).toString();
            SCOPED_TRACE(title.toStdString());
            // What the header needs for the title, its margins included, as the style says.
            EXPECT_LE(header.sectionSizeHint(column), header.sectionSize(column));
            EXPECT_GE(header.height(), header.sizeHint().height());
        }
    }
    manager->Stop();
}

}  // namespace
}  // namespace quorvex

// Takes --locale=NAME and --scale=FACTOR and makes them the process's locale (LC_ALL, which
// fontconfig follows too) and Qt's scale factor before the application starts, on Qt's
// offscreen platform unless the environment names another.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--locale=")) {
            const QByteArray locale = QByteArray(arg.substr(9).data()) + ".UTF-8";
            qputenv("LC_ALL", locale);
            qputenv("LANG", locale);
            qunsetenv("LANGUAGE");
        } else if (arg.starts_with("--scale=")) {
            qputenv("QT_SCALE_FACTOR", QByteArray(arg.substr(8).data()));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
