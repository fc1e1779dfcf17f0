#include "text/TerminalTable.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "probe/DelayTimeProbe.h"
#include "text/PreciseFigures.h"

namespace quorvex {

namespace {

std::vector<SafeText> MakeSafeTexts(std::vector<std::string> raw, Charset charset) {
    std::vector<SafeText> safe;
    safe.reserve(raw.size());
    for (const std::string& text : raw) safe.push_back(MakeSafeText(text, charset));
    return safe;
}

// The texts of a row's figure columns: the window's five, then the last minute's loss.
std::array<std::string, TerminalTable::kFigureColumns + 1> FigureTexts(
    const ProbeStatistics& statistics, const ProbeHistory::Recent& lastMinute) {
    std::array<std::string, TerminalTable::kFigureColumns + 1> texts;
    auto window = PreciseFigures(statistics);
    std::move(window.begin(), window.end(), texts.begin());
    texts.back() = RecentLossText(lastMinute);
    return texts;
}

// Statistics whose every delay is `us`.
ProbeStatistics AllDelays(std::uint32_t us) {
    ProbeStatistics s;
    s.replyCount = 1;
    s.totalDelayUs = s.lastDelayUs = s.maxDelayUs = s.minDelayUs = us;
    return s;
}

}  // namespace

TerminalTable::TerminalTable(const std::array<QString, kColumnCount>& titles,
                             std::vector<std::string> targets, Charset charset)
    : charset_(charset),
      targets_(MakeSafeTexts(std::move(targets), charset)),
      figures_(targets_.size()),
      strips_(targets_.size()),
      noteTexts_(targets_.size()),
      notes_(targets_.size()),
      fits_(targets_.size()) {
    for (std::size_t c = 0; c < titles.size(); ++c)
        titles_[c] = MakeSafeText(titles[c].toStdString(), charset);
    const auto own = OwnTitles();
    for (std::size_t c = kColumnCount; c < kTableColumns; ++c)
        titles_[c] = MakeSafeText(own[c - kColumnCount].toStdString(), charset);
    for (const SafeText& target : targets_) widestTarget_ = std::max(widestTarget_, target.width);

    // The widest figures a probe can show: a delay under a millisecond ("0.999 ms") or of the
    // whole reply timeout (a reply comes within it or not at all), and a loss of 100%.
    ProbeStatistics lossy;
    lossy.lostCount = 1;
    const auto timeoutUs = static_cast<std::uint32_t>(
        std::chrono::microseconds(DelayTimeProbe::kReplyTimeout).count());
    for (const ProbeStatistics& s : {AllDelays(999), AllDelays(timeoutUs), lossy}) {
        const auto texts = FigureTexts(s, {1, 1, std::nullopt});
        for (std::size_t c = 0; c < kFigureTexts; ++c)
            figureWidths_[c] = std::max(figureWidths_[c], static_cast<int>(texts[c].size()));
    }
    const ProbeStatistics none;
    for (std::size_t row = 0; row < figures_.size(); ++row) SetFigures(row, none);
}

std::array<QString, TerminalTable::kTableColumns - kColumnCount> TerminalTable::OwnTitles() {
    return {//: Column title of the terminal view: the loss rate over the last minute. It stands
            //: right of the column "Loss", the loss of the whole run.
            QCoreApplication::translate("quorvex::TerminalTable", "1 min"),
            //: Column title of the terminal view: one character per recent request, newest at the
            //: right.
            QCoreApplication::translate("quorvex::TerminalTable", "Recent")};
}

void TerminalTable::SetFigures(std::size_t row, const ProbeStatistics& statistics,
                               const ProbeHistory::Recent& lastMinute,
                               std::span<const ProbeHistory::Exchange> newest) {
    // Figures are ASCII digits, ".", "-", spaces, "ms" and "%": their bytes are their columns.
    figures_[row] = FigureTexts(statistics, lastMinute);
    for (std::size_t c = 0; c < kFigureTexts; ++c)
        figureWidths_[c] = std::max(figureWidths_[c], static_cast<int>(figures_[row][c].size()));
    strips_[row].Take(newest, statistics.down, kWidestStrip);
}

void TerminalTable::SetNotes(std::size_t row, const QStringList& notes) {
    if (notes == noteTexts_[row]) return;  // most rows have none, second after second
    noteTexts_[row] = notes;
    notes_[row].clear();
    for (const QString& note : notes) {
        // The target is escaped already; the note is the program's own text and addresses.
        SafeText line = targets_[row];
        const SafeText rest = MakeSafeText(": " + note.toStdString(), charset_);
        line.bytes += rest.bytes;
        line.width += rest.width;
        notes_[row].push_back(std::move(line));
    }
}

TerminalTable::Layout TerminalTable::LayoutFor(int width) const {
    const int wholeTarget = std::max(titles_[0].width, widestTarget_);
    Layout layout;
    for (std::size_t c = 1; c <= kLastMinuteColumn; ++c)
        layout.widths[c] = std::max(titles_[c].width, figureWidths_[c - 1]);
    layout.widths[0] = wholeTarget;
    if (width <= 0) {
        layout.strip = kLogStripMarks;
        return layout;
    }

    const auto sumOfFigureColumns = [&](std::size_t columns) {
        return std::accumulate(layout.widths.begin() + 1, layout.widths.begin() + columns, 0);
    };
    const int enough = std::min(wholeTarget, kFewestTargetColumns);
    // Every column, two spaces apart: column 0 keeps its whole text while the strip narrows, and
    // gives way only to the strip's fewest marks; then the strip goes.
    const int room = width - sumOfFigureColumns(kLastMinuteColumn + 1) - 2 * kLastMinuteColumn;
    const int besideStrip = room - 2 - kFewestStripMarks;
    if (besideStrip >= enough) {
        layout.widths[0] = std::min(wholeTarget, besideStrip);
        layout.strip = std::min(room - 2 - layout.widths[0], kWidestStrip);
        return layout;
    }
    if (room >= enough) {
        layout.widths[0] = std::min(wholeTarget, room);
        return layout;
    }

    // The window's six columns alone, by their rules.
    layout.columns = kColumnCount;
    const int between = kColumnCount - 1;  // gaps in a line
    for (int separator : {2, 1}) {
        const int left = width - sumOfFigureColumns(kColumnCount) - between * separator;
        if (left >= enough) {
            layout.separator = separator;
            layout.widths[0] = std::min(wholeTarget, left);
            return layout;
        }
    }
    // Titles wider than their figures give way.
    layout.separator = 1;
    for (std::size_t c = 1; c < kColumnCount; ++c) layout.widths[c] = figureWidths_[c - 1];
    layout.widths[0] =
        std::clamp(width - sumOfFigureColumns(kColumnCount) - between, 1, wholeTarget);
    // Whole columns go from the right while the line is still too wide.
    int lineWidth = layout.widths[0] + sumOfFigureColumns(kColumnCount) + between;
    while (lineWidth > width && layout.columns > 1) {
        --layout.columns;
        lineWidth -= layout.widths[layout.columns] + layout.separator;
    }
    return layout;
}

void TerminalTable::FitTargets(int width) {
    for (std::size_t row = 0; row < targets_.size(); ++row)
        fits_[row] = FitText(targets_[row], width);
    fittedWidth_ = width;
}

std::size_t TerminalTable::RowsShownAt(int height) const {
    if (height <= 0 || 1 + targets_.size() <= static_cast<std::size_t>(height))
        return targets_.size();
    return static_cast<std::size_t>(std::max(height - 2, 0));
}

void TerminalTable::Render(std::string& out, const Shape& shape) {
    const Layout layout = LayoutFor(shape.width);
    if (layout.widths[0] != fittedWidth_) FitTargets(layout.widths[0]);

    const std::size_t rows = RowsShownAt(shape.height);
    const bool cut = rows < targets_.size() && shape.height >= 2;
    std::size_t lines = 1 + rows + (cut ? 1 : 0);
    // The notes of the rows shown, as many as there are lines left for.
    std::size_t notes = 0;
    for (std::size_t row = 0; row < rows; ++row) notes += notes_[row].size();
    if (shape.height > 0)
        notes = std::min(notes, static_cast<std::size_t>(shape.height) -
                                    std::min<std::size_t>(lines, shape.height));
    lines += notes;
    std::size_t line = 0;
    const auto endLine = [&] {
        if (++line < lines || shape.endLastLine) out += shape.lineEnd;
    };
    const auto gap = [&] { out.append(static_cast<std::size_t>(layout.separator), ' '); };

    out += shape.lineStart;
    for (std::size_t c = 0; c < layout.columns; ++c) {
        if (c > 0) gap();
        const bool last = c + 1 == layout.columns && layout.strip == 0;
        AppendFitted(out, titles_[c], FitText(titles_[c], layout.widths[c]), charset_, !last);
    }
    if (layout.strip > 0) {
        gap();
        const SafeText& title = titles_[kStripColumn];
        AppendFitted(out, title, FitText(title, layout.strip), charset_, false);
    }
    endLine();

    for (std::size_t row = 0; row < rows; ++row) {
        out += shape.lineStart;
        const bool strip = layout.strip > 0 && !strips_[row].Empty();
        AppendFitted(out, targets_[row], fits_[row], charset_, layout.columns > 1);
        for (std::size_t c = 1; c < layout.columns; ++c) {
            gap();
            const std::string& figure = figures_[row][c - 1];
            out += figure;
            if (c + 1 < layout.columns || strip)
                out.append(static_cast<std::size_t>(layout.widths[c]) - figure.size(), ' ');
        }
        if (strip) {
            gap();
            strips_[row].Append(out, layout.strip, charset_);
        }
        endLine();
    }

    if (cut) {
        out += shape.lineStart;
        out += Ellipsis(charset_);
        out += " +";
        out += std::to_string(targets_.size() - rows);
        endLine();
    }

    for (std::size_t row = 0; row < rows && notes > 0; ++row) {
        for (const SafeText& note : notes_[row]) {
            if (notes == 0) break;
            --notes;
            out += shape.lineStart;
            const Fit fit = shape.width > 0 ? FitText(note, shape.width) : Fit{note.bytes.size()};
            AppendFitted(out, note, fit, charset_, false);
            endLine();
        }
    }
}

}  // namespace quorvex
