// Reads the bodies of the companion's answers that carry data: a folder listing (a JSON array
// of entries) and a size. Pure functions, usable on any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

#include "core/models/file_entry.h"

namespace velomere {

// The most entries one listing may hold: a folder of a million, with room to spare.
constexpr qsizetype kMaxListingEntries = 4'000'000;

// The entries of a /list answer, in the order sent, read entry by entry (no tree of the whole
// document is built). Raises Exception ("list: ...") when the body is not a JSON array of
// valid entries, or holds more than `maxEntries`.
FileEntries parseCompanionListing(QByteArrayView body, qsizetype maxEntries = kMaxListingEntries);

// The same body read piece by piece while it arrives, cut anywhere: each entry becomes a record
// as soon as its text is complete, so that neither the body nor a tree of it is ever held.
// feed() and finish() raise what parseCompanionListing raises for the whole body (an entry's
// failure as soon as that entry is complete). One thread at a time may use it.
class CompanionListingReader {
public:
    explicit CompanionListingReader(qsizetype maxEntries = kMaxListingEntries);
    ~CompanionListingReader();
    CompanionListingReader(const CompanionListingReader &) = delete;
    CompanionListingReader &operator=(const CompanionListingReader &) = delete;

    void feed(QByteArrayView piece);
    // The entries, in the order sent, once the whole body was fed.
    FileEntries finish();

private:
    class Tokens;
    void endElement();
    enum class Stage { Start, Whole, Element, Between, AfterComma, Ended };
    std::unique_ptr<Tokens> m_tokens;
    Stage m_stage = Stage::Start;
    QByteArray m_text;  // the element under way (or, for a body that is no array, all of it)
    int m_depth = 0;    // of brackets and braces inside the element
    bool m_inString = false;
    bool m_escaped = false;
};

// The size in a /stat answer: a whole number of zero or more, white space around it allowed;
// -1 otherwise.
qint64 parseCompanionSize(QByteArrayView body);

}  // namespace velomere
