// The PIN check of velomere-companion. A check tells nothing by its timing: the answer to a
// request from an address without a recent right PIN comes on a schedule fixed before the PIN is
// looked at, so a right PIN is answered exactly when a wrong one would be. Checks are paced per
// address (one per interval, the first one after an interval too) and overall (a token bucket
// shared by every address, whose tokens go to the waiting addresses in turn, so that a crowd of
// guessing addresses delays a newcomer by its own size, not by its backlog).
//
// An address whose PIN proved right is then admitted at once while it keeps sending the right
// PIN, so that transfers run at full speed. A wrong PIN from such an address ends its proof: that
// one check, and every later one, waits its turn like any other, so a guesser that shares the
// address gains one quick guess per proof the real client earns.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "http_server.h"

namespace velomere::companion {

struct PinPacing {
    // Between two checks of one address, and the least wait of a check.
    std::chrono::milliseconds interval{500};
    // Checks of every address together, in a second; the bucket holds one second's worth.
    double checksPerSecond = 10;
    // How long a proven address is admitted at once after its last right PIN.
    std::chrono::milliseconds provenFor{std::chrono::minutes(10)};
};

class PinGate : public HttpGate {
public:
    PinGate(std::string pin, PinPacing pacing);

    HttpVerdict check(const HttpRequest &request, uint64_t ticket, Clock::time_point now) override;
    std::vector<std::pair<uint64_t, HttpVerdict>> release(Clock::time_point now) override;
    std::optional<Clock::time_point> nextRelease(Clock::time_point now) const override;
    void drop(const HttpRequest &request, uint64_t ticket) override;

    // Compares every byte, so that the time taken tells nothing about the PIN.
    bool matches(const std::optional<std::string> &given) const;

private:
    struct Held {
        uint64_t ticket;
        Clock::time_point arrived;
        bool right;
    };
    struct Peer {
        std::deque<Held> held;
        std::optional<Clock::time_point> lastCheck;
        std::optional<Clock::time_point> provenUntil;
        bool waiting = false;  // in m_turns
    };

    bool proven(const Peer &peer, Clock::time_point now) const;
    Clock::time_point eligibleAt(const Peer &peer) const;
    double tokensAt(Clock::time_point now) const;
    HttpVerdict decide(Peer &peer, const Held &held, Clock::time_point now);
    void forgetIdle(Clock::time_point now);

    std::string m_pin;
    PinPacing m_pacing;
    std::map<std::string, Peer> m_peers;
    std::deque<std::string> m_turns;  // addresses with held checks, next turn first
    double m_tokens;
    Clock::time_point m_refilled;
};

}  // namespace velomere::companion
