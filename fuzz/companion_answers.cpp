// The companion's /list and /stat answers: any body gives entries or a clear failure, the same
// when it arrives in pieces cut anywhere, and a size of -1 or more.
#include "data/wireless/companion_answers.h"
#include "core/errors.h"

#include <functional>

#include "fuzz_check.h"

using namespace velomere;

namespace {

// The entries as text, or the failure's message.
QString outcome(const std::function<FileEntries()> &read) {
    try {
        QString text;
        for (const FileEntry &entry : read()) {
            FUZZ_CHECK(entry.location == FileLocation::Device);
            if (entry.modified) FUZZ_CHECK(entry.modified->isValid());
            text += QString::fromStdString(entry.toJson().dump()) + u'\n';
        }
        return text;
    } catch (const Exception &error) {
        FUZZ_CHECK(error.message().startsWith(u"list") || error.message().startsWith(u"listing"));
        return QStringLiteral("failed: ") + error.message();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = fuzz::bytes(data, size);
    const QString whole = outcome([&] { return parseCompanionListing(body); });
    // The same body in pieces: the first byte picks their length.
    const qsizetype piece = body.isEmpty() ? 1 : 1 + quint8(body[0]) % 17;
    const QString pieces = outcome([&] {
        CompanionListingReader reader;
        for (qsizetype at = 0; at < body.size(); at += piece)
            reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)));
        return reader.finish();
    });
    FUZZ_CHECK(pieces == whole);
    const qint64 bytes = parseCompanionSize(body);
    FUZZ_CHECK(bytes >= -1);
    return 0;
}
