// How the companion server reads a request target: percent-decoding and the query's
// parameters. Pure functions, so that they can be fuzzed on their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velomere::companion {

// `text` with its percent escapes decoded, and with '+' read as a space when `plusIsSpace`
// (in a query). Raises std::invalid_argument on a broken escape.
std::string percentDecoded(const std::string &text, bool plusIsSpace);

// The decoded parameters of a query ("path=%2Fsdcard&dry"), in order; a parameter without "="
// has an empty value, empty pieces are skipped. Raises std::invalid_argument on a broken escape.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string &query);

}  // namespace velomere::companion
