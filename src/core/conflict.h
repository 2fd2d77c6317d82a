// What happens when a copy, a move, a download or a restore meets an item of the same name at
// its destination: the user's choice, the question that asks for it, and the "(2)" naming of
// "Keep both".
#pragma once

#include <QCoroTask>
#include <QString>

#include "core/models/file_entry.h"

#include <functional>
#include <optional>

namespace velomere {

// Merge combines two folders: the incoming folder's items go into the one already there, and
// each of their own clashes is asked in turn. It is offered only where a folder meets a folder.
// SkipIdentical holds for the whole batch: every file that is the same file as the one there
// (`sameFile`: size and time) is left alone without a question, a folder meeting a folder is
// merged, and only a file that differs is still asked about.
enum class ConflictChoice { Replace, Skip, KeepBoth, Merge, SkipIdentical };

struct ConflictQuestion {
    QString name;         // the clashing name
    bool isDir = false;   // the incoming item is a folder
    QString destination;  // the folder that already holds the name, as the user knows it
    bool more = false;    // further items of the same batch follow (offer "for the rest")
    // Both copies, where the asker knows them, so that the user can compare them (size, date,
    // a picture of an image); `phone` is the serial a phone copy's thumbnail is asked from.
    std::optional<FileEntry> incoming{};
    std::optional<FileEntry> existing{};
    QString phone{};
    // How finely the two listings tell times (core/same_file), for the test of "the same file".
    qint64 timeStepMs = 1;
    // Whether "Skip identical" is still to be offered (it is not once the batch chose it).
    bool offerSkipIdentical = true;

    // A folder meets a folder: Merge is one of the answers.
    bool canMerge() const { return isDir && existing && existing->isDir; }
    // The incoming file is the same file as the one there.
    bool identical() const;
};

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::Skip;
    bool forRest = false;  // "Do this for the remaining conflicts"
};

// Asks the user; the answer arrives when the user chose. Dismissing the question answers Skip.
using ConflictResolver = std::function<QCoro::Task<ConflictAnswer>(ConflictQuestion)>;

// The answers "for the rest" a batch has been given: one for a folder meeting a folder, one
// for every other clash. Merge is remembered for folders only, so that the clashes found
// inside merged folders are still asked; another answer for the rest holds for both kinds,
// except that it leaves a remembered Merge of folders in place.
struct ConflictMemory {
    std::optional<ConflictChoice> folders;
    std::optional<ConflictChoice> items;
    // "Skip identical" was chosen: identical files are skipped whatever else is remembered.
    bool skipIdentical = false;

    // The remembered answer to this question, if any.
    std::optional<ConflictChoice> answerFor(const ConflictQuestion &question) const;
    void remember(const ConflictQuestion &question, ConflictChoice choice);
};

// The conflicts of one batch: asks through the resolver until an answer says "for the rest",
// then gives that choice without asking. Without a resolver every conflict is skipped, so
// nothing is ever replaced unasked. A Merge given where no folder meets a folder counts as
// Skip. The memory carries over into the batches that merge folders (`memory()`), so that one
// "for the rest" holds for everything the user started.
class ConflictSession {
public:
    explicit ConflictSession(ConflictResolver ask = {}, ConflictMemory memory = {})
        : m_ask(std::move(ask)), m_memory(memory) {}
    QCoro::Task<ConflictChoice> resolve(ConflictQuestion question);
    const ConflictMemory &memory() const { return m_memory; }

private:
    ConflictResolver m_ask;
    ConflictMemory m_memory;
};

// The text under which two names in one folder count as the same item: the phone's shared
// storage ignores letter case, and so does the computer where its file names do.
QString clashKey(const QString &name, bool onPhone);

// The name "Keep both" gives: "name (2).ext" with the first number from 2 up that `taken` says
// is free. A folder's name is numbered at its end, dots and all; so is a file name whose only
// dot is its first character (".profile" → ".profile (2)").
QString keepBothName(const QString &name, bool isDir,
                     const std::function<bool(const QString &)> &taken);

}  // namespace velomere
