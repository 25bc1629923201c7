#pragma once

#include "card.h"
#include "cardclaimer.h"
#include "cardfacts.h"
#include "millivolttable.h"
#include "outputconsole.h"
#include "windowservices.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace procedures {

/// What an acquisition has taken so far, as a save reads it.
struct AcquisitionRecord
{
    const std::int32_t *samples;    ///< the sample buffer, scan after scan
    std::int32_t samplesTaken;      ///< samples in the buffer
    std::int32_t firstChannel;      ///< channel of each scan's first sample
    std::int32_t lastChannel;       ///< channel of each scan's last sample
    double scansPerSecond;          ///< the paced scan rate
    std::int32_t rangeCode;         ///< the input range every sample was converted in
    std::uint32_t number;           ///< counts acquisitions started; a new one reuses the buffer
};

/// Start-up and the card test procedures behind the buttons and the timer.
/// Each runs to its end on the user-interface thread; they share the card
/// handle and the continuous-acquisition state.
class Procedures
{
public:
    /// Samples the acquisition buffer holds.
    static constexpr std::int32_t sampleBufferSize = 10'000'001;
    /// Samples an acquisition reaches: its limit and one more batch of a
    /// card's FIFO.
    static constexpr std::int32_t prefaultedSamples = 200'000 + device::cardfacts::fifoSamples;
    /// Pacer clock ticks per sample of the continuous scan (TAD's last argument).
    static constexpr std::int32_t pacerDivisor = 50;

    /// The card the console opens.
    static constexpr std::int32_t cardIndex = 0;

    /// cardSource names the card library in use, for the window caption.
    /// claimer claims the card before start-up opens it; nullptr when the
    /// card is this process's own (a test's card).
    Procedures(device::Card &card, console::OutputConsole &console,
               console::WindowServices &window, std::string cardSource,
               CardClaimer *claimer = nullptr);

    /// Claims and opens card 0, and shows in the caption whether it was found
    /// or why another program keeps it.
    void startUp();

    /// Starts the continuous scan of channels 0 to 15 and the timer.
    void startAcquisition();
    /// Collects the samples ready, in whole scans; ends at the sample limit.
    void acquisitionTick();

    /// Converts channels 0 to 15 once and lists raw values and millivolts.
    void singleShotScan();

    /// Writes 0x55AA to the digital output.
    void writeDigitalOutput();
    /// Shows the digital input word in hexadecimal.
    void readDigitalInput();
    /// Sets analog output 0 to its top code and output 1 to its bottom code.
    void setAnalogOutputs();
    /// Starts both pulse outputs.
    void startPulseOutputs();
    /// Stops both pulse outputs.
    void stopPulseOutputs();

    /// Starts counter 0 from 10000.
    void startCounter();
    /// Reads counter 0's count, or its time once the count is over.
    void readCounter();
    /// Writes ten bytes to the EEPROM and lists them beside the bytes read back.
    void testEeprom();

    /// The card the procedures call.
    device::Card &card() const { return m_card; }
    std::int32_t deviceHandle() const { return m_deviceHandle; }
    std::int32_t samplesTaken() const { return m_samplesTaken; }
    const std::int32_t *sampleBuffer() const { return m_sampleBuffer.get(); }
    /// The samples the latest acquisition has taken so far, and how it took them.
    AcquisitionRecord acquisition() const;
    /// The readings of the scan's range, asked of the card once per code:
    /// the scope and the sample writers share them.
    device::MillivoltTable &scanMillivolts() { return m_scanMillivolts; }

private:
    struct FreeDeleter
    {
        void operator()(std::int32_t *p) const { std::free(p); }
    };

    device::Card &m_card;
    console::OutputConsole &m_console;
    console::WindowServices &m_window;
    const std::string m_cardSource;
    CardClaimer *const m_claimer;

    std::int32_t m_deviceHandle = 0;

    // Continuous acquisition.
    std::int32_t m_firstChannel = 0;
    std::int32_t m_lastChannel = 0;
    std::int32_t m_scanSetting = 0;
    std::int32_t m_sampleLimit = 0;
    std::int32_t m_samplesTaken = 0;
    std::uint32_t m_acquisitionNumber = 0;
    std::unique_ptr<std::int32_t[], FreeDeleter> m_sampleBuffer;
    device::MillivoltTable m_scanMillivolts;
};

} // namespace procedures
