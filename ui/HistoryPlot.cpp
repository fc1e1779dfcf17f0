/*
 * Draws one HistoryPlotData. SetData stores it, and Relayout derives the delay scale (a tick step
 * and a round top) and the plot area. The area's margins come from the font, the widest delay
 * label and the number of legend lines. resizeEvent and font or language changes run Relayout
 * again, because the area depends on all of them. paintEvent maps times and delays into the area
 * through XOf and YOf, then draws the grid, ticks and labels, the data clipped to the area, the
 * loss marks in the top margin, the frame and the wrapped legend; XOf, YOf and the tick lists read
 * layout_, so they match the data only after Relayout has run for it.
 */
#include "ui/HistoryPlot.h"

#include <QDateTime>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex {

namespace {

// Length in pixels of an axis tick outside the area; the margins and the label boxes leave room
// for it.
constexpr int kTickLength = 4;
// Upper bound on an axis' steps: StepFor and TimeTicks both pick the smallest step that keeps the
// count of steps within it.
constexpr int kMaxTicks = 6;

const QColor kDelayColor(31, 111, 180);
const QColor kBandColor(110, 110, 110, 110);
// Shared by the loss triangles, the faint loss lines of the exchanges view and the median of the
// worst loss class.
const QColor kLossColor(214, 39, 40);

// Where the time axis' ticks may fall, in minutes of local time.
constexpr std::array<std::int64_t, 14> kTimeStepsMin = {1,  2,   5,   10,  15,  20,  30,
                                                        60, 120, 180, 240, 360, 720, 1440};

// The plot area's margins inside the widget.
struct Margins {
    int left, top, right, bottom;
};

// 1, 2 or 5 times a power of ten: the smallest step that reaches `largest` in at most
// kMaxTicks - 1 steps.
std::uint64_t StepFor(std::uint64_t largest) {
    // Example: for largest 1234 µs, the steps 1, 2, 5, 10, 20, 50, 100 and 200 all fall short (200
    // × 5 = 1000), so it returns 500, as 500 × 5 = 2500 reaches 1234.
    for (std::uint64_t power = 1;; power *= 10)
        for (const std::uint64_t factor : {1, 2, 5})
            if (factor * power * (kMaxTicks - 1) >= largest) return factor * power;
}

}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
    // Reachable by Tab only, so the focus frame painted at the end of paintEvent shows when a
    // keyboard user moves onto the plot.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // paintEvent fills the whole widget with the window colour first, as this attribute promises
    // Qt, so Qt need not clear the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryPlot::SetData(HistoryPlotData data) {
    data_ = std::move(data);
    // Relayout runs before update, so the scale and margins fit the new data by the time
    // paintEvent runs.
    Relayout();
    update();
}

void HistoryPlot::resizeEvent(QResizeEvent* event) {
    // The margins and the legend's wrapping depend on the width, so the area is worked out again
    // at the new size.
    Relayout();
    QWidget::resizeEvent(event);
}

QColor HistoryPlot::LossMarkColor() { return kLossColor; }

QColor HistoryPlot::MedianColor(std::uint32_t sent, std::uint32_t lost) {
    // lost / sent against 5 % and 20 %, in whole numbers.
    if (lost == 0 || sent == 0) return {44, 160, 44};
    // Widened to 64 bits so lost × 20 cannot overflow. Example: sent 60, lost 3 gives 60 ≤ 60, up
    // to 5 %; lost 4 gives 80 > 60 here, but 20 ≤ 60 on the next line, up to 20 %.
    if (std::uint64_t{lost} * 20 <= sent) return {31, 119, 180};
    if (std::uint64_t{lost} * 5 <= sent) return {148, 103, 189};
    return kLossColor;
}

