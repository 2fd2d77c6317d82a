/*
 * Settles name clashes for a batch: resolve() looks in the memory first, asks the user only when
 * that has no answer, and stores an answer meant for the rest before returning it. The comparison
 * of both copies feeds the memory's skipping of identical files. Separate helpers decide when two
 * names clash and find a free name for keeping both.
 */
#include "core/conflict.h"

#include "core/platform.h"
#include "core/same_file.h"

namespace velomere {

bool ConflictQuestion::identical() const {
    return incoming && existing && sameFile(*incoming, *existing, timeStepMs);
}

std::optional<ConflictChoice> ConflictMemory::answerFor(const ConflictQuestion &question) const {
    // Tested before the remembered answers, so an identical file is skipped even after Replace for
    // the rest.
    if (skipIdentical && question.identical()) return ConflictChoice::Skip;
    return question.canMerge() ? folders : items;
}

void ConflictMemory::remember(const ConflictQuestion &question, ConflictChoice choice) {
    if (choice == ConflictChoice::SkipIdentical) {
        // The files that differ are still asked; folders are gone into.
        skipIdentical = true;
        // An answer already given for folders stands: after Replace for the rest, folders are
        // still replaced.
        if (!folders) folders = ConflictChoice::Merge;
        return;
    }
    if (choice == ConflictChoice::Merge) {
        if (question.canMerge()) folders = choice;
        return;
    }
    items = choice;
    if (folders != ConflictChoice::Merge) folders = choice;
}

QCoro::Task<ConflictChoice> ConflictSession::resolve(ConflictQuestion question) {
    for (;;) {
        if (const std::optional<ConflictChoice> known = m_memory.answerFor(question))
            co_return *known;
        if (!m_ask) co_return ConflictChoice::Skip;
        const bool canMerge = question.canMerge();
        question.offerSkipIdentical = !m_memory.skipIdentical;
        // Named first: GCC 12 destroys temporaries inside co_await twice.
        QCoro::Task<ConflictAnswer> asking = m_ask(question);
        const ConflictAnswer answer = co_await std::move(asking);
        if (answer.choice == ConflictChoice::SkipIdentical) {
            // It holds for the whole batch; this clash is then decided by it, or asked again
            // when the files differ.
            if (m_memory.skipIdentical) co_return ConflictChoice::Skip;
            m_memory.remember(question, answer.choice);
            // Back to the memory: an identical file now gets Skip, and a folder pair its
            // remembered answer.
            continue;
        }
        const ConflictChoice choice = answer.choice == ConflictChoice::Merge && !canMerge
                                          ? ConflictChoice::Skip
                                          : answer.choice;
        // A Merge turned into Skip is passed on unchanged; remember() drops it, so later clashes
        // are still asked.
        if (answer.forRest) m_memory.remember(question, answer.choice);
        co_return choice;
    }
}

QString clashKey(const QString &name, bool onPhone) {
    return onPhone || platform::fileNamesIgnoreCase() ? name.toLower() : name;
}

QString keepBothName(const QString &name, bool isDir,
                     const std::function<bool(const QString &)> &taken) {
    // Only the last dot counts: "a.tar.gz" becomes "a.tar (2).gz".
    const qsizetype dot = isDir ? -1 : name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace velomere
