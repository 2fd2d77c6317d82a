#include "core/qr_code.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace velomere::qr {

namespace {

// Error correction of one version and level: codewords per block, and the blocks of each of
// the two lengths a version may have (the longer ones hold one data codeword more).
struct EccBlocks {
    int ecPerBlock;
    int shortBlocks;
    int shortDataLength;
    int longBlocks;
};

constexpr std::array<std::array<EccBlocks, 4>, kMaxVersion> kBlocks{{
    // L, M, Q, H
    {{{7, 1, 19, 0}, {10, 1, 16, 0}, {13, 1, 13, 0}, {17, 1, 9, 0}}},
    {{{10, 1, 34, 0}, {16, 1, 28, 0}, {22, 1, 22, 0}, {28, 1, 16, 0}}},
    {{{15, 1, 55, 0}, {26, 1, 44, 0}, {18, 2, 17, 0}, {22, 2, 13, 0}}},
    {{{20, 1, 80, 0}, {18, 2, 32, 0}, {26, 2, 24, 0}, {16, 4, 9, 0}}},
    {{{26, 1, 108, 0}, {24, 2, 43, 0}, {18, 2, 15, 2}, {22, 2, 11, 2}}},
    {{{18, 2, 68, 0}, {16, 4, 27, 0}, {24, 4, 19, 0}, {28, 4, 15, 0}}},
    {{{20, 2, 78, 0}, {18, 4, 31, 0}, {18, 2, 14, 4}, {26, 4, 13, 1}}},
    {{{24, 2, 97, 0}, {22, 2, 38, 2}, {22, 4, 18, 2}, {26, 4, 14, 2}}},
    {{{30, 2, 116, 0}, {22, 3, 36, 2}, {20, 4, 16, 4}, {24, 4, 12, 4}}},
    {{{18, 2, 68, 2}, {26, 4, 43, 1}, {24, 6, 19, 2}, {28, 6, 15, 2}}},
}};

// Centres of the alignment patterns along each axis, for versions 2 to 10.
constexpr std::array<std::array<int, 3>, kMaxVersion> kAlignment{{
    {{0, 0, 0}},
    {{6, 18, 0}},
    {{6, 22, 0}},
    {{6, 26, 0}},
    {{6, 30, 0}},
    {{6, 34, 0}},
    {{6, 22, 38}},
    {{6, 24, 42}},
    {{6, 26, 46}},
    {{6, 28, 50}},
}};

// The two bits of a level in the format information.
constexpr std::array<int, 4> kLevelBits{1, 0, 3, 2};

int dataCodewords(int version, Ecc level) {
    const EccBlocks &b = kBlocks[size_t(version - 1)][size_t(level)];
    return b.shortBlocks * b.shortDataLength + b.longBlocks * (b.shortDataLength + 1);
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1, the field of the standard's Reed-Solomon code.
uint8_t gfMultiply(uint8_t a, uint8_t b) {
    unsigned result = 0;
    for (int i = 7; i >= 0; --i) {
        result = (result << 1) ^ ((result >> 7) * 0x11D);
        result ^= ((b >> i) & 1u) * a;
    }
    return uint8_t(result);
}

// The generator polynomial of `degree` (leading coefficient left out), roots 2^0 .. 2^(n-1).
std::vector<uint8_t> rsGenerator(int degree) {
    std::vector<uint8_t> poly(size_t(degree), 0);
    poly.back() = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (size_t j = 0; j < poly.size(); ++j) {
            poly[j] = gfMultiply(poly[j], root);
            if (j + 1 < poly.size()) poly[j] ^= poly[j + 1];
        }
        root = gfMultiply(root, 2);
    }
    return poly;
}

std::vector<uint8_t> rsRemainder(const std::vector<uint8_t> &data,
                                 const std::vector<uint8_t> &generator) {
    std::vector<uint8_t> remainder(generator.size(), 0);
    for (const uint8_t byte : data) {
        const uint8_t factor = byte ^ remainder.front();
        remainder.erase(remainder.begin());
        remainder.push_back(0);
        for (size_t i = 0; i < remainder.size(); ++i)
            remainder[i] ^= gfMultiply(generator[i], factor);
    }
    return remainder;
}

// The data codewords of `data` in byte mode, with terminator and padding, for `version`.
std::vector<uint8_t> dataBits(const QByteArray &data, int version, Ecc level) {
    std::vector<bool> bits;
    const auto append = [&bits](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    };
    append(0b0100, 4);
    append(unsigned(data.size()), version < 10 ? 8 : 16);
    for (const char c : data) append(uint8_t(c), 8);
    const size_t capacity = size_t(dataCodewords(version, level)) * 8;
    append(0, int(std::min<size_t>(4, capacity - bits.size())));
    while (bits.size() % 8 != 0) bits.push_back(false);
    std::vector<uint8_t> codewords;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t j = 0; j < 8; ++j) byte = uint8_t((byte << 1) | (bits[i + j] ? 1 : 0));
        codewords.push_back(byte);
    }
    for (uint8_t pad = 0xEC; codewords.size() < capacity / 8; pad ^= 0xEC ^ 0x11)
        codewords.push_back(pad);
    return codewords;
}

