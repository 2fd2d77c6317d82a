/*
 * Wires a real trash controller to a record opened in a temporary folder, with device and source
 * callbacks that answer empty on every call.
 */
#include "support/computer_trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/remote/remote_source.h"

namespace velomere::test {

ComputerTrash::ComputerTrash() : store(TrashService::open(data.path())) {
    TrashController::Deps deps;
    deps.store = store.get();
    deps.fs = &fs;
    deps.jobs = &jobs;
    deps.device = [] { return std::optional<RemoteDevice>(); };
    deps.source = [] { return std::shared_ptr<RemoteSource>(); };
    controller = std::make_unique<TrashController>(deps);
}

}  // namespace velomere::test
