// Runs a progress sequence to its end for a test: every report, and the failure's text if it
// failed.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QString>

#include "core/errors.h"
#include "core/models/transfer.h"

namespace velomere::test {

struct Transfer {
    QList<TransferProgress> reports;
    QString error;  // the failure's text form, if the sequence failed
};

inline QCoro::Task<Transfer> collect(QCoro::AsyncGenerator<TransferProgress> sequence) {
    Transfer transfer;
    try {
        for (auto it = co_await sequence.begin(); it != sequence.end(); co_await ++it)
            transfer.reports.append(*it);
    } catch (const std::exception &e) {
        transfer.error = errorText(e);
    }
    co_return transfer;
}

}  // namespace velomere::test
