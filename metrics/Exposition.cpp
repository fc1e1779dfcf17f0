#include "metrics/Exposition.h"

#include "manager/TargetText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "manager/Utf8.h"

namespace quorvex {

namespace {

std::string Integer(std::uint64_t value) { return std::to_string(value); }

// Milliseconds as seconds, in the shortest text that reads back as the same double.
std::string Seconds(double milliseconds) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), milliseconds / 1000);
    return std::string(text.data(), result.ptr);
}

// A value of one family for one target; nullopt leaves the series out.
using Measure = std::optional<std::string> (*)(const TargetFigures&);

struct Family {
    std::string_view name, type, help;
    Measure measure;
};

bool HasReplies(const TargetFigures& f) { return f.repliesRecorded > 0; }

constexpr std::array kTargetFamilies{
    Family{"quorvex_requests_sent_total", "counter", "Echo Requests sent to the target.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               return Integer(f.requestsSent);
           }},
    Family{"quorvex_replies_total", "counter",
           "Echo Replies from the target whose delay was recorded.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               return Integer(f.repliesRecorded);
           }},
    Family{"quorvex_requests_lost_total", "counter",
           "Requests counted lost: no reply within the reply timeout, or the target could not be "
           "looked up.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               return Integer(f.requestsLost);
           }},
    Family{"quorvex_last_delay_seconds", "gauge",
           "Delay of the latest recorded reply, measured in whole milliseconds.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.lastDelayMs);
           }},
    Family{"quorvex_min_delay_seconds", "gauge",
           "Smallest recorded delay, measured in whole milliseconds.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.minDelayMs);
           }},
    Family{"quorvex_max_delay_seconds", "gauge",
           "Largest recorded delay, measured in whole milliseconds.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(f.maxDelayMs);
           }},
    Family{"quorvex_average_delay_seconds", "gauge",
           "Sum of the recorded delays divided by the number of replies recorded.",
           [](const TargetFigures& f) -> std::optional<std::string> {
               if (!HasReplies(f)) return std::nullopt;
               return Seconds(static_cast<double>(f.totalDelayMs) /
                              static_cast<double>(f.repliesRecorded));
           }},
};

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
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
        if (occurrence > 1) set += ",occurrence=\"" + Integer(occurrence) + "\"";
        labels.push_back(set + "}");
    }
    return labels;
}

// An upper bound of the text's length, so that it is written into one allocation of about its
// size rather than grown by doubling.
std::size_t LengthBound(const MetricsSnapshot& snapshot, const std::vector<std::string>& labels) {
    // 20 digits of a 64-bit count; the shortest form of a double is at most 24 characters.
    constexpr std::size_t kLongestValue = 24;
    constexpr std::string_view kHeaderWords = "# HELP  \n# TYPE  \n";
    std::size_t bound = 2 * kHeaderWords.size() + 128 + snapshot.socketKind.size() * 2;
    for (const Family& family : kTargetFamilies) {
        bound +=
            kHeaderWords.size() + 2 * family.name.size() + family.type.size() + family.help.size();
        for (const std::string& label : labels)
            bound += family.name.size() + label.size() + kLongestValue + 2;
    }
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

    for (const Family& family : kTargetFamilies) {
        AppendFamilyHeader(out, family.name, family.type, family.help);
        for (std::size_t i = 0; i < snapshot.targets.size(); ++i) {
            const std::optional<std::string> value = family.measure(snapshot.targets[i]);
            if (value) out.append(family.name).append(labels[i]).append(" ").append(*value) += '\n';
        }
    }
    return out;
}

}  // namespace quorvex
