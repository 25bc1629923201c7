/*
 * Binds the card library at run time and passes the Card calls to it. CardLibrary::load opens the
 * first candidate that loads and keeps it. resolve looks each entry point up on its first use and
 * caches the address in m_entries, by the EntryPoint's index. LibraryCard::call resolves the entry
 * point and returns a fixed fallback when no address is found; while the call runs, it names the
 * entry point in a process-wide atomic. The name and argument-size tables below are built from
 * ZK583_ENTRY_POINTS in the same order as EntryPoint, so one index serves them all.
 */
#include "cardlibrary.h"

#include "fatalerror.h"
#include "libraryloader.h"

#include <atomic>

namespace device {

namespace {

// Indexed by EntryPoint's value: both come from ZK583_ENTRY_POINTS, so a row added or moved there
// keeps them aligned. Each name is the row's name with the ZK583_ prefix pasted on.
constexpr const char *entryPointNames[] = {
#define ZK583_NAME(ret, name, params, args) "ZK583_" #name,
    ZK583_ENTRY_POINTS(ZK583_NAME)
#undef ZK583_NAME
};

/// The bytes that the arguments of a function of type Function take on the
/// stack, each rounded up to a whole stack slot: the N of a stdcall-decorated
/// name such as _ZK583_CAL@4.
template <typename Function>
struct ArgumentBytes;

// Each argument is rounded up to a pointer's size and the sizes are summed, and the std::size_t{0}
// start makes an empty list give 0. With 4-byte pointers, CAL's one int32_t gives 4, AD's five
// give 20, and TAD_Read's two int32_t and a pointer give 12.
template <typename Result, typename... Args>
struct ArgumentBytes<Result(ZK583_CALL *)(Args...)>
{
    static constexpr std::size_t slot = sizeof(void *);
    static constexpr std::size_t value =
        (std::size_t{0} + ... + ((sizeof(Args) + slot - 1) / slot * slot));
};

// Each entry point's byte count, in the same order, passed to loader::find together with its name.
constexpr std::size_t entryPointArgumentBytes[] = {
#define ZK583_ARGUMENT_BYTES(ret, name, params, args) ArgumentBytes<ZK583_##name##_fn>::value,
    ZK583_ENTRY_POINTS(ZK583_ARGUMENT_BYTES)
#undef ZK583_ARGUMENT_BYTES
};

// Holds only nullptr or a literal from entryPointNames. The static_assert requires that storing
// and loading it takes no lock, which a reader inside a signal handler needs.
std::atomic<const char *> inProgress{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free);

/// The entry point by which the simulated card tells itself apart.
using LostSamplesFunction = std::int32_t(ZK583_CALL *)(std::int32_t handle);

} // namespace

const char *entryPointName(EntryPoint entryPoint)
{
    return entryPointNames[static_cast<std::size_t>(entryPoint)];
}

const char *entryPointInProgress()
{
    // Relaxed order is enough: only the pointer itself is read, and the string it points at never
    // changes.
    return inProgress.load(std::memory_order_relaxed);
}

CardLibrary::CardLibrary(std::vector<CardLibraryCandidate> candidates)
    : m_candidates(std::move(candidates))
{
}

// The library stays loaded until the process ends: unloading it could let
// the card library close a card that the console never closes.
CardLibrary::~CardLibrary() = default;

bool CardLibrary::load()
{
    // Once a module is held, later calls do nothing. After a failure, m_module stays null, so each
    // later call tries every candidate again and reports again.
    if (m_module)
        return true;
    std::string reasons;
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        std::string error;
        // Candidates are tried in order, and each failure's reason is kept on its own line for the
        // final message.
        m_module = loader::open(m_candidates[i].file, error);
        if (m_module) {
            m_loadedIndex = i;
            m_loadedPath = loader::pathOf(m_module);
            // When the loader cannot say where the module lies, the candidate's own file is
            // reported instead.
            if (m_loadedPath.empty())
                m_loadedPath = m_candidates[i].file;
            // The simulated card says so by an entry point of its own, wherever
            // it was found.
            m_simulated = m_candidates[i].simulated
                || loader::find(m_module, "ZK583SIM_LostSamples",
                                ArgumentBytes<LostSamplesFunction>::value, error)
                    != nullptr;
            return true;
        }
        reasons += "\n" + error;
    }
    // Only the first candidate is named; with no candidates, the message names none and lists no
    // reasons.
    std::string message = "Cannot load the card library";
    if (!m_candidates.empty())
        message += " " + m_candidates.front().file;
    reportFatalError(message + "." + reasons);
    return false;
}

void *CardLibrary::resolve(EntryPoint entryPoint)
{
    // A reference into the cache, so the address found below is kept for every later call.
    void *&entry = m_entries[static_cast<std::size_t>(entryPoint)];
    // A cached address returns at once; a failed load returns the entry still null.
    if (entry || !load())
        return entry;
    const auto index = static_cast<std::size_t>(entryPoint);
    std::string error;
    entry = loader::find(m_module, entryPointName(entryPoint), entryPointArgumentBytes[index],
                         error);
    // A missing entry point leaves the cache null, so the next call looks it up and reports it
    // again.
    if (!entry) {
        reportFatalError("The card library " + m_loadedPath + " has no entry point "
                         + entryPointName(entryPoint) + ".\n" + error);
    }
    return entry;
}

const CardLibraryCandidate *CardLibrary::loaded() const
{
    // m_loadedIndex has meaning only once a module is held.
    return m_module ? &m_candidates[m_loadedIndex] : nullptr;
}

LibraryCard::LibraryCard(CardLibrary &library)
    : m_library(library)
{
}

