/*
 * Builds the plain-text desktop notice for one gathering interval's target changes, and escapes
 * text for servers that read a notice body as markup. NoticeFor sorts the changes into down and up
 * lists. It names the target in the summary when exactly one changed, and gives counts otherwise.
 * It then adds body lines for the changes and for the targets still down. NameList keeps those
 * lines short, and EscapeMarkup is left for the caller to apply to the finished body.
 */
#include "ui/OutageNotice.h"

#include <QCoreApplication>

#include "ui/HistoryFormat.h"

namespace quorvex {

namespace {

// The first kNamedTargets of `names`, then how many more there are.
QString NameList(const QStringList& names) {
    // mid(0, 5) takes at most five names, so seven names give the first five joined by ", "
    // followed by "and 2 more"; with five or fewer the joined list is the whole result.
    const QString named = names.mid(0, OutageNotice::kNamedTargets)
                              .join(QCoreApplication::translate("quorvex::OutageNotice", ", "));
    if (names.size() <= OutageNotice::kNamedTargets) return named;
    return QCoreApplication::translate("quorvex::OutageNotice", "%1 and %2 more")
        .arg(named)
        .arg(names.size() - OutageNotice::kNamedTargets);
}

}  // namespace

OutageNotice NoticeFor(const std::vector<TargetChange>& changes, const QStringList& stillDown) {
    QStringList down, up;
    // Each change lands in exactly one list, keeping the order of `changes`.
    for (const TargetChange& change : changes) (change.down ? down : up).append(change.name);

    OutageNotice notice;
    // A lone "back up" change still reports anyDown when other targets were already down.
    notice.anyDown = !down.isEmpty() || !stillDown.isEmpty();
    QStringList lines;
    if (changes.size() == 1) {
        const TargetChange& change = changes.front();
        if (change.down) {
            notice.summary =
                QCoreApplication::translate("quorvex::OutageNotice", "%1 is down").arg(change.name);
            lines << QCoreApplication::translate("quorvex::OutageNotice", "Down since %1.")
                         .arg(FormatWallTime(change.at));
        } else {
            notice.summary = QCoreApplication::translate("quorvex::OutageNotice", "%1 is back up")
                                 .arg(change.name);
            // A known length tells how long the outage lasted; without one the notice falls back
            // to the time of the reply that ended it.
            lines << (change.length ? QCoreApplication::translate("quorvex::OutageNotice",
                                                                  "Back after %1 down.")
                                          .arg(FormatLength(*change.length))
                                    : QCoreApplication::translate("quorvex::OutageNotice",
                                                                  "Back up since %1.")
                                          .arg(FormatWallTime(change.at)));
        }
    } else {
        // With several changes the summary depends on which kinds occur, so 3 down and 1 up read
        // "3 down, 1 back up".
        if (up.isEmpty())
            notice.summary =
                QCoreApplication::translate("quorvex::OutageNotice", "%1 targets went down")
                    .arg(down.size());
        else if (down.isEmpty())
            notice.summary =
                QCoreApplication::translate("quorvex::OutageNotice", "%1 targets came back up")
                    .arg(up.size());
        else
            notice.summary =
                QCoreApplication::translate("quorvex::OutageNotice", "%1 down, %2 back up")
                    .arg(down.size())
                    .arg(up.size());
        if (!down.isEmpty())
            lines << QCoreApplication::translate("quorvex::OutageNotice", "Down: %1")
                         .arg(NameList(down));
        if (!up.isEmpty())
            lines << QCoreApplication::translate("quorvex::OutageNotice", "Back up: %1")
                         .arg(NameList(up));
    }
    // Added after the change lines in both branches, so the notice always ends by listing targets
    // that stayed down.
    if (!stillDown.isEmpty())
        lines << QCoreApplication::translate("quorvex::OutageNotice", "Still down: %1")
                     .arg(NameList(stillDown));
    notice.body = lines.join(QLatin1Char('\n'));
    return notice;
}

// Each character is replaced on its own and the output is never rescanned, so an existing "&amp;"
// becomes "&amp;amp;" rather than staying as it is; quotes pass through unchanged.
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
