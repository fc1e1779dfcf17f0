#include "ui/LinkButton.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace quorvex {

namespace {

// The text keeps this far from the sides, like a button's label: room for the focus frame
// (one pixel and one of space) and one pixel more.
constexpr int kTextInset = 3;
// The focus frame lies this far outside the text.
constexpr int kFocusSpacing = 2;

// What assistive tools see of a LinkButton: a link, not a push button. Its name is the
// accessible name if one is set, else the shown text; pressing it follows the link.
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkButton* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return Link()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            Link()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    LinkButton* Link() const { return static_cast<LinkButton*>(widget()); }
};

QAccessibleInterface* LinkAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(LinkButton::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new LinkAccessible(static_cast<LinkButton*>(object));
    return nullptr;
}

}  // namespace

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(LinkAccessibleFactory), true);
    static_cast<void>(factoryInstalled);
    setText(text);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize LinkButton::sizeHint() const {
    return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2 * kTextInset, 2);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    const QRect area = rect().adjusted(kTextInset, 0, -kTextInset, 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const QRect textRect = fontMetrics().boundingRect(area, flags, text());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link));
    painter.drawText(area, flags, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect.adjusted(-kFocusSpacing, -1, kFocusSpacing, 1) & rect();
        focus.backgroundColor = palette().color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
    // A focused button in a dialog takes Enter for itself instead of the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace quorvex