void HistoryPlot::Relayout() {
    // The largest delay drawn: each reply's delay, and the maximum of each band that has at least
    // one reply; an all-lost band keeps 0 and is left out.
    std::uint32_t largest = 0;
    for (const auto& p : data_.points)
        if (p.delayUs) largest = std::max(largest, *p.delayUs);
    for (const auto& b : data_.bands)
        if (b.sent > b.lost) largest = std::max(largest, b.maxUs);
    // With no reply at all the axis still spans 1000 µs, with step 200 and top 1000.
    if (largest == 0) largest = 1000;
    const std::uint64_t step = StepFor(largest);
    layout_.stepUs = static_cast<std::uint32_t>(step);
    // Top rounded up to a whole number of steps: 1234 µs with step 500 gives 1500 and ticks at 0,
    // 500, 1000 and 1500. Since the step is at least 1, topUs is never 0, so YOf never divides by
    // zero.
    layout_.topUs = static_cast<std::uint32_t>((largest + step - 1) / step * step);

    const QFontMetrics fm = fontMetrics();
    int labelWidth = 0;
    // DelayTicks reads the stepUs and topUs just set, so this loop must come after them.
    for (const Tick& tick : DelayTicks())
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(tick.text));
    const int markSize = std::max(6, fm.height() / 2);
    // The legend wraps at the same width paintEvent uses, so the bottom margin holds exactly its
    // lines.
    const std::size_t legendLines = LegendLines(Legend(), width() - 2 * fm.height()).size();
    // Left holds the widest delay label plus the tick and a gap. Top holds the loss triangles,
    // markSize tall with their tip 2 px above the area. Right holds half an "00:00" label, so a
    // time label centred on the right edge is not cut. Bottom holds the ticks, one line of time
    // labels and the legend lines at fm.height() + 4 each, the offsets paintEvent draws them at.
    const Margins m{
        labelWidth + kTickLength + 6, markSize + 6,
        fm.horizontalAdvance(QStringLiteral("00:00")) / 2 + 6,
        kTickLength + fm.height() + 8 + static_cast<int>(legendLines) * (fm.height() + 4)};
    layout_.area =
        QRect(QPoint(m.left, m.top), QPoint(width() - 1 - m.right, height() - 1 - m.bottom));
}

std::vector<HistoryPlot::Tick> HistoryPlot::DelayTicks() const {
    const std::uint32_t step = layout_.stepUs;
    // Enough decimals to tell the ticks apart in milliseconds: a 500 µs step gives "0.5 ms", a 20
    // µs step gives "0.02 ms".
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    std::vector<Tick> ticks;
    // Runs from 0 to topUs inclusive; topUs is a multiple of the step, so the last tick sits on
    // the area's top edge.
    for (std::uint64_t us = 0; us <= layout_.topUs; us += step)
        ticks.push_back(
            {static_cast<std::int64_t>(us),
             QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1000.0, 0, 'f', decimals)});
    return ticks;
}