template <typename Function, typename Result, typename... Args>
Result LibraryCard::call(EntryPoint entryPoint, Result fallback, Args... args)
{
    // A null address means the fatal-error handler was already told and returned; the caller gets
    // fallback, and the card is not called.
    auto function = reinterpret_cast<Function>(m_library.resolve(entryPoint));
    if (!function)
        return fallback;
    // If the function never returns, the name stays set, and that is what a crash handler reads.
    inProgress.store(entryPointName(entryPoint), std::memory_order_relaxed);
    const Result result = function(args...);
    inProgress.store(nullptr, std::memory_order_relaxed);
    return result;
}

std::int32_t LibraryCard::OpenDevice(std::int32_t cardIndex)
{
    // -1 is the handle that means no card was opened.
    return call<ZK583_OpenDevice_fn>(EntryPoint::OpenDevice, std::int32_t{-1}, cardIndex);
}

std::int32_t LibraryCard::CAL(std::int32_t handle)
{
    return call<ZK583_CAL_fn>(EntryPoint::CAL, 0, handle);
}

std::int32_t LibraryCard::AD(std::int32_t handle, std::int32_t channel, std::int32_t rangeCode,
                             std::int32_t extra1, std::int32_t extra2)
{
    return call<ZK583_AD_fn>(EntryPoint::AD, 0, handle, channel, rangeCode, extra1, extra2);
}

double LibraryCard::ADV(std::int32_t rangeCode, std::int32_t raw)
{
    // The double fallback makes Result double, so ADV's reading is not cut to an integer on the
    // way back.
    return call<ZK583_ADV_fn>(EntryPoint::ADV, 0.0, rangeCode, raw);
}

std::int32_t LibraryCard::TAD(std::int32_t handle, std::int32_t firstChannel,
                              std::int32_t lastChannel, std::int32_t scanSetting,
                              std::int32_t extra1, std::int32_t extra2)
{
    return call<ZK583_TAD_fn>(EntryPoint::TAD, 0, handle, firstChannel, lastChannel,
                              scanSetting, extra1, extra2);
}

std::int32_t LibraryCard::TAD_Poll(std::int32_t handle)
{
    return call<ZK583_TAD_Poll_fn>(EntryPoint::TAD_Poll, 0, handle);
}

std::int32_t LibraryCard::TAD_Read(std::int32_t handle, std::int32_t *destination,
                                   std::int32_t count)
{
    return call<ZK583_TAD_Read_fn>(EntryPoint::TAD_Read, 0, handle, destination, count);
}

std::int32_t LibraryCard::TAD_Stop(std::int32_t handle)
{
    return call<ZK583_TAD_Stop_fn>(EntryPoint::TAD_Stop, 0, handle);
}

std::int32_t LibraryCard::DO(std::int32_t handle, std::int32_t word)
{
    return call<ZK583_DO_fn>(EntryPoint::DO, 0, handle, word);
}

std::int32_t LibraryCard::DI(std::int32_t handle)
{
    return call<ZK583_DI_fn>(EntryPoint::DI, 0, handle);
}

std::int32_t LibraryCard::DA_INI(std::int32_t handle)
{
    return call<ZK583_DA_INI_fn>(EntryPoint::DA_INI, 0, handle);
}

std::int32_t LibraryCard::DA(std::int32_t handle, std::int32_t output, std::int32_t rangeCode,
                             std::int32_t code)
{
    return call<ZK583_DA_fn>(EntryPoint::DA, 0, handle, output, rangeCode, code);
}

std::int32_t LibraryCard::PRun(std::int32_t handle, std::int32_t channel, std::int32_t type,
                               std::int32_t firstValue, std::int32_t secondValue)
{
    return call<ZK583_PRun_fn>(EntryPoint::PRun, 0, handle, channel, type, firstValue,
                               secondValue);
}

std::int32_t LibraryCard::PEnd(std::int32_t handle, std::int32_t channel)
{
    return call<ZK583_PEnd_fn>(EntryPoint::PEnd, 0, handle, channel);
}

std::int32_t LibraryCard::CloseDevice(std::int32_t handle)
{
    return call<ZK583_CloseDevice_fn>(EntryPoint::CloseDevice, -1, handle);
}

std::int32_t LibraryCard::PState(std::int32_t handle, std::int32_t channel)
{
    return call<ZK583_PState_fn>(EntryPoint::PState, -1, handle, channel);
}

std::int32_t LibraryCard::PSetData(std::int32_t handle, std::int32_t channel, std::int32_t firstValue,
                                   std::int32_t secondValue)
{
    return call<ZK583_PSetData_fn>(EntryPoint::PSetData, -1, handle, channel, firstValue, secondValue);
}

std::int32_t LibraryCard::CNT_Run(std::int32_t handle, std::int32_t counter,
                                  std::int32_t initialValue)
{
    return call<ZK583_CNT_Run_fn>(EntryPoint::CNT_Run, 0, handle, counter, initialValue);
}

std::int32_t LibraryCard::CNT_Read(std::int32_t handle, std::int32_t counter, std::int32_t *count,
                                   std::int32_t *timeValue)
{
    return call<ZK583_CNT_Read_fn>(EntryPoint::CNT_Read, 0, handle, counter, count, timeValue);
}

std::int32_t LibraryCard::EEPROM_Write(std::int32_t handle, const std::uint8_t *block)
{
    return call<ZK583_EEPROM_Write_fn>(EntryPoint::EEPROM_Write, 0, handle, block);
}

std::int32_t LibraryCard::EEPROM_Read(std::int32_t handle, std::uint8_t *block)
{
    return call<ZK583_EEPROM_Read_fn>(EntryPoint::EEPROM_Read, 0, handle, block);
}

} // namespace device
