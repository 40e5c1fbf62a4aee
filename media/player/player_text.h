// Texts and pictures the player derives from its state: the title of a
// media URL, the time label and the volume icon.
#pragma once

#include <string>

// The file name of a URL as the title shows it (UTF-8): the part after the
// last "\" (else the last "/"), cut before the first "?", percent-decoded
// ("%" and two letters or digits make one byte; "%" before any other pair is
// dropped with the pair; a "%" near the end without two characters is
// dropped), at most 1024 bytes.
std::string PlayerTitleOfUrl(const std::string& url);

// "h:mm:ss/h:mm:ss" of a position and a duration in whole seconds.
std::string PlayerTimeText(int positionSeconds, int durationSeconds);

// The seek bar's value for a position and a duration (whole seconds) on a
// bar of `maximum`; 0 while the duration is unknown.
int PlayerBarValue(int positionSeconds, int durationSeconds, int maximum);

// The skin name of the volume icon for a volume (0 also when no player).
const char* PlayerVolumeIcon(int volume, bool playerLoaded);
