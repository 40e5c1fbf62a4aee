// The one-line progress display of get and put on a terminal: bytes, a
// smoothed current speed and the time left, fitted to the terminal's width
// and redrawn in place without leaving characters of a longer line behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // Notes the bytes done so far; the speed is an average over the last
    // few seconds, so one slow or fast moment does not swing it.
    void sample(Clock::time_point now, int64_t done);
    // The text for `width` columns (at most width - 1 characters, so the
    // cursor never wraps to the next line).
    std::string text(int64_t done, int64_t total, size_t filesEnded, size_t files, size_t width) const;
    // Writes the line over the previous one on stderr and clears the rest.
    void draw(int64_t done, int64_t total, size_t filesEnded, size_t files) const;

private:
    Clock::time_point m_last{};
    int64_t m_lastDone = -1;
    double m_bytesPerSecond = 0;  // 0 until the first interval was measured
};

// Columns of the terminal on stderr; COLUMNS, else 80, when it says none.
size_t terminalWidth();

}  // namespace cli
