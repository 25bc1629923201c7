#pragma once

// What the Python module does with the card, in standard C++: the library
// found and bound as the programs do it, the card's calls checked and timed,
// the scan read through the shared scan reader. The binding (module.cpp) only
// converts arguments, arrays and exceptions, and releases the interpreter's
// lock around every call into here that may wait.

#include "options.h"
#include "scanreader.h"

#include "cardclaim.h"
#include "cardlibrary.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zk583py {

/// The failures a script can catch, each raised in Python as the class of
/// the same name under zk583.Error.
struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
/// The card library or one of its entry points cannot be found.
struct LibraryError : Error
{
    using Error::Error;
};
/// ZK583_OpenDevice found no card at the index.
struct NoCardError : Error
{
    using Error::Error;
};
/// Another process holds the card: "card 0 is in use by zk583-record (process 1234)".
struct CardBusyError : NoCardError
{
    using NoCardError::NoCardError;
};
/// A read past the end of a scan that was stopped (by Scan.stop() or the
/// card's close); what the read got before it stays with the exception.
struct ScanStopped : Error
{
    using Error::Error;
};
/// The card failed, hung or stopped delivering.
struct CardError : Error
{
    using Error::Error;
};
/// The card's buffer overflowed: scans from `scan` on were lost.
struct SamplesLost : Error
{
    SamplesLost(const std::string &message, std::int64_t firstLost)
        : Error(message)
        , scan(firstLost)
    {
    }
    std::int64_t scan;
};
/// A value the card cannot take, refused before the card is called.
struct RangeError : std::invalid_argument
{
    using std::invalid_argument::invalid_argument;
};
/// A wait that ended at its timeout.
struct Timeout : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
/// A wait that ended because the interpreter has a signal to handle
/// (Ctrl+C); the interpreter's own error is set.
struct Interrupted : std::exception
{
};

/// Asked at least every 20 ms while waiting: true when the wait must end
/// because the interpreter has a signal to handle.
using InterruptCheck = std::function<bool()>;

/// Where the module finds the simulated card: the programs' folder, from the
/// module file's own folder, as an installed tree or a build tree lays them
/// out. Only folders that hold the simulated card are taken; the first
/// candidate otherwise, so that an error can name it.
std::string programsFolder(const std::string &moduleFolder, const std::vector<std::string> &relativeCandidates);

/// The card library of the process: loaded on the first open, through the
/// same candidates as the programs, and never unloaded.
device::CardLibrary &cardLibrary(const std::string &programs);

/// The most memory a scan's buffer may ask for, bytes: the machine's.
void setScanMemoryLimit(std::uint64_t bytes);

/// Throws RangeError unless channels are one ascending run within 0..15;
/// gives the first and last.
std::pair<std::int32_t, std::int32_t> channelRun(const std::vector<std::int64_t> &channels);
/// The pacer's divisor for rate (aggregate samples/s), or RangeError naming
/// the nearest whole rates the pacer gives.
std::int32_t pacerDivisor(std::int64_t rate);

/// An analog output range: code, and what codes 0 and 4095 give.
struct OutputRange
{
    std::int32_t code;
    double lowVolts;
    double highVolts;
};
/// The analog outputs' ranges, 12-bit codes over the range, ends included.
inline constexpr std::array<OutputRange, 4> outputRanges{{
    {0, 0.0, 5.0},      // 0..+5 V
    {1, 0.0, 10.0},     // 0..+10 V
    {2, -5.0, 5.0},     // -5..+5 V
    {3, -10.0, 10.0},   // -10..+10 V
}};
/// Analog input range codes (0..+5 V, 0..+10 V, +-2.5 V, +-5 V, +-10 V).
inline constexpr std::int32_t inputRangeCount = 5;
/// The EEPROM's block, bytes.
inline constexpr std::size_t eepromBytes = 32;
/// Pulse frequencies in the card's 0.1 Hz units.
inline constexpr std::int64_t slowestPulseTenthsHz = 1;
inline constexpr std::int64_t fastestPulseTenthsHz = 10'000'000;

/// Counter 0 as ZK583_CNT_Read gives it.
struct CounterReading
{
    std::int32_t count;    ///< what is left to count
    double seconds;        ///< since the run, or of the last edge once finished
    bool finished;         ///< the count has reached 0
};

class ScanSession;

/// One open card: its handle, its calls, and what must be put back.
///
/// Every call but the scan's own goes through one thread of the card's
/// (the caller), so that the script can wait for it with a timeout and
/// Ctrl+C; the scan reader calls from its own thread. A lock lets only one
/// call into the card library at a time.
class CardSession : public std::enable_shared_from_this<CardSession>
{
public:
    /// Opens card index through library, from the script's place openedAt
    /// ("measure.py:12"); throws LibraryError, NoCardError, CardBusyError
    /// (another process holds it, under the name it gave), and Error when
    /// this process has it open already, naming where it was opened.
    static std::shared_ptr<CardSession> open(device::CardLibrary &library, std::int32_t index,
                                             const std::string &holder, const std::string &openedAt,
                                             const InterruptCheck &interrupted);
    /// The card this process has open at index, or null.
    static std::shared_ptr<CardSession> find(std::int32_t index);
    ~CardSession();

