// The one way a certificate's SHA-256 fingerprint is written and compared, on the companion and
// in the app: 64 hex digits, accepted with or without colons and in either case, and the short
// verification code both sides show so that a user can see they talk to each other.
#pragma once

#include <QByteArray>
#include <QString>

namespace velomere {

// The fingerprint as 64 lower-case hex digits, or an empty text when `text` is not one
// (colons and spaces between the digits are dropped first).
QString normalizedFingerprint(const QString &text);
// The fingerprint of a certificate's DER bytes.
QString fingerprintOfDer(const QByteArray &der);
// Six digits in two groups ("482 913"), taken from the fingerprint's first bytes; empty for a
// text that is no fingerprint.
QString verificationCode(const QString &fingerprint);

}  // namespace velomere
