/*
 * Builds a top-level window for one probe: the target, a choice of range, a HistoryPlot, recent
 * and since-start figures, and the list of outages. Refresh reads the steady and wall clocks once
 * and passes them to RefreshPlot, RefreshFigures and RefreshOutages. These read probe_'s history
 * and statistics and update the widgets, changing a text only when it differs. A timer runs
 * Refresh while the window is shown and stops when it is hidden; picking a range rebuilds only the
 * plot, and the window deletes itself when closed.
 */
#include "ui/HistoryWindow.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "manager/ProbeRow.h"
#include "ui/HistoryFormat.h"
#include "ui/HistoryPlot.h"

namespace quorvex {

namespace {

using namespace std::chrono_literals;

// The spans of the recent figures, in the order of their rows.
constexpr std::array<std::chrono::minutes, 3> kRecentSpans = {1min, 10min, 60min};

// Milliseconds on the probe's steady clock; RefreshPlot uses only its difference to the wall
// clock.
std::int64_t SteadyMs(ProbeClock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Skips setText for an unchanged text, so a refresh that changes nothing does not make the label
// update.
void SetTextIfChanged(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
}

}  // namespace

HistoryWindow::HistoryWindow(const DelayTimeProbe& probe, const ProbeClock& clock, QWidget* owner)
    : QWidget(owner, Qt::Window),
      probe_(probe),
      clock_(clock),
      plot_(new HistoryPlot(this)),
      rangeGroup_(new QButtonGroup(this)),
      outages_(new QTreeWidget(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The title cuts the target to TitleText's default of 60 characters; the label below allows
    // 100.
    setWindowTitle(tr("%1 - History").arg(TitleText(probe.hostText)));

    auto* layout = new QVBoxLayout(this);

    // The target as written, a long one cut in the middle; its tooltip holds it whole, as the
    // main window's tooltip shows it.
    auto* target = new QLabel(TitleText(probe.hostText, 100), this);
    // Plain text, so the target is never read as rich-text markup.
    target->setTextFormat(Qt::PlainText);
    QFont bold = target->font();
    bold.setBold(true);
    target->setFont(bold);
    // convertFromPlainText escapes the target for the rich-text tooltip, and WhiteSpacePre keeps
    // its spaces as written.
    target->setToolTip(
        Qt::convertFromPlainText(QString::fromStdString(probe.hostText), Qt::WhiteSpacePre));
    // Assistive tools read the target as the label's name.
    target->setAccessibleDescription(tr("The target, as written in the target list"));
    layout->addWidget(target);

    // '&' marks the access key (Alt+1, Alt+3, Alt+2).
    auto* ranges = new QHBoxLayout;
    ranges->addWidget(new QLabel(tr("Range:"), this));
    const struct {
        Range range;
        QString text, description;
    } rangeChoices[] = {
        {Range::TenMinutes, tr("&10 minutes"), tr("Every request of the last 10 minutes")},
        {Range::ThreeHours, tr("&3 hours"),
         tr("One-minute summaries of the last 3 hours: smallest to largest delay, median, loss")},
        {Range::Day, tr("&24 hours"),
         tr("Five-minute summaries of the last 24 hours: smallest to largest delay, median, "
            "loss")},
    };
    for (const auto& choice : rangeChoices) {
        auto* button = new QRadioButton(choice.text, this);
        button->setAccessibleDescription(choice.description);
        // Each button's id is its Range value; RangeButton and the idToggled handler convert it
        // back.
        rangeGroup_->addButton(button, static_cast<int>(choice.range));
        ranges->addWidget(button);
    }
    // Checked before the connection is made, so this first check does not call SetRange.
    RangeButton(Range::TenMinutes)->setChecked(true);
    // idToggled also fires for the button being turned off; only the one turned on acts.
    connect(rangeGroup_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) SetRange(static_cast<Range>(id));
    });
    ranges->addStretch();
    layout->addLayout(ranges);

