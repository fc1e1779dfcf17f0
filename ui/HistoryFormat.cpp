#include "ui/HistoryFormat.h"

#include <QCoreApplication>

#include <cmath>

#include "i18n/ProbeStatus.h"
#include "manager/TargetText.h"

namespace quorvex {

namespace {

const QString kNone = QStringLiteral("\u2013");  // en dash
const QString kEllipsis = QStringLiteral("\u2026");

// A character that ShownText lets through but a title must not carry as it is: one that
// changes how the text around it shows (bidirectional overrides, zero-width joiners), breaks
// the line, or has no agreed look.
bool EscapedInTitles(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Other_Format:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

// \u{HHHH}, as ShownText writes the escapes it makes.
QString EscapeOf(char32_t c) {
    return QStringLiteral("\\u{%1}").arg(
        QString::number(static_cast<unsigned>(c), 16).toUpper().rightJustified(4, u'0'));
}

}  // namespace

QString FormatDelayUs(std::optional<double> delayUs) {
    if (!delayUs) return kNone;
    return QStringLiteral("%1 ms").arg(*delayUs / 1000.0, 0, 'f', 3);
}

QString FormatLossPercent(std::optional<double> percent) {
    if (!percent) return kNone;
    return QStringLiteral("%1%").arg(*percent, 0, 'f', 1);
}

QString FormatLength(std::chrono::microseconds length) {
    const std::int64_t us = std::max<std::int64_t>(length.count(), 0);
    const std::int64_t tenths = (us + 50'000) / 100'000;
    if (tenths < 600)
        return QCoreApplication::translate("quorvex::HistoryFormat", "%1 s")
            .arg(static_cast<double>(tenths) / 10.0, 0, 'f', 1);
    const std::int64_t seconds = (us + 500'000) / 1'000'000;
    if (seconds < 3600)
        return QCoreApplication::translate("quorvex::HistoryFormat", "%1 min %2 s")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const std::int64_t minutes = seconds / 60;
    return QCoreApplication::translate("quorvex::HistoryFormat", "%1 h %2 min")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::int64_t WallMs(ProbeClock::WallTime at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

QString FormatWallTime(ProbeClock::WallTime at) { return LocalWallTimeText(at); }

std::chrono::microseconds Outage::LengthAt(ProbeClock::WallTime now) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(end.value_or(now) - start);
}

std::vector<Outage> OutagesOf(const std::vector<ProbeHistory::Change>& changes) {
    std::vector<Outage> outages;
    bool open = false;
    for (const ProbeHistory::Change& change : changes) {
        if (change.kind == ProbeHistory::Change::Kind::Down) {
            // A second down without an up between cannot come from one probe; the later one
            // starts the outage that is shown.
            if (open) outages.pop_back();
            outages.push_back({change.at, std::nullopt});
            open = true;
        } else if (open) {
            outages.back().end = change.at;
            open = false;
        }
    }
    return {outages.rbegin(), outages.rend()};
}

QString TitleText(const std::string& hostText, int maxCharacters) {
    const QString shown = QString::fromStdString(ShownText(hostText));
    // Whole characters and escapes, so a cut never splits one. In ShownText's output every
    // backslash begins an escape: \\, \xHH or \u{HHHH}.
    QStringList pieces;
    for (qsizetype i = 0; i < shown.size();) {
        qsizetype length = 1;
        if (shown[i] == u'\\') {
            const QChar kind = i + 1 < shown.size() ? shown[i + 1] : QChar();
            const qsizetype close = shown.indexOf(u'}', i);
            length = kind == u'x' ? 4 : kind == u'u' && close > i ? close + 1 - i : 2;
        } else if (shown[i].isHighSurrogate() && i + 1 < shown.size()) {
            length = 2;
        }
        const QString piece = shown.mid(i, length);
        const char32_t c = piece.toUcs4().value(0);
        pieces.append(piece.size() <= 2 && EscapedInTitles(c) ? EscapeOf(c) : piece);
        i += length;
    }
    qsizetype length = 0;
    for (const QString& piece : pieces) length += piece.size();
    if (length <= maxCharacters) return pieces.join(QString());

    // The start and the end (where a host name's domain is) stay; the ellipsis takes one.
    const qsizetype room = std::max(maxCharacters - 1, 2);
    const qsizetype headRoom = room - room / 3;
    const qsizetype tailRoom = room / 3;
    QString head, tail;
    for (qsizetype i = 0; i < pieces.size() && head.size() + pieces[i].size() <= headRoom; ++i)
        head += pieces[i];
    for (qsizetype i = pieces.size() - 1; i >= 0 && tail.size() + pieces[i].size() <= tailRoom; --i)
        tail.prepend(pieces[i]);
    return head + kEllipsis + tail;
}

}  // namespace quorvex
