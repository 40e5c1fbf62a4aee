// Cloud authorisation through the facade: start of the service, the
// authorisation client, an authorisation request (URL for the QR code and
// its id) and the listener that hands the phone's answer to the binding
// view (message 1141). Texts are copies the caller owns.
#pragma once

#include <string>

#include "platform/window_messages.h"

inline constexpr uint32_t kZelMsgAuthAnswer = 1141;

// Window that receives kZelMsgAuthAnswer.
void zel_setAuthWindow(platform::HWND hwnd);
// The last answer text the listener stored.
std::string zel_lastAuthAnswer();

// Id and secret are cut to 63 and 127 bytes. True at once when running.
bool zel_tqslInit(const std::string& appId, const std::string& appSecret);
// The authorisation client, with its files in the cache folder "tqls".
bool zel_tqslTQSLRACreate();
// Appends the URL and the id to the two texts.
bool zel_tqslRequestAuthStart(std::string& authUrl, std::string& authId, int& validSeconds);
// Listens for the answer to `authId` (at most 63 characters).
bool zel_tqslTQSLRASetAuthListener(const std::string& authId);
// Releases the authorisation client and its messaging connection.
void zel_tqslTQSLRARelease();
