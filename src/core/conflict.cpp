#include "core/conflict.h"

#include "core/platform.h"

namespace velomere {

std::optional<ConflictChoice> ConflictMemory::answerFor(const ConflictQuestion &question) const {
    return question.canMerge() ? folders : items;
}

void ConflictMemory::remember(const ConflictQuestion &question, ConflictChoice choice) {
    if (choice == ConflictChoice::Merge) {
        if (question.canMerge()) folders = choice;
        return;
    }
    items = choice;
    if (folders != ConflictChoice::Merge) folders = choice;
}

QCoro::Task<ConflictChoice> ConflictSession::resolve(ConflictQuestion question) {
    if (const std::optional<ConflictChoice> known = m_memory.answerFor(question)) co_return *known;
    if (!m_ask) co_return ConflictChoice::Skip;
    const bool canMerge = question.canMerge();
    // Named first: GCC 12 destroys temporaries inside co_await twice.
    QCoro::Task<ConflictAnswer> asking = m_ask(question);
    const ConflictAnswer answer = co_await std::move(asking);
    const ConflictChoice choice =
        answer.choice == ConflictChoice::Merge && !canMerge ? ConflictChoice::Skip : answer.choice;
    if (answer.forRest) m_memory.remember(question, answer.choice);
    co_return choice;
}

QString clashKey(const QString &name, bool onPhone) {
    return onPhone || platform::fileNamesIgnoreCase() ? name.toLower() : name;
}

QString keepBothName(const QString &name, bool isDir,
                     const std::function<bool(const QString &)> &taken) {
    const qsizetype dot = isDir ? -1 : name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace velomere
