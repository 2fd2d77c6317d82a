// Conversions between milliseconds since the epoch and date-times of the local time zone for
// long runs of values. QDateTime's own local-time conversions reload the system's time zone on
// every call, which dominates the reading and writing of large listings.
#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace velomere {

class LocalTimeConverter {
public:
    LocalTimeConverter();

    // The date-time of `millis` in the system's time zone.
    QDateTime fromEpochMillis(qint64 millis) const;
    // Milliseconds since the epoch of any date-time, the same value as toMSecsSinceEpoch().
    qint64 toEpochMillis(const QDateTime &time);

private:
    QTimeZone m_zone;
    // Where the zone's offset from UTC is m_offsetMillis, with a day's margin to each transition
    // around it; empty until a first value is converted.
    qint64 m_safeFrom = 1;
    qint64 m_safeTo = 0;
    qint64 m_offsetMillis = 0;
};

}  // namespace velomere