    plot_->setAccessibleName(tr("Delay over time"));
    layout->addWidget(plot_, 1);

    // The figures; assistive tools read each as its name and value.
    const auto addFigure = [this](QGridLayout& grid, Figure figure, int row, int column) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // figures_ is indexed by Figure; the two grids below fill six recent slots and five
        // since-start slots before the descriptions are set on them.
        figures_[static_cast<std::size_t>(figure)] = label;
        grid.addWidget(label, row, column);
    };
    auto* figuresRow = new QHBoxLayout;

    auto* recent = new QGroupBox(tr("Recent"), this);
    auto* recentGrid = new QGridLayout(recent);
    recentGrid->addWidget(new QLabel(tr("Loss"), recent), 0, 1, Qt::AlignRight);
    recentGrid->addWidget(new QLabel(tr("Mean"), recent), 0, 2, Qt::AlignRight);
    const QString spanNames[] = {tr("Last minute"), tr("Last 10 minutes"), tr("Last hour")};
    for (int row = 0; row < 3; ++row) {
        recentGrid->addWidget(new QLabel(spanNames[row], recent), row + 1, 0);
        // Row r holds loss figure 2r and mean figure 2r + 1, so the last 10 minutes (row 1) use
        // figures 2 and 3. This matches RefreshFigures, which writes texts[2i] and texts[2i + 1]
        // for kRecentSpans[i].
        addFigure(*recentGrid, static_cast<Figure>(2 * row), row + 1, 1);
        addFigure(*recentGrid, static_cast<Figure>(2 * row + 1), row + 1, 2);
    }
    recentGrid->setHorizontalSpacing(recentGrid->horizontalSpacing() * 3);
    // A stretching row below the last one keeps the rows at the top when the box is taller.
    recentGrid->setRowStretch(4, 1);
    figuresRow->addWidget(recent);

    auto* lifetime = new QGroupBox(tr("Since start"), this);
    auto* lifetimeGrid = new QGridLayout(lifetime);
    const QString lifetimeNames[] = {tr("Mean"), tr("Smallest"), tr("Largest"),
                                     tr("Standard deviation"), tr("Jitter")};
    for (int row = 0; row < 5; ++row) {
        lifetimeGrid->addWidget(new QLabel(lifetimeNames[row], lifetime), row, 0);
        // The since-start figures follow Figure::Mean in the order of the names above.
        addFigure(*lifetimeGrid, static_cast<Figure>(static_cast<int>(Figure::Mean) + row), row, 1);
    }
    lifetimeGrid->setHorizontalSpacing(lifetimeGrid->horizontalSpacing() * 3);
    lifetimeGrid->setRowStretch(5, 1);
    figuresRow->addWidget(lifetime);

    // In Figure order, the same order as the names in RefreshFigures.
    const QString figureDescriptions[kFigureCount] = {
        tr("Share of the requests sent in the last minute that got no reply"),
        tr("Mean round-trip delay of the replies to the requests of the last minute"),
        tr("Share of the requests sent in the last 10 minutes that got no reply"),
        tr("Mean round-trip delay of the replies to the requests of the last 10 minutes"),
        tr("Share of the requests sent in the last hour that got no reply"),
        tr("Mean round-trip delay of the replies to the requests of the last hour"),
        tr("Mean round-trip delay of every reply since Quorvex started"),
        tr("Smallest round-trip delay since Quorvex started"),
        tr("Largest round-trip delay since Quorvex started"),
        tr("Standard deviation of the round-trip delays since Quorvex started"),
        tr("Mean difference between the delays of consecutive replies since Quorvex started"),
    };
    for (std::size_t i = 0; i < kFigureCount; ++i)
        figures_[i]->setAccessibleDescription(figureDescriptions[i]);

