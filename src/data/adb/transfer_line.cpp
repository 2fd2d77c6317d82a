#include "data/adb/transfer_line.h"

#include <algorithm>

namespace velomere {

std::optional<double> parseTransferPercent(QStringView line) {
    for (qsizetype open = line.indexOf(u'['); open >= 0; open = line.indexOf(u'[', open + 1)) {
        qsizetype i = open + 1;
        while (i < line.size() && line[i].isSpace()) ++i;
        const qsizetype first = i;
        // The value is capped as it is read, so that no count of digits can overflow it.
        int percent = 0;
        while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') {
            percent = std::min(100, percent * 10 + (line[i].unicode() - u'0'));
            ++i;
        }
        if (i == first || i + 1 >= line.size() || line[i] != u'%' || line[i + 1] != u']') continue;
        return percent / 100.0;
    }
    return std::nullopt;
}

}  // namespace velomere
