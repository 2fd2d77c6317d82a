// Reads the share done from one line that adb's push or pull prints to a terminal while it
// copies ("[ 42%] /sdcard/a.jpg").
#pragma once

#include <QStringView>

#include <optional>

namespace velomere {

// The fraction done (0 to 1) that the first "[N%]" of `line` gives, N being digits after any
// spaces; none when the line holds no such part. A number above 100 reads as done, so the
// fraction is never more than 1, whatever the tool printed.
std::optional<double> parseTransferPercent(QStringView line);

}  // namespace velomere
