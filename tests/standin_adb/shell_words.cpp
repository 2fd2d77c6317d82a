#include "shell_words.h"

#include <algorithm>

namespace standin {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// Characters that end a word outside quotes and that this splitter does not run.
bool isOperator(QChar c) {
    return c == QLatin1Char('|') || c == QLatin1Char('&') || c == QLatin1Char('(') ||
           c == QLatin1Char(')');
}

// Whether the shell expands the unquoted character at `i` of `line` (the braces of `{}` are
// left alone: a brace with nothing inside is no expansion). `~` and `#` mean something at a
// word's start only, and `[` only when a `]` closes it in the same word (`[ -e P ]` is the
// test command).
bool isExpanded(const QString &line, qsizetype i, bool atStart) {
    const QChar c = line[i];
    if (c == QLatin1Char('[')) {
        for (qsizetype j = i + 1; j < line.size() && !isBlank(line[j]); ++j)
            if (line[j] == QLatin1Char(']')) return true;
        return false;
    }
    return c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('*') ||
           c == QLatin1Char('?') || (atStart && (c == QLatin1Char('~') || c == QLatin1Char('#')));
}

}  // namespace

ShellWords splitShellWords(const QString &command, int lastStatus) {
    ShellWords result;
    QString word;
    bool inWord = false;       // a word has begun (an empty quoted word counts)
    bool redirecting = false;  // the word is the target of a redirection: dropped
    const auto endWord = [&] {
        if (inWord && !redirecting) result.words.append(word);
        if (inWord) redirecting = false;
        word.clear();
        inWord = false;
    };
    const auto refuse = [&](const QString &why) {
        result.words.clear();
        result.error = why;
        return result;
    };
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (isBlank(c)) {
            endWord();
            continue;
        }
        if (c == QLatin1Char('\'')) {
            const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) return refuse(QStringLiteral("unterminated quoted string"));
            word += command.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= command.size())
                    return refuse(QStringLiteral("unterminated quoted string"));
                const QChar d = command[i];
                if (d == QLatin1Char('"')) break;
                if (d == QLatin1Char('$') && command.mid(i + 1, 1) == QLatin1String("?")) {
                    word += QString::number(lastStatus);
                    ++i;
                    continue;
                }
                if (d == QLatin1Char('$') || d == QLatin1Char('`'))
                    return refuse(QStringLiteral("the shell would expand '%1' in quotes").arg(d));
                if (d == QLatin1Char('\\') && i + 1 < command.size()) {
                    const QChar next = command[i + 1];
                    if (next == QLatin1Char('\n')) {
                        ++i;
                        continue;
                    }
                    if (QStringLiteral("$`\"\\").contains(next)) {
                        word += next;
                        ++i;
                        continue;
                    }
                }
                word += d;
            }
            continue;
        }
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= command.size()) {
                word += c;
            } else if (command[i + 1] != QLatin1Char('\n')) {
                word += command[i + 1];
            }
            inWord = true;
            ++i;
            continue;
        }
        if (c == QLatin1Char('>') || c == QLatin1Char('<')) {
            // A redirection ("2>", ">", ">>", "<"); its digits were read as the word so far.
            const bool digitsOnly =
                !word.isEmpty() &&
                std::all_of(word.cbegin(), word.cend(), [](QChar d) { return d.isDigit(); });
            if (inWord && !digitsOnly) endWord();
            word.clear();
            inWord = false;
            if (i + 1 < command.size() && command[i + 1] == c) ++i;
            if (i + 1 < command.size() && command[i + 1] == QLatin1Char('&'))
                return refuse(QStringLiteral("descriptor duplication is not split here"));
            redirecting = true;
            continue;
        }
        if (c == QLatin1Char('$') && command.mid(i + 1, 1) == QLatin1String("?")) {
            word += QString::number(lastStatus);
            inWord = true;
            ++i;
            continue;
        }
        if (isOperator(c))
            return refuse(QStringLiteral("the shell would run '%1' as an operator").arg(c));
        if (isExpanded(command, i, !inWord))
            return refuse(QStringLiteral("the shell would expand '%1'").arg(c));
        word += c;
        inWord = true;
    }
    if (redirecting && !inWord) return refuse(QStringLiteral("a redirection without a target"));
    endWord();
    return result;
}

}  // namespace standin
