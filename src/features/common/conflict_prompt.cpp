/*
 * Queues questions about name clashes and shows the front one, whose details the getters read. A
 * coroutine that calls ask waits on its question's latch until answer takes that question off the
 * queue, fills in the reply and opens the latch. Questions are answered strictly in the order they
 * came, and changed tells the view when the front one is new or gone.
 */
#include "features/common/conflict_prompt.h"

#include <QPointer>

#include "core/latch.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/common/file_entry_model.h"

namespace velomere {

// Shared between the queue and the waiting coroutine, so it lasts until both have let go of it.
struct ConflictPrompt::Pending {
    ConflictQuestion question;
    ConflictAnswer answer;
    Latch answered;
};

QString ConflictPrompt::name() const {
    return asking() ? m_queue.front()->question.name : QString();
}

bool ConflictPrompt::isDir() const {
    return asking() && m_queue.front()->question.isDir;
}

QString ConflictPrompt::destination() const {
    return asking() ? m_queue.front()->question.destination : QString();
}

bool ConflictPrompt::more() const {
    return asking() && m_queue.front()->question.more;
}

bool ConflictPrompt::canMerge() const {
    return asking() && m_queue.front()->question.canMerge();
}

bool ConflictPrompt::canSkipIdentical() const {
    if (!asking()) return false;
    const ConflictQuestion &question = m_queue.front()->question;
    // Needs both entries, since there is nothing to compare otherwise, and a case where the choice
    // reaches beyond this one item: more clashes to come, or a folder that can be merged.
    return question.offerSkipIdentical && question.incoming && question.existing &&
           (question.more || question.canMerge());
}

QString ConflictPrompt::detailsOf(const FileEntry &entry) {
    QStringList parts;
    if (entry.isDir)
        parts << tr("Folder");
    else if (entry.size >= 0)
        parts << tr("Size %1").arg(humanBytes(entry.size));
    const QString modified = FileEntryModel::modifiedTextOf(entry);
    if (!modified.isEmpty()) parts << tr("Modified %1").arg(modified);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QUrl ConflictPrompt::thumbnailOf(const FileEntry &entry, const QString &phone) {
    if (entry.isDir || !PhoneThumbnails::isImageName(entry.name)) return {};
    return FileEntryModel::urlOf(entry, phone);
}

QString ConflictPrompt::incomingDetails() const {
    if (!asking() || !m_queue.front()->question.incoming) return {};
    return detailsOf(*m_queue.front()->question.incoming);
}

QString ConflictPrompt::existingDetails() const {
    if (!asking() || !m_queue.front()->question.existing) return {};
    return detailsOf(*m_queue.front()->question.existing);
}

QUrl ConflictPrompt::incomingThumbnail() const {
    if (!asking() || !m_queue.front()->question.incoming) return {};
    return thumbnailOf(*m_queue.front()->question.incoming, m_queue.front()->question.phone);
}

QUrl ConflictPrompt::existingThumbnail() const {
    if (!asking() || !m_queue.front()->question.existing) return {};
    return thumbnailOf(*m_queue.front()->question.existing, m_queue.front()->question.phone);
}

// A question still open here keeps the answer it was constructed with, and its waiter resumes with
// that.
ConflictPrompt::~ConflictPrompt() {
    // Each waiter holds its Pending, so the latches outlive this prompt until they resume.
    for (const std::shared_ptr<Pending> &pending : m_queue) pending->answered.open();
}

QCoro::Task<ConflictAnswer> ConflictPrompt::ask(ConflictQuestion question) {
    auto pending = std::make_shared<Pending>();
    pending->question = std::move(question);
    m_queue.push_back(pending);
    // A question that joins behind others does not alter what is shown, so only the first one is
    // announced.
    if (m_queue.size() == 1) Q_EMIT changed();
    co_await pending->answered.wait();
    // The prompt may be gone by now, so only pending, which this coroutine holds itself, is read
    // after the wait.
    co_return pending->answer;
}

namespace {
// A plain function rather than a coroutine lambda: the frame must not point into a resolver
// copy that its holder may drop.
QCoro::Task<ConflictAnswer> askThrough(QPointer<ConflictPrompt> prompt, ConflictQuestion question) {
    if (!prompt) co_return ConflictAnswer{};
    co_return co_await prompt->ask(std::move(question));
}
}  // namespace

ConflictResolver ConflictPrompt::resolver() {
    // The guarded pointer lets a resolver outlive the prompt; it then replies with a default
    // answer.
    return [prompt = QPointer<ConflictPrompt>(this)](ConflictQuestion question) {
        return askThrough(prompt, std::move(question));
    };
}

void ConflictPrompt::showQuestion(const QString &name, bool isDir, const QString &destination,
                                  bool more) {
    showQuestion(ConflictQuestion{name, isDir, destination, more});
}

// Queues a question like ask does, but nobody waits on it, so its answer goes nowhere.
void ConflictPrompt::showQuestion(ConflictQuestion question) {
    auto pending = std::make_shared<Pending>();
    pending->question = std::move(question);
    m_queue.push_back(pending);
    if (m_queue.size() == 1) Q_EMIT changed();
}

void ConflictPrompt::answer(int choice, bool forRest) {
    if (m_queue.empty()) return;
    const std::shared_ptr<Pending> pending = m_queue.front();
    // Has to be read before the pop, because canSkipIdentical looks at the front of the queue.
    const bool skipIdenticalOffered = canSkipIdentical();
    m_queue.pop_front();
    switch (choice) {
        case int(ConflictChoice::Replace):
            pending->answer.choice = ConflictChoice::Replace;
            break;
        case int(ConflictChoice::KeepBoth):
            pending->answer.choice = ConflictChoice::KeepBoth;
            break;
        case int(ConflictChoice::Merge):
            // A choice that was not on offer for this question becomes Skip, as does an unknown
            // number, so a stray value never replaces anything.
            pending->answer.choice =
                pending->question.canMerge() ? ConflictChoice::Merge : ConflictChoice::Skip;
            break;
        case int(ConflictChoice::SkipIdentical):
            pending->answer.choice =
                skipIdenticalOffered ? ConflictChoice::SkipIdentical : ConflictChoice::Skip;
            break;
        default:
            pending->answer.choice = ConflictChoice::Skip;
            break;
    }
    pending->answer.forRest = forRest;
    // The waiter may go on as soon as the latch opens and ask its next question. The answer must
    // therefore be complete and the old question off the queue before this.
    pending->answered.open();
    Q_EMIT changed();
}

}  // namespace velomere
