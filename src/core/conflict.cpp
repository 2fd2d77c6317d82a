/*
 * Settles name clashes: it gets one choice per conflict, gives the key by which names are
 * compared, and finds a free numbered name.
 */
#include "core/conflict.h"

#include "core/platform.h"

namespace velomere {

QCoro::Task<ConflictChoice> ConflictSession::resolve(ConflictQuestion question) {
    // A remembered choice lasts as long as this session object, so a new batch needs a new
    // session.
    if (m_remembered) co_return *m_remembered;
    if (!m_ask) co_return ConflictChoice::Skip;
    // Named first: GCC 12 destroys temporaries inside co_await twice.
    QCoro::Task<ConflictAnswer> asking = m_ask(std::move(question));
    const ConflictAnswer answer = co_await std::move(asking);
    if (answer.forRest) m_remembered = answer.choice;
    co_return answer.choice;
}

QString clashKey(const QString &name, bool onPhone) {
    return onPhone || platform::fileNamesIgnoreCase() ? name.toLower() : name;
}

QString keepBothName(const QString &name, bool isDir,
                     const std::function<bool(const QString &)> &taken) {
    const qsizetype dot = isDir ? -1 : name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" splits at its last dot into "a.tar" and ".gz"; with the dot at 0 or missing (-1),
    // the whole name is the stem.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace velomere
