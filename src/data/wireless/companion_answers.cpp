#include "data/wireless/companion_answers.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace velomere {

FileEntries parseCompanionListing(QByteArrayView body, qsizetype maxEntries) {
    FileEntries entries;
    bool array = false;
    // Each entry is turned into a record as soon as it is complete and dropped from the
    // parser's tree, so that memory holds the body and the records, never a tree of it all.
    const nlohmann::json::parser_callback_t keep =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (depth == 0 && event == Event::array_start) array = true;
            if (depth != 1 || !array) return true;
            if (event != Event::object_end && event != Event::array_end && event != Event::value)
                return true;
            if (entries.size() >= maxEntries)
                throw Exception(QStringLiteral("list: the listing holds more than %1 entries, the "
                                               "most this computer takes for one folder")
                                    .arg(maxEntries));
            entries.append(FileEntry::fromJson(parsed));
            return false;
        };
    try {
        const auto document = nlohmann::json::parse(body.begin(), body.end(), keep);
        if (!array || !document.is_array())
            throw Exception(QStringLiteral("list: the answer is not a JSON array"));
        return entries;
    } catch (const nlohmann::json::exception &error) {
        throw Exception(QStringLiteral("list: ") + QString::fromUtf8(error.what()));
    }
}

qint64 parseCompanionSize(QByteArrayView body) {
    bool ok = false;
    const qint64 size = QString::fromUtf8(body).trimmed().toLongLong(&ok, 10);
    // A size is never negative; no other negative number may pass for "unknown".
    return ok && size >= 0 ? size : -1;
}

}  // namespace velomere
