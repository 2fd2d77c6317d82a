/*
 * Checks copied files by comparing digests made on the phone and on the computer. checkContents
 * starts the computer's digests in the background and meanwhile has phoneDigests run a sum program
 * through adb, whose output parseDigestLines takes apart. The first sum the phone can make decides
 * the algorithm for both sides. Results are matched by position alone, so each step keeps one
 * digest per file in the order of the list it was given.
 */
#include "data/adb/content_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

#include "core/async.h"
#include "core/errors.h"
#include "core/process.h"
#include "data/adb/adb_runner.h"

namespace velomere {

namespace {

// A phone command line stays well below what the oldest adb daemons accept in one request.
constexpr qsizetype kMaxCommandBytes = 4000;
// The exit status of a shell that cannot find a command. phoneDigests takes it as a missing
// program, not as a failed read.
constexpr int kNotFoundCode = 127;

struct Sum {
    QString algorithm;
    QString program;
    int hexLength;
};
// Tried in this order. checkContents makes the computer's digests for the first entry ahead of the
// phone's answer. A hex digit holds 4 bits, so 256 bits give 64 digits and 128 bits give 32.
const Sum kSums[] = {{QStringLiteral("SHA-256"), QStringLiteral("sha256sum"), 64},
                     {QStringLiteral("MD5"), QStringLiteral("md5sum"), 32}};

// Upper-case digits are refused, since the digests are later compared byte for byte with the
// lower-case output of toHex.
bool isHex(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The phone's digests of `paths` by `sum`, several paths to a line; none when the phone has
// no such program (or answers otherwise); raises when a file cannot be read.
QCoro::Task<std::optional<QList<QByteArray>>> phoneDigests(QString program, QString serial,
                                                           QStringList paths, Sum sum,
                                                           std::stop_token stop) {
    QList<QByteArray> digests;
    qsizetype next = 0;
    while (next < paths.size()) {
        // The "--" ends the options, so that a path beginning with a dash is still read as a path.
        QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("shell"), sum.program,
                              QStringLiteral("--")};
        QStringList batch;
        qsizetype bytes = 0;
        while (next < paths.size()) {
            const QString word = AdbRunner::q(paths[next]);
            // The first path of a batch is taken whatever its length, otherwise a path over the
            // limit would keep the loop from advancing. Each word counts its UTF-8 bytes and a
            // space: with words of 1500 bytes, two make 3002, and a third would make 4503, so it
            // opens the next batch.
            if (!batch.isEmpty() && bytes + word.toUtf8().size() + 1 > kMaxCommandBytes) break;
            bytes += word.toUtf8().size() + 1;
            arguments.append(word);
            batch.append(paths[next++]);
        }
        const ProcessResult result = co_await runProcess(program, arguments, -1, stop);
        if (result.exitCode == kNotFoundCode) co_return std::nullopt;
        if (result.exitCode != 0)
            throw AdbException(QStringLiteral("the phone could not read a copied file to check it"),
                               result.errText().trimmed());
        const std::optional<QList<QByteArray>> parsed =
            parseDigestLines(result.standardOutput, batch, sum.hexLength);
        // Output of another form counts as having no such program: digests of earlier batches are
        // dropped and the caller tries the next sum.
        if (!parsed) co_return std::nullopt;
        digests += *parsed;
    }
    co_return digests;
}

}  // namespace

// Steps through the output by expected lengths instead of splitting it at line breaks, which a
// path may itself contain. For SHA-256 and the path "/a" a line takes 64 + 2 + 2 + 1 = 69 bytes.
std::optional<QList<QByteArray>> parseDigestLines(QByteArrayView output, const QStringList &paths,
                                                  int hexLength) {
    QList<QByteArray> digests;
    qsizetype at = 0;
    for (const QString &path : paths) {
        const QByteArray line = "  " + path.toUtf8() + '\n';
        // Must come before the slices below, which require their range to lie inside the output.
        if (output.size() - at < hexLength + line.size()) return std::nullopt;
        const QByteArrayView digest = output.sliced(at, hexLength);
        if (!isHex(digest) || output.sliced(at + hexLength, line.size()) != line)
            return std::nullopt;
        digests.append(digest.toByteArray());
        at += hexLength + line.size();
    }
    // Bytes left over after the last path mean the output is not the expected list.
    if (at != output.size()) return std::nullopt;
    return digests;
}

// Reads in blocks of 1 MiB and looks for a stop before each one. A file without content still gets
// a digest, so an empty result always means failure or a stop.
QByteArray fileDigest(const QString &path, const QString &algorithm, std::stop_token stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // Any name other than "MD5" selects SHA-256.
    const EVP_MD *md = algorithm == QLatin1String("MD5") ? EVP_md5() : EVP_sha256();
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return {};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested()) return {};
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0) return {};
        if (read == 0) break;
        EVP_DigestUpdate(context.get(), buffer.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

namespace {

QCoro::Task<QList<QByteArray>> computerDigests(QList<QPair<QString, QString>> files,
                                               QString algorithm, std::stop_token stop) {
    // Captures copies, so the background work does not depend on the coroutine's parameters.
    auto digestAll = [files, algorithm, stop] {
        QList<QByteArray> digests;
        // A file that cannot be read adds an empty digest, which keeps the later ones at their
        // positions.
        for (const auto &pair : files) digests.append(fileDigest(pair.first, algorithm, stop));
        return digests;
    };
    QList<QByteArray> digests = co_await runInBackground(std::move(digestAll));
    // A digest cut short by a stop is no difference.
    throwIfStopped(stop);
    co_return digests;
}

}  // namespace

// With no files, no phone command runs and the check ends as run, with nothing differing.
QCoro::Task<ContentCheck> checkContents(QString adbProgram, QString serial,
                                        QList<QPair<QString, QString>> files,
                                        std::stop_token stop) {
    ContentCheck check;
    QStringList phonePaths;
    for (const auto &pair : files) phonePaths.append(pair.second);
    // The computer's SHA-256 is made while the phone makes its own (the sum almost every phone
    // has); only a phone that answers with another sum has it made again.
    std::optional<QCoro::Task<QList<QByteArray>>> meanwhile(
        computerDigests(files, kSums[0].algorithm, stop));
    for (const Sum &sum : kSums) {
        std::optional<QList<QByteArray>> phone;
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block.
        std::exception_ptr failure;
        try {
            phone = co_await phoneDigests(adbProgram, serial, phonePaths, sum, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Never left running: it is waited for before the failure goes on.
            if (meanwhile) co_await std::move(*meanwhile);
            std::rethrow_exception(failure);
        }
        // The computer's first digests stay pending here and are dealt with in the next round or
        // after the loop.
        if (!phone) continue;
        QList<QByteArray> computer;
        if (meanwhile && sum.algorithm == kSums[0].algorithm) {
            computer = co_await std::move(*meanwhile);
            meanwhile.reset();
        } else {
            // These SHA-256 digests are of no use for another sum, but they are waited for so that
            // two passes over the files do not overlap.
            if (meanwhile) co_await std::move(*meanwhile);
            meanwhile.reset();
            computer = co_await computerDigests(files, sum.algorithm, stop);
        }
        check.ran = true;
        check.algorithm = sum.algorithm;
        // An empty computer digest counts as a difference, so an unreadable file is reported and
        // not passed over.
        for (qsizetype i = 0; i < files.size(); ++i)
            if (computer[i].isEmpty() || computer[i] != (*phone)[i])
                check.differing.append(files[i].first);
        co_return check;
    }
    // Reached when neither sum gave digests; the pending work is finished before the answer goes
    // out.
    if (meanwhile) co_await std::move(*meanwhile);
    check.whyNot = QStringLiteral("the phone has neither sha256sum nor md5sum");
    co_return check;
}

// A path that is not a folder gives a single pair, whether or not it exists. In a folder, the path
// below the root is appended to the phone path: "x/y.jpg" under "/sdcard/pics/" becomes
// "/sdcard/pics/x/y.jpg".
QList<QPair<QString, QString>> filesOfItem(const QString &computerPath, const QString &phonePath) {
    const QFileInfo item(computerPath);
    if (!item.isDir()) return {{computerPath, phonePath}};
    QList<QPair<QString, QString>> files;
    QString phoneRoot = phonePath;
    while (phoneRoot.size() > 1 && phoneRoot.endsWith(QLatin1Char('/'))) phoneRoot.chop(1);
    const QDir root(item.absoluteFilePath());
    // Without the Hidden flag, dot files would be left out of the check. Linked folders are not
    // entered, as FollowSymlinks is not set.
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The Files filter also lists links that point to files, so they are dropped here.
        if (it.fileInfo().isSymLink()) continue;
        files.append({path, phoneRoot + QLatin1Char('/') +
                                QDir::fromNativeSeparators(root.relativeFilePath(path))});
    }
    return files;
}

}  // namespace velomere