    auto* outageBox = new QGroupBox(tr("Outages, newest first"), this);
    auto* outageLayout = new QVBoxLayout(outageBox);
    outages_->setColumnCount(kOutageColumnCount);
    outages_->setHeaderLabels({tr("Start"), tr("End"), tr("Length")});
    outages_->setRootIsDecorated(false);
    outages_->setSelectionMode(QAbstractItemView::SingleSelection);
    outages_->setAllColumnsShowFocus(true);
    outages_->header()->setStretchLastSection(true);
    outages_->setAccessibleName(tr("Outages"));
    outages_->setAccessibleDescription(
        tr("Times the target stopped answering, newest first: 3 requests lost in a row or a "
           "failed lookup begin one, the next reply ends it"));
    // Wide enough for both times and a length without scrolling sideways.
    const QFontMetrics metrics = outages_->fontMetrics();
    const int gap = 2 * metrics.height();
    // A default wall time measures how wide a formatted time is; each time column gets that width
    // plus a gap of two lines.
    const int timeWidth = metrics.horizontalAdvance(FormatWallTime({})) + gap;
    outages_->setColumnWidth(kOutageStart, timeWidth);
    outages_->setColumnWidth(kOutageEnd, timeWidth);
    outages_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no horizontal scroll bar, the minimum width must hold both time columns, a length as
    // long as 99 hours, the vertical scroll bar and the frame.
    outages_->setMinimumWidth(
        2 * timeWidth + metrics.horizontalAdvance(FormatLength(std::chrono::hours(99))) + gap +
        style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * outages_->frameWidth());
    // As tall as the figures beside it, at least a few rows; the plot takes the rest.
    outages_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    outages_->setMinimumHeight(6 * metrics.height());
    outageLayout->addWidget(outages_);
    figuresRow->addWidget(outageBox, 1);
    layout->addLayout(figuresRow);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
    close->setAccessibleDescription(tr("Closes this history window"));
    // Closing deletes the window through WA_DeleteOnClose.
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttons);

    // Escape, Ctrl+W and the platform's own Close keys (Ctrl+F4 on some), each once: a key
    // bound twice would be ambiguous and do nothing.
    QList<QKeySequence> closeKeys = {QKeySequence(Qt::Key_Escape),
                                     QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(keys)) closeKeys.append(keys);
    auto* closeShortcut = new QShortcut(this);
    closeShortcut->setKeys(closeKeys);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    refreshTimer_.setInterval(kRefreshInterval);
    connect(&refreshTimer_, &QTimer::timeout, this, &HistoryWindow::Refresh);
    // Fills the window before it is first shown; the timer itself starts only in showEvent.
    Refresh();
}

HistoryWindow::~HistoryWindow() = default;

QRadioButton* HistoryWindow::RangeButton(Range range) const {
    return static_cast<QRadioButton*>(rangeGroup_->button(static_cast<int>(range)));
}

void HistoryWindow::SetRange(Range range) {
    // Keeps the buttons in step when SetRange is called from elsewhere. Trace:
    // SetRange(ThreeHours) with range_ at TenMinutes checks that button. Its idToggled calls
    // SetRange(ThreeHours) again, which sets range_ and rebuilds the plot. Back here, range equals
    // range_ and the call returns, so the plot is rebuilt once.
    if (!RangeButton(range)->isChecked()) RangeButton(range)->setChecked(true);
    if (range == range_) return;
    range_ = range;
    // Only the plot depends on the range; the figures and outages wait for the next Refresh.
    RefreshPlot(clock_.Now(), clock_.WallNow());
}

void HistoryWindow::Refresh() {
    // Both clocks are read once, so the plot, the figures and the outage lengths share one moment.
    const ProbeClock::TimePoint now = clock_.Now();
    const ProbeClock::WallTime wallNow = clock_.WallNow();
    RefreshPlot(now, wallNow);
    RefreshFigures(now);
    RefreshOutages(wallNow);
}