// The codewords in the order they are placed: data of every block interleaved, then their
// error correction interleaved.
std::vector<uint8_t> interleaved(const std::vector<uint8_t> &data, int version, Ecc level) {
    const EccBlocks &b = kBlocks[size_t(version - 1)][size_t(level)];
    const std::vector<uint8_t> generator = rsGenerator(b.ecPerBlock);
    std::vector<std::vector<uint8_t>> blocks, corrections;
    size_t at = 0;
    for (int i = 0; i < b.shortBlocks + b.longBlocks; ++i) {
        const size_t length = size_t(b.shortDataLength + (i < b.shortBlocks ? 0 : 1));
        blocks.emplace_back(data.begin() + qsizetype(at), data.begin() + qsizetype(at + length));
        corrections.push_back(rsRemainder(blocks.back(), generator));
        at += length;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i <= size_t(b.shortDataLength); ++i) {
        for (const auto &block : blocks) {
            if (i < block.size()) out.push_back(block[i]);
        }
    }
    for (size_t i = 0; i < size_t(b.ecPerBlock); ++i) {
        for (const auto &correction : corrections) out.push_back(correction[i]);
    }
    return out;
}

// A symbol under construction: the modules and which of them are function patterns.
struct Grid {
    int size;
    std::vector<bool> dark;
    std::vector<bool> function;

    explicit Grid(int n)
        : size(n), dark(size_t(n) * size_t(n), false), function(size_t(n) * size_t(n), false) {}
    size_t at(int x, int y) const { return size_t(y) * size_t(size) + size_t(x); }
    void set(int x, int y, bool isDark) {
        dark[at(x, y)] = isDark;
        function[at(x, y)] = true;
    }
};

void drawFinder(Grid &grid, int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= grid.size || y >= grid.size) continue;
            const int ring = std::max(std::abs(dx), std::abs(dy));
            grid.set(x, y, ring != 2 && ring != 4);
        }
    }
}

void drawFormat(Grid &grid, Ecc level, int mask) {
    const unsigned data = unsigned(kLevelBits[size_t(level)] << 3 | mask);
    unsigned remainder = data;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    const unsigned bits = (data << 10 | remainder) ^ 0x5412;
    const auto bit = [bits](int i) { return ((bits >> i) & 1u) != 0; };
    const int n = grid.size;
    for (int i = 0; i <= 5; ++i) grid.set(8, i, bit(i));
    grid.set(8, 7, bit(6));
    grid.set(8, 8, bit(7));
    grid.set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) grid.set(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) grid.set(n - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) grid.set(8, n - 15 + i, bit(i));
    grid.set(8, n - 8, true);
}

void drawVersion(Grid &grid, int version) {
    if (version < 7) return;
    unsigned remainder = unsigned(version);
    for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
    const unsigned bits = unsigned(version) << 12 | remainder;
    for (int i = 0; i < 18; ++i) {
        const bool isDark = ((bits >> i) & 1u) != 0;
        const int a = grid.size - 11 + i % 3, b = i / 3;
        grid.set(a, b, isDark);
        grid.set(b, a, isDark);
    }
}

Grid functionPatterns(int version, Ecc level) {
    Grid grid(17 + 4 * version);
    const int n = grid.size;
    for (int i = 0; i < n; ++i) {
        grid.set(6, i, i % 2 == 0);
        grid.set(i, 6, i % 2 == 0);
    }
    drawFinder(grid, 3, 3);
    drawFinder(grid, n - 4, 3);
    drawFinder(grid, 3, n - 4);
    const auto &centres = kAlignment[size_t(version - 1)];
    for (const int cy : centres) {
        for (const int cx : centres) {
            if (cx == 0 || cy == 0) continue;
            const bool onFinder =
                (cx == 6 && cy == 6) || (cx == 6 && cy == n - 7) || (cx == n - 7 && cy == 6);
            if (onFinder) continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx)
                    grid.set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
            }
        }
    }
    drawFormat(grid, level, 0);  // reserves the area; drawn again with the chosen mask
    drawVersion(grid, version);
    return grid;
}

