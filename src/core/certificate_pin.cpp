/*
 * Reduces the ways a SHA-256 fingerprint can be written to one form and derives the short code
 * from that form, so colons or letter case do not change the code.
 */
#include "core/certificate_pin.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace velomere {

QString normalizedFingerprint(const QString &text) {
    QString digits = text.trimmed().toLower();
    digits.remove(QLatin1Char(':'));
    digits.remove(QLatin1Char(' '));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(digits).hasMatch() ? digits : QString();
}

QString fingerprintOfDer(const QByteArray &der) {
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

QString verificationCode(const QString &fingerprint) {
    const QString digits = normalizedFingerprint(fingerprint);
    if (digits.isEmpty()) return {};
    // Twelve hex digits are 48 bits, so they fit; 00000000002a gives 42, padded to 000042 and
    // shown as "000 042".
    const quint64 value = digits.left(12).toULongLong(nullptr, 16) % 1000000;
    const QString code = QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
    return code.left(3) + QLatin1Char(' ') + code.mid(3);
}

}  // namespace velomere
