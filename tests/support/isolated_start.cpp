// Linked into every test program as an object of its own (tests/CMakeLists.txt), so that each
// one keeps its preferences and data apart from the user's before anything else of it runs,
// whichever main() it has.
#include "support/test_support.h"

namespace {
const bool isolated = (velomere::test::isolateHome(), true);
}  // namespace