void HistoryWindow::RefreshPlot(ProbeClock::TimePoint now, ProbeClock::WallTime wallNow) {
    const ProbeHistory& history = probe_.History();
    const std::int64_t wallNowMs = WallMs(wallNow);
    // The probe's clock to the wall clock, as of now.
    const std::int64_t offsetMs = wallNowMs - SteadyMs(now);
    HistoryPlotData data;
    data.toMs = wallNowMs;
    const auto addBands = [&](const std::vector<ProbeHistory::Summary>& summaries,
                              std::chrono::minutes span) {
        data.kind = HistoryPlotData::Kind::Summaries;
        data.bands.reserve(summaries.size());
        for (const ProbeHistory::Summary& s : summaries) {
            const std::int64_t start = SteadyMs(s.start) + offsetMs;
            // Each band ends one span after its start, so a one-minute summary covers 60000 ms.
            data.bands.push_back({start, start + std::chrono::milliseconds(span).count(), s.sent,
                                  s.lost, s.minUs, s.medianUs, s.maxUs});
        }
    };
    switch (range_) {
        case Range::TenMinutes: {
            data.kind = HistoryPlotData::Kind::Exchanges;
            data.fromMs =
                wallNowMs - std::chrono::milliseconds(ProbeHistory::kExchangeSpan).count();
            const std::vector<ProbeHistory::Exchange> exchanges = history.Exchanges();
            data.points.reserve(exchanges.size());
            for (const ProbeHistory::Exchange& e : exchanges)
                data.points.push_back({SteadyMs(e.at) + offsetMs, e.delayUs});
            break;
        }
        case Range::ThreeHours:
            addBands(history.Minutes(), 1min);
            data.fromMs = wallNowMs - std::chrono::milliseconds(3h).count();
            break;
        case Range::Day:
            addBands(history.FiveMinutes(), 5min);
            data.fromMs = wallNowMs - std::chrono::milliseconds(24h).count();
            break;
    }
    plot_->SetData(std::move(data));
    // The accessible description follows each new data set.
    DescribePlot();
}

void HistoryWindow::DescribePlot() {
    const HistoryPlotData& data = plot_->Data();
    const QString range = range_ == Range::TenMinutes   ? tr("The last 10 minutes")
                          : range_ == Range::ThreeHours ? tr("The last 3 hours")
                                                        : tr("The last 24 hours");
    std::uint64_t sent = 0, lost = 0;
    std::optional<std::uint32_t> smallest, largest;
    const auto reply = [&](std::uint32_t low, std::uint32_t high) {
        // The first reply sets both ends through value_or, and later replies only widen them.
        smallest = std::min(smallest.value_or(low), low);
        largest = std::max(largest.value_or(high), high);
    };
    // Each point is one request.
    for (const auto& p : data.points) {
        ++sent;
        if (!p.delayUs) ++lost;
        if (p.delayUs) reply(*p.delayUs, *p.delayUs);
    }
    for (const auto& b : data.bands) {
        sent += b.sent;
        lost += b.lost;
        // An all-lost band adds its counts without widening the delay range.
        if (b.sent > b.lost) reply(b.minUs, b.maxUs);
    }
    QString description;
    // Example: bands (60 sent, none lost, 300 to 900 µs) and (60 sent, 60 lost) give "120
    // requests, 60 lost, delays from 0.300 ms to 0.900 ms". The second band alone would give "60
    // requests, all lost".
    if (sent == 0)
        description = tr("%1: nothing recorded yet").arg(range);
    else if (!smallest)
        description = tr("%1: %2 requests, all lost").arg(range).arg(sent);
    else
        description = tr("%1: %2 requests, %3 lost, delays from %4 to %5")
                          .arg(range)
                          .arg(sent)
                          .arg(lost)
                          .arg(FormatDelayUs(*smallest), FormatDelayUs(*largest));
    // Set only when changed, so an unchanged plot raises no accessibility update.
    if (plot_->accessibleDescription() != description) plot_->setAccessibleDescription(description);
}

