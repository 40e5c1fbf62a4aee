/*
 * Derives the player's displayed texts and icon names from plain values. These are a
 * percent-decoded title cut from a URL, an "h:mm:ss/h:mm:ss" time label, a seek-bar value scaled
 * to the bar's maximum, and a volume icon chosen by threshold.
 */
#include "media/player/player_text.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr size_t kTitleMax = 1024;

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A letter counts from 10 like a hexadecimal digit; letters past "f" wrap
// into the byte as the pair's rule has it.
int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

}  // namespace

std::string PlayerTitleOfUrl(const std::string& url)
{
    std::string name = url;
    size_t cut = url.rfind('\\');
    // A backslash wins: if the URL has one, the cut falls after the last backslash even when
    // slashes follow it.
    if (cut == std::string::npos) cut = url.rfind('/');
    if (cut != std::string::npos) name = url.substr(cut + 1);
    const size_t query = name.find('?');
    if (query != std::string::npos) name.resize(query);

    std::string out;
    // Decoding stops once the output reaches kTitleMax bytes.
    for (size_t i = 0; i < name.size() && out.size() < kTitleMax; ++i) {
        if (name[i] != '%') {
            out.push_back(name[i]);
            continue;
        }
        if (i + 2 >= name.size()) {
            // Only the "%" is skipped. Any characters after it are still copied on the following
            // iterations, so "a%4" gives "a4".
            continue;  // no two characters follow: the "%" goes
        }
        const char hi = name[i + 1], lo = name[i + 2];
        // For example, "%3a" gives 3*16+10 = 58. When either character is not a letter or digit,
        // the "%" and both characters are dropped.
        if (alnum(hi) && alnum(lo)) out.push_back(static_cast<char>(((digitValue(hi) << 4) + digitValue(lo)) & 0xFF));
        i += 2;
    }
    return out;
}

std::string PlayerTimeText(int positionSeconds, int durationSeconds)
{
    auto one = [](int s) {
        if (s < 0) s = 0;
        char buf[32];
        // Hours are not padded, and negative input counts as 0. For example, 3725 s gives
        // "1:02:05".
        std::snprintf(buf, sizeof buf, "%01d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
        return std::string(buf);
    };
    return one(positionSeconds) + "/" + one(durationSeconds);
}

int PlayerBarValue(int positionSeconds, int durationSeconds, int maximum)
{
    if (durationSeconds <= 0 || positionSeconds <= 0) return 0;
    const double v = double(maximum) * (double(positionSeconds) / double(durationSeconds));
    // A position past the duration caps at maximum. For example, 30 s of 120 s on a 1000 bar gives
    // 250.
    return v >= maximum ? maximum : static_cast<int>(v);
}

const char* PlayerVolumeIcon(int volume, bool playerLoaded)
{
    if (!playerLoaded || volume <= 0) return "drawable/vol0.png";
    // Volumes above 100, which the wheel can reach, also show this icon.
    if (volume >= 76) return "drawable/vol5.png";
    if (volume >= 51) return "drawable/vol3.png";
    if (volume >= 26) return "drawable/vol2.png";
    return "drawable/vol1.png";
}
