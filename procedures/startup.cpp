#include "procedures.h"

#include "formats.h"

#include <new>
#include <utility>

namespace procedures {

Procedures::Procedures(device::Card &card, console::OutputConsole &console,
                       console::WindowServices &window, std::string cardSource,
                       CardClaimer *claimer)
    : m_card(card)
    , m_console(console)
    , m_window(window)
    , m_cardSource(std::move(cardSource))
    , m_claimer(claimer)
    // calloc hands back untouched zero pages: the buffer costs memory only
    // where an acquisition has written.
    , m_sampleBuffer(static_cast<std::int32_t *>(
          std::calloc(sampleBufferSize, sizeof(std::int32_t))))
    , m_scanMillivolts(card, device::cardfacts::scanRangeCode)
{
    if (!m_sampleBuffer)
        throw std::bad_alloc();
    // The part an acquisition fills is touched once now, so that its ticks
    // take no page faults; the rest costs nothing until a read reaches it.
    volatile std::int32_t *sample = m_sampleBuffer.get();
    for (std::int32_t i = 0; i < prefaultedSamples; i += 1024)
        sample[i] = 0;
}

void Procedures::startUp()
{
    // A card another program reads is not opened: two readers of one FIFO
    // would each get part of the samples and no word of it.
    if (const std::string refusal = m_claimer ? m_claimer->claim(cardIndex) : std::string();
        !refusal.empty()) {
        m_deviceHandle = -1;
        m_window.setCaption("Error Load ZK583: " + refusal);
        m_window.beep();
        return;
    }
    m_deviceHandle = m_card.OpenDevice(cardIndex);
    if (m_deviceHandle == -1) {
        m_window.setCaption("Error Load ZK583");
        m_window.beep();
        return;
    }
    m_window.setCaption("ZK583 Testing Program  " + m_cardSource + " V1.0" + "  HANDLE="
                        + console::hexText(m_deviceHandle) + "H");
}

} // namespace procedures
