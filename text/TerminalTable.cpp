#include "text/TerminalTable.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "manager/ProbeRow.h"
#include "probe/DelayTimeProbe.h"

namespace quorvex {

namespace {

std::vector<SafeText> MakeSafeTexts(std::vector<std::string> raw, Charset charset) {
    std::vector<SafeText> safe;
    safe.reserve(raw.size());
    for (const std::string& text : raw) safe.push_back(MakeSafeText(text, charset));
    return safe;
}

// The widest texts FormatStatistics writes for a probe: delays of the whole reply timeout (a
// reply comes within it or not at all) and a loss of 100%.
std::array<int, TerminalTable::kFigureColumns> WidestFigures() {
    ProbeStatistics slowest;
    const auto timeoutMs = static_cast<std::uint32_t>(
        std::chrono::milliseconds(DelayTimeProbe::kReplyTimeout).count());
    slowest.totalDelayMs = timeoutMs;
    slowest.replyCount = 1;
    slowest.lastDelayMs = slowest.maxDelayMs = slowest.minDelayMs = timeoutMs;
    ProbeStatistics lossy;
    lossy.lostCount = 1;
    std::array<int, TerminalTable::kFigureColumns> widths = {};
    for (const ProbeStatistics& s : {slowest, lossy}) {
        const auto texts = FormatStatistics(s);
        for (std::size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], static_cast<int>(texts[c].size()));
    }
    return widths;
}

}  // namespace

TerminalTable::TerminalTable(const std::array<QString, kColumnCount>& titles,
                             std::vector<std::string> targets, Charset charset)
    : charset_(charset),
      targets_(MakeSafeTexts(std::move(targets), charset)),
      figures_(targets_.size()),
      figureWidths_(WidestFigures()),
      fits_(targets_.size()) {
    for (std::size_t c = 0; c < titles.size(); ++c)
        titles_[c] = MakeSafeText(titles[c].toStdString(), charset);
    for (const SafeText& target : targets_) widestTarget_ = std::max(widestTarget_, target.width);
    const ProbeStatistics none;
    for (std::size_t row = 0; row < figures_.size(); ++row) SetFigures(row, none);
}

void TerminalTable::SetFigures(std::size_t row, const ProbeStatistics& statistics) {
    // Figures are ASCII digits, spaces, "ms" and "%": their bytes are their columns.
    figures_[row] = FormatStatistics(statistics);
    for (std::size_t c = 0; c < kFigureColumns; ++c)
        figureWidths_[c] = std::max(figureWidths_[c], static_cast<int>(figures_[row][c].size()));
}

TerminalTable::Layout TerminalTable::LayoutFor(int width) const {
    const int wholeTarget = std::max(titles_[0].width, widestTarget_);
    Layout layout;
    for (std::size_t c = 1; c < kColumnCount; ++c)
        layout.widths[c] = std::max(titles_[c].width, figureWidths_[c - 1]);
    layout.widths[0] = wholeTarget;
    if (width <= 0) return layout;

    const auto sumOfFigureColumns = [&] {
        return std::accumulate(layout.widths.begin() + 1, layout.widths.end(), 0);
    };
    const int between = kColumnCount - 1;  // gaps in a line
    const int enough = std::min(wholeTarget, kFewestTargetColumns);
    for (int separator : {2, 1}) {
        const int room = width - sumOfFigureColumns() - between * separator;
        if (room >= enough) {
            layout.separator = separator;
            layout.widths[0] = std::min(wholeTarget, room);
            return layout;
        }
    }
    // Titles wider than their figures give way.
    layout.separator = 1;
    for (std::size_t c = 1; c < kColumnCount; ++c) layout.widths[c] = figureWidths_[c - 1];
    layout.widths[0] = std::clamp(width - sumOfFigureColumns() - between, 1, wholeTarget);
    // Whole columns go from the right while the line is still too wide.
    int lineWidth = layout.widths[0] + sumOfFigureColumns() + between;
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

void TerminalTable::Render(std::string& out, const Shape& shape) {
    const Layout layout = LayoutFor(shape.width);
    if (layout.widths[0] != fittedWidth_) FitTargets(layout.widths[0]);

    std::size_t rows = targets_.size();
    bool cut = false;
    if (shape.height > 0 && 1 + rows > static_cast<std::size_t>(shape.height)) {
        rows = static_cast<std::size_t>(std::max(shape.height - 2, 0));
        cut = shape.height >= 2;
    }
    const std::size_t lines = 1 + rows + (cut ? 1 : 0);
    std::size_t line = 0;
    const auto endLine = [&] {
        if (++line < lines || shape.endLastLine) out += shape.lineEnd;
    };
    const auto gap = [&] { out.append(static_cast<std::size_t>(layout.separator), ' '); };

    out += shape.lineStart;
    for (std::size_t c = 0; c < layout.columns; ++c) {
        if (c > 0) gap();
        const bool last = c + 1 == layout.columns;
        AppendFitted(out, titles_[c], FitText(titles_[c], layout.widths[c]), charset_, !last);
    }
    endLine();

    for (std::size_t row = 0; row < rows; ++row) {
        out += shape.lineStart;
        AppendFitted(out, targets_[row], fits_[row], charset_, layout.columns > 1);
        for (std::size_t c = 1; c < layout.columns; ++c) {
            gap();
            const std::string& figure = figures_[row][c - 1];
            out += figure;
            if (c + 1 < layout.columns)
                out.append(static_cast<std::size_t>(layout.widths[c]) - figure.size(), ' ');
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
}

}  // namespace quorvex
