/*
 * Turns the raw bytes of two kinds of answer into values: a malformed listing raises, while a
 * malformed size becomes -1.
 */
#include "data/wireless/companion_answers.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace velomere {

FileEntries parseCompanionListing(QByteArrayView body) {
    try {
        const auto document = nlohmann::json::parse(body.begin(), body.end());
        if (!document.is_array())
            throw Exception(QStringLiteral("list: the answer is not a JSON array"));
        FileEntries entries;
        entries.reserve(qsizetype(document.size()));
        // One entry that fromJson refuses fails the whole listing; no partial list is returned.
        for (const auto &object : document) entries.append(FileEntry::fromJson(object));
        return entries;
    } catch (const nlohmann::json::exception &error) {
        throw Exception(QStringLiteral("list: ") + QString::fromUtf8(error.what()));
    }
}

qint64 parseCompanionSize(QByteArrayView body) {
    bool ok = false;
    // " 42\n" gives 42; an empty body, "4.5" and "-3" all end as -1.
    const qint64 size = QString::fromUtf8(body).trimmed().toLongLong(&ok, 10);
    // A size is never negative; no other negative number may pass for "unknown".
    return ok && size >= 0 ? size : -1;
}

}  // namespace velomere
