// Downloads the Android SDK Platform Tools archive for this platform, unpacks it into the
// per-user data folder and answers where its adb program now lies. Holds no state: make one for
// each run.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <stop_token>

#include "core/platform.h"

namespace velomere {

class PlatformToolsInstaller {
public:
    // `baseUrl` is the scheme and host the archive is fetched from (tests point it at a local
    // server); by default the Android SDK repository's download host over HTTPS.
    explicit PlatformToolsInstaller(QString baseUrl = defaultBaseUrl());

    static QString defaultBaseUrl();
    // "platform-tools-latest-" + the platform word + ".zip".
    static QString archiveName(platform::Os os = platform::current());

    // Downloads and unpacks the archive. `onProgress` gets, after each received piece, the
    // share received so far (0..1), or -1 when the server announced no length; it is never
    // called for an answer other than 200, which fails with "Download failed: HTTP <status>".
    // `onBytes`, when given, hears the bytes received and the announced length (-1: none)
    // with it. Answers <data folder>/platform-tools/<adb executable>, made executable where
    // that matters, without checking that the archive held it.
    // The archive is unpacked into a hidden folder beside the tools and takes their place
    // only once it is whole, so that a failure or a stop (`stop`: the download is aborted and
    // the unpacking ends at its next entry or piece, with CancelledException) leaves the
    // tools there before as they were and nothing half-unpacked.
    QCoro::Task<QString> install(std::function<void(double)> onProgress, std::stop_token stop = {},
                                 std::function<void(qint64, qint64)> onBytes = {});

    // The folder an unpacking waits in (hidden, beside the tools), and the one the tools it
    // replaces wait in until they are removed; both begin with this.
    static constexpr const char *kHiddenPrefix = ".platform-tools-";

private:
    // Unpacks the archive file into a hidden folder of `targetDir`, puts its items in place
    // of those of the same names there, and answers the adb path. Blocking.
    static QString extract(const QString &archivePath, const QString &targetDir,
                           std::stop_token stop);

    QString m_baseUrl;
};

}  // namespace velomere
