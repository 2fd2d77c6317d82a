// A QR code encoder for short texts (the wireless-debugging pairing code): byte mode, versions
// 1 to 10, any error correction level, the mask chosen by the penalty rules of the standard.
// Pure and small, so that every platform draws the same symbol without a library.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velomere::qr {

enum class Ecc { L, M, Q, H };

// The symbol's modules, row by row, true for dark. No quiet zone: whoever draws it adds four
// light modules on every side.
struct QrCode {
    int version = 0;
    int size = 0;  // modules per side: 17 + 4 * version
    int mask = 0;
    std::vector<bool> modules;

    bool dark(int x, int y) const { return modules[size_t(y) * size_t(size) + size_t(x)]; }
};

constexpr int kMaxVersion = 10;
constexpr int kQuietZone = 4;

// The smallest symbol that holds `data` at `level`; none when it needs more than version 10.
std::optional<QrCode> encode(const QByteArray &data, Ecc level = Ecc::Q);

// The symbol in the terminal's block characters, two modules a line ("▀", "▄", "█", " "),
// dark drawn as the terminal's text colour on its background, with the quiet zone. `inverted`
// draws light modules as blocks instead, for a terminal whose text is light on dark.
QString toTerminalText(const QrCode &code, bool inverted = true);

}  // namespace velomere::qr
