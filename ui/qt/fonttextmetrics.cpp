/*
 * Measures console text widths in one font. It caches each ASCII character's advance up front, and
 * each whole non-ASCII text the first time it is measured.
 */
#include "fonttextmetrics.h"

#include "qtext.h"

FontTextMetrics::FontTextMetrics(const QFont &font)
    : m_metrics(font)
{
    for (int c = 0; c < 128; ++c)
        m_asciiAdvance[std::size_t(c)] = m_metrics.horizontalAdvance(QChar(c));
}

int FontTextMetrics::textWidth(std::string_view text) const
{
    int width = 0;
    for (const char c : text) {
        // At the first byte of 128 or above, the partial sum is dropped and the whole text is
        // measured as one string. "AB" is the sum of the advances of 'A' and 'B'.
        if (static_cast<unsigned char>(c) >= 128) {
            // Not plain ASCII: measured as a whole, once.
            auto found = m_otherWidths.find(std::string(text));
            if (found == m_otherWidths.end())
                found = m_otherWidths.emplace(text, m_metrics.horizontalAdvance(qText(text))).first;
            return found->second;
        }
        width += m_asciiAdvance[std::size_t(c)];
    }
    return width;
}
