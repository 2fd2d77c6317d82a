// The tar reader on archives from the phone: whatever it is fed, in whatever pieces, it keeps
// its promises: each file's bytes are exactly its size, names are never empty, every byte is
// counted, and an entry it read comes back the same once written again.
#include "data/adb/tar_stream.h"
#include "fuzz_check.h"

#include <vector>

using namespace velomere;

namespace {

struct Seen {
    tar::Entry entry;
    qint64 data = 0;
    bool ended = false;
};

std::vector<Seen> read(QByteArrayView archive, qsizetype pieceSize, tar::Reader &reader) {
    std::vector<Seen> seen;
    reader.onEntry = [&](const tar::Entry &entry) {
        FUZZ_CHECK(!entry.name.isEmpty());
        FUZZ_CHECK(entry.size >= 0);
        FUZZ_CHECK(entry.type == tar::EntryType::File || entry.size == 0);
        FUZZ_CHECK(seen.empty() || seen.back().ended);
        seen.push_back({entry});
    };
    reader.onData = [&](QByteArrayView data) {
        FUZZ_CHECK(!seen.empty() && !seen.back().ended && !data.isEmpty());
        seen.back().data += data.size();
        FUZZ_CHECK(seen.back().data <= seen.back().entry.size);
    };
    reader.onEntryEnd = [&] {
        FUZZ_CHECK(!seen.empty() && !seen.back().ended);
        FUZZ_CHECK(seen.back().data == seen.back().entry.size);
        seen.back().ended = true;
    };
    qsizetype fed = 0;
    try {
        while (fed < archive.size()) {
            const QByteArrayView piece =
                archive.sliced(fed).first(std::min(pieceSize, archive.size() - fed));
            fed += piece.size();
            reader.feed(piece);
        }
        FUZZ_CHECK(reader.offset() == archive.size());
    } catch (const tar::FormatError &) {
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    tar::Reader reader;
    const std::vector<Seen> seen = read(input, 1 + data[0] * 7, reader);

    // What was read, written again, reads the same.
    QByteArray again;
    for (const Seen &one : seen) {
        if (!one.ended) break;
        tar::Entry entry = one.entry;
        if (entry.type == tar::EntryType::Other) continue;
        again += tar::headerOf(entry) + QByteArray(qsizetype(entry.size), 'x') +
                 tar::paddingAfter(entry.size);
    }
    again += tar::endOfArchive();
    tar::Reader second;
    const std::vector<Seen> back = read(again, 4096, second);
    FUZZ_CHECK(second.ended());
    size_t at = 0;
    for (const Seen &one : seen) {
        if (!one.ended) break;
        if (one.entry.type == tar::EntryType::Other) continue;
        FUZZ_CHECK(at < back.size());
        FUZZ_CHECK(back[at].entry.name == one.entry.name);
        FUZZ_CHECK(back[at].entry.type == one.entry.type);
        FUZZ_CHECK(back[at].entry.size == one.entry.size);
        ++at;
    }
    FUZZ_CHECK(at == back.size());
    return 0;
}
