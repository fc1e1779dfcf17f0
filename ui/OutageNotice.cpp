#include "ui/OutageNotice.h"

#include <QCoreApplication>

#include "ui/HistoryFormat.h"

namespace quorvex {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("quorvex::OutageNotice", text); }

// The first kNamedTargets of `names`, then how many more there are.
QString NameList(const QStringList& names) {
    const QString named = names.mid(0, OutageNotice::kNamedTargets).join(Tr(", "));
    if (names.size() <= OutageNotice::kNamedTargets) return named;
    return Tr("%1 and %2 more").arg(named).arg(names.size() - OutageNotice::kNamedTargets);
}

}  // namespace

OutageNotice NoticeFor(const std::vector<TargetChange>& changes, const QStringList& stillDown) {
    QStringList down, up;
    for (const TargetChange& change : changes) (change.down ? down : up).append(change.name);

    OutageNotice notice;
    notice.anyDown = !down.isEmpty() || !stillDown.isEmpty();
    QStringList lines;
    if (changes.size() == 1) {
        const TargetChange& change = changes.front();
        if (change.down) {
            notice.summary = Tr("%1 is down").arg(change.name);
            lines << Tr("Down since %1.").arg(FormatWallTime(change.at));
        } else {
            notice.summary = Tr("%1 is back up").arg(change.name);
            lines << (change.length ? Tr("Back after %1 down.").arg(FormatLength(*change.length))
                                    : Tr("Back up since %1.").arg(FormatWallTime(change.at)));
        }
    } else {
        if (up.isEmpty())
            notice.summary = Tr("%1 targets went down").arg(down.size());
        else if (down.isEmpty())
            notice.summary = Tr("%1 targets came back up").arg(up.size());
        else
            notice.summary = Tr("%1 down, %2 back up").arg(down.size()).arg(up.size());
        if (!down.isEmpty()) lines << Tr("Down: %1").arg(NameList(down));
        if (!up.isEmpty()) lines << Tr("Back up: %1").arg(NameList(up));
    }
    if (!stillDown.isEmpty()) lines << Tr("Still down: %1").arg(NameList(stillDown));
    notice.body = lines.join(QLatin1Char('\n'));
    return notice;
}

QString EscapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

}  // namespace quorvex
