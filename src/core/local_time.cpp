#include "core/local_time.h"

#include <limits>

namespace velomere {

namespace {
constexpr qint64 kDayMillis = 24 * 60 * 60 * 1000;
}

LocalTimeConverter::LocalTimeConverter() : m_zone(QTimeZone::systemTimeZone()) {}

QDateTime LocalTimeConverter::fromEpochMillis(qint64 millis) const {
    if (!m_zone.isValid()) return QDateTime::fromMSecsSinceEpoch(millis);
    if (m_last.isValid() && m_lastMillis == millis) return m_last;
    if (millis < m_shownFrom || millis >= m_shownTo) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
        m_shownOffset = m_zone.offsetFromUtc(at);
        const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData next = m_zone.nextTransition(at);
        m_shownFrom = previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch()
                                               : std::numeric_limits<qint64>::min();
        m_shownTo = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch()
                                         : std::numeric_limits<qint64>::max();
    }
    m_last = QDateTime::fromMSecsSinceEpoch(millis, Qt::OffsetFromUTC, m_shownOffset);
    m_lastMillis = millis;
    return m_last;
}

qint64 LocalTimeConverter::toEpochMillis(const QDateTime &time) {
    if (time.timeSpec() != Qt::LocalTime || !time.isValid() || !m_zone.isValid())
        return time.toMSecsSinceEpoch();
    // The wall-clock reading is cheap to get; so is the instant, wherever the offset is known to
    // stay the same for a day either way, because no other instant can show that reading then.
    const qint64 wall = QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch();
    const qint64 guess = wall - m_offsetMillis;
    if (guess >= m_safeFrom && guess <= m_safeTo) return guess;

    const qint64 exact = time.toMSecsSinceEpoch();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(exact, Qt::UTC);
    m_offsetMillis = qint64(m_zone.offsetFromUtc(at)) * 1000;
    // A transition at `at` itself counts as the previous one.
    const QTimeZone::OffsetData previous = m_zone.previousTransition(at.addMSecs(1));
    const QTimeZone::OffsetData next = m_zone.nextTransition(at);
    m_safeFrom = previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch() + kDayMillis
                                          : std::numeric_limits<qint64>::min();
    m_safeTo = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() - kDayMillis
                                    : std::numeric_limits<qint64>::max();
    return exact;
}

}  // namespace velomere
