#include "conversioncard.h"

#include <limits>

namespace recorder {

void ConversionCard::fill(device::Card &card, std::int32_t rangeCode)
{
    m_rangeCode = rangeCode;
    m_millivolts.resize(65536);
    for (std::int32_t raw = 0; raw < 65536; ++raw)
        m_millivolts[std::size_t(raw)] = card.ADV(rangeCode, raw);
}

double ConversionCard::ADV(std::int32_t rangeCode, std::int32_t raw)
{
    // No code outside a 16-bit converter's, nor another range, was asked of the card.
    if (rangeCode != m_rangeCode || raw < 0 || std::size_t(raw) >= m_millivolts.size())
        return std::numeric_limits<double>::quiet_NaN();
    return m_millivolts[std::size_t(raw)];
}

} // namespace recorder
