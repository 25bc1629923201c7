/*
 * Reads the card into buffers first filled with values it would not write, then counts what
 * changed. This tells a value the card left alone apart from one it wrote. Scan samples and
 * counter outputs start at the int32_t minimum, and the EEPROM is read twice, into a pattern and
 * into its complement.
 */
#include "checkedread.h"

#include <algorithm>

namespace device {

ScanRead readScan(Card &card, std::int32_t handle, std::int32_t *destination, std::int32_t count)
{
    std::fill(destination, destination + count, unstoredSample);
    ScanRead read;
    read.returned = card.TAD_Read(handle, destination, count);
    // stored and firstUnstored come from the buffer itself, apart from returned, so the two can be
    // compared.
    for (std::int32_t i = 0; i < count; ++i) {
        if (destination[i] != unstoredSample)
            ++read.stored;
        else if (read.firstUnstored < 0)
            read.firstUnstored = i;
    }
    return read;
}

CounterRead readCounter(Card &card, std::int32_t handle, std::int32_t counter)
{
    constexpr std::int32_t unset = std::numeric_limits<std::int32_t>::min();
    CounterRead read;
    read.count = unset;
    read.time = unset;
    read.status = card.CNT_Read(handle, counter, &read.count, &read.time);
    read.countStored = read.count != unset;
    read.timeStored = read.time != unset;
    return read;
}

std::uint8_t eepromFill(std::size_t i)
{
    // Cut to a byte: i=0 gives 0xA5, and i=1 gives 0xA5^0x1D = 0xB8.
    return static_cast<std::uint8_t>(0xA5 ^ (i * 0x1D));
}

namespace {

bool leftAsFilled(const EepromBlock &block, bool complement)
{
    for (std::size_t i = 0; i < eepromBlockBytes; ++i) {
        const std::uint8_t fill = complement ? std::uint8_t(~eepromFill(i)) : eepromFill(i);
        if (block[i] != fill)
            return false;
    }
    return true;
}

} // namespace

std::size_t EepromRead::stored() const
{
    std::size_t bytes = 0;
    // Counting stops at the first byte the two reads disagree on; the guard byte past the block is
    // never compared.
    while (bytes < eepromBlockBytes && first[bytes] == second[bytes])
        ++bytes;
    return bytes;
}

bool EepromRead::firstStoredNothing() const
{
    return leftAsFilled(first, false);
}

bool EepromRead::secondStoredNothing() const
{
    return leftAsFilled(second, true);
}

EepromRead readEepromTwice(Card &card, std::int32_t handle)
{
    EepromRead read;
    // All 33 bytes, the guard too, get a byte and its complement, so any byte that neither read
    // wrote differs between the buffers.
    for (std::size_t i = 0; i < read.first.size(); ++i) {
        read.first[i] = eepromFill(i);
        read.second[i] = static_cast<std::uint8_t>(~eepromFill(i));
    }
    read.firstStatus = card.EEPROM_Read(handle, read.first.data());
    read.secondStatus = card.EEPROM_Read(handle, read.second.data());
    return read;
}

} // namespace device
