/*
 * Unpacks a tar stream into a new folder and packs files and folders into one, piece by piece in
 * both directions. The Unpacker passes each piece to its reader, whose callbacks make the folders,
 * files and links; finish must come after the last piece, because adding items changes a folder's
 * time. The Packer's walk must come before next: it lists the items and where each begins in the
 * stream, and next then writes headers, bytes and padding from that list. From the same list
 * doneAt, before and totalsOf count bytes and files.
 */
#include "data/adb/tar_files.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/platform.h"
#include "data/fs/host_path.h"

namespace velomere::tar {

namespace fs = std::filesystem;

namespace {

constexpr qint64 kMsecsPerSecond = 1000;

std::string shown(const QByteArray &name) {
    return QString::fromUtf8(name).replace(QChar(0), QStringLiteral("\\0")).toStdString();
}

[[noreturn]] void refuse(const QByteArray &name, const std::string &why) {
    throw FormatError("the entry \"" + shown(name) + "\" " + why);
}

fs::path pathOfSegment(const QByteArray &segment) {
#ifdef Q_OS_WIN
    return fs::path(QString::fromUtf8(segment).toStdWString());
#else
    return fs::path(segment.toStdString());
#endif
}

// Whether the computer can hold `segment` as one name, unchanged.
bool holdable(const QByteArray &segment) {
    const QString text = QString::fromUtf8(segment);
#ifdef Q_OS_WIN
    // Wide names hold only what UTF-8 spells.
    if (text.toUtf8() != segment) return false;
#endif
    return paths::isSafePeerName(text, hostRules());
}

// What headerOf writes for `entry`, counted without writing it.
qint64 headerSizeOf(const Entry &entry) {
    // Must agree with headerOf to the byte, or the offsets of all later entries are off. A
    // folder's name counts with its "/". A name over 100 bytes needs a header block of its own and
    // blocks for the name and one closing byte: 150 bytes cost 512 + 512, and the entry's own
    // header 512 more, 1536 in all.
    const qint64 name = entry.name.size() + (entry.type == EntryType::Folder ? 1 : 0);
    const auto longText = [](qint64 size) {
        return size > 100 ? kBlock + size + 1 + paddingAfter(size + 1).size() : 0;
    };
    return kBlock + longText(name) + longText(entry.linkName.size());
}

qint64 secondsOf(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

QByteArray bytesOf(const fs::path &name) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(name.native()).toUtf8();
#else
    return QByteArray::fromStdString(name.native());
#endif
}

// --- Unpacker ---

Unpacker::Unpacker(fs::path root) : m_root(std::move(root)) {
    m_reader.onEntry = [this](const Entry &entry) { begin(entry); };
    m_reader.onData = [this](QByteArrayView data) {
        m_out.write(data.data(), std::streamsize(data.size()));
        if (!m_out) refuse(bytesOf(m_outPath.filename()), "could not be written");
        m_bytes += data.size();
    };
    m_reader.onEntryEnd = [this] { end(); };
}

void Unpacker::feed(QByteArrayView piece) {
    // Empty only before the first piece: the root goes in as the empty name below, so the set also
    // tells whether the root was made.
    if (m_folders.isEmpty()) {
        std::error_code error;
        // Answers false without an error when the folder is already there. That is refused too, so
        // that the tree starts out empty.
        if (!fs::create_directory(m_root, error))
            throw FormatError("cannot make the folder " + m_root.string() + ": " +
                              (error ? error.message() : std::string("it exists")));
        m_folders.insert(QByteArray());
    }
    m_reader.feed(piece);
}

// The computer path of the entry `name` below the root; the folders on its way that are not
// there yet are made when `makeParents`. Each segment must be one the computer can hold, and
// every folder on the way one this unpacker made.
fs::path Unpacker::pathOf(const QByteArray &name, bool makeParents) {
    QByteArrayList segments;
    for (const QByteArray &segment : name.split('/')) {
        if (segment.isEmpty() || segment == ".") continue;
        if (segment == "..") refuse(name, "climbs out of its folder");
        if (!holdable(segment)) refuse(name, "has a name the computer cannot hold");
        segments.append(segment);
    }
    fs::path path = m_root;
    QByteArray relative;
    // Stops before the last segment, which is left for the caller to look at: for "a/b/c" it
    // checks "a", then "a/b".
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        relative += (relative.isEmpty() ? "" : "/") + segments[i];
        path /= pathOfSegment(segments[i]);
        if (m_folders.contains(relative)) continue;
        // A folder not yet in m_folders may be made only where nothing stands. symlink_status sees
        // a link itself, even one that points nowhere, so an entry is not written through a link
        // that the archive placed earlier.
        std::error_code error;
        if (!makeParents || fs::exists(fs::symlink_status(path, error)) ||
            !fs::create_directory(path, error))
            refuse(name, "lies in a folder that is not the archive's own");
        m_folders.insert(relative);
    }
    if (!segments.isEmpty()) path /= pathOfSegment(segments.last());
    return path;
}

void Unpacker::begin(const Entry &entry) {
    // True for names such as "." or "./", which mean the root itself. feed has made that folder
    // already, so only its time is noted.
    const bool isRoot = [&] {
        for (const QByteArray &segment : entry.name.split('/'))
            if (!segment.isEmpty() && segment != ".") return false;
        return true;
    }();
    if (isRoot) {
        if (entry.type != EntryType::Folder) refuse(entry.name, "names no item");
        m_folderTimes.emplace_back(m_root, entry.mtime);
        return;
    }
    const fs::path path = pathOf(entry.name, true);
    std::error_code error;
    // Looks at a link itself, not at its target, so that a link to a folder is not taken for a
    // folder and is replaced below.
    const fs::file_status status = fs::symlink_status(path, error);
    const QByteArray relative = [&] {
        QByteArrayList kept;
        for (const QByteArray &segment : entry.name.split('/'))
            if (!segment.isEmpty() && segment != ".") kept.append(segment);
        return kept.join('/');
    }();
    // An entry that comes again takes the place of the earlier one, as tar has it; a folder
    // stays a folder.
    if (fs::is_directory(status)) {
        if (entry.type == EntryType::Folder) {
            m_folderTimes.emplace_back(path, entry.mtime);
            return;
        }
        refuse(entry.name, "comes twice, once as a folder");
    }
    if (fs::exists(status) || fs::is_symlink(status)) fs::remove(path, error);
    switch (entry.type) {
        case EntryType::Folder:
            if (!fs::create_directory(path, error))
                refuse(entry.name, "could not be made: " + error.message());
            m_folders.insert(relative);
            m_folderTimes.emplace_back(path, entry.mtime);
            return;
        case EntryType::File:
            m_out.open(path, std::ios::binary | std::ios::trunc);
            if (!m_out) refuse(entry.name, "could not be made");
            m_outPath = path;
            m_outTime = entry.mtime;
            m_writing = true;
            return;
        case EntryType::Link:
            // A link goes over as a link; where the system makes none, it is left out.
            fs::create_symlink(pathOfSegment(entry.linkName), path, error);
            if (!error) ++m_files;
            return;
        case EntryType::HardLink: {
            // The same bytes as the earlier entry it names, which must be a file written here.
            const fs::path earlier = pathOf(entry.linkName, false);
            // Neither a folder nor a link passes: symlink_status does not follow a link, so the
            // copy takes no bytes from a link's target.
            if (!fs::is_regular_file(fs::symlink_status(earlier, error)))
                refuse(entry.name, "is a second name of something that is not a file");
            if (!fs::copy_file(earlier, path, error))
                refuse(entry.name, "could not be made: " + error.message());
            ++m_files;
            m_bytes += qint64(fs::file_size(path, error));
            return;
        }
        case EntryType::Other:
            return;
    }
}

void Unpacker::end() {
    if (!m_writing) return;
    m_writing = false;
    // Closing writes out what is still buffered, so a full disk may show only now. It must also
    // come before the time is set, as a later write would change the time again.
    m_out.close();
    if (!m_out) refuse(bytesOf(m_outPath.filename()), "could not be written");
    m_out.clear();
    platform::setModificationTime(m_outPath, m_outTime * kMsecsPerSecond);
    ++m_files;
}

void Unpacker::finish() {
    // The deepest folders first: setting a folder's time changes none of its parent's.
    std::stable_sort(m_folderTimes.begin(), m_folderTimes.end(), [](const auto &a, const auto &b) {
        // A folder's path is longer than that of the folder it lies in, so length puts the inner
        // ones first. The sort is stable: when a folder came twice, the later entry's time is set
        // last and stays.
        return a.first.native().size() > b.first.native().size();
    });
    for (const auto &[path, seconds] : m_folderTimes)
        platform::setModificationTime(path, seconds * kMsecsPerSecond);
}

// --- Packer ---

Packer::Packer(fs::path item, QByteArray rootName)
    : m_roots{Root{std::move(item), std::move(rootName)}} {}

Packer::Packer(std::vector<Root> roots) : m_roots(std::move(roots)) {}

void Packer::walkRoot(const Root &root) {
    std::error_code error;
    // Follows links, unlike the walk below a root: a root that is a link to a folder is packed as
    // that folder.
    const fs::file_status status = fs::status(root.path, error);
    const bool isFolder = fs::is_directory(status);
    // walk has just added this root's start, so a size of 1 means the first root; later roots
    // leave m_isFolder alone.
    if (m_rootStarts.size() == 1) m_isFolder = isFolder;
    if (!isFolder) {
        Item item{root.path, {}};
        item.entry.name = root.name;
        item.entry.size = qint64(fs::file_size(root.path, error));
        if (error) throw FormatError("cannot read " + root.path.string() + ": " + error.message());
        item.entry.mtime = secondsOf(fs::last_write_time(root.path, error));
        m_items.push_back(std::move(item));
    } else {
        Item folder{root.path, {}};
        folder.entry.name = root.name;
        folder.entry.type = EntryType::Folder;
        folder.entry.mode = 0755;
        folder.entry.mtime = secondsOf(fs::last_write_time(root.path, error));
        m_items.push_back(std::move(folder));
        walkFolder(root.path, root.name);
    }
}

void Packer::walk() {
    for (const Root &root : m_roots) {
        m_rootStarts.push_back(m_items.size());
        walkRoot(root);
    }
    // Where each entry's bytes begin, and where its name ends in what the other side's tar
    // prints as it unpacks with -v (each entry's name as stored, a folder's with its "/", on a
    // line of its own, as it begins that entry).
    qint64 offset = 0;
    qint64 printed = 0;
    // Example: a folder "d" holding "d/f" of 700 bytes. "d" has its data at 512 and its printed
    // name ends at 3 ("d/" and a newline); "d/f" has 1024 and 7. Its bytes and 324 of padding
    // bring the offset to 2048. Both numbers grow with each entry, which the binary search in
    // doneAt needs.
    for (const Item &item : m_items) {
        offset += headerSizeOf(item.entry);
        printed += item.entry.name.size() + (item.entry.type == EntryType::Folder ? 2 : 1);
        const bool file = item.entry.type == EntryType::File;
        m_done.push_back(
            {offset, printed, file ? item.entry.size : 0, file, m_totalBytes, m_totalFiles});
        // A link counts as one of the files, as adb counts it.
        if (item.entry.type == EntryType::Link) ++m_totalFiles;
        if (!file) continue;
        offset += item.entry.size + paddingAfter(item.entry.size).size();
        m_totalBytes += item.entry.size;
        ++m_totalFiles;
    }
}

void Packer::walkFolder(const fs::path &folder, const QByteArray &name) {
    std::error_code error;
    std::vector<fs::path> subfolders;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        const QByteArray below =
            (name.isEmpty() ? QByteArray() : name + '/') + bytesOf(it->path().filename());
        Item item{it->path(), {}};
        item.entry.name = below;
#ifdef Q_OS_WIN
        const fs::file_status status = it->symlink_status(statusError);
        const bool isFolder = fs::is_directory(status);
        const bool isLink = fs::is_symlink(status);
        const bool isFile = fs::is_regular_file(status);
        if (isFile) item.entry.size = qint64(it->file_size(statusError));
        if (isFile || isLink) item.entry.mtime = secondsOf(it->last_write_time(statusError));
#else
        // One look at each entry for its kind, size and time: a folder of thousands of files
        // is walked before its first byte goes.
        struct stat info {};
        // lstat does not follow links, so a link to a folder is stored as a link and cannot lead
        // the walk in a circle. An entry that vanished since it was listed is left out.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        const bool isFolder = S_ISDIR(info.st_mode);
        const bool isLink = S_ISLNK(info.st_mode);
        const bool isFile = S_ISREG(info.st_mode);
        item.entry.size = isFile ? qint64(info.st_size) : 0;
        item.entry.mtime = qint64(info.st_mtim.tv_sec);
#endif
        if (isFolder) {
            // Put off until the listing is over, so that the folder's own files come first and no
            // listing stays open while deeper folders are walked.
            subfolders.push_back(it->path());
            continue;
        }
        if (isLink) {
            item.entry.type = EntryType::Link;
            item.entry.mode = 0777;
            item.entry.linkName = bytesOf(fs::read_symlink(it->path(), statusError));
        } else if (!isFile) {
            continue;
        }
        m_items.push_back(std::move(item));
    }
    // An error also ends the loop, so without this check a folder listed halfway would pass as
    // complete.
    if (error) throw FormatError("cannot list " + folder.string() + ": " + error.message());
    for (const fs::path &subfolder : subfolders) {
        const QByteArray below =
            (name.isEmpty() ? QByteArray() : name + '/') + bytesOf(subfolder.filename());
        Item item{subfolder, {}};
        item.entry.name = below;
        item.entry.type = EntryType::Folder;
        item.entry.mode = 0755;
        item.entry.mtime = secondsOf(fs::last_write_time(subfolder, error));
        m_items.push_back(std::move(item));
        walkFolder(subfolder, below);
    }
}

