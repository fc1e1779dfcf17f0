#include "metrics/Exposition.h"

#include "manager/TargetText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "manager/Utf8.h"

namespace quorvex {

namespace {

// A sample's value: a count, exact to its last digit, or a figure in seconds.
using Value = std::variant<std::uint64_t, double>;

// The longest text of a Value: 20 digits of a 64-bit count; a figure in seconds from whole
// microseconds has at most 17 significant digits after its leading zeros.
constexpr std::size_t kLongestValue = 32;

// A count as it is; seconds as a plain decimal (0.0003, not 3e-04), in the fewest digits that
// read back as the same double.
void AppendValue(std::string& out, const Value& value) {
    std::array<char, kLongestValue + 8> text{};
    char* const first = text.data();
    char* const last = text.data() + text.size();
    const auto result =
        std::holds_alternative<double>(value)
            ? std::to_chars(first, last, std::get<double>(value), std::chars_format::fixed)
            : std::to_chars(first, last, std::get<std::uint64_t>(value));
    out.append(first, result.ptr);
}

double Seconds(double microseconds) { return microseconds / 1e6; }

// A value of one family for one target; nullopt leaves the series out.
using Measure = std::optional<Value> (*)(const TargetFigures&);

struct Family {
    std::string_view name, type, help;
    Measure measure;
};

bool HasReplies(const TargetFigures& f) { return f.repliesRecorded > 0; }

constexpr std::array kTargetFamilies{
    Family{"quorvex_requests_sent_total", "counter", "Echo Requests sent to the target.",
           [](const TargetFigures& f) -> std::optional<Value> { return f.requestsSent; }},
    Family{"quorvex_replies_total", "counter",
           "Echo Replies from the target whose delay was recorded.",
           [](const TargetFigures& f) -> std::optional<Value> { return f.repliesRecorded; }},
    Family{"quorvex_requests_lost_total", "counter",
           "Requests counted lost: no reply within the reply timeout, or the target could not be "
           "looked up.",
           [](const TargetFigures& f) -> std::optional<Value> { return f.requestsLost; }},
    Family{"quorvex_last_delay_seconds", "gauge",
           "Delay of the latest recorded reply, measured to the microsecond.",
           [](const TargetFigures& f) -> std::optional<Value> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.lastDelayUs);
           }},
    Family{"quorvex_min_delay_seconds", "gauge",
           "Smallest recorded delay, measured to the microsecond.",
           [](const TargetFigures& f) -> std::optional<Value> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.minDelayUs);
           }},
    Family{"quorvex_max_delay_seconds", "gauge",
           "Largest recorded delay, measured to the microsecond.",
           [](const TargetFigures& f) -> std::optional<Value> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.maxDelayUs);
           }},
    Family{"quorvex_average_delay_seconds", "gauge",
           "Sum of the recorded delays divided by the number of replies recorded.",
           [](const TargetFigures& f) -> std::optional<Value> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(static_cast<double>(f.totalDelayUs) /
                              static_cast<double>(f.repliesRecorded));
           }},
};

// After the histogram: whether the target is down, and how often it went down.
constexpr std::array kOutageFamilies{
    Family{"quorvex_up", "gauge",
           "1 while the target is up, 0 while it is down: from 3 requests lost in a row, or a "
           "lookup of its name that failed, until its next reply.",
           [](const TargetFigures& f) -> std::optional<Value> {
               return std::uint64_t{f.down ? 0u : 1u};
           }},
    Family{"quorvex_outages_total", "counter",
           "Times the target went down: 3 requests lost in a row, or a lookup of its name that "
           "failed.",
           [](const TargetFigures& f) -> std::optional<Value> { return f.outages; }},
};

constexpr std::string_view kHistogram = "quorvex_delay_seconds";
constexpr std::string_view kHistogramHelp =
    "Delays of the recorded replies, measured to the microsecond; the buckets' bounds double from "
    "50 microseconds to 6.5536 seconds.";

// The le label of each finite bucket, then of +Inf: ,le="0.00005"} and so on, to end a target's
// label set.
std::array<std::string, kDelayBuckets + 1> BucketLabelEnds() {
    std::array<std::string, kDelayBuckets + 1> ends;
    for (std::size_t i = 0; i < kDelayBuckets; ++i) {
        std::array<char, 32> text{};
        // Plain decimals (0.00005, not 5e-05): the bound as a reader of the text expects it.
        const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                          Seconds(DelayBucketBoundUs(i)), std::chars_format::fixed);
        ends[i] = ",le=\"" + std::string(text.data(), result.ptr) + "\"}";
    }
    ends[kDelayBuckets] = ",le=\"+Inf\"}";
    return ends;
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// One family's header and a sample per target that has a value.
template <std::size_t N>
void AppendFamilies(std::string& out, const std::array<Family, N>& families,
                    const MetricsSnapshot& snapshot, const std::vector<std::string>& labels) {
    for (const Family& family : families) {
        AppendFamilyHeader(out, family.name, family.type, family.help);
        for (std::size_t i = 0; i < snapshot.targets.size(); ++i) {
            const std::optional<Value> value = family.measure(snapshot.targets[i]);
            if (!value) continue;
            out.append(family.name).append(labels[i]) += ' ';
            AppendValue(out, *value);
            out += '\n';
        }
    }
}

