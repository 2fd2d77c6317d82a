// The QML modules that Qt's own modules import from QML kept inside their libraries, which no
// import scanner can read; cmake/QmlDebianPackages.cmake scans this file with the window's QML.
// Add a line when a module of Qt that the window uses loads one of its own at run time.
//
// QtQuick.Dialogs: the FileDialog drawn by Qt itself (where the desktop has no native one, and
// always offscreen) lists the folder with FolderListModel.
import Qt.labs.folderlistmodel

QtObject {}
