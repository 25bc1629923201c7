#pragma once

#include "card.h"

#include <functional>

namespace selftest {

/// The card with every call watched: the supervisor is told which entry
/// point is called before the call and that it returned after it, so that a
/// call that crashes or never returns can be named. A C++ exception that
/// leaves the card library becomes LibraryThrew, naming the entry point.
class WatchedCard : public device::Card
{
public:
    /// Told the exported name of the entry point before each call, and
    /// nullptr once it returned.
    using Watcher = std::function<void(const char *entryPoint)>;

    WatchedCard(device::Card &card, Watcher watcher);

    std::int32_t OpenDevice(std::int32_t cardIndex) override;
    std::int32_t CAL(std::int32_t handle) override;
    std::int32_t AD(std::int32_t handle, std::int32_t channel, std::int32_t rangeCode,
                    std::int32_t extra1, std::int32_t extra2) override;
    double ADV(std::int32_t rangeCode, std::int32_t raw) override;
    std::int32_t TAD(std::int32_t handle, std::int32_t firstChannel, std::int32_t lastChannel,
                     std::int32_t scanSetting, std::int32_t extra1, std::int32_t extra2) override;
    std::int32_t TAD_Poll(std::int32_t handle) override;
    std::int32_t TAD_Read(std::int32_t handle, std::int32_t *destination,
                          std::int32_t count) override;
    std::int32_t TAD_Stop(std::int32_t handle) override;
    std::int32_t DO(std::int32_t handle, std::int32_t word) override;
    std::int32_t DI(std::int32_t handle) override;
    std::int32_t DA_INI(std::int32_t handle) override;
    std::int32_t DA(std::int32_t handle, std::int32_t output, std::int32_t rangeCode,
                    std::int32_t code) override;
    std::int32_t PRun(std::int32_t handle, std::int32_t channel, std::int32_t type,
                      std::int32_t firstValue, std::int32_t secondValue) override;
    std::int32_t PEnd(std::int32_t handle, std::int32_t channel) override;
    std::int32_t CNT_Run(std::int32_t handle, std::int32_t counter,
                         std::int32_t initialValue) override;
    std::int32_t CNT_Read(std::int32_t handle, std::int32_t counter, std::int32_t *count,
                          std::int32_t *timeValue) override;
    std::int32_t EEPROM_Write(std::int32_t handle, const std::uint8_t *block) override;
    std::int32_t EEPROM_Read(std::int32_t handle, std::uint8_t *block) override;

private:
    template <typename Call>
    auto watch(const char *entryPoint, Call &&call) -> decltype(call());

    device::Card &m_card;
    Watcher m_watcher;
};

} // namespace selftest
