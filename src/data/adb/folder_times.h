// The modification times of the folders an adb copy brings: adb keeps the files' times (a push
// always, a pull with "-a") but gives every folder it makes the time it made it. These set the
// folders' own times afterwards, on the computer from one question to the phone, on the phone
// from one walk of the computer's folder, several folders to a shell line.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <stop_token>

namespace velomere::folder_times {

// A folder (a path on one side) and its modification time in whole seconds since 1970.
using FolderTime = QPair<QString, qint64>;

// Gives the folders below the computer folder `part`, the pulled copy of the phone folder
// `phonePath`, the phone's times. Never fails: a time the phone does not tell stays as it is.
QCoro::Task<> keepPulledFolderTimes(QString program, QString serial, QString phonePath,
                                    QString part, std::stop_token stop);

// Gives the phone folders `times` (phone paths) their times, several to a shell line. Fails
// only when stopped; a folder that refuses its time keeps the one it has.
QCoro::Task<> setPhoneFolderTimes(QString program, QString serial, QList<FolderTime> times,
                                  std::stop_token stop);

}  // namespace velomere::folder_times
