// What happens when a copy, a move, a download or a restore meets an item of the same name at
// its destination: the user's choice, the question that asks for it, and the "(2)" naming of
// "Keep both".
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace velomere {

enum class ConflictChoice { Replace, Skip, KeepBoth };

struct ConflictQuestion {
    QString name;         // the clashing name
    bool isDir = false;   // the incoming item is a folder
    QString destination;  // the folder that already holds the name, as the user knows it
    bool more = false;    // further items of the same batch follow (offer "for the rest")
};

struct ConflictAnswer {
    ConflictChoice choice = ConflictChoice::Skip;
    bool forRest = false;  // "Do this for the remaining conflicts"
};

// Asks the user; the answer arrives when the user chose. Dismissing the question answers Skip.
using ConflictResolver = std::function<QCoro::Task<ConflictAnswer>(ConflictQuestion)>;

// The conflicts of one batch: asks through the resolver until an answer says "for the rest",
// then gives that choice without asking. Without a resolver every conflict is skipped, so
// nothing is ever replaced unasked.
class ConflictSession {
public:
    explicit ConflictSession(ConflictResolver ask = {}) : m_ask(std::move(ask)) {}
    QCoro::Task<ConflictChoice> resolve(ConflictQuestion question);

private:
    ConflictResolver m_ask;
    std::optional<ConflictChoice> m_remembered;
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
