/*
 * Caches ADV's reading per raw code for one range. The tables grow to all 65,536 codes only when
 * the first in-range code is asked. Codes outside that range go to the card every time and are
 * never kept.
 */
#include "millivolttable.h"

#include "cardfacts.h"

namespace device {

MillivoltTable::MillivoltTable(Card &card, std::int32_t rangeCode)
    : m_card(card)
    , m_rangeCode(rangeCode)
{
}

bool MillivoltTable::known(std::int32_t raw) const
{
    return raw >= 0 && raw < cardfacts::widestConverterCodes && !m_known.empty()
        && m_known[static_cast<std::size_t>(raw)];
}

double MillivoltTable::operator()(std::int32_t raw)
{
    if (raw < 0 || raw >= cardfacts::widestConverterCodes)
        return m_card.ADV(m_rangeCode, raw);
    if (m_known.empty()) {
        m_millivolts.resize(cardfacts::widestConverterCodes);
        m_known.assign(cardfacts::widestConverterCodes, false);
    }
    const auto code = static_cast<std::size_t>(raw);
    if (!m_known[code]) {
        m_millivolts[code] = m_card.ADV(m_rangeCode, raw);
        m_known[code] = true;
    }
    return m_millivolts[code];
}

std::vector<double> MillivoltTable::readings(std::int32_t count)
{
    std::vector<double> out;
    // A count of zero or less reserves nothing and gives an empty vector.
    out.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::int32_t raw = 0; raw < count; ++raw)
        out.push_back((*this)(raw));
    return out;
}

} // namespace device
