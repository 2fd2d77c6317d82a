// Window tests of both panes: the computer's in its own home and a phone over the stand-in
// adb whose storage holds the same small tree, both listed. Include from tests/test_ui_*.cpp
// only, after ui_harness.h's rules.
#pragma once

#include <QDir>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "data/adb/adb_service.h"
#include "support/pane_probes.h"
#include "support/test_support.h"
#include "support/ui_harness.h"

namespace velomere::test {

// The same small tree on both sides. Listed: Alpha, Docs, apple.txt, banana.txt, beta.txt,
// cherry.txt; in Docs: notes (a folder), inner.txt.
inline void makeTree(const QString &root) {
    QDir(root).mkpath("Alpha");
    QDir(root).mkpath("Docs/notes");
    for (const QString &name :
         QStringList{"Docs/inner.txt", "apple.txt", "banana.txt", "beta.txt", "cherry.txt"})
        QVERIFY(test::writeFile(root + "/" + name, name.toUtf8()));
}

inline const QStringList kTopNames{"Alpha",      "Docs",     "apple.txt",
                                   "banana.txt", "beta.txt", "cherry.txt"};

inline QPoint centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

inline QList<QQuickItem *> descendants(QQuickItem *root) {
    QList<QQuickItem *> found;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item->isVisible()) continue;
        found.append(item);
        pending += item->childItems();
    }
    return found;
}

// The window with the computer pane in its own home and a phone whose storage holds the
// same tree, both listed.
struct TwoPanes {
    TwoPanes() {
        makeTree(home.path());
        makeTree(storage.path());
        adb.devices({"S1 device model:Pixel_7"})
            .on({"-s", "S1", "shell", "getprop", "ro.serialno"}, "H1\n")
            .onPrefix({"-s", "S1", "shell", "pm"}, "")
            .storage(storage.path());
        qputenv("HOME", home.path().toUtf8());
        ui = std::make_unique<UiHarness>([](AppRegistry &r) {
            test::await(r.adbPath()->setPath(StandinAdb::program()));
            r.setRetryDelayMs(10);
        });
        qputenv("HOME", test::homeDir().toUtf8());
    }
    bool ready() {
        if (!ui->window) return false;
        ui->window->requestActivate();
        return test::waitUntil([&] {
            return ui->window->isActive() && shownNames(pane(false)) == kTopNames &&
                   shownNames(pane(true)) == kTopNames && !pane(false)->loading() &&
                   !pane(true)->loading() && row(false, "cherry.txt") && row(true, "cherry.txt");
        });
    }
    PaneController *pane(bool device) const {
        return device ? ui->registry->devicePane() : ui->registry->computerPane();
    }
    QQuickItem *paneItem(bool device) const {
        return ui->itemsWith("title", device ? "Phone" : "Computer").value(0);
    }
    QQuickItem *list(bool device) const { return ui->item(device ? "phoneList" : "computerList"); }
    // The row that shows `name` in a pane's listing.
    QQuickItem *row(bool device, const QString &name) const {
        for (QQuickItem *item : descendants(list(device)))
            if (item->property("name").toString() == name && item->property("path").isValid())
                return item;
        return nullptr;
    }
    // The folder a pane shows, relative to its root ("" for the root).
    QString folder(bool device) const {
        const QString path = pane(device)->path();
        const QString root =
            device ? QStringLiteral("/sdcard/") : hostPath(home) + QDir::separator();
        return path == hostPath(home) ? QString()
                                      : QDir::fromNativeSeparators(path.mid(root.size()))
                                            .remove(QRegularExpression("/$"));
    }
    // Where a click on a row lands: on its name, clear of its checkbox and buttons.
    QPoint onName(QQuickItem *row) const {
        return row->mapToScene(QPointF(120, row->height() / 2)).toPoint();
    }

    QTemporaryDir home, storage;
    StandinAdb adb;
    std::unique_ptr<UiHarness> ui;
};

// The open menu's items, top to bottom.
inline QList<QQuickItem *> openMenuItems(const UiHarness &ui) {
    QList<QQuickItem *> items;
    for (QQuickItem *item : descendants(ui.window->contentItem()))
        if (item->inherits("QQuickMenuItem") && item->height() > 0) items.append(item);
    std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    return items;
}

}  // namespace velomere::test
