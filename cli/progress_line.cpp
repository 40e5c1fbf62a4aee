#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"

namespace cli {

namespace {

// Shorter intervals make the figure jump with every scheduling hiccup.
constexpr double kMinIntervalS = 0.5;
// Time constant of the average: about the last three seconds count.
constexpr double kSmoothingS = 3.0;

std::string timeLeft(double seconds)
{
    if (!(seconds >= 0) || seconds > 99 * 3600.0) return "--:--";
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

void ProgressLine::sample(Clock::time_point now, int64_t done)
{
    if (m_lastDone < 0) {
        m_last = now;
        m_lastDone = done;
        return;
    }
    const double dt = std::chrono::duration<double>(now - m_last).count();
    if (dt < kMinIntervalS) return;
    // A failed attempt may take back bytes; that is no negative speed.
    const double rate = static_cast<double>(std::max<int64_t>(0, done - m_lastDone)) / dt;
    const double weight = 1.0 - std::exp(-dt / kSmoothingS);
    m_bytesPerSecond = m_bytesPerSecond == 0 ? rate : m_bytesPerSecond + weight * (rate - m_bytesPerSecond);
    m_last = now;
    m_lastDone = done;
}

std::string ProgressLine::text(int64_t done, int64_t total, size_t filesEnded, size_t files, size_t width) const
{
    const int pct = total > 0 ? static_cast<int>(std::min<int64_t>(done, total) * 100 / total) : 0;
    char head[16];
    std::snprintf(head, sizeof head, "%3d%%", pct);
    const bool known = m_bytesPerSecond > 0;
    const std::string speed = known ? humanSize(static_cast<int64_t>(m_bytesPerSecond)) + "/s" : "-- B/s";
    const std::string eta =
        "ETA " + (known ? timeLeft(static_cast<double>(std::max<int64_t>(0, total - done)) / m_bytesPerSecond)
                        : std::string("--:--"));
    const std::string bytes = humanSize(done) + " / " + humanSize(total);
    const std::string count = std::to_string(filesEnded) + " of " + std::to_string(files) + " files";
    const size_t room = width > 1 ? width - 1 : 0;

    // Parts give way from the least needed: the bar shrinks and goes, then
    // the file count, then the byte counts; percent, speed and time left stay.
    const std::string parts[] = {std::string(head) + " " + bytes + "  " + speed + "  " + eta + "  " + count,
                                 std::string(head) + " " + bytes + "  " + speed + "  " + eta,
                                 std::string(head) + "  " + speed + "  " + eta};
    constexpr size_t kMinBar = 10, kMaxBar = 30;
    const std::string& full = parts[0];
    if (room >= full.size() + kMinBar + 3) {
        const size_t cells = std::min(kMaxBar, room - full.size() - 3);
        std::string bar(cells * static_cast<size_t>(pct) / 100, '#');
        bar.resize(cells, ' ');
        return "[" + bar + "] " + full;
    }
    for (const std::string& p : parts) {
        if (p.size() <= room) return p;
    }
    return parts[2].substr(0, room);
}

void ProgressLine::draw(int64_t done, int64_t total, size_t filesEnded, size_t files) const
{
    // Carriage return, the line, then erase to its end: a shorter line
    // leaves nothing of the one before.
    const std::string line = "\r" + text(done, total, filesEnded, files, terminalWidth()) + "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

size_t terminalWidth()
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        const long n = std::strtol(c, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<size_t>(n);
    }
    return 80;
}

}  // namespace cli
