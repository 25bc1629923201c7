#pragma once

#include "card.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace device {

// Reads that check what the card really stored, not only what it returned:
// each buffer is filled first with values the card would not store, so that
// a sample, a count or a byte the card left as it was is found. A test
// program must never report a value it did not see.

/// The value a scan's buffer holds before ZK583_TAD_Read: no converter gives it.
inline constexpr std::int32_t unstoredSample = std::numeric_limits<std::int32_t>::min();

/// What one ZK583_TAD_Read stored.
struct ScanRead
{
    std::int32_t returned = 0;         ///< what the call returned: the samples it claims
    std::int32_t stored = 0;           ///< samples that no longer hold unstoredSample
    std::int32_t firstUnstored = -1;   ///< the first sample left as it was; -1: none
};
/// Reads count samples into destination, checked.
ScanRead readScan(Card &card, std::int32_t handle, std::int32_t *destination, std::int32_t count);

/// What one ZK583_CNT_Read stored.
struct CounterRead
{
    std::int32_t status = 0;
    std::int32_t count = 0;
    std::int32_t time = 0;             ///< 0.1 us
    bool countStored = false;
    bool timeStored = false;
};
CounterRead readCounter(Card &card, std::int32_t handle, std::int32_t counter);

/// The EEPROM's block, bytes.
inline constexpr std::size_t eepromBlockBytes = 32;
/// The block's bytes, and one past them that no read may touch.
using EepromBlock = std::array<std::uint8_t, eepromBlockBytes + 1>;
/// A byte's fill before the first read of two, and (its complement) before the second.
std::uint8_t eepromFill(std::size_t i);

/// Two reads of the EEPROM's block into buffers filled differently: a byte
/// the card stored is the same in both, a byte it left is not.
struct EepromRead
{
    std::int32_t firstStatus = 0;
    std::int32_t secondStatus = 0;
    EepromBlock first{};
    EepromBlock second{};

    /// Leading bytes both reads agree on: what the card stores.
    std::size_t stored() const;
    /// Whether a read left its whole buffer as it was filled.
    bool firstStoredNothing() const;
    bool secondStoredNothing() const;
};
EepromRead readEepromTwice(Card &card, std::int32_t handle);

} // namespace device
