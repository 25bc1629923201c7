#pragma once

#include "card.h"
#include "millivolttable.h"

#include <memory>

namespace recorder {

/// The card's conversion of raw codes to millivolts, the shared millivolt
/// table filled whole on the thread that owns the card, so that the file's
/// writer never calls into the card library while the reader does. Every
/// other entry point is refused (-1): the writer needs none.
class ConversionCard : public device::Card
{
public:
    /// Asks card's ADV for every code 0..65535 in rangeCode.
    void fill(device::Card &card, std::int32_t rangeCode);
    /// The table filled; null before fill().
    device::MillivoltTable *table() const { return m_table.get(); }

    double ADV(std::int32_t rangeCode, std::int32_t raw) override;

    std::int32_t OpenDevice(std::int32_t) override { return -1; }
    std::int32_t CAL(std::int32_t) override { return -1; }
    std::int32_t AD(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return -1; }
    std::int32_t TAD(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t) override { return -1; }
    std::int32_t TAD_Poll(std::int32_t) override { return -1; }
    std::int32_t TAD_Read(std::int32_t, std::int32_t *, std::int32_t) override { return -1; }
    std::int32_t TAD_Stop(std::int32_t) override { return -1; }
    std::int32_t DO(std::int32_t, std::int32_t) override { return -1; }
    std::int32_t DI(std::int32_t) override { return -1; }
    std::int32_t DA_INI(std::int32_t) override { return -1; }
    std::int32_t DA(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return -1; }
    std::int32_t PRun(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return -1; }
    std::int32_t PEnd(std::int32_t, std::int32_t) override { return -1; }
    std::int32_t CNT_Run(std::int32_t, std::int32_t, std::int32_t) override { return -1; }
    std::int32_t CNT_Read(std::int32_t, std::int32_t, std::int32_t *, std::int32_t *) override { return -1; }
    std::int32_t EEPROM_Write(std::int32_t, const std::uint8_t *) override { return -1; }
    std::int32_t EEPROM_Read(std::int32_t, std::uint8_t *) override { return -1; }

private:
    std::unique_ptr<device::MillivoltTable> m_table;
};

} // namespace recorder
