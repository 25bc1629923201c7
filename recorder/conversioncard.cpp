#include "conversioncard.h"

#include "cardfacts.h"

#include <limits>

namespace recorder {

void ConversionCard::fill(device::Card &card, std::int32_t rangeCode)
{
    m_table = std::make_unique<device::MillivoltTable>(card, rangeCode);
    m_table->readings(device::cardfacts::widestConverterCodes);
}

double ConversionCard::ADV(std::int32_t rangeCode, std::int32_t raw)
{
    // No code outside a 16-bit converter's, nor another range, was asked of
    // the card: asking now would call into it from the writer's thread.
    if (!m_table || rangeCode != m_table->rangeCode() || !m_table->known(raw))
        return std::numeric_limits<double>::quiet_NaN();
    return (*m_table)(raw);
}

} // namespace recorder
