/*
 * Pulls sizes, counts and yes/no answers out of text printed by the phone and by adb, using plain
 * scanning and fixed patterns. The functions hold no state between calls and do not call one
 * another, so they can be used in any order. Text that does not fit is skipped or answered with no
 * value or false; nothing here throws on it by design.
 */
#include "data/adb/transfer_line.h"

#include <QRegularExpression>

#include <limits>

namespace velomere {

std::optional<PhoneSizes> parsePhoneSizes(QByteArrayView output, QStringView root) {
    QString base = root.toString();
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The closing slash keeps siblings out: with root "/sdcard/DCIM", "/sdcard/DCIM2/a" does not
    // start with "/sdcard/DCIM/". For root "/" the base already is the prefix.
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    PhoneSizes sizes;
    qsizetype start = 0;
    while (start < output.size()) {
        qsizetype end = output.indexOf('\n', start);
        if (end < 0) end = output.size();
        QByteArrayView line = output.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the conversion cannot
        // overflow. The length test must come before `line[digits]` is read.
        if (digits == 0 || digits > 18 || digits >= line.size() || line[digits] != ' ') continue;
        const qint64 size = line.first(digits).toLongLong();
        const QString path = QString::fromUtf8(line.sliced(digits + 1));
        QString relative;
        if (path == base)
            relative = QString();
        else if (path.startsWith(prefix) && path.size() > prefix.size())
            relative = path.mid(prefix.size());
        else
            continue;
        // A path listed twice counts once, with its first size, so `bytes` stays the sum of
        // `files`.
        if (sizes.files.contains(relative)) continue;
        // Tested before adding, because signed overflow is undefined.
        if (size > std::numeric_limits<qint64>::max() - sizes.bytes) return std::nullopt;
        sizes.bytes += size;
        sizes.files.insert(relative, size);
    }
    return sizes;
}

std::optional<PulledSummary> parsePulledSummary(QStringView line) {
    // Eighteen digits at most, so that no count overflows.
    static const QRegularExpression pattern(
        QStringLiteral(R"(: (\d{1,18}) files? pulled\b.*\((\d{1,18}) bytes in [0-9.]+s\)$)"));
    const QRegularExpressionMatch match = pattern.match(line.trimmed().toString());
    if (!match.hasMatch()) return std::nullopt;
    return PulledSummary{match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

bool isProgressLine(QStringView line) {
    static const QRegularExpression pattern(QStringLiteral(R"(^\[ *\d{1,3}%\] )"));
    return pattern.match(line.trimmed()).hasMatch();
}

bool meansConnectionLost(QStringView reason) {
    // Every quoted span (a path, a serial) becomes '' before the words are looked at; a quote
    // between two letters is an apostrophe ("couldn't").
    QString words;
    bool quoted = false;
    for (qsizetype i = 0; i < reason.size(); ++i) {
        const QChar c = reason[i];
        const bool apostrophe = c == QLatin1Char('\'') && !quoted && i > 0 &&
                                i + 1 < reason.size() && reason[i - 1].isLetter() &&
                                reason[i + 1].isLetter();
        if (c == QLatin1Char('\'') && !apostrophe) {
            // Written at the opening quote only, so "device 'ab12' not found" becomes "device ''
            // not found", which the list below can match.
            if (!quoted) words += QLatin1String("''");
            quoted = !quoted;
        } else if (!quoted) {
            words += c.toLower();
        }
    }
    words = words.trimmed();
    static const QLatin1String kLost[] = {
        QLatin1String("couldn't read from device"),
        QLatin1String("failed to read copy response"),
        QLatin1String("protocol fault"),
        QLatin1String("device offline"),
        QLatin1String("device '' not found"),
        QLatin1String("no devices/emulators found"),
        QLatin1String("connection reset"),
        QLatin1String("broken pipe"),
    };
    for (const QLatin1String lost : kLost)
        if (words.contains(lost)) return true;
    // Compared whole, since "closed" may also turn up inside an unrelated message.
    return words == QLatin1String("closed");
}

}  // namespace velomere