    std::int32_t index() const { return m_index; }
    std::int32_t handle() const { return m_handle; }
    const std::string &libraryPath() const { return m_library.loadedPath(); }
    bool simulated() const { return m_library.simulated(); }
    bool closed() const { return m_closed; }

    /// Puts the card back: stops its scan and the pulse outputs started, and
    /// closes it. Never waits on a card that hangs for longer than its timeout.
    void close();

    void calibrate();
    void digitalOut(std::int64_t word);
    std::int32_t digitalIn();
    std::int32_t analogInRaw(std::int64_t channel, std::int64_t rangeCode);
    double analogInVolts(std::int64_t channel, std::int64_t rangeCode);
    /// Sets output to volts in rangeCode; the code set.
    std::int32_t analogOut(std::int64_t output, double volts, std::int64_t rangeCode);
    void resetAnalogOutputs();
    /// type 0: PWM with second = duty in 0.01 %; type 1: second pulses.
    void pulseStart(std::int64_t channel, std::int32_t type, double hertz, std::int64_t second);
    void pulseUpdate(std::int64_t channel, double hertz, std::int64_t second);
    void pulseStop(std::int64_t channel);
    bool pulseRunning(std::int64_t channel);
    void counterStart(std::int64_t initial);
    /// Throws Error (a misuse, not the card's failure) before counterStart().
    CounterReading counterRead();
    std::vector<std::uint8_t> eepromRead();
    void eepromWrite(const std::vector<std::uint8_t> &block);

    /// Starts the continuous scan; throws LibraryError (card untouched)
    /// when an entry point it needs is missing, Error when one runs already.
    std::shared_ptr<ScanSession> scan(const std::vector<std::int64_t> &channels, std::int64_t rate,
                                      double bufferSeconds);

    /// The card as the scan reader and the recorder call it: each call under
    /// the card's lock, on the calling thread.
    device::Card &lockedCard();
    /// The millivolts of every 12-bit code in rangeCode, asked of ZK583_ADV
    /// once per range.
    const std::vector<double> &millivolts(std::int32_t rangeCode);
    device::CardLibrary &library() { return m_library; }
    /// The session's interrupt check, for waits of its own.
    const InterruptCheck &interrupted() const { return m_interrupted; }
    /// Whether a scan runs; the running scan, if any.
    std::shared_ptr<ScanSession> runningScan() const;
    /// Marks the card as taken by a recording (true) or free again.
    void setRecording(bool recording) { m_recording = recording; }

    /// Every card still open, for closing them at the interpreter's exit.
    static std::vector<std::shared_ptr<CardSession>> openCards();

private:
    class LockedCard;
    struct Caller;
    CardSession(device::CardLibrary &library, std::int32_t index);
    void requireOpen() const;
    void requireFree() const;
    /// Throws CardError while the card's caller is stuck inside a call that
    /// has not returned within its timeout.
    void requireAnswering() const;
    /// Runs f on the card's caller, waiting up to the hung-call timeout and
    /// asking the session's interrupt check meanwhile; entryPoint is what f
    /// calls. f captures by value: it may outlive the wait.
    template <typename Result>
    Result run(device::EntryPoint entryPoint, std::function<Result(LockedCard &)> f, bool interruptible = true);
    /// Resolves entryPoint, calls it through f with the card's handle, and
    /// throws CardError naming it when it gives less than 0.
    std::int32_t checkedCall(device::EntryPoint entryPoint,
                             std::function<std::int32_t(device::Card &, std::int32_t handle)> f);

    device::CardLibrary &m_library;
    const std::int32_t m_index;
    /// Asked while a call waits: whether the script was interrupted.
    InterruptCheck m_interrupted;
    std::int32_t m_handle = -1;
    std::string m_openedAt;
    bool m_closed = false;
    bool m_recording = false;
    bool m_counterStarted = false;
    std::array<bool, 2> m_pulsesStarted{};
    std::array<std::vector<double>, inputRangeCount> m_millivolts;
    std::mutex m_millivoltsMutex;   ///< a scan's reader and the script may both ask
    /// This process's hold on the card, from before it is opened until it is put back.
    device::CardClaim m_claim;
    std::weak_ptr<ScanSession> m_scan;
    /// The thread that makes the script's calls into the card, with the card.
    std::shared_ptr<Caller> m_caller;
};

/// A continuous scan of one card, read by the shared scan reader into its
/// ring and taken from there by the script.
class ScanSession
{
public:
    ScanSession(std::shared_ptr<CardSession> card, const scanreader::ScanSettings &settings);
    ~ScanSession();
    ScanSession(const ScanSession &) = delete;
    ScanSession &operator=(const ScanSession &) = delete;

