// Reads the bodies of the companion's answers that carry data: a folder listing (a JSON array
// of entries) and a size. Pure functions, usable on any thread.
#pragma once

#include <QByteArrayView>

#include "core/models/file_entry.h"

namespace velomere {

// The most entries one listing may hold: a folder of a million, with room to spare.
constexpr qsizetype kMaxListingEntries = 4'000'000;

// The entries of a /list answer, in the order sent, read entry by entry (no tree of the whole
// document is built). Raises Exception ("list: ...") when the body is not a JSON array of
// valid entries, or holds more than `maxEntries`.
FileEntries parseCompanionListing(QByteArrayView body, qsizetype maxEntries = kMaxListingEntries);

// The size in a /stat answer: a whole number of zero or more, white space around it allowed;
// -1 otherwise.
qint64 parseCompanionSize(QByteArrayView body);

}  // namespace velomere
