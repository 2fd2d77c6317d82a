// A real trash controller with no phone selected, over its own trash record and trash folder
// in a temporary folder, for the pages that send computer files to the trash.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "data/fs/local_fs_service.h"
#include "data/trash/trash_service.h"
#include "features/common/job_tracker.h"
#include "features/trash/trash_controller.h"

namespace velomere::test {

struct ComputerTrash {
    ComputerTrash();

    QTemporaryDir data;
    LocalFsService fs;
    // Where the controller's batches are listed.
    JobTracker jobs;
    std::unique_ptr<TrashService> store;
    std::unique_ptr<TrashController> controller;
};

}  // namespace velomere::test
