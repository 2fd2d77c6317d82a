// Answers the window's conflict prompt from a test: each question by the name it asks about.
#pragma once

#include <QHash>
#include <QStringList>

#include "features/common/conflict_prompt.h"

namespace velomere::test {

// Answers each question by the name it asks about (Skip for any other name), and notes what
// was asked: the name, and whether Merge was offered (" (merge)").
struct AnsweringByName {
    QStringList asked;
    QMetaObject::Connection connection;
    AnsweringByName(ConflictPrompt *prompt, QHash<QString, ConflictChoice> choices) {
        connection = QObject::connect(prompt, &ConflictPrompt::changed, prompt, [=, this] {
            if (!prompt->asking()) return;
            asked.append(prompt->name() + (prompt->canMerge() ? " (merge)" : ""));
            prompt->answer(int(choices.value(prompt->name(), ConflictChoice::Skip)), false);
        });
    }
    ~AnsweringByName() { QObject::disconnect(connection); }
    AnsweringByName(const AnsweringByName &) = delete;
    AnsweringByName &operator=(const AnsweringByName &) = delete;
};

}  // namespace velomere::test
