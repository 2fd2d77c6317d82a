/*
 * Keeps name-clash questions in a first-in, first-out queue whose front is the one on show. An
 * asker's coroutine adds an entry and sleeps on that entry's latch; answering takes the front
 * entry off, fills in its answer and opens the latch, which lets the asker go on. The getters read
 * the front entry and fall back to an empty string or false when nothing is queued.
 */
#include "features/common/conflict_prompt.h"

#include <QPointer>

#include "core/latch.h"

namespace velomere {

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

ConflictPrompt::~ConflictPrompt() {
    // Each waiter holds its Pending, so the latches outlive this prompt until they resume.
    for (const std::shared_ptr<Pending> &pending : m_queue) pending->answered.open();
}

QCoro::Task<ConflictAnswer> ConflictPrompt::ask(ConflictQuestion question) {
    auto pending = std::make_shared<Pending>();
    pending->question = std::move(question);
    m_queue.push_back(pending);
    // Only a question that lands at the front alters what is shown; a second one queued behind it
    // stays silent until answer() brings it forward.
    if (m_queue.size() == 1) Q_EMIT changed();
    co_await pending->answered.wait();
    // Reads only the shared entry, never a member, as the prompt may be gone by now.
    co_return pending->answer;
}

namespace {
// A plain function rather than a coroutine lambda: the frame must not point into a resolver
// copy that its holder may drop.
QCoro::Task<ConflictAnswer> askThrough(QPointer<ConflictPrompt> prompt, ConflictQuestion question) {
    // With the prompt gone, the asker gets a default-constructed answer at once instead of
    // waiting.
    if (!prompt) co_return ConflictAnswer{};
    co_return co_await prompt->ask(std::move(question));
}
}  // namespace

ConflictResolver ConflictPrompt::resolver() {
    return [prompt = QPointer<ConflictPrompt>(this)](ConflictQuestion question) {
        return askThrough(prompt, std::move(question));
    };
}

void ConflictPrompt::showQuestion(const QString &name, bool isDir, const QString &destination,
                                  bool more) {
    auto pending = std::make_shared<Pending>();
    pending->question = ConflictQuestion{name, isDir, destination, more};
    m_queue.push_back(pending);
    if (m_queue.size() == 1) Q_EMIT changed();
}

void ConflictPrompt::answer(int choice, bool forRest) {
    if (m_queue.empty()) return;
    const std::shared_ptr<Pending> pending = m_queue.front();
    // Popped before the latch opens, so the queue already fronts the next question; the local
    // pointer keeps this entry alive.
    m_queue.pop_front();
    switch (choice) {
        case int(ConflictChoice::Replace):
            pending->answer.choice = ConflictChoice::Replace;
            break;
        case int(ConflictChoice::KeepBoth):
            pending->answer.choice = ConflictChoice::KeepBoth;
            break;
        // An unknown number counts as Skip too.
        default:
            pending->answer.choice = ConflictChoice::Skip;
            break;
    }
    // Only handed to this asker: questions already queued are still shown one by one.
    pending->answer.forRest = forRest;
    pending->answered.open();
    Q_EMIT changed();
}

}  // namespace velomere
