// Progress of one running copy, as the adb and companion transfers report it.
#pragma once

#include <QString>

namespace velomere {

struct TransferProgress {
    double fraction = -1;  // 0..1; negative when the report carries no share
    QString message;
    bool done = false;

    // The report every producer delivers last when a copy succeeded: (1.0, "Done", true).
    static const TransferProgress kDone;

    bool operator==(const TransferProgress &) const = default;
};

}  // namespace velomere