QByteArray Packer::next(qint64 maxBytes) {
    // Goes on where the last call stopped: m_left is what remains of the open file, m_next the
    // next item. Only file bytes are cut to maxBytes; headers and padding go in whole, so a piece
    // may be longer. With maxBytes 1000 and a first file of 700 bytes, the first call gives the
    // 512-byte header and 488 bytes; the next begins with the other 212 and 324 of padding.
    QByteArray out;
    while (out.size() < maxBytes && !m_ended) {
        if (m_left > 0) {
            const qint64 take = std::min<qint64>(m_left, maxBytes - out.size());
            const qsizetype at = out.size();
            out.resize(at + qsizetype(take));
            m_in.read(out.data() + at, std::streamsize(take));
            // The header has already promised this many bytes, so a short read cannot be made good
            // and ends the copy.
            if (m_in.gcount() != take)
                throw FormatError(m_reading.toStdString() + " became shorter while it was copied");
            m_left -= take;
            if (m_left == 0) {
                // A file that grew would send more than its header said: refused too.
                if (m_in.peek() != std::ifstream::traits_type::eof())
                    throw FormatError(m_reading.toStdString() +
                                      " became longer while it was copied");
                m_in.close();
                out += paddingAfter(m_size);
            }
            continue;
        }
        if (m_next == m_items.size()) {
            out += endOfArchive();
            m_ended = true;
            break;
        }
        const Item &item = m_items[m_next++];
        out += headerOf(item.entry);
        if (item.entry.type != EntryType::File) continue;
        m_size = m_left = item.entry.size;
        m_reading = QString::fromUtf8(bytesOf(item.path));
        m_in.open(item.path, std::ios::binary);
        if (!m_in) throw FormatError("cannot open " + item.path.string());
        if (m_left == 0) m_in.close();
    }
    return out;
}

