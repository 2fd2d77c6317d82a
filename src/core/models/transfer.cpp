/*
 * Defines the shared last report; its byte and item counts stay -1.
 */
#include "core/models/transfer.h"

namespace velomere {

const TransferProgress TransferProgress::kDone{1.0, QStringLiteral("Done"), true};

}  // namespace velomere
