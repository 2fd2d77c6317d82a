#include "data/wireless/companion_answers.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/local_time.h"

namespace velomere {

namespace {

using json = nlohmann::json;

// Reads a listing token by token: each entry's keys go straight into a ListedEntry, which
// becomes a record when its object closes. Neither a tree of the document nor one of an entry
// is ever built; a value the entries do not use (and anything nested in it) is only skipped.
class ListingReader {
public:
    explicit ListingReader(qsizetype maxEntries) : m_maxEntries(maxEntries) {}

    // Reads the elements of the array one at a time from here on, each as a text of its own.
    void readElements() {
        m_array = true;
        m_elements = true;
        m_depth = 1;
    }

    FileEntries take() {
        if (!m_array || m_depth != (m_elements ? 1 : 0))
            throw Exception(QStringLiteral("list: the answer is not a JSON array"));
        return std::move(m_entries);
    }

    bool null() {
        return scalar([](ListedValue &v) { v.kind = ListedValue::Kind::Null; });
    }
    bool boolean(bool value) {
        return scalar([value](ListedValue &v) {
            v.kind = ListedValue::Kind::Boolean;
            v.boolean = value;
        });
    }
    bool number_integer(json::number_integer_t value) {
        return scalar([value](ListedValue &v) {
            v.kind = ListedValue::Kind::Integer;
            v.integer = value;
        });
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return scalar([value](ListedValue &v) {
            v.kind = ListedValue::Kind::Unsigned;
            v.unsignedInteger = value;
        });
    }
    bool number_float(json::number_float_t, const json::string_t &) {
        return scalar([](ListedValue &v) { v.kind = ListedValue::Kind::Other; });
    }
    bool string(json::string_t &value) {
        return scalar([&value](ListedValue &v) {
            v.kind = ListedValue::Kind::String;
            v.text = std::move(value);
        });
    }
    bool binary(json::binary_t &) {
        return scalar([](ListedValue &v) { v.kind = ListedValue::Kind::Other; });
    }
    bool start_object(std::size_t) {
        if (m_depth == 0) notAnArray();
        if (opening()) m_entry = ListedEntry();
        return true;
    }
    bool key(json::string_t &key) {
        // Only the keys of an entry itself count, not those of an object nested in it.
        if (m_depth == 2) m_slot = m_entry.slot(key);
        return true;
    }
    bool end_object() { return closing(true); }
    bool start_array(std::size_t) {
        if (m_depth == 0) {
            if (m_array) notAnArray();
            m_array = true;
            ++m_depth;
            return true;
        }
        opening();
        return true;
    }
    bool end_array() { return closing(false); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
        throw Exception(QStringLiteral("list: ") + QString::fromUtf8(error.what()));
    }

private:
    // A value that holds no other: an element of the array (never an entry), a value of an
    // entry's key, or something nested deeper.
    template <typename Set>
    bool scalar(Set set) {
        if (m_depth == 0) notAnArray();
        if (m_depth == 1) notAnObject();
        if (m_depth == 2 && m_slot) set(*m_slot);
        return true;
    }
    // An object or an array begins inside the array of entries; answers whether it is an
    // element of that array (an entry, when it is an object).
    bool opening() {
        // A compound value of an entry's key is none of the types a used key may hold.
        if (m_depth == 2 && m_slot) m_slot->kind = ListedValue::Kind::Other;
        const bool element = m_depth == 1;
        if (element) m_slot = nullptr;
        ++m_depth;
        return element;
    }
    bool closing(bool object) {
        --m_depth;
        if (m_depth != 1) return true;
        if (!object) notAnObject();
        if (m_entries.size() >= m_maxEntries)
            throw Exception(QStringLiteral("list: the listing holds more than %1 entries, the "
                                           "most this computer takes for one folder")
                                .arg(m_maxEntries));
        m_entries.append(FileEntry::fromListed(std::move(m_entry), &m_clock));
        return true;
    }
    // The top value must be the array of entries, and nothing may follow it; the parser
    // itself refuses text after the array.
    [[noreturn]] static void notAnArray() {
        throw Exception(QStringLiteral("list: the answer is not a JSON array"));
    }
    [[noreturn]] static void notAnObject() {
        throw Exception(QStringLiteral("listing entry must be an object"));
    }

