/*
 * Decides when a request's PIN is answered, so that guesses are slow for one address and for all
 * together. check admits at once a right PIN from an address that proved it recently and holds
 * everything else; release later answers held tickets, and nextRelease tells when to call it.
 * Addresses take turns through m_turns, where each stands exactly while its waiting flag is set,
 * and m_tokens limits the checks of all. Nothing here locks, so calls must not overlap.
 */
#include "pin_gate.h"

#include <algorithm>

namespace velomere::companion {

namespace {

// Up to this many addresses the map is left alone, which spares each check a full scan.
constexpr size_t kForgetAbove = 4096;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

// The bucket starts full and holds at least one token, since a rate such as 0.5 would otherwise
// never reach the whole token a check costs.
PinGate::PinGate(std::string pin, PinPacing pacing)
    : m_pin(std::move(pin)),
      m_pacing(pacing),
      m_tokens(std::max(1.0, pacing.checksPerSecond)),
      m_refilled(Clock::now()) {}

bool PinGate::matches(const std::optional<std::string> &given) const {
    if (!given) return false;
    // Differences are gathered without an early exit, so the time taken does not show how many
    // leading characters were right. Unequal lengths alone already make this nonzero.
    size_t difference = given->size() ^ m_pin.size();
    for (size_t i = 0; i < given->size(); ++i)
        difference |=
            size_t((unsigned char)(*given)[i] ^ (unsigned char)(i < m_pin.size() ? m_pin[i] : 0));
    return difference == 0;
}

bool PinGate::proven(const Peer &peer, Clock::time_point now) const {
    return peer.provenUntil && now < *peer.provenUntil;
}

// Needs a held request. With an interval of 500 ms, an arrival at 0 and a last check at 300 ms
// give 800 ms.
Clock::time_point PinGate::eligibleAt(const Peer &peer) const {
    Clock::time_point at = peer.held.front().arrived + m_pacing.interval;
    if (peer.lastCheck) at = std::max(at, *peer.lastCheck + m_pacing.interval);
    return at;
}

double PinGate::tokensAt(Clock::time_point now) const {
    const double burst = std::max(1.0, m_pacing.checksPerSecond);
    const double gained = std::max(0.0, seconds(now - m_refilled)) * m_pacing.checksPerSecond;
    return std::min(burst, m_tokens + gained);
}

HttpVerdict PinGate::check(const HttpRequest &request, uint64_t ticket, Clock::time_point now) {
    // Must come before the reference below is taken, as it may erase entries.
    if (m_peers.size() > kForgetAbove) forgetIdle(now);
    Peer &peer = m_peers[request.peer];
    const bool right = matches(request.header("x-pin"));
    if (proven(peer, now)) {
        if (right) {
            peer.provenUntil = now + m_pacing.provenFor;
            return {HttpVerdict::Kind::Admit, 0, {}};
        }
        // One wrong PIN ends the proof, and the request joins the queue like any other.
        peer.provenUntil.reset();
    }
    peer.held.push_back({ticket, now, right});
    if (!peer.waiting) {
        peer.waiting = true;
        m_turns.push_back(request.peer);
    }
    return {HttpVerdict::Kind::Hold, 0, {}};
}

HttpVerdict PinGate::decide(Peer &peer, const Held &held, Clock::time_point now) {
    if (held.right) {
        peer.provenUntil = now + m_pacing.provenFor;
        return {HttpVerdict::Kind::Admit, 0, {}};
    }
    peer.provenUntil.reset();
    return {HttpVerdict::Kind::Refuse, 401, "wrong PIN"};
}

std::vector<std::pair<uint64_t, HttpVerdict>> PinGate::release(Clock::time_point now) {
    // tokensAt counts from m_refilled, so the time is moved only afterwards; the other order would
    // lose the tokens gained.
    m_tokens = tokensAt(now);
    m_refilled = now;
    std::vector<std::pair<uint64_t, HttpVerdict>> decided;
    // Right PINs that came before their address proved it need no new check to pass.
    for (const std::string &key : m_turns) {
        Peer &peer = m_peers[key];
        while (!peer.held.empty() && peer.held.front().right && proven(peer, now)) {
            decided.emplace_back(peer.held.front().ticket, decide(peer, peer.held.front(), now));
            peer.held.pop_front();
        }
    }
    // Takes out addresses whose queue was emptied by the loop above or by drop.
    std::erase_if(m_turns, [&](const std::string &key) {
        Peer &peer = m_peers[key];
        if (!peer.held.empty()) return false;
        peer.waiting = false;
        return true;
    });
    // One pass over the waiting addresses: each gets at most one paced check, in turn.
    for (size_t turn = 0, turns = m_turns.size(); turn < turns && !m_turns.empty(); ++turn) {
        // A copy, because the entry is popped while the key is still needed.
        const std::string key = m_turns.front();
        Peer &peer = m_peers[key];
        if (!peer.held.empty() && eligibleAt(peer) <= now) {
            // Out of tokens: this address keeps the first turn.
            if (m_tokens < 1) break;
            m_tokens -= 1;
            peer.lastCheck = now;
            // decide reads the front entry, so it is popped only afterwards.
            decided.emplace_back(peer.held.front().ticket, decide(peer, peer.held.front(), now));
            peer.held.pop_front();
        }
        m_turns.pop_front();
        if (peer.held.empty()) {
            peer.waiting = false;
        } else {
            m_turns.push_back(key);
        }
    }
    return decided;
}

std::optional<Clock::time_point> PinGate::nextRelease(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    for (const std::string &key : m_turns) {
        const Peer &peer = m_peers.at(key);
        // Taken off the turns, or passed without a check: neither waits for a token.
        if (peer.held.empty() || (peer.held.front().right && proven(peer, now))) return now;
        const Clock::time_point at = eligibleAt(peer);
        next = next ? std::min(*next, at) : at;
    }
    if (!next) return std::nullopt;
    const double tokens = tokensAt(now);
    if (tokens < 1) {
        const auto refill = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((1 - tokens) / m_pacing.checksPerSecond));
        // At 10 checks per second and 0.4 tokens left, the missing 0.6 takes 60 ms.
        next = std::max(*next, now + refill);
    }
    return next;
}

// Leaves the address in m_turns even when its queue is now empty; nextRelease then returns now,
// and release cleans up.
void PinGate::drop(const HttpRequest &request, uint64_t ticket) {
    const auto found = m_peers.find(request.peer);
    if (found == m_peers.end()) return;
    std::erase_if(found->second.held, [&](const Held &held) { return held.ticket == ticket; });
}

// Waiting addresses must stay, since nextRelease looks them up with at(). A last check older than
// the interval no longer delays anything and can go.
void PinGate::forgetIdle(Clock::time_point now) {
    std::erase_if(m_peers, [&](const auto &entry) {
        const Peer &peer = entry.second;
        return !peer.waiting && !proven(peer, now) &&
               (!peer.lastCheck || *peer.lastCheck + m_pacing.interval < now);
    });
}

}  // namespace velomere::companion