void placeCodewords(Grid &grid, const std::vector<uint8_t> &codewords) {
    const int n = grid.size;
    size_t bit = 0;
    for (int right = n - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;  // the vertical timing pattern's column is skipped
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < n; ++step) {
            const int y = upward ? n - 1 - step : step;
            for (int j = 0; j < 2; ++j) {
                const int x = right - j;
                if (grid.function[grid.at(x, y)]) continue;
                if (bit < codewords.size() * 8)
                    grid.dark[grid.at(x, y)] = ((codewords[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
                ++bit;  // the remainder bits past the codewords stay light
            }
        }
    }
}

bool maskBit(int mask, int x, int y) {
    switch (mask) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return x * y % 2 + x * y % 3 == 0;
        case 6:
            return (x * y % 2 + x * y % 3) % 2 == 0;
        default:
            return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

void applyMask(Grid &grid, int mask) {
    for (int y = 0; y < grid.size; ++y) {
        for (int x = 0; x < grid.size; ++x) {
            if (!grid.function[grid.at(x, y)] && maskBit(mask, x, y))
                grid.dark[grid.at(x, y)] = !grid.dark[grid.at(x, y)];
        }
    }
}

// The penalty of one row or column read as its runs of one colour, light first (a line that
// begins dark has an empty light run before it). Runs of five or more of a colour; and the
// finder-like pattern dark 1, light 1, dark 3, light 1, dark 1 with four light on a side,
// the area beyond the symbol (its quiet zone) counting as light.
int linePenalty(const std::vector<int> &runs) {
    int penalty = 0;
    const size_t count = runs.size();
    for (size_t i = 0; i < count; ++i) {
        if (runs[i] >= 5) penalty += 3 + runs[i] - 5;
        if (i % 2 == 0 || i < 3 || i + 2 >= count || runs[i] % 3 != 0) continue;
        const int unit = runs[i] / 3;
        if (runs[i - 2] != unit || runs[i - 1] != unit || runs[i + 1] != unit ||
            runs[i + 2] != unit)
            continue;
        const bool lightBefore = i == 3 || runs[i - 3] >= 4 * unit;
        const bool lightAfter = i + 4 >= count || runs[i + 3] >= 4 * unit;
        if (lightBefore || lightAfter) penalty += 40;
    }
    return penalty;
}

int penalty(const Grid &grid) {
    const int n = grid.size;
    int total = 0;
    std::vector<int> rowRuns, columnRuns;
    int darkCount = 0;
    for (int a = 0; a < n; ++a) {
        rowRuns.assign(1, 0);
        columnRuns.assign(1, 0);
        for (int b = 0; b < n; ++b) {
            const bool rowDark = grid.dark[grid.at(b, a)];
            const bool columnDark = grid.dark[grid.at(a, b)];
            darkCount += rowDark ? 1 : 0;
            if ((rowRuns.size() % 2 == 0) != rowDark) rowRuns.push_back(0);
            ++rowRuns.back();
            if ((columnRuns.size() % 2 == 0) != columnDark) columnRuns.push_back(0);
            ++columnRuns.back();
            if (a > 0 && b > 0) {
                const bool d = grid.dark[grid.at(b, a)];
                if (grid.dark[grid.at(b - 1, a)] == d && grid.dark[grid.at(b, a - 1)] == d &&
                    grid.dark[grid.at(b - 1, a - 1)] == d)
                    total += 3;
            }
        }
        total += linePenalty(rowRuns) + linePenalty(columnRuns);
    }
    const int percent = (200 * darkCount + n * n) / (n * n) / 2;
    total += std::abs(percent - 50) / 5 * 10;
    return total;
}

}  // namespace

std::optional<QrCode> encode(const QByteArray &data, Ecc level) {
    int version = 1;
    for (; version <= kMaxVersion; ++version) {
        const qsizetype needed = 4 + (version < 10 ? 8 : 16) + 8 * data.size();
        if (needed <= qsizetype(dataCodewords(version, level)) * 8) break;
    }
    if (version > kMaxVersion) return std::nullopt;

    Grid base = functionPatterns(version, level);
    placeCodewords(base, interleaved(dataBits(data, version, level), version, level));
    int bestMask = 0;
    int bestPenalty = std::numeric_limits<int>::max();
    for (int mask = 0; mask < 8; ++mask) {
        Grid candidate = base;
        applyMask(candidate, mask);
        drawFormat(candidate, level, mask);
        const int score = penalty(candidate);
        if (score < bestPenalty) {
            bestPenalty = score;
            bestMask = mask;
        }
    }
    applyMask(base, bestMask);
    drawFormat(base, level, bestMask);
    return QrCode{version, base.size, bestMask, std::move(base.dark)};
}

QString toTerminalText(const QrCode &code, bool inverted) {
    const int n = code.size + 2 * kQuietZone;
    // Whether the module at (x, y) of the drawing, quiet zone included, is drawn as a block.
    const auto block = [&](int x, int y) {
        const int cx = x - kQuietZone, cy = y - kQuietZone;
        const bool isDark =
            cx >= 0 && cy >= 0 && cx < code.size && cy < code.size && code.dark(cx, cy);
        return isDark != inverted;
    };
    QString out;
    for (int y = 0; y < n; y += 2) {
        for (int x = 0; x < n; ++x) {
            const bool top = block(x, y), bottom = y + 1 < n && block(x, y + 1);
            out += top && bottom ? QChar(0x2588)
                   : top         ? QChar(0x2580)
                   : bottom      ? QChar(0x2584)
                                 : QChar(u' ');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

}  // namespace velomere::qr
