#pragma once

#include "textmetrics.h"

#include <QFont>
#include <QFontMetrics>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

/// Console layout in the window font's own metrics. Widths that cannot
/// change are measured once: each ASCII character's advance, and each other
/// text the first time it is printed.
class FontTextMetrics : public console::TextMetrics
{
public:
    explicit FontTextMetrics(const QFont &font);
    int textWidth(std::string_view text) const override;
    int columnWidth() const override { return m_metrics.averageCharWidth(); }
    int lineHeight() const override { return m_metrics.lineSpacing(); }
    int ascent() const { return m_metrics.ascent(); }

private:
    QFontMetrics m_metrics;
    std::array<int, 128> m_asciiAdvance{};
    mutable std::unordered_map<std::string, int> m_otherWidths;
};