std::pair<qint64, qint64> Packer::before(size_t i) const {
    // An index one past the last root is allowed and gives the totals; totalsOf counts on this for
    // its before(i + 1).
    if (i >= m_rootStarts.size()) return {m_totalBytes, m_totalFiles};
    const size_t start = m_rootStarts[i];
    if (start >= m_done.size()) return {m_totalBytes, m_totalFiles};
    return {m_done[start].bytesBefore, m_done[start].filesBefore};
}

std::pair<qint64, qint64> Packer::totalsOf(size_t i) const {
    const auto [bytes, files] = before(i);
    const auto [bytesAfter, filesAfter] = before(i + 1);
    return {bytesAfter - bytes, filesAfter - files};
}

std::pair<qint64, qint64> Packer::doneAt(qint64 taken, qint64 printed) const {
    // The entries begun: those whose bytes began before `taken` or, when the other side's
    // names are counted, those it named. Each but the last is whole, and of the last what was
    // taken counts.
    const auto begun =
        printed < 0
            ? std::upper_bound(m_done.begin(), m_done.end(), taken,
                               [](qint64 at, const Done &done) { return at < done.dataAt; })
            : std::upper_bound(m_done.begin(), m_done.end(), printed,
                               [](qint64 at, const Done &done) { return at < done.printed; });
    if (begun == m_done.begin()) return {0, 0};
    const Done &last = *(begun - 1);
    // In walk's example a `taken` of 1324 is 300 bytes into "d/f". Clamped, since `taken` may lie
    // in the padding past the file or, when the entry was chosen by its printed name, short of its
    // first byte.
    const qint64 partly = std::clamp<qint64>(taken - last.dataAt, 0, last.size);
    // By bytes alone a file is done as soon as its last byte is taken, an empty one with its
    // header. When names are counted it is done only once the next entry is named.
    const bool whole = printed < 0 && last.isFile && partly == last.size;
    return {last.bytesBefore + partly, last.filesBefore + (whole ? 1 : 0)};
}

}  // namespace velomere::tar
