#pragma once

#include <cstdint>

/// What the programs know of the card itself, in one place: its clock, its
/// buffer, its converter and the ranges they use. Each entry is a fact of
/// the card's hardware or of how this program family drives it.
namespace device::cardfacts {

/// The pacer clock, in Hz: a continuous scan takes one sample per whole
/// number of its ticks, across all scanned channels.
inline constexpr std::int32_t pacerClockHz = 5'000'000;
/// The card's scan FIFO, in samples: what it holds between two reads.
inline constexpr std::int32_t fifoSamples = 65'536;
/// Analog input channels, 0..15.
inline constexpr std::int32_t inputChannels = 16;
/// The analog input's range code for -10..+10 V: every continuous scan is
/// converted in it, and the console's single-shot scan too.
inline constexpr std::int32_t scanRangeCode = 4;
/// The scan range's nominal span, in mV, before the card's own readings are known.
inline constexpr double scanBottomMillivolts = -10'000;
inline constexpr double scanTopMillivolts = 10'000;
/// The analog outputs' range code for -10..+10 V.
inline constexpr std::int32_t outputRangeCode = 3;
/// The analog input's range code for 0..+10 V: code 0 is exactly 0 V.
inline constexpr std::int32_t unipolarRangeCode = 1;
/// Codes of the 12-bit converter: 0..4095.
inline constexpr std::int32_t converterCodes = 4096;
/// Raw codes any card library of this family may return: a 16-bit converter's.
inline constexpr std::int32_t widestConverterCodes = 65'536;

} // namespace device::cardfacts
