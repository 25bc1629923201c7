#include "watchedcard.h"

#include "selftest.h"

namespace selftest {

WatchedCard::WatchedCard(device::Card &card, Watcher watcher)
    : m_card(card)
    , m_watcher(std::move(watcher))
{
}

template <typename Call>
auto WatchedCard::watch(const char *entryPoint, Call &&call) -> decltype(call())
{
    m_watcher(entryPoint);
    try {
        auto result = call();
        m_watcher(nullptr);
        return result;
    } catch (const CardLibraryFailure &) {
        m_watcher(nullptr);
        throw;
    } catch (const std::exception &thrown) {
        m_watcher(nullptr);
        throw LibraryThrew(std::string(entryPoint) + " threw " + thrown.what());
    } catch (...) {
        m_watcher(nullptr);
        throw LibraryThrew(std::string(entryPoint) + " threw an exception");
    }
}

#define WATCH(name, ...) watch("ZK583_" #name, [&] { return m_card.name(__VA_ARGS__); })

std::int32_t WatchedCard::OpenDevice(std::int32_t cardIndex) { return WATCH(OpenDevice, cardIndex); }
std::int32_t WatchedCard::CAL(std::int32_t handle) { return WATCH(CAL, handle); }
std::int32_t WatchedCard::AD(std::int32_t handle, std::int32_t channel, std::int32_t rangeCode,
                             std::int32_t extra1, std::int32_t extra2)
{
    return WATCH(AD, handle, channel, rangeCode, extra1, extra2);
}
double WatchedCard::ADV(std::int32_t rangeCode, std::int32_t raw) { return WATCH(ADV, rangeCode, raw); }
std::int32_t WatchedCard::TAD(std::int32_t handle, std::int32_t firstChannel, std::int32_t lastChannel,
                              std::int32_t scanSetting, std::int32_t extra1, std::int32_t extra2)
{
    return WATCH(TAD, handle, firstChannel, lastChannel, scanSetting, extra1, extra2);
}
std::int32_t WatchedCard::TAD_Poll(std::int32_t handle) { return WATCH(TAD_Poll, handle); }
std::int32_t WatchedCard::TAD_Read(std::int32_t handle, std::int32_t *destination, std::int32_t count)
{
    return WATCH(TAD_Read, handle, destination, count);
}
std::int32_t WatchedCard::TAD_Stop(std::int32_t handle) { return WATCH(TAD_Stop, handle); }
std::int32_t WatchedCard::DO(std::int32_t handle, std::int32_t word) { return WATCH(DO, handle, word); }
std::int32_t WatchedCard::DI(std::int32_t handle) { return WATCH(DI, handle); }
std::int32_t WatchedCard::DA_INI(std::int32_t handle) { return WATCH(DA_INI, handle); }
std::int32_t WatchedCard::DA(std::int32_t handle, std::int32_t output, std::int32_t rangeCode,
                             std::int32_t code)
{
    return WATCH(DA, handle, output, rangeCode, code);
}
std::int32_t WatchedCard::PRun(std::int32_t handle, std::int32_t channel, std::int32_t type,
                               std::int32_t firstValue, std::int32_t secondValue)
{
    return WATCH(PRun, handle, channel, type, firstValue, secondValue);
}
std::int32_t WatchedCard::PEnd(std::int32_t handle, std::int32_t channel) { return WATCH(PEnd, handle, channel); }
std::int32_t WatchedCard::CNT_Run(std::int32_t handle, std::int32_t counter, std::int32_t initialValue)
{
    return WATCH(CNT_Run, handle, counter, initialValue);
}
std::int32_t WatchedCard::CNT_Read(std::int32_t handle, std::int32_t counter, std::int32_t *count,
                                   std::int32_t *timeValue)
{
    return WATCH(CNT_Read, handle, counter, count, timeValue);
}
std::int32_t WatchedCard::EEPROM_Write(std::int32_t handle, const std::uint8_t *block)
{
    return WATCH(EEPROM_Write, handle, block);
}
std::int32_t WatchedCard::EEPROM_Read(std::int32_t handle, std::uint8_t *block)
{
    return WATCH(EEPROM_Read, handle, block);
}

#undef WATCH

} // namespace selftest