std::vector<HistoryPlot::Tick> HistoryPlot::TimeTicks() const {
    const std::int64_t span = data_.toMs - data_.fromMs;
    // An empty or reversed range gets no time ticks.
    if (span <= 0) return {};
    std::int64_t stepMs = kTimeStepsMin.back() * 60'000;
    // Finds the smallest step with at most kMaxTicks steps across the span. 10 minutes get
    // 2-minute steps (600000 / 120000 = 5), 3 hours get 30-minute steps and 24 hours get
    // 240-minute steps; a longer span keeps one day.
    for (const std::int64_t minutes : kTimeStepsMin)
        if (span / (minutes * 60'000) <= kMaxTicks) {
            stepMs = minutes * 60'000;
            break;
        }
    // On the local clock's round minutes and hours.
    const std::int64_t offsetMs =
        std::int64_t{QDateTime::fromMSecsSinceEpoch(data_.fromMs, Qt::LocalTime).offsetFromUtc()} *
        1000;
    // The ticks are rounded in local time: the UTC offset at fromMs shifts the start, so that
    // hourly ticks still fall on local whole hours in a zone 30 minutes off the hour. The offset
    // is taken off again when each tick is stored.
    const std::int64_t local = data_.fromMs + offsetMs;
    // Rounds up to the first multiple of the step at or after the start, so no tick lies left of
    // the area.
    std::int64_t first = (local / stepMs) * stepMs;
    if (first < local) first += stepMs;
    std::vector<Tick> ticks;
    for (std::int64_t t = first - offsetMs; t <= data_.toMs; t += stepMs)
        ticks.push_back(
            {t,
             QDateTime::fromMSecsSinceEpoch(t, Qt::LocalTime).toString(QStringLiteral("HH:mm"))});
    return ticks;
}

std::vector<HistoryPlot::LegendItem> HistoryPlot::Legend() const {
    using Swatch = LegendItem::Swatch;
    if (data_.kind == HistoryPlotData::Kind::Exchanges)
        return {{Swatch::Line, kDelayColor, tr("Delay of a reply")},
                {Swatch::LossMark, kLossColor, tr("Lost request")}};
    // The median swatches take their colours from MedianColor with sample counts from each class:
    // 1 of 20 lost is 5 %, 1 of 5 is 20 %.
    return {{Swatch::Band, kBandColor, tr("Smallest to largest delay")},
            {Swatch::Median, MedianColor(1, 0), tr("Median, nothing lost")},
            {Swatch::Median, MedianColor(20, 1), tr("up to 5% lost")},
            {Swatch::Median, MedianColor(5, 1), tr("up to 20% lost")},
            {Swatch::Median, MedianColor(1, 1), tr("more lost")},
            {Swatch::LossMark, kLossColor, tr("No reply")}};
}

int HistoryPlot::LegendItemWidth(const LegendItem& item) const {
    const QFontMetrics fm = fontMetrics();
    // A swatch 1.5 lines wide, a space, then the text: paintEvent places the swatch and the text
    // at these same offsets.
    return fm.height() * 3 / 2 + fm.horizontalAdvance(QLatin1Char(' ')) +
           fm.horizontalAdvance(item.text);
}

std::vector<std::vector<std::size_t>> HistoryPlot::LegendLines(const std::vector<LegendItem>& items,
                                                               int width) const {
    const int gap = fontMetrics().height();
    // Greedy wrapping with a gap of one line height between items. An item starts a new line only
    // when the current line already holds something, so an item wider than `width` gets a line of
    // its own, and even no items give one line.
    std::vector<std::vector<std::size_t>> lines(1);
    int used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int w = LegendItemWidth(items[i]);
        if (!lines.back().empty() && used + gap + w > width) {
            lines.emplace_back();
            used = 0;
        }
        used += (lines.back().empty() ? 0 : gap) + w;
        lines.back().push_back(i);
    }
    return lines;
}

int HistoryPlot::XOf(std::int64_t ms) const {
    const QRect& area = layout_.area;
    // A zero span counts as 1 ms to avoid dividing by zero. Example: fromMs 0, toMs 600000 and an
    // area starting at x 50 and 600 wide put 300000 ms at x 350. Times before fromMs land left of
    // the area, so callers clip or skip them.
    const std::int64_t span = std::max<std::int64_t>(data_.toMs - data_.fromMs, 1);
    return area.left() + static_cast<int>(std::llround(static_cast<double>(ms - data_.fromMs) *
                                                       area.width() / static_cast<double>(span)));
}

int HistoryPlot::YOf(std::uint32_t delayUs) const {
    const QRect& area = layout_.area;
    // 0 µs lands on the area's bottom row and topUs on its top row, bottom − (height − 1).
    return area.bottom() - static_cast<int>(std::llround(static_cast<double>(delayUs) *
                                                         (area.height() - 1) / layout_.topUs));
}

void HistoryPlot::DrawLossMark(QPainter& painter, int x) const {
    // A triangle pointing down at the time, above the plot area.
    const int size = std::max(6, fontMetrics().height() / 2);
    // The same size as Relayout's markSize, so the triangle, spanning from size + 2 px to 2 px
    // above the area, fits in the top margin.
    const int tip = layout_.area.top() - 2;
    const QPointF corners[3] = {QPointF(x - size / 2.0, tip - size),
                                QPointF(x + size / 2.0, tip - size), QPointF(x, tip)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLossColor);
    painter.drawPolygon(corners, 3);
}

