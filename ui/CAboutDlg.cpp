#include "ui/CAboutDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "app/Version.h"
#include "ui/ApplicationIcon.h"
#include "ui/DesktopServices.h"
#include "ui/DialogUnits.h"
#include "ui/LinkButton.h"

namespace quorvex {

namespace {

// The box's layout, in dialog units.
struct Placement {
    int x, y, cx, cy;
};
constexpr int kWidth = 178, kHeight = 117;
constexpr Placement kNameAndVersion{47, 44, 82, 8};
constexpr Placement kLegalNotice{38, 59, 102, 8};
constexpr Placement kOk{63, 96, 50, 14};
constexpr Placement kIcon{78, 18, 21, 20};
constexpr Placement kVersionGroup{7, 6, 162, 84};
constexpr Placement kEmailLabel{42, 73, 24, 8};
constexpr Placement kContactLink{64, 72, 74, 12};

// quorvex.test is a reserved name (RFC 2606): no one else can own the address.
constexpr char kContactAddress[] = "mail@quorvex.test";

QRect Pixels(const DialogUnits& units, const Placement& at) {
    return units.Rect(at.x, at.y, at.cx, at.cy);
}

// A static text: shown exactly as written, from its top left corner; assistive tools read the
// text as its name.
QLabel* AddText(QWidget* box, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, box);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("About Quorvex"));
    // The dialog font is the application's default font, which Qt takes from the desktop (or
    // fontconfig's "Sans Serif"); the layout is measured in it.
    const DialogUnits units(fontMetrics());
    setFixedSize(units.Size(kWidth, kHeight));

    // The controls in layout order. Qt's focus chain follows the order of creation, so it
    // is also the tab order: OK, then the link.
    AddText(this, tr("Quorvex, version %1").arg(QLatin1String(kShortVersion)),
            Pixels(units, kNameAndVersion))
        ->setAccessibleDescription(tr("The program's name and version"));
    AddText(this, tr("© 2026 Quorvex developers"), Pixels(units, kLegalNotice))
        ->setAccessibleDescription(tr("Copyright notice"));

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setGeometry(Pixels(units, kOk));
    ok->setDefault(true);
    ok->setAccessibleDescription(tr("Closes the About box"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setGeometry(Pixels(units, kIcon));
    icon->setAlignment(Qt::AlignCenter);
    // At the style's large icon size, centred in its place.
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    icon->setPixmap(ApplicationIcon().pixmap(QSize(side, side), devicePixelRatio()));
    icon->setAccessibleName(tr("Quorvex icon"));
    icon->setAccessibleDescription(tr("The program's icon: an arrow down and an arrow up"));

    auto* group = new QGroupBox(tr("Version information"), this);
    group->setAccessibleDescription(tr("The program's name, version and legal notice"));
    group->setGeometry(Pixels(units, kVersionGroup));
    // It frames the icon and texts: painted first, under them.
    group->lower();

    QLabel* email = AddText(this, tr("Email:"), Pixels(units, kEmailLabel));
    email->setAccessibleDescription(tr("The developers' contact address follows"));

    const QString address = QLatin1String(kContactAddress);
    auto* link = new LinkButton(address, this);
    link->setGeometry(Pixels(units, kContactLink));
    email->setBuddy(link);
    link->setAccessibleName(tr("Email %1").arg(address));
    link->setAccessibleDescription(tr("Opens your mail program to write to the developers"));
    const QUrl target(QStringLiteral("mailto:") + address);
    connect(link, &LinkButton::clicked, this,
            [target] { DesktopServices::Current().OpenUrl(target); });

    ok->setFocus();
}

}  // namespace quorvex