void HistoryWindow::RefreshFigures(ProbeClock::TimePoint now) {
    const ProbeHistory& history = probe_.History();
    std::array<QString, kFigureCount> texts;
    for (std::size_t i = 0; i < kRecentSpans.size(); ++i) {
        // The spans go in kRecentSpans order, which gives the loss and mean slots of each row.
        const ProbeHistory::Recent recent = history.RecentFigures(now, kRecentSpans[i]);
        texts[2 * i] = FormatLossPercent(recent.LossPercent());
        texts[2 * i + 1] = FormatDelayUs(recent.meanUs);
    }
    const ProbeStatistics s = probe_.Statistics();
    const auto index = [](Figure f) { return static_cast<std::size_t>(f); };
    texts[index(Figure::Mean)] = FormatDelayUs(s.MeanUs());
    // The smallest and largest delay are left empty before the first reply, so they show "–" until
    // then.
    const bool replied = s.replyCount > 0;
    texts[index(Figure::Smallest)] =
        FormatDelayUs(replied ? std::optional<double>(s.minDelayUs) : std::nullopt);
    texts[index(Figure::Largest)] =
        FormatDelayUs(replied ? std::optional<double>(s.maxDelayUs) : std::nullopt);
    texts[index(Figure::StdDev)] = FormatDelayUs(s.StdDevUs());
    texts[index(Figure::Jitter)] = FormatDelayUs(s.JitterUs());

    const QString names[kFigureCount] = {
        tr("Loss over the last minute"),
        tr("Mean delay over the last minute"),
        tr("Loss over the last 10 minutes"),
        tr("Mean delay over the last 10 minutes"),
        tr("Loss over the last hour"),
        tr("Mean delay over the last hour"),
        tr("Mean delay since start"),
        tr("Smallest delay since start"),
        tr("Largest delay since start"),
        tr("Standard deviation of the delay since start"),
        tr("Jitter since start"),
    };
    for (std::size_t i = 0; i < kFigureCount; ++i) {
        SetTextIfChanged(*figures_[i], texts[i]);
        // The accessible name pairs each figure's name with its value, so assistive tools read
        // both; it is set only when it changes.
        const QString name = tr("%1: %2").arg(names[i], texts[i]);
        if (figures_[i]->accessibleName() != name) figures_[i]->setAccessibleName(name);
    }
}

void HistoryWindow::RefreshOutages(ProbeClock::WallTime wallNow) {
    const ProbeHistory& history = probe_.History();
    // The count before the changes: a change that lands between the two reads is listed, and
    // listed again at the next refresh.
    const std::uint64_t changes = history.ChangeCount();
    // The list is rebuilt only when the probe's count of changes has moved; otherwise the rows
    // stay and only an ongoing outage's length is updated.
    if (changes != listedChanges_) {
        listedChanges_ = changes;
        outages_->clear();
        const std::vector<Outage> outages = OutagesOf(history.Changes());
        ongoingSince_.reset();
        // The list is newest first, so an ongoing outage can only be the first row; its start is
        // kept for the refreshes that do not rebuild the list.
        if (!outages.empty() && !outages.front().end) ongoingSince_ = outages.front().start;
        for (const Outage& outage : outages) {
            auto* item = new QTreeWidgetItem(outages_);
            item->setText(kOutageStart, FormatWallTime(outage.start));
            item->setText(kOutageEnd, outage.end ? FormatWallTime(*outage.end) : tr("ongoing"));
            item->setText(kOutageLength, FormatLength(outage.LengthAt(wallNow)));
        }
        // The rows just built already carry their lengths at wallNow.
        return;
    }
    // Only the newest outage can still go on; its length grows.
    if (ongoingSince_)
        outages_->topLevelItem(0)->setText(
            kOutageLength, FormatLength(Outage{*ongoingSince_, std::nullopt}.LengthAt(wallNow)));
}

void HistoryWindow::showEvent(QShowEvent* event) {
    // Refreshes on show, because the data may have aged while the timer was stopped.
    Refresh();
    refreshTimer_.start();
    QWidget::showEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent* event) {
    // A hidden window does no refresh work until it is shown again.
    refreshTimer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace quorvex
