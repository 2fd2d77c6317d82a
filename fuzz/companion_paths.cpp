// The companion server's request targets ("/list?path=..."): whatever a client sends, a path
// that is accepted leads inside the served folder, links followed, and the served folder
// itself is never handed out as an item to change. The served folder holds a folder, a file
// and a link that leads out of it.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "http_query.h"
#include "phone_storage.h"

using namespace velomere::companion;
namespace fs = std::filesystem;

namespace {

// One folder tree for the whole run: "root" is what gets served, and "outside" sits beside it,
// reachable only through the link "root/out". The base is made canonical first, because the checks
// compare it with resolved paths, which would not match if the temporary folder were itself
// reached through a link.
struct Served {
    fs::path base;
    std::unique_ptr<PhoneStorage> storage;
    Served() {
        char pattern[] = "/tmp/velomere-fuzz-XXXXXX";
        base = fs::canonical(::mkdtemp(pattern));
        fs::create_directories(base / "root" / "DCIM");
        fs::create_directories(base / "outside");
        std::ofstream(base / "root" / "a.txt") << "a";
        fs::create_directory_symlink(base / "outside", base / "root" / "out");
        storage = std::make_unique<PhoneStorage>(base / "root");
    }
    ~Served() {
        // The error code overload keeps the destructor from throwing, and the link is removed as a
        // link, not followed.
        std::error_code error;
        fs::remove_all(base, error);
    }
};

// Compares by name only and never touches the disk. A sibling such as "root2" gives "../root2" and
// is refused, while the root itself gives "." and passes, so a caller that must exclude the root
// tests for it separately.
bool inside(const fs::path &path, const fs::path &root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Served served;
    const std::string target(reinterpret_cast<const char *>(data), size);
    const size_t question = target.find('?');
    if (question == std::string::npos) return 0;
    std::vector<std::pair<std::string, std::string>> params;
    try {
        params = parseQuery(target.substr(question + 1));
    } catch (const std::invalid_argument &) {
        return 0;  // the server answers 400
    }
    const fs::path root = served.storage->root();
    // Only the first parameter of each name is looked at, and each is tried on its own, so one
    // refused path doesn't hide the others.
    for (const char *name : {"path", "from", "to", "dir"}) {
        const auto param = std::find_if(params.begin(), params.end(),
                                        [name](const auto &p) { return p.first == name; });
        if (param == params.end()) continue;
        try {
            const PhonePath path = served.storage->parse(param->second);
            FUZZ_CHECK(!path.phone.empty() && path.phone.front() == '/');
            if (path.isVirtual) continue;
            // This tests the path as written; links are followed only by resolved() below.
            FUZZ_CHECK(inside(path.local, root) || path.local == root);
            try {
                const fs::path real = served.storage->resolved(path);
                FUZZ_CHECK(real == root || inside(real, root));
                FUZZ_CHECK(!inside(real, served.base / "outside"));
            } catch (const HttpError &error) {
                FUZZ_CHECK(error.status == 403);
            }
            try {
                const fs::path item = served.storage->itemItself(path);
                FUZZ_CHECK(item != root && inside(item, root));
                // The item may itself be a link, as "/out" is, but the folder holding it must
                // already be free of links, or a change to the item could land elsewhere.
                FUZZ_CHECK(fs::weakly_canonical(item.parent_path()) == item.parent_path());
            } catch (const HttpError &error) {
                FUZZ_CHECK(error.status == 403);
            }
        } catch (const HttpError &error) {
            // parse() may refuse with 400 or 403; the two inner steps only with 403. Any other
            // status stops the run.
            FUZZ_CHECK(error.status == 400 || error.status == 403);
        }
    }
    return 0;
}