void HistoryPlot::DrawExchanges(QPainter& painter) const {
    const QRect area = PlotArea();
    // A faint line down the plot at each lost request, under the delays.
    QColor faint = kLossColor;
    faint.setAlpha(70);
    painter.setPen(QPen(faint, 1));
    for (const auto& p : data_.points)
        if (!p.delayUs) painter.drawLine(XOf(p.atMs), area.top(), XOf(p.atMs), area.bottom());

    // A 1-pixel cosmetic pen: the raster engine draws its lines directly, where a wider pen's
    // outline would be stroked and filled (some 20 ms for 1200 exchanges).
    painter.setPen(QPen(kDelayColor, 0));
    painter.setBrush(Qt::NoBrush);
    QPolygonF run;  // replies in a row; a lost request breaks the line
    // A run of one reply draws nothing, since a polyline needs two points; the dots below cover
    // that case when the points are sparse.
    const auto drawRun = [&] {
        if (run.size() > 1) painter.drawPolyline(run);
        run.clear();
    };
    run.reserve(static_cast<qsizetype>(data_.points.size()));
    for (const auto& p : data_.points) {
        if (!p.delayUs) {
            drawRun();
            continue;
        }
        run.append(QPointF(XOf(p.atMs), YOf(*p.delayUs)));
    }
    drawRun();
    // Few enough replies to tell apart: a dot each, so a lone one between losses shows too.
    if (data_.points.size() * 4 < static_cast<std::size_t>(area.width())) {
        painter.setBrush(kDelayColor);
        for (const auto& p : data_.points)
            if (p.delayUs) painter.drawEllipse(QPointF(XOf(p.atMs), YOf(*p.delayUs)), 2.0, 2.0);
    }
}

void HistoryPlot::DrawSummaries(QPainter& painter) const {
    // The same bar height as the legend's median swatch.
    const int medianHeight = std::max(2, fontMetrics().height() / 6);
    painter.setPen(Qt::NoPen);
    for (const auto& b : data_.bands) {
        // A band with no request, or with every request lost, has no delays to draw; paintEvent
        // gives an all-lost band a loss mark instead.
        if (b.sent == 0 || b.sent == b.lost) continue;
        const int left = XOf(b.startMs);
        // At least one pixel wide, so a short span still shows.
        const int w = std::max(1, XOf(b.endMs) - left);
        const int top = YOf(b.maxUs);
        // Runs from the largest delay at the top down to the smallest; the +1 includes the
        // smallest delay's row.
        painter.fillRect(QRect(left, top, w, std::max(1, YOf(b.minUs) - top + 1)), kBandColor);
    }
    // Medians come in a second pass, so no neighbouring band's grey can cover one.
    for (const auto& b : data_.bands) {
        if (b.sent == 0 || b.sent == b.lost) continue;
        const int left = XOf(b.startMs);
        const int w = std::max(1, XOf(b.endMs) - left);
        painter.fillRect(QRect(left, YOf(b.medianUs) - medianHeight / 2, w, medianHeight),
                         MedianColor(b.sent, b.lost));
    }
}

void HistoryPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const QRect area = PlotArea();
    // Paints every pixel of the widget, as WA_OpaquePaintEvent requires.
    painter.fillRect(rect(), palette().window());
    painter.fillRect(area, palette().base());

    // Grid and axes' labels.
    QColor grid = palette().color(QPalette::Text);
    // Grid lines use the text colour at low alpha, so they follow the palette.
    grid.setAlpha(40);
    painter.setPen(palette().color(QPalette::Text));
    for (const Tick& tick : DelayTicks()) {
        const int y = YOf(static_cast<std::uint32_t>(tick.value));
        painter.setPen(grid);
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawLine(area.left() - kTickLength, y, area.left(), y);
        // The label box runs from the widget's left edge to 3 px left of the tick, with the text
        // aligned right against it.
        const QRect label(0, y - fm.height() / 2, area.left() - kTickLength - 3, fm.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, tick.text);
    }
    for (const Tick& tick : TimeTicks()) {
        const int x = XOf(tick.value);
        painter.setPen(grid);
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawLine(x, area.bottom(), x, area.bottom() + kTickLength);
        // Each time label is centred under its tick.
        const int w = fm.horizontalAdvance(tick.text);
        painter.drawText(QRect(x - w / 2 - 1, area.bottom() + kTickLength + 2, w + 2, fm.height()),
                         Qt::AlignCenter, tick.text);
    }

    // The clip and antialiasing apply to the data only; restore drops both before the marks, which
    // lie outside the area.
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    if (data_.kind == HistoryPlotData::Kind::Exchanges)
        DrawExchanges(painter);
    else
        DrawSummaries(painter);
    painter.restore();

    painter.setRenderHint(QPainter::Antialiasing);
    if (data_.kind == HistoryPlotData::Kind::Exchanges) {
        for (const auto& p : data_.points)
            if (!p.delayUs && p.atMs >= data_.fromMs) DrawLossMark(painter, XOf(p.atMs));
    } else {
        for (const auto& b : data_.bands)
            if (b.sent > 0 && b.sent == b.lost && b.startMs >= data_.fromMs)
                DrawLossMark(painter, (XOf(b.startMs) + XOf(b.endMs)) / 2);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    // The frame comes after the data, so a line at the area's edge cannot cover it.
    painter.drawRect(area);
    if (data_.points.empty() && data_.bands.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(area, Qt::AlignCenter, tr("Nothing recorded in this range yet"));
    }

    // The legend, in lines below the time axis' labels.
    const std::vector<LegendItem> items = Legend();
    const int lineHeight = fm.height() + 4;
    // Starts below the time labels, at the offsets Relayout reserved, and wraps at the same width,
    // so the lines fill the bottom margin exactly.
    int y = area.bottom() + kTickLength + fm.height() + 8;
    for (const auto& line : LegendLines(items, width() - 2 * fm.height())) {
        int x = area.left();
        for (const std::size_t i : line) {
            const LegendItem& item = items[i];
            const QRect swatch(x, y + 2, fm.height() * 3 / 2, fm.height() - 4);
            switch (item.swatch) {
                case LegendItem::Swatch::Line:
                    painter.setPen(QPen(item.color, 2));
                    painter.drawLine(swatch.left(), swatch.center().y(), swatch.right(),
                                     swatch.center().y());
                    break;
                case LegendItem::Swatch::LossMark: {
                    const int size = std::max(6, fm.height() / 2);
                    const QPointF c = swatch.center();
                    // In the legend the triangle is centred in its swatch instead of pointing at a
                    // time.
                    const QPointF corners[3] = {QPointF(c.x() - size / 2.0, c.y() - size / 2.0),
                                                QPointF(c.x() + size / 2.0, c.y() - size / 2.0),
                                                QPointF(c.x(), c.y() + size / 2.0)};
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(item.color);
                    painter.drawPolygon(corners, 3);
                    break;
                }
                case LegendItem::Swatch::Band:
                    painter.fillRect(swatch, item.color);
                    break;
                case LegendItem::Swatch::Median: {
                    const int h = std::max(2, fm.height() / 6);
                    painter.fillRect(
                        QRect(swatch.left(), swatch.center().y() - h / 2, swatch.width(), h),
                        item.color);
                    break;
                }
            }
            painter.setPen(palette().color(QPalette::Text));
            const int textX = swatch.right() + 1 + fm.horizontalAdvance(QLatin1Char(' '));
            painter.drawText(QRect(textX, y, fm.horizontalAdvance(item.text) + 1, fm.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, item.text);
            // Advances by LegendItemWidth plus the one-line gap that LegendLines counted, so the
            // drawn lines match the wrapping.
            x += LegendItemWidth(item) + fm.height();
        }
        y += lineHeight;
    }

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The focus frame lies 2 px outside the area, so it does not cover the data's edge.
        option.rect = area.adjusted(-2, -2, 2, 2);
        option.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void HistoryPlot::changeEvent(QEvent* event) {
    // The legend's texts, and the margins they take, follow the installed language.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        // A font change also counts, since every margin and the legend's wrapping come from the
        // font's metrics.
        Relayout();
        update();
    }
    QWidget::changeEvent(event);
}

QSize HistoryPlot::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // Preferred size is about 100 'x' widths by 18 lines; the minimum below is 50 by 12.
    return {fm.horizontalAdvance(QLatin1Char('x')) * 100, fm.height() * 18};
}

QSize HistoryPlot::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(QLatin1Char('x')) * 50, fm.height() * 12};
}

}  // namespace quorvex
