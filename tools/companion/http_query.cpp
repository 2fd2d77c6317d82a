/*
 * Decodes the escapes and parameters of a request target, throwing std::invalid_argument on a
 * broken escape, which the server's head parser turns into a 400 answer.
 */
#include "http_query.h"

#include <stdexcept>

namespace velomere::companion {

std::string percentDecoded(const std::string &text, bool plusIsSpace) {
    std::string result;
    result.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must lie inside the text: "%41" has size 3 and passes with i = 0,
            // while "%4" has size 2 and throws.
            if (i + 2 >= text.size()) throw std::invalid_argument("a broken percent escape");
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            if (high < 0 || low < 0) throw std::invalid_argument("a broken percent escape");
            result.push_back(char(high * 16 + low));
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            result.push_back(' ');
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// Splits at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of a name or
// value. Only the first '=' separates: "a=b=c" gives the value "b=c".
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string &query) {
    std::vector<std::pair<std::string, std::string>> params;
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        // At the last piece this becomes size + 1, which ends the loop.
        at = end + 1;
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        params.emplace_back(percentDecoded(pair.substr(0, equals), true),
                            equals == std::string::npos
                                ? std::string()
                                : percentDecoded(pair.substr(equals + 1), true));
    }
    return params;
}

}  // namespace velomere::companion
