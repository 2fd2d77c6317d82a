// A folder with names of every kind, and its picture by the bytes of its names, for tests of
// copies that must bring every name and time across (tar streams, adb's own copies).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "support/test_support.h"

namespace velomere::test {

namespace fs = std::filesystem;

inline fs::path native(const QString &path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

inline void write(const fs::path &path, const QByteArray &bytes) {
    fs::create_directories(path.parent_path());
    std::FILE *out = std::fopen(path.c_str(), "wb");
    QVERIFY(out);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fclose(out);
}

inline void setTime(const fs::path &path, qint64 seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A folder with names of every kind: long (one name past 100 bytes, a path past 255), a line
// break, bytes that are no UTF-8, shell syntax; an empty file, an empty folder, a link; and
// old times on files and folders.
inline void makeOddTree(const fs::path &root) {
    const QByteArray deep = QByteArray(90, 'd');
    const std::map<QByteArray, QByteArray> files = {
        {"plain.txt", test::randomBytes(3000, 1)},
        {QByteArray(150, 'n'), "long name"},
        {"line\nbreak", "two lines"},
        {"bad\xff\xfe name", "no UTF-8"},
        {"it's $HOME; a*b", "shell"},
        {deep + "/" + deep + "/" + deep + "/inner.bin", test::randomBytes(70'000, 2)},
        {"empty.txt", {}},
    };
    for (const auto &[name, bytes] : files) write(root / name.toStdString(), bytes);
    fs::create_directories(root / "empty folder");
    fs::create_symlink("plain.txt", root / "link");
    for (const auto &[name, bytes] : files) setTime(root / name.toStdString(), 1'600'000'000);
    setTime(root / deep.toStdString(), 1'500'000'000);
    setTime(root / "empty folder", 1'400'000'000);
    setTime(root, 1'300'000'000);
}

// Every item below `root` by its name's bytes: a file's content, a folder, a link's target;
// with the times of files and, when `folderTimes`, of folders.
inline std::map<QByteArray, QByteArray> treeOf(const fs::path &root, bool folderTimes) {
    std::map<QByteArray, QByteArray> tree;
    const auto timeOf = [](const fs::path &path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return QByteArray::number(qint64(info.st_mtim.tv_sec));
    };
    if (folderTimes) tree["."] = "folder " + timeOf(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const QByteArray name = QByteArray::fromStdString(fs::relative(it->path(), root).native());
        if (it->is_symlink())
            tree[name] = "link " + QByteArray::fromStdString(fs::read_symlink(it->path()));
        else if (it->is_directory())
            tree[name] = "folder" + (folderTimes ? " " + timeOf(it->path()) : QByteArray());
        else
            tree[name] = timeOf(it->path()) + " " +
                         test::readFile(QFile::decodeName(QByteArray::fromStdString(it->path())));
    }
    return tree;
}

}  // namespace velomere::test
