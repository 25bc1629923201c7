#pragma once

#include "card.h"

#include <cstdint>
#include <vector>

namespace device {

/// Each raw code's reading in millivolts in one input range, asked of the
/// card's ADV once per code, when first met, and kept: the one conversion
/// the scope, the sample writers and the self-test share. Codes outside
/// 0..65535 are asked every time. Not for use from two threads at once.
class MillivoltTable
{
public:
    MillivoltTable(Card &card, std::int32_t rangeCode);
    MillivoltTable(const MillivoltTable &) = delete;
    MillivoltTable &operator=(const MillivoltTable &) = delete;

    std::int32_t rangeCode() const { return m_rangeCode; }
    /// The card asked.
    Card &card() const { return m_card; }
    /// The reading of raw, in mV, as the card's ADV gives it (NaN too).
    double operator()(std::int32_t raw);
    /// Codes 0..count-1's readings, in order: for the scope's 12-bit lanes.
    std::vector<double> readings(std::int32_t count);
    /// Whether raw was asked already (so reading it calls nothing).
    bool known(std::int32_t raw) const;

private:
    Card &m_card;
    const std::int32_t m_rangeCode;
    std::vector<double> m_millivolts;   ///< by raw code, once any is asked
    std::vector<bool> m_known;
};

} // namespace device