    const qsizetype m_maxEntries;
    const LocalTimeConverter m_clock;
    FileEntries m_entries;
    ListedEntry m_entry;
    ListedValue *m_slot = nullptr;
    int m_depth = 0;
    bool m_array = false;
    bool m_elements = false;  // reading the array's elements one text at a time
};

}  // namespace

class CompanionListingReader::Tokens : public ListingReader {
    using ListingReader::ListingReader;
};

CompanionListingReader::CompanionListingReader(qsizetype maxEntries)
    : m_tokens(std::make_unique<Tokens>(maxEntries)) {}

CompanionListingReader::~CompanionListingReader() = default;

namespace {

bool isJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[noreturn]] void malformed(const char *what) {
    throw Exception(QStringLiteral("list: the answer is not valid JSON: ") + QLatin1String(what));
}

}  // namespace

// The body is cut into the texts of the array's elements: a comma or the closing bracket
// outside any string, brace or bracket of an element ends it, and the element is read alone.
// A body that does not begin with an array is kept whole and read at the end, for the reason
// it is none.
void CompanionListingReader::feed(QByteArrayView piece) {
    qsizetype i = 0;
    const qsizetype size = piece.size();
    while (i < size) {
        switch (m_stage) {
            case Stage::Start:
                while (i < size && isJsonBlank(piece[i])) ++i;
                if (i == size) return;
                if (piece[i] == '[') {
                    m_tokens->readElements();
                    m_stage = Stage::Between;
                    ++i;
                } else {
                    m_stage = Stage::Whole;
                }
                break;
            case Stage::Whole:
                m_text += piece.sliced(i);
                return;
            case Stage::Between:
            case Stage::AfterComma:
                while (i < size && isJsonBlank(piece[i])) ++i;
                if (i == size) return;
                if (piece[i] == ']' && m_stage == Stage::Between) {
                    m_stage = Stage::Ended;
                    ++i;
                    break;
                }
                m_stage = Stage::Element;
                break;
            case Stage::Element: {
                const qsizetype start = i;
                for (; i < size; ++i) {
                    const char c = piece[i];
                    if (m_inString) {
                        if (m_escaped)
                            m_escaped = false;
                        else if (c == '\\')
                            m_escaped = true;
                        else if (c == '"')
                            m_inString = false;
                    } else if (c == '"') {
                        m_inString = true;
                    } else if (c == '{' || c == '[') {
                        ++m_depth;
                    } else if ((c == '}' || c == ']') && m_depth > 0) {
                        --m_depth;
                    } else if ((c == ',' || c == ']') && m_depth == 0) {
                        break;
                    }
                }
                m_text += piece.sliced(start, i - start);
                if (i == size) return;
                endElement();
                m_stage = piece[i] == ',' ? Stage::AfterComma : Stage::Ended;
                ++i;
                break;
            }
            case Stage::Ended:
                while (i < size && isJsonBlank(piece[i])) ++i;
                if (i < size) malformed("there is more after the listing");
                return;
        }
    }
}

void CompanionListingReader::endElement() {
    try {
        json::sax_parse(m_text.cbegin(), m_text.cend(), m_tokens.get());
    } catch (const std::exception &) {
        m_text.clear();
        throw;
    }
    m_text.clear();
}

FileEntries CompanionListingReader::finish() {
    if (m_stage == Stage::Start || m_stage == Stage::Whole) {
        // No array began: the parser names what is wrong with the whole body.
        ListingReader whole(kMaxListingEntries);
        json::sax_parse(m_text.cbegin(), m_text.cend(), &whole);
        return whole.take();
    }
    if (m_stage == Stage::Element) {
        // The parser names what the element lacks; a whole one still leaves the array open.
        endElement();
    }
    if (m_stage != Stage::Ended) malformed("the answer ended before the listing did");
    return m_tokens->take();
}

FileEntries parseCompanionListing(QByteArrayView body, qsizetype maxEntries) {
    CompanionListingReader reader(maxEntries);
    reader.feed(body);
    return reader.finish();
}

qint64 parseCompanionSize(QByteArrayView body) {
    bool ok = false;
    // " 42\n" gives 42; an empty body, "4.5" and "-3" all end as -1.
    const qint64 size = QString::fromUtf8(body).trimmed().toLongLong(&ok, 10);
    // A size is never negative; no other negative number may pass for "unknown".
    return ok && size >= 0 ? size : -1;
}

}  // namespace velomere