// The histogram of every target: cumulative bucket counts, +Inf being the replies recorded, the
// sum of the delays in seconds and the count.
void AppendHistogram(std::string& out, const MetricsSnapshot& snapshot,
                     const std::vector<std::string>& labels) {
    static const std::array<std::string, kDelayBuckets + 1> kBucketEnds = BucketLabelEnds();
    AppendFamilyHeader(out, kHistogram, "histogram", kHistogramHelp);
    for (std::size_t i = 0; i < snapshot.targets.size(); ++i) {
        const TargetFigures& figures = snapshot.targets[i];
        // The label set without its closing brace, to which each bucket adds its le.
        const std::string_view open(labels[i].data(), labels[i].size() - 1);
        std::uint64_t cumulative = 0;
        for (std::size_t bucket = 0; bucket <= kDelayBuckets; ++bucket) {
            cumulative = bucket < kDelayBuckets ? cumulative + figures.histogram[bucket]
                                                : figures.repliesRecorded;
            out.append(kHistogram).append("_bucket").append(open).append(kBucketEnds[bucket]) +=
                ' ';
            AppendValue(out, cumulative);
            out += '\n';
        }
        out.append(kHistogram).append("_sum").append(labels[i]) += ' ';
        AppendValue(out, Seconds(static_cast<double>(figures.totalDelayUs)));
        out += '\n';
        out.append(kHistogram).append("_count").append(labels[i]) += ' ';
        AppendValue(out, figures.repliesRecorded);
        out += '\n';
    }
}

// The label set of each target's series, in table order: target="..." and, from the second
// appearance of the same line on, occurrence="N".
std::vector<std::string> TargetLabels(const std::vector<TargetFigures>& targets) {
    std::vector<std::string> labels;
    labels.reserve(targets.size());
    std::unordered_map<std::string, std::uint64_t> seen;
    for (const TargetFigures& figures : targets) {
        std::string value = EscapeLabelValue(LabelValueOf(figures.target));
        const std::uint64_t occurrence = ++seen[value];
        std::string set = "{target=\"" + value + "\"";
        if (occurrence > 1) set += ",occurrence=\"" + std::to_string(occurrence) + "\"";
        labels.push_back(set + "}");
    }
    return labels;
}

// An upper bound of the text's length, so that it is written into one allocation of about its
// size rather than grown by doubling.
std::size_t LengthBound(const MetricsSnapshot& snapshot, const std::vector<std::string>& labels) {
    constexpr std::string_view kHeaderWords = "# HELP  \n# TYPE  \n";
    const auto header = [&](std::string_view name, std::string_view type, std::string_view help) {
        return kHeaderWords.size() + 2 * name.size() + type.size() + help.size();
    };
    std::size_t labelBytes = 0;
    for (const std::string& label : labels) labelBytes += label.size();
    const std::size_t targets = labels.size();
    std::size_t bound =
        header("quorvex_socket_info", "gauge", "") + 128 + snapshot.socketKind.size() * 4;
    const auto samples = [&](std::span<const Family> families) {
        std::size_t bytes = 0;
        for (const Family& family : families)
            bytes += header(family.name, family.type, family.help) +
                     targets * (family.name.size() + kLongestValue + 2) + labelBytes;
        return bytes;
    };
    bound += samples(kTargetFamilies) + samples(kOutageFamilies);
    // Per target: the buckets, each with its le (at most 20 bytes), then _sum and _count.
    bound += header(kHistogram, "histogram", kHistogramHelp) +
             (kDelayBuckets + 3) *
                 (targets * (kHistogram.size() + 7 + kLongestValue + 2 + 20) + labelBytes);
    return bound;
}

}  // namespace

std::string LabelValueOf(std::string_view raw) { return ShownText(raw); }

std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (;;) {
        const std::size_t special = value.find_first_of("\\\"\n");
        out.append(value.substr(0, special));
        if (special == std::string_view::npos) return out;
        out += value[special] == '\n' ? "\\n" : value[special] == '"' ? "\\\"" : "\\\\";
        value.remove_prefix(special + 1);
    }
}

std::string WriteExposition(const MetricsSnapshot& snapshot) {
    const std::vector<std::string> labels = TargetLabels(snapshot.targets);
    std::string out;
    out.reserve(LengthBound(snapshot, labels));
    AppendFamilyHeader(out, "quorvex_socket_info", "gauge",
                       "The kind of ICMP socket the probes use: datagram or raw.");
    // No kind before the probes exist, or without any probe: no socket was chosen.
    if (!snapshot.socketKind.empty())
        out.append("quorvex_socket_info{kind=\"")
            .append(EscapeLabelValue(LabelValueOf(snapshot.socketKind)))
            .append("\"} 1\n");
    AppendFamilies(out, kTargetFamilies, snapshot, labels);
    AppendHistogram(out, snapshot, labels);
    AppendFamilies(out, kOutageFamilies, snapshot, labels);
    return out;
}

}  // namespace quorvex
