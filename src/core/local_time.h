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

    // The date-time of `millis` as the system's time zone shows it: the wall clock there, held
    // with the zone's offset at that instant (a date-time that holds the zone itself costs a
    // copy of the zone's rules each). A value equal to the one before shares its data (files
    // written together often carry the same time), so one converter serves one thread at a
    // time.
    QDateTime fromEpochMillis(qint64 millis) const;
    // Milliseconds since the epoch of any date-time, the same value as toMSecsSinceEpoch().
    qint64 toEpochMillis(const QDateTime &time);

private:
    QTimeZone m_zone;
    // fromEpochMillis: the last value it gave, and the instants around it where the zone's
    // offset stays m_shownOffset seconds (from the transition before to the one after).
    mutable QDateTime m_last;
    mutable qint64 m_lastMillis = 0;
    mutable qint64 m_shownFrom = 1;
    mutable qint64 m_shownTo = 0;
    mutable int m_shownOffset = 0;
    // Where the zone's offset from UTC is m_offsetMillis, with a day's margin to each transition
    // around it; empty until a first value is converted.
    qint64 m_safeFrom = 1;
    qint64 m_safeTo = 0;
    qint64 m_offsetMillis = 0;
};

}  // namespace velomere
