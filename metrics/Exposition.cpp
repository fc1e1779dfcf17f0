#include "metrics/Exposition.h"

#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvex {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence that starts `text` (Unicode 15, table 3-7), or, when
// there is none, the negated length of the maximal subpart to replace: at least one byte.
int SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    int trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        trailing = 2;
        low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
        trailing = 2;
        high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        trailing = 2;
    } else if (lead == 0xF0) {
        trailing = 3;
        low = 0x90;  // no overlong forms
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        trailing = 3;
        high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;  // 0x80-0xC1 and 0xF5-0xFF never start a sequence
    }
    for (int i = 1; i <= trailing; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return -i;
    }
    return trailing + 1;
}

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
// appearance of the same label text on, occurrence="N". Counted on the escaped text, since two
// different ill-formed lines can escape to the same one.
std::vector<std::string> TargetLabels(const std::vector<TargetFigures>& targets) {
    std::vector<std::string> labels;
    labels.reserve(targets.size());
    std::unordered_map<std::string, std::uint64_t> seen;
    for (const TargetFigures& figures : targets) {
        std::string value = EscapeLabelValue(figures.target);
        const std::uint64_t occurrence = ++seen[value];
        std::string set = "{target=\"" + value + "\"";
        if (occurrence > 1) set += ",occurrence=\"" + Integer(occurrence) + "\"";
        labels.push_back(set + "}");
    }
    return labels;
}

}  // namespace

std::string EscapeLabelValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        const int length = SequenceLength(raw);
        if (length < 0) {
            out += kReplacementCharacter;
            raw.remove_prefix(static_cast<std::size_t>(-length));
            continue;
        }
        switch (raw[0]) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out.append(raw.substr(0, static_cast<std::size_t>(length)));
        }
        raw.remove_prefix(static_cast<std::size_t>(length));
    }
    return out;
}

std::string WriteExposition(const MetricsSnapshot& snapshot) {
    std::string out;
    AppendFamilyHeader(out, "quorvex_socket_info", "gauge",
                       "The kind of ICMP socket the probes use: datagram or raw.");
    // No kind before the probes exist, or without any probe: no socket was chosen.
    if (!snapshot.socketKind.empty())
        out.append("quorvex_socket_info{kind=\"")
            .append(EscapeLabelValue(snapshot.socketKind))
            .append("\"} 1\n");

    const std::vector<std::string> labels = TargetLabels(snapshot.targets);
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
