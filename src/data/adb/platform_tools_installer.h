// Downloads the Android SDK Platform Tools archive for this platform, unpacks it into the
// per-user data folder and answers where its adb program now lies. Holds no state: make one for
// each run.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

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
    // Answers <data folder>/platform-tools/<adb executable>, made executable where that
    // matters, without checking that the archive held it.
    QCoro::Task<QString> install(std::function<void(double)> onProgress);

private:
    // Unpacks the archive file into `targetDir` and answers the adb path. Blocking.
    static QString extract(const QString &archivePath, const QString &targetDir);

    QString m_baseUrl;
};

}  // namespace velomere