    /// Starts the card's scan and the reader; throws CardError if refused.
    void start();
    /// Stops the reader, which stops the card's scan; what the ring holds
    /// stays readable, and a read past it raises ScanStopped with why.
    /// Waits at most for a hung call's timeout.
    void stop(const std::string &why = "the scan was stopped");
    bool stopped() const { return m_stopRequested; }
    /// Whether the card is scanning: started, not stopped, not ended by a fault or a loss.
    bool running() const { return !m_stopRequested && !m_reader->done(); }
    /// Why the scan was stopped, for the read that finds nothing more.
    std::string stopReason() const;
    const std::shared_ptr<CardSession> &card() const { return m_card; }
    /// The host's clock (seconds since the epoch) when the card took the scan.
    double startTime() const { return m_startTime; }
    /// Scans a second that have come from the card since it took the scan;
    /// 0 until the first came.
    double measuredScansPerSecond() const;
    /// Whether the reader was given up inside a card call that never returned.
    bool abandoned() const { return m_reader->abandoned(); }

    std::int32_t firstChannel() const { return m_settings.firstChannel; }
    std::int32_t lastChannel() const { return m_settings.lastChannel; }
    std::int32_t channels() const { return m_settings.channels(); }
    double scansPerSecond() const { return m_settings.scansPerSecond(); }
    std::int64_t ringScans() const { return m_settings.ringScans; }
    /// Scans waiting to be read, those an interrupted read kept included.
    std::int64_t available();
    /// The index of the next scan a read gives.
    std::int64_t position() const;

    /// How a take ended.
    enum class Outcome {
        Complete,       ///< all that was asked (or, for a partial take, some)
        Stopped,        ///< the scan was stopped and nothing more will come
        Lost,           ///< the next scan is past a gap: throw SamplesLost
        Failed,         ///< the card failed: throw CardError
        TimedOut,
        Interrupted,
    };
    /// Scans into out: raw codes (int32) or volts (double, through the
    /// card's millivolt table). `whole`: wait for all `scans`, taking them as
    /// they come; else wait for at least one and take what is there, up to
    /// `scans`. got says how many were written either way. A take ended by
    /// interrupted keeps what it had taken for the next take: no scan is
    /// dropped.
    Outcome take(std::int32_t *raw, double *volts, std::int64_t scans, bool whole, std::optional<double> timeout,
                 std::int64_t &got);
    /// For Lost: the first scan lost, and the message that says where.
    std::int64_t firstLost() const { return m_reader->scansRead(); }
    std::string lostMessage() const;
    /// For Failed: the card's fault, as the recorder words it.
    std::string fault() const;

private:
    std::shared_ptr<CardSession> m_card;
    const scanreader::ScanSettings m_settings;
    std::unique_ptr<scanreader::ScanReader> m_reader;
    std::mutex m_consumer;   ///< one take at a time
    mutable std::mutex m_endMutex;
    scanreader::ReaderEnding m_ending = scanreader::ReaderEnding::Stopped;
    std::string m_fault;
    std::atomic<bool> m_stopRequested{false};
    std::string m_stopReason;
    const std::vector<double> *m_millivolts = nullptr;
    /// Raw codes of the scans an interrupted take had taken, given first by
    /// the next take; m_carriedAt of them given already.
    std::vector<std::int32_t> m_carried;
    std::size_t m_carriedAt = 0;
    std::atomic<std::int64_t> m_carriedScans{0};   ///< scans of m_carried not given yet
    double m_startTime = 0;
    std::chrono::steady_clock::time_point m_started;
};

/// What a recording to a file gave.
struct RecordResult
{
    std::string path;
    std::int64_t scans = 0;
    std::uint64_t bytes = 0;
    std::int32_t firstChannel = 0;
    std::int32_t lastChannel = 0;
    std::int64_t rate = 0;
    double scansPerSecond = 0;
    std::string format;
    bool interrupted = false;
    /// With a trigger: the event's scan, counted from the scan's start, and
    /// the scans before it in the file.
    std::optional<std::int64_t> eventScan;
    std::int64_t scansBeforeEvent = 0;
};

/// A recording as a script asks for it, in the function's own arguments.
struct RecordRequest
{
    std::string path;
    std::vector<std::int64_t> channels;
    std::int64_t rate = 100'000;
    std::optional<double> seconds;
    std::optional<std::int64_t> scans;
    std::string format = "csv";
    bool noClobber = false;
    std::optional<recorder::TriggerOption> trigger;
    std::optional<double> preTrigger;
};

/// The recorder's settings for request on card index, checked as the
/// recorder checks its command line but told in the script's own words;
/// throws RangeError. Then the output is checked as the recorder does,
/// before any card is looked for: RangeError for a name that cannot be
/// written, Error for another recording's file.
recorder::Options recordOptions(const RecordRequest &request, std::int32_t card);

/// Records the card's scan with the recorder's own engine and files, as
/// zk583-record with the same settings would. Throws CardError, SamplesLost
/// (after finishing the file), Error for a file that cannot be written.
RecordResult record(const std::shared_ptr<CardSession> &card, const recorder::Options &options);

} // namespace zk583py
