#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace device {

class CardLibrary;

/// One process's hold on one card, so that no two programs read one card at once.
/// Held until released or destroyed; the system lets go of it when the process ends,
/// however it ends, so a killed holder never leaves the card held.
///
/// Linux: flock() on card-N.lock in $ZK583_LOCK_DIR, else on zk583-card-N.lock
/// in /run/lock. Windows: the named mutex Global\zk583-card-N (Local\ where
/// Global\ is refused). Where no lock can be made at all, the claim is held
/// and locks nothing: a missing lock must not stop a test stand.
class CardClaim
{
public:
    CardClaim() = default;                 ///< holds nothing
    CardClaim(CardClaim &&other) noexcept;
    CardClaim &operator=(CardClaim &&other) noexcept;
    ~CardClaim();                          ///< releases

    /// Claims card index for this process, under the program's name holder
    /// (such as "zk583-record"). Never waits: held() is false at once when another process holds it.
    static CardClaim claim(std::int32_t index, const std::string &holder);

    /// Whether this process may use the card.
    bool held() const { return m_held; }
    /// Why the claim is not held: "card 0 is in use by zk583-record (process 1234)"; empty when held.
    const std::string &refusal() const { return m_refusal; }
    /// Lets go of the card; held() is false from now on.
    void release();

private:
    friend CardClaim claimCard(const CardLibrary &library, std::int32_t index,
                               const std::string &holder);

    /// The platform's lock object, defined in cardclaim_posix.cpp or cardclaim_win32.cpp.
    struct Lock;
    struct LockDeleter
    {
        void operator()(Lock *lock) const;
    };

    /// A claim that is held and locks nothing.
    static CardClaim unlocked();
    /// What the holder leaves for a refused opener: "zk583-record 1234\n".
    static std::string holderText(const std::string &holder, long long processId);
    /// Reads holderText back; false when text is not whole.
    static bool parseHolderText(const std::string &text, std::string &holder, long long &processId);
    /// The refusal for card index held by holder (empty: a program that cannot be named).
    static std::string refusalText(std::int32_t index, const std::string &holder, long long processId);

    std::unique_ptr<Lock, LockDeleter> m_lock;
    bool m_held = false;
    std::string m_refusal;
};

/// Claims card index unless library is the simulated card, which is each process's own
/// and takes no lock: then a held claim that locks nothing.
CardClaim claimCard(const CardLibrary &library, std::int32_t index, const std::string &holder);

} // namespace device
